// The syslog records of log inspection alerts, as a real rsyslogd receives
// them: plain text and CEF with and without labels, every value escaped, and
// nothing below the clips.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogAnalysisTestSupport.h"
#include "core/Syslogger.h"
#include "support/FixedTimeZone.h"
#include "support/LogCapture.h"
#include "support/Rsyslog.h"

namespace {

using HvaTest::CRsyslogServer;
using HvaTest::CSyslogRecord;
using HvaTest::CTestAlert;
using HvaTest::CTestLogInspectionThread;
using ZorAgent::EngineEvent;
using ZorAgent::EngineRule;

// One syslog target for log inspection alerts on loopback. Format 0 is plain text; 1 and 2 are
// CEF, and only format 2 adds the labels.
std::string Forwarding(int port, int format)
{
    return "<Syslogs><Syslog appliesTo=\"loginspection\" forwardLogs=\"true\" host=\"127.0.0.1\" port=\"" +
           std::to_string(port) + "\" format=\"" + std::to_string(format) + "\"/></Syslogs>";
}

// The sshd rules as log inspection rule 7 under a name that needs escaping.
std::string Rules(const std::string& identifier)
{
    // Replaces the display name with one holding "|", "=" and "\" so escaping shows. replace
    // depends on find locating the attribute in the generated rules.
    std::string rules = HvaTest::SshdLogInspection("/var/log/auth.log", identifier);
    const std::string plainName = "name=\"SSH authentication\"";
    return rules.replace(rules.find(plainName), plainName.size(), R"(name="SSH | auth = \ x")");
}

class LogInspectionSyslog : public HvaTest::CLogInspectionFixture {
protected:
    // Waits for the count of records and answers them.
    static std::vector<CSyslogRecord> Received(const CRsyslogServer& server, size_t count)
    {
        // An EXPECT rather than an ASSERT, so callers get whatever records arrived and then check
        // the count themselves.
        EXPECT_TRUE(server.WaitForRecords(count));
        return server.Records();
    }
    void Send(CTestLogInspectionThread& thread, CTestAlert& alert)
    {
        // Stamps the alert with the fixed time, so every record's header carries the same local
        // timestamp.
        CTestLogInspectionThread::LogInspectionAlert(&thread, alert.At(static_cast<std::int32_t>(m_time)).Event());
    }

