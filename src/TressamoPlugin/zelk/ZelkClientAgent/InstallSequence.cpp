/*
 * Runs the client's install sequence as callbacks of the QKu update library and through the
 * InstallW entry. StartAction loads the library, StartItem records the auto-rollback bit in the
 * shared CSequenceState, EndItem runs RunInstallSequence in a multi-threaded apartment, and
 * EndAction releases the library; InstallW calls the same steps itself in that order.
 * RunInstallSequence holds a machine-wide mutex, reads the install settings, writes the add-on key
 * that InstallHVA later reads, checks the machine, then installs the agent package, copies the
 * plug-in's files and registers it. Most stops send an install-result report and return 0; a
 * failed key write is only logged.
 */
#include "zelk/ZelkClientAgent/InstallSequence.h"

#include <vector>

#include "platform/LastError.h"
#include "platform/NamedMutex.h"
#include "platform/ObjectBroker.h"
#include "platform/Registry.h"
#include "platform/ShellFileOperations.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "platform/WinPrintf.h"
#include "zelk/ZelkClientAgent/AgentLog.h"
#include "zelk/ZelkClientAgent/AgentModule.h"
#include "zelk/ZelkClientAgent/ClientFolder.h"
#include "zelk/ZelkClientAgent/InstallHVA.h"
#include "zelk/ZelkClientAgent/PluginRegistration.h"
#include "zelk/ZelkClientAgent/WindowsFirewallControl.h"
#include "zelk/ZelkClientAgent/cntvantorutil_RegKey.h"
#include "zelk/ZelkClientAgent/cntvantorutil_Xml.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"
#include "zelk/common/CommonUtility.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/QKuLoader.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

constexpr char SEQUENCE_MUTEX[] = "ZELKCLIENT_MUTEX";
// StartItem's options bit that turns the sequence into a no-op returning 1.
constexpr DWORD AUTO_ROLLBACK_OPTION = 0x2;
constexpr DWORD LOCALE_UNITS = 128;
// Major version 5 or later passes CheckMachine.
constexpr DWORD FIRST_SUPPORTED_MAJOR_VERSION = 5;
// Wait after the post-install message before the final report.
constexpr DWORD POST_INSTALL_WAIT_MS = 30000;
constexpr std::int32_t POST_INSTALL_STATUS = 1002;
constexpr WORD COPY_FLAGS = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
constexpr WORD QUIET_FLAGS = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
// The lower-case, ";"-ended list that InstallHVA matches custom transform file names against.
constexpr char16_t AGENT_TRANSFORMS[] = u"zelk-client-ignorefw.mst;";

// Status texts of the reports.
constexpr char16_t CONVERSION_FAILED_TEXT[] = u"zelk_common_utility::__A2W failed";
constexpr char16_t NO_UPDATE_TEXT[] = u"StartItem failed - Zelk Client installation not continuing";
constexpr char16_t ALREADY_RUNNING_TEXT[] = u"Another patch.exe running - Zelk Client installation not continuing";
constexpr char16_t OLD_WINDOWS_TEXT[] = u"Windows 2000 or higher is required.";
constexpr char16_t NO_MSXML_TEXT[] =
    u"Unable to load MSXML. Ensure that MSXML 3.0 or higher is installed and functioning correctly.";
constexpr char16_t COPY_FAILED_TEXT[] = u"Copying of Zelk files failed - Zelk Client installation not continuing";

// Report status codes used here; InstallHVA's statuses and the registration status are reported
// alongside them.
enum : std::int32_t {
    STATUS_NO_UPDATE = 1,
    STATUS_UNSUITABLE_MACHINE = 2,
    STATUS_COPY_FAILED = 3,
    STATUS_SYSTEM_ERROR = 6,
};
enum : std::int32_t {
    ERROR_OLD_WINDOWS = 1,
    ERROR_NO_MSXML = 2,
};

// What StartItem and the install settings leave for the sequence.
struct CSequenceState {
    // Starts at 1033. ReadInstallSettings overwrites it from the settings file and keeps the
    // current value as its default.
    DWORD languageId = ZELK_DEFAULT_LANGUAGE_ID;
    std::u16string locale;
    bool autoRollback = false;
};

CSequenceState& SequenceState()
{
    // One instance for the whole module, so StartItem's autoRollback is still set when EndItem
    // runs later.
    static CSequenceState state;
    return state;
}

