/*
 * Does an install as a CRunnable. OnRun may uninstall first and wait for the unload, then installs
 * and records the config.bin path under the service key. Each blocking operation is wrapped in
 * BeginStep and EndStep, which push or pop a mutex-guarded stack entry with its start tick and
 * signal m_stepDone. The supervisor calls WaitForStepToFinish, which waits on that event until the
 * top step's deadline. After Abandon, printing stops, failures are no longer recorded and the
 * reboot flag is frozen.
 */
#include "driver/DriverInstallerThread.h"

#include <ctime>

#include <sys/time.h>

#include <wx/filename.h>
#include <wx/utils.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "platform/Events.h"
#include "platform/Waits.h"
#include "platform/WideText.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

using namespace ZorPlatform;

namespace {

// Indexed by InstallStep values, so the rows must stay in enum order. Steps marked not printed
// give no ">" and "<" lines.
const struct {
    const wchar_t* name;
    int limitSeconds;
    bool printed;
} STEPS[] = {
    {L"ThreadRunning", 3600, true},
    {L"ApplyingInetCfgChanges", 300, true},
    {L"CheckingIfStillInstalled", 60, true},
    {L"CleaningUpOrphans", 180, true},
    {L"CopyingInfFiles", 120, true},
    {L"EnsuringDriverUnloaded", 60, true},
    {L"FindingComponent", 15, true},
    {L"GettingAdapterInfo", 10, true},
    {L"GettingClassGUID", 10, true},
    {L"GettingInetCfg", 10, false},
    {L"GettingINetCfgClass", 10, true},
    {L"GettingINetCfgClassSetup", 10, true},
    {L"GettingNetworkConfigLock", 30, false},
    {L"InstallingDriver", 600, true},
    {L"ReleasingInetCfg", 10, false},
    {L"ReleasingNetworkConfigLock", 10, false},
    {L"RemovingInfFiles", 300, true},
    {L"UninstallingDriver", 600, true},
};
// Used for any step outside the table. Such steps are always printed.
constexpr const wchar_t* UNKNOWN_STEP = L"<UnknownStep>";
constexpr int UNKNOWN_STEP_LIMIT = 30;

bool IsKnownStep(int step) { return step >= 0 && static_cast<size_t>(step) < sizeof STEPS / sizeof STEPS[0]; }
bool IsPrinted(int step) { return !IsKnownStep(step) || STEPS[step].printed; }

} // namespace

bool GetRunningDriverVersion(DriverVersion& version)
{
    CAgentApp* app = FindAgentApp();
    return app && app->GetRunningDriverVersion(version[0], version[1], version[2], version[3]);
}

// Pushes ThreadRunning, so the stack holds an entry from construction until OnExit pops it.
CDriverInstallerThread::CDriverInstallerThread(bool uninstallFirst, bool installNeeded, const wxString& sourceDir,
                                               const CDriverInstallerTimings& timings)
    : ZorRpc::CRunnable(false, -1, false),
      m_installNeeded(installNeeded),
      m_uninstallFirst(uninstallFirst),
      m_sourceDir(sourceDir),
      m_timings(timings),
      m_stepDone(CreateEvent(false, false, nullptr))
{
    BeginStep(ThreadRunning);
}

// Signals first, so a supervisor waiting on the event wakes before the handle closes.
CDriverInstallerThread::~CDriverInstallerThread()
{
    if (m_stepDone) {
        SetEvent(m_stepDone);
        CloseHandle(m_stepDone);
    }
}

const wchar_t* CDriverInstallerThread::GetStepName(int step) { return IsKnownStep(step) ? STEPS[step].name : UNKNOWN_STEP; }

int CDriverInstallerThread::GetStepTimeLimit(int step)
{
    return IsKnownStep(step) ? STEPS[step].limitSeconds : UNKNOWN_STEP_LIMIT;
}

// An override from the timings is already in milliseconds. Otherwise the table's seconds are
// scaled, so InstallingDriver gives 600 × 1000 = 600000.
std::uint32_t CDriverInstallerThread::StepLimitMs(int step) const
{
    auto shortened = m_timings.stepLimitMs.find(step);
    return shortened != m_timings.stepLimitMs.end() ? shortened->second
                                                    : static_cast<std::uint32_t>(GetStepTimeLimit(step)) * 1000u;
}

void CDriverInstallerThread::BeginStep(int step)
{
    if (IsPrinted(step))
        Print(L">%s. %ds max", GetStepName(step), GetStepTimeLimit(step));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The entry keeps the table's limit even when the timings override it. The override is
        // applied only when waiting.
        m_steps.push_back(CStepEntry{GetStepTimeLimit(step), step, ZorRpc::SystemTickCount()});
    }
    // A supervisor waiting on the step below must take this step's deadline.
    SetEvent(m_stepDone);
}

// The top entry is popped even when it is not the named step; the mismatch is only logged. On an
// empty stack nothing is popped, but the line is still printed and the event signalled.
void CDriverInstallerThread::EndStep(int step)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_steps.empty()) {
            const int popped = m_steps.back().step;
            m_steps.pop_back();
            if (popped != step)
                ZorRpc::LogWarning(L"Consistency check - we just completed %s but %s was on top of the step stack.",
                                   GetStepName(step), GetStepName(popped));
        }
    }
    if (IsPrinted(step))
        Print(L"<%s", GetStepName(step));
    SetEvent(m_stepDone);
}