    // 5 January 2024, 10:11:12 in the zone three hours east of UTC.
    HvaTest::CFixedTimeZone m_zone{"HVA-3"};
    const std::time_t m_time = HvaTest::UtcSeconds(2024, 1, 5, 7, 11, 12);
};

TEST_F(LogInspectionSyslog, FormatsZeroOneAndTwoArriveWithEveryValueEscaped)
{
    CRsyslogServer server;
    ASSERT_TRUE(server.Started()) << server.Diagnostics();
    // Priority, the timestamp in the fixed zone with the day padded to two places, then the local
    // host name and a space.
    const std::string header = "<134>Jan  5 10:11:12 " + ZorAgent::CSyslogger(wxS("test")).GetLocalHostName() + " ";
    // Values that hold the characters of the record's syntax.
    CTestAlert local(5716, 5);
    local.Set(&EngineEvent::location, "/var/log/auth=1.log")
        .Set(&EngineEvent::srcIp, "192.0.2.7")
        .Set(&EngineEvent::dstUser, "bob=1")
        .Set(&EngineEvent::fullLog, "a=b|c\\d\re\nf")
        .SetRule(&EngineRule::description, "Pass \\ failed = yes|no");
    // A remote location names the host: it is no host of its own.
    CTestAlert remote(5730, 12);
    remote.Set(&EngineEvent::location, "(web2) 192.0.2.1->/var/log/secure")
        .HostFromLocation()
        .Set(&EngineEvent::fullLog, "remote line")
        .SetRule(&EngineRule::description, "Remote");
    // Read together, the cases show plain text leaving "|", "=" and "\" as they are and writing CR
    // and LF as backslash-r and backslash-n. The CEF header escapes "|" and "\", while CEF values
    // escape "=" and "\" but not "|". Identifier 1000000 gives signature 3000000, and host ID 42
    // is cn1. The remote alert carries no shost, src or duser.
    const struct {
        int format;
        std::string local;
        std::string remote;
    } cases[] = {
        {0,
         R"(hva_lca: Alert Level: 5; Rule: 3000000 - SSH | auth = \ x - Pass \ failed = yes|no; )"
         R"(Location: /var/log/auth=1.log; srcip: 192.0.2.7; user: bob=1; a=b|c\d\re\nf)",
         "hva_lca: Alert Level: 12; Rule: 3000000 - SSH | auth = \\ x - Remote; "
         "Location: (web2) 192.0.2.1->/var/log/secure; remote line"},
        {1,
         R"(CEF:0|Quellmark|Halvane Agent|7.5.0.5914|3000000|SSH \| auth = \\ x|6|cn1=42 )"
         R"(cs1=Pass \\ failed \= yes|no fname=/var/log/auth\=1.log src=192.0.2.7 duser=bob\=1 shost=web1 )"
         R"(msg=a\=b|c\\d\re\nf)",
         R"(CEF:0|Quellmark|Halvane Agent|7.5.0.5914|3000000|SSH \| auth = \\ x|10|cn1=42 )"
         R"(cs1=Remote fname=(web2) 192.0.2.1->/var/log/secure msg=remote line)"},
        {2,
         R"(CEF:0|Quellmark|Halvane Agent|7.5.0.5914|3000000|SSH \| auth = \\ x|6|cn1=42 cn1Label=Host ID )"
         R"(cs1Label=LI Description cs1=Pass \\ failed \= yes|no fname=/var/log/auth\=1.log src=192.0.2.7 )"
         R"(duser=bob\=1 shost=web1 msg=a\=b|c\\d\re\nf)",
         R"(CEF:0|Quellmark|Halvane Agent|7.5.0.5914|3000000|SSH \| auth = \\ x|10|cn1=42 cn1Label=Host ID )"
         R"(cs1Label=LI Description cs1=Remote fname=(web2) 192.0.2.1->/var/log/secure msg=remote line)"},
    };
    // The server keeps every record it has received, so the count accumulates across formats and
    // each pass checks only its last two records.
    size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Configure(Rules("1000000"), "", Forwarding(server.Port(), c.format), "hostID=\"42\"");
        // A fresh alert taker for each configuration, so the new format applies.
        std::unique_ptr<CTestLogInspectionThread> thread = AlertTaker();
        Send(*thread, local);
        Send(*thread, remote);
        count += 2;
        const std::vector<CSyslogRecord> records = Received(server, count);
        ASSERT_EQ(records.size(), count);
        EXPECT_EQ(records[count - 2].raw, header + c.local);
        EXPECT_EQ(records[count - 1].raw, header + c.remote);
        EXPECT_EQ(records[count - 1].priority, 134);
    }
}

