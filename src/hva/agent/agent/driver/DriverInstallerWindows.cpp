/*
 * Decides, on its own thread, whether the filter driver image in the agent's work directory must
 * be installed or upgraded, then drives a CDriverInstallerThread through the install and stamps a
 * shared progress record that a watchdog can read. OnRun calls InstallIfNeeded. That runs
 * GetOurVersion, GetInstalledDriverVersion, CompareVersions and CheckForcedInstall, then Install
 * and the network check. m_uninstallFirst and m_installNeeded carry the decision from one step to
 * the next. Install captures the log into m_activityLog while it creates and supervises the
 * thread, so ReportOutcome can attach that text to its event.
 */
#include "driver/DriverInstallerWindows.h"

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "core/AgentApp.h"
#include "core/EventMessageTable.h"
#include "core/LogGrabber.h"
#include "platform/ShellFolders.h"
#include "platform/TerminalSessions.h"
#include "platform/VersionInfo.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

using namespace ZorPlatform;

namespace {

// Trace category passed to every LogTrace call in this file.
constexpr const wchar_t* TRACE = L"Inst";
// Priority handed to the installer thread's start().
constexpr unsigned INSTALLER_PRIORITY = 50;
// Lets the installer thread open its first step before the supervision looks.
constexpr unsigned long START_SETTLE_MS = 100;
// Identifier of the reboot-required text in the agent's event message table.
constexpr std::uint32_t MSG_REBOOT_REQUIRED = 0x80007530u;
// Image file name, looked up both under the work directory's zorim folder and under the system
// drivers folder.
constexpr const char* DRIVER_IMAGE = "zorimhva.sys";
// Reserved up front for the install's log messages.
constexpr size_t ACTIVITY_LOG_RESERVE = 4096;

// A message of the agent's own table as FormatMessage gives it: up to "%0".
wxString TableMessage(std::uint32_t identifier)
{
    // Only the text before the first "%0" is kept, and all of it when there is none: "Reboot
    // now.%0" gives "Reboot now.".
    const wxString text = EventMessageText(identifier);
    const int end = text.Find(wxS("%0"));
    return end == wxNOT_FOUND ? text : text.Left(static_cast<size_t>(end));
}

} // namespace

CDriverInstallerWindows::CDriverInstallerWindows(std::shared_ptr<InstallProgress> progress,
                                                 const CDriverInstallerTimings& timings)
    : ZorRpc::CRunnable(false, -1, true), m_progress(std::move(progress)), m_timings(timings)
{
    // Reset before the thread runs and stamped at once, so a watcher never reads a result or a
    // stale tick from an earlier run.
    m_progress->done = false;
    m_progress->succeeded = false;
    TouchProgress();
    // Our copy is <work directory>/zorim/zorimhva.sys; Install passes its directory, with a
    // trailing separator, to the installer thread.
    m_ourCopy = wxFileName(GetAgentApp().GetWorkDirectory() + wxS("/zorim"), wxString(DRIVER_IMAGE)).GetFullPath();
    m_activityLog.reserve(ACTIVITY_LOG_RESERVE);
}

CDriverInstallerWindows::~CDriverInstallerWindows()
{
    // Joined only when the thread was created and started; start() failing leaves m_started false.
    if (m_installerThread && m_started)
        m_installerThread->join();
}

wxString CDriverInstallerWindows::GetThreadStackTrace() { return wxS("Not available on this platform."); }

void CDriverInstallerWindows::TouchProgress() { m_progress->lastProgress = m_timings.tick(); }

// succeeded is stored before done, and both are sequentially consistent atomics, so a watcher that
// sees done true also reads the final result.
void CDriverInstallerWindows::OnRun()
{
    m_progress->succeeded = InstallIfNeeded();
    m_progress->done = true;
}