void ReportInstallResult(std::int32_t status, std::int32_t error, const char16_t* text)
{
    Report(REPORT_INSTALL_RESULT, status, nullptr, text, error);
}

// The version record as text, at most 63 characters.
std::string VersionText(const QKU_VERSION* version)
{
    char text[ZELK_VERSION_UNITS] = {};
    // A null version leaves the text empty.
    if (version != nullptr)
        QKuLoader_MakeVersionBuildString(version->version, version->build, version->reserved, text, ZELK_VERSION_UNITS);
    // The last unit is forced to NUL, so the text never exceeds 63 characters.
    text[ZELK_VERSION_UNITS - 1] = '\0';
    return text;
}

// A deletion whose failure is only logged.
void DeleteQuietly(const std::u16string& path)
{
    const int deleted = ShellFileOperation(FO_DELETE, {path}, u"", QUIET_FLAGS);
    AgentLog(deleted == 0 ? LOG4X_INFO : LOG4X_WARNING, u"[EndItem] Delete %s returned %d", path.c_str(), deleted);
}

// 0 or 183 (there already) go on; other failures are only logged.
void CreateFolder(const std::u16string& folder)
{
    const int created = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    // 183 is ERROR_ALREADY_EXISTS, so an existing folder is not an error.
    if (created != 0 && created != static_cast<int>(ERROR_ALREADY_EXISTS))
        AgentLog(LOG4X_ERROR, u"[EndItem] SHCreateDirectoryEx %s failed. err = %d", folder.c_str(), created);
}

// Holds the machine-wide sequence mutex while it lives: a second sequence
// finds it there and stops.
class CSequenceLock {
public:
    // 0 when created and taken; ERROR_ALREADY_EXISTS when the mutex exists
    // already, owned or not: another sequence has it open.
    DWORD Take()
    {
        bool existed = false;
        DWORD error = m_mutex.Open(SEQUENCE_MUTEX, &existed);
        if (error == ERROR_SUCCESS) {
            // The mutex counts as taken only when this call created it and got it without waiting.
            // A mutex that already existed gives ERROR_ALREADY_EXISTS, and so does a new one that
            // could not be acquired.
            m_taken = !existed && IsTaken(m_mutex.Acquire(0));
            error = m_taken ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
        }
        return error;
    }
    ~CSequenceLock()
    {
        if (m_taken)
            m_mutex.Release();
        // Closed whether or not it was taken; Release only when it was.
        m_mutex.Close();
    }

private:
    CNamedMutex m_mutex;
    bool m_taken = false;
};

// "Application Path" of the antivirus client without its trailing "\"; ""
// when there is none.
std::string AntivirusClientFolder()
{
    std::string folder;
    const std::u16string path = ReadAntivirusClientText(u"Application Path");
    // The wide path is cut to MAX_PATH_UNITS - 1 before conversion. A failed conversion gives "",
    // which StartAction skips.
    if (zelk_common_utility::__W2A(path.substr(0, OS::MAX_PATH_UNITS - 1), folder) != ERROR_SUCCESS)
        return std::string();
    if (!folder.empty() && folder.back() == '\\')
        folder.pop_back();
    return folder;
}

void ReadInstallSettings()
{
    CSequenceState& state = SequenceState();
    // packageFolder keeps its trailing "\", so the name is appended without a separator.
    const std::u16string settings = AgentModule().packageFolder + u"zelkinstall.ini";
    state.languageId =
        static_cast<DWORD>(GetIniInt(u"Locale", u"languageId", static_cast<int>(state.languageId), settings.c_str()));
    char16_t locale[LOCALE_UNITS] = {};
    GetIniString(locale, u"Locale", u"locale", u"", LOCALE_UNITS, settings.c_str());
    // An empty or missing locale becomes "en_US".
    state.locale = locale[0] == u'\0' ? u"en_US" : locale;
    AgentLog(LOG4X_INFO, u"[EndItem] Language is %u, locale is '%ls'", state.languageId, state.locale.c_str());
}

