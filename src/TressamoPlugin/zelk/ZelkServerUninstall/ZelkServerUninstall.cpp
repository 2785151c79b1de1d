// ZelkServerUninstall: removes the add-on's server side in two runs. The
// add-on manager runs it without arguments from the add-on folder: it removes
// the add-on's installer products and its database instance, copies itself
// into a private folder under the server's TEMP folder, schedules copy and
// folder for deletion at the next restart and starts the copy with
// "RM-LAST-FILE", which deletes the add-on folder. Any other argument does
// nothing. Exit code: see main.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "com/quellmark/VantorSrvSDK/HostInformation.h"
#include "platform/Environment.h"
#include "platform/InstallerCalls.h"
#include "platform/LastError.h"
#include "platform/Processes.h"
#include "platform/Services.h"
#include "platform/ShellFileOperations.h"
#include "platform/Waits.h"
#include "platform/WideText.h"
#include "platform/WinPrintf.h"
#include "platform/WindowsPaths.h"
#include "zelk/ZelkPatchAgent/DatabasePasswords.h"
#include "zelk/ZelkServerPlugin/VantorSrvRegistration.h"
#include "zelk/common/CommonUtility.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/TraceSetup.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"ZelkServerUninstall";
const char16_t* const UPGRADE_CODE = u"{907FD7C4-1827-49FF-A186-F2EA067C4956}";
const char16_t* const SQL_INSTANCE = u"ZELK";
const char16_t* const PROGRAM_NAME = u"ZelkServerUninstall.exe";
const char16_t* const LAST_STAGE = u"RM-LAST-FILE";
constexpr WORD FILE_OPERATION_FLAGS = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
constexpr int DELETE_TRIES = 9;
// Settings, so that tests need not wait 20 minutes or 2 seconds.
constexpr const char* SQL_WAIT_SETTING = "HVA_ZELK_SQL_REMOVE_WAIT_MS";
constexpr unsigned SQL_WAIT_MS = 1200000;
constexpr const char* DELETE_PAUSE_SETTING = "HVA_ZELK_DELETE_RETRY_MS";
constexpr unsigned DELETE_PAUSE_MS = 2000;

std::u16string g_addonFolder;
std::u16string g_serverFolder;

void AppendBackslash(std::u16string& folder)
{
    if (folder.empty() || folder.back() != u'\\')
        folder += u'\\';
}

bool IsDrivePath(const std::u16string& path)
{
    std::string linuxPath;
    return MapWindowsPath(path, linuxPath) == ERROR_SUCCESS;
}

// The add-on folder and the server folder, each with its "\". Without the
// server folder nothing is removed: every path would lose its drive.
DWORD GetInstallPaths()
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[GetInstallPaths] >>");
    char16_t addonFolder[OS::MAX_PATH_UNITS] = {};
    const unsigned found = VantorSrv_GetPathInfo(1, ZELK_VANTOR_ID, OS::MAX_PATH_UNITS, addonFolder);
    if (found != 0) {
        WriteDebugLog(5, SOURCE, __LINE__, u"VantorSrv_GetPathInfo failed. err = %d", static_cast<int>(found));
        SetLastError(found);
        return found;
    }
    g_addonFolder = addonFolder;
    AppendBackslash(g_addonFolder);
    char16_t serverFolder[OS::MAX_PATH_UNITS] = {};
    if (!GetRegStrSetting(u"", serverFolder, SERVER_INFORMATION_KEY, u"Local_Path", OS::MAX_PATH_UNITS, true) ||
        serverFolder[0] == u'\0') {
        WriteDebugLog(4, SOURCE, __LINE__, u"Could not obtain the TRESSA Server path successfully.");
        SetLastError(ERROR_PATH_NOT_FOUND);
        return ERROR_PATH_NOT_FOUND;
    }
    g_serverFolder = serverFolder;
    AppendBackslash(g_serverFolder);
    if (!IsDrivePath(g_serverFolder) || !IsDrivePath(g_addonFolder)) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[GetInstallPaths] No folder of a drive: '%s', '%s'", g_serverFolder.c_str(),
                      g_addonFolder.c_str());
        SetLastError(ERROR_PATH_NOT_FOUND);
        return ERROR_PATH_NOT_FOUND;
    }
    return 0;
}

