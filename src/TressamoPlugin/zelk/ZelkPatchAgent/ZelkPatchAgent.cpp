// ZelkPatchAgent: the patch agent of the add-on's server package. The
// console's patch program loads it from the unpacked package and calls
// StartAction, StartItem, CheckFileEx, EndItem and EndAction in this order;
// EndItem installs the add-on step by step. InstallW runs the same sequence
// by hand. All runs on the caller's thread with module-wide state.
#include <cstdint>
#include <string>

#include "com/quellmark/VantorSrvSDK/HostInformation.h"
#include "platform/ComputerName.h"
#include "platform/MessageBox.h"
#include "platform/MessageTables.h"
#include "platform/Module.h"
#include "platform/ShellFileOperations.h"
#include "platform/UpdateLibrary.h"
#include "platform/WideText.h"
#include "platform/WinPrintf.h"
#include "platform/WindowsPaths.h"
#include "platform/WipingString.h"
#include "zelk/ZelkPatchAgent/DatabasePasswords.h"
#include "zelk/ZelkPatchAgent/ErrorReport.h"
#include "zelk/ZelkPatchAgent/PackageInstall.h"
#include "zelk/ZelkPatchAgent/PatchAgentState.h"
#include "zelk/ZelkPatchAgent/Prerequisites.h"
#include "zelk/ZelkPatchAgent/SqlInstance.h"
#include "zelk/ZelkServerPlugin/VantorSrvRegistration.h"
#include "zelk/common/CommonUtility.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/QKuLoader.h"
#include "zelk/common/TraceSetup.h"
#include "zelk/common/os_RegKey.h"

// extern "C" keeps the exported names unmangled and default visibility keeps them in the module's
// export table, so the patch program can find them by plain name.
#define PATCH_AGENT_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"ZelkPatchAgent";
// Buffer size for a version text, terminator included; VersionText hands the full size to the
// loader.
constexpr DWORD VERSION_TEXT_SIZE = 64;
constexpr DWORD LOCALE_UNITS = 128;
// Bit of StartItem's options that switches the item to auto-rollback, where EndItem installs
// nothing.
constexpr DWORD AUTO_ROLLBACK_OPTION = 0x2;

void AppendBackslash(std::u16string& folder)
{
    // An empty folder becomes "\" and "C:\A" becomes "C:\A\"; a folder already ending in "\" is
    // left as it is.
    if (folder.empty() || folder.back() != u'\\')
        folder += u'\\';
}

// The path up to and with its last "\".
std::u16string FolderOf(const std::u16string& path)
{
    // "C:\P\x.dll" gives "C:\P\"; a path without any "\" gives an empty text.
    const size_t backslash = path.rfind(u'\\');
    return backslash == std::u16string::npos ? std::u16string() : path.substr(0, backslash + 1);
}

std::string VersionText(const QKU_VERSION* version)
{
    // Zero-filled, so a null version yields an empty text instead of garbage.
    char text[VERSION_TEXT_SIZE] = {};
    if (version != nullptr)
        QKuLoader_MakeVersionBuildString(version->version, version->build, version->reserved, text, VERSION_TEXT_SIZE);
    return text;
}

// 0 or 183 (there already) go on.
bool CreateFolder(const std::u16string& folder, const char16_t* failure)
{
    // SHCreateDirectoryExW creates missing parent folders too and returns an error code; failure
    // is a format whose one %d takes that code.
    const int created = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (created == 0 || created == static_cast<int>(ERROR_ALREADY_EXISTS))
        return true;
    WriteDebugLog(5, SOURCE, __LINE__, failure, created);
    return false;
}

// The module's start-up, when the patch program loads it.
__attribute__((constructor)) void AttachProcess()
{
    // Runs before any exported function, so every later call can rely on the module file, package
    // folder, log file and computer name being set in the shared state.
    SD_InitDebugW(nullptr, nullptr, u"ZelkPatchAgent", true);
    CPatchAgentState& state = PatchAgentState();
    // A static object's address lies inside this module, so the lookup names this module's file
    // and not the host program's.
    static const char moduleAnchor = 0;
    state.moduleFile = GetModuleFileNameOf(&moduleAnchor);
    std::u16string moduleText;
    WindowsPathOf(state.moduleFile, moduleText);
    // The package folder is the folder holding this module, which is where zelkinstall.ini and
    // ZelkServerUninstall.exe are read from.
    state.packageFolder = FolderOf(moduleText);
    WriteDebugLog(8, SOURCE, __LINE__, u"Package source: %s", state.packageFolder.c_str());
    state.msiLogFile = GetWindowsDirectoryText() + u"\\zelk_setup.log";
    state.computerName = Utf8ToUtf16(GetComputerName());
}

