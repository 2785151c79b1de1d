#include "driver/DriverInstallerWindows.h"

#include <wx/utils.h>

#include "core/ConfigUpdateThread.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

constexpr unsigned INSTALLER_PRIORITY = 50;
// Lets the installer thread open its first step before the supervision looks.
constexpr unsigned long START_SETTLE_MS = 100;

} // namespace

CDriverInstallerWindows::CDriverInstallerWindows(CConfigUpdateThread& configThread, InstallProgress& progress)
    : m_configThread(configThread), m_progress(progress)
{
}

CDriverInstallerWindows::~CDriverInstallerWindows()
{
    if (m_installerThread && m_started)
        m_installerThread->join();
}

wxString CDriverInstallerWindows::GetThreadStackTrace() { return wxS("Not available on this platform."); }

void CDriverInstallerWindows::TouchProgress() { m_progress.lastProgress = ZorRpc::SystemTickCount(); }

bool CDriverInstallerWindows::CreateInstallerThread(bool uninstallFirst, bool installNeeded,
                                                    const wxString& sourceDir,
                                                    const CDriverInstallerTimings& timings)
{
    m_uninstallFirst = uninstallFirst;
    auto thread = std::make_unique<CDriverInstallerThread>(uninstallFirst, installNeeded, sourceDir, m_configThread,
                                                           timings);
    if (thread->Create() != wxTHREAD_NO_ERROR)
        return false;
    m_installerThread = std::move(thread);
    return true;
}

void CDriverInstallerWindows::RunBindingWork(const std::function<void(CDriverInstallerThread&)>& work)
{
    if (work)
        work(*m_installerThread);
}

bool CDriverInstallerWindows::RunningOtherVersion()
{
    DriverVersion running{};
    return m_configThread.DriverGetVersion(running[0], running[1], running[2], running[3]) &&
           running != m_ourVersion;
}

bool CDriverInstallerWindows::RunInstallerThread(int& failedStep)
{
    failedStep = -1;
    CDriverInstallerThread& installer = *m_installerThread;
    RunBindingWork(m_bindingWork.recordAdapters);
    m_started = installer.start(INSTALLER_PRIORITY, false);
    if (!m_started)
        return false;
    wxMilliSleep(START_SETTLE_MS);
    TouchProgress();
    int stuckStep = -1;
    while (installer.isRunning()) {
        TouchProgress();
        if (!installer.WaitForStepToFinish()) {
            stuckStep = installer.GetCurrentStep();
            break;
        }
    }
    bool succeeded;
    if (stuckStep != -1 && stuckStep != ThreadRunning) {
        // A thread cannot be killed safely here: the stuck one is left to
        // return on its own, and what it does from now on does not count.
        failedStep = stuckStep;
        ZorRpc::LogInfo(L"Stack trace:\n%s", GetThreadStackTrace());
        installer.Abandon();
        succeeded = false;
    } else {
        if (stuckStep == ThreadRunning)
            installer.Abandon();
        succeeded = installer.Succeeded();
        if (!succeeded)
            failedStep = installer.GetFailedStep();
    }
    if (!m_uninstallFirst)
        RunBindingWork(m_bindingWork.unbindUnsuitableAdapters);
    else if (succeeded)
        RunBindingWork(m_bindingWork.restoreAfterUpgrade);
    if (!succeeded)
        return false;
    if (RunningOtherVersion())
        RunBindingWork(m_bindingWork.rebindWrongVersion);
    return true;
}

} // namespace ZorAgent
