// The log collector over real files in a temporary directory: existing lines
// skipped, appended and partial lines, rotation and truncation by logrotate,
// a sparse file past 4 GiB, dated names, locations that are not regular
// files, missing files, and a real rsyslogd writing what logger sends.
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/Rsyslog.h"
#include "support/WaitUntil.h"

#include "CollectorTestSupport.h"

using Lines = std::vector<std::string>;

namespace {

// Writes the text as given, with no line feed added, so a test can leave a partial line; the
// temporary stream closes at the end of the statement, so the bytes are in the file before the
// next step.
void AppendFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Runs an external tool; a non-zero exit status is a fatal failure that names the program and
// shows what it printed.
void RunTool(const std::vector<std::string>& arguments)
{
    std::string output;
    ASSERT_EQ(HvaTest::RunProgram(arguments, output), 0) << arguments[0] << ": " << output;
}

// The sshd message the tests append; once collected, it is expected to raise the alert below.
const char* const FAILED_BOB = "Failed password for bob from 192.0.2.7 port 50200 ssh2";
// The formatted alert expected for FAILED_BOB: rule 5716 at level 5 from the sshd decoder, with
// the port and user taken from that line.
const char* const ALERT_BOB = "rule=5716 level=5 decoder=sshd srcip=192.0.2.7 srcport=50200 dstuser=bob";

class LogCollector : public HvaTest::CCollectorTest {
protected:
    // "1:<path>:<line>" for each line.
    static Lines Sent(const std::string& path, const Lines& lines)
    {
        Lines sent;
        for (const std::string& line : lines)
            sent.push_back("1:" + path + ":" + line);
        return sent;
    }

    static std::string Notice(const char* text, const std::string& path)
    {
        // For example, Notice("File rotated (inode changed):", "/t/app.log") gives
        // "1:vordak-logcollector:vordak: File rotated (inode changed): '/t/app.log'.", the form of
        // the collector's own notices.
        return std::string("1:vordak-logcollector:vordak: ") + text + " '" + path + "'.";
    }

    // A file of earlier failures, then the collector on it; the log is
    // rotated by logrotate in the mode and a new failure appended.
    void RotateWithLogrotate(const std::string& mode, const char* notice)
    {
        const std::string log = m_dir.File("app.log");
        // These two lines are in the file before the collector starts, so they must never be sent,
        // whether from the live file or from the rotated copy.
        HvaTest::WriteFileBytes(log, SshdLine("Failed password for eve from 192.0.2.99 port 1 ssh2") + "\n" +
                                         SshdLine("Failed password for eve from 192.0.2.99 port 2 ssh2") + "\n");
        StartCollector(HvaTest::Localfile(log, "syslog"));
        HvaTest::WriteFileBytes(m_dir.File("logrotate.conf"), log + " {\n  " + mode + "\n  rotate 1\n}\n");
        // -f forces the rotation whatever the file's age or size, and -s keeps logrotate's state
        // file inside the temporary directory.
        RunTool({"logrotate", "-f", "-s", m_dir.File("logrotate.state"), m_dir.File("logrotate.conf")});
        // Both modes leave app.log.1. "create" renames the log and makes a new file with a new
        // inode; "copytruncate" copies it and cuts the original to zero in place.
        ASSERT_EQ(access((log + ".1").c_str(), F_OK), 0);
        // Appended after the rotation, so in either mode it is the only line in the file at the
        // log's path.
        AppendFile(log, SshdLine(FAILED_BOB) + "\n");

        ASSERT_TRUE(RunPasses(2));
        EXPECT_EQ(MessagesFor("vordak-logcollector"), Lines{Notice(notice, log)});
        EXPECT_EQ(MessagesFor(log), Sent(log, {SshdLine(FAILED_BOB)}));
        // Read once: later passes find nothing new.
        ASSERT_TRUE(RunPasses(2));
        EXPECT_EQ(MessagesFor("vordak-logcollector").size(), 1u);
        EXPECT_EQ(MessagesFor(log).size(), 1u);
        EXPECT_EQ(m_alerts, Lines{ALERT_BOB});
    }
};

} // namespace

