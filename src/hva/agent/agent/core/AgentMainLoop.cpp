// CAgentApp's main loop: the long-lived threads started in their order and
// waited for, the start-time checks, the message loop, and the orderly exit
// that stops the threads in their order and writes the settings back.
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <wx/fileconf.h>
#include <wx/filename.h>

#include "comm/CommandTable.h"
#include "comm/ConnectionThread.h"
#include "comm/CreateDiagnosticThread.h"
#include "comm/HeartbeatThread.h"
#include "comm/InterfaceWatcherThread.h"
#include "comm/ListenThread.h"
#include "comm/LocationThread.h"
#include "comm/SSLCertThread.h"
#include "core/AgentApp.h"
#include "core/AgentFrame.h"
#include "core/ConfigUpdateThread.h"
#include "core/SignalWatcher.h"
#include "core/WindowsService.h"
#include "driver/LogReaderThread.h"
#include "host/SecurityCenter.h"
#include "host/WmiQueries.h"
#include "loganalysis/LogAnalysisThread.h"
#include "platform/Services.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/OpenSSLSupport.h"
#include "rpc/net/SSLContext.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

// Runs the agent from start to stop: it sends the standard streams to the null device, sets up
// curl and the frame, starts the configuration store and then the listen thread, polling until
// each is ready, and then starts the other subsystem threads and runs the start-time checks before
// entering the wx message loop. Any thread stops the agent through Terminate, which sets
// m_terminating and wakes the main thread; the wake handler then closes the frame and leaves the
// loop. Every start-up wait checks m_terminating, so a stop during start-up also ends the waits.
// OnExit then stops the threads in a fixed order, frees the shared tables, saves the settings, and
// stops the signal watcher and the service shell last.
constexpr auto READY_POLL = std::chrono::milliseconds(250);
constexpr auto LOG_INSPECTION_STOP_POLL = std::chrono::milliseconds(100);
// Two boot times less than this far apart count as the same boot in CheckLastBootTimeAt.
constexpr long long BOOT_TIME_TOLERANCE_MS = 5000;
constexpr const wchar_t* SETTING_LAST_BOOT = L"lastBoot";
constexpr const char* NULL_DEVICE = "/dev/null";

// The results MainLoop returns when it never enters the message loop; a nonzero status from
// TerminateOnFailure replaces any result at the end.
enum EMainLoopResult {
    MAINLOOP_STOPPED_EARLY = 0,
    MAINLOOP_NO_CONFIG_THREAD = 4,
    MAINLOOP_NO_LISTEN_THREAD = 6,
};

void Trace(const wchar_t* text)
{
    ZorRpc::LogTrace(AppTraceCategory, text);
}

// Does nothing for a null pointer, so threads that were never created are skipped.
void RequestExit(ZorRpc::CRunnable* thread)
{
    if (thread)
        thread->requestExit();
}

} // namespace

int CAgentApp::OnRun()
{
    return MainLoop();
}

