/*
 * Tests the agent's log watcher end to end: parsing of coded log text, storing of events from
 * logging threads, holding them pending while another connection locks the main database, dropping
 * the oldest past a limit with one warning that counts them, the lost count a stop leaves on file,
 * and the CFailureRun summary of repeated store failures. The fixture upgrades the schemas, makes
 * a CRecordingWatcher the active wx log target, and restores the previous target in TearDown.
 * Helpers take events with GetAgentEvents, and only the receipt's Delivered removes them. The
 * database is locked by lowering the busy wait limits and holding an exclusive transaction on a
 * second connection.
 */
#include <algorithm>
#include <climits>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/apptrait.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include "DatabaseTestSupport.h"
#include "core/AgentEventText.h"
#include "core/AgentLogWatcher.h"
#include "core/SchemaUpgrade.h"
#include "platform/EventLog.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "support/TempDir.h"

using namespace ZorAgent;
using ZorRpc::CAgentEvent;
using ZorRpc::CAgentEvents;

// Each case gives an input and its expected parse. "!1004!!2001!2001|a" peels two event-log
// prefixes, each record keeping the rest of the text, and leaves "2001|a" as the event.
// "abc|letters" is an event with code 0, but "12345|" and a leading bar are not, so at most four
// characters may come before the bar. "!3010!" with nothing after it writes no record and leaves
// an empty message.
TEST(AgentEventText, PrefixesCodesAndData)
{
    struct Case {
        const wchar_t* text;
        bool isEvent;
        int code;
        const wchar_t* data;
        std::vector<std::pair<unsigned long, const wchar_t*>> records;
        const wchar_t* message;
    };
    const Case cases[] = {
        {L"2000|", true, 2000, L"", {}, L"2000|"},
        {L"3007|C:\\x|access denied", true, 3007, L"C:\\x|access denied", {}, L"3007|C:\\x|access denied"},
        {L"!3010!Unable to open it.", false, 0, L"", {{3010, L"Unable to open it."}}, L"Unable to open it."},
        {L"!5001!5001|Thread t: m", true, 5001, L"Thread t: m", {{5001, L"5001|Thread t: m"}}, L"5001|Thread t: m"},
        {L"12345|five before the bar", false, 0, L"", {}, L"12345|five before the bar"},
        {L"|starts with a bar", false, 0, L"", {}, L"|starts with a bar"},
        {L"abc|letters", true, 0, L"letters", {}, L"abc|letters"},
        {L"!3010!", false, 0, L"", {}, L""},
        {L"!3010 never closed|x", false, 0, L"", {}, L"!3010 never closed|x"},
        {L"!1004!!2001!2001|a", true, 2001, L"a", {{1004, L"!2001!2001|a"}, {2001, L"2001|a"}}, L"2001|a"},
        {L"plain text", false, 0, L"", {}, L"plain text"},
    };
    for (const Case& c : cases) {
        // Labels each failure with the input text, so a failing case in the loop can be told
        // apart.
        SCOPED_TRACE(wxString(c.text));
        CAgentEventText parsed = ParseAgentEventText(c.text);
        EXPECT_EQ(parsed.isEvent, c.isEvent);
        EXPECT_EQ(parsed.code, c.code);
        EXPECT_EQ(parsed.data, c.data);
        EXPECT_EQ(parsed.message, c.message);
        // No input in the table starts with a ^ prefix, so none of them carries a time of its own.
        EXPECT_FALSE(parsed.hasTime);
        ASSERT_EQ(parsed.eventLogRecords.size(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(parsed.eventLogRecords[i].code, c.records[i].first);
            EXPECT_EQ(parsed.eventLogRecords[i].text, c.records[i].second);
        }
    }
    // A leading ^seconds^ gives the event its own time and is stripped before the code is read, so
    // "5000|" still parses as code 5000.
    CAgentEventText timed = ParseAgentEventText(L"^1000^5000|");
    EXPECT_TRUE(timed.hasTime);
    EXPECT_EQ(timed.seconds, 1000);
    EXPECT_TRUE(timed.isEvent);
    EXPECT_EQ(timed.code, 5000);
}

namespace {

// Records what the watcher passes on to the debugger output.
class CRecordingWatcher : public CAgentLogWatcher {
public:
    // Returns a copy taken under the lock, because DoLogText may be running on other logging
    // threads at the same moment.
    std::vector<wxString> Lines()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

protected:
    // Collects each line that the base watcher hands on for output, instead of writing it
    // anywhere.
    void DoLogText(const wxString& msg) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back(msg);
    }

private:
    std::mutex m_lock;
    std::vector<wxString> m_lines;
};

// Each test gets a fresh database fixture with upgraded schemas and its own recording watcher
// installed as the wx log target.
class AgentLogWatcher : public HvaTest::CDatabaseFixture {
protected:
    void SetUp() override
    {
        CDatabaseFixture::SetUp();
        // An ASSERT in SetUp stops the test before any logging if the schema upgrade fails.
        ASSERT_TRUE(UpgradeSchemas(true, false));
        m_watcher = new CRecordingWatcher();
        // Keeps the replaced target so that TearDown can restore it before deleting m_watcher.
        // Deleting first would leave wxLog pointing at a freed watcher.
        m_previous = wxLog::SetActiveTarget(m_watcher);
    }
    void TearDown() override
    {
        wxLog::SetActiveTarget(m_previous);
        delete m_watcher;
        // Restores the same limits that UnlockMainDatabase sets, so a test that fails while the
        // database is locked does not pass the lowered limits on to later tests.
        CSqliteDatabase::SetBusyWaitLimits(3000, 120000);
        CDatabaseFixture::TearDown();
    }

    // Every event, the receipt delivered.
    std::vector<const CAgentEvent*> TakeEvents(CAgentEvents& events)
    {
        // Delivered(nullptr) confirms the answer, so every returned event is removed. The returned
        // pointers point into events, which must outlive the list.
        CAgentEventsReceipt receipt;
        CAgentLogWatcher::GetAgentEvents(events, nullptr, receipt);
        receipt.Delivered(nullptr);
        std::vector<const CAgentEvent*> list;
        for (const CAgentEvent* event : events)
            list.push_back(event);
        return list;
    }

    // Another connection's write transaction keeps the watcher from storing.
    void LockMainDatabase()
    {
        // With the busy wait limits lowered, the watcher's store fails quickly on the lock instead
        // of waiting it out.
        CSqliteDatabase::SetBusyWaitLimits(1, 0);
        m_holder = std::make_unique<HvaTest::CPeekDatabase>(File(DB_MAIN));
        // The exclusive transaction on this separate connection is what the watcher's writes
        // collide with until Commit.
        m_holder->Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    }
    void UnlockMainDatabase()
    {
        m_holder->Commit();
        m_holder.reset();
        // Raised again only after the holder connection is closed.
        CSqliteDatabase::SetBusyWaitLimits(3000, 120000);
    }
    // An event that stays pending after the database is free again.
    void LogPendingEvent(const wchar_t* text)
    {
        // The message cannot be stored while the lock is held, so it stays pending. Unlocking
        // alone does not store it.
        LockMainDatabase();
        ZorRpc::LogMessage(text);
        UnlockMainDatabase();
    }
    // A watcher of its own takes the events while another connection holds
    // the main database, and stops before it is free: a stop that cannot
    // store them. Its messages go to the fixture's watcher.
    void StopWithEventsWaiting(int count)
    {
        // The inner block destroys first while the lock is still held, so its stop runs with
        // events it cannot store.
        LockMainDatabase();
        {
            CRecordingWatcher first;
            wxLog::SetActiveTarget(&first);
            for (int i = 0; i < count; ++i)
                ZorRpc::LogMessage(L"6400|%d", i);
            // Restored before first is destroyed, so wxLog never points at a dead watcher.
            wxLog::SetActiveTarget(m_watcher);
        }
        UnlockMainDatabase();
    }
    // The lost count file sits beside the main database, named after it with "-lost" appended.
    std::string LostCountFile() { return std::string(File(DB_MAIN).utf8_str()) + "-lost"; }
    // The data of the events that GetAgentEvents returns; the receipt is left to the caller.
    static std::vector<wxString> DataOf(CAgentEvents& events, CAgentEventsReceipt& receipt)
    {
        // GetAgentEvents is called without confirming the receipt, so the caller decides whether
        // Delivered is ever called.
        CAgentLogWatcher::GetAgentEvents(events, nullptr, receipt);
        std::vector<wxString> data;
        for (const CAgentEvent* event : events)
            data.push_back(event->GetData());
        return data;
    }

    CRecordingWatcher* m_watcher = nullptr;

private:
    wxLog* m_previous = nullptr;
    std::unique_ptr<HvaTest::CPeekDatabase> m_holder;
};

// The records from the given number on.
std::vector<ZorPlatform::CEventLogRecord> EventLogRecords(ZorPlatform::DWORD first)
{
    std::vector<ZorPlatform::CEventLogRecord> records;
    // Uses EXPECT rather than ASSERT because the helper returns a value. A failed read shows up as
    // a failure plus an empty list.
    EXPECT_EQ(ZorPlatform::ReadEventLog(ZorPlatform::EVENTLOG_APPLICATION, first, records), ZorPlatform::ERROR_SUCCESS);
    return records;
}

// The number the next record will get (other tests of the program write records too).
ZorPlatform::DWORD NextRecordNumber()
{
    std::vector<ZorPlatform::CEventLogRecord> records = EventLogRecords(1);
    // Taken as the last record's number plus one, or 1 when the log is empty.
    return records.empty() ? 1 : records.back().recordNumber + 1;
}

} // namespace

