// hv_agent on a work directory whose volume runs full: the events it cannot
// store are counted and the count is stored once space returns, the
// write-ahead log stays small from then on, commands are answered all along,
// and a start on the full volume says that the disk is full. On a small
// volume that nothing else fills the agent keeps room and every event, the
// events that a stop on a full volume could not store are counted at the
// next start, and a start after a clean stop on a volume that the agent
// filled itself succeeds. A volume that also holds the platform root keeps
// room while events are lost: their failures do not fill its event log.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentProcessSupport.h"
#include "core/AgentLogWatcher.h"
#include "core/SqliteRoomGuard.h"
#include "platform/EventLog.h"
#include "support/PlatformRoot.h"
#include "support/SmallVolume.h"
#include "support/WaitUntil.h"

namespace HvaTest {
namespace {

constexpr std::uint64_t VOLUME_SIZE = 16 * 1024 * 1024;
// Well above the 1024 events that wait in memory.
constexpr int EVENTS_WHILE_FULL = 1600;
// At two pages an event, a log left to grow would need some 3.4 MB for them.
constexpr int EVENTS_AFTER = 400;
constexpr std::uint64_t ROOM_AFTER = 1536 * 1024;
// The log is emptied after every store: at most it holds the pages of the
// 1024 events that waited, stored in one transaction (some 100 KB).
constexpr std::uintmax_t SMALL_LOG = 128 * 1024;

std::uintmax_t SizeOf(const std::string& file)
{
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(file, missing);
    return missing ? 0 : size;
}

int Count(const std::vector<int>& codes, int code)
{
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

void SendEvents(int port, int count)
{
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(WaitUntil([port] { return AnonymousHandshake(port); })) << i;
}

// The events with the code that were stored, and those that the dropped-events
// warning counts.
struct CStoredOrCounted {
    int stored = 0;
    int counted = 0;
};

CStoredOrCounted StoredOrCounted(const std::string& database, int code)
{
    const std::vector<std::string> warnings =
        StoredEventData(database, ZorAgent::CAgentLogWatcher::s_DroppedEventsCode);
    EXPECT_LE(warnings.size(), 1u);
    return {Count(StoredEventCodes(database), code), warnings.empty() ? 0 : std::stoi(warnings[0])};
}

// The agent in test mode on a work directory of a tmpfs of the test's own.
class FullDisk : public testing::Test {
protected:
    // Skips the test where no tmpfs can be mounted.
    void StartAgent(std::uint64_t volumeSize, bool platformRootOnVolume = false)
    {
        m_volume.emplace(volumeSize);
        if (!m_volume->Mounted())
            GTEST_SKIP() << "a full disk needs a tmpfs of the test's own";
        if (platformRootOnVolume) {
            std::filesystem::create_directory(m_volume->File("platform"));
            m_platformRoot.emplace(m_volume->File("platform"));
        }
        const std::string work = m_volume->File("work");
        std::filesystem::create_directory(work);
        m_run.emplace(work, std::vector<std::string>{}, std::string());
        ASSERT_TRUE(m_run->WaitUntilListening()) << m_run->Process().ReadAll(0);
    }
    bool Started() const { return !IsSkipped() && !HasFatalFailure(); }
    void StopAgent()
    {
        ASSERT_TRUE(m_run->Process().Signal(SIGINT));
        EXPECT_EQ(m_run->Process().Wait(), 0);
    }
    CSmallVolume& Volume() { return *m_volume; }
    CAgentRun& Run() { return *m_run; }
    std::string Database() const { return m_run->Work("hv_agent.db"); }

private:
    // The agent ends before its volume goes.
    std::optional<CSmallVolume> m_volume;
    std::optional<CPlatformRoot> m_platformRoot;
    std::optional<CAgentRun> m_run;
};

TEST_F(FullDisk, EventsThatCannotBeStoredAreCountedAndTheLogStaysSmallOnceSpaceReturns)
{
    StartAgent(VOLUME_SIZE);
    if (!Started())
        return;
    CSmallVolume& volume = Volume();
    CAgentRun& run = Run();
    const std::string log = Database() + "-wal";

    volume.FillUntilFree(1);
    ASSERT_EQ(volume.FreeBytes(), 0u);
    SendEvents(run.Port(), EVENTS_WHILE_FULL);
    // Commands are answered while nothing can be stored.
    std::string answer;
    EXPECT_EQ(run.Local("GetHostInfo", answer), 200);
    EXPECT_EQ(run.Local("cmd", answer, "Content-Type: text/xml",
                        "<Message count=\"1\"><Request cmd=\"GetAgentStatus\"/></Message>"),
              200)
        << answer;
    const std::uintmax_t logWhileFull = SizeOf(log);

    // Space returns, less than a log left to grow would take.
    volume.RemoveFiller();
    volume.FillUntilFree(ROOM_AFTER);
    std::uintmax_t largestLog = 0;
    for (int i = 0; i < 1 + EVENTS_AFTER; ++i) {
        SendEvents(run.Port(), 1);
        largestLog = std::max(largestLog, SizeOf(log));
    }
    const std::uint64_t freeAfter = volume.FreeBytes();
    EXPECT_LE(largestLog, SMALL_LOG);
    EXPECT_GT(freeAfter, 0u);
    EXPECT_EQ(run.Local("GetHostInfo", answer), 200);
    StopAgent();

    // Every event is stored or counted by the warning.
    const CStoredOrCounted events = StoredOrCounted(Database(), 4003);
    const int sent = EVENTS_WHILE_FULL + 1 + EVENTS_AFTER;
    EXPECT_GT(events.counted, 0);
    EXPECT_EQ(events.stored + events.counted, sent);
    std::printf("[full disk] events sent %d: stored %d, counted as lost %d; write-ahead log %ju bytes while full, "
                "at most %ju bytes over %d events once space returned, %ju bytes free at the end\n",
                sent, events.stored, events.counted, logWhileFull, largestLog, EVENTS_AFTER,
                static_cast<std::uintmax_t>(freeAfter));

    // Started again on the full volume, the agent stops and says why.
    volume.FillUntilFree(1);
    run.Restart();
    const std::string output = run.Process().ReadAll(60000);
    EXPECT_NE(run.Process().Wait(), 0);
    EXPECT_NE(output.find("The disk is full"), std::string::npos) << output;
    std::printf("[full disk] start on the full volume: %s\n", output.c_str());
}

TEST_F(FullDisk, AVolumeThatOnlyTheAgentFillsKeepsRoomAndEveryEvent)
{
    constexpr int EVENTS = 600;
    StartAgent(3 * 1024 * 1024);
    if (!Started())
        return;
    std::uint64_t leastFree = Volume().FreeBytes();
    for (int i = 0; i < EVENTS; ++i) {
        SendEvents(Run().Port(), 1);
        leastFree = std::min(leastFree, Volume().FreeBytes());
    }
    StopAgent();
    EXPECT_GE(leastFree, ZorAgent::CSqliteRoomGuard::s_DatabaseReserveBytes);

    const CStoredOrCounted events = StoredOrCounted(Database(), 4003);
    EXPECT_EQ(events.stored, EVENTS);
    EXPECT_EQ(events.counted, 0);
    std::printf("[small volume] %d events on a 3 MiB volume: stored %d, counted as lost %d; at least %ju bytes free "
                "throughout\n",
                EVENTS, events.stored, events.counted, static_cast<std::uintmax_t>(leastFree));
}

TEST_F(FullDisk, EventsThatAStopOnAFullVolumeCouldNotStoreAreCountedAtTheNextStart)
{
    constexpr int EVENTS_BEFORE = 50;
    constexpr int EVENTS_WHILE_FULL = 300;
    StartAgent(VOLUME_SIZE);
    if (!Started())
        return;
    SendEvents(Run().Port(), EVENTS_BEFORE);
    // Filled again before each event: whatever room the agent wins back by
    // emptying its log goes to the filler.
    for (int i = 0; i < EVENTS_WHILE_FULL; ++i) {
        Volume().FillUntilFree(1);
        SendEvents(Run().Port(), 1);
    }
    StopAgent();
    // Read once there is room again: a reader of the database makes files too.
    Volume().RemoveFiller();
    const CStoredOrCounted atStop = StoredOrCounted(Database(), 4003);

    Run().Restart();
    ASSERT_TRUE(Run().WaitUntilListening()) << Run().Process().ReadAll(0);
    StopAgent();
    const CStoredOrCounted events = StoredOrCounted(Database(), 4003);
    // Each run ends with the events 5003 and 5006: those of the first stop
    // that are missing were lost with the handshakes.
    const std::vector<int> codes = StoredEventCodes(Database());
    const int stopEventsLost = 4 - Count(codes, 5003) - Count(codes, 5006);
    EXPECT_EQ(events.stored, atStop.stored);
    EXPECT_EQ(events.stored + events.counted, EVENTS_BEFORE + EVENTS_WHILE_FULL + stopEventsLost);
    EXPECT_GT(events.counted, atStop.counted);
    std::printf("[full at stop] %d events, %d of them while the volume was full: stored %d; counted as lost %d at "
                "the stop, %d after the next start\n",
                EVENTS_BEFORE + EVENTS_WHILE_FULL, EVENTS_WHILE_FULL, events.stored, atStop.counted, events.counted);
}

TEST_F(FullDisk, AStartAfterACleanStopOnAVolumeTheAgentFilledSucceedsAndReportsTheCountThatWaits)
{
    // Enough that the main database could not be compacted in the room left.
    constexpr int EVENTS = 3000;
    constexpr int WAITING = 7;
    StartAgent(1024 * 1024);
    if (!Started())
        return;
    SendEvents(Run().Port(), EVENTS);
    StopAgent();
    // Every log went into its database at the stop.
    for (const auto& file : std::filesystem::directory_iterator(Run().Work(".")))
        EXPECT_FALSE(file.path().string().find("-wal") != std::string::npos && file.file_size() > 0) << file.path();
    // The count that an earlier stop left: twenty digits and a line end.
    WriteFileBytes(Database() + "-lost", std::string(19, '0') + std::to_string(WAITING) + "\n");

    Run().Restart();
    ASSERT_TRUE(Run().WaitUntilListening()) << Run().Process().ReadAll(0);
    StopAgent();
    const std::string output = Run().Process().ReadAll(0);
    EXPECT_EQ(output.find("disk is full"), std::string::npos) << output;
    const CStoredOrCounted events = StoredOrCounted(Database(), 4003);
    EXPECT_EQ(events.stored, EVENTS);
    EXPECT_EQ(events.counted, WAITING);
    std::printf("[small volume] %d events on a 1 MiB volume, a clean stop, %ju bytes free: the next start stored "
                "the count of %d that waited\n",
                EVENTS, static_cast<std::uintmax_t>(Volume().FreeBytes()), events.counted);
}

TEST_F(FullDisk, AVolumeThatAlsoHoldsThePlatformRootKeepsRoomWhileEventsAreLost)
{
    // Past the 1024 that wait in memory: the rest are counted as lost.
    constexpr int EVENTS = 1200;
    StartAgent(1024 * 1024, true);
    if (!Started())
        return;
    // Others leave the agent a little room: the first events take it, the
    // others cannot be stored.
    Volume().FillUntilFree(96 * 1024);
    std::uint64_t leastFree = Volume().FreeBytes();
    for (int i = 0; i < EVENTS; ++i) {
        SendEvents(Run().Port(), 1);
        leastFree = std::min(leastFree, Volume().FreeBytes());
    }
    StopAgent();
    const long long lost = std::stoll("0" + ReadFileBytes(Run().Work("hv_agent.db-lost")));
    std::vector<ZorPlatform::CEventLogRecord> records;
    ASSERT_EQ(ZorPlatform::ReadEventLog(ZorPlatform::EVENTLOG_APPLICATION, 1, records), ZorPlatform::ERROR_SUCCESS);
    EXPECT_GT(lost, 0);
    EXPECT_GT(leastFree, 0u);
    EXPECT_LE(records.size(), 3u);
    std::printf("[platform root on the volume] %d events: %lld counted as lost at the stop; at least %ju bytes free "
                "throughout; %zu records in the Application log (%ju bytes)\n",
                EVENTS, lost, static_cast<std::uintmax_t>(leastFree), records.size(),
                SizeOf(ZorPlatform::EventLogFile(ZorPlatform::EVENTLOG_APPLICATION)));
}

} // namespace
} // namespace HvaTest
