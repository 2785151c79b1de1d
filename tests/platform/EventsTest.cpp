/*
 * Tests the event, wait and tick-count calls, which follow Win32 rules. Events are created
 * manual-reset or auto-reset, polled or waited on singly or in sets, closed and duplicated. Named
 * events are shared inside the process by exact, case-sensitive name. The tick count can be
 * stopped, set, advanced, moved by Sleep, and seen by a child program. Tests that stop the clock
 * start it again before they end.
 */
#include <thread>

#include <gtest/gtest.h>

#include "platform/Events.h"
#include "platform/Handles.h"
#include "platform/LastError.h"
#include "platform/TickCount.h"
#include "platform/Waits.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentVariable.h"
#include "support/TressamoServer.h"

using namespace ZorPlatform;

TEST(Events, ManualAndAutoResetAsAsked)
{
    // The first argument picks manual reset and the second starts the event signaled. A null name
    // makes an unnamed event.
    HANDLE manual = CreateEvent(true, true, nullptr);
    HANDLE automatic = CreateEvent(false, true, nullptr);
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(automatic, nullptr);
    // A timeout of 0 polls. A manual event stays signaled after a successful wait, so both polls
    // succeed. The auto-reset event is consumed by its first wait, so the second poll times out.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ResetEvent(manual));
    HANDLE both[] = {manual, automatic};
    // The result is WAIT_OBJECT_0 plus the index of the signaled handle. After the reset neither
    // handle is signaled, so the poll times out.
    EXPECT_EQ(WaitForMultipleObjects(2, both, 0), WAIT_TIMEOUT);
    SetEvent(automatic);
    // Only index 1 is set, giving WAIT_OBJECT_0 + 1. The wait also consumes that signal, so only
    // manual can end the next wait.
    EXPECT_EQ(WaitForMultipleObjects(2, both, INFINITE), WAIT_OBJECT_0 + 1);

    // Set by another thread while this one waits.
    std::thread setter([manual] { SetEvent(manual); });
    // Whether the setter runs before or during the wait, manual at index 0 ends it. Joining before
    // the close keeps the thread from touching a closed handle.
    EXPECT_EQ(WaitForMultipleObjects(2, both, INFINITE), WAIT_OBJECT_0);
    setter.join();

    // CloseHandle returns an error code here, not a BOOL. Once closed, the handle fails every
    // later wait, close and set.
    EXPECT_EQ(CloseHandle(manual), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CloseHandle(manual), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(manual));

    // A second handle keeps the event when the first is closed.
    HANDLE copy = nullptr;
    // The copy is written through the third argument. The event lives while any handle to it is
    // open, so the copy can still set and consume it.
    ASSERT_EQ(DuplicateHandle(automatic, 0, copy), ERROR_SUCCESS);
    EXPECT_EQ(CloseHandle(automatic), ERROR_SUCCESS);
    EXPECT_TRUE(SetEvent(copy));
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
    EXPECT_EQ(CloseHandle(copy), ERROR_SUCCESS);
}

TEST(Events, ANameIsSharedWithinTheProcess)
{
    HANDLE first = CreateEvent(true, false, u"PIPE_OBJ_LOCAL_EVENT_7");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateEvent(false, false, u"PIPE_OBJ_LOCAL_EVENT_7");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The lower-case name makes a separate event, which the set below leaves unsignaled.
    HANDLE otherCase = CreateEvent(true, false, u"pipe_obj_local_event_7");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_NE(first, second);
    SetEvent(second);
    // The first creation's kind holds: manual reset.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    // A second poll also succeeds, so the second creation's auto-reset argument was ignored.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(otherCase, 0), WAIT_TIMEOUT);
    for (HANDLE handle : {first, second, otherCase})
        CloseHandle(handle);
    // Once every handle is closed the name is free again.
    HANDLE again = CreateEvent(true, false, u"PIPE_OBJ_LOCAL_EVENT_7");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(again);
}

TEST(TickCount, AStoppedClockMovesOnlyWhenTheTestMovesIt)
{
    FreezeTickCount(true);
    // This places the stopped clock 16 ticks below the 32-bit wrap.
    SetTickCount(0xFFFFFFF0u);
    const DWORD stopped = GetTickCount();
    EXPECT_EQ(stopped, 0xFFFFFFF0u);
    // Time passes while a child program runs; the stopped clock shows none.
    std::string output;
    ASSERT_EQ(HvaTest::RunProgram({"true"}, output), 0);
    EXPECT_EQ(GetTickCount(), stopped);
    // 0xFFFFFFF0 + 0x20 wraps modulo 2^32 to 0x10.
    AdvanceTickCount(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u);
    FreezeTickCount(false);
    // A restarted clock continues from the stopped value. The 60000-tick bound allows slack for
    // the time the test takes.
    const DWORD running = GetTickCount();
    EXPECT_GE(running, 0x10u);
    EXPECT_LT(running, 0x10u + 60000);
}

TEST(TickCount, ASleepOfTestsMovesTheClockInsteadOfWaiting)
{
    FreezeTickCount(true);
    const DWORD before = GetTickCount();
    {
        // While this block's object holds the variable at "1", Sleep advances the stopped clock by
        // the asked milliseconds and returns at once.
        HvaTest::CEnvironmentVariable movesTick(SLEEP_MOVES_TICK_VARIABLE, "1");
        // Ten minutes, which the test would not outlive if they were waited.
        Sleep(600000);
        // Casting the difference to DWORD keeps it right even if the clock wrapped.
        EXPECT_EQ(static_cast<DWORD>(GetTickCount() - before), 600000u);
    }
    // Any other value waits: the stopped clock stays.
    HvaTest::CEnvironmentVariable waits(SLEEP_MOVES_TICK_VARIABLE, "0");
    Sleep(1);
    EXPECT_EQ(static_cast<DWORD>(GetTickCount() - before), 600000u);
    FreezeTickCount(false);
}

TEST(TickCount, MovesWrapsAndReachesChildPrograms)
{
    // The clock runs here. 0xFFFFFF00 + 0x200 wraps to 0x100 plus the elapsed ticks, well below
    // 0x10000.
    SetTickCount(0xFFFFFF00u);
    DWORD before = GetTickCount();
    AdvanceTickCount(0x200);
    DWORD after = GetTickCount();
    EXPECT_LT(after, 0x10000u);  // wrapped past 2^32
    EXPECT_GE(static_cast<DWORD>(after - before), 0x200u);

    SetTickCount(3000000000u);
    HvaTest::CTressamoServer server;
    ASSERT_TRUE(server.Started()) << server.Output();
    unsigned long pid = 0, tick = 0;
    // The child's "ready" marker must carry two numbers, its pid and the tick count it saw. That
    // count starts from the value set above.
    ASSERT_EQ(std::sscanf(server.Marker("ready").c_str(), "%lu %lu", &pid, &tick), 2);
    EXPECT_GE(tick, 3000000000ul);
    EXPECT_LT(tick, 3000000000ul + 60000);
}