int CAgentApp::MainLoop()
{
    Trace(L"MainLoop() enter");
    RedirectStandardStreams();
    // The outcome is kept so that curl_global_cleanup runs only after a successful init.
    m_curlInitialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    CreateFrame();
    if (!m_mainThreadWake.Watch([this] { OnMainThreadWake(); }))
        ZorRpc::LogSysError(L"CAgentApp::MainLoop() - cannot watch for the stop request");
    // Signals are taken from here on, so that a stop during the waits below
    // ends them as well.
    if (m_signalWatcher)
        m_signalWatcher->start(ZorRpc::CRunnable::s_DefaultPriority);
    // Stays 0 when a stop arrives during the start-up waits or the frame is already closed,
    // because the message loop is then never entered.
    int result = MAINLOOP_STOPPED_EARLY;
    if (!StartConfigThread()) {
        result = MAINLOOP_NO_CONFIG_THREAD;
    } else {
        // The main thread polls every 250 ms until the store is ready; a stop ends the wait, and
        // the check below then skips the listen thread.
        WaitUntil([this] { return IsConfigStoreReady(); });
        if (!m_terminating) {
            RegisterCommands();
            SetConnectionThreadFactory([](CListenThread& listener, ZorPlatform::SOCKET socket, const wxString& peer) {
                return std::unique_ptr<ZorRpc::CRunnable>(new CConnectionThread(&listener, socket, peer));
            });
            SetHeartbeatThreadFactory([](CListenThread& listener, const wxString& managerUrls) {
                auto heartbeat = std::make_unique<CHeartbeatThread>(&listener);
                heartbeat->SetUrlList(managerUrls);
                return std::unique_ptr<ZorRpc::CRunnable>(std::move(heartbeat));
            });
            // The pointer is stored before start, so IsAgentReady and RequestThreadExits can reach
            // the thread while it starts up.
            CListenThread* listener = new CListenThread();
            m_listenThread = listener;
            listener->start(ZorRpc::CRunnable::s_DefaultPriority);
            WaitUntil([listener] { return listener->IsReady(); });
        }
        if (!m_terminating) {
            StartSubsystemThreads();
            // The crash check is skipped in test mode, but the boot time check runs in every mode.
            if (!m_terminating && !m_testMode)
                CheckForRecentCrash();
            CheckLastBootTime();
            StartTestModeDataGen();
            Trace(L"MainLoop() - running");
            if (!m_frame->IsClosed())
                result = wxAppConsole::MainLoop();
        }
    }
    // Set here as well, so IsAgentReady answers false from now on; after Unwatch, no later wake
    // reaches OnMainThreadWake.
    m_terminating = true;
    m_mainThreadWake.Unwatch();
    if (m_failureExitStatus != 0)
        result = m_failureExitStatus;
    if (m_curlInitialised)
        curl_global_cleanup();
    m_curlInitialised = false;
    Trace(L"MainLoop() exit");
    return result;
}

void CAgentApp::RedirectStandardStreams()
{
    // Buffered output is flushed to the old descriptor 1 before it is closed.
    std::fflush(stdout);
    close(0);
    close(1);
    // Descriptors 0 and 1 are the lowest free ones now: open takes them.
    if (open(NULL_DEVICE, O_RDONLY) != 0 || open(NULL_DEVICE, O_WRONLY) != 1)
        ZorRpc::LogSysError(L"CAgentApp::MainLoop() - cannot open %hs", NULL_DEVICE);
    // In debug mode stderr stays open, so the debugger output that the log target writes there can
    // still be seen.
    if (!m_debug && !std::freopen(NULL_DEVICE, "w", stderr))
        ZorRpc::LogSysError(L"Unable to redirect stderr");
}

void CAgentApp::CreateFrame()
{
    m_frame = new CAgentFrame(m_runsAsService);
    if (m_windowed)
        m_frame->ShowWindow(m_testMode, m_listenPort);
}

// Returns at once when the agent is already stopping; otherwise it calls the predicate every 250
// ms until the predicate is true or a stop arrives.
void CAgentApp::WaitUntil(const std::function<bool()>& ready)
{
    while (!m_terminating && !ready())
        std::this_thread::sleep_for(READY_POLL);
}

bool CAgentApp::IsAgentReady() const
{
    if (m_terminating || !IsConfigStoreReady())
        return false;
    // The pointer is read under the same lock that OnExit holds while it deletes the listen
    // thread.
    std::lock_guard<std::mutex> lock(m_listenThreadLock);
    const CListenThread* listener = m_listenThread;
    return listener != nullptr && listener->IsReady();
}

bool CAgentApp::StartConfigThread()
{
    m_configThread =
        CConfigUpdateThread::StartForAgent(*this, [this](bool userRequested) { Terminate(userRequested); });
    return m_configThread != nullptr;
}

void CAgentApp::SetDriverVersionSource(CConfigUpdateThread* store)
{
    std::lock_guard<std::mutex> lock(m_driverVersionLock);
    m_driverVersionSource = store;
}

