// The wake-up of the main thread: the handler runs on the thread whose
// message loop watches, for wake-ups from other threads, also for those
// that came before the loop ran, and never once the watch has ended.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <wx/evtloop.h>

#include "core/MainThreadWake.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the loop until the handler ran the number of times or the generous
// limit passed; the number of runs.
int DispatchUntil(wxEventLoopBase& loop, const std::atomic<int>& runs, int wanted)
{
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (runs < wanted && Clock::now() < end)
        loop.DispatchTimeout(100);
    return runs;
}

class MainThreadWakeTest : public testing::Test {
protected:
    MainThreadWakeTest() : m_activator(&m_loop) {}

    // The loop of the service, which has no display: the sources that
    // the test program's console traits add are this loop's.
    wxConsoleEventLoop m_loop;
    wxEventLoopActivator m_activator;
    ZorAgent::CMainThreadWake m_wake;
    std::atomic<int> m_runs{0};
    std::thread::id m_ranOn;
};

TEST_F(MainThreadWakeTest, AWakeFromAnotherThreadRunsTheHandlerOnTheWatchingThread)
{
    ASSERT_TRUE(m_wake.Watch([this] {
        m_ranOn = std::this_thread::get_id();
        ++m_runs;
    }));
    std::thread other([this] { m_wake.Wake(); });
    EXPECT_EQ(DispatchUntil(m_loop, m_runs, 1), 1);
    other.join();
    EXPECT_EQ(m_ranOn, std::this_thread::get_id());
}

TEST_F(MainThreadWakeTest, WakesBeforeTheLoopRunsAreHandledOnceWhenItDoes)
{
    m_wake.Wake();
    ASSERT_TRUE(m_wake.Watch([this] { ++m_runs; }));
    m_wake.Wake();
    EXPECT_EQ(DispatchUntil(m_loop, m_runs, 1), 1);
    // Nothing more is pending.
    EXPECT_EQ(m_loop.DispatchTimeout(0), -1);
    EXPECT_EQ(m_runs, 1);
}

TEST_F(MainThreadWakeTest, AfterTheWatchEndsAWakeCallsNothing)
{
    ASSERT_TRUE(m_wake.Watch([this] { ++m_runs; }));
    m_wake.Unwatch();
    std::thread other([this] { m_wake.Wake(); });
    other.join();
    EXPECT_EQ(m_loop.DispatchTimeout(0), -1);
    EXPECT_EQ(m_runs, 0);
}

} // namespace
