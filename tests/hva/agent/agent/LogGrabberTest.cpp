/*
 * Checks that a log grabber captures into a string only the messages of the thread it is given,
 * while the messages it is not told to keep still reach the agent's log. The fixture logs on the
 * calling thread into a capture that stands for the agent's log. CWorker gives a second thread
 * whose jobs run one at a time, so a test can interleave two threads step by step. After every
 * grabber is destroyed, the agent's log must again be the active target. A last test checks that
 * tokenizing appends the non-empty pieces to a list.
 */
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/LogGrabber.h"
#include "core/Tokenize.h"
#include "rpc/base/Log.h"
#include "support/LogCapture.h"

using ZorAgent::CLogGrabber;

namespace {

// Stands for the agent's log; messages of every thread reach it at once.
class LogGrabber : public testing::Test {
protected:
    // Logging on the calling thread makes each message reach the capture before the log call
    // returns, so the checks right after a scope see everything.
    void SetUp() override { ZorRpc::SetLogOnCallingThread(true); }
    void TearDown() override { ZorRpc::SetLogOnCallingThread(false); }

    HvaTest::CLogCapture m_agentLog;
};

// A worker that runs one job at a time when asked, so a test can interleave
// two threads' grabbers and messages.
class CWorker {
public:
    // m_thread is declared last, so the mutex, condition and flags exist before Loop starts on the
    // new thread.
    CWorker() : m_thread([this] { Loop(); }) {}
    ~CWorker()
    {
        // A null job sets m_stop; Run returns only once the loop has seen it, so the join below
        // cannot hang.
        Run(nullptr);
        m_thread.join();
    }
    wxThreadIdType Id()
    {
        wxThreadIdType id = 0;
        // The lambda runs on the worker, so the id is the worker's own thread and not the
        // caller's.
        Run([&id] { id = wxThread::GetCurrentId(); });
        return id;
    }
    // Runs the job on the worker and waits for it; null ends the worker.
    void Run(std::function<void()> job)
    {
        // The wait releases the lock so the loop can take the job, and it returns only after
        // m_pending is cleared, so the job's effects are visible to the caller.
        std::unique_lock<std::mutex> lock(m_lock);
        m_job = std::move(job);
        m_stop = !m_job;
        m_pending = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_pending; });
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            // The job runs with m_lock held, so a job that calls Run on the same worker would
            // deadlock.
            m_changed.wait(lock, [this] { return m_pending; });
            if (m_stop) {
                m_pending = false;
                m_changed.notify_all();
                return;
            }
            m_job();
            m_pending = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::function<void()> m_job;
    bool m_pending = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

TEST_F(LogGrabber, CapturesOnlyItsThreadWhileOtherThreadsStillReachTheAgentsLog)
{
    CWorker other;
    wxString text;
    {
        CLogGrabber grabber(&text, wxThread::GetCurrentId(), false, false);
        ZorRpc::LogInfo(L"mine");
        other.Run([] { ZorRpc::LogInfo(L"theirs"); });
    }
    EXPECT_TRUE(text.EndsWith(wxS("mine")));
    EXPECT_FALSE(text.Contains(wxS("theirs")));
    // The grabbed thread's information message is not passed on, so only the other thread's
    // message arrives.
    EXPECT_EQ(m_agentLog.Texts(), std::vector<wxString>{wxS("theirs")});
    EXPECT_EQ(wxLog::GetActiveTarget(), &m_agentLog);
}

TEST_F(LogGrabber, WithoutPassThroughOnlySeriousMessagesGoOn)
{
    wxString text;
    {
        CLogGrabber grabber(&text, wxThread::GetCurrentId(), false, false);
        ZorRpc::LogInfo(L"information");
        ZorRpc::LogWarning(L"warning");
        ZorRpc::LogError(L"error");
    }
    EXPECT_TRUE(text.Contains(wxS("information")));
    EXPECT_TRUE(text.Contains(wxS("Warning: warning")));
    EXPECT_TRUE(text.Contains(wxS("Error: error")));
    // Three messages separated by two line ends: the captured text has no trailing line end.
    EXPECT_EQ(text.Freq('\n'), 2);
    // Warnings and errors still reach the agent's log, without the prefixes that the captured text
    // adds.
    EXPECT_EQ(m_agentLog.Texts(), (std::vector<wxString>{wxS("warning"), wxS("error")}));

    wxString all;
    {
        // With pass-through on, an information message goes both into the text and to the agent's
        // log.
        CLogGrabber grabber(&all, 0, true, false);
        ZorRpc::LogInfo(L"information");
    }
    EXPECT_TRUE(all.EndsWith(wxS("information")));
    EXPECT_EQ(m_agentLog.Count(wxS("information")), 1u);
}

TEST_F(LogGrabber, ReplacesBarsInTheCapturedTextOnly)
{
    // The text given to the grabber is emptied before capture, so nothing is appended to it.
    wxString text = wxS("emptied first");
    {
        CLogGrabber grabber(&text, 0, true, true);
        ZorRpc::LogInfo(L"5005|x");
    }
    EXPECT_TRUE(text.EndsWith(wxS("5005!x")));
    EXPECT_FALSE(text.Contains(wxS("emptied first")));
    EXPECT_TRUE(m_agentLog.Contains(wxS("5005|x")));
}

TEST_F(LogGrabber, OverlappingGrabbersOnTwoThreadsLeaveTheAgentsLogInstalled)
{
    CWorker installer;
    wxString activation, install;
    auto* first = new CLogGrabber(&activation, wxThread::GetCurrentId(), false, false);
    CLogGrabber* second = nullptr;
    wxThreadIdType installerId = installer.Id();
    installer.Run([&] { second = new CLogGrabber(&install, installerId, true, true); });
    // The older grabber goes first.
    delete first;
    ZorRpc::LogInfo(L"after the activation");
    installer.Run([] { ZorRpc::LogInfo(L"install|step"); });
    installer.Run([&] { delete second; });
    EXPECT_EQ(wxLog::GetActiveTarget(), &m_agentLog);

    // The main thread's message comes after its grabber is gone, so it is not captured.
    EXPECT_TRUE(activation.empty());
    EXPECT_TRUE(install.EndsWith(wxS("install!step")));
    EXPECT_EQ(m_agentLog.Texts(), (std::vector<wxString>{wxS("after the activation"), wxS("install|step")}));
}

TEST(Tokenize, KeepsTheNonEmptyRunsBetweenDelimiters)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* delimiters;
        std::list<wxString> expected;
    };
    const Case cases[] = {
        {L",,a,,b,", L",", {wxS("a"), wxS("b")}},
        {L"", L",", {}},
        {L"SSL Appl\tCfg\n", L" \t\n", {wxS("SSL"), wxS("Appl"), wxS("Cfg")}},
        {L"one", L",", {wxS("one")}},
        {L",,,", L",", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString(c.text));
        // The preset entry stays first, which shows that tokens are appended to the list.
        std::list<wxString> list{wxS("kept")};
        ZorAgent::TokenizeToList(list, c.text, c.delimiters);
        std::list<wxString> expected = c.expected;
        expected.push_front(wxS("kept"));
        EXPECT_EQ(list, expected);
    }
}
