// Access tokens and privileges.
//
// A token is a process's or a thread's credentials, read from
// /proc/<pid>/status (a thread's from /proc/self/task/<tid>/status) when it
// is opened: the effective uid is TokenUser (S-1-22-1-<uid>), the effective
// gid TokenPrimaryGroup (S-1-22-2-<gid>).
//
// Privileges are capabilities. Linux keeps capabilities per thread, so the
// calling thread always has a token of its own (OpenThreadToken succeeds),
// and only that token can be adjusted: enabling raises the capability from
// the permitted into the effective set, disabling drops it from the
// effective set; a capability that is not permitted is "not all assigned"
// (ERROR_NOT_ALL_ASSIGNED), as a privilege that the token does not hold.
//
//   privilege                        capability
//   SeLockMemoryPrivilege            CAP_IPC_LOCK
//   SeTcbPrivilege                   CAP_SYS_ADMIN
//   SeSecurityPrivilege              CAP_DAC_READ_SEARCH
//   SeTakeOwnershipPrivilege         CAP_CHOWN
//   SeLoadDriverPrivilege            CAP_SYS_MODULE
//   SeSystemtimePrivilege            CAP_SYS_TIME
//   SeIncreaseBasePriorityPrivilege  CAP_SYS_NICE
//   SeBackupPrivilege                CAP_DAC_READ_SEARCH
//   SeRestorePrivilege               CAP_DAC_OVERRIDE
//   SeShutdownPrivilege              CAP_SYS_BOOT
//   SeDebugPrivilege                 CAP_SYS_PTRACE
//   SeAuditPrivilege                 CAP_AUDIT_WRITE
#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/Handles.h"
#include "platform/Security.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

// Rights of a token handle.
constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;

enum TOKEN_INFORMATION_CLASS : DWORD {
    TokenUser = 1,
    TokenPrimaryGroup = 5,
};

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};
struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};
struct TOKEN_PRIMARY_GROUP {
    PSID PrimaryGroup;
};

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x1;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;

// ERROR_INVALID_PARAMETER when there is no such process.
DWORD OpenProcessToken(pid_t processId, DWORD access, HANDLE& token);
// The calling thread's token; the self flag changes nothing here.
DWORD OpenThreadToken(DWORD access, bool openAsSelf, HANDLE& token);

// The information, with the SID that it points to behind it in the same
// buffer. ERROR_INSUFFICIENT_BUFFER with the length needed when it does not
// fit; ERROR_INVALID_PARAMETER for another class; needs TOKEN_QUERY.
DWORD GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information, void* buffer, DWORD length,
                          DWORD& returnLength);

// Privilege names compare without regard to case: ERROR_NO_SUCH_PRIVILEGE
// for one not in the table above. Text buffers as in Accounts.h.
DWORD LookupPrivilegeValue(const char* name, LUID& luid);
DWORD LookupPrivilegeName(const LUID& luid, char* name, DWORD& size);
DWORD LookupPrivilegeDisplayName(const char* name, char* displayName, DWORD& size, DWORD& languageId);

// Enables (SE_PRIVILEGE_ENABLED in the attributes) or disables the privilege
// in the calling thread's token and gives its attributes before. Needs
// TOKEN_ADJUST_PRIVILEGES and TOKEN_QUERY; ERROR_NOT_SUPPORTED for any other
// token than the calling thread's; ERROR_NOT_ALL_ASSIGNED, with the previous
// attributes, when the capability is not permitted.
DWORD AdjustTokenPrivilege(HANDLE token, const LUID_AND_ATTRIBUTES& privilege, DWORD& previousAttributes);

// Whether the calling thread holds the privilege enabled (its capability is
// effective), as an access check asks.
bool IsPrivilegeEnabled(const char* name);

// The SIDs an access check matches for the calling process: its user
// (S-1-22-1-<euid>), its group (S-1-22-2-<egid>), Everyone, and, for root,
// Administrators (S-1-5-32-544).
std::vector<std::vector<BYTE>> CallerSids();

} // namespace ZorPlatform
