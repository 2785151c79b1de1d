// The command queue: its workers, its order, its stop, and the lines its stop
// leaves at the log server stand-in.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AddonTestSupport.h"
#include "KIPCTestSupport.h"
#include "support/PlatformRoot.h"
#include "support/TressamoServer.h"
#include "zelk/ZelkClientAgent/kipc/CmdQueue.h"

using HvaTest::CTressamoServer;

namespace {

class CmdQueueTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_logServer.Started()) << m_logServer.Output();
        AddonTest::ResetDebugLog();
    }

    HvaTest::CTempPlatformRoot m_root;
    CTressamoServer m_logServer;
};

// A job that records its handling.
struct CJob {
    // Each producer numbers its jobs producer * 100 + i, so all 200 jobs are distinct; producer
    // 2's eighth job is 207.
    int number;
};

// The trace lines stop leaves at the log server: this one after every worker ends, and the next
// one when the limit runs out first.
constexpr const char* DONE_LINE =
    "[CmdQueue][stop] all working(producers & consumers) threads are terminated successfully";
constexpr const char* TIMEOUT_LINE =
    "[CmdQueue][stop] Time out occurred! Not sure whether all working(producers & consumers) threads are terminated";

} // namespace

TEST_F(CmdQueueTest, JobsOfSeveralProducersAreHandledInPushOrder)
{
    std::mutex lock;
    std::vector<int> pushed, handled;
    CmdQueue queue(1, "Order");
    // The first callback handles a job and owns it from then on. The second receives each job that
    // stop drops, as the stuck-queue test counts.
    queue.StartWorkers(
        [&](CmdQueue::CEntry& entry) {
            auto* job = static_cast<CJob*>(entry.job);
            std::lock_guard<std::mutex> guard(lock);
            handled.push_back(job->number);
            delete job;
        },
        [](CmdQueue::CEntry& entry) { delete static_cast<CJob*>(entry.job); });
    std::vector<std::thread> producers;
    for (int producer = 0; producer < 4; ++producer) {
        // The producer index is captured by value because the loop variable changes while the
        // threads run.
        producers.emplace_back([&, producer] {
            for (int i = 0; i < 50; ++i) {
                // The push and its record under one lock: the record is the push order.
                std::lock_guard<std::mutex> guard(lock);
                const int number = producer * 100 + i;
                // An ASSERT failure here returns only from the thread's lambda, not from the test.
                // A push that succeeds returns 0.
                ASSERT_EQ(queue.push(0, new CJob{number}), 0);
                pushed.push_back(number);
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    // All producers are joined first, so all 200 jobs are queued before stop waits for them to
    // drain.
    EXPECT_EQ(queue.stop(10000), 0);
    // Equal vectors show every job was handled exactly once, in the global push order.
    EXPECT_EQ(handled, pushed);
}

TEST_F(CmdQueueTest, AStoppedQueueRefusesPushesAndAnEmptyOneStopsAtOnce)
{
    CmdQueue queue(2, "Empty");
    queue.StartWorkers([](CmdQueue::CEntry&) {}, [](CmdQueue::CEntry&) {});
    // The limit is large, so a stop that did not return at once on an empty queue would make this
    // test visibly slow.
    EXPECT_EQ(queue.stop(600000), 0);
    CJob job{1};
    // A push after stop returns -2 and does not take the job, so a stack object is enough here.
    EXPECT_EQ(queue.push(0, &job), -2);
    EXPECT_TRUE(KIPCTest::HasTrace(m_logServer, DONE_LINE));
}

TEST_F(CmdQueueTest, AQueueThatDoesNotDrainIsStoppedAtTheLimitAndItsJobsFreed)
{
    std::mutex lock;
    std::condition_variable changed;
    bool blocked = false, release = false, finished = false;
    std::atomic<int> discarded{0};
    CmdQueue queue(1, "Stuck");
    queue.StartWorkers(
        [&](CmdQueue::CEntry& entry) {
            std::unique_lock<std::mutex> guard(lock);
            blocked = true;
            changed.notify_all();
            // The only worker stays inside this handler, with job 1, until the test sets release.
            // The wait frees the lock while it sleeps.
            changed.wait(guard, [&] { return release; });
            delete static_cast<CJob*>(entry.job);
            finished = true;
            changed.notify_all();
        },
        [&](CmdQueue::CEntry& entry) {
            ++discarded;
            delete static_cast<CJob*>(entry.job);
        });
    ASSERT_EQ(queue.push(0, new CJob{1}), 0);
    {
        std::unique_lock<std::mutex> guard(lock);
        // Jobs 2 and 3 are pushed only once the worker is busy, so both stay queued behind job 1.
        changed.wait(guard, [&] { return blocked; });
    }
    ASSERT_EQ(queue.push(0, new CJob{2}), 0);
    ASSERT_EQ(queue.push(0, new CJob{3}), 0);
    const auto start = std::chrono::steady_clock::now();
    // With the worker stuck, stop returns -1 once its limit runs out.
    EXPECT_EQ(queue.stop(2000), -1);
    // Two rounds of a whole second while the queue held jobs, then the wait for the worker.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The two queued jobs go to the discard callback; job 1 is still held by the handler.
    EXPECT_EQ(discarded, 2);
    EXPECT_TRUE(KIPCTest::HasTrace(m_logServer, TIMEOUT_LINE));
    EXPECT_TRUE(KIPCTest::HasTrace(m_logServer, "[CmdQueue][stop] A job still queued is dropped and freed"));
    // The worker, left running, ends its job before the test's state goes.
    std::unique_lock<std::mutex> guard(lock);
    // The test waits for the worker to finish because the handler refers to this test's locals.
    release = true;
    changed.notify_all();
    changed.wait(guard, [&] { return finished; });
}

TEST_F(CmdQueueTest, TwoQueuesOfOneNameInAProcessStopTogether)
{
    CmdQueue first(1, "Same");
    // The second queue shares the first one's name; its refused push below shows that stopping the
    // first also stopped it.
    CmdQueue second(1, "Same");
    first.StartWorkers([](CmdQueue::CEntry&) {}, [](CmdQueue::CEntry&) {});
    second.StartWorkers([](CmdQueue::CEntry&) {}, [](CmdQueue::CEntry&) {});
    EXPECT_EQ(first.stop(10000), 0);
    CJob job{1};
    EXPECT_EQ(second.push(0, &job), -2);
    EXPECT_EQ(second.stop(10000), 0);
}
