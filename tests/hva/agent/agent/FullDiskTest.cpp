// hv_agent on a work directory whose volume runs full: the events it cannot
// store are counted and the count is stored once space returns, the
// write-ahead log stays small from then on, commands are answered all along,
// and a start on the full volume says that the disk is full.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentProcessSupport.h"
#include "core/AgentLogWatcher.h"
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

TEST(FullDisk, EventsThatCannotBeStoredAreCountedAndTheLogStaysSmallOnceSpaceReturns)
{
    CSmallVolume volume(VOLUME_SIZE);
    if (!volume.Mounted())
        GTEST_SKIP() << "a full disk needs a tmpfs of the test's own";
    const std::string work = volume.File("work");
    std::filesystem::create_directory(work);
    CAgentRun run(work, {}, std::string());
    ASSERT_TRUE(run.WaitUntilListening()) << run.Process().ReadAll(0);
    const std::string database = run.Work("hv_agent.db");
    const std::string log = database + "-wal";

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
    ASSERT_TRUE(run.Process().Signal(SIGINT));
    EXPECT_EQ(run.Process().Wait(), 0);

    // Every event is stored or counted by the warning.
    const std::vector<int> codes = StoredEventCodes(database);
    const std::vector<std::string> warnings = StoredEventData(database, ZorAgent::CAgentLogWatcher::s_DroppedEventsCode);
    ASSERT_EQ(warnings.size(), 1u);
    const int lost = std::stoi(warnings[0]);
    const int stored = Count(codes, 4003);
    const int sent = EVENTS_WHILE_FULL + 1 + EVENTS_AFTER;
    EXPECT_GT(lost, 0);
    EXPECT_EQ(stored + lost, sent);
    std::printf("[full disk] events sent %d: stored %d, counted as lost %d; write-ahead log %ju bytes while full, "
                "at most %ju bytes over %d events once space returned, %ju bytes free at the end\n",
                sent, stored, lost, logWhileFull, largestLog, EVENTS_AFTER, static_cast<std::uintmax_t>(freeAfter));

    // Started again on the full volume, the agent stops and says why.
    volume.FillUntilFree(1);
    run.Restart();
    const std::string output = run.Process().ReadAll(60000);
    EXPECT_NE(run.Process().Wait(), 0);
    EXPECT_NE(output.find("The disk is full"), std::string::npos) << output;
    std::printf("[full disk] start on the full volume: %s\n", output.c_str());
}

} // namespace
} // namespace HvaTest
