// The thread that does the system work of a filter driver install: it removes
// an older driver, waits for it to unload, installs the agent's copy through
// the network configuration and records where the driver finds the compiled
// configuration. Every operation that can block inside the network
// configuration is a named step with a time limit, on a stack that the
// supervising thread (CDriverInstallerWindows) watches; everything it does is
// printed into the install's activity log, indented by the step depth. The
// supervisor also calls its operations before the thread starts and after it
// has ended.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <wx/string.h>

#include "platform/Handles.h"
#include "platform/NetworkConfiguration.h"
#include "platform/Registry.h"
#include "platform/SimulatedNetwork.h"
#include "platform/WinTypes.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Runnable.h"

namespace ZorAgent {

// A driver version: major, minor, build, revision.
using DriverVersion = std::array<std::uint16_t, 4>;

// The running driver's version, asked through the agent's configuration
// store; false when the driver does not answer or there is no store.
bool GetRunningDriverVersion(DriverVersion& version);

// One network adapter with its bindings.
struct AdapterBindingInfo {
    static constexpr std::uint32_t NO_ADDRESS = 0xFFFFFFFFu;

    bool tcpipBound = false;
    bool oursBound = false;
    std::string bindName;
    std::uint32_t ipAddress = NO_ADDRESS;  // network order
    std::uint32_t gateway = NO_ADDRESS;
    ZorPlatform::DWORD characteristics = 0;
    std::string componentId;
    ZorPlatform::DWORD deviceStatus = 0;
    std::string mac;
    std::string pnpId;
    std::string displayName;
    ZorPlatform::DWORD index = 0;
    int mediaState = -1;  // 0 connected, 1 disconnected, -1 unknown
    std::uint64_t packetsReceived = 0;
};
using AdapterBindingList = std::list<AdapterBindingInfo>;

enum InstallStep {
    ThreadRunning = 0,
    ApplyingInetCfgChanges = 1,
    CheckingIfStillInstalled = 2,
    CleaningUpOrphans = 3,
    CopyingInfFiles = 4,
    EnsuringDriverUnloaded = 5,
    FindingComponent = 6,
    GettingAdapterInfo = 7,
    GettingClassGUID = 8,
    GettingInetCfg = 9,
    GettingINetCfgClass = 10,
    GettingINetCfgClassSetup = 11,
    GettingNetworkConfigLock = 12,
    InstallingDriver = 13,
    ReleasingInetCfg = 14,
    ReleasingNetworkConfigLock = 15,
    RemovingInfFiles = 16,
    UninstallingDriver = 17,
};

// The waits of an install, which tests shorten.
struct CDriverInstallerTimings {
    // Steps whose limit is not the table's, in milliseconds.
    std::map<int, std::uint32_t> stepLimitMs;
    std::uint32_t unloadPollMs = 500;
    int unloadPolls = 60;
    // Before another install attempt after ERROR_SERVICE_MARKED_FOR_DELETE.
    std::uint32_t markedForDeletePauseMs = 5000;
    std::uint32_t writeLockWaitMs = 15000;
    // What WaitForStepToFinish sleeps while no step is open.
    std::uint32_t emptyStackSleepMs = 100;

    // The watchdog: its poll, and how long the installer may go without
    // progress before a warning and before the watchdog gives up.
    std::uint32_t watchdogPollMs = 250;
    std::uint32_t stallWarningMs = 60000;
    std::uint32_t giveUpMs = 600000;
    // The network health check after an install.
    std::uint32_t healthSettleMs = 2000;
    std::uint32_t healthCheckPauseMs = 2000;
    int healthChecksPerAttempt = 30;
    std::uint32_t rebindPauseMs = 1000;
    std::uint32_t adapterCyclePauseMs = 2000;
    // The clock of the installer's progress, in milliseconds that wrap.
    std::function<std::uint32_t()> tick = ZorRpc::SystemTickCount;
};

class CDriverInstallerThread : public ZorRpc::CRunnable {
public:
    // The network configuration's name for this installer as a lock holder.
    static constexpr const char* LOCK_CLIENT = "Quellmark Halvane Agent Installer";
    static constexpr const char* DRIVER_ID = "zorimhva";
    static constexpr const char* EARLIER_DRIVER_ID = "kavim";
    static constexpr const char* MINIPORT_NAME = "ZorIMHVA_MP";
    static constexpr const char16_t* ORPHAN_KEY = u"SYSTEM\\CurrentControlSet\\Enum\\Root\\ZorIMHVA_MP";
    static constexpr const char16_t* SERVICE_KEY = u"System\\CurrentControlSet\\Services\\zorimhva";
    static constexpr const char16_t* CONFIG_BINARY_VALUE = u"ConfigBinary";

    // sourceDir: the package folder, with a trailing separator.
    CDriverInstallerThread(bool uninstallFirst, bool installNeeded, const wxString& sourceDir,
                           const CDriverInstallerTimings& timings = CDriverInstallerTimings());
    ~CDriverInstallerThread() override;

    const char* GetName() override { return "CDriverInstallerThread"; }

    // --- Steps ------------------------------------------------------------
    static const wchar_t* GetStepName(int step);
    static int GetStepTimeLimit(int step);
    void BeginStep(int step);
    void EndStep(int step);
    // A failure (negative) is recorded against the current step first.
    void EndStepWithResult(ZorPlatform::HRESULT result, int step);
    int GetCurrentStep();
    int RecordFailedStep();
    // False when the top step has run past its limit.
    bool WaitForStepToFinish();

