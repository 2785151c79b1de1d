/*
 * Removes the agent from a client and runs the clean-up that follows. UninstallZelk drops the
 * agent's firewall entry, removes each related installer product, unregisters the plug-in when
 * needed, and deletes the plug-in files and the add-on's 32-bit-view key. On a stop it reports and
 * returns REMOVAL_STOPPED. UninstallW then copies this module into a private temporary folder that
 * is scheduled for deletion at restart, reports success, and starts the copy through rundll32
 * without waiting, so UninstallZelkClientW deletes the client folder from a module outside it. The
 * two custom actions bind the installer's log only while they run.
 */
#include "zelk/ZelkClientAgent/AgentRemoval.h"

#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/ObjectBroker.h"
#include "platform/Registry.h"
#include "platform/ShellFileOperations.h"
#include "platform/TickCount.h"
#include "platform/WindowsPaths.h"
#include "zelk/ZelkClientAgent/AgentLog.h"
#include "zelk/ZelkClientAgent/ClientFolder.h"
#include "zelk/ZelkClientAgent/InstallHVA.h"
#include "zelk/ZelkClientAgent/LaunchApplication.h"
#include "zelk/ZelkClientAgent/PluginRegistration.h"
#include "zelk/ZelkClientAgent/WindowsFirewallControl.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"

using namespace ZorPlatform;

namespace {

// Feature whose installer state decides whether UninstallZelk still has to unregister the plug-in.
constexpr char16_t AGENT_FEATURE[] = u"ZelkFeature";
// The add-on's key as this 32-bit module sees it.
constexpr char16_t CLIENT_KEY_32BIT_VIEW[] = u"SOFTWARE\\WOW6432Node\\Quellmark\\Zelk Client";
constexpr char16_t MODULE_NAME[] = u"ZelkClientAgent.dll";
// No progress UI, no confirmation prompts and no error dialogs, so deletions and copies never wait
// on a user.
constexpr WORD FILE_OPERATION_FLAGS = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
constexpr int FOLDER_DELETE_TRIES = 5;
// With 5 tries and 5000 ms between them, the client folder deletion can take up to 25 seconds.
constexpr DWORD FOLDER_DELETE_PAUSE_MS = 5000;
// A temporary path of 260 units or more is refused, and TemporaryFolder falls back to the package
// folder.
constexpr size_t TEMP_PATH_UNITS = 260;

// Status codes of the removal report: 1000 after a full removal, 10 when unregistration fails, 11
// when a product cannot be removed.
constexpr std::int32_t STATUS_REMOVED = 1000;
constexpr std::int32_t STATUS_UNREGISTRATION_FAILED = 10;
constexpr std::int32_t STATUS_PACKAGE_FAILED = 11;

void StartRemovalLog()
{
    // The log is written to "<Windows folder>\zelk_agentUninst.log".
    StartQuietInstallerLog(GetWindowsDirectoryText() + u"\\zelk_agentUninst.log");
}

// Removes every related product; false, reported and with the agent's
// firewall entry back, when one cannot be removed. lastState: the agent
// feature's state as the last product had it.
bool RemoveProducts(const std::u16string& agentProgram, int& lastState)
{
    // The first product that cannot be removed ends the loop, and any products after it are left
    // installed.
    for (const std::u16string& product : RelatedProducts(AGENT_UPGRADE_CODE)) {
        AgentLog(LOG4X_INFO, u"[UninstallZelk] Uninstalling product with GUID %s", product.c_str());
        // Overwritten for each product, so after the loop only the last product's state is left.
        lastState = MsiQueryFeatureStateW(product.c_str(), AGENT_FEATURE);
        AgentLog(LOG4X_INFO, u"[UninstallZelk] ZelkFeature has MSI state %d", lastState);
        const UINT removed = MsiConfigureProductW(product.c_str(), INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT);
        if (removed == ERROR_SUCCESS)
            continue;
        AgentLog(LOG4X_ERROR, u"[UninstallZelk] Zelk removal failed with error %#x", removed);
        Report(REPORT_REMOVAL_RESULT, STATUS_PACKAGE_FAILED, nullptr,
               u"Unable to open package - Zelk Client removal not continuing", static_cast<std::int32_t>(removed));
        // UninstallZelk drops the firewall entry before removing products, so it is put back only
        // while the agent program is still on disk.
        if (WindowsPathExists(agentProgram))
            FwAddException(0);
        return false;
    }
    return true;
}

void DeletePluginFiles(const std::u16string& folder)
{
    // A file that cannot be deleted is only logged; the other files are still tried.
    for (const char16_t* name : {u"ZelkClientPlugin.dll", u"ZelkClientResource.dll", u"zelkinstall.ini"}) {
        const std::u16string path = folder + u"\\" + name;
        if (const int deleted = ShellFileOperation(FO_DELETE, {path}, std::u16string(), FILE_OPERATION_FLAGS))
            AgentLog(LOG4X_WARNING, u"Delete of %s failed with err = %#x", path.c_str(), deleted);
    }
}

// The user's temporary folder, or the package folder when it cannot be had.
std::u16string TemporaryFolder()
{
    std::u16string temp;
    if (GetTempPathText(temp) == ERROR_SUCCESS && temp.size() < TEMP_PATH_UNITS)
        return temp;
    AgentLog(LOG4X_WARNING, u"[UninstallW] Could not obtain the windows temp.");
    return AgentModule().packageFolder;
}

void ScheduleDeletion(const std::u16string& path)
{
    if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        AgentLog(LOG4X_WARNING, u"[UninstallW] MoveFileEx %s failed. err = %d", path.c_str(),
                 static_cast<int>(GetLastError()));
}

// This module copied into a new private folder of the temporary folder, both
// to go at the next restart; the copy's path, empty when it was not made.
std::u16string CopyThisModule(const std::u16string& clientFolder)
{
    const std::u16string source = clientFolder + u"\\" + MODULE_NAME;
    std::u16string folder;
    std::u16string copy;
    // A result of 0 means the folder was made; the same variable then carries the copy's result.
    int result = static_cast<int>(CreatePrivateFolder(TemporaryFolder(), u"ZelkClientAgent-", folder));
    if (result == 0) {
        copy = folder + u"\\" + MODULE_NAME;
        result = ShellFileOperation(FO_COPY, {source}, copy, FILE_OPERATION_FLAGS);
    }
    if (result != 0)
        AgentLog(LOG4X_ERROR, u"[UninstallW] Copy files failed with err = %d (%s -> %s)", result, source.c_str(),
                 copy.c_str());
    // Both paths are scheduled even when the copy failed, as long as the folder exists.
    if (!folder.empty()) {
        // The copy first, so that the folder is empty when its turn comes.
        ScheduleDeletion(copy);
        ScheduleDeletion(folder);
    }
    // An empty result makes StartCopy do nothing.
    return result == 0 ? copy : std::u16string();
}

// The copy run by the system folder's runner, which the removal does not wait for.
void StartCopy(const std::u16string& copy)
{
    const std::u16string systemFolder = GetSystemDirectoryText();
    // Nothing is launched without an existing copy or a known system folder.
    if (copy.empty() || !WindowsPathExists(copy) || systemFolder.empty())
        return;
    // The argument "<copy>,UninstallZelkClient" names the module and the entry that rundll32 runs;
    // false means the removal does not wait for it.
    LaunchApplication(systemFolder + u"\\rundll32.exe", {copy + u",UninstallZelkClient"}, false);
}

} // namespace