// The setup program's removal command for the instance; 0 or the error of
// reading its version. Built whole, however long the path.
DWORD GenSQLRemoveCommand(const std::u16string& setupProgram, const char16_t* instance, std::u16string& command)
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[GenSQLInstallCommand] installer[%s], %d", setupProgram.c_str(),
                  static_cast<int>(OS::MAX_PATH_UNITS));
    SetSQLSetupProgramPath(setupProgram);
    DWORD major = 0;
    DWORD minor = 0;
    if (const DWORD error = GetFileVersion(major, minor))
        return error;
    WriteDebugLog(8, SOURCE, __LINE__, u"[GenSQLInstallCommand] %d.%d", static_cast<int>(major), static_cast<int>(minor));
    command = major < 10 ? FormatText(u"\"%s\" /qn INSTANCENAME=\"%s\" REMOVE=SQL_Engine", setupProgram.c_str(), instance)
                         : FormatText(u"\"%s\" /Q /INSTANCENAME=\"%s\" /ACTION=Uninstall /FEATURES=SQLEngine /HIDECONSOLE",
                                      setupProgram.c_str(), instance);
    WriteDebugLog(8, SOURCE, __LINE__, u"[GenSQLInstallCommand] Cmd:[%s]", command.c_str());
    return 0;
}

// Removes the instance by the server's setup program unless its service is
// gone: 0, the program's exit code, STILL_ACTIVE when it outlives the wait,
// or the error that kept it from running; -1 when the service manager
// cannot be asked.
std::int32_t RemoveSqlInstance(const std::u16string& serverFolder, const char16_t* instance)
{
    std::string stored;
    const DWORD found = FindServiceName("MSSQL$" + Utf16ToUtf8(instance), stored);
    if (found == ERROR_SERVICE_DOES_NOT_EXIST)
        return 0;
    if (found != ERROR_SUCCESS)
        return -1;
    const std::u16string setupProgram = serverFolder + u"Admin\\Utility\\SQL\\sql.exe";
    std::u16string command;
    if (const DWORD generated = GenSQLRemoveCommand(setupProgram, instance, command)) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[InstallOrRemoveSqlInstance] GenSQLInstallCommand return %d",
                      static_cast<int>(generated));
        return static_cast<std::int32_t>(generated);
    }
    WriteDebugLog(8, SOURCE, __LINE__, u"[InstallOrRemoveSqlInstance] Running '%s'", setupProgram.c_str());
    CCreatedProcess process;
    if (const DWORD started = CreateProcess(setupProgram, command, CREATE_NO_WINDOW, process)) {
        WriteDebugLog(8, SOURCE, __LINE__, u"[InstallOrRemoveSqlInstance] done '%s'", setupProgram.c_str());
        return static_cast<std::int32_t>(started);
    }
    process.Wait(MillisecondsSetting(SQL_WAIT_SETTING, SQL_WAIT_MS));
    DWORD exitCode = STILL_ACTIVE;
    process.GetExitCode(exitCode);
    WriteDebugLog(8, SOURCE, __LINE__, u"[InstallOrRemoveSqlInstance] '%s' returned %d", setupProgram.c_str(),
                  static_cast<int>(exitCode));
    return static_cast<std::int32_t>(exitCode);
}

std::int32_t UninstallZelk()
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[UninstallZELKServer] >>");
    const std::u16string logFile = GetWindowsDirectoryText() + u"\\zelk_uninst.log";
    MsiSetInternalUI(INSTALLUILEVEL_NONE | INSTALLUILEVEL_HIDECANCEL, nullptr);
    MsiEnableLogW(0xFDF, logFile.c_str(), INSTALLLOGATTRIBUTES_FLUSHEACHLINE);
    for (const std::u16string& product : RelatedProducts(UPGRADE_CODE)) {
        WriteDebugLog(8, SOURCE, __LINE__, u"[UninstallZelk] Uninstalling product with GUID %s", product.c_str());
        const UINT removed = MsiConfigureProductW(product.c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT);
        if (removed != ERROR_SUCCESS) {
            WriteDebugLog(4, SOURCE, __LINE__, u"[UninstallZelk] ZELK removal failed with error %#x", removed);
            return static_cast<std::int32_t>(removed);
        }
    }
    WriteDebugLog(8, SOURCE, __LINE__, u"[UninstallZelk] ZELK removal success.");
    const std::int32_t result = RemoveSqlInstance(g_serverFolder, SQL_INSTANCE);
    if (result == 0)
        WriteDebugLog(8, SOURCE, __LINE__, u"[UninstallZelk] SQL instance removal success.");
    else
        WriteDebugLog(4, SOURCE, __LINE__,
                      u"SQL remove failed. Check the logs in C:\\Program Files\\Microsoft SQL Server\\90\\Setup "
                      u"Bootstrap\\LOG\\Files");
    return result;
}

