/*
 * Runs the agent as a service: Dispatch hands ServiceMain to the service control dispatcher, and
 * ServiceMain registers Handler, then Initialize and Run report start-pending checkpoints until
 * the agent is ready or terminating, then running, then stopped once the application lock is free.
 * m_status is shared by the service thread and the control handler's thread, so every change goes
 * through m_statusLock. ReportStatus sends a copy only after registration succeeded. Stop and
 * shutdown controls become CAgentApp::Terminate with true and false respectively.
 */
#include "core/WindowsService.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/AgentApp.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

constexpr const wchar_t* TRACE = L"Srvc";
constexpr ZorPlatform::DWORD START_WAIT_HINT_MS = 5000;
// Control codes that the switch does not name and that are below 128 are logged as bad requests;
// codes from 128 up go to OnUserControl.
constexpr ZorPlatform::DWORD FIRST_USER_CONTROL = 128;

} // namespace

CWindowsService::CWindowsService()
{
    m_status.dwServiceType = ZorPlatform::SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = ZorPlatform::SERVICE_STOPPED;
    m_status.dwControlsAccepted = ZorPlatform::SERVICE_ACCEPT_STOP | ZorPlatform::SERVICE_ACCEPT_SHUTDOWN;
}

CWindowsService::~CWindowsService()
{
    ZorRpc::LogTrace(TRACE, L"~CWindowsService()");
}

bool CWindowsService::Dispatch()
{
    ZorRpc::LogTrace(TRACE, L"Calling StartServiceCtrlDispatcher()");
    // Returns only when the dispatcher returns; ServiceMain runs through the captured this, so the
    // object must stay alive for the whole call.
    const bool started = ZorPlatform::StartServiceCtrlDispatcher(SERVICE_NAME, [this] { ServiceMain(); });
    ZorRpc::LogTrace(TRACE, L"Returned from StartServiceCtrlDispatcher()");
    return started;
}

void CWindowsService::ServiceMain()
{
    ZorRpc::LogTrace(TRACE, L"ServiceMain() enter");
    {
        std::lock_guard<std::mutex> lock(m_statusLock);
        m_status.dwCurrentState = ZorPlatform::SERVICE_START_PENDING;
    }
    // Until this succeeds, ReportStatus sends nothing, so the start-pending state set just above
    // reaches the manager only through Initialize.
    m_registered = ZorPlatform::RegisterServiceCtrlHandler(
        SERVICE_NAME, [this](ZorPlatform::DWORD control) { Handler(control); });
    // When registration fails, Initialize and Run are skipped and ServiceMain returns without
    // sending any state.
    if (m_registered && Initialize()) {
        {
            std::lock_guard<std::mutex> lock(m_statusLock);
            m_status.dwWin32ExitCode = 0;
        }
        m_running = true;
        Run();
    }
    ZorRpc::LogTrace(TRACE, L"ServiceMain() exit");
}

bool CWindowsService::Initialize()
{
    ZorRpc::LogTrace(TRACE, L"Initialize() enter");
    {
        std::lock_guard<std::mutex> lock(m_statusLock);
        m_status.dwCheckPoint = 0;
        // The first report promises progress within 5000 ms; Run's checkpoint passes then keep it
        // alive.
        m_status.dwWaitHint = START_WAIT_HINT_MS;
    }
    SetStatus(ZorPlatform::SERVICE_START_PENDING);
    ZorRpc::LogTrace(TRACE, L"Initialize() exit");
    return true;
}

