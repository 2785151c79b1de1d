// Services that the system hosts (records without a program), their start
// types and pending states held until a tick count; and the Windows version
// record.
#include <gtest/gtest.h>

#include "platform/Services.h"
#include "platform/TickCount.h"
#include "platform/WindowsVersion.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;

namespace {

DWORD State(const char* name)
{
    SERVICE_STATUS status;
    // A failed query is recorded as a test failure.
    EXPECT_EQ(QueryServiceStatus(name, status), ERROR_SUCCESS);
    return status.dwCurrentState;
}

TEST(HostedServices, StartAndStopWithoutAProgramUnlessDisabled)
{
    HvaTest::CTempPlatformRoot root;
    ASSERT_EQ(CreateHostedService("SharedAccess", SERVICE_DISABLED), ERROR_SUCCESS);
    // Lookup ignores case: the service made as "SharedAccess" is found as "sharedaccess".
    EXPECT_TRUE(IsHostedService("sharedaccess"));
    // A disabled service refuses to start and stays stopped until its start type changes.
    EXPECT_EQ(StartService("SharedAccess"), ERROR_SERVICE_DISABLED);
    EXPECT_EQ(State("SharedAccess"), SERVICE_STOPPED);
    ASSERT_EQ(ChangeServiceStartType("SharedAccess", SERVICE_DEMAND_START), ERROR_SUCCESS);
    DWORD startType = 0;
    ASSERT_EQ(QueryServiceStartType("SharedAccess", startType), ERROR_SUCCESS);
    EXPECT_EQ(startType, SERVICE_DEMAND_START);
    EXPECT_EQ(StartService("SharedAccess"), ERROR_SUCCESS);
    EXPECT_EQ(State("SharedAccess"), SERVICE_RUNNING);
    EXPECT_EQ(StartService("SharedAccess"), ERROR_SERVICE_ALREADY_RUNNING);
    SERVICE_STATUS_PROCESS status;
    // The status filled in is the state before the stop, while the next query shows it stopped.
    EXPECT_EQ(StopService("SharedAccess", status), ERROR_SUCCESS);
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(State("SharedAccess"), SERVICE_STOPPED);
    EXPECT_EQ(ChangeServiceStartType("Missing", SERVICE_DISABLED), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST(HostedServices, HoldAPendingStateUntilTheTickAndNoteEachQuery)
{
    HvaTest::CTempPlatformRoot root;
    FreezeTickCount(true);
    ASSERT_EQ(CreateHostedService("SharedAccess", SERVICE_AUTO_START), ERROR_SUCCESS);
    const DWORD start = GetTickCount();
    // Arguments are name, pending state, tick and final state. Queries report the pending state
    // until the tick count reaches start + 2000, then the final state.
    ASSERT_EQ(HoldServiceState("SharedAccess", SERVICE_STOP_PENDING, start + 2000, SERVICE_STOPPED), ERROR_SUCCESS);
    EXPECT_EQ(State("SharedAccess"), SERVICE_STOP_PENDING);
    AdvanceTickCount(1999);
    EXPECT_EQ(State("SharedAccess"), SERVICE_STOP_PENDING);
    AdvanceTickCount(1);
    EXPECT_EQ(State("SharedAccess"), SERVICE_STOPPED);
    // Each query's tick is noted in order, one per call to State above.
    EXPECT_EQ(ServiceQueryTicks("SharedAccess"), (std::vector<DWORD>{start, start + 1999, start + 2000}));
    FreezeTickCount(false);
}

TEST(WindowsVersionRecord, DefaultsTo10AndReadsTheRecord)
{
    HvaTest::CTempPlatformRoot root;
    OSVERSIONINFO info;
    ASSERT_TRUE(GetVersionEx(info));
    // With no version record, 10.0 is reported.
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    ASSERT_EQ(SetWindowsVersion(5, 1, 2600), 0);
    ASSERT_TRUE(GetVersionEx(info));
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(info.dwBuildNumber, 2600u);
    // The platform id is NT for a set version too.
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
}

} // namespace
