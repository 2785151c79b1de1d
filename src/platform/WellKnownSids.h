// The well-known SIDs of a Windows machine that have a name or an SDDL alias,
// shared by the account look-ups and the SDDL conversions.
#pragma once

#include <string>

#include "platform/Accounts.h"

namespace ZorPlatform {

struct CWellKnownSid {
    const char* sid;     // string form
    const char* alias;   // SDDL alias, or null
    const char* domain;  // domain name of the account, or null when it has no name
    const char* name;
    SID_NAME_USE use;
};

const CWellKnownSid* FindWellKnownSidByText(const std::string& sidText);
const CWellKnownSid* FindWellKnownSidByAlias(const std::string& alias);
// Names compare without regard to case; an empty domain matches any.
const CWellKnownSid* FindWellKnownSidByName(const std::string& domain, const std::string& name);

} // namespace ZorPlatform
