/*
 * Decides whether the add-on can be installed on this machine. CheckPrereqs checks the Brix
 * Manager version first, then free space on the install, Program Files and temporary drives. When
 * no database instance exists yet, it also checks the components needed by the state's database
 * setup type. A failed check records a message through ReportError with code 1, and CheckPrereqs
 * returns 0 at once; 1 means every check that ran passed.
 */
#include "zelk/ZelkPatchAgent/Prerequisites.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "com/quellmark/VantorSrvSDK/HostInformation.h"
#include "platform/CRuntime.h"
#include "platform/MessageTables.h"
#include "platform/Registry.h"
#include "platform/VersionInfo.h"
#include "platform/Volumes.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "zelk/ZelkPatchAgent/DatabasePasswords.h"
#include "zelk/ZelkPatchAgent/ErrorReport.h"
#include "zelk/ZelkPatchAgent/PatchAgentState.h"
#include "zelk/ZelkPatchAgent/SqlInstance.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"Prerequisites";

// The oldest Brix Manager the add-on works with, and the setting that skips the check.
constexpr int BRIX_MAJOR = 1;
constexpr int BRIX_MINOR = 0;
constexpr int BRIX_BUILD = 3151;
constexpr const char16_t* TRESSAMO_KEY = u"SOFTWARE\\Quellmark\\Tressamo";
constexpr const char16_t* SKIP_BRIX_CHECK_VALUE = u"nozelkbrixversioncheck";
// The room of the Brix Manager's version text and of a probed value.
constexpr unsigned BRIX_VERSION_SIZE = 64;
constexpr DWORD VERSION_VALUE_BYTES = 520;
constexpr DWORD SETTING_SIZE = 260;

constexpr const char16_t* MDAC_KEY = u"SOFTWARE\\Microsoft\\DataAccess";
// In ascending order; MissingComponentsForType2 skips v2.0 by starting one entry past it.
constexpr const char16_t* DOTNET_POLICY_KEYS[] = {
    u"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v2.0", u"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v3.0",
    u"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v4.0", u"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v5.0"};
constexpr const char16_t* DOTNET_SETUP_KEY = u"Software\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727";

// What each database type needs.
struct CTypeRequirements {
    int installerMajor;
    int installerMinor;
    const char16_t* installerMajorText;
    const char16_t* installerMinorText;
    const char16_t* dotNetText;
};
// Type 1 needs Windows Installer 3.1 and type 2 needs 4.5; the texts fill the inserts of
// MSG_WINDOWS_INSTALLER and MSG_DOTNET.
constexpr CTypeRequirements TYPE1_REQUIREMENTS = {3, 1, u"3", u"1", u"2.0"};
constexpr CTypeRequirements TYPE2_REQUIREMENTS = {4, 5, u"4", u"5", u"2.0 SP2"};

bool ReportFailure(const std::u16string& text)
{
    // Returning false lets each caller report a failure and fail in one statement.
    ReportError(text, 1);
    return false;
}

// The version text's three numbers; false when it has fewer.
bool ParseBrixVersion(const std::u16string& text, int& major, int& minor, int& build)
{
    return std::sscanf(Utf16ToUtf8(text).c_str(), "%d.%d.%d", &major, &minor, &build) == 3;
}

bool BrixManagerIsRecentEnough()
{
    char16_t buffer[BRIX_VERSION_SIZE] = {};
    VantorSrv_GetBRIXVersionInfo(buffer, BRIX_VERSION_SIZE);
    int major = 0, minor = 0, build = 0;
    // A version text that does not parse counts as recent enough.
    if (!ParseBrixVersion(buffer, major, minor, build))
        return true;
    // Compares part by part: 1.0.3150 is older, while 1.0.3151 and 1.1.0 are not.
    const bool older = major < BRIX_MAJOR || (major == BRIX_MAJOR && minor < BRIX_MINOR) ||
                       (major == BRIX_MAJOR && minor == BRIX_MINOR && build < BRIX_BUILD);
    char16_t skip[SETTING_SIZE];
    // An older manager still passes when the skip value can be read from the Tressamo key; its
    // content is not looked at.
    return !older || GetRegStrSetting(nullptr, skip, TRESSAMO_KEY, SKIP_BRIX_CHECK_VALUE, SETTING_SIZE, true);
}