void CWindowsService::Run()
{
    ZorRpc::LogTrace(TRACE, L"Run() enter");
    CAgentApp& app = GetAgentApp();
    // With 120 passes of 500 ms the start-pending phase lasts at most about 60 seconds; each pass
    // raises the checkpoint by one so the manager sees progress, and the loop ends early once the
    // agent is ready or terminating.
    for (unsigned pass = 0; pass < START_PENDING_PASSES && !app.IsAgentReady() && !app.IsTerminating(); ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(START_PENDING_PASS_MS));
        {
            std::lock_guard<std::mutex> lock(m_statusLock);
            ++m_status.dwCheckPoint;
        }
        SetStatus(ZorPlatform::SERVICE_START_PENDING);
    }
    ZorRpc::LogTrace(TRACE, L"Run() - after start-pending loop");
    // An agent that is already terminating skips the running state and goes straight to stopped.
    if (!app.IsTerminating()) {
        SetStatus(ZorPlatform::SERVICE_RUNNING);
        // Blocks until the agent's exit has released the lock.
        std::lock_guard<std::mutex> wait(app.ApplicationLock());
    }
    {
        // Checkpoint and wait hint are zeroed so the stopped report carries no pending progress.
        std::lock_guard<std::mutex> lock(m_statusLock);
        m_status.dwWin32ExitCode = 0;
        m_status.dwCheckPoint = 0;
        m_status.dwWaitHint = 0;
    }
    SetStatus(ZorPlatform::SERVICE_STOPPED);
    ZorRpc::LogTrace(TRACE, L"Run() exit");
}

void CWindowsService::Handler(ZorPlatform::DWORD control)
{
    ZorRpc::LogTrace(TRACE, L"Handler() - code is %#08lx", static_cast<unsigned long>(control));
    switch (control) {
    case ZorPlatform::SERVICE_CONTROL_STOP:
        SetStatus(ZorPlatform::SERVICE_STOP_PENDING);
        OnStop();
        // Cleared after the agent was asked to terminate; Run itself ends only when the
        // application lock is released.
        m_running = false;
        break;
    case ZorPlatform::SERVICE_CONTROL_INTERROGATE:
        break;
    case ZorPlatform::SERVICE_CONTROL_SHUTDOWN:
        OnShutdown();
        break;
    default:
        if (control < FIRST_USER_CONTROL) {
            ZorRpc::LogError(L"CWindowsService::Handler() - Bad service control request: %#08lx",
                             static_cast<unsigned long>(control));
        } else if (!OnUserControl(control)) {
            ZorRpc::LogWarning(L"CWindowsService::Handler() - User-defined control code was not handled successfully.");
        }
        break;
    }
    // Every control, interrogate included, ends by sending the current status, which is how an
    // interrogate gets its answer.
    ReportStatus();
}

void CWindowsService::OnStop()
{
    ZorRpc::LogTrace(TRACE, L"OnStop()");
    GetAgentApp().Terminate(true);
}

void CWindowsService::OnShutdown()
{
    ZorRpc::LogTrace(TRACE, L"OnShutdown()");
    GetAgentApp().Terminate(false);
}

bool CWindowsService::OnUserControl(ZorPlatform::DWORD control)
{
    ZorRpc::LogTrace(TRACE, L"OnUserControl - opCode %#08lx", static_cast<unsigned long>(control));
    // No user-defined control is handled, so Handler logs a warning for each one it passes here.
    return false;
}

void CWindowsService::SetStatus(ZorPlatform::DWORD state)
{
    {
        std::lock_guard<std::mutex> lock(m_statusLock);
        m_status.dwCurrentState = state;
    }
    ReportStatus();
}

ZorPlatform::SERVICE_STATUS CWindowsService::Status() const
{
    std::lock_guard<std::mutex> lock(m_statusLock);
    // A copy taken under the lock, so ReportStatus sends a status that no other thread is halfway
    // through changing.
    return m_status;
}

void CWindowsService::ReportStatus()
{
    if (m_registered)
        ZorPlatform::SetServiceStatus(SERVICE_NAME, Status());
}

void CWindowsServiceThread::OnRun()
{
    ZorRpc::LogTrace(TRACE, L"OnRun() enter");
    // The service object lives on this thread's stack for the whole Dispatch call, which covers
    // the service's lifetime.
    CWindowsService service;
    service.Dispatch();
    ZorRpc::LogTrace(TRACE, L"OnRun() exit");
}

} // namespace ZorAgent
