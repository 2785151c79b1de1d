/*
 * Installs the agent's installer package found beside this module, or finds it already installed,
 * and fills an InstallResult for the caller to report. InstallHVA reads the platform, the add-on
 * key's LastVersionFrom and language, and opens the package silently for its ProductCode and
 * ProductVersion. It builds a command line with the language transform and any matching custom
 * transforms, and checks the product's InstallDate before calling the installer. The platform
 * check, the package path and the property reader are declared for the install sequence to call as
 * well.
 */
#include "zelk/ZelkClientAgent/InstallHVA.h"

#include <algorithm>
#include <vector>

#include "platform/FindFile.h"
#include "platform/Installer.h"
#include "platform/InstallerCalls.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/WideText.h"
#include "platform/WinPrintf.h"
#include "platform/WindowsPaths.h"
#include "zelk/ZelkClientAgent/AgentLog.h"
#include "zelk/ZelkClientAgent/ClientFolder.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

// Reported with the processor architecture code as its error.
const char16_t* const UNSUPPORTED_PLATFORM_TEXT =
    u"Unsupported hardware platform - Zelk Client installation not continuing. Error code contains "
    u"SYSTEM_INFO.wProcessorArchitecture";

namespace {

constexpr char16_t LAST_VERSION_FROM_VALUE[] = u"LastVersionFrom";
constexpr char16_t LANGUAGE_VALUE[] = u"ZelkLangId";
constexpr char16_t SUCCEEDED_TEXT[] = u"Zelk Client MSI installation succeeded";
constexpr char16_t REBOOT_TEXT[] = u"Zelk Client MSI installation succeeded, but reboot required.";
constexpr char16_t NO_PRODUCT_CODE_TEXT[] = u"Unable to retrieve ProductCode - Zelk Client installation not continuing";
constexpr char16_t FAILED_TEXT[] = u"Zelk Client MSI installation failed";
// Pattern for the custom transform files searched for in the module's folder.
constexpr char16_t CUSTOM_TRANSFORMS[] = u"zelk-client-*.mst";
constexpr DWORD PRODUCT_CODE_UNITS = 64;
constexpr DWORD INSTALL_DATE_UNITS = 64;
// No installer UI and no cancel button.
constexpr int SILENT_UI = INSTALLUILEVEL_NONE | INSTALLUILEVEL_HIDECANCEL;

// Any object of the image that holds this code: its address names the module.
const char g_anchor = 0;

// The folder of the module that holds this code, without "\" at its end.
std::u16string ModuleFolder()
{
    const std::u16string path = GetModuleWindowsPathOf(&g_anchor);
    const size_t separator = path.rfind(u'\\');
    return separator == std::u16string::npos ? std::u16string() : path.substr(0, separator);
}

bool OpenClientKey(CRegistryKey& key)
{
    // The same view that WriteAddonKey in the install sequence writes with, so both values are
    // read where they were written.
    return key.Open(HKEY_LOCAL_MACHINE, ZELK_CLIENT_KEY, KEY_READ | OS::DEFAULT_REGISTRY_VIEW) == ERROR_SUCCESS;
}

std::u16string LowerCase(std::u16string text)
{
    // Only ASCII letters are lowered. The list passed in is not lowered, so it must name files in
    // lower case.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; });
    return text;
}

// ";<folder>\<name>" for each "zelk-client-*.mst" beside the module whose
// lower-case name the list names.
std::u16string CustomTransforms(const std::u16string& folder, const std::u16string& transforms)
{
    std::string linuxFolder;
    std::vector<std::string> names;
    // The folder is mapped to a host path for FindMatchingNames. A failure of either call counts
    // as no transform and adds nothing to the command line.
    if (MapWindowsPath(folder, linuxFolder) != ERROR_SUCCESS ||
        FindMatchingNames(linuxFolder, Utf16ToUtf8(CUSTOM_TRANSFORMS), names) != ERROR_SUCCESS) {
        AgentLog(LOG4X_INFO, u"[InstallHVA] no customized transform file found.");
        return std::u16string();
    }
    std::u16string listed;
    for (const std::string& name : names) {
        const std::u16string lowerName = LowerCase(Utf8ToUtf16(name));
        // A substring test. Example: the list "zelk-client-ignorefw.mst;" matches the file
        // "Zelk-Client-IgnoreFW.mst", which is added under its own spelling as
        // ";<folder>\Zelk-Client-IgnoreFW.mst".
        if (transforms.find(lowerName) != std::u16string::npos)
            listed += u";" + folder + u"\\" + Utf8ToUtf16(name);
    }
    return listed;
}

void Fill(InstallResult& result, int status, int error, const char16_t* text)
{
    result.status = status;
    result.error = error;
    result.text = text;
}

void StartInstallerLog()
{
    // The installer's log goes to "<Windows folder>\zelk_agent.log".
    StartQuietInstallerLog(GetWindowsDirectoryText() + u"\\zelk_agent.log");
}

} // namespace