char16_t DriveOf(const std::u16string& path)
{
    // Upper-casing makes "c:" and "C:" the same drive; two empty paths both give NUL and so count
    // as one drive.
    return path.empty() ? u'\0' : UpperCaseUnit(path[0]);
}

// Whether the folder's drive has at least the bytes free; a failed query passes.
bool HasFreeSpace(const std::u16string& folder, std::uint64_t minimum, std::uint64_t& available)
{
    std::string path;
    // Passes when the path cannot be mapped or the query returns nonzero, so only a successful
    // query showing too little space fails.
    return MapWindowsPath(folder, path) != ERROR_SUCCESS || GetDiskFreeSpaceEx(path, available) != 0 ||
           available >= minimum;
}

bool CheckFreeSpace(const std::u16string& folder, std::uint64_t minimum)
{
    std::uint64_t available = 0;
    if (HasFreeSpace(folder, minimum, available))
        return true;
    // Sizes go in as whole MB, e.g. 2147483648 bytes >> 20 gives 2048. The folder insert is
    // formatted with .2s, so only its first two characters, such as "D:", appear.
    return ReportFailure(AgentMessage(MSG_DISK_SPACE, {NumberInsert(static_cast<DWORD>(minimum >> 20)),
                                                      NumberInsert(static_cast<DWORD>(available >> 20)),
                                                      TextInsert(folder.c_str())}));
}

bool InstanceExists()
{
    bool exists = false;
    // A failed query counts as no instance.
    return SqlInstanceExists(exists) == ERROR_SUCCESS && exists;
}

bool SystemFolderExists()
{
    std::string path;
    struct stat status {};
    return MapWindowsPath(GetSystemDirectoryText(), path) == ERROR_SUCCESS && ::stat(path.c_str(), &status) == 0 &&
           S_ISDIR(status.st_mode);
}

bool AnyKeyExists(const char16_t* const* keys, std::size_t count)
{
    for (std::size_t index = 0; index < count; ++index) {
        // With a null value name this only tests that the key opens.
        if (RegistryVersionAtLeast(keys[index], nullptr, 0, 0))
            return true;
    }
    return false;
}

DWORD MissingComponents(const CTypeRequirements& requirements, bool dotNetPresent)
{
    // Without the system folder, only that flag is returned and no other component is checked.
    if (!SystemFolderExists())
        return PREREQ_NO_SYSTEM_FOLDER;
    DWORD missing = 0;
    if (!InstallerVersionAtLeast(requirements.installerMajor, requirements.installerMinor))
        missing |= PREREQ_WINDOWS_INSTALLER;
    // MDAC needs its Version value at 2.81 or later.
    if (!RegistryVersionAtLeast(MDAC_KEY, u"Version", 2, 81))
        missing |= PREREQ_MDAC;
    if (!dotNetPresent)
        missing |= PREREQ_DOTNET;
    return missing;
}

// The header and one line per missing component, in the message order.
std::u16string MissingComponentsText(const std::u16string& header, DWORD missing, const CTypeRequirements& requirements)
{
    std::u16string text = header;
    if (missing & PREREQ_WINDOWS_INSTALLER)
        text += AgentMessage(MSG_WINDOWS_INSTALLER,
                             {TextInsert(requirements.installerMajorText), TextInsert(requirements.installerMinorText)});
    if (missing & PREREQ_DOTNET)
        text += AgentMessage(MSG_DOTNET, {TextInsert(requirements.dotNetText)});
    if (missing & PREREQ_MDAC)
        text += AgentMessage(MSG_MDAC);
    if (missing & PREREQ_NO_SYSTEM_FOLDER)
        text += AgentMessage(MSG_NO_SYSTEM_FOLDER);
    return text;
}