bool CDriverInstallerWindows::GetFileVersion(const wxString& path, DriverVersion& version)
{
    CFileVersionInfo info;
    VS_FIXEDFILEINFO fixed{};
    if (info.Load(path.ToStdString(wxConvUTF8)) != ERROR_SUCCESS || !info.QueryFixedInfo(fixed))
        return false;
    // The high and low words of each DWORD give the four parts: MS 0x00020005 and LS 0x00010003
    // give 2.5.1.3. On failure version is left as it was.
    version = {static_cast<std::uint16_t>(fixed.dwFileVersionMS >> 16),
               static_cast<std::uint16_t>(fixed.dwFileVersionMS & 0xFFFF),
               static_cast<std::uint16_t>(fixed.dwFileVersionLS >> 16),
               static_cast<std::uint16_t>(fixed.dwFileVersionLS & 0xFFFF)};
    return true;
}

bool CDriverInstallerWindows::InstallIfNeeded()
{
    // In test mode nothing is checked or installed, and the run counts as a success.
    if (GetAgentApp().IsTestMode())
        return true;
    TouchProgress();
    // A missing or unversioned copy skips the install, but still reports success.
    if (!GetOurVersion())
        return true;
    // When no installed version can be found, GetInstalledDriverVersion has already asked for a
    // plain install, and there is nothing to compare.
    if (GetInstalledDriverVersion())
        CompareVersions();
    // The forced-install setting is read only when the versions asked for nothing.
    if (!m_uninstallFirst && !m_installNeeded)
        CheckForcedInstall();
    if (!m_uninstallFirst && !m_installNeeded)
        return true;
    if (!Install())
        return false;
    TouchProgress();
    // Adapters recorded before the install with no media could not show whether IP recovered, so
    // the health check is skipped.
    if (AllAdaptersOffline()) {
        ZorRpc::LogTrace(TRACE, L"All of the adapters were offline before we started the install/upgrade. "
                                L"There's no point in checking the network status.");
        return true;
    }
    // Gives the network time to come back after the bindings changed before it is measured.
    wxMilliSleep(m_timings.healthSettleMs);
    // m_noticeSent keeps users from getting a second reboot notice when ReportOutcome already sent
    // one.
    if (!CheckNetworkHealth(m_uninstallFirst) && !m_noticeSent)
        SendRebootRequiredNotice();
    TouchProgress();
    return true;
}

bool CDriverInstallerWindows::GetOurVersion()
{
    ZorRpc::LogTrace(TRACE, L"Checking version of %.256s", m_ourCopy);
    if (!wxFileName::FileExists(m_ourCopy)) {
        ZorRpc::LogTrace(TRACE, L"Driver binary doesn't exist - skipping driver install/upgrade.");
        return false;
    }
    if (!GetFileVersion(m_ourCopy, m_ourVersion)) {
        ZorRpc::LogTrace(TRACE,
                         L"Unable to get version information from '%.256s'. Unable to install or upgrade the driver.",
                         m_ourCopy);
        return false;
    }
    return true;
}

bool CDriverInstallerWindows::GetInstalledDriverVersion()
{
    // A running driver's version is preferred. Only when none runs is the image in the system
    // drivers folder read.
    m_driverRunning = GetRunningDriverVersion(m_installedVersion);
    if (m_driverRunning || GetInstalledImageVersion())
        return true;
    // With no version known, a fresh install is asked for and m_uninstallFirst stays false.
    m_installNeeded = true;
    return false;
}

bool CDriverInstallerWindows::GetInstalledImageVersion()
{
    std::string system;
    const HRESULT result = SHGetFolderPath(CSIDL_SYSTEM, system);
    // A negative HRESULT is a failure, so no path is built.
    if (result < 0) {
        ZorRpc::LogSysErrorCode(result, L"3005|SHGetFolderPath(CSIDL_SYSTEM)|");
        return false;
    }
    const wxString image = wxString::FromUTF8(system + "/drivers/" + DRIVER_IMAGE);
    ZorRpc::LogTrace(TRACE, L"Checking version of %.256s", image);
    if (!wxFileName::FileExists(image)) {
        ZorRpc::LogTrace(TRACE, L"No installed driver - installing current driver version.");
        return false;
    }
    if (!GetFileVersion(image, m_installedVersion)) {
        m_installedVersion[0] = 0;
        ZorRpc::LogTrace(TRACE, L"Unable to get version information from '%.256s'.", image);
        return false;
    }
    return true;
}

