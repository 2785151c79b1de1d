// The supervisor of a driver install: it creates and starts the installer
// thread, watches its steps, gives up on a step that overruns its limit, and
// runs the binding work around the install.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <wx/string.h>

#include "driver/DriverInstallerThread.h"

namespace ZorAgent {

class CConfigUpdateThread;

// What the installer reports to its watchdog; each field is written whole.
struct InstallProgress {
    std::atomic<bool> done{false};
    std::atomic<bool> succeeded{false};
    std::atomic<std::uint32_t> lastProgress{0};
};

// A driver version: major, minor, build, revision.
using DriverVersion = std::array<std::uint16_t, 4>;

// The adapter binding work around an install, done by the adapter bindings'
// unit; each part may be left empty.
struct CDriverBindingWork {
    // Records the adapters as they are before the install.
    std::function<void(CDriverInstallerThread&)> recordAdapters;
    // After a successful upgrade: every adapter's bindings as recorded.
    std::function<void(CDriverInstallerThread&)> restoreAfterUpgrade;
    // After a fresh install: the driver off the adapters that do not suit it.
    std::function<void(CDriverInstallerThread&)> unbindUnsuitableAdapters;
    // The running driver is not our version after the install.
    std::function<void(CDriverInstallerThread&)> rebindWrongVersion;
};

class CDriverInstallerWindows {
public:
    CDriverInstallerWindows(CConfigUpdateThread& configThread, InstallProgress& progress);
    // An installer thread that was given up on is waited for: it returns
    // once it sees that it was asked to stop.
    ~CDriverInstallerWindows();
    CDriverInstallerWindows(const CDriverInstallerWindows&) = delete;
    CDriverInstallerWindows& operator=(const CDriverInstallerWindows&) = delete;

    static wxString GetThreadStackTrace();

    void SetOurVersion(const DriverVersion& version) { m_ourVersion = version; }
    void SetBindingWork(CDriverBindingWork work) { m_bindingWork = std::move(work); }

    // The installer thread object with its system thread; false when either
    // cannot be created. sourceDir ends in a separator.
    bool CreateInstallerThread(bool uninstallFirst, bool installNeeded, const wxString& sourceDir,
                               const CDriverInstallerTimings& timings = CDriverInstallerTimings());
    CDriverInstallerThread* GetInstallerThread() const { return m_installerThread.get(); }

    // Runs and supervises the installer thread; whether the install
    // succeeded, and when not the step that failed (-1 when none was
    // recorded).
    bool RunInstallerThread(int& failedStep);

private:
    void TouchProgress();
    void RunBindingWork(const std::function<void(CDriverInstallerThread&)>& work);
    bool RunningOtherVersion();

    CConfigUpdateThread& m_configThread;
    InstallProgress& m_progress;
    DriverVersion m_ourVersion{};
    CDriverBindingWork m_bindingWork;
    bool m_uninstallFirst = false;
    bool m_started = false;
    std::unique_ptr<CDriverInstallerThread> m_installerThread;
};

} // namespace ZorAgent
