// The driver log reader in the agent's process on the simulated driver: the
// lost-records warning, interface notifications, policy denials towards a
// listening port, capture records, driver flushes; and in test mode, where it
// reads no driver while queries still read the event log.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "ConfigurationStoreSupport.h"
#include "DriverRecords.h"
#include "platform/Environment.h"
#include "platform/FilterDriver.h"
#include "support/LogCapture.h"
#include "support/PlatformRoot.h"
#include "support/SimulatedDriver.h"
#include "support/WaitUntil.h"

namespace {

using HvaTest::Address;
using HvaTest::CEventRecord;
using namespace ZorPlatform::FilterDriver;

// An agent whose interface watcher the test plays.
class CReaderApp : public ZorAgent::CAgentApp {
public:
    void CheckNow() override { ++checks; }
    bool IsListeningPort(std::uint8_t protocol, std::uint16_t port) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_listening.count({protocol, port}) > 0;
    }
    void Listen(std::uint8_t protocol, std::uint16_t port)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_listening.insert({protocol, port});
    }

    std::atomic<int> checks{0};

private:
    std::mutex m_lock;
    std::set<std::pair<int, int>> m_listening;
};

bool Collect(void* context, std::int64_t, int, const std::string& text)
{
    static_cast<std::vector<std::string>*>(context)->push_back(text);
    return true;
}

// The field of a line (without its date), counted from 1.
std::string Field(const std::string& line, int number)
{
    size_t start = 0;
    for (int i = 1; i < number; ++i)
        start = line.find(", ", start) + 2;
    return line.substr(start, line.find(", ", start) - start);
}

class LogReader : public HvaTest::CAgentAppFixtureOf<CReaderApp> {
protected:
    void SetUp() override
    {
        HvaTest::CAgentAppFixtureOf<CReaderApp>::SetUp();
        ASSERT_TRUE(m_driver.Ready());
        HvaTest::UseCompilerBeside(App(), HVA_AGENT_PROGRAM);
        m_store = std::make_unique<HvaTest::CTestConfigurationStore>(App(), false);
        ASSERT_TRUE(m_store->Started());
    }
    void TearDown() override
    {
        m_reader.reset();
        m_store.reset();
        HvaTest::CAgentAppFixtureOf<CReaderApp>::TearDown();
    }

    void StartReader()
    {
        m_reader = std::make_unique<HvaTest::CTestLogReader>(App());
        ASSERT_TRUE(m_reader->WaitForWriters());
    }
    void Inject(const CEventRecord& record, bool held = false) { m_driver.Inject(0, record.Bytes(), held); }

    std::vector<std::string> Query(int kind)
    {
        std::vector<std::string> lines;
        EXPECT_TRUE(App().GetLogData(kind, 0, 0, wxS(""), Collect, &lines));
        return lines;
    }
    // Queries until the event log holds the lines.
    std::vector<std::string> WaitForLines(size_t count)
    {
        std::vector<std::string> lines;
        HvaTest::WaitUntil([&] { return (lines = Query(0)).size() >= count; });
        return lines;
    }
    size_t Flushes() { return m_driver.Requests(IOCTL_FLUSH_LOGS).size(); }

    // Both the driver and the agent's log folder on a platform root of the test.
    HvaTest::CTempPlatformRoot m_root;
    HvaTest::CSimulatedDriver m_driver;
    HvaTest::CLogCapture m_log;
    std::unique_ptr<HvaTest::CTestConfigurationStore> m_store;
    std::unique_ptr<HvaTest::CTestLogReader> m_reader;
};

CEventRecord Packet(std::uint32_t ruleId, std::uint32_t seconds = 1700000000)
{
    return CEventRecord()
        .Time(seconds, 0)
        .RuleId(ruleId)
        .IPv4(Address(192, 0, 2, 9), Address(192, 0, 2, 1), 17, 28)
        .Udp(5000, 53, 8)
        .RepeatCount(1);
}

TEST_F(LogReader, LostRecordsAreReportedOncePer600SecondsOfRecordTime)
{
    StartReader();
    const std::uint32_t t = 1700000000;
    Inject(Packet(1, t).RecordFlags(0x10));
    Inject(Packet(2, t + 300).RecordFlags(0x10));
    Inject(Packet(3, t + 601).RecordFlags(0x10));
    ASSERT_EQ(WaitForLines(3).size(), 3u);
    wxLog::FlushActive();
    EXPECT_EQ(m_log.Count(wxS("6010|")), 2u);
    // The log file lies in the system folder's log folder of the agent.
    const std::string file = ZorPlatform::PlatformPath("windows/system32/Logfiles/hv_agent/hva_mpnp");
    EXPECT_EQ(App().GetDriverLogFilename(0), wxString::FromUTF8(file.c_str()));
    const std::string text = HvaTest::ReadFileBytes(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST_F(LogReader, InterfaceNotificationsWakeTheWatcherAndAreNotLogged)
{
    HvaTest::CTraceMasks masks({"Log"});
    StartReader();
    Inject(CEventRecord().RecordFlags(0x40).Reason(-901));
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return App().checks == 1; }));
    // Outside the interface events' reasons it goes to the event writer,
    // which does not log a notification.
    Inject(CEventRecord().RecordFlags(0x40).Reason(-903).RuleId(77));
    ASSERT_TRUE(HvaTest::WaitUntil([&] {
        wxLog::FlushActive();
        return m_log.Contains(wxS("Ignoring payload log id=77"));
    }));
    Inject(Packet(1));
    EXPECT_EQ(WaitForLines(1).size(), 1u);
    EXPECT_EQ(App().checks, 1);
}

