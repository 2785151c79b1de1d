// Account look-ups between names and SIDs, as LookupAccountSid and
// LookupAccountName do them on the local machine.
//
// Linux accounts have the uid/gid SIDs: "S-1-22-1-" and the uid for a user,
// "S-1-22-2-" and the gid for a group; their domain is the machine's name
// (GetComputerName). The well-known SIDs (WellKnownSids.cpp) have their
// Windows names, in the domain "NT AUTHORITY", "BUILTIN" or none.
// Linux has no remote account look-up: a look-up on another system finds
// nothing (ERROR_NONE_MAPPED).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

enum SID_NAME_USE : DWORD {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
    SidTypeDeletedAccount,
    SidTypeInvalid,
    SidTypeUnknown,
    SidTypeComputer,
    SidTypeLabel,
};

std::string UserSidText(std::uint32_t uid);
std::string GroupSidText(std::uint32_t gid);
// The same SIDs in binary form.
std::vector<BYTE> UserSid(std::uint32_t uid);
std::vector<BYTE> GroupSid(std::uint32_t gid);

// The system name is null, empty, or this machine's name (with or without
// leading backslashes) for a local look-up.
//
// Text buffers hold UTF-8 with a terminating zero; their sizes count bytes.
// On success a size becomes the text's length without the zero; when a
// buffer is too small, ERROR_INSUFFICIENT_BUFFER and every size becomes what
// is needed (with the zero). ERROR_INVALID_SID for a SID that is not valid,
// ERROR_NONE_MAPPED for one without an account.
DWORD LookupAccountSid(const char* systemName, const void* sid, char* name, DWORD& nameSize, char* domain,
                       DWORD& domainSize, SID_NAME_USE& use);

// A name alone, or "domain\name". Linux accounts are found by their exact
// name (users before groups), well-known ones by their name without regard to
// case. The SID buffer's size counts bytes.
DWORD LookupAccountName(const char* systemName, const char* accountName, void* sid, DWORD& sidSize, char* domain,
                        DWORD& domainSize, SID_NAME_USE& use);

} // namespace ZorPlatform