// First configuration: level 3 is below the storage clip of 4 and is neither stored nor sent;
// level 4 is both. Second configuration: level 5 is stored but below the syslog clip of 6; level 6
// is sent. That makes three stored alerts and two records.
TEST_F(LogInspectionSyslog, NothingIsSentBelowEitherClip)
{
    CRsyslogServer server;
    ASSERT_TRUE(server.Started()) << server.Diagnostics();
    Configure(Rules("7"), "logInspectionSyslogClip=\"2\" logInspectionStorageClip=\"4\"", Forwarding(server.Port(), 1));
    std::unique_ptr<CTestLogInspectionThread> thread = AlertTaker();
    // Below the storage clip: not sent either, though above the syslog clip.
    CTestAlert unstored(5716, 3);
    Send(*thread, unstored);
    CTestAlert sent(5716, 4);
    Send(*thread, sent.Set(&EngineEvent::fullLog, "control"));
    Configure(Rules("7"), "logInspectionSyslogClip=\"6\" logInspectionStorageClip=\"4\"", Forwarding(server.Port(), 1));
    thread = AlertTaker();
    CTestAlert storedOnly(5716, 5);
    Send(*thread, storedOnly);
    CTestAlert last(5716, 6);
    Send(*thread, last.Set(&EngineEvent::fullLog, "last"));

    const std::vector<CSyslogRecord> records = Received(server, 2);
    ASSERT_EQ(records.size(), 2u);
    // The records are told apart by their final msg value; " msg=control" is 12 characters and "
    // msg=last" is 9.
    EXPECT_EQ(records[0].raw.substr(records[0].raw.size() - 12), " msg=control");
    EXPECT_EQ(records[1].raw.substr(records[1].raw.size() - 9), " msg=last");
    EXPECT_EQ(StoredAlerts()->GetCount(), 3u);
}

TEST_F(LogInspectionSyslog, TheCefSeverityIsTheRuleLevelByFour)
{
    CRsyslogServer server;
    ASSERT_TRUE(server.Started()) << server.Diagnostics();
    Configure(Rules("7"), "", Forwarding(server.Port(), 1));
    std::unique_ptr<CTestLogInspectionThread> thread = AlertTaker();
    const struct {
        int level;
        const char* severity;
    } cases[] = {{0, "|3|"}, {3, "|3|"}, {4, "|6|"}, {7, "|6|"}, {8, "|8|"}, {12, "|10|"}, {15, "|10|"}, {16, "|9|"}, {40, "|9|"}};
    for (const auto& c : cases) {
        CTestAlert alert(5716, c.level);
        Send(*thread, alert);
    }
    const std::vector<CSyslogRecord> records = Received(server, std::size(cases));
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_NE(records[i].raw.find(std::string(R"(|7|SSH \| auth = \\ x)") + cases[i].severity), std::string::npos)
            << cases[i].level << ": " << records[i].raw;
}

TEST_F(LogInspectionSyslog, SignatureNumbersOfRuleIdentifiers)
{
    const struct {
        const char* identifier;
        int signature;
        const wchar_t* error;
    } cases[] = {
        {"", 40, nullptr},
        {"999999", 999999, nullptr},
        {"1000000", 3000000, nullptr},
        {"2000001", 4000001, nullptr},
        {"12ab", 40, L"Identifier for LI rule (id=7) is not a number: 12ab"},
        {"99999999999", 40, L"Identifier for LI rule (id=7) is invalid: 99999999999"},
        {"2147483000", 40, L"Identifier for LI rule (id=7) is invalid: 2147483000"},
    };
    CTestAlert alert(5716, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        Configure(HvaTest::SshdLogInspection("/var/log/auth.log", c.identifier));
        std::unique_ptr<CTestLogInspectionThread> thread = AlertTaker();
        // The capture starts after configuration, so only what FormatAlert logs is compared.
        HvaTest::CLogCapture log;
        const std::string record = thread->FormatAlert(*alert.Event(), 7);
        // rfind from position 0 tests that the record starts with the prefix.
        EXPECT_EQ(record.rfind("hva_lca: Alert Level: 5; Rule: " + std::to_string(c.signature) + " - SSH authentication - ", 0),
                  0u)
            << record;
        EXPECT_EQ(log.Texts(), c.error ? std::vector<wxString>{c.error} : std::vector<wxString>{});
    }
    // The plain record's location is cut to 64 bytes, never inside a character.
    const std::string location = std::string(63, 'l') + "\xC3\xA9" + "tail";
    alert.Set(&EngineEvent::location, location);
    std::unique_ptr<CTestLogInspectionThread> thread = AlertTaker();
    const std::string record = thread->FormatAlert(*alert.Event(), 7);
    EXPECT_NE(record.find("; Location: " + std::string(63, 'l') + "; line of the log"), std::string::npos) << record;
}

} // namespace