// "LastVersionFrom" and "LastVersionTo" as the narrow registry call writes
// them: 64 characters, the text and zeros after it.
std::string VersionValueData(const std::string& version)
{
    std::u16string text = Utf8ToUtf16(version);
    // Padded or cut to exactly 64 units. Example: an 8-character version becomes 8 units and 56
    // NULs, 128 bytes in all.
    text.resize(ZELK_VERSION_UNITS, u'\0');
    return Utf16LeBytes(text);
}

bool WriteAddonKey(const std::string& fromText, const std::string& toText)
{
    CRegistryKey key;
    // The language goes in first through a created key with full access. The key is then reopened
    // with set-value access for the two version values.
    DWORD error = key.Create(HKEY_LOCAL_MACHINE, ZELK_CLIENT_KEY, KEY_ALL_ACCESS | OS::DEFAULT_REGISTRY_VIEW);
    if (error == ERROR_SUCCESS)
        error = key.SetValue(u"ZelkLangId", REG_DWORD, RegDwordData(SequenceState().languageId));
    key.Close();
    // The first failure skips every later step, and its code is the one logged.
    if (error == ERROR_SUCCESS)
        error = key.Open(HKEY_LOCAL_MACHINE, ZELK_CLIENT_KEY, KEY_SET_VALUE | OS::DEFAULT_REGISTRY_VIEW);
    if (error == ERROR_SUCCESS)
        error = key.SetValue(u"LastVersionFrom", REG_SZ, VersionValueData(fromText));
    if (error == ERROR_SUCCESS)
        error = key.SetValue(u"LastVersionTo", REG_SZ, VersionValueData(toText));
    if (error != ERROR_SUCCESS)
        AgentLog(LOG4X_ERROR, u"[EndItem] Unable to write the registry key 'HKLM\\%s'. err = %u", ZELK_CLIENT_KEY, error);
    return error == ERROR_SUCCESS;
}

// The machine's checks: Windows 2000 or later, MSXML 3 or later, a supported
// platform (given back). False after reporting the failure.
bool CheckMachine(std::u16string& platform)
{
    // osVersion must already be read. At all zero it fails here as an old Windows.
    if (AgentModule().osVersion.dwMajorVersion < FIRST_SUPPORTED_MAJOR_VERSION) {
        ReportInstallResult(STATUS_UNSUITABLE_MACHINE, ERROR_OLD_WINDOWS, OLD_WINDOWS_TEXT);
        return false;
    }
    DWORD xmlVersion = 0;
    // Only a result of 1 counts as a working MSXML; the version read is not otherwise used.
    if (CVANTORUtilXml().RunCheckXmlVersion(xmlVersion) != 1) {
        ReportInstallResult(STATUS_UNSUITABLE_MACHINE, ERROR_NO_MSXML, NO_MSXML_TEXT);
        return false;
    }
    WORD architecture = 0;
    if (!GetPlatformString(architecture, platform)) {
        // Reported with InstallHVA's status 9, with the architecture code as the error.
        ReportInstallResult(INSTALL_STATUS_UNSUPPORTED_PLATFORM, architecture, UNSUPPORTED_PLATFORM_TEXT);
        return false;
    }
    return true;
}

// The agent package's version; the to-version when it cannot be read.
std::u16string AgentVersion(const std::u16string& platform, const std::u16string& toVersion)
{
    char16_t version[ZELK_VERSION_UNITS] = {};
    DWORD length = ZELK_VERSION_UNITS;
    // If the package's version cannot be read, the to-version is used instead.
    if (GetMsiProductProperty(AgentPackagePath(platform).c_str(), u"ProductVersion", version, &length) != ERROR_SUCCESS)
        return toVersion;
    return version;
}

std::u16string LanguageFolder(const std::u16string& root)
{
    // The root must end in "\". Example: "C:\pkg\" gives "C:\pkg\internat\1033\".
    return FormatText(u"%sinternat\\%u\\", root.c_str(), SequenceState().languageId);
}

// A copy whose failure stops the sequence: false after reporting it.
bool CopyOrReport(const std::vector<std::u16string>& from, const std::u16string& to, WORD flags)
{
    const int copied = ShellFileOperation(FO_COPY, from, to, flags);
    if (copied == 0)
        return true;
    // Only the first source is logged; the report carries status 3 with the shell's result.
    AgentLog(LOG4X_ERROR, u"[EndItem] Copy %s to %s failed with err = %d", from.front().c_str(), to.c_str(), copied);
    ReportInstallResult(STATUS_COPY_FAILED, copied, COPY_FAILED_TEXT);
    return false;
}