TEST_F(LogCollector, ExistingLinesAreSkippedAppendedOnesAnalysedAPartialLineWaitsForItsLineFeed)
{
    const std::string log = m_dir.File("auth.log");
    // The fixture's lines are already in the file when the collector starts, so none of them is
    // sent or analysed.
    HvaTest::WriteFileBytes(log, HvaTest::LoginspectFixture("sshd.log"));
    StartCollector(HvaTest::Localfile(log, "syslog"));
    EXPECT_TRUE(Traced("HVA(1950): Analyzing file: '" + log + "'."));
    EXPECT_TRUE(MessagesFor(log).empty());
    EXPECT_TRUE(m_alerts.empty());

    const std::string invalid = SshdLine("Invalid user guest from 192.0.2.9 port 50400");
    // One complete line, a comment line, a two-letter line, and the first 20 bytes of a line that
    // has no line feed yet.
    AppendFile(log, SshdLine(FAILED_BOB) + "\n# a comment\nab\n" + invalid.substr(0, 20));
    ASSERT_TRUE(RunPasses(1));
    // Only the complete sshd line is sent; the comment and the short line are not, and the partial
    // tail is held back.
    EXPECT_EQ(MessagesFor(log), Sent(log, {SshdLine(FAILED_BOB)}));
    EXPECT_TRUE(Traced("HVA: Message not complete. Trying again: '" + invalid.substr(0, 20) + "'"));

    // The rest of the held line, ended by CR LF; the message below equals the line without the CR.
    AppendFile(log, invalid.substr(20) + "\r\n");
    ASSERT_TRUE(RunPasses(1));
    EXPECT_EQ(MessagesFor(log), Sent(log, {SshdLine(FAILED_BOB), invalid}));
    EXPECT_EQ(m_alerts, (Lines{ALERT_BOB, "rule=5710 level=5 decoder=sshd srcip=192.0.2.9 dstuser=guest"}));
    // The keep-alive of each rotation check (every pass here).
    EXPECT_EQ(MessagesFor("vordak-keepalive"), (Lines{"1:vordak-keepalive:--MARK--", "1:vordak-keepalive:--MARK--"}));
    EXPECT_TRUE(m_fatal.empty()) << m_fatal;
}

TEST_F(LogCollector, LogrotateCreateModeIsARotation)
{
    RotateWithLogrotate("create", "File rotated (inode changed):");
}

TEST_F(LogCollector, LogrotateCopytruncateIsATruncation)
{
    RotateWithLogrotate("copytruncate", "File size reduced (inode remained):");
}

TEST_F(LogCollector, ASparseFilePastFourGiBThenCutIsATruncation)
{
    const std::string log = m_dir.File("big.log");
    HvaTest::WriteFileBytes(log, SshdLine(FAILED_BOB) + "\n");
    // Extends the file to 5 GiB without writing, so everything after the first line is a sparse
    // run of zero bytes.
    RunTool({"truncate", "-s", "5G", log});
    StartCollector(HvaTest::Localfile(log, "syslog"));
    ASSERT_TRUE(RunPasses(1));
    EXPECT_TRUE(MessagesFor("vordak-logcollector").empty());
    // 2 GiB is more than the low and high words of 5 GiB added together.
    RunTool({"truncate", "-s", "2G", log});
    ASSERT_TRUE(RunPasses(1));
    // 5 GiB is 0x140000000, a high word of 1 and a low word of 1 GiB, which add up to just over 1
    // GiB. The cut to 2 GiB keeps the inode and is reported as a size reduction.
    EXPECT_EQ(MessagesFor("vordak-logcollector"), Lines{Notice("File size reduced (inode remained):", log)});
    // The only real line was there before start and the rest is zero bytes, so nothing is
    // analysed.
    EXPECT_TRUE(m_alerts.empty());
}

TEST_F(LogCollector, ADatedLocationSwitchesAfterTheDayChanges)
{
    // 2023-11-14 in UTC; a monthly pattern first, which does not change.
    const std::string monthly = m_dir.File("month-%Y%m.log");
    const std::string daily = m_dir.File("app-%Y%m%d.log");
    HvaTest::WriteFileBytes(m_dir.File("month-202311.log"), "");
    // Today's file holds a line before the collector starts; it is skipped, as the empty alert
    // list shows.
    HvaTest::WriteFileBytes(m_dir.File("app-20231114.log"), SshdLine("Failed password for eve from 192.0.2.99 port 1 ssh2") + "\n");
    StartCollector(HvaTest::Localfile(monthly, "syslog") + HvaTest::Localfile(daily, "syslog"));
    EXPECT_TRUE(Traced("HVA(1952): Monitoring variable log file: '" + m_dir.File("app-20231114.log") + "'."));
    ASSERT_TRUE(RunPasses(1));
    EXPECT_TRUE(m_alerts.empty());

    const std::string next = m_dir.File("app-20231115.log");
    // Written before the clock moves, yet sent after the switch, so a newly selected dated file is
    // read from its start.
    HvaTest::WriteFileBytes(next, SshdLine(FAILED_BOB) + "\n");
    // One day forward: "%Y%m%d" now expands to 20231115, while "%Y%m" stays 202311.
    s_now += 24 * 60 * 60;
    ASSERT_TRUE(RunPasses(1));
    EXPECT_TRUE(Traced("HVA(1952): Monitoring variable log file: '" + next + "'."));
    ASSERT_TRUE(RunPasses(1));
    EXPECT_EQ(MessagesFor(next), Sent(next, {SshdLine(FAILED_BOB)}));
    EXPECT_EQ(m_alerts, Lines{ALERT_BOB});
    // No dated location failed to open on either day.
    EXPECT_TRUE(WarningsWith("(1103)").empty());
}