std::int32_t UninstallZelk()
{
    StartRemovalLog();
    // The firewall entry goes first; RemoveProducts puts it back if a product cannot be removed.
    FwDelException(0);
    const std::u16string folder = GetRemovalFolder();
    int lastState = INSTALLSTATE_UNKNOWN;
    if (!RemoveProducts(folder + u"\\hv_agent.exe", lastState))
        return REMOVAL_STOPPED;
    // A removed product with the agent feature unregistered in its own removal.
    if (lastState == INSTALLSTATE_UNKNOWN) {
        // lastState also stays INSTALLSTATE_UNKNOWN when there is no related product at all, so
        // the registration is then removed here directly.
        const std::int32_t unregistered = UnregisterZELKClientWithVantor();
        if (unregistered != 0) {
            AgentLog(LOG4X_ERROR, u"Unregistration failed err = %d", unregistered);
            Report(REPORT_REMOVAL_RESULT, STATUS_UNREGISTRATION_FAILED, nullptr,
                   u"Unregistration of Zelk Client failed - Zelk Client removal not continuing", unregistered);
            return REMOVAL_STOPPED;
        }
    }
    DeletePluginFiles(folder);
    // The key path names the WOW6432Node branch itself; its result is not checked.
    RegDeleteTree(HKEY_LOCAL_MACHINE, CLIENT_KEY_32BIT_VIEW);
    return 0;
}

void UninstallW(void*, void*, char16_t*, int)
{
    // Any nonzero result stops here, before the copy is made and before the success report.
    if (const std::int32_t result = UninstallZelk()) {
        AgentLog(LOG4X_ERROR, u"[UninstallW] Uninstallation failed err = %d", result);
        return;
    }
    // The copy is made before the success report, and the report is sent even when the copy
    // failed.
    const std::u16string copy = CopyThisModule(GetRemovalFolder());
    Report(REPORT_REMOVAL_RESULT, STATUS_REMOVED, nullptr, u"Zelk Client removed.", 0);
    StartCopy(copy);
}

void UninstallZelkClientW(void*, void*, char16_t*, int)
{
    // S_OK and S_FALSE both count as entered and need CoUninitialize; a failure such as a
    // different apartment mode does not.
    const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::u16string folder = GetRemovalFolder();
    for (int attempt = 1; attempt <= FOLDER_DELETE_TRIES; ++attempt) {
        // A result of 0 ends the loop; each failure is followed by a pause and then logged with
        // its attempt number.
        const int deleted = ShellFileOperation(FO_DELETE, {folder}, std::u16string(), FILE_OPERATION_FLAGS);
        if (deleted == 0)
            break;
        Sleep(FOLDER_DELETE_PAUSE_MS);
        AgentLog(LOG4X_WARNING, u"Delete of %s failed with err = %#x on try: %d", folder.c_str(), deleted, attempt);
    }
    if (entered >= 0)
        CoUninitialize();
}

UINT UnloadClientPluginMSI(MSIHANDLE installer)
{
    // The appender writes into the installer's log only until this object goes out of scope at
    // return.
    CInstallerLogBinding binding(installer);
    AgentLog(LOG4X_INFO, u"UnloadClientPluginMSI()");
    UnloadClientPlugin();
    return 0;
}

UINT UnregisterZELKClientWithVantorMSI(MSIHANDLE installer)
{
    CInstallerLogBinding binding(installer);
    // The unregistration result is ignored; the action always returns 0.
    UnregisterZELKClientWithVantor();
    return 0;
}