// Four threads log 25 messages each, each at its own level and with its own code from 7000 to
// 7003. That lets every stored event be traced back to its thread and level.
TEST_F(AgentLogWatcher, CodedMessagesFromSeveralThreadsAreStoredOnTheirOwnThread)
{
    constexpr int THREADS = 4;
    constexpr int EACH = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < EACH; ++i) {
                switch (t) {
                case 0: ZorRpc::LogError(L"7000|thread %d|%d", t, i); break;
                case 1: ZorRpc::LogWarning(L"7001|thread %d|%d", t, i); break;
                case 2: ZorRpc::LogInfo(L"7002|thread %d|%d", t, i); break;
                default: ZorRpc::LogMessage(L"7003|thread %d|%d", t, i); break;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // No flush of queued messages: each was stored before its log call returned.
    CAgentEvents events;
    std::vector<const CAgentEvent*> stored = TakeEvents(events);
    ASSERT_EQ(stored.size(), static_cast<size_t>(THREADS * EACH));
    // Severities by thread: LogError stores 3, LogWarning 2, LogInfo 1 and LogMessage 0.
    const int severities[THREADS] = {3, 2, 1, 0};
    int seen[THREADS] = {};
    for (const CAgentEvent* event : stored) {
        // The code minus 7000 is the thread index. The ASSERT guards the array accesses below
        // against a stray code.
        int t = event->GetEventCode() - 7000;
        ASSERT_TRUE(t >= 0 && t < THREADS);
        EXPECT_EQ(event->GetSeverity(), severities[t]);
        // Each thread's events in the order it logged them.
        EXPECT_EQ(event->GetData(), wxString::Format(wxS("thread %d|%d"), t, seen[t]++));
        // JTime is in milliseconds and Time in seconds, so JTime must lie within 500 of Time ×
        // 1000. For example, Time 1000 allows JTime from 999500 to 1000500.
        EXPECT_NEAR(static_cast<double>(event->GetJTime()), static_cast<double>(event->GetTime()) * 1000, 500);
    }
    // Thread 0's coded errors raise the agent's status level to ERROR.
    EXPECT_EQ(App().GetAgentStatusLevel(), STATUS_LEVEL_ERROR);
}

// Each "!code!" prefix writes an event-log record whose only string is the text after the prefix.
// "!3010!" with nothing after it writes none, hence two records.
TEST_F(AgentLogWatcher, EventLogPrefixesWriteRecordsOfTheMessageTable)
{
    ZorPlatform::DWORD first = NextRecordNumber();
    ZorRpc::LogError(L"!3010!Unable to read|it");
    ZorRpc::LogError(L"!5001!5001|Thread t: m");
    ZorRpc::LogError(L"!3010!");
    std::vector<ZorPlatform::CEventLogRecord> records = EventLogRecords(first);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].eventId, 0xC0000BC2u);
    // The expectations pair code 3010 with category 3 and code 5001 with category 5.
    EXPECT_EQ(records[0].eventCategory, 3);
    EXPECT_EQ(records[0].eventType, ZorPlatform::EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(records[0].sourceName, "Halvane Agent");
    EXPECT_EQ(records[0].strings, std::vector<std::string>{"Unable to read|it"});
    EXPECT_EQ(records[1].eventId, 0xC0001389u);
    EXPECT_EQ(records[1].eventCategory, 5);
    EXPECT_EQ(records[1].strings, std::vector<std::string>{"5001|Thread t: m"});

    CAgentEvents events;
    // "Unable to read|it" has too many characters before its bar to be an event, and "!3010!"
    // leaves nothing behind. Only "5001|Thread t: m" is stored.
    std::vector<const CAgentEvent*> stored = TakeEvents(events);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->GetEventCode(), 5001);
    EXPECT_EQ(stored[0]->GetData(), "Thread t: m");
}

