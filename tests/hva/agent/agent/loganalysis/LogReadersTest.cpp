// The format readers over fixture files through their bytes entry, every
// message byte for byte as it is handed to event processing; the readers'
// bounds; and the "localfile" section of the main configuration.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "loganalysis/engine/ConfigReader.h"
#include "loganalysis/engine/LogCollector.h"
#include "loganalysis/engine/LogReaders.h"

#include "AnalysisTestSupport.h"

using namespace ZorAgent;
using Lines = std::vector<std::string>;

namespace {

// Splits on line feeds with no element for a final one: "a\nb\n" gives {"a", "b"}, "a\n\nb" gives
// {"a", "", "b"}, and an empty text gives none.
Lines SplitLines(const std::string& text)
{
    Lines lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        // A last line without a line feed still ends the loop, since find returned npos.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

class LogReaders : public HvaTest::CAnalysisTest {
protected:
    void SetUp() override
    {
        CAnalysisTest::SetUp();
        // The stop flag is reset to 0 before each test.
        g_EngineStopFlag = 0;
        s_messages.clear();
        // Every message the readers hand on is captured instead of processed; the lambda captures
        // nothing, so it writes to the static list.
        g_EngineProcessMessage = [](const char* message) { s_messages.emplace_back(message); };
    }

    void TearDown() override
    {
        // Puts back ProcessEvent, so later tests see the usual handler.
        g_EngineProcessMessage = ProcessEvent;
        CAnalysisTest::TearDown();
    }

    // The reader's result over the bytes; the messages land in s_messages.
    static int Read(const char* format, const char* location, const std::string& bytes)
    {
        // Cleared first, so each call's messages stand alone.
        s_messages.clear();
        // The size goes with the data, so bytes after a zero byte still reach the reader.
        return ReadLogBytes(format, location, bytes.data(), bytes.size());
    }

    bool Warned(const std::string& text) const
    {
        // Looks for an exact match among all warnings so far, not just the last one.
        return std::find(m_warnings.begin(), m_warnings.end(), text) != m_warnings.end();
    }

    static inline Lines s_messages;
};

// format is the reader's name, location is the path the messages carry, and fixture is the base
// name of a .log input and its .expected output.
struct FixtureCase {
    const char* format;
    const char* location;
    const char* fixture;
};

} // namespace

TEST_F(LogReaders, EachReaderHandsOnItsFixtureByteForByte)
{
    const FixtureCase cases[] = {
        {"snort-full", "/var/log/snort/alert", "snort-full"},
        {"snort-fast", "/var/log/snort/fast", "snort-fast"},
        {"nmapg", "/var/log/nmap.log", "nmap"},
        {"mysql_log", "/var/log/mysql.log", "mysql"},
        {"postgresql_log", "/var/log/postgresql.log", "postgresql"},
        {"djb-multilog", "/var/log/qmail/current", "djb-multilog"},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string name = std::string("readers/") + c.fixture;
        EXPECT_EQ(Read(c.format, c.location, HvaTest::ReadFileBytes(std::string(HVA_FIXTURES_DIR) + "/loganalysis/" + name + ".log")), 0);
        // Each line of the .expected file is one message, in the order sent.
        EXPECT_EQ(s_messages, SplitLines(HvaTest::ReadFileBytes(std::string(HVA_FIXTURES_DIR) + "/loganalysis/" + name + ".expected")));
    }
    EXPECT_TRUE(m_warnings.empty());
}

TEST_F(LogReaders, BrokenFormatsEndTheReadWithTheirResult)
{
    // A time stamp written "07-31/14:33:44" ends the read with -1 and nothing sent; the second
    // text has the other date form but ends without a line feed, and it fails too.
    EXPECT_EQ(Read("snort-full", "alert", "[**] [1:1:1] x [**]\n07-31/14:33:44 a -> b\n[**] [1:2:1] y [**]\n"), -1);
    EXPECT_TRUE(s_messages.empty());
    EXPECT_TRUE(Warned("HVA: Bad formated snort full file."));
    EXPECT_EQ(Read("snort-full", "alert", "[**] [1:1:1] x [**]\n07/31-14:33:44 a -> b"), -1);

    // The first host line is sent before the bad second line ends the read, so the third is never
    // sent; nmap messages begin "3:".
    EXPECT_EQ(Read("nmapg", "nmap", "Host: 192.0.2.1 (a)\tPorts: 22/open/tcp//ssh///\nnot a host line\nHost: 192.0.2.3 (c)\tPorts: 1/open/tcp\n"), -1);
    EXPECT_EQ(s_messages, Lines{"3:nmap:Host: 192.0.2.1 (a), open ports: 22(tcp)"});
    EXPECT_TRUE(Warned("HVA: Bad formated nmap grepable file."));
    // A port entry that does not parse ends the list; the line is still sent.
    EXPECT_EQ(Read("nmapg", "nmap", "Host: 192.0.2.1 (a)\tPorts: 22/open/tcp//ssh///, 23\n"), 0);
    EXPECT_EQ(s_messages, Lines{"3:nmap:Host: 192.0.2.1 (a), open ports: 22(tcp)"});
    // Port and protocol keep eight characters.
    EXPECT_EQ(Read("nmapg", "nmap", "Host: h (a)\tPorts: 1234567890/open/protocolxyz//x///\n"), 0);
    EXPECT_EQ(s_messages, Lines{"3:nmap:Host: h (a), open ports: 12345678(protocol)"});

    // Both locations are refused with -1, while /var/log/qmail/current is accepted further down.
    EXPECT_EQ(Read("djb-multilog", "/qmail/current", "@400000003b4a39c23294b13c x\n"), -1);
    EXPECT_EQ(Read("djb-multilog", "/var/log/qmail/notcurrent", "@400000003b4a39c23294b13c x\n"), -1);
    // An event log cannot be read through the bytes entry.
    EXPECT_EQ(Read("eventlog", "Application", "x\n"), -1);
}

TEST_F(LogReaders, LinesAndRecordsStayWithinTheirBuffers)
{
    // A long line: its first 5,887 bytes are sent, the rest skipped.
    const std::string longLine(7000, 'x');
    EXPECT_EQ(Read("syslog", "log", longLine + "\nafter\n"), 0);
    EXPECT_EQ(s_messages, (Lines{"1:log:" + longLine.substr(0, 5887), "1:log:after"}));
    ASSERT_FALSE(m_warnings.empty());
    // The warning quotes the start of the over-long line.
    EXPECT_EQ(m_warnings.back().substr(0, 30), "HVA: Large message size: 'xxxx");
    // Zero bytes do not hide the length of what was read.
    EXPECT_EQ(Read("syslog", "log", std::string(7000, '\0') + "\nafter\n"), 0);
    // The line of zero bytes gives no message, and the following line is still found.
    EXPECT_EQ(s_messages, Lines{"1:log:after"});

    // A DJB line of a long label and nothing else reads no time stamp past its end.
    EXPECT_EQ(Read("djb-multilog", "/var/log/qmail/current", "@400000003b4a39c23294b13c " + std::string(20, ' ') + "Nov 14 22:13:20\n"), 0);
    // The program name "qmail" comes from the directory above "current", and the host field reads
    // win32.
    EXPECT_EQ(s_messages, Lines{"a:/var/log/qmail/current:Nov 14 22:13:20 win32 qmail: Nov 14 22:13:20"});
    // A long program name and a long line fill the message, never more.
    const std::string program(400, 'p');
    EXPECT_EQ(Read("djb-multilog", ("/var/log/" + program + "/current").c_str(),
                   "@400000003b4a39c23294b13c " + std::string(6000, 'y') + "\n"),
              0);
    ASSERT_EQ(s_messages.size(), 1u);
    // The message fills its buffer exactly, one byte short of ENGINE_MESSAGE_SIZE for the
    // terminator.
    EXPECT_EQ(s_messages[0].size(), ENGINE_MESSAGE_SIZE - 1);
    // The offset adds "a:/var/log/", the 400-byte name and 24: the 9 bytes of "/current:" plus a
    // 15-byte time stamp such as "Nov 14 22:13:20".
    EXPECT_EQ(s_messages[0].find(" win32 " + program + ": yyy"), std::string("a:/var/log/").size() + program.size() + 24);

    // Continuation lines join a PostgreSQL record while 256 bytes stay free.
    std::string postgres = "[2008-04-23 12:00:05 EDT 1240] ERROR:  first line of the record\n";
    // Each continuation is a tab and 1,000 bytes, 1,001 bytes without its line feed.
    const std::string continuation = "\t" + std::string(1000, 'c') + "\n";
    for (int i = 0; i < 8; ++i)
        postgres += continuation;
    EXPECT_EQ(Read("postgresql_log", "pg", postgres), 0);
    ASSERT_EQ(s_messages.size(), 1u);
    // Only five of the eight continuations are joined, giving 5 + 63 + 5 × 1,001 = 5,073 bytes;
    // the other three are neither joined nor sent as a message of their own.
    EXPECT_EQ(s_messages[0].size(), std::string("b:pg:").size() + 63 + 5 * 1001);

    // A continuation before any time stamp belongs to no MySQL line.
    EXPECT_EQ(Read("mysql_log", "my", "\t\t      1 Query       select 1\n"), 0);
    EXPECT_TRUE(s_messages.empty());
}

namespace {

// children is the XML placed inside <localfile>, result is what ReadConfig must return, and a null
// path means no table is checked.
struct LocalfileCase {
    const char* children;
    int result;
    const char* warning;      // the last warning, or ""
    const char* path;         // the entry's path when read
    const char* datePattern;  // or ""
};

} // namespace

TEST_F(LogReaders, LocalfileSectionsAndTheirMessages)
{
    // Gives %HVA_TEST_LOGS% a value for the second case; it is removed after the loop.
    setenv("HVA_TEST_LOGS", "/srv/logs", 1);
    // <Location> is refused while <LOG_FORMAT> is taken; a format value must match in case; a date
    // pattern is kept for any location with a conversion, "%%" included; an unknown conversion or
    // an unset variable fails with 1906; a non-standard event log warns but still loads.
    const LocalfileCase cases[] = {
        {"<location>/var/log/auth.log</location><log_format>syslog</log_format>", 0, "", "/var/log/auth.log", ""},
        {"<LOG_FORMAT>apache</LOG_FORMAT><location>%HVA_TEST_LOGS%/access.log</location>", 0, "", "/srv/logs/access.log", ""},
        {"<location>/var/log/app-%Y%m%d.log</location><log_format>syslog</log_format>", 0, "",
         "/var/log/app-%Y%m%d.log", "/var/log/app-%Y%m%d.log"},
        {"<location>/var/log/100%%-%d.log</location><log_format>syslog</log_format>", 0, "", "/var/log/100%%-%d.log",
         "/var/log/100%%-%d.log"},
        {"<location>/var/log/%q.log</location><log_format>syslog</log_format>", -1,
         "HVA(1906): Error parsing file: '/var/log/%q.log'.", nullptr, nullptr},
        {"<location>/var/log/%UNSET_HVA_VARIABLE%.log</location><log_format>syslog</log_format>", -1,
         "HVA(1906): Error parsing file: '/var/log/%UNSET_HVA_VARIABLE%.log'.", nullptr, nullptr},
        {"<location>/var/log/x</location><log_format>Syslog</log_format>", -1,
         "HVA(1235): Invalid value for element 'log_format': Syslog.", nullptr, nullptr},
        {"<location>/var/log/x</location><log_format>syslog</log_format><frequency>1</frequency>", -1,
         "HVA(1230): Invalid element in the configuration: 'frequency'.", nullptr, nullptr},
        {"<Location>/var/log/x</Location><log_format>syslog</log_format>", -1,
         "HVA(1230): Invalid element in the configuration: 'Location'.", nullptr, nullptr},
        {"<location>/var/log/x</location>", -1, "HVA(1901): Missing 'log_format' element.", nullptr, nullptr},
        {"<log_format>syslog</log_format>", -1, "HVA(1902): Missing 'location' element.", nullptr, nullptr},
        {"<location></location><log_format>syslog</log_format>", -1, "HVA(1234): Invalid NULL content for element: location.",
         nullptr, nullptr},
        {"<location>Setup</location><log_format>eventlog</log_format>", 0, "HVA(1907): Non-standard event log set: 'Setup'.",
         "Setup", ""},
        {"<location>Security</location><log_format>eventlog</log_format>", 0, "", "Security", ""},
    };
    for (const LocalfileCase& c : cases) {
        SCOPED_TRACE(c.children);
        // Cleared for each case, so front() is this case's first warning.
        m_warnings.clear();
        zor_InitTracking();
        HvaTest::WriteFileBytes(m_dir.File("LAconf.xml"),
                                std::string("<vordak_config><localfile>") + c.children + "</localfile></vordak_config>");
        LogReaderEntry* table = nullptr;
        EXPECT_EQ(ReadConfig(CONFIG_LOCALFILE, m_dir.File("LAconf.xml").c_str(), &table), c.result);
        // Compared with the first warning recorded, or with "" when there is none.
        EXPECT_EQ(m_warnings.empty() ? "" : m_warnings.front(), c.warning);
        if (c.path) {
            ASSERT_NE(table, nullptr);
            EXPECT_STREQ(table[0].path, c.path);
            EXPECT_STREQ(table[0].datePattern ? table[0].datePattern : "", c.datePattern);
            // One section gives one entry, followed by an end entry whose logFormat is null.
            EXPECT_EQ(table[1].logFormat, nullptr);
        }
        zor_ReleaseTracking();
    }
    unsetenv("HVA_TEST_LOGS");
}