void CopySettingsFile(const CPatchAgentState& state)
{
    // A failed copy is only logged, so the install goes on without the settings file.
    if (!CopyFiles(state.packageFolder + u"zelkinstall.ini", state.addonRoot + u"Zelkora\\", false))
        WriteDebugLog(6, SOURCE, __LINE__, u"[EndItem] Copy of zelkinstall.ini failed; this is normal for English installs");
}

void ReadInstallSettings(CPatchAgentState& state)
{
    const std::u16string settings = state.packageFolder + u"zelkinstall.ini";
    WriteDebugLog(8, SOURCE, __LINE__, u"[StartAction] zelkinstall.ini: %s", settings.c_str());
    char16_t locale[LOCALE_UNITS] = {};
    // The locale defaults to an empty text when the file or key is missing.
    GetIniString(locale, u"Locale", u"locale", u"", LOCALE_UNITS, settings.c_str());
    state.locale = locale;
    // The current languageId serves as the default, so a missing key leaves the value unchanged;
    // the same holds for updateLanguageId.
    state.languageId = static_cast<DWORD>(GetIniInt(u"Locale", u"languageId", static_cast<int>(state.languageId), settings.c_str()));
    state.updateLanguageId = static_cast<DWORD>(
        GetIniInt(u"Locale", u"quenfeldLanguageId", static_cast<int>(state.updateLanguageId), settings.c_str()));
    WriteDebugLog(8, SOURCE, __LINE__, u"[StartAction] Locale: %s, LangID: %#x, QuenfeldLanguageID: %d", state.locale.c_str(),
                  state.languageId, static_cast<int>(state.updateLanguageId));
}

// The earlier registration of the add-on removed, as far as the add-on
// manager lets it: its status, 1 without a reply.
std::int32_t UnregisterAddon()
{
    const VantorPluginInfo record {52, ZELK_VANTOR_ID, u"", u"", u"", u"", u"", 0, nullptr, 0, nullptr, 0, nullptr};
    // The add-on manager's status is only logged by InstallAddon and never stops the install.
    return VantorSrv_Unregister(&record);
}

std::int32_t GetInstallPaths()
{
    CPatchAgentState& state = PatchAgentState();
    // The install folder becomes "<host root>\Addon\Zelkora\"; AppendBackslash guarantees the
    // separator before "Zelkora\".
    state.installFolder = OS::CombinePath(GetHostServerRootPath().c_str(), u"\\Addon");
    WriteDebugLog(8, SOURCE, __LINE__, u"GetInstallPaths");
    AppendBackslash(state.installFolder);
    state.installFolder += u"Zelkora\\";
    state.downloadFolder = OS::CombinePath(GetHostServerLocalPath().c_str(), u"Download");
    char16_t serverFolder[OS::MAX_PATH_UNITS] = {};
    if (!GetRegStrSetting(u"", serverFolder, SERVER_INFORMATION_KEY, u"Local_Path", OS::MAX_PATH_UNITS, true) ||
        serverFolder[0] == u'\0') {
        WriteDebugLog(4, SOURCE, __LINE__, u"Could not obtain the TRESSA Server path successfully.");
        state.serverFolder.clear();
        return 0;
    }
    state.serverFolder = serverFolder;
    AppendBackslash(state.serverFolder);
    char16_t addonRoot[OS::MAX_PATH_UNITS] = {};
    // A non-zero answer is returned as is, and StartAction then fails with 1.
    const unsigned found = VantorSrv_GetPathInfo(1, ZELK_VANTOR_ID, OS::MAX_PATH_UNITS, addonRoot);
    WriteDebugLog(8, SOURCE, __LINE__, u"GetInstallPaths");
    if (found != 0) {
        WriteDebugLog(5, SOURCE, __LINE__, u"VantorSrv_GetPathInfo(VANTOR_SERVER_PACKAGE_DEST_PATH) failed. err = %d",
                      static_cast<int>(found));
        return static_cast<std::int32_t>(found);
    }
    state.addonRoot = addonRoot;
    AppendBackslash(state.addonRoot);
    return 0;
}