std::u16string AgentPackagePath(const std::u16string& platform)
{
    return FormatText(u"%s\\Agent-Windows.%s.msi", ModuleFolder().c_str(), platform.c_str());
}

int GetPlatformString(WORD& architecture, std::u16string& platform)
{
    CSystemInfo info;
    GetNativeSystemInfo(info);
    // The code is given back even when the architecture is not supported, so callers can report
    // it.
    architecture = info.processorArchitecture;
    if (architecture == PROCESSOR_ARCHITECTURE_AMD64) {
        platform = u"x86_64";
        return 1;
    }
    if (architecture == PROCESSOR_ARCHITECTURE_INTEL) {
        platform = u"i386";
        return 1;
    }
    AgentLog(LOG4X_ERROR, u"[GetPlatformString] Unsupported hardware platform.");
    return 0;
}

int GetLastVersionFrom(std::u16string& version)
{
    CRegistryKey key;
    DWORD type = REG_NONE;
    std::string data;
    // Only a REG_SZ value counts; the key is opened in the default registry view.
    if (!OpenClientKey(key) || key.QueryValue(LAST_VERSION_FROM_VALUE, type, data) != ERROR_SUCCESS || type != REG_SZ)
        return 0;
    // Cut to 63 characters to fit ZELK_VERSION_UNITS with its NUL.
    version = RegStringFromData(data).substr(0, ZELK_VERSION_UNITS - 1);
    return 1;
}

namespace zelk_client {

DWORD GetRegDWORD()
{
    CRegistryKey key;
    DWORD type = REG_NONE;
    DWORD value = 0;
    std::string data;
    // A missing key, a missing value or data that RegDwordFromData cannot read all give 1033.
    if (!OpenClientKey(key) || key.QueryValue(LANGUAGE_VALUE, type, data) != ERROR_SUCCESS ||
        !RegDwordFromData(type, data, value))
        return ZELK_DEFAULT_LANGUAGE_ID;
    return value;
}

} // namespace zelk_client

UINT GetMsiProductProperty(const char16_t* packagePath, const char16_t* property, char16_t* buffer, DWORD* length)
{
    // The UI level is a process-wide installer setting and is not restored, so later installer
    // calls, MsiInstallProductW among them, also run without UI.
    MsiSetInternalUI(SILENT_UI, nullptr);
    MSIHANDLE package = 0;
    UINT result = MsiOpenPackageExW(packagePath, MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, &package);
    // With no package handle there is nothing to close.
    if (result != ERROR_SUCCESS) {
        AgentLog(LOG4X_ERROR, u"[EndItem] Unable to open file %s (%u)", packagePath, result);
        return result;
    }
    result = MsiGetPropertyW(package, property, buffer, length);
    if (result != ERROR_SUCCESS)
        AgentLog(LOG4X_ERROR, u"[EndItem] Unable to retrieve ProductCode property from file %s (%u)", packagePath, result);
    // Closed whether or not the property was read.
    MsiCloseHandle(package);
    return result;
}