// Fifty identical store failures write a single record at once. The next successful store ends the
// run and writes the same text with its count.
TEST_F(AgentLogWatcher, ARunOfIdenticalStoreFailuresIsRecordedOnceWithItsCount)
{
    const ZorPlatform::DWORD first = NextRecordNumber();
    LockMainDatabase();
    for (int i = 0; i < 50; ++i)
        ZorRpc::LogMessage(L"6050|%d", i);
    std::vector<ZorPlatform::CEventLogRecord> records = EventLogRecords(first);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eventId, 0xC0000BC2u);
    ASSERT_EQ(records[0].strings.size(), 1u);
    const std::string failure = records[0].strings[0];
    // The record holds the store's error text, and the test expects it to mention the lock.
    EXPECT_NE(failure.find("locked"), std::string::npos) << failure;
    // The store that succeeds ends the run.
    UnlockMainDatabase();
    ZorRpc::LogMessage(L"6051|stored");
    records = EventLogRecords(first);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].eventId, 0xC0000BC2u);
    EXPECT_EQ(records[1].strings, std::vector<std::string>{failure + " (50 times in a row)"});

    // So does the watcher's stop.
    {
        CRecordingWatcher watcher;
        wxLog* before = wxLog::SetActiveTarget(&watcher);
        LockMainDatabase();
        for (int i = 0; i < 3; ++i)
            ZorRpc::LogMessage(L"6052|%d", i);
        // Restored before the block ends, so the watcher's destructor runs while it is no longer
        // the active target.
        wxLog::SetActiveTarget(before);
    }
    UnlockMainDatabase();
    records = EventLogRecords(first);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].strings, std::vector<std::string>{failure});
    EXPECT_EQ(records[3].strings, std::vector<std::string>{failure + " (3 times in a row)"});
}

