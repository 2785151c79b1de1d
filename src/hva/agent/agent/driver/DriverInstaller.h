// The install of the agent's own copy of the filter driver, which the
// configuration store runs once before it first opens the driver: the
// watchdog runs the installer thread (CDriverInstallerWindows) and bounds the
// whole install in time.
#pragma once

#include <memory>

#include "driver/DriverInstallerWindows.h"

namespace ZorAgent {

class CDriverInstaller {
public:
    virtual ~CDriverInstaller() = default;
    // True when the caller may go on and open the driver; that does not say
    // that the install succeeded (its events do).
    virtual bool Run() = 0;

    // A watchdog over a new installer thread.
    static std::unique_ptr<CDriverInstaller> Create(const CDriverInstallerTimings& timings = CDriverInstallerTimings());
};

class CDriverInstallerWatchdog : public CDriverInstaller {
public:
    explicit CDriverInstallerWatchdog(const CDriverInstallerTimings& timings = CDriverInstallerTimings());
    // The installer thread, once started, is left to end and free itself.
    ~CDriverInstallerWatchdog() override;
    CDriverInstallerWatchdog(const CDriverInstallerWatchdog&) = delete;
    CDriverInstallerWatchdog& operator=(const CDriverInstallerWatchdog&) = delete;

    bool Run() override;
    // The progress record, which the installer thread holds until it ends.
    std::weak_ptr<const InstallProgress> Progress() const { return m_progress; }

private:
    // Waits for the installer; false when it made no progress for too long.
    bool WaitForInstaller();

    const CDriverInstallerTimings m_timings;
    const std::shared_ptr<InstallProgress> m_progress;
    // Owned here until started.
    CDriverInstallerWindows* m_installer;
};

} // namespace ZorAgent
