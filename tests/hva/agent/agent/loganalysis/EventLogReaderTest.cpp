// The event-log reader in the running collector: records of the platform's
// event logs (written by the stand-in and by the agent's own event writer)
// rendered as "WinEvtLog: ..." lines, message files, the security event
// descriptions, the agent's own audit records, clearing, the log limit and the
// release of the logs at reset; and the bounds of one rendered record.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/AgentLogWatcher.h"
#include "loganalysis/engine/EventLogReader.h"
#include "platform/Accounts.h"
#include "platform/ComputerName.h"
#include "platform/EventLog.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "rpc/base/Log.h"
#include "support/PlatformRoot.h"

#include "CollectorTestSupport.h"

using namespace ZorPlatform;
using Lines = std::vector<std::string>;

namespace {

// Security-log records of this source are described from VistaSecurityDescriptions, not from a
// message file.
const char* const AUDITING = "Microsoft-Windows-Security-Auditing";

// Before each test, SetUp registers four logs, their sources and a message file in the registry
// under m_root. Each test then starts the collector with localfile sections that name those logs.
class EventLogReader : public HvaTest::CCollectorTest {
protected:
    void SetUp() override
    {
        HvaTest::CCollectorTest::SetUp();
        for (const char* log : {"Application", "System", "Security", "Setup"})
            RegisterLog(log);
        RegisterSource("Security", AUDITING);
        RegisterSource("Setup", "Installer");
        RegisterSource("Application", "NoFileSource");
        // The first file is missing; the second, named through the environment, has the text.
        setenv("HVA_TEST_MESSAGES", m_dir.Path().c_str(), 1);
        RegisterSource("Application", "TestSource", "%HVA_TEST_MESSAGES%/missing.cat;%HVA_TEST_MESSAGES%/app.cat");
        // Each line after the header gives an event id in hex, a language and a template. 3E8 and
        // 3E9 are the ids 1000 and 1001 that TestSource reports.
        HvaTest::WriteFileBytes(m_dir.File("app.cat"), "HVA-MESSAGES\n"
                                                       "3E8\t409\tService %1 entered the %2 state.%n\\r\\n\n"
                                                       "3E9\t0\t%1|%2|%3\n");
    }

    void TearDown() override
    {
        // Unsetting the variable keeps it from reaching the next test.
        unsetenv("HVA_TEST_MESSAGES");
        HvaTest::CCollectorTest::TearDown();
    }

    static std::u16string LogKey(const std::string& log)
    {
        return std::u16string(EVENTLOG_REGISTRY_KEY) + u"\\" + Utf8ToUtf16(log);
    }

    static void RegisterLog(const std::string& log)
    {
        CRegistryKey key;
        // A failed ASSERT inside a helper returns only from the helper, but gtest still marks the
        // test as failed.
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, LogKey(log), KEY_ALL_ACCESS), ERROR_SUCCESS);
    }

    static void RegisterSource(const std::string& log, const std::string& source, const std::string& messageFiles = "")
    {
        CRegistryKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, LogKey(log) + u"\\" + Utf8ToUtf16(source), KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        // Only sources given files get an EventMessageFile value. The others render their strings
        // joined with blanks.
        if (!messageFiles.empty()) {
            ASSERT_EQ(key.SetValue(u"EventMessageFile", REG_EXPAND_SZ, RegStringData(Utf8ToUtf16(messageFiles))),
                      ERROR_SUCCESS);
        }
    }

    static void Report(const std::string& source, WORD type, DWORD id, const std::vector<std::string>& strings,
                       const std::string& sid = "")
    {
        ASSERT_EQ(ReportEvent(source, type, 0, id, sid, strings, ""), ERROR_SUCCESS);
    }

    static std::string EventLogs(const std::vector<const char*>& logs)
    {
        std::string sections;
        for (const char* log : logs)
            sections += HvaTest::Localfile(log, "eventlog");
        return sections;
    }

    // The expected lines of the fixture, for this computer.
    static Lines Expected(const char* fixture)
    {
        Lines lines;
        std::string text = HvaTest::LoginspectFixture(fixture);
        // "@COMPUTER@" is ten bytes, and every occurrence is replaced.
        for (size_t at; (at = text.find("@COMPUTER@")) != std::string::npos;)
            text.replace(at, 10, GetComputerName());
        // The text is split at each newline. A final newline adds no empty line, so "x\ny\n" gives
        // "x" and "y".
        for (size_t start = 0; start < text.size();) {
            const size_t end = std::min(text.find('\n', start), text.size());
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    HvaTest::CTempPlatformRoot m_root;
};

// A 4624 record's twenty strings: subject, new logon, logon details, process and network.
const std::vector<std::string> LOGON_STRINGS{
    "S-1-5-18", "WS01$", "WORKGROUP", "0x3e7", "S-1-5-21-7-1001", "alice", "CORP", "0x1a2b3c", "2", "User32",
    "Negotiate", "WS01", "{00000000-0000-0000-0000-000000000000}", "-", "-", "0", "0x1f4",
    "C:\\Windows\\System32\\winlogon.exe", "192.0.2.5", "0"};

} // namespace