// The first failure is told at once and identical repeats are silent. A different text tells the
// finished run's count and then itself. An empty text is neither counted nor ends the run, so
// "full", "", "full" then End tells "full (2 times in a row)". End after a run has closed tells
// nothing, and the next "full" starts a new run.
TEST(FailureRun, TellsTheFirstFailureAtOnceAndItsRepeatsWhenTheRunEnds)
{
    // Each step: a failure's text, or none for the end of the run; the texts told.
    struct Step {
        const wchar_t* failure;
        std::vector<wxString> told;
    };
    const Step steps[] = {
        {L"full", {wxS("full")}},
        {L"full", {}},
        {L"full", {}},
        {L"locked", {wxS("full (3 times in a row)"), wxS("locked")}},
        {nullptr, {}},
        {L"full", {wxS("full")}},
        {L"", {}},
        {L"full", {}},
        {nullptr, {wxS("full (2 times in a row)")}},
        {L"full", {wxS("full")}},
    };
    CFailureRun run;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.failure ? wxString(step.failure) : wxString(wxS("(end)")));
        // Each step is either Failed with the text or End. The whole list of texts to tell is
        // compared.
        EXPECT_EQ(step.failure ? run.Failed(step.failure) : run.End(), step.told);
    }
}

// "^1000^" sets Time to 1000 seconds and JTime to 1000 × 1000 = 1000000 milliseconds, in place of
// the current time.
TEST_F(AgentLogWatcher, ATimePrefixGivesTheEventItsOwnTime)
{
    ZorRpc::LogWarning(L"^1000^5000|");
    CAgentEvents events;
    std::vector<const CAgentEvent*> stored = TakeEvents(events);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->GetEventCode(), 5000);
    EXPECT_EQ(stored[0]->GetTime(), 1000);
    EXPECT_EQ(stored[0]->GetJTime(), 1000000);
}

