// The syslog sender against a real rsyslogd, with its settings from the
// agent's configuration store.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "ConfigurationStoreSupport.h"
#include "core/Syslogger.h"
#include "rpc/base/Helpers.h"
#include "support/FixedTimeZone.h"
#include "support/LogCapture.h"
#include "support/Rsyslog.h"
#include "support/WaitUntil.h"

namespace {

using HvaTest::CRsyslogServer;
using HvaTest::CSyslogRecord;
using ZorAgent::CSyslogger;

using HvaTest::CTestConfigurationStore;

// How a component sends one event, as the sender's users do.
bool SendEvent(CSyslogger& sender, const std::string& record, std::time_t seconds)
{
    // Settings are read again before every record, so each Configure takes effect on the next
    // send. Forwarding that is off counts as success.
    sender.UpdateSettings();
    if (!sender.IsForwarding())
        return true;
    return sender.Open() && sender.Send(record, seconds);
}

bool IsUtf8(const std::string& text)
{
    // FromUTF8 gives an empty string for malformed bytes, so non-empty text that decodes to
    // nothing is not UTF-8.
    return text.empty() || !wxString::FromUTF8(text.data(), text.size()).empty();
}

class SysloggerTest : public HvaTest::CAgentAppFixture {
protected:
    // The store is started before each test so that Configure can reach it.
    void SetUp() override
    {
        HvaTest::CAgentAppFixture::SetUp();
        m_store = std::make_unique<CTestConfigurationStore>(App());
        ASSERT_TRUE(m_store->Started());
    }
    void TearDown() override
    {
        // The store goes before the application fixture is torn down.
        m_store.reset();
        HvaTest::CAgentAppFixture::TearDown();
    }

    void Configure(const std::string& logConfiguration, const std::string& agentAttributes = "")
    {
        m_store->Configure(logConfiguration, agentAttributes);
    }
    static std::string Forwarding(const std::string& appliesTo, int port, const std::string& more = "")
    {
        return CTestConfigurationStore::Forwarding(appliesTo, port, more);
    }

    // Waits for the count of records and answers the last.
    static CSyslogRecord Received(const CRsyslogServer& server, size_t count)
    {
        EXPECT_TRUE(server.WaitForRecords(count));
        const std::vector<CSyslogRecord> records = server.Records();
        EXPECT_EQ(count, records.size());
        return records.empty() ? CSyslogRecord() : records.back();
    }

