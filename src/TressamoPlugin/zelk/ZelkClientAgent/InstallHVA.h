// The agent's installer package installed from the client package: the
// machine's platform, the package's properties, the add-on key's language and
// "LastVersionFrom", and InstallHVA, which installs the package (or finds it
// installed) and says what to report. The package is looked for beside the
// module that holds this code. Lines go to the module's log (AgentLog.h).
#pragma once

#include <string>

#include "platform/WinTypes.h"

// The agent package's upgrade code, shared by every version of it.
constexpr char16_t AGENT_UPGRADE_CODE[] = u"{7D80D986-A5B6-4A74-BF95-9DD7C2B43980}";
// The room of a version text, its NUL included: longer versions are cut to 63.
constexpr ZorPlatform::DWORD ZELK_VERSION_UNITS = 64;
// The language when the add-on key gives none.
constexpr ZorPlatform::DWORD ZELK_DEFAULT_LANGUAGE_ID = 1033;

// What the caller reports (message id 1) after InstallHVA.
struct InstallResult {
    int status = 0;
    int error = 0;
    std::u16string text;
};

enum : int {
    // Installed or already installed; error: the installer's result (0, 1641
    // or 3010), or for an installed product the result of reading the
    // package's "ProductVersion".
    INSTALL_STATUS_SUCCEEDED = 1004,
    // error: the installer's code.
    INSTALL_STATUS_NO_PRODUCT_CODE = 5,
    // error: the processor architecture code.
    INSTALL_STATUS_UNSUPPORTED_PLATFORM = 9,
    // error: the installer's result; also for a missing "LastVersionFrom"
    // (error ERROR_FILE_NOT_FOUND).
    INSTALL_STATUS_FAILED = 13,
};

extern const char16_t* const UNSUPPORTED_PLATFORM_TEXT;

// Installs "<module folder>\Agent-Windows.<platform>.msi" into the client
// folder with the language transform and each "zelk-client-*.mst" beside the
// module whose lower-case name occurs in transforms (";"-separated names).
// 1 when installed or already installed, else 0; result filled either way.
int InstallHVA(const char16_t* transforms, InstallResult& result);

// 1 with "i386" (architecture 0) or "x86_64" (architecture 9); 0 for any
// other architecture (logged), whose code is still given.
int GetPlatformString(ZorPlatform::WORD& architecture, std::u16string& platform);

// The add-on key's "LastVersionFrom", at most 63 characters; 1 when found.
int GetLastVersionFrom(std::u16string& version);

namespace zelk_client {
// The add-on key's "ZelkLangId"; 1033 when the key or value is missing. (In a
// namespace of its own: the common utility has a GetRegDWORD of its own.)
ZorPlatform::DWORD GetRegDWORD();
} // namespace zelk_client

// One property of the package, opened silently with the machine state
// ignored: 0, or the installer's code (logged). length: in the buffer's room
// with its NUL, out the value's length.
ZorPlatform::UINT GetMsiProductProperty(const char16_t* packagePath, const char16_t* property, char16_t* buffer,
                                        ZorPlatform::DWORD* length);

// "<module folder>\Agent-Windows.<platform>.msi"; the module's folder has no
// "\" at its end.
std::u16string AgentPackagePath(const std::u16string& platform);