// Three of the four messages reach output: the plain info, the warning with its "!3010!" prefix
// stripped, and the coded info logged while the "Appl" trace mask is on. "5005|" logged at info
// level without the mask is not passed on.
TEST_F(AgentLogWatcher, PassesOnPlainMessagesAndSeriousEventsWithoutTheirPrefixes)
{
    ZorRpc::LogInfo(L"plain text");
    ZorRpc::LogInfo(L"5005|");
    ZorRpc::LogWarning(L"!3010!3005|warned");
    wxLog::AddTraceMask(wxS("Appl"));
    ZorRpc::LogInfo(L"5006|traced");
    wxLog::RemoveTraceMask(wxS("Appl"));
    std::vector<wxString> lines = m_watcher->Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].EndsWith(wxS("plain text")));
    EXPECT_TRUE(lines[1].EndsWith(wxS("3005|warned")));
    EXPECT_FALSE(lines[1].Contains(wxS("!3010!")));
    EXPECT_TRUE(lines[2].EndsWith(wxS("5006|traced")));
}

// Only coded events raise the level, and the level never falls. A coded info leaves NONE, an
// uncoded error leaves MESSAGE, and a message after a warning leaves WARNING.
TEST_F(AgentLogWatcher, TheStatusLevelRisesWithCodedEventsOnly)
{
    struct Step {
        wxLogLevel level;
        const wchar_t* text;
        int expected;
    };
    const Step steps[] = {
        {wxLOG_Info, L"5000|info", STATUS_LEVEL_NONE},        {wxLOG_Message, L"5000|message", STATUS_LEVEL_MESSAGE},
        {wxLOG_Error, L"an error without a code", STATUS_LEVEL_MESSAGE},
        {wxLOG_Warning, L"5000|warning", STATUS_LEVEL_WARNING}, {wxLOG_Message, L"5000|message", STATUS_LEVEL_WARNING},
        {wxLOG_Error, L"5000|error", STATUS_LEVEL_ERROR},       {wxLOG_FatalError, L"5000|fatal", STATUS_LEVEL_FATAL},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(wxString(step.text));
        // On a worker: the main thread's log aborts the program after a fatal error.
        std::thread([&step] { ZorRpc::LogText(step.level, step.text); }).join();
        EXPECT_EQ(App().GetAgentStatusLevel(), step.expected);
    }
    // Only the reset brings the level back to NONE.
    App().ResetAgentStatusLevel();
    EXPECT_EQ(App().GetAgentStatusLevel(), STATUS_LEVEL_NONE);
}

