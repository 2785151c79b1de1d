// The service shell in process: control codes and their answers, and a stop
// that comes while the agent is still starting.
#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "../AgentTestSupport.h"
#include "core/WindowsService.h"
#include "platform/Services.h"
#include "support/LogCapture.h"

namespace HvaTest {
namespace {

using ZorAgent::CWindowsService;

using WindowsServiceTest = CAgentAppFixture;

TEST_F(WindowsServiceTest, ControlCodesOutsideStopAndShutdownAreLoggedAndAnswered)
{
    // Codes 3 and 127 are logged as errors, with the code in six hex digits. 200 draws a warning
    // about a user-defined code instead.
    struct Case {
        ZorPlatform::DWORD code;
        wxLogLevel level;
        const wchar_t* text;
    };
    const Case cases[] = {
        {3, wxLOG_Error, L"CWindowsService::Handler() - Bad service control request: 0x000003"},
        {127, wxLOG_Error, L"CWindowsService::Handler() - Bad service control request: 0x00007f"},
        {200, wxLOG_Warning, L"CWindowsService::Handler() - User-defined control code was not handled successfully."},
    };
    // Each code gets a fresh service and capture. None of them may terminate the agent.
    for (const Case& c : cases) {
        CWindowsService service;
        CLogCapture log;
        service.Handler(c.code);
        wxLog::FlushActive();
        ASSERT_EQ(log.Records().size(), 1u) << c.code;
        EXPECT_EQ(log.Records()[0].level, c.level);
        EXPECT_EQ(log.Records()[0].text, c.text);
        EXPECT_FALSE(App().IsTerminating());
    }
}

TEST_F(WindowsServiceTest, InterrogateChangesNothing)
{
    CWindowsService service;
    CLogCapture log;
    // A new service reports SERVICE_STOPPED, and interrogating it leaves that state and logs
    // nothing.
    service.Handler(ZorPlatform::SERVICE_CONTROL_INTERROGATE);
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(service.Status().dwCurrentState, ZorPlatform::SERVICE_STOPPED);
    EXPECT_FALSE(App().IsTerminating());
}

TEST_F(WindowsServiceTest, StopReportsStopPendingAndTerminates)
{
    CWindowsService service;
    service.Handler(ZorPlatform::SERVICE_CONTROL_STOP);
    EXPECT_EQ(service.Status().dwCurrentState, ZorPlatform::SERVICE_STOP_PENDING);
    EXPECT_TRUE(App().IsTerminating());
}

TEST_F(WindowsServiceTest, ShutdownTerminatesWithoutStopPending)
{
    CWindowsService service;
    // Unlike a stop, a shutdown does not move the state to stop pending.
    service.Handler(ZorPlatform::SERVICE_CONTROL_SHUTDOWN);
    EXPECT_EQ(service.Status().dwCurrentState, ZorPlatform::SERVICE_STOPPED);
    EXPECT_TRUE(App().IsTerminating());
}

// Stopped during start-up, the service never reports running and reports
// stopped at once, without waiting for the application lock.
TEST_F(WindowsServiceTest, StopDuringStartUpReportsStoppedWithoutRunning)
{
    // The lock is held for the whole test, so a Dispatch that waited for it would never return.
    // Once the service has stopped, a later stop request fails.
    App().Terminate(true);
    std::lock_guard<std::mutex> held(App().ApplicationLock());
    CWindowsService service;
    ASSERT_TRUE(service.Dispatch());
    ZorPlatform::SERVICE_STATUS status;
    ASSERT_EQ(ZorPlatform::QueryServiceStatus(ZorAgent::SERVICE_NAME, status), ZorPlatform::ERROR_SUCCESS);
    EXPECT_EQ(status.dwCurrentState, ZorPlatform::SERVICE_STOPPED);
    EXPECT_EQ(status.dwCheckPoint, 0u);
    EXPECT_FALSE(ZorPlatform::ControlService(ZorPlatform::SERVICE_CONTROL_STOP));
}

} // namespace
} // namespace HvaTest