// Starts the program in a process group of its own; with wait, until it ends.
// 0 or the start's Win32 error. The command line is built whole.
DWORD LaunchApplication(const std::u16string& program, const std::u16string& arguments, bool wait)
{
    const std::u16string command = u"\"" + program + u"\" " + arguments;
    WriteDebugLog(8, SOURCE, __LINE__, u"[LaunchApplication] szCommand: %s", command.c_str());
    CCreatedProcess process;
    if (const DWORD started = CreateProcess(program, command, CREATE_NEW_PROCESS_GROUP, process)) {
        WriteDebugLog(5, SOURCE, __LINE__, u"CreateProcess %s failed! err = %d", program.c_str(), static_cast<int>(started));
        return started;
    }
    if (wait)
        process.Wait(INFINITE);
    process.Close();
    return 0;
}

// A new owner-only folder under the server's TEMP folder, as a Windows path;
// 0 or the Win32 error of making it.
DWORD CreatePrivateTempFolder(std::u16string& folder)
{
    const std::u16string temp = g_serverFolder + u"TEMP";
    const int created = SHCreateDirectoryExW(nullptr, temp.c_str(), nullptr);
    if (created != 0 && created != static_cast<int>(ERROR_ALREADY_EXISTS))
        return static_cast<DWORD>(created);
    return CreatePrivateFolder(temp, u"ZelkServerUninstall-", folder);
}

DWORD ScheduleDeletion(const std::u16string& path)
{
    if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        return 0;
    const DWORD error = GetLastError();
    WriteDebugLog(5, SOURCE, __LINE__, u"[UninstallW] MoveFileEx %s failed. err = %d", path.c_str(), static_cast<int>(error));
    return error;
}

// The first run: the copy's result, or the error of scheduling its deletion.
DWORD RemoveAll()
{
    UninstallZelk();
    const std::u16string source = g_addonFolder + u"Zelkora\\" + PROGRAM_NAME;
    std::u16string folder;
    std::u16string copy;
    DWORD result = CreatePrivateTempFolder(folder);
    if (result == 0) {
        copy = folder + u"\\" + PROGRAM_NAME;
        result = static_cast<DWORD>(ShellFileOperation(FO_COPY, {source}, copy, FILE_OPERATION_FLAGS));
    }
    if (result != 0)
        WriteDebugLog(5, SOURCE, __LINE__, u"Copy files source:%s Dest:%s failed with err = %d", source.c_str(),
                      copy.c_str(), static_cast<int>(result));
    if (!folder.empty()) {
        // The copy first, so that the folder is empty when its turn comes.
        if (const DWORD scheduled = ScheduleDeletion(copy))
            result = scheduled;
        if (const DWORD scheduled = ScheduleDeletion(folder))
            result = scheduled;
    }
    LaunchApplication(copy, std::u16string(u" ") + LAST_STAGE, false);
    return result;
}

// The second run: the add-on folder, tried up to nine times.
DWORD RemoveAddonFolder()
{
    const std::u16string folder = g_addonFolder + u"Zelkora";
    int result = 0;
    for (int attempt = 1; attempt <= DELETE_TRIES; ++attempt) {
        result = ShellFileOperation(FO_DELETE, {folder}, std::u16string(), FILE_OPERATION_FLAGS);
        if (result == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(MillisecondsSetting(DELETE_PAUSE_SETTING, DELETE_PAUSE_MS)));
        WriteDebugLog(8, SOURCE, __LINE__, u"Delete of %s failed with err = %#x on try: %d", folder.c_str(), result, attempt);
    }
    return static_cast<DWORD>(result);
}

} // namespace

// Exit code: the Win32 error when the folders cannot be found; the last
// delete's result in the last stage; the full removal's (RemoveAll); 0 for
// any other argument.
int main(int argc, char** argv)
{
    SD_InitDebugW(nullptr, nullptr, u"ZelkServerUninstall", true);
    if (GetInstallPaths() != 0) {
        const DWORD error = GetLastError();
        WriteDebugLog(5, SOURCE, __LINE__, u"[ZelkServerUninstall] GetInstallPathFailed failed. err = %d", static_cast<int>(error));
        ExitProcess(error);
    }
    if (argc < 2)
        ExitProcess(RemoveAll());
    if (Utf8ToUtf16(argv[1]) == LAST_STAGE)
        ExitProcess(RemoveAddonFolder());
    ExitProcess(0);
}