// Of 1100 messages logged while the database is locked, the 1024 oldest wait as pending and the
// other 76 are dropped. GetAgentEvents lists the pending ones first, then the stored "before",
// which makes 1025.
TEST_F(AgentLogWatcher, EventsWaitWhileTheDatabaseIsLockedAndAreStoredInOrderAfterwards)
{
    ZorRpc::LogMessage(L"6000|before");
    LockMainDatabase();
    for (int i = 0; i < 1100; ++i)
        ZorRpc::LogMessage(L"6001|%d", i);
    {
        // Readers still see the database: the 1024 oldest wait, the stored one is there.
        CAgentEvents events;
        CAgentEventsReceipt receipt;
        CAgentLogWatcher::GetAgentEvents(events, nullptr, receipt);
        ASSERT_EQ(events.GetCount(), 1025u);
        EXPECT_EQ(events.Get(0)->GetData(), "0");
        EXPECT_EQ(events.Get(1023)->GetData(), "1023");
        EXPECT_EQ(events.Get(1024)->GetData(), "before");
    }
    // After unlocking, storing "after" also stores the waiting events. The result is 1 + 1024 + 1
    // + 1 warning = 1027, with "before" first and the pending ones in their order.
    UnlockMainDatabase();
    ZorRpc::LogMessage(L"6002|after");

    CAgentEvents events;
    std::vector<const CAgentEvent*> stored = TakeEvents(events);
    ASSERT_EQ(stored.size(), 1027u);
    EXPECT_EQ(stored.front()->GetData(), "before");
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(stored[static_cast<size_t>(i) + 1]->GetData(), wxString::Format(wxS("%d"), i));
    EXPECT_EQ(stored[1025]->GetData(), "after");
    // The 76 that found no room are counted by the warning, stored with them.
    EXPECT_EQ(stored.back()->GetEventCode(), CAgentLogWatcher::s_DroppedEventsCode);
    EXPECT_EQ(stored.back()->GetData(), "76");
    CAgentEvents again;
    // Delivered removed all 1027 events, so a second take finds nothing.
    EXPECT_TRUE(TakeEvents(again).empty());
}

// An answer takes the 1024 pending events and is dropped unconfirmed. Giving them back fills the
// pending list, so the ten logged meanwhile are the ones lost, and the warning counts "10".
TEST_F(AgentLogWatcher, EventsGivenBackToAFullListAreCountedAsLost)
{
    LockMainDatabase();
    for (int i = 0; i < 1024; ++i)
        ZorRpc::LogMessage(L"6010|%d", i);
    {
        // An answer that takes the waiting events and is never written; ten
        // more wait meanwhile.
        CAgentEvents taken;
        CAgentEventsReceipt receipt;
        // The receipt goes out of scope at the end of the block without Delivered, which gives the
        // taken events back.
        ASSERT_EQ(DataOf(taken, receipt).size(), 1024u);
        for (int i = 0; i < 10; ++i)
            ZorRpc::LogMessage(L"6011|%d", i);
    }
    UnlockMainDatabase();
    ZorRpc::LogMessage(L"6012|after");

    CAgentEvents events;
    std::vector<const CAgentEvent*> stored = TakeEvents(events);
    ASSERT_EQ(stored.size(), 1026u);
    EXPECT_EQ(stored[1023]->GetData(), "1023");
    EXPECT_EQ(stored[1024]->GetData(), "after");
    EXPECT_EQ(stored.back()->GetEventCode(), CAgentLogWatcher::s_DroppedEventsCode);
    EXPECT_EQ(stored.back()->GetData(), "10");
}

TEST_F(AgentLogWatcher, GetAgentEventsRemovesOnlyWhatItReturnedOnceDelivered)
{
    ZorRpc::LogMessage(L"6100|stored 1");
    ZorRpc::LogMessage(L"6100|stored 2");
    LogPendingEvent(L"6101|pending");

    CAgentEvents events;
    CAgentEventsReceipt receipt;
    // Pending events come before stored ones in what GetAgentEvents returns.
    EXPECT_EQ(DataOf(events, receipt), (std::vector<wxString>{wxS("pending"), wxS("stored 1"), wxS("stored 2")}));

    // Arrives while the answer is on its way.
    ZorRpc::LogMessage(L"6102|meanwhile");
    // Delivered removes exactly the three events returned. "meanwhile", logged after the take,
    // survives.
    receipt.Delivered(nullptr);

    CAgentEvents next;
    std::vector<const CAgentEvent*> left = TakeEvents(next);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->GetData(), "meanwhile");
    CAgentEvents last;
    EXPECT_TRUE(TakeEvents(last).empty());
}