void CDriverInstallerThread::EndStepWithResult(HRESULT result, int step)
{
    if (result < 0)
        RecordFailedStep();
    EndStep(step);
}

int CDriverInstallerThread::GetCurrentStep()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_steps.empty() ? -1 : m_steps.back().step;
}

// Only the first failure is kept: the exchange succeeds only while the stored step is -1. After
// Abandon the stored value is returned unchanged.
int CDriverInstallerThread::RecordFailedStep()
{
    if (m_abandoned)
        return m_failedStep;
    int none = -1;
    m_failedStep.compare_exchange_strong(none, GetCurrentStep());
    return m_failedStep;
}

bool CDriverInstallerThread::WaitForStepToFinish()
{
    CStepEntry top{};
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_steps.empty())
            top = m_steps.back();
    }
    // A zero limit comes only from the default entry, that is, an empty stack, because every table
    // limit is nonzero.
    if (top.limitSeconds == 0) {
        wxMilliSleep(m_timings.emptyStackSleepMs);
        return true;
    }
    // Unsigned arithmetic, so that the tick counter may wrap.
    const std::uint32_t elapsed = ZorRpc::SystemTickCount() - top.startTick;
    const std::uint32_t limit = StepLimitMs(top.step);
    // When the deadline has already passed, the wait is zero and only an already signalled event
    // returns true.
    const DWORD wait = elapsed < limit ? limit - elapsed : 0;
    // Any Begin or End wakes this wait. True means only that the stack changed, and the caller
    // must look again.
    switch (WaitForSingleObject(m_stepDone, wait)) {
    case WAIT_OBJECT_0:
        return true;
    case WAIT_TIMEOUT:
        return false;
    default:
        ZorRpc::LogSysError(L"CDriverInstallerThread::WaitForStepToFinish() - WaitForSingleObject() failed:");
        return false;
    }
}

void CDriverInstallerThread::PrintLine(const wxString& message)
{
    if (m_abandoned || m_quiet)
        return;
    size_t depth;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        depth = m_steps.size();
    }
    timeval now{};
    gettimeofday(&now, nullptr);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    // The time is shown to a tenth of a second. "%*s" with an empty string indents by one space
    // per open step.
    const wxString line = ZorRpc::Format(L"[%02d:%02d:%02d.%d] %*s", local.tm_hour, local.tm_min, local.tm_sec,
                                         static_cast<int>(now.tv_usec / 100000), static_cast<int>(depth), L"");
    ZorRpc::LogMessage(L"%s", line + message);
}

bool CDriverInstallerThread::IsRebootRequired() const
{
    // After Abandon, the value saved at that moment is returned, so the thread's later writes do
    // not count.
    return m_abandoned ? m_rebootRequiredWhenAbandoned : m_rebootRequired.load();
}

void CDriverInstallerThread::Abandon()
{
    m_rebootRequiredWhenAbandoned = m_rebootRequired;
    m_abandoned = true;
    requestExit();
}

void CDriverInstallerThread::OnRun()
{
    // True when there is nothing to do. A failed uninstall or a required reboot skips the install,
    // and the unload wait's result is not used.
    m_succeeded = true;
    if (m_uninstallFirst) {
        m_succeeded = UninstallDriver() == ERROR_SUCCESS;
        if (m_succeeded && !m_rebootRequired)
            WaitForDriverUnload();
    }
    if (!m_installNeeded || !m_succeeded || m_rebootRequired)
        return;
    m_succeeded = InstallDriver();
    // The value is written after every attempted install, whether or not it succeeded.
    WriteConfigBinaryValue();
}

void CDriverInstallerThread::OnExit()
{
    // Pops the ThreadRunning entry pushed in the constructor.
    EndStep(ThreadRunning);
    ZorRpc::CRunnable::OnExit();
}

bool CDriverInstallerThread::WaitForDriverUnload()
{
    BeginStep(EnsuringDriverUnloaded);
    bool unloaded = false;
    // By default this is up to 60 polls of 500 ms each, 30 s in all. It stops early when the
    // thread is asked to exit.
    for (int poll = 0; poll < m_timings.unloadPolls && !unloaded; ++poll) {
        if (TestDestroy(m_timings.unloadPollMs))
            break;
        DriverVersion running{};
        // A driver that does not answer counts as unloaded.
        unloaded = !GetRunningDriverVersion(running);
        if (!unloaded)
            Print(L"Driver version %d.%d.%d.%d is still loaded", running[0], running[1], running[2], running[3]);
    }
    EndStep(EnsuringDriverUnloaded);
    return unloaded;
}

void CDriverInstallerThread::WriteConfigBinaryValue()
{
    CRegistryKey key;
    // Without write access to the service key, nothing is written or printed.
    if (key.Open(HKEY_LOCAL_MACHINE, SERVICE_KEY, KEY_WRITE) != ERROR_SUCCESS)
        return;
    const wxString path = wxFileName(GetAgentApp().GetWorkDirectory(), wxS("config.bin")).GetFullPath();
    if (key.SetValue(CONFIG_BINARY_VALUE, REG_SZ, RegStringData(WideToUtf16(path.ToStdWstring()))) != ERROR_SUCCESS)
        Print(L"Unable to write HKLM\\%s\\%s", Utf16ToWide(SERVICE_KEY), Utf16ToWide(CONFIG_BINARY_VALUE));
}

} // namespace ZorAgent
