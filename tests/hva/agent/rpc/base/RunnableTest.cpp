/*
 * Exercises CRunnable through a subclass whose OnRun calls a body supplied by the test. The tests
 * cover TestDestroy as a non-waiting, timed or unlimited wait that ends on requestExit or Awaken,
 * and isRunning before and after join. They also check that a second start on a finished object
 * fails and logs, that an exception escaping OnRun becomes one log line with exit code -1, and how
 * the ideal-processor argument is handled. RunThrowing waits for the exit code and then flushes,
 * so worker messages delivered by the main thread are present when the texts are read.
 */
#include <chrono>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <wx/wxsqlite3.h>

#include "rpc/base/Runnable.h"
#include "support/LogCapture.h"

using namespace ZorRpc;
using Clock = std::chrono::steady_clock;

namespace {

// Re-exports the protected TestDestroy so tests can call it outside a running thread.
class CTestThread : public CRunnable {
public:
    explicit CTestThread(std::function<void(CTestThread&)> body) : m_body(std::move(body)) {}
    const char* GetName() override { return "CTestThread"; }
    using CRunnable::TestDestroy;

protected:
    // The body receives the thread object so it can poll TestDestroy from inside the running
    // thread.
    void OnRun() override { m_body(*this); }

private:
    std::function<void(CTestThread&)> m_body;
};

// Runs a body that throws and returns the thread's exit code and the log.
std::pair<wxThread::ExitCode, std::vector<wxString>> RunThrowing(std::function<void()> thrower)
{
    HvaTest::CLogCapture log;
    // The lambda captures thrower by reference. This holds because Wait returns before RunThrowing
    // does.
    CTestThread thread([&](CTestThread&) { thrower(); });
    EXPECT_TRUE(thread.start());
    wxThread::ExitCode code = thread.Wait();
    wxLog::FlushActive();  // worker-thread messages are delivered by the main thread
    return {code, log.Texts()};
}

// The exit code expected after an exception escapes OnRun: the value -1 carried in the
// pointer-sized ExitCode.
const wxThread::ExitCode FAILED = reinterpret_cast<wxThread::ExitCode>(static_cast<intptr_t>(-1));

} // namespace

TEST(Runnable, TestDestroyWithoutWaitIsFalseUntilExitIsRequested)
{
    CTestThread thread([](CTestThread&) {});
    // The check runs twice to show that a non-waiting check does not turn true on its own. Only
    // requestExit changes the result.
    EXPECT_FALSE(thread.TestDestroy(0));
    EXPECT_FALSE(thread.TestDestroy(0));
    thread.requestExit();
    EXPECT_TRUE(thread.TestDestroy(0));
}

TEST(Runnable, TimedWaitEndsAfterItsTimeOrAtOnceOnExit)
{
    CTestThread thread([](CTestThread&) {});
    auto begin = Clock::now();
    // With no exit request, a 100 ms wait runs its full time and returns false. The 95 ms bound
    // allows for timer granularity.
    EXPECT_FALSE(thread.TestDestroy(100));
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(95));

    thread.requestExit();
    begin = Clock::now();
    // After requestExit, a 10 s wait returns true at once. Five seconds is a loose upper bound.
    EXPECT_TRUE(thread.TestDestroy(10000));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
}

TEST(Runnable, UnlimitedWaitEndsOnAwakenOrExit)
{
    std::atomic<int> wakeups{0};
    std::atomic<bool> stopped{false};
    // Each false return from the unlimited wait counts one wakeup. The true return after
    // requestExit ends the loop.
    CTestThread worker([&](CTestThread& self) {
        while (!self.TestDestroy(CRunnable::s_WaitForever))
            ++wakeups;
        stopped = true;
    });
    ASSERT_TRUE(worker.start());
    EXPECT_TRUE(worker.isRunning());
    worker.Awaken();  // kept if the worker has not reached its wait yet
    // Spins until the single Awaken has been counted, so the exit request cannot overtake it. This
    // is why exactly one wakeup is expected.
    while (wakeups.load() == 0)
        wxThread::Yield();
    worker.requestExit();
    worker.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(wakeups.load(), 1);
    EXPECT_FALSE(worker.isRunning());
}