bool CheckComponents(const std::u16string& header)
{
    const SqlSetupType type = PatchAgentState().databaseType;
    // Any other setup type reports just the header, with no component lines.
    if (type != SqlSetupType::Sql2005 && type != SqlSetupType::Sql2008R2) {
        WriteDebugLog(8, SOURCE, __LINE__, u"[CheckPrereqs] Unknown SQL.exe type:[%d]", static_cast<int>(type));
        return ReportFailure(header);
    }
    const bool type1 = type == SqlSetupType::Sql2005;
    const DWORD missing = type1 ? MissingComponentsForType1() : MissingComponentsForType2();
    if (missing == 0)
        return true;
    WriteDebugLog(8, SOURCE, __LINE__, u"[CheckPrereqs] prereqStatus:[%d]", static_cast<int>(missing));
    return ReportFailure(MissingComponentsText(header, missing, type1 ? TYPE1_REQUIREMENTS : TYPE2_REQUIREMENTS));
}

} // namespace

std::int32_t CheckPrereqs()
{
    // Loaded up front because CheckComponents starts its report with it.
    const std::u16string header = AgentMessage(MSG_COMPONENTS_MISSING);
    if (!BrixManagerIsRecentEnough())
        return ReportFailure(AgentMessage(MSG_BRIX_VERSION_TOO_OLD));
    const std::u16string& installFolder = PatchAgentState().installFolder;
    if (!CheckFreeSpace(installFolder, INSTALL_DRIVE_MINIMUM))
        return 0;
    const std::u16string programFiles = ProgramFilesFolder();
    const bool programFilesApart = DriveOf(programFiles) != DriveOf(installFolder);
    // The Program Files drive is checked only when it differs from the install drive and no
    // database instance exists yet.
    if (programFilesApart && !InstanceExists() && !CheckFreeSpace(programFiles, PROGRAM_FILES_DRIVE_MINIMUM))
        return 0;
    const std::u16string temporary = TemporaryFolder();
    // The temporary drive is checked only when it differs from both drives above, even when the
    // Program Files check was skipped.
    if (DriveOf(temporary) != DriveOf(installFolder) && DriveOf(temporary) != DriveOf(programFiles) &&
        !CheckFreeSpace(temporary, TEMP_DRIVE_MINIMUM))
        return 0;
    // With an instance already in place, the component checks are skipped and the prerequisites
    // pass.
    if (InstanceExists())
        return 1;
    return CheckComponents(header) ? 1 : 0;
}

bool RegistryVersionAtLeast(const char16_t* subKey, const char16_t* valueName, int major, int minor)
{
    OS::CRegKey key;
    if (const DWORD opened = key.Open(HKEY_LOCAL_MACHINE, subKey)) {
        WriteDebugLog(5, SOURCE, __LINE__, u"Unable to open registry key '%s': %#lx", subKey, static_cast<unsigned long>(opened));
        return false;
    }
    if (!valueName)
        return true;
    BYTE buffer[VERSION_VALUE_BYTES] = {};
    DWORD type = REG_NONE;
    // The read never reaches the last two zero bytes of the buffer, so the text always ends in a
    // NUL.
    DWORD size = sizeof buffer - sizeof(char16_t);
    if (const DWORD read = RegQueryValueEx(key.Key(), valueName, &type, buffer, &size)) {
        WriteDebugLog(8, SOURCE, __LINE__, u"Registry value '%s\\%s' not found: %#lx", subKey, valueName,
                      static_cast<unsigned long>(read));
        return false;
    }
    const std::u16string text = RegStringFromData(std::string(reinterpret_cast<const char*>(buffer), size));
    const size_t dot = text.find(u'.');
    // "2.81.1117.0" splits at its first two dots into "2" and "81"; a text with one dot, such as
    // "2.8", takes everything after the dot as the minor.
    if (dot == std::u16string::npos)
        return false;
    const size_t end = text.find(u'.', dot + 1);
    const std::u16string foundMajor = text.substr(0, dot);
    const std::u16string foundMinor = text.substr(dot + 1, end == std::u16string::npos ? end : end - dot - 1);
    WriteDebugLog(8, SOURCE, __LINE__, u"Registry value '%s\\%s' has version %s.%s", subKey, valueName, foundMajor.c_str(),
                  foundMinor.c_str());
    const int foundMajorNumber = _wtoi(foundMajor.c_str());
    // Parts compare as numbers, and _wtoi gives 0 for non-digits: "2.9" fails a 2.81 minimum
    // because 9 < 81.
    return foundMajorNumber > major || (foundMajorNumber == major && _wtoi(foundMinor.c_str()) >= minor);
}