    std::unique_ptr<CTestConfigurationStore> m_store;
    // 5 January 2024, 10:11:12 in the zone three hours east of UTC.
    HvaTest::CFixedTimeZone m_zone{"HVA-3"};
    const std::time_t m_time = HvaTest::UtcSeconds(2024, 1, 5, 7, 11, 12);
};

TEST_F(SysloggerTest, ACefRecordArrivesByteForByte)
{
    CRsyslogServer server;
    ASSERT_TRUE(server.Started()) << server.Diagnostics();
    Configure("<Syslogs>" + Forwarding("integrity", server.Port(), "format=\"1\"") + "</Syslogs>", "hostID=\"42\"");

    CSyslogger sender(wxS("integrity"));
    const std::string host = sender.GetLocalHostName();
    auto send = [&sender, this] {
        std::string record;
        ZorAgent::AppendCEFHeader(record);
        // The header escape turns the bar into "\|". The extension escape below turns "=" into
        // "\=" and the newline into "\n", and hostID 42 becomes cn1=42.
        record += "30|" + ZorAgent::EscapeCEFHeaderField(wxString::FromUTF8("r\xC3\xA8gle|one")) + "|5|";
        ZorAgent::AppendHostIdExtension(sender.GetFormat(), record);
        record += " act=" + ZorAgent::EscapeCEFExtensionValue(std::string("a=b\n"));
        EXPECT_TRUE(SendEvent(sender, record, m_time));
    };
    send();
    CSyslogRecord record = Received(server, 1);
    EXPECT_EQ("<134>Jan  5 10:11:12 " + host +
                  " CEF:0|Quellmark|Halvane Agent|7.5.0.5914|30|r\xC3\xA8gle\\|one|5|cn1=42 act=a\\=b\\n",
              record.raw);
    // Priority is facility times 8 plus severity: 16 × 8 + 6 = 134. After the change below, 4 × 8
    // + 6 = 38.
    EXPECT_EQ(134, record.priority);
    EXPECT_EQ(16, record.facility);
    EXPECT_EQ(6, record.severity);
    EXPECT_EQ(host, record.hostname);
    EXPECT_EQ("Jan  5 10:11:12", record.timestamp);

    // Only the facility given: server and port stay as they were.
    Configure("<Syslogs><Syslog appliesTo=\"integrity\" forwardLogs=\"true\" facility=\"4\" format=\"1\"/></Syslogs>",
              "hostID=\"42\"");
    send();
    record = Received(server, 2);
    EXPECT_EQ(0u, record.raw.rfind("<38>Jan  5 10:11:12 " + host + " CEF:0|", 0)) << record.raw;
    EXPECT_EQ(38, record.priority);
    EXPECT_EQ(4, record.facility);
    EXPECT_EQ(6, record.severity);
}

TEST_F(SysloggerTest, RecordsAreCutAtTheFormatsLimit)
{
    CRsyslogServer server;
    ASSERT_TRUE(server.Started()) << server.Diagnostics();
    CSyslogger sender(wxS("pnp"));
    const std::string header = "<134>Jan  5 10:11:12 " + sender.GetLocalHostName() + " ";

    Configure("<Syslogs>" + Forwarding("pnp", server.Port(), "format=\"1\"") + "</Syslogs>");
    const std::string ascii(2000, 'a');
    ASSERT_TRUE(SendEvent(sender, ascii, m_time));
    CSyslogRecord record = Received(server, 1);
    // Under format 1 the header plus the message is cut so the whole record is exactly the limit.
    EXPECT_EQ(CSyslogger::SHORT_DATAGRAM_LIMIT, record.raw.size());
    EXPECT_EQ(header + ascii.substr(0, CSyslogger::SHORT_DATAGRAM_LIMIT - header.size()), record.raw);

    // Two-byte characters: whichever byte the limit falls on, the record ends
    // with a whole character.
    std::string accents;
    for (int i = 0; i < 1000; ++i)
        accents += "\xC3\xA9";
    // The extra "x" shifts the pairs by one byte, so the limit falls on a first byte in one
    // message and a second byte in the other. A half character is dropped, so the size is the
    // limit or one less.
    for (const std::string& message : {accents, "x" + accents}) {
        // Counted before the send: rsyslogd may write the record before the
        // count would be taken after it.
        const size_t before = server.Records().size();
        ASSERT_TRUE(SendEvent(sender, message, m_time));
        record = Received(server, before + 1);
        EXPECT_TRUE(IsUtf8(record.raw)) << record.raw;
        EXPECT_GE(record.raw.size(), CSyslogger::SHORT_DATAGRAM_LIMIT - 1);
        EXPECT_LE(record.raw.size(), CSyslogger::SHORT_DATAGRAM_LIMIT);
        EXPECT_EQ(header + message.substr(0, record.raw.size() - header.size()), record.raw);
    }

    // Format 2 carries the 2000-byte message whole; this is the fourth record.
    Configure("<Syslogs>" + Forwarding("pnp", server.Port(), "format=\"2\"") + "</Syslogs>");
    ASSERT_TRUE(SendEvent(sender, ascii, m_time));
    record = Received(server, 4);
    EXPECT_EQ(header + ascii, record.raw);
    // Beyond the largest UDP payload the record is cut to it, not lost.
    const std::string huge(70000, 'h');
    ASSERT_TRUE(SendEvent(sender, huge, m_time));
    record = Received(server, 5);
    EXPECT_EQ(CSyslogger::LONG_DATAGRAM_LIMIT, record.raw.size());
    EXPECT_EQ(header + huge.substr(0, CSyslogger::LONG_DATAGRAM_LIMIT - header.size()), record.raw);
}

TEST_F(SysloggerTest, ANewPortClosesTheSocketAndTheNextRecordGoesThere)
{
    // The server listens on two inputs. Each record names the one it arrived on.
    CRsyslogServer server(2);
    ASSERT_TRUE(server.Started()) << server.Diagnostics();
    CSyslogger sender(wxS("loginspection"));

    Configure("<Syslogs>" + Forwarding("loginspection", server.Port(0)) + "</Syslogs>");
    ASSERT_TRUE(SendEvent(sender, "first", m_time));
    EXPECT_TRUE(sender.IsOpen());
    EXPECT_EQ("input0", Received(server, 1).input);

    Configure("<Syslogs>" + Forwarding("loginspection", server.Port(1)) + "</Syslogs>");
    // A new port closes the open socket, and the next send opens one to the new port.
    sender.UpdateSettings();
    EXPECT_FALSE(sender.IsOpen());
    ASSERT_TRUE(SendEvent(sender, "second", m_time));
    const CSyslogRecord second = Received(server, 2);
    EXPECT_EQ("input1", second.input);
    EXPECT_EQ("second", second.raw.substr(second.raw.size() - 6));

    // The entry has no forwardLogs="true", so forwarding stops and the socket stays closed.
    Configure("<Syslogs><Syslog appliesTo=\"loginspection\" host=\"127.0.0.1\" port=\"" +
              std::to_string(server.Port(1)) + "\"/></Syslogs>");
    sender.UpdateSettings();
    EXPECT_FALSE(sender.IsOpen());
    EXPECT_FALSE(sender.IsForwarding());
}

TEST_F(SysloggerTest, NothingIsSentWithoutAnEntryAndWithTheGeneralSyslogOff)
{
    CRsyslogServer server;
    ASSERT_TRUE(server.Started()) << server.Diagnostics();
    const std::string port = std::to_string(server.Port());
    // pnp has no entry of its own and the general setting is off. Only control's entry forwards.
    Configure("<Syslog forwardLogs=\"false\" host=\"127.0.0.1\" port=\"" + port + "\"/><Syslogs>" +
              Forwarding("control", server.Port()) + "</Syslogs>");

    CSyslogger silent(wxS("pnp"));
    EXPECT_TRUE(SendEvent(silent, "must not arrive", m_time));
    EXPECT_FALSE(silent.IsOpen());
    // Send refuses too while no socket is open.
    EXPECT_FALSE(silent.Send("must not arrive either", m_time));

    CSyslogger control(wxS("control"));
    ASSERT_TRUE(SendEvent(control, "control record", m_time));
    const CSyslogRecord record = Received(server, 1);
    EXPECT_EQ("control record", record.raw.substr(record.raw.size() - 14));
}

TEST_F(SysloggerTest, ADestinationThatCannotBeReachedFailsToOpenWithItsReasonLogged)
{
    const struct {
        const char* server;
        int port;
        const wchar_t* logged;
    } cases[] = {
        // An IPv6 address, refused at once by the IPv4 resolver.
        {"::1", 514, L"CSyslogger::Open() - getaddrinfo(::1) failed: "},
        {"127.0.0.1", 70000, L"CSyslogger::Open() - port 70000 of 127.0.0.1 is out of range"},
        {"127.0.0.1", -5, L"CSyslogger::Open() - port -5 of 127.0.0.1 is out of range"},
    };
    // Each destination fails to open, and its reason is logged exactly once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        Configure("<Syslogs><Syslog appliesTo=\"pnp\" forwardLogs=\"true\" host=\"" + std::string(c.server) +
                  "\" port=\"" + std::to_string(c.port) + "\"/></Syslogs>");
        CSyslogger sender(wxS("pnp"));
        HvaTest::CLogCapture log;
        EXPECT_FALSE(SendEvent(sender, "lost", m_time));
        EXPECT_FALSE(sender.IsOpen());
        EXPECT_EQ(1u, log.Count(c.logged));
    }
}

} // namespace
