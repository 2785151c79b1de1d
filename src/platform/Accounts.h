// Account look-up by SID text, as LookupAccountSid does it. A Linux account's
// SID text is its uid/gid form: "S-1-22-1-" and the uid for a user,
// "S-1-22-2-" and the gid for a group.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

struct CAccountName {
    std::string domain;  // the local machine's name for local accounts
    std::string name;
    bool isGroup = false;
};

std::string UserSidText(std::uint32_t uid);
std::string GroupSidText(std::uint32_t gid);

// ERROR_SUCCESS with the account filled; ERROR_INVALID_SID for a text that is
// not a uid/gid form, ERROR_NONE_MAPPED for an id without an account.
DWORD LookupAccountSid(const std::string& sidText, CAccountName& account);

} // namespace ZorPlatform
