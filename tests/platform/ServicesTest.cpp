/*
 * Tests the service side of a process: start types and status fields stored in a service's record,
 * the process id that record names, controls routed to a handler registered inside the control
 * dispatcher, the dispatcher waiting for a running handler call, and the ready and stopping
 * messages sent over the NOTIFY_SOCKET datagram socket. Each test takes its own record through
 * ServiceName. CFlags lets the dispatcher, handler and stopping threads hand off to one another
 * through a mutex and a condition variable, and each wait gives up after 30 seconds.
 */
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Services.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;

namespace {

// Each test has a service name of its own under the program's platform root.
std::string ServiceName()
{
    return std::string("svc-") + testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Flags that threads set and wait for.
class CFlags {
public:
    // The flag is written under the same mutex that WaitFor holds, so a waiter cannot miss the
    // change between its check and its sleep.
    void Set(bool& flag)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            flag = true;
        }
        m_changed.notify_all();
    }
    // Returns false if the flag is still unset after 30 seconds, so a stuck thread fails the test
    // instead of hanging it.
    bool WaitFor(const bool& flag)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return flag; });
    }
    // Locked because another thread may be setting the flag at the same time.
    bool Read(const bool& flag)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return flag;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

} // namespace

TEST(Services, StartTypeOfTheServiceRecord)
{
    const std::string name = ServiceName();
    DWORD startType = 0;
    EXPECT_EQ(QueryServiceStartType(name, startType), ERROR_SERVICE_DOES_NOT_EXIST);
    // Each start type is written over the same record and must read back unchanged.
    for (DWORD type : {SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED}) {
        ASSERT_EQ(CreateService(name, type), ERROR_SUCCESS);
        ASSERT_EQ(QueryServiceStartType(name, startType), ERROR_SUCCESS);
        EXPECT_EQ(startType, type);
    }
    // An empty StartType value gives ERROR_INVALID_DATA instead of some default type.
    FILE* broken = fopen((ServiceRecordDirectory(name) + "/config").c_str(), "w");
    fputs("StartType=\n", broken);
    fclose(broken);
    EXPECT_EQ(QueryServiceStartType(name, startType), ERROR_INVALID_DATA);
}

TEST(Services, StatusIsRecordedWhole)
{
    const std::string name = ServiceName();
    SERVICE_STATUS read;
    EXPECT_EQ(QueryServiceStatus(name, read), ERROR_SERVICE_DOES_NOT_EXIST);
    SERVICE_STATUS status;
    status.dwCurrentState = SERVICE_START_PENDING;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    status.dwCheckPoint = 7;
    status.dwWaitHint = 5000;
    ASSERT_EQ(SetServiceStatus(name, status), ERROR_SUCCESS);
    ASSERT_EQ(QueryServiceStatus(name, read), ERROR_SUCCESS);
    EXPECT_EQ(read.dwCurrentState, SERVICE_START_PENDING);
    // The accepted controls come back as the same bit mask, 1 | 4 = 5.
    EXPECT_EQ(read.dwControlsAccepted, 5u);
    EXPECT_EQ(read.dwCheckPoint, 7u);
    EXPECT_EQ(read.dwWaitHint, 5000u);
}

// The record names the process that reported, until the service stopped.
TEST(Services, TheRecordNamesTheProcessOfTheService)
{
    const std::string name = ServiceName();
    SERVICE_STATUS_PROCESS read;
    EXPECT_EQ(QueryServiceStatusEx(name, read), ERROR_SERVICE_DOES_NOT_EXIST);
    SERVICE_STATUS status;
    for (DWORD state : {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING}) {
        status.dwCurrentState = state;
        ASSERT_EQ(SetServiceStatus(name, status), ERROR_SUCCESS);
        ASSERT_EQ(QueryServiceStatusEx(name, read), ERROR_SUCCESS);
        EXPECT_EQ(read.dwCurrentState, state);
        // Every state except stopped records the reporting process's id; SERVICE_STOPPED below
        // clears it to 0.
        EXPECT_EQ(read.dwProcessId, static_cast<DWORD>(getpid())) << state;
    }
    status.dwCurrentState = SERVICE_STOPPED;
    ASSERT_EQ(SetServiceStatus(name, status), ERROR_SUCCESS);
    ASSERT_EQ(QueryServiceStatusEx(name, read), ERROR_SUCCESS);
    EXPECT_EQ(read.dwProcessId, 0u);
}