TEST_F(AgentLogWatcher, EventsOfAnAnswerThatWasNotWrittenComeAgain)
{
    ZorRpc::LogMessage(L"6200|stored");
    LogPendingEvent(L"6201|pending");
    const std::vector<wxString> both{wxS("pending"), wxS("stored")};
    {
        CAgentEvents events;
        CAgentEventsReceipt receipt;
        // The receipt is destroyed without Delivered, so the second take returns the same two
        // events in the same order.
        EXPECT_EQ(DataOf(events, receipt), both);
    }
    CAgentEvents events;
    CAgentEventsReceipt receipt;
    EXPECT_EQ(DataOf(events, receipt), both);
}

namespace {

// The data of the events with the code, in the order given.
std::vector<wxString> DataWithCode(const std::vector<const CAgentEvent*>& events, int code)
{
    std::vector<wxString> data;
    for (const CAgentEvent* event : events) {
        if (event->GetEventCode() == code)
            data.push_back(event->GetData());
    }
    return data;
}

// Both ends are included: Numbered(L"first ", 17, 25) gives "first 17" to "first 25", nine texts.
std::vector<wxString> Numbered(const wchar_t* prefix, int first, int last)
{
    std::vector<wxString> texts;
    for (int i = first; i <= last; ++i)
        texts.push_back(wxString::Format(wxS("%s%d"), prefix, i));
    return texts;
}

} // namespace

// With a limit of 10, logging 25 events keeps the 9 newest (17 to 25) plus one warning counting 25
// − 9 = 16. After that is collected, 12 more keep 4 to 12 plus a warning of 3.
TEST_F(AgentLogWatcher, PastTheSettingsLimitTheOldestEventsGoAndOneWarningCountsThem)
{
    wxStringInputStream text(wxS("MaxAgentEvents=10\n"));
    wxFileConfig settings(text);
    // Installed as the global configuration before the watcher is made; the previous one is put
    // back at the end.
    wxConfigBase* previous = wxConfigBase::Set(&settings);
    // A watcher reads the limit when it opens the database.
    CRecordingWatcher watcher;
    wxLog* before = wxLog::SetActiveTarget(&watcher);

    for (int i = 1; i <= 25; ++i)
        ZorRpc::LogMessage(L"6300|first %d", i);
    // Counts the rows directly, to show the limit holds in the table itself and not only in what
    // GetAgentEvents returns.
    EXPECT_EQ(HvaTest::CPeekDatabase(File(DB_MAIN)).ExecuteScalar("select count(*) from AgentEvents;"), 10);
    CAgentEvents events;
    std::vector<const CAgentEvent*> stored = TakeEvents(events);
    ASSERT_EQ(stored.size(), 10u);
    EXPECT_EQ(DataWithCode(stored, 6300), Numbered(L"first ", 17, 25));
    // Nine of the newest and one warning: sixteen went.
    EXPECT_EQ(DataWithCode(stored, CAgentLogWatcher::s_DroppedEventsCode), std::vector<wxString>{wxS("16")});

    // Once the manager collected it, a new warning counts from there.
    for (int i = 1; i <= 12; ++i)
        ZorRpc::LogMessage(L"6301|second %d", i);
    CAgentEvents again;
    stored = TakeEvents(again);
    ASSERT_EQ(stored.size(), 10u);
    EXPECT_EQ(DataWithCode(stored, 6301), Numbered(L"second ", 4, 12));
    EXPECT_EQ(DataWithCode(stored, CAgentLogWatcher::s_DroppedEventsCode), std::vector<wxString>{wxS("3")});

    wxLog::SetActiveTarget(before);
    wxConfigBase::Set(previous);
}

// The file holds the count as twenty zero-padded digits and a newline. The stop adds its 3 to the
// 7 already there, giving 10. The next watcher reports 10 in one warning and writes the count back
// as zero.
TEST_F(AgentLogWatcher, TheCountThatAStopLeftOnFileIsReportedOnceByTheNextWatcher)
{
    // An earlier stop lost 7; this one loses 3 more.
    HvaTest::WriteFileBytes(LostCountFile(), "00000000000000000007\n");
    StopWithEventsWaiting(3);
    EXPECT_EQ(HvaTest::ReadFileBytes(LostCountFile()), "00000000000000000010\n");

    ZorRpc::LogMessage(L"6401|after");
    CAgentEvents events;
    const std::vector<const CAgentEvent*> stored = TakeEvents(events);
    EXPECT_EQ(DataWithCode(stored, 6401), std::vector<wxString>{wxS("after")});
    EXPECT_EQ(DataWithCode(stored, CAgentLogWatcher::s_DroppedEventsCode), std::vector<wxString>{wxS("10")});
    EXPECT_EQ(HvaTest::ReadFileBytes(LostCountFile()), "00000000000000000000\n");
}