// EndItem's steps from the install settings on; 0 on any failure.
std::int32_t InstallAddon(CPatchAgentState& state)
{
    ReadInstallSettings(state);
    // The prerequisites are checked before anything is unregistered, installed or copied; a failed
    // check has already been reported.
    if (!CheckPrereqs())
        return 0;
    WriteDebugLog(8, SOURCE, __LINE__, u"VantorSrv_Unregister() return: %d", UnregisterAddon());
    CWipingU16String addonPassword;
    CWipingU16String adminPassword;
    // The database instance is installed before the add-on itself, since InstallZelk is given the
    // same admin password; both passwords are wiped when this function returns.
    if (!SetUpDatabasePasswords(addonPassword, adminPassword) || !InstallDatabaseInstance(adminPassword.c_str()))
        return 0;
    CopySettingsFile(state);
    std::u16string productVersion;
    std::u16string productCode;
    // A non-zero installer result is reported with the setup log file and the install folder
    // inserted in the message and the result as its code.
    if (const UINT installed = InstallZelk(adminPassword.c_str(), addonPassword.c_str(), productVersion, productCode)) {
        ReportError(AgentMessage(MSG_ADDON_FAILED, {TextInsert(state.msiLogFile.c_str()), TextInsert(state.installFolder.c_str())}),
                    installed);
        return 0;
    }
    if (!CopyFiles(state.packageFolder + u"ZelkServerUninstall.exe", state.addonRoot + u"Zelkora\\", false)) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[EndItem] Copy of ZelkServerUninstall.exe failed.");
        return 0;
    }
    CopySettingsFile(state);
    if (!CopyAndDuplicateClientFiles())
        return 0;
    // From here, the registration's result is EndItem's result.
    return RegisterZelkServerPlugin(productVersion, productCode);
}

} // namespace

// Returns 0 on success and 1 on any failure, the opposite of StartItem and EndItem, which return 1
// on success.
PATCH_AGENT_EXPORT int StartAction()
{
    CPatchAgentState& state = PatchAgentState();
    WriteDebugLog(8, SOURCE, __LINE__, u"[StartAction] Package source: %s", state.packageFolder.c_str());
    std::string hostFolder;
    // The loader gets the narrow form of the folder named by GetModuleWindowsPath; a failed
    // conversion ends the action.
    if (const DWORD converted = zelk_common_utility::__W2A(FolderOf(GetModuleWindowsPath()), hostFolder)) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[StartAction] zelk_common_utility::__W2A failed. %#lx",
                      static_cast<unsigned long>(converted));
        return 1;
    }
    // Only from the host program's folder: the current folder is anyone's.
    WriteDebugLog(8, SOURCE, __LINE__, u"Load QF from %hs", hostFolder.c_str());
    if (QKuLoader_Load(hostFolder.c_str(), nullptr) != QKU_LOAD_OK) {
        WriteDebugLog(5, SOURCE, __LINE__, u"Load QF failed.");
        return 1;
    }
    // The package folder may already exist, which CreateFolder accepts; a failure from
    // GetInstallPaths also ends the action.
    if (!CreateFolder(state.packageFolder, u"[StartAction] SHCreateDirectoryEx failed. err = %d") || GetInstallPaths() != 0)
        return 1;
    SetSQLSetupProgramPath(state.serverFolder + u"Admin\\Utility\\SQL\\sql.exe");
    if (const DWORD error = GetFileVersion(state.sqlMajor, state.sqlMinor)) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[StartAction] GetFileVersion failed. err = %d", static_cast<int>(error));
        return 1;
    }
    // Versions compare as (major, minor) pairs: a later major is later.
    if (state.sqlMajor > 10 || (state.sqlMajor == 10 && state.sqlMinor >= 50)) {
        state.databaseType = SqlSetupType::Sql2008R2;
    } else if (state.sqlMajor == 9) {
        state.databaseType = SqlSetupType::Sql2005;
    } else {
        WriteDebugLog(5, SOURCE, __LINE__, u"[StartAction] Unsupported SQL.exe version:[%d.%d", static_cast<int>(state.sqlMajor),
                      static_cast<int>(state.sqlMinor));
        return 1;
    }
    // The install folder is created last, after every check has passed.
    return CreateFolder(state.installFolder, u"SHCreateDirectoryEx failed. err = %d") ? 0 : 1;
}

