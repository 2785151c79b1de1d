#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Services.h"
#include "support/TempDir.h"

using namespace ZorPlatform;

namespace {

// Each test has a service name of its own under the program's platform root.
std::string ServiceName()
{
    return std::string("svc-") + testing::UnitTest::GetInstance()->current_test_info()->name();
}

} // namespace

TEST(Services, StartTypeOfTheServiceRecord)
{
    const std::string name = ServiceName();
    DWORD startType = 0;
    EXPECT_EQ(QueryServiceStartType(name, startType), ERROR_SERVICE_DOES_NOT_EXIST);
    for (DWORD type : {SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED}) {
        ASSERT_EQ(CreateService(name, type), ERROR_SUCCESS);
        ASSERT_EQ(QueryServiceStartType(name, startType), ERROR_SUCCESS);
        EXPECT_EQ(startType, type);
    }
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
    EXPECT_EQ(read.dwControlsAccepted, 5u);
    EXPECT_EQ(read.dwCheckPoint, 7u);
    EXPECT_EQ(read.dwWaitHint, 5000u);
}

TEST(Services, ControlsReachTheRegisteredHandlerWhileTheServiceRuns)
{
    const std::string name = ServiceName();
    EXPECT_FALSE(ControlService(SERVICE_CONTROL_STOP));
    DWORD received = 0;
    bool ran = false;
    EXPECT_TRUE(StartServiceCtrlDispatcher(name, [&] {
        ran = true;
        ASSERT_TRUE(RegisterServiceCtrlHandler(name, [&](DWORD control) { received = control; }));
        EXPECT_TRUE(ControlService(SERVICE_CONTROL_SHUTDOWN));
        // One dispatcher per process.
        EXPECT_FALSE(StartServiceCtrlDispatcher(name, [] {}));
    }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(received, SERVICE_CONTROL_SHUTDOWN);
    EXPECT_FALSE(ControlService(SERVICE_CONTROL_STOP));
}

TEST(Services, RunningAndStoppingAreToldToSystemd)
{
    HvaTest::CTempDir directory;
    const std::string path = directory.File("notify");
    const int receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const std::string name = ServiceName();
    EXPECT_FALSE(NotifySystemd("READY=1"));
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    SERVICE_STATUS status;
    for (DWORD state : {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING}) {
        status.dwCurrentState = state;
        SetServiceStatus(name, status);
    }
    unsetenv("NOTIFY_SOCKET");

    std::string messages;
    char buffer[64];
    pollfd entry{receiver, POLLIN, 0};
    while (poll(&entry, 1, 0) == 1) {
        const ssize_t got = recv(receiver, buffer, sizeof buffer, 0);
        messages.append(buffer, static_cast<size_t>(got)).append(";");
    }
    EXPECT_EQ(messages, "READY=1;STOPPING=1;");
    close(receiver);
}
