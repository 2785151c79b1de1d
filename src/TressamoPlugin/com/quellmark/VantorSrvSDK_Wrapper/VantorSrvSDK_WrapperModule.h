// The server module of VantorSrvSDK_Wrapper: the process's lock count, which
// each object, each server lock and each open SDK session holds, and the
// shutdown monitor, a thread that ends the apartment once the count has stood
// at 0 for the time-out. A session left untouched for the idle time-out is
// dropped by the monitor, so a console that never closes its session does not
// keep the server for ever.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Handles.h"
#include "platform/WinTypes.h"

struct CWrapperSettings {
    // How long the lock count must stand at 0 before the server ends.
    ZorPlatform::DWORD shutdownTimeout = 5000;
    // The pause between revoking the class and ending.
    ZorPlatform::DWORD shutdownPause = 1000;
    // How long an open session may stand untouched.
    ZorPlatform::DWORD sessionIdleTimeout = 15 * 60 * 1000;

    // The REG_DWORD values "ShutdownTimeout", "ShutdownPause" and
    // "SessionIdleTimeout" (milliseconds) of WRAPPER_SETTINGS_KEY under
    // HKEY_LOCAL_MACHINE where they are set, the defaults elsewhere.
    static CWrapperSettings Read();
};

constexpr const char16_t* WRAPPER_SETTINGS_KEY = u"SOFTWARE\\Quellmark\\Tressamo\\VantorSrvSDK_Wrapper";

class CVantorSrvSDK_WrapperModule {
public:
    explicit CVantorSrvSDK_WrapperModule(const CWrapperSettings& settings);
    ~CVantorSrvSDK_WrapperModule();
    CVantorSrvSDK_WrapperModule(const CVantorSrvSDK_WrapperModule&) = delete;
    CVantorSrvSDK_WrapperModule& operator=(const CVantorSrvSDK_WrapperModule&) = delete;

    // The count after the change. The unlock that brings it to 0 records
    // activity and wakes the monitor, or, with the delayed shutdown off, ends
    // the apartment at once.
    ZorPlatform::LONG Lock();
    ZorPlatform::LONG Unlock();
    ZorPlatform::LONG GetLockCount() const { return m_lockCount; }

    // Held around every call into the SDK, whose code is not reentrant.
    std::unique_lock<std::mutex> EnterSdk() { return std::unique_lock<std::mutex>(m_sdkLock); }
    // With the SDK lock held, after a call that named the session: while the
    // SDK keeps it open it holds a lock and counts as touched now; once the SDK
    // has let it go, its lock is released.
    void NoteSession(std::uint32_t id);

    // The server run: registers the class, serves until the apartment ends and
    // gives the exit code (the revocation's result, or the failure's).
    int RunServer();

    // Starts the shutdown monitor; false when the thread cannot be made.
    bool StartMonitor();

private:
    void MonitorShutdown();
    // Waits for the event; false when the monitor is to stop.
    bool WaitForShutdownEvent(ZorPlatform::DWORD milliseconds, bool& signalled);
    ZorPlatform::DWORD MillisecondsToNextSessionExpiry();
    void DropIdleSessions();
    void ReleaseSession(std::map<std::uint32_t, ZorPlatform::DWORD>::iterator session);

    const CWrapperSettings m_settings;
    std::atomic<ZorPlatform::LONG> m_lockCount{0};
    std::atomic<bool> m_activity{false};
    std::atomic<bool> m_delayShutdown{true};
    std::atomic<bool> m_stopMonitor{false};
    ZorPlatform::HANDLE m_shutdownEvent;
    std::thread m_monitor;

    std::mutex m_sdkLock;
    // Under m_sdkLock: the open sessions and the tick each was last touched.
    std::map<std::uint32_t, ZorPlatform::DWORD> m_sessions;
};

// What the command line asks: a registration word ("RegServer" or
// "UnregServer" after "/" or "-", any case) or the server run.
enum class CWrapperCommand { RegServer, UnregServer, RunServer };
CWrapperCommand ParseWrapperCommandLine(const std::vector<std::string>& arguments);