TEST_F(LogCollector, LocationsThatAreNotRegularFilesFailAreNeverReadAndNeverBlock)
{
    const std::string fifo = m_dir.File("fifo.log");
    RunTool({"mkfifo", fifo});
    const std::string directory = m_dir.File("directory.log");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    const std::string target = m_dir.File("target.log");
    HvaTest::WriteFileBytes(target, "");
    const std::string link = m_dir.File("link.log");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string missing = m_dir.File("missing.log");
    // A FIFO, a character device, a directory, a symbolic link to a regular file and a missing
    // path; every one of them is expected to fail to open.
    const Lines locations{fifo, "/dev/zero", directory, link, missing};
    std::string sections;
    for (const std::string& location : locations)
        sections += HvaTest::Localfile(location, "syslog");
    StartCollector(sections);
    // The link's target gets a line, yet nothing is ever sent under the link's location.
    AppendFile(target, SshdLine(FAILED_BOB) + "\n");

    // One failed open at start, one at each rotation check, until more than
    // eight have failed: then 1904, and never again.
    for (const auto& [passes, opens, ignored] : std::vector<std::tuple<int, size_t, size_t>>{{0, 1, 0}, {9, 10, 0}, {1, 10, 1}, {3, 10, 1}}) {
        ASSERT_TRUE(RunPasses(passes));
        for (const std::string& location : locations) {
            SCOPED_TRACE(location + " after " + std::to_string(passes));
            EXPECT_EQ(WarningsWith("HVA(1103): Unable to open file '" + location + "'.").size(), opens);
            EXPECT_EQ(WarningsWith("HVA(1904): File not available, ignoring it: '" + location + "'.").size(), ignored);
            EXPECT_TRUE(MessagesFor(location).empty());
        }
    }
    EXPECT_TRUE(m_alerts.empty());
    // The stop flag ends the collector in the pass it is in.
    const int parked = Parked();
    ASSERT_TRUE(StopCollector());
    EXPECT_EQ(Parked(), parked);
}

TEST_F(LogCollector, RsyslogdWritesWhatLoggerSendsAndTheEngineDecodesItsHeader)
{
    const std::string log = m_dir.File("syslog.log");
    HvaTest::WriteFileBytes(log, "");
    HvaTest::CRsyslogServer server(1, log);
    ASSERT_TRUE(server.Started()) << server.Diagnostics();
    // The alert hook below is a lambda without captures, so its results go to this static list,
    // which is cleared before use.
    static Lines s_events;
    s_events.clear();
    // Records each event with the host and program names the engine decoded; the program name is
    // not terminated, so its length is used.
    m_host.alert = [](void* owner, ZorAgent::EngineEvent* event) {
        s_events.push_back(HvaTest::FormatAlertLine(event) + " host=" + event->hostname + " program=" +
                           std::string(event->programName, event->programNameLength));
    };
    StartCollector(HvaTest::Localfile(log, "syslog"));

    // -n and -P send to the test daemon on the loopback address, -d uses UDP, --rfc3164 selects
    // the classic header, -t sets the tag and --id the process ID.
    RunTool({"logger", "-n", "127.0.0.1", "-P", std::to_string(server.Port()), "-d", "--rfc3164", "-t", "sshd", "--id=4242",
         FAILED_BOB});
    std::string written;
    // Polls until the daemon has written a full line; the assignment inside the predicate keeps
    // the last bytes read.
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return (written = HvaTest::ReadFileBytes(log)).find('\n') != std::string::npos; }));
    const std::string line = written.substr(0, written.find('\n'));
    EXPECT_NE(line.find(std::string(" sshd[4242]: ") + FAILED_BOB), std::string::npos) << line;
    ASSERT_TRUE(RunPasses(1));
    // The daemon's line is sent whole, header included.
    EXPECT_EQ(MessagesFor(log), Sent(log, {line}));
    // The host name is the word before the tag in the daemon's header.
    const std::string host = line.substr(16, line.find(' ', 16) - 16);
    EXPECT_EQ(s_events, Lines{std::string(ALERT_BOB) + " host=" + host + " program=sshd"});
}

TEST(LogCollectorTiming, PassesOfTwoSecondsAndARotationCheckEverySixtyFivePasses)
{
    const ZorAgent::LogCollectorTiming timing = ZorAgent::DefaultCollectorTiming();
    EXPECT_EQ(timing.passSleepMs, 2000u);
    EXPECT_EQ(timing.eventLogSleepMs, 2000u);
    EXPECT_EQ(timing.passesPerCheck, 65u);
    EXPECT_NE(timing.sleep, nullptr);
}
