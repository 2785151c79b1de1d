// The Windows version record, as GetVersionEx gives it. The simulated
// machine's version is the file windows/version under the platform root, one
// line "major.minor.build"; without it the machine runs Windows 10.0.
#pragma once

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFO {
    DWORD dwMajorVersion = 0;
    DWORD dwMinorVersion = 0;
    DWORD dwBuildNumber = 0;
    DWORD dwPlatformId = 0;
};

// False (and the record all zero) when the file is there but unreadable or
// malformed.
bool GetVersionEx(OSVERSIONINFO& info);
// Records the machine's version; 0 or the errno value of the failure.
int SetWindowsVersion(DWORD major, DWORD minor, DWORD build);

} // namespace ZorPlatform
