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

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <wx/string.h>

#include "platform/Handles.h"
#include "platform/NetworkConfiguration.h"
#include "platform/Registry.h"
#include "platform/WinTypes.h"
#include "rpc/base/Format.h"
#include "rpc/base/Runnable.h"

namespace ZorAgent {

class CConfigUpdateThread;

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

    // sourceDir: the package folder, with a trailing separator. configThread
    // answers the running driver's version.
    CDriverInstallerThread(bool uninstallFirst, bool installNeeded, const wxString& sourceDir,
                           CConfigUpdateThread& configThread,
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

    std::atomic<bool> m_installNeeded;
    std::atomic<bool> m_rebootRequired{false};
    std::atomic<bool> m_succeeded{false};
    const bool m_uninstallFirst;
    const wxString m_sourceDir;
    CConfigUpdateThread& m_configThread;
    const CDriverInstallerTimings m_timings;
    std::mutex m_lock;
    std::deque<CStepEntry> m_steps;
    ZorPlatform::HANDLE m_stepDone = nullptr;
    std::atomic<int> m_failedStep{-1};
    std::atomic<bool> m_abandoned{false};
    bool m_rebootRequiredWhenAbandoned = false;
};

} // namespace ZorAgent
