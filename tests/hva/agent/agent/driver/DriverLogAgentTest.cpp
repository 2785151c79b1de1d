// hv_agent outside test mode on the simulated driver: the records injected
// into the driver's log channel become the lines of the event log and the
// packets of the capture file, and the manager reads the lines back with
// GetLogData over HTTPS.
#include <csignal>
#include <ctime>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentProcessSupport.h"
#include "DriverRecords.h"
#include "platform/Environment.h"
#include "support/PlatformRoot.h"
#include "support/SimulatedDriver.h"
#include "support/TestManager.h"
#include "support/TestPKI.h"

namespace {

using HvaTest::Address;
using HvaTest::LinePrefix;
using HvaTest::CEventRecord;
using HvaTest::CTestManager;

constexpr std::uint32_t RECORD_TIME = 1700000000;

std::vector<std::string> SortedLines(const std::string& text, const std::string& end)
{
    std::vector<std::string> lines;
    for (size_t start = 0, stop; (stop = text.find(end, start)) != std::string::npos; start = stop + end.size())
        lines.push_back(text.substr(start, stop - start));
    std::sort(lines.begin(), lines.end());
    return lines;
}

class DriverLogAgent : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_driver.Ready());
        ASSERT_TRUE(m_agent.WaitUntilListening());
        m_manager.QueueRequest("cmd", CTestManager::SetSecurityConfigurationMessage(
                                          "<SecurityConfiguration><AgentConfiguration heartbeat=\"0\"/>"
                                          "</SecurityConfiguration>"));
        std::string log;
        ASSERT_EQ(m_agent.Local("ActivateAgent?host=127.0.0.1&port=" + std::to_string(m_manager.Port()), log), 200)
            << log;
        ASSERT_TRUE(m_agent.WaitForContacts(m_manager, 1));
    }

    // GetLogData as the manager asks for it.
    std::string AskForLogData(const std::string& query)
    {
        const HvaTest::CTestPKI& pki = HvaTest::CTestPKI::Get();
        std::string body;
        EXPECT_EQ(m_agent.Request(pki.SelfSignedFile(), pki.SelfSignedKeyFile(), "GetLogData" + query, body), 200);
        return body;
    }

    static std::string LogFolder() { return ZorPlatform::PlatformPath("windows/system32/Logfiles/hv_agent/"); }

    // A log folder of the test's own: the test program may have run the
    // other test of the suite before, with lines of its own.
    HvaTest::CTempPlatformRoot m_root;
    HvaTest::CSimulatedDriver m_driver;
    CTestManager m_manager;
    HvaTest::CAgentRun m_agent{false};
};

TEST_F(DriverLogAgent, InjectedRecordsBecomeLogLinesAndCapturedPackets)
{
    std::vector<std::string> packetLines;
    std::vector<std::string> payloadLines;
    std::vector<std::string> fileLines;
    std::uint32_t microseconds = 0;
    for (HvaTest::CEventTextCase& c : HvaTest::EventTextCases()) {
        ++microseconds;
        m_driver.Inject(0, c.record.Time(RECORD_TIME, microseconds).EndTime(RECORD_TIME + 1, 0).RepeatCount(1).Bytes());
        const std::string first = std::to_string(std::uint64_t(RECORD_TIME) * 1000000 + microseconds);
        const std::string line = c.text + ", 1, " + std::to_string(std::uint64_t(RECORD_TIME + 1) * 1000000) + ", " +
                                 first;
        (c.text[0] == 'd' ? payloadLines : packetLines).push_back(line);
        fileLines.push_back(LinePrefix(RECORD_TIME) + line);
    }
    // A connection close notification is not logged.
    m_driver.Inject(0, CEventRecord().Time(RECORD_TIME, 0).Reason(10000).RepeatCount(1).Bytes());
    // Two captured packets.
    for (std::uint16_t port : {443, 8443}) {
        m_driver.Inject(0, CEventRecord()
                               .Time(RECORD_TIME, port)
                               .EventType(64)
                               .Ethernet(HvaTest::MAC_A, HvaTest::MAC_B, 0x0800)
                               .IPv4(Address(192, 0, 2, 1), Address(192, 0, 2, 2), 6, 43)
                               .Tcp(40000, port, 0x18)
                               .PacketLength(57)
                               .Payload("abc")
                               .Bytes());
    }
    std::sort(packetLines.begin(), packetLines.end());
    std::sort(payloadLines.begin(), payloadLines.end());
    std::sort(fileLines.begin(), fileLines.end());

    // The manager's queries: packet events, then payload events alone, each
    // line without its date and time.
    std::string body;
    ASSERT_TRUE(m_agent.WaitFor("GetLogData to answer the packet events",
                                [&] { return SortedLines(body = AskForLogData(""), "\n") == packetLines; }))
        << body;
    EXPECT_EQ(SortedLines(AskForLogData("?driver=1"), "\n"), payloadLines);
    EXPECT_EQ(SortedLines(HvaTest::ReadFileBytes(LogFolder() + "hva_mpnp"), "\r\n"), fileLines);

    // tcpdump reads the capture file without complaint.
    const std::string capture = LogFolder() + "hva_pcap";
    ASSERT_TRUE(m_agent.WaitFor("the capture file to hold both packets",
                                [&] { return HvaTest::ReadFileBytes(capture).size() == 24u + 2 * (16 + 57); }));
    std::string output;
    ASSERT_EQ(HvaTest::RunProgram({"tcpdump", "-r", capture, "-nn", "-tt", "-q"}, output), 0) << output;
    EXPECT_EQ(SortedLines(output, "\n"),
              (std::vector<std::string>{
                  "1700000000.000443 IP 192.0.2.1.40000 > 192.0.2.2.443: tcp 3",
                  "1700000000.008443 IP 192.0.2.1.40000 > 192.0.2.2.8443: tcp 3",
                  "reading from file " + capture + ", link-type EN10MB (Ethernet), snapshot length 65536",
              }));

    ASSERT_TRUE(m_agent.Process().Signal(SIGTERM));
    EXPECT_EQ(m_agent.Process().Wait(), 0);
}

TEST_F(DriverLogAgent, ADenialTowardsTheAgentsOwnPortIsLoggedAsOpenPort)
{
    // The interface watcher knows the listening ports from its first pass on:
    // until then denials are injected again.
    const auto denial = [&](std::uint32_t rule, std::uint16_t port) {
        m_driver.Inject(0, CEventRecord()
                               .Time(RECORD_TIME, 0)
                               .RuleId(rule)
                               .Reason(123)
                               .IPv4(Address(192, 0, 2, 9), Address(127, 0, 0, 1), 6, 40)
                               .Tcp(40000, port, 0x02)
                               .RepeatCount(1)
                               .Bytes());
    };
    std::uint32_t rule = 0;
    const std::string openPort = ", " + std::to_string(m_agent.Port()) + ", 0, 0, 141, ";
    ASSERT_TRUE(m_agent.WaitFor("a denial towards the agent's port to be logged as open port", [&] {
        denial(++rule, static_cast<std::uint16_t>(m_agent.Port()));
        return AskForLogData("").find(openPort) != std::string::npos;
    }));
    // A port where nothing listens keeps its reason.
    const std::uint16_t closed = HvaTest::FreePort();
    denial(++rule, closed);
    const std::string closedPort = ", " + std::to_string(closed) + ", 0, 0, 123, " + std::to_string(rule) + ", ";
    EXPECT_TRUE(m_agent.WaitFor("the denial towards a closed port to be logged",
                                [&] { return AskForLogData("").find(closedPort) != std::string::npos; }));
}

} // namespace