PATCH_AGENT_EXPORT int StartItem(const char* fileName, int itemClass, int itemType, int options, const QKU_VERSION* from,
                                 const QKU_VERSION* to)
{
    CPatchAgentState& state = PatchAgentState();
    // Only bit 0x2 of options is read; options 2 or 3 set auto-rollback, 0 or 1 clear it.
    state.autoRollback = (static_cast<DWORD>(options) & AUTO_ROLLBACK_OPTION) != 0;
    const std::string fromText = VersionText(from);
    const std::string toText = VersionText(to);
    std::u16string pluginVersion;
    // With auto-rollback the recorded plugin version is the from version, otherwise the to
    // version.
    if (const DWORD converted = zelk_common_utility::__A2W(state.autoRollback ? fromText : toText, pluginVersion)) {
        WriteDebugLog(8, SOURCE, __LINE__, u"zelk_common_utility::__A2W failed. %#lx", static_cast<unsigned long>(converted));
        // A failed conversion makes StartItem fail with 0, so the caller's EndItem gets success 0
        // and installs nothing.
        return 0;
    }
    state.pluginVersion = pluginVersion;
    // A null file name is logged as an empty text.
    WriteDebugLog(8, SOURCE, __LINE__, u"The Zip file name is '%hs'", fileName ? fileName : "");
    WriteDebugLog(8, SOURCE, __LINE__, u"Class of this item is %d", itemClass);
    WriteDebugLog(8, SOURCE, __LINE__, u"Type of this item is %d", itemType);
    WriteDebugLog(8, SOURCE, __LINE__, u"Option of this item is %#x", options);
    WriteDebugLog(8, SOURCE, __LINE__, u"The version from %hs to %hs", fromText.c_str(), toText.c_str());
    return 1;
}

PATCH_AGENT_EXPORT int CheckFileEx(const char* fileName)
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[CheckFileEx] file is %hs", fileName ? fileName : "");
    // Every file is accepted.
    return 1;
}

PATCH_AGENT_EXPORT int EndItem(int success, const QKU_VERSION* from, const QKU_VERSION* to)
{
    CPatchAgentState& state = PatchAgentState();
    WriteDebugLog(8, SOURCE, __LINE__, u"[EndItem] bSuccess=%d", success);
    WriteDebugLog(8, SOURCE, __LINE__, u"[EndItem] From %hs to %hs", VersionText(from).c_str(), VersionText(to).c_str());
    // A failed StartItem ends the item with 0 and no install.
    if (success == 0) {
        WriteDebugLog(8, SOURCE, __LINE__, u"[EndItem] StartItem failed - not continuing");
        return 0;
    }
    // An auto-rollback item reports success without touching the system.
    if (state.autoRollback) {
        WriteDebugLog(8, SOURCE, __LINE__, u"[EndItem] auto-rollback");
        return 1;
    }
    return InstallAddon(state);
}

// Never asks for a rollback.
PATCH_AGENT_EXPORT int IsRollbackEx()
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[IsRollback] >>>");
    return 0;
}

// Releases the loader that StartAction loaded; returns 0 in every case.
PATCH_AGENT_EXPORT int EndAction()
{
    WriteDebugLog(8, SOURCE, __LINE__, u"End PatchAgent");
    QKuLoader_Release();
    return 0;
}

PATCH_AGENT_EXPORT void InstallW(void*, void*, char16_t*, int)
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[Install]");
    if (StartAction() != 0)
        return;
    // The versions 1.5.2372 and 1.5.2373 are built from text; options 0 leaves auto-rollback off,
    // so EndItem installs and records the to version.
    const QKU_VERSION from = QKuLoader_MakeVersionBuild(FormatText("%d.%d.%d", 1, 5, 2372).c_str());
    const QKU_VERSION to = QKuLoader_MakeVersionBuild(FormatText("%d.%d.%d", 1, 5, 2373).c_str());
    // The message box appears only when StartItem succeeded and EndItem then failed; a failed
    // StartItem gives no message.
    if (StartItem("ZelkServerPlugin.zip", 1, 189, 0, &from, &to) != 0 && EndItem(1, &from, &to) == 0)
        MessageBoxW(nullptr, u"EndItem() returned FALSE", u"Error", MB_OK);
    WriteDebugLog(8, SOURCE, __LINE__, u"End PatchAgent");
    QKuLoader_Release();
}