int InstallHVA(const char16_t* transforms, InstallResult& result)
{
    // The package and the language transform are both looked for beside this module.
    const std::u16string folder = ModuleFolder();
    WORD architecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
    std::u16string platform;
    if (!GetPlatformString(architecture, platform)) {
        Fill(result, INSTALL_STATUS_UNSUPPORTED_PLATFORM, architecture, UNSUPPORTED_PLATFORM_TEXT);
        return 0;
    }
    std::u16string lastVersionFrom;
    // A missing LastVersionFrom stops the install. The install sequence writes it just before
    // calling InstallHVA.
    if (!GetLastVersionFrom(lastVersionFrom)) {
        AgentLog(LOG4X_ERROR, u"[InstallHVA] Unable to get registry value 'HKLM\\%s\\%s'", ZELK_CLIENT_KEY,
                 LAST_VERSION_FROM_VALUE);
        Fill(result, INSTALL_STATUS_FAILED, ERROR_FILE_NOT_FOUND, FAILED_TEXT);
        return 0;
    }
    const DWORD languageId = zelk_client::GetRegDWORD();
    const std::u16string package = AgentPackagePath(platform);
    // Example: with languageId 1033 and platform "i386" this is
    // "<folder>\internat\1033\Agent-Windows.i386.1033.mst".
    const std::u16string languageTransform = FormatText(u"%s\\internat\\%u\\Agent-Windows.%s.%u.mst", folder.c_str(),
                                                        languageId, platform.c_str(), languageId);
    // Started before the package is first opened, so the property reads are logged too.
    StartInstallerLog();

    char16_t productCode[PRODUCT_CODE_UNITS] = {};
    DWORD length = PRODUCT_CODE_UNITS;
    // Without a ProductCode, neither the installed check nor the install can go on.
    if (const UINT read = GetMsiProductProperty(package.c_str(), u"ProductCode", productCode, &length)) {
        Fill(result, INSTALL_STATUS_NO_PRODUCT_CODE, static_cast<int>(read), NO_PRODUCT_CODE_TEXT);
        return 0;
    }
    char16_t productVersion[ZELK_VERSION_UNITS] = {};
    length = ZELK_VERSION_UNITS;
    // The version is only needed for the result's error field, so a failure is just logged.
    const UINT versionRead = GetMsiProductProperty(package.c_str(), u"ProductVersion", productVersion, &length);
    if (versionRead != ERROR_SUCCESS)
        AgentLog(LOG4X_WARNING, u"[InstallHVA] Product version %s stands in for the package's", lastVersionFrom.c_str());

    // The TRANSFORMS quote is left open so that custom transforms can be appended with ";" before
    // the quote is closed.
    std::u16string commandLine = FormatText(u"ALLUSERS=2 REBOOT=ReallySuppress TARGETDIR=\"%s\" TRANSFORMS=\"%s",
                                            GetInstallationFolder().c_str(), languageTransform.c_str());
    if (transforms != nullptr && transforms[0] != u'\0')
        commandLine += CustomTransforms(folder, transforms);
    commandLine += u"\"";
    AgentLog(LOG4X_INFO, u"[InstallHVA] Command line: %s", commandLine.c_str());

    char16_t installDate[INSTALL_DATE_UNITS] = {};
    length = INSTALL_DATE_UNITS;
    // An InstallDate means the product is already installed. The error field then carries the
    // ProductVersion read's result, not an installer result.
    if (MsiGetProductInfoW(productCode, u"InstallDate", installDate, &length) == ERROR_SUCCESS) {
        AgentLog(LOG4X_INFO, u"[InstallHVA] Agent package with GUID %s was installed on %s - skipping MSI install.",
                 productCode, installDate);
        Fill(result, INSTALL_STATUS_SUCCEEDED, static_cast<int>(versionRead), SUCCEEDED_TEXT);
        return 1;
    }
    const UINT installed = MsiInstallProductW(package.c_str(), commandLine.c_str());
    AgentLog(LOG4X_INFO, u"[InstallHVA] MsiInstallProduct returned %u", installed);
    // 0, 1641 (reboot started) and 3010 (reboot required) all count as success; only 3010 gets the
    // reboot text.
    if (installed != ERROR_SUCCESS && installed != ERROR_SUCCESS_REBOOT_INITIATED &&
        installed != ERROR_SUCCESS_REBOOT_REQUIRED) {
        Fill(result, INSTALL_STATUS_FAILED, static_cast<int>(installed), FAILED_TEXT);
        return 0;
    }
    Fill(result, INSTALL_STATUS_SUCCEEDED, static_cast<int>(installed),
         installed == ERROR_SUCCESS_REBOOT_REQUIRED ? REBOOT_TEXT : SUCCEEDED_TEXT);
    return 1;
}