TEST(Services, ControlsReachTheRegisteredHandlerWhileTheServiceRuns)
{
    const std::string name = ServiceName();
    // With no dispatcher running there is no handler, so the control is refused.
    EXPECT_FALSE(ControlService(SERVICE_CONTROL_STOP));
    DWORD received = 0;
    bool ran = false;
    EXPECT_TRUE(StartServiceCtrlDispatcher(name, [&] {
        ran = true;
        // The handler is registered from inside the service's main function, while the dispatcher
        // runs it.
        ASSERT_TRUE(RegisterServiceCtrlHandler(name, [&](DWORD control) { received = control; }));
        EXPECT_TRUE(ControlService(SERVICE_CONTROL_SHUTDOWN));
        // One dispatcher per process.
        EXPECT_FALSE(StartServiceCtrlDispatcher(name, [] {}));
    }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(received, SERVICE_CONTROL_SHUTDOWN);
    // After the dispatcher returns, the handler is gone and controls fail again.
    EXPECT_FALSE(ControlService(SERVICE_CONTROL_STOP));
}

// The handler's owner goes when the dispatcher returns, so a stop request that
// is still in the handler must hold the dispatcher back.
TEST(Services, TheDispatcherReturnsOnlyAfterTheHandlerCallsEnded)
{
    const std::string name = ServiceName();
    CFlags flags;
    bool registered = false, inHandler = false, release = false, dispatcherReturned = false;
    bool returnedDuringCall = false;
    std::thread dispatcher([&] {
        EXPECT_TRUE(StartServiceCtrlDispatcher(name, [&] {
            ASSERT_TRUE(RegisterServiceCtrlHandler(name, [&](DWORD control) {
                if (control != SERVICE_CONTROL_STOP)
                    return;
                flags.Set(inHandler);
                EXPECT_TRUE(flags.WaitFor(release));
                // Records whether the dispatcher had already returned while this call was still
                // inside the handler; it must not have.
                returnedDuringCall = flags.Read(dispatcherReturned);
            }));
            flags.Set(registered);
            // The service ends while the stop request is in its handler.
            EXPECT_TRUE(flags.WaitFor(inHandler));
        }));
        flags.Set(dispatcherReturned);
    });
    std::thread stop([&] {
        ASSERT_TRUE(flags.WaitFor(registered));
        EXPECT_TRUE(ControlService(SERVICE_CONTROL_STOP));
    });
    EXPECT_TRUE(flags.WaitFor(inHandler));
    // Once the handler is forgotten, a dispatcher that does not wait returns now.
    EXPECT_TRUE(HvaTest::WaitUntil([] { return !ControlService(SERVICE_CONTROL_INTERROGATE); }));
    flags.Set(release);
    stop.join();
    dispatcher.join();
    EXPECT_FALSE(returnedDuringCall);
    EXPECT_TRUE(flags.Read(dispatcherReturned));
}

TEST(Services, RunningAndStoppingAreToldToSystemd)
{
    HvaTest::CTempDir directory;
    const std::string path = directory.File("notify");
    const int receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and at most size minus one bytes are copied, so sun_path stays
    // NUL-terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const std::string name = ServiceName();
    // Without NOTIFY_SOCKET nothing is sent and the call returns false.
    EXPECT_FALSE(NotifySystemd("READY=1"));
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    SERVICE_STATUS status;
    // Only the running and stop-pending reports send a message; start-pending sends nothing.
    for (DWORD state : {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING}) {
        status.dwCurrentState = state;
        SetServiceStatus(name, status);
    }
    unsetenv("NOTIFY_SOCKET");

    std::string messages;
    char buffer[64];
    pollfd entry{receiver, POLLIN, 0};
    // A poll timeout of 0 drains only the datagrams already queued. Each recv takes one message,
    // and ";" marks where it ended.
    while (poll(&entry, 1, 0) == 1) {
        const ssize_t got = recv(receiver, buffer, sizeof buffer, 0);
        messages.append(buffer, static_cast<size_t>(got)).append(";");
    }
    EXPECT_EQ(messages, "READY=1;STOPPING=1;");
    close(receiver);
}