bool CAgentApp::GetRunningDriverVersion(std::uint16_t& major, std::uint16_t& minor, std::uint16_t& build,
                                        std::uint16_t& revision)
{
    std::lock_guard<std::mutex> lock(m_driverVersionLock);
    // Returns false when no source is set, for example after OnExit cleared it. The lock keeps the
    // store from being cleared during the call, and OnExit clears the source before it deletes the
    // store.
    return m_driverVersionSource && m_driverVersionSource->DriverGetVersion(major, minor, build, revision);
}

bool CAgentApp::IsConfigStoreReady() const
{
    std::lock_guard<std::mutex> lock(m_configThreadLock);
    const CConfigUpdateThread* store = m_configThread;
    return store != nullptr && store->IsReady();
}

// The threads of the subsystems after the listen thread, in this order: the
// interface watcher; the location thread (not in test mode); the driver log
// reader (priority 80); the SSL certificate thread (priority 80, not in test
// mode); the system integrity thread; the log inspection thread. Each
// subsystem starts its thread here and stops it in StopSubsystemThreads, in
// the exit order given there.
void CAgentApp::StartSubsystemThreads()
{
    StartWatchThreads();
    StartLogReaderThread();
    StartSSLCertThread();
    StartIntegrityThread();
    StartLogInspectionThread();
}

// Asked to stop, then shut down in this order after the listen thread: the
// interface watcher, the location thread, the system integrity thread, the
// driver log reader, the log inspection thread, the SSL certificate thread,
// the diagnostic thread. The configuration store follows them.
void CAgentApp::StopSubsystemThreads()
{
    StopWatchThreads();
    ShutdownIntegrityThread();
    ShutdownLogReaderThread();
    StopLogInspectionThread();
    StopSSLCertThread();
    StopDiagnosticThread();
}

void CAgentApp::StartLogInspectionThread()
{
    // A thread that is already there is stopped first, so a second call restarts the log
    // inspection. A thread that is not configured is kept but never started.
    std::lock_guard<std::recursive_mutex> lock(m_subsystemLock);
    StopLogInspectionThread();
    if (m_terminating)
        return;
    m_logInspectionThread = new CLogInspectionThread();
    m_logInspectionStarted =
        m_logInspectionThread->IsConfigured() && m_logInspectionThread->start(ZorRpc::CRunnable::s_DefaultPriority);
}

void CAgentApp::StopLogInspectionThread()
{
    bool started;
    CLogInspectionThread* thread;
    {
        std::lock_guard<std::recursive_mutex> lock(m_subsystemLock);
        // The thread and its flag are taken out under the lock and waited for outside it, so a
        // slow stop never blocks other users of the subsystem lock.
        started = std::exchange(m_logInspectionStarted, false);
        thread = TakeSubsystemThread(m_logInspectionThread);
    }
    // The thread is stopped, polled and joined only when it was started; the object is deleted
    // either way.
    if (thread && started) {
        if (thread->isRunning()) {
            thread->StopThread();
            while (thread->isRunning())
                std::this_thread::sleep_for(LOG_INSPECTION_STOP_POLL);
        }
        thread->join();
    }
    delete thread;
}

void CAgentApp::CheckLastBootTime()
{
    long long bootMs = 0;
    if (!m_terminating && GetLastBootUpTime(bootMs))
        CheckLastBootTimeAt(bootMs);
}

void CAgentApp::CheckLastBootTimeAt(long long bootMs)
{
    // If the stored value is 1,000,000 and this boot is at 1,003,000, the difference of 3,000 is
    // below 5,000 and nothing happens. At 1,010,000 the difference is 10,000, so event 3701 is
    // logged with both times and the new time is stored. An empty setting is only filled in,
    // without an event. A value that cannot be parsed counts as 0.
    const wxString stored = GetSetting(SETTING_LAST_BOOT);
    long long storedMs = 0;
    if (!stored.empty() && !stored.ToLongLong(&storedMs))
        storedMs = 0;
    if (stored.empty()) {
        SetSetting(SETTING_LAST_BOOT, ZorRpc::toString(bootMs));
        return;
    }
    const long long difference = bootMs > storedMs ? bootMs - storedMs : storedMs - bootMs;
    if (difference < BOOT_TIME_TOLERANCE_MS)
        return;
    ZorRpc::LogMessage(L"3701|%I64d|%s", static_cast<std::int64_t>(bootMs), stored);
    SetSetting(SETTING_LAST_BOOT, ZorRpc::toString(bootMs));
}