TEST(Runnable, IsRunningRightAfterStart)
{
    wxMutex gate;
    // The locked gate holds the body inside its run, so isRunning is checked while the thread
    // surely has not finished.
    gate.Lock();
    CTestThread thread([&](CTestThread&) { wxMutexLocker wait(gate); });
    ASSERT_TRUE(thread.start(80));
    EXPECT_TRUE(thread.isRunning());
    gate.Unlock();
    thread.join();
    EXPECT_FALSE(thread.isRunning());
}

TEST(Runnable, StartReportsAThreadThatCannotBeCreated)
{
    int runs = 0;
    CTestThread thread([&](CTestThread&) { ++runs; });
    ASSERT_TRUE(thread.start());
    thread.join();

    // A thread object runs once: creating it again fails, and start says so.
    HvaTest::CLogCapture log;
    EXPECT_FALSE(thread.start());
    EXPECT_TRUE(log.Contains("CRunnable::start() - cannot create thread 'CTestThread'."));
    EXPECT_FALSE(thread.isRunning());
    // The body ran only for the first start.
    EXPECT_EQ(runs, 1);
}

TEST(Runnable, EscapingExceptionsBecomeEvents)
{
    struct Case {
        std::function<void()> thrower;
        const char* want;
    };
    // Each case pairs a thrown value with the start of the one line it logs. A std exception or a
    // database exception gets its code written twice between exclamation marks before the bar. A C
    // string, an unsigned value (shown in hex, so 0xBEEF becomes 0xbeef) or any other type gets a
    // single code. Types that are not recognised read "unknown exception".
    const Case cases[] = {
        {[] { throw std::runtime_error("disk full"); }, "!5001!5001|Thread 'CTestThread': disk full"},
        {[] { throw wxSQLite3Exception(5, "locked"); }, "!3010!3010|Thread 'CTestThread': "},
        {[] { throw "plain text"; }, "5001|Thread 'CTestThread': plain text"},
        {[] { throw 0xBEEFu; }, "5001|Thread 'CTestThread': 0xbeef"},
        {[] { throw 3.5; }, "5001|Thread 'CTestThread': unknown exception"},
    };
    for (const Case& c : cases) {
        auto [code, texts] = RunThrowing(c.thrower);
        EXPECT_EQ(code, FAILED) << c.want;
        ASSERT_EQ(texts.size(), 1u) << c.want;
        EXPECT_TRUE(texts[0].StartsWith(c.want)) << texts[0];
    }
    // A body that returns normally gives a null exit code and logs nothing.
    auto [code, texts] = RunThrowing([] {});
    EXPECT_EQ(code, nullptr);
    EXPECT_TRUE(texts.empty());
}

TEST(Runnable, DatabaseExceptionTextCarriesItsMessage)
{
    // After the prefix, the logged text carries the database exception's own message.
    auto [code, texts] = RunThrowing([] { throw wxSQLite3Exception(5, "table locked"); });
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].Contains("table locked")) << texts[0];
}

TEST(Runnable, NegativeIdealProcessorIsIgnoredAndAMissingOneIsLogged)
{
    class CPinned : public CRunnable {
    public:
        explicit CPinned(int processor) : CRunnable(false, processor, false) {}
        const char* GetName() override { return "CPinned"; }

    protected:
        void OnRun() override {}
    };
    // -1 is skipped without a log line. Processor 0 is accepted. 1 << 20 (1048576) is expected to
    // fail and log the SetThreadIdealProcessor message.
    for (int processor : {-1, 0, 1 << 20}) {
        HvaTest::CLogCapture log;
        CPinned thread(processor);
        ASSERT_TRUE(thread.start());
        thread.join();
        EXPECT_EQ(log.Contains("SetThreadIdealProcessor() failed."), processor == (1 << 20)) << processor;
    }
}
