// The service shell: when hv_agent runs as the service it reports its states
// to the service manager (start-pending while the agent starts, running once
// the configuration store and the listen thread are ready, stopped after the
// agent's exit released the application lock) and turns stop and shutdown
// requests into CAgentApp::Terminate.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/Services.h"
#include "rpc/base/Runnable.h"

namespace ZorAgent {

// The service's name in the service manager.
constexpr const char* SERVICE_NAME = "hv_agent";

class CWindowsService {
public:
    // The start-pending loop: passes of 500 ms, at most 120.
    static constexpr unsigned START_PENDING_PASS_MS = 500;
    static const unsigned START_PENDING_PASSES = 120;

    CWindowsService();
    ~CWindowsService();
    CWindowsService(const CWindowsService&) = delete;
    CWindowsService& operator=(const CWindowsService&) = delete;

    // Runs the service until it has stopped; false when the dispatcher could not start.
    bool Dispatch();
    // The service manager's entry point and control handler.
    void ServiceMain();
    void Handler(ZorPlatform::DWORD control);

    bool Initialize();
    void Run();
    void OnStop();
    void OnShutdown();
    bool OnUserControl(ZorPlatform::DWORD control);
    void SetStatus(ZorPlatform::DWORD state);

    ZorPlatform::SERVICE_STATUS Status() const;
    bool IsRunning() const { return m_running; }

private:
    void ReportStatus();

    // The service thread and the control handler's thread both report.
    std::atomic<bool> m_registered{false};
    mutable std::mutex m_statusLock;
    ZorPlatform::SERVICE_STATUS m_status;
    std::atomic<bool> m_running{false};
};

class CWindowsServiceThread : public ZorRpc::CRunnable {
public:
    CWindowsServiceThread() : CRunnable(false, -1, false) {}
    const char* GetName() override { return "CWindowsServiceThread"; }

protected:
    void OnRun() override;
};

} // namespace ZorAgent