void CAgentApp::Terminate(bool userRequestedShutdown)
{
    ZorRpc::LogTrace(AppTraceCategory, L"CAgentApp::Terminate(bUserRequestedShutdown=%d)",
                     userRequestedShutdown ? 1 : 0);
    // A user's stop takes the agent's rules out of the driver; a system
    // shutdown or an internal failure leaves them in force.
    if (userRequestedShutdown && !m_terminating)
        ClearDriverConfiguration();
    // The flag is set after the check, so only the first user stop clears the driver's rules.
    m_terminating = true;
    // The main thread closes the frame and leaves the loop. Nothing here
    // calls into the loop: the main thread may have left and deleted it
    // already, for an earlier request.
    m_mainThreadWake.Wake();
}

void CAgentApp::ClearDriverConfiguration()
{
    // OnExit deletes the store under the lock, once the agent terminates.
    std::lock_guard<std::mutex> lock(m_configThreadLock);
    CConfigUpdateThread* store = m_configThread;
    // Holding the lock here keeps OnExit from deleting the store during the two driver calls.
    if (m_terminating || store == nullptr)
        return;
    store->DriverClearConfig();
    store->DriverClearBlacklist();
}

void CAgentApp::OnMainThreadWake()
{
    // The flag is exchanged, so one wake serves both a pending end-session request and a stop, and
    // each request is handled only once.
    if (m_endSessionRequested.exchange(false))
        OnEndSession();
    if (m_terminating)
        EndMessageLoop();
}

void CAgentApp::EndMessageLoop()
{
    if (m_frame)
        m_frame->Close(true);
    ExitMainLoop();
}

void CAgentApp::TerminateOnFailure(int exitStatus)
{
    // The status is set before the stop, so that MainLoop returns it in place of the message
    // loop's result.
    m_failureExitStatus = exitStatus;
    Terminate(false);
}

void CAgentApp::OnSignal(int signal)
{
    // Signals that arrive after the first stop are ignored. A signal counts as a user's stop, so
    // it clears the driver's rules.
    if (m_terminating)
        return;
    ZorRpc::LogTrace(AppTraceCategory, L"Caught signal %d - exiting.", signal);
    Terminate(true);
}

void CAgentApp::RequestEndSession()
{
    m_endSessionRequested = true;
    m_mainThreadWake.Wake();
}

void CAgentApp::OnEndSession()
{
    Trace(L"OnEndSession()");
    // The frame is closed only when the agent is not a service or is already stopping. The trace
    // after this is written in both cases.
    if (!m_runsAsService || m_terminating) {
        if (m_frame)
            m_frame->Close(true);
    }
    Trace(L"OnEndSession() - ignoring end session message.");
}

void CAgentApp::OnTimechangeEvent()
{
    Trace(L"OnTimechangeEvent()");
    CheckForTimeChange(true);
}

void CAgentApp::ShutdownAndDelete(ZorRpc::CRunnable* thread)
{
    ShutdownThread(thread);
    delete thread;
}

void CAgentApp::ShutdownThread(ZorRpc::CRunnable* thread)
{
    if (thread == nullptr)
        return;
    ZorRpc::LogTrace(AppTraceCategory, L"Shutting down %.64hs...", thread->GetName());
    // Exit is requested, and the thread interrupted, only while it is running; join is always
    // called, so a thread that has finished is still joined.
    if (thread->isRunning()) {
        thread->requestExit();
        thread->interrupt();
    }
    thread->join();
    ZorRpc::LogTrace(AppTraceCategory, L"%.64hs terminated", thread->GetName());
}