TEST_F(LogReader, ADenialTowardsAListeningPortIsLoggedAsOpenPort)
{
    App().Listen(17, 53);
    StartReader();
    const auto denial = [](std::uint32_t rule) { return Packet(rule).Reason(123); };
    Inject(denial(1));
    // Without the transport or the IPv4 copy the port is not known.
    CEventRecord noTransport = CEventRecord().Time(1700000000, 0).RuleId(2).Reason(123).IPv4(
        Address(192, 0, 2, 9), Address(192, 0, 2, 1), 17, 28);
    Inject(noTransport);
    Inject(CEventRecord().Time(1700000000, 0).RuleId(3).Reason(123).Udp(5000, 53, 8));
    // TCP port 53 does not listen.
    Inject(CEventRecord().Time(1700000000, 0).RuleId(4).Reason(123).IPv4(Address(192, 0, 2, 9),
                                                                          Address(192, 0, 2, 1), 6, 40).Tcp(5000, 53, 2));
    // A capture record goes to the capture writer as it is.
    Inject(denial(5).EventType(64).PacketLength(28));
    const std::vector<std::string> lines = WaitForLines(4);
    ASSERT_EQ(lines.size(), 4u);
    std::map<std::string, std::string> reasons;
    for (const std::string& line : lines)
        reasons[Field(line, 17)] = Field(line, 16);
    EXPECT_EQ(reasons, (std::map<std::string, std::string>{{"1", "141"}, {"2", "123"}, {"3", "123"}, {"4", "123"}}));
    const std::string capture = ZorPlatform::PlatformPath("windows/system32/Logfiles/hv_agent/hva_pcap");
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return HvaTest::ReadFileBytes(capture).size() == 24u + 16 + 28; }));
    EXPECT_EQ(App().GetDriverLogFilename(2), wxString::FromUTF8(capture.c_str()));
}

TEST_F(LogReader, QueriesFlushTheDriverAndAKindOf2IsRefused)
{
    StartReader();
    std::vector<std::string> lines;
    EXPECT_FALSE(App().GetLogData(2, 0, 0, wxS(""), Collect, &lines));
    EXPECT_EQ(Flushes(), 0u);
    // A record the driver holds comes with a flush, that of a query.
    Inject(Packet(1), true);
    Query(0);
    EXPECT_EQ(Flushes(), 1u);
    EXPECT_EQ(WaitForLines(1).size(), 1u);
    // Payload events are kind 1.
    Inject(Packet(2).Reason(-1));
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return Query(1).size() == 1; }));
    EXPECT_EQ(Query(0).size(), 1u);
}

TEST_F(LogReader, TheDriverIsFlushedByHousekeepingOnlyWithAPeriod)
{
    StartReader();
    EXPECT_TRUE(App().Housekeeping());
    EXPECT_EQ(Flushes(), 0u);
    auto configuration = std::make_unique<ZorRpc::CSecurityConfiguration>();
    ASSERT_EQ(0, configuration->FromXML(wxS("<SecurityConfiguration><AgentConfiguration><LogConfiguration "
                                            "flushLogs=\"60\"/></AgentConfiguration></SecurityConfiguration>")));
    wxString error;
    ASSERT_TRUE(m_store->Store().Update(configuration.release(), wxS("signed"), wxS("AB"), &error)) << error;
    EXPECT_TRUE(App().Housekeeping());
    EXPECT_EQ(Flushes(), 1u);
    // Not again within the period.
    EXPECT_TRUE(App().Housekeeping());
    EXPECT_EQ(Flushes(), 1u);
}

class LogReaderInTestMode : public HvaTest::CAgentAppFixture {};

TEST_F(LogReaderInTestMode, QueriesReadTheEventLogWithoutADriver)
{
    // Without a reader, or with one that made no writers, a query answers
    // whether the agent runs in test mode.
    std::vector<std::string> lines;
    EXPECT_FALSE(App().GetLogData(0, 0, 0, wxS(""), Collect, &lines));
    App().SetTestMode(true);
    EXPECT_TRUE(App().GetLogData(0, 0, 0, wxS(""), Collect, &lines));
    {
        HvaTest::CTestLogReader storeless(App());
        EXPECT_TRUE(App().GetLogData(0, 0, 0, wxS(""), Collect, &lines));
        App().SetTestMode(false);
        EXPECT_FALSE(App().GetLogData(0, 0, 0, wxS(""), Collect, &lines));
        EXPECT_TRUE(App().GetDriverLogFilename(0).empty());
    }

    HvaTest::CTestConfigurationStore store(App());
    ASSERT_TRUE(store.Started());
    HvaTest::CTestLogReader reader(App());
    ASSERT_TRUE(reader.WaitForWriters());
    EXPECT_EQ(App().GetDriverLogFilename(0), App().GetWorkDirectory() + wxS("/log/hva_mpnp"));
    HvaTest::WriteFileBytes(Work().File("log/hva_mpnp"), "2024/01/02, 03:04:05, f, a, 1, 100000000, 100000000\r\n");
    EXPECT_TRUE(App().GetLogData(0, 0, 0, wxS(""), Collect, &lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"f, a, 1, 100000000, 100000000"}));
}

} // namespace