TEST_F(EventLogReader, RecordsWrittenAfterStartAreSentOnceByteForByte)
{
    // This record predates the start and must not be sent.
    Report("TestSource", EVENTLOG_INFORMATION_TYPE, 1000, {"Before", "start"});
    StartCollector(EventLogs({"Application", "Security", "Setup"}));
    EXPECT_EQ(WarningsWith("HVA(1907)"), Lines{"HVA(1907): Non-standard event log set: 'Setup'."});

    Report("TestSource", EVENTLOG_INFORMATION_TYPE, 1000, {"Spooler", "running"});
    Report("TestSource", EVENTLOG_WARNING_TYPE, 1001, {"first", "", "third"});
    // The user SID puts a user and domain in the line in place of "(no user): no domain".
    Report("NoFileSource", EVENTLOG_ERROR_TYPE, 7, {"joined", "strings", "", "after the empty one"}, UserSidText(0));
    {
        // The agent's own event writer.
        ZorAgent::CAgentLogWatcher watcher;
        wxLog* previous = wxLog::SetActiveTarget(&watcher);
        ZorRpc::LogError(L"!3010!Error writing to lca.db: disk I/O error");
        wxLog::SetActiveTarget(previous);
    }
    Report(AUDITING, EVENTLOG_AUDIT_SUCCESS, 4624, LOGON_STRINGS);
    Report(AUDITING, EVENTLOG_AUDIT_SUCCESS, 4634, {"S-1-5-21-7-1001", "alice", "CORP", "0x1a2b3c", "2"});
    // Object access by the agent itself is not sent, by another process it is.
    const std::string self = std::to_string(getpid());
    // This object access is by the agent's own pid and is dropped. The next one names pid 4 and is
    // sent.
    Report(AUDITING, EVENTLOG_AUDIT_SUCCESS, 560, {"Security", "File", "C:\\x", "0x1", "0x2", "0x3", self});
    Report(AUDITING, EVENTLOG_AUDIT_FAILURE, 560, {"Security", "File", "C:\\y", "0x1", "0x2", "0x3", "4"});
    Report("Installer", 0x20, 11707, {"Product: Halvane\tinstalled", "line\r\nend:\there"});
    ASSERT_TRUE(RunPasses(1));

    Lines sent;
    for (const char* log : {"Application", "Security", "Setup"}) {
        for (const std::string& message : MessagesFor(log))
            sent.push_back(message);
    }
    EXPECT_EQ(sent, Expected("eventlog.expected"));
    // The second pass must add nothing, so each record is sent only once.
    ASSERT_TRUE(RunPasses(1));
    EXPECT_EQ(MessagesFor("Application").size() + MessagesFor("Security").size() + MessagesFor("Setup").size(),
              sent.size());
    EXPECT_TRUE(m_fatal.empty()) << m_fatal;
}