// A directory at the count file's path makes the write fail. The stop then says how many events
// are lost, exactly once on output and once in the event log, and leaves the directory in place.
TEST_F(AgentLogWatcher, AStopThatCannotWriteItsCountSaysHowManyEventsAreLost)
{
    // Something in the count file's place that the count cannot be written to.
    std::filesystem::create_directory(LostCountFile());
    const ZorPlatform::DWORD first = NextRecordNumber();
    StopWithEventsWaiting(3);
    const std::string lost =
        "3 events that could not be stored are lost: their count could not be written to " + LostCountFile();
    const std::vector<wxString> lines = m_watcher->Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const wxString& line) { return line.Contains(wxString::FromUTF8(lost)); }),
              1);
    // Kept where a service's discarded standard error does not take it.
    const std::vector<ZorPlatform::CEventLogRecord> records = EventLogRecords(first);
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const ZorPlatform::CEventLogRecord& record) {
                                return record.eventId == 0xC0000BC2u && record.strings.size() == 1 &&
                                       record.strings[0].find(lost) != std::string::npos;
                            }),
              1);
    EXPECT_TRUE(std::filesystem::is_directory(LostCountFile()));
}

// An imported warning of LLONG_MAX − 5 plus the 10 on file would overflow. The reported count is
// capped at LLONG_MAX instead.
TEST_F(AgentLogWatcher, TheDroppedEventsWarningStopsAtTheLargestCountRatherThanWrapping)
{
    CAgentEvents imported;
    auto* warning = new CAgentEvent();
    warning->SetEventCode(CAgentLogWatcher::s_DroppedEventsCode);
    warning->SetData(ZorRpc::toString(LLONG_MAX - 5));
    imported.Append(warning);
    CAgentLogWatcher::ImportAgentEvents(imported);
    HvaTest::WriteFileBytes(LostCountFile(), "00000000000000000010\n");
    ZorRpc::LogMessage(L"6402|after");

    CAgentEvents events;
    EXPECT_EQ(DataWithCode(TakeEvents(events), CAgentLogWatcher::s_DroppedEventsCode),
              std::vector<wxString>{ZorRpc::toString(LLONG_MAX)});
}

// Importing replaces JTime with Time × 1000, so Time 100 gives 100000 regardless of the JTime 7
// that was set.
TEST_F(AgentLogWatcher, ImportedEventsTakeTheirMillisecondsFromTheirSeconds)
{
    CAgentEvents imported;
    for (int i = 0; i < 2; ++i) {
        auto* event = new CAgentEvent();
        event->SetEventCode(5000 + i);
        event->SetTime(100 + i);
        event->SetJTime(7);
        imported.Append(event);
    }
    CAgentLogWatcher::ImportAgentEvents(imported);
    CAgentEvents events;
    std::vector<const CAgentEvent*> stored = TakeEvents(events);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]->GetJTime(), 100000);
    EXPECT_EQ(stored[1]->GetJTime(), 101000);

    CAgentLogWatcher::ImportAgentEvents(imported);
    // ClearAgentEvents removes what the second import added, leaving nothing to take.
    CAgentLogWatcher::ClearAgentEvents();
    CAgentEvents cleared;
    EXPECT_TRUE(TakeEvents(cleared).empty());
}

TEST_F(AgentLogWatcher, TheApplicationTraitsMakeTheWatcherTheLogTarget)
{
    // The caller owns the returned target, so the test deletes it.
    wxLog* target = App().GetTraits()->CreateLogTarget();
    EXPECT_NE(dynamic_cast<CAgentLogWatcher*>(target), nullptr);
    delete target;
}