bool InstallerVersionAtLeast(int major, int minor)
{
    std::string path;
    VS_FIXEDFILEINFO info{};
    CFileVersionInfo version;
    if (MapWindowsPath(GetSystemDirectoryText() + u"\\msi.dll", path) != ERROR_SUCCESS || version.Load(path) != ERROR_SUCCESS ||
        !version.QueryFixedInfo(info))
        info.dwProductVersionMS = 0;
    // The high word is the major and the low word the minor: 0x00040005 is 4.5, which meets type
    // 2's minimum.
    const int foundMajor = static_cast<int>(info.dwProductVersionMS >> 16);
    const int foundMinor = static_cast<int>(info.dwProductVersionMS & 0xFFFF);
    return foundMajor > major || (foundMajor == major && foundMinor >= minor);
}

bool DotNetServicePack2Installed()
{
    OS::CRegKey key;
    if (const DWORD opened = key.Open(HKEY_LOCAL_MACHINE, DOTNET_SETUP_KEY)) {
        WriteDebugLog(5, SOURCE, __LINE__, u"Unable to open registry key '%s': %#lx", DOTNET_SETUP_KEY,
                      static_cast<unsigned long>(opened));
        return false;
    }
    DWORD type = REG_NONE;
    std::string data;
    DWORD servicePack = 0;
    const DWORD read = key.Key().QueryValue(u"SP", type, data);
    // SP must be a DWORD value; any other type is logged as ERROR_INVALID_DATA.
    if (read != ERROR_SUCCESS || !RegDwordFromData(type, data, servicePack)) {
        WriteDebugLog(8, SOURCE, __LINE__, u"Registry value '%s\\%s' not found: %#lx", DOTNET_SETUP_KEY, u"SP",
                      static_cast<unsigned long>(read != ERROR_SUCCESS ? read : ERROR_INVALID_DATA));
        return false;
    }
    // Service pack 2 or later.
    return servicePack > 1;
}

DWORD MissingComponentsForType1()
{
    // Any of the four policy keys, v2.0 to v5.0, counts as .NET present.
    return MissingComponents(TYPE1_REQUIREMENTS, AnyKeyExists(DOTNET_POLICY_KEYS, 4));
}

DWORD MissingComponentsForType2()
{
    // Type 2 needs a v3.0 to v5.0 policy key, or v2.0's setup key with service pack 2 or later.
    return MissingComponents(TYPE2_REQUIREMENTS, AnyKeyExists(DOTNET_POLICY_KEYS + 1, 3) || DotNetServicePack2Installed());
}

std::u16string ProgramFilesFolder()
{
    std::u16string folder;
    if (GetProgramFilesDirectoryText(folder) == ERROR_SUCCESS && !folder.empty())
        return folder;
    const char* variable = std::getenv("ProgramFiles");
    // Falls back to the ProgramFiles environment variable, then to a fixed path.
    return variable && *variable ? Utf8ToUtf16(variable) : u"C:\\Program Files";
}

std::u16string TemporaryFolder()
{
    std::u16string folder;
    // The Windows folder is used when the temporary path cannot be read.
    return GetTempPathText(folder) == ERROR_SUCCESS ? folder : GetWindowsDirectoryText();
}
