// Where the antivirus server is installed, and its INI settings. Paths are
// Windows texts ("\" separates); a path or value that does not fit its
// MAX_PATH_UNITS buffer is refused (logged), never cut into another path.
#pragma once

#include <cstddef>
#include <string>

#include "platform/WinTypes.h"

// The key that holds the server's install folder, "...\GANTSRV\", in
// "Local_Path".
constexpr const char16_t* SERVER_INFORMATION_KEY = u"SOFTWARE\\Quellmark\\Tressamo\\service\\Information";
constexpr const char16_t* SERVER_FOLDER_NAME = u"GANTSRV\\";
constexpr const char16_t* SERVER_INI_FILE = u"plovscan.ini";

// The install folder from the registry (default view, query access only):
// 0 or the error of the failing registry call, logged.
ZorPlatform::DWORD getServerPath(std::u16string& out);
// The install folder read through OS::CRegKey::Open; "" when it cannot be read.
std::u16string GetHostServerLocalPath();
// The install folder without its first "GANTSRV\": the product's root folder.
std::u16string GetHostServerRootPath();

namespace OS {
// The two parts with exactly one "\" between them when both are not empty;
// "" (logged) when the result does not fit MAX_PATH_UNITS.
std::u16string CombinePath(const char16_t* first, const char16_t* second);
} // namespace OS

// The running program's file as a Windows path; "" when it lies outside the
// sandbox's drives.
std::u16string GetModuleWindowsPath();
// The file of the loaded module that holds the address, the same way.
std::u16string GetModuleWindowsPathOf(const void* address);
// The position of the last "GANTSRV\" in the path; npos when it has none.
size_t FindLastServerFolder(const char16_t* path);
// The server folder into out (size units with the NUL); "" when there is
// none or it does not fit. Without useRegistryPath the running program's
// folder up to and with its last "GANTSRV\"; with it "Local_Path" without its
// trailing "\".
void GetHostServerFolder(char16_t* out, size_t size, bool useRegistryPath);
void GetHostServerFolderA(char* out, size_t size, bool useRegistryPath);
// The INI file: iniFile when given, else plovscan.ini in the program's server
// folder; "" when there is no server folder or the path does not fit.
void GetIniFilePath(char16_t* out, size_t size, const char16_t* iniFile);
// The value read as text and converted as a signed decimal number (leading digits).
int GetIniInt(const char16_t* section, const char16_t* key, int defaultValue, const char16_t* iniFile);
// GetPrivateProfileString on the INI file; its result.
ZorPlatform::DWORD GetIniString(char16_t* out, const char16_t* section, const char16_t* key,
                                const char16_t* defaultValue, ZorPlatform::DWORD size, const char16_t* iniFile);
// WritePrivateProfileString on the INI file; its result (FALSE without an INI file).
ZorPlatform::BOOL WriteIniString(const char16_t* section, const char16_t* key, const char16_t* value,
                                 const char16_t* iniFile);
ZorPlatform::BOOL WriteIniStringA(const char* section, const char* key, const char* value, const char* iniFile);