    // A line of the activity log: the time, the step depth, the message.
    template <typename... Args>
    void Print(const wchar_t* format, const Args&... args)
    {
        PrintLine(ZorRpc::Format(format, args...));
    }

    bool IsRebootRequired() const;
    bool Succeeded() const { return m_succeeded; }
    int GetFailedStep() const { return m_failedStep; }

    // The supervisor gives up on a stuck thread: it is asked to stop, the
    // network configuration's calls return, and nothing it reports from now
    // on counts. Its object stays until it has ended.
    void Abandon();

    // --- Components --------------------------------------------------------
    ZorPlatform::HRESULT GetINetCfg(bool writeLock, std::unique_ptr<ZorPlatform::CNetCfg>& netCfg);
    ZorPlatform::HRESULT ReleaseINetCfg(bool lockHeld, std::unique_ptr<ZorPlatform::CNetCfg>& netCfg);
    ZorPlatform::HRESULT RemoveComponent(ZorPlatform::CNetCfg& netCfg, const char* id);
    ZorPlatform::HRESULT UninstallComponent(const char* id, bool& notInstalled);
    ZorPlatform::HRESULT IsComponentInstalled(const char* id);
    ZorPlatform::DWORD UninstallDriver();
    ZorPlatform::HRESULT FindOrphan(const char* miniportName);
    ZorPlatform::HRESULT HrCleanupOrphans(const char* miniportName);
    bool InstallDriver();
    ZorPlatform::HRESULT InstallComponent(const char* id, const wxString& packageDir);
    ZorPlatform::HRESULT InstallNetService(ZorPlatform::CNetCfg& netCfg);

    // --- Adapter bindings (DriverBindings.cpp) --------------------------------
    // The network adapters with their bindings to TCP/IP and to the driver;
    // quiet: no step lines and no failures logged.
    ZorPlatform::HRESULT GetInterfaces(const char* driverId, AdapterBindingList& adapters, bool quiet = false);
    // Sets the driver's binding to each adapter of the list as recorded
    // there: its TCP/IP binding with takeTcpip, else its own.
    void RestoreBindings(const AdapterBindingList& adapters, bool takeTcpip);
    void UnbindAll();
    // After a fresh install: the driver off adapters without TCP/IP and off
    // physical adapters that share their MAC with another adapter.
    void UnbindUnsuitableAdapters();
    // The running driver is not ours after the install: an unbind and a
    // rebind, else a reboot is required.
    void RebindWrongVersion(const DriverVersion& ours);

    // --- Left-over registry keys -----------------------------------------
    void cleanup_registry(ZorPlatform::RegistryRoot root, const std::u16string& path);
    int RegistryKeyExists(ZorPlatform::RegistryRoot root, const std::u16string& path);
    int DeleteKeyTakingOwnership(ZorPlatform::RegistryRoot root, const std::u16string& path);
    // objectName: "MACHINE\" and the key's path.
    bool TakeOwnership(const std::u16string& objectName);
    bool SetPrivilege(ZorPlatform::HANDLE token, bool enable, const char* privilege);
    int DeleteKeyTree(ZorPlatform::RegistryRoot root, const std::u16string& path);

protected:
    void OnRun() override;
    void OnExit() override;

private:
    struct CStepEntry {
        int limitSeconds;
        int step;
        std::uint32_t startTick;
    };

    void PrintLine(const wxString& message);
    std::uint32_t StepLimitMs(int step) const;
    bool WaitForDriverUnload();
    void WriteConfigBinaryValue();
    ZorPlatform::HRESULT AcquireWriteLock(ZorPlatform::CNetCfg& netCfg);
    ZorPlatform::HRESULT RemoveInfFiles(ZorPlatform::SetupUninstallOEMInfFunction uninstallOEMInf);
    ZorPlatform::HRESULT RemoveDriverInf(const std::string& infFolder, const std::string& catalogFolder,
                                         const std::string& name,
                                         ZorPlatform::SetupUninstallOEMInfFunction uninstallOEMInf);
    ZorPlatform::HRESULT DeleteOrScheduleAtReboot(const std::string& path);
    ZorPlatform::HRESULT CopyInfFiles(const wxString& packageDir);
    bool StopWanted() const { return m_abandoned; }
    // The binding walk: for each path that binds the driver, the wanted
    // state of the adapter's record in the list (none: leave it), or
    // unbound for all without a list.
    void WalkBindings(const AdapterBindingList* adapters,
                      const std::function<bool(const AdapterBindingInfo&)>& wanted);
    void SetBindingPath(const ZorPlatform::CNetAdapterComponent& adapter, bool enable,
                        ZorPlatform::CNetCfg& netCfg);

    std::atomic<bool> m_installNeeded;
    std::atomic<bool> m_rebootRequired{false};
    std::atomic<bool> m_succeeded{false};
    const bool m_uninstallFirst;
    const wxString m_sourceDir;
    const CDriverInstallerTimings m_timings;
    std::mutex m_lock;
    std::deque<CStepEntry> m_steps;
    ZorPlatform::HANDLE m_stepDone = nullptr;
    std::atomic<int> m_failedStep{-1};
    std::atomic<bool> m_abandoned{false};
    std::atomic<bool> m_quiet{false};
    bool m_rebootRequiredWhenAbandoned = false;
};

} // namespace ZorAgent