int CAgentApp::OnExit()
{
    Trace(L"OnExit() enter");
    if (!m_testMode)
        UpdateFirewallStatus(true);
    // Every thread is asked to exit before any of them is joined, so they wind down together and
    // do not each wait in turn.
    RequestThreadExits();
    ShutdownTestModeDataGen();
    ShutdownThread(m_listenThread);
    {
        std::lock_guard<std::mutex> lock(m_listenThreadLock);
        // The thread is deleted under the lock and the pointer set to null in the same step, so
        // IsAgentReady never reads a freed thread.
        delete m_listenThread.exchange(nullptr);
    }
    StopSubsystemThreads();
    ShutdownThread(m_configThread);
    // The version source is cleared after the store's thread has ended and before the store is
    // deleted, so GetRunningDriverVersion cannot reach a deleted store.
    SetDriverVersionSource(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_configThreadLock);
        delete m_configThread.exchange(nullptr);
    }
    FreeCommandTable();
    FreeCertificates();
    ClearAccountNameCaches();
    ZorRpc::OpenSSLThreadShutdown();
    ZorRpc::LogMessage(L"5003|");
    ZorRpc::LogMessage(L"5006|");
    SaveIniSettings();
    if (!m_testMode)
        DeleteCompiledConfiguration();
    ShutdownThread(m_signalWatcher);
    delete m_signalWatcher;
    m_signalWatcher = nullptr;
    delete m_frame;
    m_frame = nullptr;
    StopServiceShell();
    ZorRpc::LogMessage(L"CAgentApp::OnExit() - the agent has stopped.");
    Trace(L"OnExit() exit");
    return 0;
}

void CAgentApp::RequestThreadExits()
{
    RequestExit(m_listenThread);
    RequestExit(m_interfaceWatcher);
    RequestExit(m_locationThread);
    WithLogReader([](CLogReaderThread& reader) {
        reader.requestExit();
        return true;
    });
    {
        std::lock_guard<std::recursive_mutex> lock(m_subsystemLock);
        RequestExit(m_sslCertThread);
    }
    std::lock_guard<std::mutex> lock(m_diagnosticLock);
    RequestExit(m_diagnosticThread.get());
}

void CAgentApp::StopServiceShell()
{
    // Releases the application lock, then joins and deletes the service thread if there is one.
    m_applicationLock.unlock();
    if (m_serviceThread) {
        m_serviceThread->join();
        delete m_serviceThread;
        m_serviceThread = nullptr;
    }
}

void CAgentApp::DeleteCompiledConfiguration()
{
    const wxString& compiled = m_paths.compiledConfiguration;
    const std::string service(m_paths.applicationName.utf8_str());
    ZorPlatform::DWORD startType = 0;
    const ZorPlatform::DWORD result = ZorPlatform::QueryServiceStartType(service, startType);
    // The file is deleted only when the service does not exist, when it is not set to auto-start,
    // or when the query returns ERROR_INVALID_DATA. Any other result, an auto-start service
    // included, returns here and keeps the file.
    if (result == ZorPlatform::ERROR_SERVICE_DOES_NOT_EXIST) {
        ZorRpc::LogTrace(AppTraceCategory, L"%s service does not exist.", m_paths.applicationName);
    } else if (result == ZorPlatform::ERROR_SUCCESS && startType != ZorPlatform::SERVICE_AUTO_START) {
        ZorRpc::LogTrace(AppTraceCategory, L"%s service is not set to auto-start.", m_paths.applicationName);
    } else if (result != ZorPlatform::ERROR_INVALID_DATA) {
        return;
    }
    if (!wxFileName::FileExists(compiled))
        return;
    ZorRpc::LogTrace(AppTraceCategory, L"Deleting '%.256s'", compiled);
    wxRemoveFile(compiled);
}

} // namespace ZorAgent
