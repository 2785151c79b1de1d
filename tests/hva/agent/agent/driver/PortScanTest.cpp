// The event writer's port-scan detection on the simulated driver: crafted
// probes reported and their sources blocked, never the host's own, its
// manager's, its gateway's or its name server's address; host and port scans
// found over time bins; ignored TCP flags; known attackers forgotten.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include "AgentTestSupport.h"
#include "ConfigurationStoreSupport.h"
#include "DriverRecords.h"
#include "driver/LogMpnpThread.h"
#include "platform/FilterDriver.h"
#include "support/LogCapture.h"
#include "support/PlatformRoot.h"
#include "support/SimulatedDriver.h"
#include "support/WaitUntil.h"

namespace {

using HvaTest::Address;
using HvaTest::CEventRecord;
using namespace ZorPlatform::FilterDriver;

// The event writer on the test's clock.
class CScanWriter : public ZorAgent::CLogMpnpThread {
public:
    // The clock that CurrentTick returns, in milliseconds from 1000. It is atomic because the test
    // thread advances it while the writer thread reads it.
    std::atomic<std::uint32_t> tick{1000};

protected:
    std::uint32_t CurrentTick() const override { return tick; }
};

// An incoming TCP packet from the source to the destination port.
std::string Probe(const std::string& source, std::uint8_t flags, std::uint16_t port = 80,
                  const std::string& destination = Address(198, 18, 0, 1))
{
    // TCP (protocol 6) from port 40000, one packet of 54 bytes. flags is the TCP flag byte: 0x02
    // is SYN, 0x03 is SYN+FIN.
    return CEventRecord()
        .Time(1700000000, 0)
        .IPv4(source, destination, 6, 40)
        .Tcp(40000, port, flags)
        .PacketLength(54)
        .RepeatCount(1)
        .Bytes();
}

// A source that is none of the excluded addresses, so it can be blocked.
const std::string OUTSIDE = Address(203, 0, 113, 7);

class PortScan : public HvaTest::CAgentAppFixture {
protected:
    void SetUp() override
    {
        HvaTest::CAgentAppFixture::SetUp();
        ASSERT_TRUE(m_driver.Ready());
        HvaTest::UseCompilerBeside(App(), HVA_AGENT_PROGRAM);
        m_store = std::make_unique<HvaTest::CTestConfigurationStore>(App(), false);
        ASSERT_TRUE(m_store->Started());
        // The host's gateway and name server as the readers find them.
        HvaTest::WriteFileBytes(Work().File("route"),
                                "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                                "eth0\t00000000\tFE7100CB\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
        HvaTest::WriteFileBytes(Work().File("resolv.conf"), "search example.org\nnameserver 203.0.113.53\n");
        // Points the store at these files; a test later switches to a missing table and back.
        SetNetworkFiles(Work().File("route"));
    }
    void TearDown() override
    {
        // The empty record ends the writer's thread. The writer is stopped and destroyed before
        // the store and the fixture go.
        if (m_writer) {
            m_writer->QueueRecord(nullptr, 0);
            m_writer->join();
            m_writer.reset();
        }
        m_store.reset();
        HvaTest::CAgentAppFixture::TearDown();
    }

    void SetNetworkFiles(const std::string& routeTable)
    {
        ZorAgent::CNetworkParamsFiles files;
        files.routeTable = routeTable;
        files.resolverConfiguration = Work().File("resolv.conf");
        m_store->Store().SetNetworkParamsFiles(files);
    }

    // Probe kinds with their blocking times, written at once (no cache).
    void Configure(const std::string& probes, const std::string& agentAttributes = "")
    {
        // cacheSize="0" makes every event line go to the file at once, which Feed's line count
        // depends on.
        m_store->ConfigureDocument("<SecurityConfiguration><AgentConfiguration " + agentAttributes +
                                   "><LogConfiguration><PacketFilterLog cacheSize=\"0\"/></LogConfiguration>"
                                   "<TrafficAnalysisConfiguration><ProbeConfigurations>" +
                                   probes + "</ProbeConfigurations></TrafficAnalysisConfiguration>"
                                   "</AgentConfiguration></SecurityConfiguration>");
    }

    void StartWriter()
    {
        m_writer = std::make_unique<CScanWriter>();
        ASSERT_TRUE(m_writer->start());
    }

    // Queues the records and waits until the writer has written them all.
    void Feed(const std::vector<std::string>& records)
    {
        for (const std::string& record : records)
            ASSERT_TRUE(m_writer->QueueRecord(reinterpret_cast<const ZorPlatform::BYTE*>(record.data()), record.size()));
        // m_fed adds up across Feed calls because the log file keeps every earlier line. Each
        // record is expected to add exactly one line.
        m_fed += records.size();
        ASSERT_TRUE(HvaTest::WaitUntil([&] { return LinesWritten() == m_fed; })) << LinesWritten() << " of " << m_fed;
    }
    size_t LinesWritten() const
    {
        // Reads the whole log file on each poll and counts its lines.
        return HvaTest::Lines(HvaTest::ReadFileBytes(std::string(m_writer->GetLogFilePath().utf8_str()))).size();
    }

    // The housekeeping of the agent, the given milliseconds later.
    void Housekeeping(std::uint32_t laterMs)
    {
        // Advancing the clock first lets DoPeriodicWork see bins and block times run out.
        m_writer->tick += laterMs;
        EXPECT_TRUE(m_writer->DoPeriodicWork());
    }

    size_t Events(const std::string& text)
    {
        wxLog::FlushActive();
        return m_log.Count(wxString::FromUTF8(text.c_str()));
    }

    HvaTest::CTempPlatformRoot m_root;
    HvaTest::CSimulatedDriver m_driver;
    HvaTest::CLogCapture m_log;
    std::unique_ptr<HvaTest::CTestConfigurationStore> m_store;
    std::unique_ptr<CScanWriter> m_writer;
    size_t m_fed = 0;
};

// Reads list 0 of the driver's blacklist: a little-endian count and start offset, then 4-byte
// addresses at BLACKLIST_DATA_OFFSET + start + 4·i. Reading stops at the end of the buffer. The
// raw bytes compare directly with Address() values.
std::vector<std::string> BlacklistedAddresses(ZorAgent::CConfigUpdateThread& store)
{
    std::vector<ZorPlatform::BYTE> blacklist;
    EXPECT_TRUE(store.DriverGetBlacklist(blacklist));
    std::vector<std::string> addresses;
    const std::uint32_t count = ZorPlatform::ReadLE32(blacklist.data() + BlacklistCountOffset(0));
    const std::uint32_t start = ZorPlatform::ReadLE32(blacklist.data() + BlacklistStartOffset(0));
    for (std::uint32_t i = 0; i < count; ++i) {
        const size_t at = BLACKLIST_DATA_OFFSET + start + 4 * i;
        if (at + 4 > blacklist.size())
            break;
        addresses.push_back(std::string(reinterpret_cast<const char*>(blacklist.data() + at), 4));
    }
    return addresses;
}

TEST_F(PortScan, ASynFinProbeFromOutsideIsReportedAndItsSourceBlockedForTheConfiguredTime)
{
    // Probe 3 is the SYN+FIN probe. The event ends with protocol 6 and the blocking seconds.
    Configure("<ProbeConfiguration probeId=\"3\" blockAttackerSeconds=\"90\"/>");
    StartWriter();
    Feed({Probe(OUTSIDE, 0x03)});
    EXPECT_EQ(Events("7003|SynFinScan|203.0.113.7|6|90"), 1u);
    const auto requests = m_driver.Requests(IOCTL_BLACKLIST_ADD);
    ASSERT_EQ(requests.size(), 1u);
    // The blocking time reaches the driver in milliseconds: 90 s gives 90000 at byte 4 of the
    // request.
    EXPECT_EQ(HvaTest::WordAt(requests[0].input, 4), 90000u) << "milliseconds";
    EXPECT_EQ(BlacklistedAddresses(m_store->Store()), std::vector<std::string>{OUTSIDE});
}

TEST_F(PortScan, TheHostItsManagerGatewayAndNameServerAreNeverBlocked)
{
    Configure("<ProbeConfiguration probeId=\"3\" blockAttackerSeconds=\"30\"/>",
              "hvmUrls=\"https://203.0.113.20:4119/,https://localhost:4119/\"");
    m_store->Store().DriverSetPeerAddress(0xCB007115);  // 203.0.113.21
    struct CCase {
        const char* name;
        std::string source;
    };
    // Each excluded source must be reported with a blocking time of 0 and must produce no
    // blacklist request.
    std::vector<CCase> cases = {
        {"manager by its URL", Address(203, 0, 113, 20)}, {"manager by the driver's variable", Address(203, 0, 113, 21)},
        {"default gateway", Address(203, 0, 113, 254)},   {"name server", Address(203, 0, 113, 53)},
        {"loopback", Address(127, 0, 0, 5)},
    };
    ZorRpc::CInterfaces interfaces;
    ZorPlatform::DWORD code = 0;
    wxString text;
    ASSERT_TRUE(App().GetLocalInterfaces(interfaces, code, text));
    for (const ZorRpc::CInterface* interface : interfaces) {
        for (const ZorRpc::CIP* ip : interface->GetIPs()) {
            in_addr address{};
            // inet_pton yields network-order bytes, the same form as Address(). The size check
            // adds only the first IPv4 host address.
            if (inet_pton(AF_INET, ip->GetIpAddress().utf8_str(), &address) == 1 && cases.size() < 6)
                cases.push_back({"host address", std::string(reinterpret_cast<const char*>(&address), 4)});
        }
    }
    StartWriter();
    for (const CCase& c : cases) {
        Feed({Probe(c.source, 0x03)});
        const std::string event = "7003|SynFinScan|" + std::to_string(std::uint8_t(c.source[0])) + "." +
                                  std::to_string(std::uint8_t(c.source[1])) + "." +
                                  std::to_string(std::uint8_t(c.source[2])) + "." +
                                  std::to_string(std::uint8_t(c.source[3])) + "|6|0";
        EXPECT_EQ(Events(event), 1u) << c.name;
    }
    EXPECT_TRUE(m_driver.Requests(IOCTL_BLACKLIST_ADD).empty());

    // When the routing table cannot be read, nothing is blocked.
    SetNetworkFiles(Work().File("no-such-table"));
    Feed({Probe(OUTSIDE, 0x03)});
    EXPECT_EQ(Events("7003|SynFinScan|203.0.113.7|6|0"), 1u);
    EXPECT_TRUE(m_driver.Requests(IOCTL_BLACKLIST_ADD).empty());
    SetNetworkFiles(Work().File("route"));
    Feed({Probe(Address(203, 0, 113, 8), 0x03)});
    EXPECT_EQ(Events("7003|SynFinScan|203.0.113.8|6|30"), 1u);
    EXPECT_EQ(m_driver.Requests(IOCTL_BLACKLIST_ADD).size(), 1u);
}

TEST_F(PortScan, ProbesAreToldByTheirFlagsAndAFingerprintedSourceIsNotReportedAgain)
{
    Configure("<ProbeConfiguration probeId=\"0\"/><ProbeConfiguration probeId=\"2\"/>"
              "<ProbeConfiguration probeId=\"3\"/>");
    StartWriter();
    // Source .1 sends three probes (0x2B, 0x29, 0x00) but is named once, by the fingerprint event.
    // Sources .2 and .3 give one null and one SYN+FIN event; 0xFF from .4 gives none.
    Feed({Probe(Address(203, 0, 113, 1), 0x2B), Probe(Address(203, 0, 113, 1), 0x29),
          Probe(Address(203, 0, 113, 1), 0x00), Probe(Address(203, 0, 113, 2), 0x00),
          Probe(Address(203, 0, 113, 3), 0x03), Probe(Address(203, 0, 113, 4), 0xFF)});
    EXPECT_EQ(Events("7000|FingerprintScan|203.0.113.1|6|0"), 1u);
    EXPECT_EQ(Events("|203.0.113.1|"), 1u) << "no null or Xmas scan of a fingerprinted source";
    EXPECT_EQ(Events("7002|NullScan|203.0.113.2|6|0"), 1u);
    EXPECT_EQ(Events("7003|SynFinScan|203.0.113.3|6|0"), 1u);
    EXPECT_EQ(Events("|203.0.113.4|"), 0u) << "Xmas scans are not configured";
}

TEST_F(PortScan, AConfigurationChangeNoticedByAPayloadEventRefreshesTheScanSettings)
{
    Configure("<ProbeConfiguration probeId=\"3\"/>");
    StartWriter();
    // A payload event (PSH+ACK with reason and rule) fed before the probe in the same batch. The
    // probe after it is reported with the probe 3 setting.
    const std::string payloadEvent = CEventRecord()
                                         .Time(1700000000, 0)
                                         .IPv4(OUTSIDE, Address(198, 18, 0, 1), 6, 40)
                                         .Tcp(40000, 80, 0x18)
                                         .Reason(-1)
                                         .RuleId(7)
                                         .RepeatCount(1)
                                         .Bytes();
    Feed({payloadEvent, Probe(OUTSIDE, 0x03)});
    EXPECT_EQ(Events("7003|SynFinScan|203.0.113.7|6|0"), 1u);
}

TEST_F(PortScan, WithoutProbeConfigurationsNothingIsCountedOrReported)
{
    Configure("");
    StartWriter();
    std::vector<std::string> records;
    // One SYN+FIN probe and 199 SYN probes on different ports; without configurations, not even
    // the end of the bin reports anything.
    for (std::uint16_t port = 1; port <= 200; ++port)
        records.push_back(Probe(OUTSIDE, port == 1 ? 0x03 : 0x02, port));
    Feed(records);
    Housekeeping(10001);
    EXPECT_EQ(Events("|203.0.113.7|"), 0u);
}

TEST_F(PortScan, TwoHundredPortsOfOneAddressInABinAreAScanReportedAtTheBinsEnd)
{
    Configure("<ProbeConfiguration probeId=\"1\"/>");
    StartWriter();
    std::vector<std::string> records;
    for (std::uint16_t port = 1; port <= 200; ++port)
        records.push_back(Probe(OUTSIDE, 0x02, port));
    Feed(records);
    // Bins last 10000 ms: at tick 11000 the bin is not over, and one more millisecond ends it. The
    // event's last field is the port count, 200.
    Housekeeping(10000);
    EXPECT_EQ(Events("|203.0.113.7|"), 0u) << "the bin is not over yet";
    Housekeeping(1);
    EXPECT_EQ(Events("7001|HostOrPortScan|203.0.113.7|6|0|1|200"), 1u);
}

TEST_F(PortScan, AFewPortsInFourBinsInARowAreAScanReportedInTheFourth)
{
    Configure("<ProbeConfiguration probeId=\"1\"/>");
    StartWriter();
    // Five ports per bin, each bin ended by a 10001 ms step. Only the fourth bin in a row reports,
    // with 5 as the port count.
    for (int bin = 1; bin <= 4; ++bin) {
        std::vector<std::string> records;
        for (std::uint16_t port = 1; port <= 5; ++port)
            records.push_back(Probe(OUTSIDE, 0x02, port));
        Feed(records);
        Housekeeping(10001);
        EXPECT_EQ(Events("7001|HostOrPortScan|203.0.113.7|6|0|1|5"), bin == 4 ? 1u : 0u) << bin;
    }
    // A suspect whose bins stay empty is dropped after five of them: its
    // sixth suspicious bin starts again from the start.
    Feed({Probe(Address(203, 0, 113, 9), 0x02, 1), Probe(Address(203, 0, 113, 9), 0x02, 2),
          Probe(Address(203, 0, 113, 9), 0x02, 3), Probe(Address(203, 0, 113, 9), 0x02, 4)});
    // This step ends the bin with .9's four ports; the next five steps leave .9's bins empty.
    Housekeeping(10001);
    for (int bin = 0; bin < 5; ++bin)
        Housekeeping(10001);
    // Without the drop, these three bins plus the first would make four in a row and report .9.
    for (int bin = 0; bin < 3; ++bin) {
        Feed({Probe(Address(203, 0, 113, 9), 0x02, 1), Probe(Address(203, 0, 113, 9), 0x02, 2),
              Probe(Address(203, 0, 113, 9), 0x02, 3), Probe(Address(203, 0, 113, 9), 0x02, 4)});
        Housekeeping(10001);
    }
    EXPECT_EQ(Events("|203.0.113.9|"), 0u);
}

TEST_F(PortScan, IgnoredTcpFlagsAreNotCountedAndOutOfRangeValuesAreWarnedAbout)
{
    const std::string ini = Work().File("settings.ini");
    // 300 does not fit the flag byte, so it is warned about and only 0x12 is kept.
    HvaTest::WriteFileBytes(ini, "[Analysis]\nIgnoreTcpFlags=0x12, 300\n");
    auto* settings = new wxFileConfig(wxEmptyString, wxEmptyString, wxString::FromUTF8(ini.c_str()), wxEmptyString,
                                      wxCONFIG_USE_LOCAL_FILE);
    // Set returns the previous configuration, which is deleted. The file is installed only around
    // the writer's start, and ScanSettings keeps 0x12 after it is removed.
    delete wxConfigBase::Set(settings);
    Configure("<ProbeConfiguration probeId=\"1\"/>");
    StartWriter();
    delete wxConfigBase::Set(nullptr);
    EXPECT_EQ(Events("IgnoreTcpFlags value 300 is out of range - ignoring it."), 1u);
    EXPECT_EQ(m_writer->ScanSettings().ignoredTcpFlags, (std::set<std::uint8_t>{0x12}));

    std::vector<std::string> records;
    // Each source probes 200 ports: .1 with SYN+ACK (0x12), which is ignored, and .2 with ACK
    // (0x10), which is counted and reported.
    for (std::uint16_t port = 1; port <= 200; ++port) {
        records.push_back(Probe(Address(203, 0, 113, 1), 0x12, port));
        records.push_back(Probe(Address(203, 0, 113, 2), 0x10, port));
    }
    Feed(records);
    Housekeeping(10001);
    EXPECT_EQ(Events("|203.0.113.1|"), 0u) << "SYN-ACK packets are ignored";
    EXPECT_EQ(Events("7001|HostOrPortScan|203.0.113.2|6|0|1|200"), 1u);
}

TEST_F(PortScan, AKnownAttackerIsForgottenAtTheFirstHousekeepingAfterItsTime)
{
    Configure("<ProbeConfiguration probeId=\"3\" blockAttackerSeconds=\"60\"/>");
    StartWriter();
    // The second probe from the same known source is not reported again.
    Feed({Probe(OUTSIDE, 0x03), Probe(OUTSIDE, 0x03)});
    EXPECT_EQ(Events("7003|SynFinScan|203.0.113.7|6|60"), 1u);
    // 59999 ms is still inside the 60 s; the next 1 ms reaches it, and the source is forgotten and
    // reported anew.
    Housekeeping(59999);
    Feed({Probe(OUTSIDE, 0x03)});
    EXPECT_EQ(Events("7003|SynFinScan|203.0.113.7|6|60"), 1u);
    Housekeeping(1);
    Feed({Probe(OUTSIDE, 0x03)});
    EXPECT_EQ(Events("7003|SynFinScan|203.0.113.7|6|60"), 2u);
}

TEST(IgnoreTcpFlags, NumbersInCNotationBetweenSeparators)
{
    struct CCase {
        const char* text;
        std::set<std::uint8_t> flags;
        std::vector<long> outOfRange;
    };
    // Tokens split on commas, semicolons and blanks; hex and octal are read as in C, so 0x11 and
    // 021 are both 17 and the set keeps {17, 18}. Tokens that are not wholly a number (syn, 0x,
    // 12x) are dropped silently. 256 and −1 are out of range, and an overflowing number is clamped
    // to LONG_MAX as strtol does.
    const CCase cases[] = {
        {"0x12, 300", {0x12}, {300}},
        {"18;\t0x11  021,,", {18, 0x11, 021}, {}},
        {"", {}, {}},
        {"syn, 0x, 12x, 255, 256, -1", {255}, {256, -1}},
        {"99999999999999999999999", {}, {LONG_MAX}},
    };
    for (const CCase& c : cases) {
        std::set<std::uint8_t> flags;
        std::vector<long> outOfRange;
        ZorAgent::ParseIgnoreTcpFlags(c.text, flags, outOfRange);
        EXPECT_EQ(flags, c.flags) << c.text;
        EXPECT_EQ(outOfRange, c.outOfRange) << c.text;
    }
}

} // namespace