void CDriverInstallerWindows::CompareVersions()
{
    const DriverVersion& installed = m_installedVersion;
    const DriverVersion& ours = m_ourVersion;
    ZorRpc::LogTrace(TRACE, L"Installed driver is %d.%d.%d.%d, our copy is %d.%d.%d.%d", installed[0], installed[1],
                     installed[2], installed[3], ours[0], ours[1], ours[2], ours[3]);
    // Part by part from the major, each an unsigned 16-bit number.
    if (installed < ours) {
        m_uninstallFirst = true;
        m_installNeeded = true;
        ZorRpc::LogInfo(L"1005|%d.%d.%d.%d|%d.%d.%d.%d", installed[0], installed[1], installed[2], installed[3],
                        ours[0], ours[1], ours[2], ours[3]);
    } else if (installed == ours && m_driverRunning) {
        ZorRpc::LogTrace(TRACE, L"Running driver is the correct version.");
    } else if (installed == ours) {
        ZorRpc::LogTrace(TRACE,
                         L"Driver is not running - probably a result of a partial install that required a reboot.");
        m_installNeeded = true;
    } else {
        ZorRpc::LogTrace(TRACE, L"Installed driver is newer than our version - leaving it in place, but there could "
                                L"be problems.");
    }
}

void CDriverInstallerWindows::CheckForcedInstall()
{
    bool forced = false;
    // Get(false) does not create a config object; without one, or without the key, forced stays
    // false.
    if (wxConfigBase* settings = wxConfigBase::Get(false))
        settings->Read(wxS("ForceDriverInstall"), &forced, false);
    if (forced) {
        // Forcing does a full uninstall and reinstall, the same as an upgrade.
        m_uninstallFirst = true;
        m_installNeeded = true;
    }
}

bool CDriverInstallerWindows::Install()
{
    TouchProgress();
    bool succeeded;
    int failedStep = -1;
    {
        // The grabber's scope ends before ReportOutcome, so m_activityLog holds the whole
        // install's messages when the event is written.
        CLogGrabber grabber(&m_activityLog, 0, true, true);
        if (!CreateInstallerThread(m_uninstallFirst, m_installNeeded, wxFileName(m_ourCopy).GetPathWithSep()))
            return false;
        succeeded = RunInstallerThread(failedStep);
    }
    TouchProgress();
    ReportOutcome(succeeded, failedStep);
    return true;
}

void CDriverInstallerWindows::ReportOutcome(bool succeeded, int failedStep)
{
    // The installer's reboot flag produces event 1006 and the notice at once. m_noticeSent then
    // keeps the health check from repeating it.
    if (m_installerThread->IsRebootRequired()) {
        ZorRpc::LogError(L"1006|");
        SendRebootRequiredNotice();
        m_noticeSent = true;
    }
    const DriverVersion& installed = m_installedVersion;
    const DriverVersion& ours = m_ourVersion;
    if (succeeded)
        ZorRpc::LogInfo(L"1007|%d.%d.%d.%d|%d.%d.%d.%d|%.4000s", installed[0], installed[1], installed[2],
                        installed[3], ours[0], ours[1], ours[2], ours[3], m_activityLog);
    else
        ZorRpc::LogError(L"!1004!1004|%s|%s", CDriverInstallerThread::GetStepName(failedStep), m_activityLog);
}

