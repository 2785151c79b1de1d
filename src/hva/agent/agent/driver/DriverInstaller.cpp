/*
 * Bounds a driver install in time. Create returns a watchdog whose Run starts the installer thread
 * and then polls the shared InstallProgress record. Polling ends when the thread reports done, the
 * agent is terminating, or no progress has been seen for giveUpMs. On a give-up it sends the
 * reboot-required notice, logs the installer's stack trace and still returns true, so the caller
 * goes on.
 */
#include "driver/DriverInstaller.h"

#include <utility>

#include <wx/utils.h>

#include "core/AgentApp.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

constexpr unsigned INSTALLER_PRIORITY = 50;

// False when there is no agent app.
bool AgentTerminating()
{
    CAgentApp* app = FindAgentApp();
    return app && app->IsTerminating();
}

} // namespace

std::unique_ptr<CDriverInstaller> CDriverInstaller::Create(const CDriverInstallerTimings& timings)
{
    return std::make_unique<CDriverInstallerWatchdog>(timings);
}

CDriverInstallerWatchdog::CDriverInstallerWatchdog(const CDriverInstallerTimings& timings)
    : m_timings(timings),
      m_progress(std::make_shared<InstallProgress>()),
      m_installer(new CDriverInstallerWindows(m_progress, timings))
{
}

CDriverInstallerWatchdog::~CDriverInstallerWatchdog() { delete m_installer; }

// Once the thread has started the watchdog no longer owns it. If start fails, the watchdog frees
// it itself and returns false.
bool CDriverInstallerWatchdog::Run()
{
    // From here on the thread frees itself; only the progress record is shared.
    CDriverInstallerWindows* installer = std::exchange(m_installer, nullptr);
    if (!installer->start(INSTALLER_PRIORITY)) {
        delete installer;
        return false;
    }
    // A terminating agent also ends the wait, and the result is then whatever the progress record
    // holds so far.
    if (WaitForInstaller())
        return m_progress->succeeded;
    CDriverInstallerWindows::SendRebootRequiredNotice();
    ZorRpc::LogError(L"!1004!1004|OverallInstall|%s", CDriverInstallerWindows::GetThreadStackTrace());
    return true;
}

bool CDriverInstallerWatchdog::WaitForInstaller()
{
    bool warned = false;
    std::uint32_t warnedProgress = 0;
    for (;;) {
        if (AgentTerminating() || m_progress->done)
            return true;
        const std::uint32_t lastProgress = m_progress->lastProgress;
        // Unsigned, so that the tick counter may wrap.
        const std::uint32_t stalled = m_timings.tick() - lastProgress;
        if (stalled > m_timings.giveUpMs)
            return false;
        // Warns once per stalled progress value. A later stall at a new value warns again.
        if (stalled > m_timings.stallWarningMs && !(warned && warnedProgress == lastProgress)) {
            ZorRpc::LogWarning(L"Installer thread has not made any progress in the last %u seconds.", stalled / 1000);
            warned = true;
            warnedProgress = lastProgress;
        }
        wxMilliSleep(m_timings.watchdogPollMs);
    }
}

} // namespace ZorAgent