TEST_F(EventLogReader, AClearedLogIsReopenedAndReadingGoesOn)
{
    Report("NoFileSource", EVENTLOG_INFORMATION_TYPE, 1, {"old"});
    StartCollector(EventLogs({"Application"}));
    // Clearing after the start leaves the reader's position past the end of the emptied log.
    ASSERT_EQ(ClearEventLog("Application"), ERROR_SUCCESS);
    Report("NoFileSource", EVENTLOG_INFORMATION_TYPE, 1, {"after", "clearing"});
    ASSERT_TRUE(RunPasses(1));
    EXPECT_EQ(WarningsWith("cleared"), Lines{"HVA: Event log cleared: 'Application'"});
    ASSERT_TRUE(RunPasses(1));
    Report("NoFileSource", EVENTLOG_INFORMATION_TYPE, 2, {"later"});
    ASSERT_TRUE(RunPasses(1));
    const std::string prefix = "1:Application:WinEvtLog: Application: INFORMATION(";
    const std::string suffix = ": NoFileSource: (no user): no domain: " + GetComputerName() + ": ";
    // "old" and the pre-clear position are gone. Only the records written after clearing follow,
    // in order.
    EXPECT_EQ(MessagesFor("Application"), (Lines{prefix + "1)" + suffix + "after clearing", prefix + "2)" + suffix + "later"}));
}

TEST_F(EventLogReader, NineLogsAtMostAndTheResetClosesThem)
{
    const std::set<std::string> before = OpenDescriptors();
    // Eleven entries, one of them repeated. After the duplicate Application, nine distinct logs
    // are accepted and Log10 is refused, so Log9's record is sent and Log10's is not.
    const std::vector<const char*> logs{"Application", "Application", "System", "Security", "Setup", "Log5",
                                        "Log6",        "Log7",        "Log8",   "Log9",     "Log10"};
    for (const char* log : {"Log5", "Log6", "Log7", "Log8", "Log9", "Log10"})
        RegisterLog(log);
    RegisterSource("Log9", "NinthSource");
    RegisterSource("Log10", "TenthSource");
    StartCollector(EventLogs(logs) + EventLogs({"NotRegistered"}));
    EXPECT_EQ(WarningsWith("Duplicated"), (Lines{"HVA: WARN: Duplicated log file given: 'Application'.",
                                                 "HVA(4108): Duplicated event log entry: 'Log10'.",
                                                 "HVA(4108): Duplicated event log entry: 'NotRegistered'."}));
    Report("NinthSource", EVENTLOG_INFORMATION_TYPE, 9, {"ninth"});
    Report("TenthSource", EVENTLOG_INFORMATION_TYPE, 10, {"tenth"});
    ASSERT_TRUE(RunPasses(1));
    EXPECT_EQ(MessagesFor("Log9").size(), 1u);
    EXPECT_TRUE(MessagesFor("Log10").empty());
    ASSERT_TRUE(StopCollector());
    // The reset after stopping must close every log handle, leaving the descriptor set and the
    // tracking tables as they were.
    ZorAgent::ResetEngine();
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(TrackedCount(), 0);
}

TEST_F(EventLogReader, AnUnregisteredLogIsInvalid)
{
    StartCollector(EventLogs({"NotRegistered"}));
    // The three warnings come in this order: non-standard name, failed open, invalid log.
    EXPECT_EQ(WarningsWith("NotRegistered"), (Lines{"HVA(1907): Non-standard event log set: 'NotRegistered'.",
                                                    "HVA(4106): Unable to open event log: 'NotRegistered'.",
                                                    "HVA(1903): Invalid event log: 'NotRegistered'."}));
}

