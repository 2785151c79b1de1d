// The thread that keeps the installed filter driver at the version of the
// agent's own copy: it decides whether to install, creates and supervises the
// installer thread, gives up on a step that overruns its limit, runs the
// binding work around the install, reports the outcome as agent events and
// checks the network afterwards. It is detached: it frees itself when it ends,
// and what it shares with its watchdog lives as long as either of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "driver/DriverInstallerThread.h"
#include "platform/SimulatedNetwork.h"
#include "rpc/base/Runnable.h"

namespace ZorAgent {

// What the installer reports to its watchdog; each field is written whole.
struct InstallProgress {
    std::atomic<bool> done{false};
    std::atomic<bool> succeeded{false};
    std::atomic<std::uint32_t> lastProgress{0};
};

class CDriverInstallerWindows : public ZorRpc::CRunnable {
public:
    CDriverInstallerWindows(std::shared_ptr<InstallProgress> progress,
                            const CDriverInstallerTimings& timings = CDriverInstallerTimings());
    // Waits for an installer thread that was given up on: it returns once
    // it sees that it was asked to stop.
    ~CDriverInstallerWindows() override;
    CDriverInstallerWindows(const CDriverInstallerWindows&) = delete;
    CDriverInstallerWindows& operator=(const CDriverInstallerWindows&) = delete;

    const char* GetName() override { return "CDriverInstallerWindows"; }

    static wxString GetThreadStackTrace();
    // The file version of an image's version resource; false when it has none.
    static bool GetFileVersion(const wxString& path, DriverVersion& version);
    // Tells every logged-in user that the host needs a reboot.
    static void SendRebootRequiredNotice();

    // The decision and the install; false only when the installer thread
    // cannot be created.
    bool InstallIfNeeded();

    // The installer thread object with its system thread; false when either
    // cannot be created. sourceDir ends in a separator.
    bool CreateInstallerThread(bool uninstallFirst, bool installNeeded, const wxString& sourceDir);

    // Runs and supervises the installer thread; whether the install
    // succeeded, and when not the step that failed (-1 when none was
    // recorded).
    bool RunInstallerThread(int& failedStep);

    // --- The network after the install (DriverBindings.cpp) ----------------
    // No adapter recorded before the install had its media connected.
    bool AllAdaptersOffline() const;
    // Whether IP works again after the install, repairing the bindings and
    // restarting adapters when it does not; upgrade: the install removed a
    // driver first.
    bool CheckNetworkHealth(bool upgrade);
    bool CompareAdapters(const AdapterBindingList& before, const AdapterBindingList& after);
    void ArpDefaultGateways();
    void ClearArpCache();
    // Changes the state of the present devices of the adapters that are
    // bound to the driver (or to TCP/IP); whether any device was handled.
    bool CycleAdapters(const AdapterBindingList& adapters, bool enable, bool useTcpip,
                       const std::vector<std::string>& devices);

protected:
    void OnRun() override;

private:
    void TouchProgress();
    // Our copy's version; false when the install is to be skipped.
    bool GetOurVersion();
    // The installed driver's version; false, with an install needed, when
    // it is not known.
    bool GetInstalledDriverVersion();
    bool GetInstalledImageVersion();
    void CompareVersions();
    void CheckForcedInstall();
    bool Install();
    void ReportOutcome(bool succeeded, int failedStep);
    bool RunningOtherVersion();
    // One pass of up to the configured number of checks.
    bool NetworkLooksHealthy(const ZorPlatform::MIB_IPSTATS& reference);
    void CycleBoundAdapters();

    const std::shared_ptr<InstallProgress> m_progress;
    const CDriverInstallerTimings m_timings;
    bool m_driverRunning = false;
    bool m_installNeeded = false;
    bool m_uninstallFirst = false;
    AdapterBindingList m_adaptersBefore;
    wxString m_ourCopy;
    wxString m_activityLog;
    DriverVersion m_installedVersion{};
    DriverVersion m_ourVersion{};
    bool m_noticeSent = false;
    // The health check's latest snapshot.
    AdapterBindingList m_adaptersLatest;
    bool m_started = false;
    std::unique_ptr<CDriverInstallerThread> m_installerThread;
};

} // namespace ZorAgent