// The language's ".mo" files into "<client folder>\internat\en\" and the
// install settings beside them.
bool StageLanguageFiles(const std::u16string& clientFolder)
{
    const std::u16string& packageFolder = AgentModule().packageFolder;
    // The old "internat" tree is removed first, so files of an earlier language do not stay
    // behind.
    DeleteQuietly(clientFolder + u"\\internat");
    // The chosen language's files always go into the "en" folder, whatever the language id.
    const std::u16string messages = clientFolder + u"\\internat\\en\\";
    CreateFolder(messages);
    if (!CopyOrReport({LanguageFolder(packageFolder) + u"*.mo"}, messages, COPY_FLAGS))
        return false;
    const std::u16string settings = packageFolder + u"zelkinstall.ini";
    // The settings copy is allowed to fail; it is only logged.
    if (const int copied = ShellFileOperation(FO_COPY, {settings}, clientFolder, COPY_FLAGS))
        AgentLog(LOG4X_WARNING, u"[EndItem] Copy of %s failed with err = %d, should be failed for en case.",
                 settings.c_str(), copied);
    return true;
}

// The plug-in's modules with the language's resource library into the
// client folder, and the packages into its "temp" folder.
bool CopyClientFiles(const std::u16string& clientFolder)
{
    const std::u16string& packageFolder = AgentModule().packageFolder;
    // Old plug-in modules are deleted before the new ones and the language's resource library are
    // copied in.
    DeleteQuietly(clientFolder + u"\\ZelkClient*.dll");
    if (!CopyOrReport({packageFolder + u"ZelkClient*.dll", LanguageFolder(packageFolder) + u"ZelkClientResource.dll"},
                      clientFolder, QUIET_FLAGS))
        return false;
    // The temp folder is emptied, then refilled with the agent packages and every transform from
    // the package folder.
    DeleteQuietly(clientFolder + u"\\temp\\*");
    const std::u16string temporary = clientFolder + u"\\temp\\";
    CreateFolder(temporary);
    return CopyOrReport({packageFolder + u"Agent-Windows*.msi", packageFolder + u"*.mst"}, temporary, QUIET_FLAGS);
}

// Asks the server plug-in for its reply code. An older server plug-in
// answers without one; the firewall is still left alone, since only the
// console's own request may switch it off.
void SendPostInstallMessage()
{
    std::int32_t replyCode = 0;
    Report(REPORT_POST_INSTALL, POST_INSTALL_STATUS, &replyCode, u"", 0);
    if (replyCode == REPORT_REPLY_UNREADABLE)
        AgentLog(LOG4X_INFO, u"[EndItem] It's old ServerPlugin that we were talking to. The firewall is left as it is.");
    else
        AgentLog(LOG4X_INFO,
                 u"[EndItem] New ServerPlugin or Server is disconnected, Await for customization from ServerPlugin.");
}

// The sequence after the checks: 1 at its end, 0 when a step stopped it.
int InstallClient(const std::u16string& clientFolder, const std::u16string& platform, const std::u16string& toVersion)
{
    // Read before any file is touched, while the package is still in the package folder.
    const std::u16string agentVersion = AgentVersion(platform, toVersion);
    if (!StageLanguageFiles(clientFolder))
        return 0;
    // The running plug-in is unloaded before the agent is installed and its modules are replaced.
    UnloadClientPlugin();
    InstallResult installed;
    // On failure the plug-in files are left as they are, and InstallHVA's own result is what gets
    // reported.
    if (!InstallHVA(AGENT_TRANSFORMS, installed)) {
        AgentLog(LOG4X_ERROR, u"[EndItem] Failed to install. End the installation here. DLLs should not be touched. No "
                              u"further action will be proceeded.");
        ReportInstallResult(installed.status, installed.error, installed.text.c_str());
        return 0;
    }
    FwAddException(0);
    if (!CopyClientFiles(clientFolder))
        return 0;
    // A failure here is reported with status 3, but the sequence still goes on.
    PrepareL10nFiles(clientFolder);
    const std::int32_t registered =
        RegisterZELKClientWithVantor(clientFolder.c_str(), agentVersion.c_str(), toVersion.c_str());
    if (registered != 0) {
        AgentLog(LOG4X_ERROR, u"[EndItem] Registration failed err = %d", registered);
        ReportInstallResult(REPORT_STATUS_REGISTRATION_FAILED, registered, REGISTRATION_FAILED_TEXT);
        return 0;
    }
    SendPostInstallMessage();
    // The final report comes 30 seconds after the post-install message, with InstallHVA's status,
    // error and text.
    Sleep(POST_INSTALL_WAIT_MS);
    ReportInstallResult(installed.status, installed.error, installed.text.c_str());
    return 1;
}