TEST_F(EventLogReader, ARenderedRecordKeepsToItsBounds)
{
    RegisterSource("Application", "LongFileName", "/" + std::string(300, 'f'));
    CEventLogRecord record;
    record.eventType = EVENTLOG_INFORMATION_TYPE;
    // Only the low 16 bits of the id are shown, so 0x40000005 appears as 5.
    record.eventId = 0x40000005;
    record.computerName = "host";
    char line[ZorAgent::EVENT_LINE_SIZE];

    // No text and no strings: not sent.
    record.sourceName = "NoFileSource";
    // Without a message text and without strings there is nothing to send, so false is returned.
    EXPECT_FALSE(ZorAgent::FormatEventRecord("Application", record, line));
    // The string area holds 3,072 UTF-16 units with the terminator.
    record.strings = {std::string(5000, 's'), "next"};
    ASSERT_TRUE(ZorAgent::FormatEventRecord("Application", record, line));
    // The first string fills all 3071 units, leaving no room for "next".
    EXPECT_EQ(std::string(line), "WinEvtLog: Application: INFORMATION(5): NoFileSource: (no user): no domain: host: " +
                                     std::string(3071, 's'));
    // A message-file name too long for its buffer names no file.
    record.sourceName = "LongFileName";
    record.strings = {"a", "b"};
    ASSERT_TRUE(ZorAgent::FormatEventRecord("Application", record, line));
    // The file name is too long to use, so the reader falls back to the joined strings.
    EXPECT_EQ(std::string(line), "WinEvtLog: Application: INFORMATION(5): LongFileName: (no user): no domain: host: a b");
    // A source name of 512 bytes or more is left out.
    record.sourceName = std::string(512, 'n');
    ASSERT_TRUE(ZorAgent::FormatEventRecord("Application", record, line));
    EXPECT_EQ(std::string(line), "WinEvtLog: Application: INFORMATION(5): : (no user): no domain: host: a b");
    // 300 strings: the joined text has them all up to the area's end, a line
    // over its buffer is cut after a whole character.
    record.sourceName = "NoFileSource";
    std::string euros;
    // Each euro sign is three UTF-8 bytes but one UTF-16 unit, so the byte count grows faster than
    // the string area fills.
    for (int i = 0; i < 10; ++i)
        euros += "\xE2\x82\xAC";
    record.strings.assign(300, euros);
    ASSERT_TRUE(ZorAgent::FormatEventRecord("Application", record, line));
    const std::string text(line);
    EXPECT_LE(text.size(), ZorAgent::EVENT_LINE_SIZE - 1);
    // The line is cut within three bytes of the buffer's end, because a character is never split.
    // The round trip through UTF-16 proves no partial sequence is left.
    EXPECT_GT(text.size(), ZorAgent::EVENT_LINE_SIZE - 4);
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
}

TEST(VistaSecurityDescriptions, IdsAscendWithinTheirRangeAndTemplatesKeepTheirLengths)
{
    int previous = 4607;
    size_t count = 0;
    // The table ends at the entry with a null id. The loop counts the entries before it.
    for (const ZorAgent::VistaSecurityDescription* pair = ZorAgent::VistaSecurityDescriptions; pair->id; ++pair, ++count) {
        SCOPED_TRACE(pair->id);
        const int id = std::atoi(pair->id);
        // Each id must be written in canonical decimal, without leading zeros or signs.
        EXPECT_EQ(std::to_string(id), pair->id);
        // Starting from 4607, the ids must rise strictly and stay at or below 6280.
        EXPECT_GT(id, previous);
        EXPECT_LE(id, 6280);
        previous = id;
        ASSERT_NE(pair->text, nullptr);
        const size_t length = std::char_traits<char16_t>::length(pair->text);
        EXPECT_GE(length, 26u);
        EXPECT_LE(length, 1140u);
    }
    // 65 entries precede the terminating entry, whose text is also null.
    EXPECT_EQ(count, 65u);
    EXPECT_EQ(ZorAgent::VistaSecurityDescriptions[count].text, nullptr);
    EXPECT_EQ(Utf16ToUtf8(ZorAgent::VistaSecurityDescriptions[0].text),
              "Windows is starting up. This event is logged when LSASS.EXE starts and the auditing subsystem is initialized.");
    EXPECT_EQ(Utf16ToUtf8(ZorAgent::VistaSecurityDescriptions[1].text),
              "Windows is shutting down. All logon sessions will be terminated by this shutdown.");
}