void CDriverInstallerWindows::SendRebootRequiredNotice()
{
    // The notification-area icon needs a top-level window, which the
    // headless agent does not have: the notice goes to the sessions only.
    const std::string text = TableMessage(MSG_REBOOT_REQUIRED).ToStdString(wxConvUTF8);
    const std::string title = GetAgentApp().GetProductName().ToStdString(wxConvUTF8);
    std::vector<WTS_SESSION_INFO> sessions;
    const DWORD error = WTSEnumerateSessions(sessions);
    // If the sessions cannot be listed, nobody is told; only the error is logged.
    if (error != ERROR_SUCCESS) {
        ZorRpc::LogSysErrorCode(static_cast<long>(error), L"WTSEnumerateSessions() failed.");
        return;
    }
    for (const WTS_SESSION_INFO& session : sessions) {
        const DWORD sent = WTSSendMessage(session, title, text);
        if (sent == ERROR_SUCCESS)
            ZorRpc::LogInfo(L"Sent reboot-required message to session '%s'", wxString::FromUTF8(session.WinStationName));
        else if (session.State == WTSActive)
            ZorRpc::LogSysErrorCode(static_cast<long>(sent), L"WTSSendMessage() to %s failed.",
                                    wxString::FromUTF8(session.WinStationName));
    }
}

bool CDriverInstallerWindows::CreateInstallerThread(bool uninstallFirst, bool installNeeded,
                                                    const wxString& sourceDir)
{
    // Stored here as well, because RunInstallerThread decides between unbinding and restoring by
    // the member.
    m_uninstallFirst = uninstallFirst;
    auto thread = std::make_unique<CDriverInstallerThread>(uninstallFirst, installNeeded, sourceDir, m_timings);
    if (thread->Create() != wxTHREAD_NO_ERROR)
        return false;
    // The member is replaced only once the system thread exists, so a failed Create leaves no
    // half-made installer behind.
    m_installerThread = std::move(thread);
    return true;
}

bool CDriverInstallerWindows::RunningOtherVersion()
{
    DriverVersion running{};
    // True only when a driver is running and its version differs from our copy.
    return GetRunningDriverVersion(running) && running != m_ourVersion;
}

bool CDriverInstallerWindows::RunInstallerThread(int& failedStep)
{
    failedStep = -1;
    CDriverInstallerThread& installer = *m_installerThread;
    // The bindings taken before the start are what a successful upgrade restores afterwards.
    installer.GetInterfaces(CDriverInstallerThread::DRIVER_ID, m_adaptersBefore);
    // m_started tells the destructor whether there is a thread to join.
    m_started = installer.start(INSTALLER_PRIORITY, false);
    if (!m_started)
        return false;
    wxMilliSleep(START_SETTLE_MS);
    TouchProgress();
    int stuckStep = -1;
    while (installer.isRunning()) {
        TouchProgress();
        // A false wait means the current step overran its limit; the step number is kept and
        // supervision stops.
        if (!installer.WaitForStepToFinish()) {
            stuckStep = installer.GetCurrentStep();
            break;
        }
    }
    bool succeeded;
    // A real step that got stuck counts as a failure of that step. The thread is abandoned rather
    // than waited on.
    if (stuckStep != -1 && stuckStep != ThreadRunning) {
        // A thread cannot be killed safely here: the stuck one is left to
        // return on its own, and what it does from now on does not count.
        failedStep = stuckStep;
        ZorRpc::LogInfo(L"Stack trace:\n%s", GetThreadStackTrace());
        installer.Abandon();
        succeeded = false;
    } else {
        // When ThreadRunning was reported, the thread is still abandoned, but its own success flag
        // decides the result.
        if (stuckStep == ThreadRunning)
            installer.Abandon();
        succeeded = installer.Succeeded();
        if (!succeeded)
            failedStep = installer.GetFailedStep();
    }
    // A fresh install unbinds unsuitable adapters even when it failed. An upgrade restores the
    // earlier bindings only when it succeeded.
    if (!m_uninstallFirst) {
        installer.UnbindUnsuitableAdapters();
    } else if (succeeded) {
        installer.Print(L"Restoring network bindings.");
        installer.RestoreBindings(m_adaptersBefore, false);
    }
    if (!succeeded)
        return false;
    // A different version can still be running after a successful install; those bindings are
    // moved off it.
    if (RunningOtherVersion())
        installer.RebindWrongVersion(m_ourVersion);
    return true;
}

} // namespace ZorAgent