// The calling thread in a multi-threaded apartment while the sequence runs.
int RunInApartment(int update, const QKU_VERSION* from, const QKU_VERSION* to)
{
    // S_OK and S_FALSE both count as entered and need CoUninitialize.
    const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int result = RunInstallSequence(update, from, to);
    if (entered >= 0)
        CoUninitialize();
    return result;
}

void ReleaseUpdateLibrary()
{
    AgentLog(LOG4X_INFO, u"End PatchAgent");
    // Called at the end of both paths: EndAction for the library's callbacks and InstallW after
    // its own sequence.
    QKuLoader_Release();
}

} // namespace

int RunInstallSequence(int update, const QKU_VERSION* from, const QKU_VERSION* to)
{
    const std::string fromText = VersionText(from);
    const std::string toText = VersionText(to);
    std::u16string toVersion;
    // A nonzero result is the conversion's error code and is reported with status 6.
    if (const DWORD converted = zelk_common_utility::__A2W(toText, toVersion)) {
        ReportInstallResult(STATUS_SYSTEM_ERROR, static_cast<std::int32_t>(converted), CONVERSION_FAILED_TEXT);
        return 0;
    }
    AgentLog(LOG4X_INFO, u"[EndItem] This item update is %d", update);
    AgentLog(LOG4X_INFO, u"[EndItem] The version from %hs to %hs", fromText.c_str(), toText.c_str());
    // update 0 means there is nothing to install; it is reported with status 1.
    if (update == 0) {
        ReportInstallResult(STATUS_NO_UPDATE, 0, NO_UPDATE_TEXT);
        return 0;
    }
    // Held until this function returns, through the 30-second wait in InstallClient.
    CSequenceLock lock;
    // A second sequence gets ERROR_ALREADY_EXISTS and reports status 6 with that code.
    if (const DWORD taken = lock.Take()) {
        AgentLog(LOG4X_ERROR, u"[EndItem] Another patch.exe is running.");
        ReportInstallResult(STATUS_SYSTEM_ERROR, static_cast<std::int32_t>(taken), ALREADY_RUNNING_TEXT);
        return 0;
    }
    // Auto-rollback returns 1 before the add-on key is written or any file is touched.
    if (SequenceState().autoRollback) {
        AgentLog(LOG4X_INFO, u"[EndItem] auto-rollback");
        return 1;
    }
    const std::u16string clientFolder = GetInstallationFolder();
    // Must come before WriteAddonKey, which writes the language id this call reads.
    ReadInstallSettings();
    // InstallHVA later reads LastVersionFrom and ZelkLangId from this key, so it is written before
    // the install.
    if (!WriteAddonKey(fromText, toText))
        return 0;
    std::u16string platform;
    if (!CheckMachine(platform))
        return 0;
    return InstallClient(clientFolder, platform, toVersion);
}

int PrepareL10nFiles(const std::u16string& clientFolder)
{
    const std::u16string source = LanguageFolder(AgentModule().packageFolder) + u"*.mst";
    const std::u16string target = LanguageFolder(clientFolder + u"\\temp\\");
    CreateFolder(target);
    const int copied = ShellFileOperation(FO_COPY, {source}, target, QUIET_FLAGS);
    if (copied == 0)
        return 1;
    AgentLog(LOG4X_ERROR, u"Copy files for delayed-installation (L10N) failed with err = %d [%s][%s][%s]", copied,
             source.c_str(), target.c_str(), clientFolder.c_str());
    ReportInstallResult(STATUS_COPY_FAILED, copied, COPY_FAILED_TEXT);
    return 0;
}

