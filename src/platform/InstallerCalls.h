// The Windows Installer's calls as the add-on's installers make them: the
// user interface level and the log of later installations, packages opened
// for their properties, the installed products' information and their related
// products, installation of a package and removal of a product. Installing
// and removing run the installer program (src/standins/installer),
// found as the system folder's "msiexec.exe", with the command line's
// properties on a pipe, never in its argument vector; installed products are
// those of InstallerProducts.h. Paths are Windows texts (WindowsPaths.h);
// results are the Windows Installer's codes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

using MSIHANDLE = DWORD;

constexpr int INSTALLUILEVEL_NOCHANGE = 0;
constexpr int INSTALLUILEVEL_DEFAULT = 1;
constexpr int INSTALLUILEVEL_NONE = 2;
constexpr int INSTALLUILEVEL_HIDECANCEL = 0x20;

constexpr DWORD INSTALLLOGMODE_VERBOSE = 0x1000;
constexpr DWORD INSTALLLOGATTRIBUTES_FLUSHEACHLINE = 0x2;

constexpr DWORD MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE = 0x1;

constexpr int INSTALLLEVEL_DEFAULT = 0;
constexpr int INSTALLSTATE_ABSENT = 2;

// The level for the calling process's later installations; the previous
// level. Nothing is shown here whatever the level.
int MsiSetInternalUI(int level, void** window);
// The log file of later installations (null stops logging): verbose when the
// mode holds INSTALLLOGMODE_VERBOSE. ERROR_SUCCESS, or the path's error.
UINT MsiEnableLogW(DWORD logMode, const char16_t* logFile, DWORD attributes);

// Opens a package (signature verified, InstallerDatabase.h) for its
// properties: ERROR_SUCCESS and a handle, or the open's code.
UINT MsiOpenPackageExW(const char16_t* packagePath, DWORD options, MSIHANDLE* handle);
// A property of the package's Property table ("" when it has none). size:
// in the buffer's capacity with its NUL, out the value's length without it;
// ERROR_MORE_DATA (and the length) when it does not fit.
UINT MsiGetPropertyW(MSIHANDLE handle, const char16_t* name, char16_t* value, DWORD* size);
UINT MsiCloseHandle(MSIHANDLE handle);

// "InstallDate", "VersionString" or "ProductName" (also as
// "InstalledProductName") of an installed product,
// with MsiGetPropertyW's buffer rules; ERROR_UNKNOWN_PRODUCT when it is not
// installed, ERROR_UNKNOWN_PROPERTY for another property.
UINT MsiGetProductInfoW(const char16_t* product, const char16_t* property, char16_t* value, DWORD* size);
// The product code of the index-th installed product with the upgrade code
// into a buffer of 39 units; ERROR_NO_MORE_ITEMS past the last one,
// ERROR_INVALID_PARAMETER for an upgrade code that is no GUID.
UINT MsiEnumRelatedProductsW(const char16_t* upgradeCode, DWORD reserved, DWORD index, char16_t* productBuffer);
// Every related product of the upgrade code, listed whole before a caller
// removes any: removing during the walk moves the products behind the
// removed one up, so the walk would skip every second one.
std::vector<std::u16string> RelatedProducts(const char16_t* upgradeCode);
// How the add-on's set-up modules call the installer: no user interface,
// cancel hidden, and every kind of log line (mode 0x1FDF) flushed line by
// line into the file.
void StartQuietInstallerLog(const std::u16string& logFile);

// The install state of a feature of a product, as the installation kept it:
// INSTALLSTATE_LOCAL or INSTALLSTATE_ABSENT; INSTALLSTATE_UNKNOWN for a
// product that is not installed or a feature that its package does not have.
constexpr int INSTALLSTATE_UNKNOWN = -1;
constexpr int INSTALLSTATE_LOCAL = 3;
int MsiQueryFeatureStateW(const char16_t* product, const char16_t* feature);

// Installs the package with the command line's properties ("NAME=value" or
// NAME="value", "" a quote inside quotes); TARGETDIR is a Windows folder.
// The installer program's result; ERROR_INVALID_COMMAND_LINE for a command
// line that is no property list, ERROR_INSTALL_SERVICE_FAILURE when the
// program cannot be run.
UINT MsiInstallProductW(const char16_t* packagePath, const char16_t* commandLine);
// Removes an installed product (INSTALLSTATE_ABSENT; the only state built);
// ERROR_UNKNOWN_PRODUCT when it is not installed.
UINT MsiConfigureProductW(const char16_t* product, int installLevel, int installState);

// The command line's properties, in order; false for text that is no list.
bool ParseInstallerProperties(const std::u16string& commandLine,
                              std::vector<std::pair<std::string, std::string>>& properties);

} // namespace ZorPlatform