int StartAction()
{
    AgentLog(LOG4X_INFO, u"Start PatchAgent");
    // The folder keeps its trailing "\". A path without "\" gives npos + 1, which is 0, and so an
    // empty folder.
    const std::u16string program = GetModuleWindowsPath();
    std::string programFolder;
    if (const DWORD converted =
            zelk_common_utility::__W2A(program.substr(0, program.rfind(u'\\') + 1), programFolder)) {
        AgentLog(LOG4X_ERROR, u"zelk_common_utility::__W2A failed. %#lx", static_cast<unsigned long>(converted));
        return 1;
    }
    AgentLog(LOG4X_INFO, u"Load QF from %hs", programFolder.c_str());
    // The library is tried from this module's folder first, then with no folder, then from the
    // antivirus client's folder; 0 means it was loaded.
    if (QKuLoader_Load(programFolder.c_str(), nullptr) == QKU_LOAD_OK || QKuLoader_Load(nullptr, nullptr) == QKU_LOAD_OK)
        return 0;
    const std::string clientFolder = AntivirusClientFolder();
    if (!clientFolder.empty() && QKuLoader_Load(clientFolder.c_str(), nullptr) == QKU_LOAD_OK)
        return 0;
    AgentLog(LOG4X_ERROR, u"Load QF failed.");
    return 1;
}

int StartItem(const char* fileName, int itemClass, int itemType, int options, const QKU_VERSION* from,
              const QKU_VERSION* to)
{
    AgentLog(LOG4X_INFO, u"The Zip file name is %hs", fileName ? fileName : "");
    AgentLog(LOG4X_INFO, u"Class of this item is %d", itemClass);
    AgentLog(LOG4X_INFO, u"Type of this item is %d", itemType);
    AgentLog(LOG4X_INFO, u"Option of this item is 0x%x", static_cast<unsigned>(options));
    AgentLog(LOG4X_INFO, u"The version from %hs to %hs", VersionText(from).c_str(), VersionText(to).c_str());
    // Example: options 0x3 sets autoRollback, 0x1 does not; only bit 0x2 counts.
    SequenceState().autoRollback = (static_cast<DWORD>(options) & AUTO_ROLLBACK_OPTION) != 0;
    return 1;
}

int CheckFileEx(const char* fileName)
{
    AgentLog(LOG4X_INFO, u"The file copy to %hs", fileName ? fileName : "");
    return 1;
}

int EndItem(int update, const QKU_VERSION* from, const QKU_VERSION* to)
{
    // Runs RunInstallSequence inside a multi-threaded COM apartment, using the autoRollback that
    // StartItem set.
    return RunInApartment(update, from, to);
}

int IsRollbackEx()
{
    return 0;
}

int EndAction()
{
    ReleaseUpdateLibrary();
    return 0;
}

int InstallW(void*, void*, char16_t*, int)
{
    // InstallW's results: 0 when the sequence ended with 1, 200 when it stopped, 300 for an
    // unsupported platform, 400 when the update library did not load.
    constexpr int SEQUENCE_FAILED = 200;
    constexpr int UNSUPPORTED_PLATFORM = 300;
    constexpr int NO_UPDATE_LIBRARY = 400;
    SetSingleTryRegistration(true);
    AgentLog(LOG4X_INFO, u"[Install]");
    WORD architecture = 0;
    std::u16string platform;
    if (!GetPlatformString(architecture, platform))
        return UNSUPPORTED_PLATFORM;
    if (StartAction() != 0)
        return NO_UPDATE_LIBRARY;
    // Example: on x86_64 the item name is "ZelkClientPlugin_x86_64.zip".
    const std::string item = "ZelkClientPlugin_" + Utf16ToUtf8(platform) + ".zip";
    const QKU_VERSION from = QKuLoader_MakeVersionBuild(FormatText("%d.%d.%d", 1, 5, 2372).c_str());
    const QKU_VERSION to = QKuLoader_MakeVersionBuild(FormatText("%d.%d.%d", 1, 5, 2373).c_str());
    // Options 0 clears autoRollback, so the sequence always runs in full from here.
    StartItem(item.c_str(), 1, 190, 0, &from, &to);
    const int installed = RunInApartment(1, &from, &to);
    // Released whatever the sequence returned. When StartAction failed, the function has already
    // returned and nothing is released.
    ReleaseUpdateLibrary();
    return installed == 1 ? 0 : SEQUENCE_FAILED;
}

void PreInstallW(void*, void*, char16_t*, int) {}
