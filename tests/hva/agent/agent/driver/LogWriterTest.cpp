// The driver log writers on real files in test mode: the record cache and its
// settings, rotation and removal, the log query with its slack and marks, the
// event writer's record texts and filters, and the capture writer's file,
// read back by tcpdump.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "ConfigurationStoreSupport.h"
#include "DriverRecords.h"
#include "driver/DriverLogRecord.h"
#include "driver/LogMpnpThread.h"
#include "driver/LogPcapThread.h"
#include "support/ChildProcess.h"
#include "support/FixedTimeZone.h"
#include "support/LogCapture.h"
#include "support/SmallVolume.h"
#include "support/WaitUntil.h"

namespace {

using HvaTest::Address;
using HvaTest::LinePrefix;
using HvaTest::Lines;
using HvaTest::CEventRecord;
using ZorAgent::CLoggerThread;
using ZorAgent::CLogMpnpThread;
using ZorAgent::CLogPcapThread;

using HvaTest::MAC_A;
using HvaTest::MAC_B;

// The event writer with a cache clock of the test's.
class CClockedWriter : public CLogMpnpThread {
public:
    // The cache clock read by CurrentTick; atomic because the test moves it while the writer's
    // thread reads it.
    std::atomic<std::uint32_t> tick{1000};

protected:
    // Cache ages follow this value instead of the real clock, so the test decides when records go
    // idle or stale.
    std::uint32_t CurrentTick() const override { return tick; }
};

// A packet event whose text differs by its rule id.
std::string PacketEvent(std::uint32_t ruleId, std::uint32_t seconds = 1700000000, std::uint32_t count = 1)
{
    // Only the rule id, time and count vary, so two events of the same rule have the same text and
    // fold in the cache, while events of different rules stay apart.
    return CEventRecord()
        .Time(seconds, 0)
        .EndTime(seconds, 0)
        .RuleId(ruleId)
        .IPv4(Address(10, 0, 0, 1), Address(10, 0, 0, 2), 6, 40)
        .Tcp(1025, 80, 0x02)
        .PacketLength(54)
        .RepeatCount(count)
        .Bytes();
}

// What one callback call of a query passed: the line's time in seconds, its slack and its text
// without the date.
struct CCollected {
    std::int64_t time;
    int slack;
    std::string text;
};

// Answering true lets the query go on to the next line.
bool Collect(void* context, std::int64_t time, int slack, const std::string& text)
{
    static_cast<std::vector<CCollected>*>(context)->push_back({time, slack, text});
    return true;
}

class LogWriters : public HvaTest::CAgentAppFixture {
protected:
    void SetUp() override
    {
        HvaTest::CAgentAppFixture::SetUp();
        // Test mode puts the writers' files in the work directory's log folder, which LogFile
        // names.
        App().SetTestMode(true);
    }

    std::string LogFile(const std::string& name) const { return Work().File("log/" + name); }

    // Runs the records through the writer's thread; its end writes the cache.
    static void Feed(CLoggerThread& writer, const std::vector<std::string>& records)
    {
        ASSERT_TRUE(writer.start());
        for (const std::string& record : records)
            ASSERT_TRUE(writer.QueueRecord(reinterpret_cast<const ZorPlatform::BYTE*>(record.data()), record.size()));
        // After join the file holds every line, so callers read it right after Feed.
        writer.QueueRecord(nullptr, 0);
        writer.join();
    }

    // Waits until the writer's thread has taken every queued record.
    static bool Processed(CLoggerThread& writer, size_t cached)
    {
        // Gives false if the count does not reach cached within the wait.
        return HvaTest::WaitUntil([&] { return writer.GetCachedRecordCount() == cached; });
    }

    static void Queue(CLoggerThread& writer, const std::string& record)
    {
        // Unlike Feed, it neither starts the thread nor checks the queueing.
        writer.QueueRecord(reinterpret_cast<const ZorPlatform::BYTE*>(record.data()), record.size());
    }

    std::vector<CCollected> Query(CLoggerThread& writer, int kind, std::int64_t from, std::int64_t to)
    {
        std::vector<CCollected> lines;
        // Kind, from and to select the lines; every line passed to the callback is collected.
        EXPECT_TRUE(writer.GetLogData(kind, from, to, wxS("*"), Collect, &lines));
        return lines;
    }
};

// ---- The record cache ----------------------------------------------------------------------

TEST_F(LogWriters, RecordsOfTheSameTextFoldIntoOneLineUnlessTheCacheIsOff)
{
    // The second record of the same packet came earlier and ended later.
    const std::string first = CEventRecord()
                                  .Time(1700000000, 5)
                                  .EndTime(1700000000, 9)
                                  .RuleId(5)
                                  .IPv4(Address(10, 0, 0, 1), Address(10, 0, 0, 2), 6, 40)
                                  .RepeatCount(2)
                                  .Bytes();
    // Started 10 s before the first and ended 1 s after its end, with a count of 3.
    const std::string second = CEventRecord()
                                   .Time(1699999990, 1)
                                   .EndTime(1700000010, 0)
                                   .RuleId(5)
                                   .IPv4(Address(10, 0, 0, 1), Address(10, 0, 0, 2), 6, 40)
                                   .RepeatCount(3)
                                   .Bytes();
    // Both records share this text, as they differ only in times and count; interface id 0.
    const std::string text = ZorAgent::FormatEventRecordText(
        ZorAgent::CDriverLogRecord(reinterpret_cast<const ZorPlatform::BYTE*>(first.data()), first.size()), 0);
    struct CCase {
        int cacheSize;
        std::vector<std::string> lines;
    };
    // With a cache of 128 the two fold into one line dated by the earlier start: count 2 + 3 = 5,
    // the later end 1700000010000000 µs and the earlier start 1699999990000001 µs. With the cache
    // off each record is its own line, in arrival order.
    const CCase cases[] = {
        {128, {LinePrefix(1699999990) + text + ", 5, 1700000010000000, 1699999990000001"}},
        {0,
         {LinePrefix(1700000000) + text + ", 2, 1700000000000009, 1700000000000005",
          LinePrefix(1699999990) + text + ", 3, 1700000010000000, 1699999990000001"}},
    };
    for (const CCase& c : cases) {
        // Each case starts from an empty file.
        std::filesystem::remove(LogFile("hva_mpnp"));
        CLogMpnpThread writer;
        // The arguments are size, lifetime and stale time, both times inside the ranges the next
        // test checks.
        writer.SetCacheSettings(c.cacheSize, 1800000, 900000);
        Feed(writer, {first, second});
        EXPECT_EQ(Lines(HvaTest::ReadFileBytes(LogFile("hva_mpnp"))), c.lines) << c.cacheSize;
    }
}

TEST_F(LogWriters, CacheSettingsAreHeldInTheirRanges)
{
    struct CCase {
        int size, lifetime, stale;
        int wantSize;
        std::uint32_t wantLifetime, wantStale;
    };
    // The lifetime is held within 60000 to 3600000, and the stale time within 10000 to 3600000 and
    // at most the lifetime (200000 becomes 100000). The size is at most 1024, and a size of 0 or
    // below turns all three to 0.
    const CCase cases[] = {
        {128, 1000, 5000, 128, 60000, 10000},
        {128, 4000000, 4000000, 128, 3600000, 3600000},
        {5, 100000, 200000, 5, 100000, 100000},
        {2000, 100000, 50000, 1024, 100000, 50000},
        {0, 100000, 50000, 0, 0, 0},
        {-3, 100000, 50000, 0, 0, 0},
    };
    // One writer for all cases: each call sets all three values afresh.
    CLogMpnpThread writer;
    for (const CCase& c : cases) {
        writer.SetCacheSettings(c.size, c.lifetime, c.stale);
        EXPECT_EQ(writer.GetCacheSize(), c.wantSize) << c.size << " " << c.lifetime << " " << c.stale;
        EXPECT_EQ(writer.GetCacheLifetime(), c.wantLifetime) << c.size << " " << c.lifetime << " " << c.stale;
        EXPECT_EQ(writer.GetCacheStaleTime(), c.wantStale) << c.size << " " << c.lifetime << " " << c.stale;
    }
}

TEST_F(LogWriters, CachedRecordsLeaveWhenIdleAndTheOldestWhenTheCacheIsFull)
{
    CClockedWriter writer;
    // Two records fit; a record is stale after 10000 ticks without a repeat.
    writer.SetCacheSettings(2, 60000, 10000);
    ASSERT_TRUE(writer.start());
    Queue(writer, PacketEvent(1));
    Queue(writer, PacketEvent(2));
    // Both records wait in the cache at tick 1000, so no file exists yet.
    ASSERT_TRUE(Processed(writer, 2));
    EXPECT_FALSE(std::filesystem::exists(LogFile("hva_mpnp")));

    // Record 1 again, then a third: the cache is one too big, and of the two
    // oldest the one idle the longest (2) goes.
    writer.tick = 6000;
    // Record 1, seen again at tick 6000, counts 2 and is idle since 6000, while record 2 is idle
    // since 1000.
    Queue(writer, PacketEvent(1));
    Queue(writer, PacketEvent(3));
    // Record 2 is written, leaving 1 and 3 in the cache.
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return Lines(HvaTest::ReadFileBytes(LogFile("hva_mpnp"))).size() == 1; }));
    EXPECT_EQ(writer.GetCachedRecordCount(), 2u);

    // Within the stale time both stay; beyond it both go.
    writer.tick = 15999;
    // Both were last seen at 6000: 15999 - 6000 = 9999 is below the stale time of 10000.
    EXPECT_TRUE(writer.DoPeriodicWork());
    EXPECT_EQ(writer.GetCachedRecordCount(), 2u);
    // At 16000 the idle time equals the stale time, which is enough to write both.
    writer.tick = 16000;
    EXPECT_TRUE(writer.DoPeriodicWork());
    EXPECT_EQ(writer.GetCachedRecordCount(), 0u);
    // The cache is already empty, so ending the thread adds no line.
    writer.QueueRecord(nullptr, 0);
    writer.join();

    const std::vector<std::string> lines = Lines(HvaTest::ReadFileBytes(LogFile("hva_mpnp")));
    ASSERT_EQ(lines.size(), 3u);
    // Each line's rule shows as a comma, the rule and 0, and its count stands just before the end
    // time in µs: rule 2 once, rule 1 twice, rule 3 once, all ending at 1700000000 s.
    const std::vector<std::pair<std::string, std::string>> order = {{", 2, 0, ", ", 1, "}, {", 1, 0, ", ", 2, "},
                                                                   {", 3, 0, ", ", 1, "}};
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_NE(lines[i].find(order[i].first), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(order[i].second + "1700000000000000"), std::string::npos) << lines[i];
    }
}

// ---- Rotation and removal -----------------------------------------------------------------------

TEST_F(LogWriters, AFullFileMovesToTheFirstExtensionAndSevenRotatedFilesStay)
{
    CLogMpnpThread writer;
    // Cache off, so each record is written as it arrives, and files rotate at 1 KB.
    writer.SetCacheSettings(0, 0, 0);
    writer.SetMaxFileSizeKb(1);
    std::vector<std::string> records;
    for (std::uint32_t rule = 1; rule <= 90; ++rule)
        records.push_back(PacketEvent(rule));
    Feed(writer, records);

    std::vector<CLoggerThread::CLogFile> files;
    // The current file and seven rotated ones, ordered by number with the current file as 0.
    ASSERT_EQ(writer.GetLogFiles(wxS("hva_mpnp"), files), 8);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(files[i].number, static_cast<long>(i)) << files[i].name;
    const auto size = [&](const std::string& name) { return std::filesystem::file_size(LogFile(name)); };
    // The length of one line with its two-character line end, the most a file can pass 1024 bytes
    // by.
    const size_t line = Lines(HvaTest::ReadFileBytes(LogFile("hva_mpnp.1")))[0].size() + 2;
    EXPECT_LT(size("hva_mpnp"), 1024u);
    // A file is moved once it reaches 1024 bytes, so each rotated file holds from 1024 bytes up to
    // less than one line more.
    for (int n = 1; n <= 7; ++n) {
        const std::string name = "hva_mpnp." + std::to_string(n);
        EXPECT_GE(size(name), 1024u) << name;
        EXPECT_LT(size(name), 1024u + line) << name;
    }
    // The newest record is in the current file, the oldest are gone.
    EXPECT_NE(HvaTest::ReadFileBytes(LogFile("hva_mpnp")).find(", 90, 0, "), std::string::npos);
    EXPECT_EQ(HvaTest::ReadFileBytes(LogFile("hva_mpnp.7")).find(", 1, 0, "), std::string::npos);
}

TEST_F(LogWriters, LoweringTheKeepCountRemovesTheFilesBeyondItAtOnce)
{
    CLogMpnpThread writer;
    // A current file and seven rotated ones, eight in all.
    HvaTest::WriteFileBytes(LogFile("hva_mpnp"), "current\r\n");
    for (int n = 1; n <= 7; ++n)
        HvaTest::WriteFileBytes(LogFile("hva_mpnp." + std::to_string(n)), "old\r\n");
    // A keep count of 9 is above the eight files present, so none goes.
    writer.SetKeepCount(9);
    EXPECT_TRUE(std::filesystem::exists(LogFile("hva_mpnp.7")));
    // The count includes the current file: 3 leaves it with .1 and .2.
    writer.SetKeepCount(3);
    std::vector<CLoggerThread::CLogFile> files;
    ASSERT_EQ(writer.GetLogFiles(wxS("hva_mpnp"), files), 3);
    EXPECT_EQ(files[0].name, wxS("hva_mpnp"));
    EXPECT_EQ(files[1].name, wxS("hva_mpnp.1"));
    EXPECT_EQ(files[2].name, wxS("hva_mpnp.2"));
}

TEST_F(LogWriters, AFullDiskMakesRoomByRemovingTheOldestRotatedFile)
{
    // A volume of 1024 * 1024 bytes of the test's own, which can be filled.
    HvaTest::CSmallVolume volume(1024 * 1024);
    if (!volume.Mounted())
        GTEST_SKIP() << "a full disk needs a tmpfs of the test's own";
    // The paths are derived again with the volume's path, so the writer's log folder lies on the
    // volume, as the file names below assume.
    App().SetPaths(ZorAgent::CAgentPaths::Derive(App().Paths().binaryDirectory + wxS("/hv_agent"),
                                                 wxString::FromUTF8(volume.Path().c_str())));
    const auto file = [&](const std::string& name) { return volume.File("log/" + name); };
    CLogMpnpThread writer;
    writer.SetCacheSettings(0, 0, 0);
    // Two rotated files of 200 KiB each; .2 is the older and the one removed.
    HvaTest::WriteFileBytes(file("hva_mpnp.1"), std::string(200 * 1024, '1'));
    HvaTest::WriteFileBytes(file("hva_mpnp.2"), std::string(200 * 1024, '2'));
    // Fills the volume until it has 100 left free, too little for the writes that follow.
    volume.FillUntilFree(100);
    HvaTest::CLogCapture log;
    Feed(writer, {PacketEvent(1), PacketEvent(2)});
    wxLog::FlushActive();
    // The out-of-space message and event 6009 come once for both records: removing hva_mpnp.2 gave
    // room for the two lines.
    EXPECT_EQ(log.Count(wxS("Out of space on the log file disk. Trying to make room by deleting old log files.")), 1u);
    EXPECT_EQ(log.Count(wxS("6009|")), 1u);
    EXPECT_FALSE(std::filesystem::exists(file("hva_mpnp.2")));
    EXPECT_TRUE(std::filesystem::exists(file("hva_mpnp.1")));
    EXPECT_EQ(Lines(HvaTest::ReadFileBytes(file("hva_mpnp"))).size(), 2u);

    // With no rotated file left to remove, the line is lost, without a write
    // error. (A new file, as one with room left in its last page would take
    // the line.)
    std::filesystem::remove(file("hva_mpnp"));
    // Now no rotated file is left to remove.
    std::filesystem::remove(file("hva_mpnp.1"));
    volume.FillUntilFree(100);
    CLogMpnpThread second;
    second.SetCacheSettings(0, 0, 0);
    Feed(second, {PacketEvent(3)});
    wxLog::FlushActive();
    EXPECT_EQ(log.Count(wxS("6009|")), 2u);
    EXPECT_FALSE(log.Contains(wxS("6002|")));
    // The file exists but stays empty, as the line was dropped.
    EXPECT_EQ(HvaTest::ReadFileBytes(file("hva_mpnp")), "");
}

TEST_F(LogWriters, LogFilesAreOnlyFilesOfThePatternByTheirNumber)
{
    CLogMpnpThread writer;
    for (const char* name : {"hva_mpnp.10", "hva_mpnp.2", "hva_mpnp", "hva_mpnp.x", "hva_mpnpold", "hva_pcap"})
        HvaTest::WriteFileBytes(LogFile(name), "");
    // A directory with a name of the pattern is not a log file.
    std::filesystem::create_directory(LogFile("hva_mpnp.5"));
    std::vector<CLoggerThread::CLogFile> files;
    // Of the seven names, hva_pcap and the directory are left out, which leaves five.
    ASSERT_EQ(writer.GetLogFiles(wxS("hva_mpnp"), files), 5);
    // A name without a numeric extension counts as 0. Numbers sort as numbers, so .2 comes before
    // .10, and names of the same number come in name order.
    const std::vector<std::pair<wxString, long>> expected = {
        {wxS("hva_mpnp"), 0}, {wxS("hva_mpnp.x"), 0}, {wxS("hva_mpnpold"), 0}, {wxS("hva_mpnp.2"), 2},
        {wxS("hva_mpnp.10"), 10}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(files[i].name, expected[i].first);
        EXPECT_EQ(files[i].number, expected[i].second);
    }
}

// ---- Queries -----------------------------------------------------------------------------------------

// A line as the writer writes it, its first time in seconds.
std::string Line(char kind, const std::string& name, std::int64_t seconds)
{
    // The line begins with the date prefix of its seconds; both µs times equal seconds * 1000000,
    // so 100 gives 100000000.
    return LinePrefix(seconds) + std::string(1, kind) + ", " + name + ", 1, " + std::to_string(seconds * 1000000) +
           ", " + std::to_string(seconds * 1000000) + "\r\n";
}

std::vector<std::string> Names(const std::vector<CCollected>& lines)
{
    std::vector<std::string> names;
    // The text begins with the kind and a comma and space, so the name runs from index 3 to the
    // next comma.
    for (const CCollected& line : lines)
        names.push_back(line.text.substr(3, line.text.find(',', 3) - 3));
    return names;
}

TEST_F(LogWriters, ALateLineOfTheCurrentFileBeyondTheMarkIsStillReturned)
{
    CLogMpnpThread writer;
    // Lines near the present, 100 s in the past.
    const std::int64_t t = std::time(nullptr) - 100;
    HvaTest::WriteFileBytes(LogFile("hva_mpnp.1"), Line('f', "rotated-late", t - 10));
    HvaTest::WriteFileBytes(LogFile("hva_mpnp"), Line('f', "one", t + 1) + Line('f', "two", t + 2));
    // rotated-late, 10 s before t, is not returned; one and two lie after t.
    EXPECT_EQ(Names(Query(writer, 0, t, 0)), (std::vector<std::string>{"one", "two"}));

    // Written after that query's last line, 10 s before its start: the next
    // query from t returns it; the same line in the rotated file it does not.
    std::ofstream(LogFile("hva_mpnp"), std::ios::app) << Line('f', "late", t - 10);
    const std::vector<CCollected> lines = Query(writer, 0, t, 0);
    EXPECT_EQ(Names(lines), (std::vector<std::string>{"one", "two", "late"}));
    EXPECT_EQ(lines[2].time, t - 10);
    // The slack of 1800 s is how far before from a late line of the current file may lie.
    EXPECT_EQ(lines[2].slack, 1800);
    // Behind the mark now, the late line is not returned again; nor is one
    // older than the slack.
    std::ofstream(LogFile("hva_mpnp"), std::ios::app) << Line('f', "too-late", t - 1801);
    // too-late lies 1801 s before t, one second beyond the slack.
    EXPECT_EQ(Names(Query(writer, 0, t, 0)), (std::vector<std::string>{"one", "two"}));
}

TEST_F(LogWriters, QueriesSelectTheirKindAndTimeAndStopWhenAsked)
{
    // POSIX zone names count hours west of UTC, so HVA-3 is three hours east.
    HvaTest::CFixedTimeZone zone("HVA-3");
    CLogMpnpThread writer;
    writer.SetCacheSettings(0, 0, 0);
    // The undated line takes its time from its date: 2024/01/02 03:04:05 at
    // UTC+3.
    const std::time_t dated = HvaTest::UtcSeconds(2024, 1, 2, 0, 4, 5);
    // The oldest file; its first line, at 5000, is newer than a to of 101 or 200.
    HvaTest::WriteFileBytes(LogFile("hva_mpnp.2"), Line('f', "newer", 5000) + Line('f', "newer2", 10));
    // The kind d line p belongs to kind 1 queries only; after, at 100, follows stop at 300 out of
    // time order.
    HvaTest::WriteFileBytes(LogFile("hva_mpnp.1"), Line('f', "a", 100) + Line('d', "p", 101) + Line('f', "b", 102) +
                                                       "2024/01/02, 03:04:05, f, undated, 1, 0, 0\r\n" +
                                                       Line('f', "stop", 300) + Line('f', "after", 100));
    // Two lines with a non-printable byte around c; neither is ever returned.
    HvaTest::WriteFileBytes(LogFile("hva_mpnp"), "2024/01/02, 03:04:05, f, bad\x01, 1, 0, 0\r\n" + Line('f', "c", 103) +
                                                     "2024/01/02, 03:04:05, f, bad\x7F, 1, 0, 0\r\n");
    HvaTest::CLogCapture log;

    struct CCase {
        int kind;
        std::int64_t from, to;
        std::vector<std::string> names;
    };
    // Far enough past the undated line that every line lies within to.
    const std::int64_t far = dated + 100000;
    // With to 101, .2 is passed as 5000 > 101, b at 102 ends .1 after a, and c at 103 is not
    // returned. With to 200, the undated line, about 1.7e9 s, ends .1 after b, and c at 103
    // passes.
    const CCase cases[] = {
        // Oldest file first; the undated line by its date.
        {0, 0, 0, {"newer", "newer2", "a", "b", "undated", "stop", "after", "c"}},
        {1, 0, 0, {"p"}},
        // A file whose first line is too new is passed over whole; a later
        // line too new ends its file; a line newer than to is skipped.
        {0, 0, 101, {"a"}},
        {0, 0, 200, {"a", "b", "c"}},
        {0, 0, far, {"newer", "newer2", "a", "b", "undated", "stop", "after", "c"}},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(Names(Query(writer, c.kind, c.from, c.to)), c.names) << c.kind << " " << c.to;
    }
    const std::vector<CCollected> all = Query(writer, 0, 0, 0);
    // Index 4 is the undated line; its time is 2024/01/02 03:04:05 at UTC+3, that is 00:04:05 UTC.
    EXPECT_EQ(all[4].time, dated);
    // The corrupt lines are reported once for the file.
    wxLog::FlushActive();
    // Once for the current file, even though it holds two such lines.
    EXPECT_EQ(log.Count(wxS("!6001!Non-printable data encountered in log file")), 1u);

    // A callback that answers false ends the query, which still succeeds.
    int calls = 0;
    // The callback counts its calls and answers false at once.
    EXPECT_TRUE(writer.GetLogData(
        0, 0, 0, wxS(""),
        [](void* context, std::int64_t, int, const std::string&) {
            ++*static_cast<int*>(context);
            return false;
        },
        &calls));
    // One call only: the first line ends the query.
    EXPECT_EQ(calls, 1);
}

// ---- The event writer's records --------------------------------------------------------------------------

TEST_F(LogWriters, EventRecordsAreWrittenFieldByField)
{
    // Each record and its expected text come from the shared cases of the test support.
    for (const HvaTest::CEventTextCase& c : HvaTest::EventTextCases()) {
        const std::string bytes = c.record.Bytes();
        const ZorAgent::CDriverLogRecord record(reinterpret_cast<const ZorPlatform::BYTE*>(bytes.data()), bytes.size());
        EXPECT_EQ(ZorAgent::FormatEventRecordText(record, 0), c.text) << c.name;
    }
    // The configured interface id of the record's driver index.
    const std::string indexed = CEventRecord().InterfaceIndex(4).Bytes();
    EXPECT_EQ(ZorAgent::FormatEventRecordText(
                  ZorAgent::CDriverLogRecord(reinterpret_cast<const ZorPlatform::BYTE*>(indexed.data()), 152), 3),
              "f, 0, 1, , , , , , , , , , , 0, 0, 0, 0, 3, , 0, 0, 0, 0, , ");
    // A long payload is cut to the whole bytes that fit in 1023 characters.
    const std::string large = CEventRecord().Reason(-1).Payload(std::string(600, 'A')).Bytes();
    const std::string text = ZorAgent::FormatEventRecordText(
        ZorAgent::CDriverLogRecord(reinterpret_cast<const ZorPlatform::BYTE*>(large.data()), large.size()), 0);
    const size_t fields = text.find("4141");
    // fields is where the hex starts, and only whole bytes that fit in 1023 characters are kept.
    // Were fields 80, (1023 - 80) / 2 = 471 bytes give 942 characters, a size of 1022; hence the
    // lower bound of 1022.
    EXPECT_EQ(text.size(), fields + (1023 - fields) / 2 * 2);
    EXPECT_GE(text.size(), 1022u);
    // A payload length beyond the bytes present reads only those.
    const std::string cut = large.substr(0, 152 + 3);
    const std::string shortText = ZorAgent::FormatEventRecordText(
        ZorAgent::CDriverLogRecord(reinterpret_cast<const ZorPlatform::BYTE*>(cut.data()), cut.size()), 0);
    EXPECT_EQ(shortText.substr(fields - 9), "8, 0, 0, 414141");
    // One byte short of 152 yields no text at all.
    EXPECT_EQ(ZorAgent::FormatEventRecordText(
                  ZorAgent::CDriverLogRecord(reinterpret_cast<const ZorPlatform::BYTE*>(cut.data()), 151), 0),
              "");
}

TEST_F(LogWriters, AddressListsHoldRangesAndMaskedAddresses)
{
    // Packs the four octets in the byte order Address gives them, the order the list's values use.
    const auto address = [](int a, int b, int c, int d) {
        std::uint32_t value;
        const std::string bytes = Address(a, b, c, d);
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    };
    // A range crossing an octet boundary, and a /24 given as address and mask.
    const std::vector<ZorAgent::CIpRange> list = {
        {ZorAgent::CIpRange::RANGE, address(10, 0, 0, 250), address(10, 0, 1, 5)},
        {ZorAgent::CIpRange::ADDRESS_AND_MASK, address(192, 0, 2, 0), address(255, 255, 255, 0)},
    };
    struct CCase {
        std::uint32_t address;
        bool inList;
    };
    const CCase cases[] = {
        {address(10, 0, 0, 250), true}, {address(10, 0, 0, 255), true}, {address(10, 0, 1, 5), true},
        {address(10, 0, 1, 6), false},  {address(10, 0, 0, 249), false}, {address(192, 0, 2, 77), true},
        {address(192, 0, 3, 1), false},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(ZorAgent::IsAddressInList(list, c.address), c.inList) << std::hex << c.address;
    // An empty list holds no address.
    EXPECT_FALSE(ZorAgent::IsAddressInList({}, address(10, 0, 0, 250)));
}

TEST_F(LogWriters, NotificationsAndIgnoredSourcesAreNotWrittenAndTheSettingsFollowTheConfiguration)
{
    HvaTest::CTestConfigurationStore store(App());
    ASSERT_TRUE(store.Started());
    auto configuration = std::make_unique<ZorRpc::CSecurityConfiguration>();
    // Log size 2 KB, keep 4, cache off, and IP list 3 as the sources to ignore, holding a /24 and
    // the range .5 to .9.
    ASSERT_EQ(0, configuration->FromXML(wxS(
                     "<SecurityConfiguration><AgentConfiguration><LogConfiguration>"
                     "<PacketFilterLog size=\"2\" keep=\"4\" cacheSize=\"0\" ignoreIpsId=\"3\"/>"
                     "</LogConfiguration></AgentConfiguration>"
                     "<IPLists><IPList id=\"3\" name=\"quiet\" items=\"192.0.2.0/24, 198.51.100.5-198.51.100.9\"/>"
                     "</IPLists></SecurityConfiguration>")));
    ASSERT_TRUE(store.Store().Update(configuration.release(), wxString(), wxString(), nullptr));

    // A UDP record from source port 1000 to port 53, differing only by source and reason.
    const auto from = [](const std::string& source, std::int16_t reason) {
        return CEventRecord()
            .Time(1700000000, 0)
            .IPv4(source, Address(10, 0, 0, 2), 17, 28)
            .Udp(1000, 53, 8)
            .Reason(reason)
            .Bytes();
    };
    CLogMpnpThread writer;
    Feed(writer, {from(Address(192, 0, 2, 9), 0), from(Address(198, 51, 100, 7), 0), from(Address(10, 0, 0, 1), 10000),
                  from(Address(10, 0, 0, 1), 10001), from(Address(10, 0, 0, 1), -5000),
                  from(Address(10, 0, 0, 1), -5010),
                  CEventRecord().RecordFlags(0x40).Reason(-1).RuleId(4).Bytes(), from(Address(10, 0, 0, 1), 0),
                  from(Address(198, 51, 100, 10), 0)});
    const std::vector<std::string> lines = Lines(HvaTest::ReadFileBytes(LogFile("hva_mpnp")));
    ASSERT_EQ(lines.size(), 2u);
    // The source address and then the source port mark each line.
    EXPECT_NE(lines[0].find(", 10.0.0.1, 1000, "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(", 198.51.100.10, 1000, "), std::string::npos) << lines[1];
    EXPECT_EQ(writer.GetMaxFileSizeKb(), 2u);
    // The configured keep of 4 reads back as 3.
    EXPECT_EQ(writer.GetKeepCount(), 3u);
    EXPECT_EQ(writer.GetCacheSize(), 0);
}

// ---- The capture writer ---------------------------------------------------------------------------------------

std::string CaptureOf(const std::string& record)
{
    // Builds the capture record of one driver record: a 16-byte header and the frame.
    return ZorAgent::FormatCaptureRecord(
        ZorAgent::CDriverLogRecord(reinterpret_cast<const ZorPlatform::BYTE*>(record.data()), record.size()));
}

TEST_F(LogWriters, CaptureRecordsCarryTheHeaderCopiesAndThePayload)
{
    const std::string payload(100, 'x');
    const std::string tcp = CEventRecord()
                                .Time(1700000000, 250)
                                .EventType(64)
                                .Ethernet(MAC_A, MAC_B, 0x0800)
                                .IPv4(Address(10, 0, 0, 1), Address(10, 0, 0, 2), 6, 140)
                                .Tcp(1025, 80, 0x18)
                                .PacketLength(154)
                                .Payload(payload)
                                .Bytes();
    const std::string capture = CaptureOf(tcp);
    // 16 header bytes and the 154-byte frame: 14 Ethernet, 20 IPv4, 20 TCP and 100 payload.
    ASSERT_EQ(capture.size(), 16u + 154u);
    // Four words: seconds, microseconds, and the frame length twice, as captured and as on the
    // wire.
    EXPECT_EQ(capture.substr(0, 16), HvaTest::Word(1700000000) + HvaTest::Word(250) + HvaTest::Word(154) +
                                         HvaTest::Word(154));
    // The frame is put together from the record's copies: Ethernet at 0x2C, IPv4 at 0x3C, TCP at
    // 0x50, then the payload.
    EXPECT_EQ(capture.substr(16, 14), tcp.substr(0x2C, 14));
    EXPECT_EQ(capture.substr(30, 20), tcp.substr(0x3C, 20));
    EXPECT_EQ(capture.substr(50, 20), tcp.substr(0x50, 20));
    EXPECT_EQ(capture.substr(70), payload);

    // The whole frame in the payload; a protocol without a known header.
    const std::string whole = CEventRecord().EventType(64).Ethernet(MAC_A, MAC_B, 0x0800).PacketFlags(0x40)
                                  .PacketLength(60).Payload(std::string(60, 'f')).Bytes();
    EXPECT_EQ(CaptureOf(whole).substr(16), std::string(60, 'f'));
    const std::string gre = CEventRecord().EventType(64).IPv4(Address(10, 0, 0, 1), Address(10, 0, 0, 2), 47, 20)
                                .PacketFlags(0x20).PacketLength(20).Bytes();
    // The GRE record gives a 20-byte frame, its IPv4 length.
    EXPECT_EQ(CaptureOf(gre).size(), 16u + 20u);
    const std::string udp = CEventRecord().EventType(64).IPv4(Address(10, 0, 0, 1), Address(10, 0, 0, 2), 17, 28)
                                .Udp(53, 1024, 8).PacketLength(28).Bytes();
    // UDP adds its 8-byte header to the 20 of IPv4: 28.
    EXPECT_EQ(CaptureOf(udp).size(), 16u + 28u);
}

TEST_F(LogWriters, TheCaptureFileIsReadByTcpdump)
{
    // A TCP packet with a 5-byte payload: a frame of 54 + 5 = 59 bytes.
    const auto packet = [](std::uint32_t microseconds) {
        const std::string data = "hello";
        return CEventRecord()
            .Time(1700000000, microseconds)
            .EventType(64)
            .Ethernet(MAC_A, MAC_B, 0x0800)
            .IPv4(Address(192, 0, 2, 1), Address(192, 0, 2, 2), 6, static_cast<std::uint16_t>(40 + data.size()))
            .Tcp(40000, 443, 0x18)
            .PacketLength(static_cast<std::uint32_t>(54 + data.size()))
            .Payload(data)
            .Bytes();
    };
    CLogPcapThread writer;
    // Two identical records give two packets.
    Feed(writer, {packet(1), packet(1), packet(500000)});
    const std::string file = HvaTest::ReadFileBytes(LogFile("hva_pcap"));
    // The pcap file header: little-endian magic, version 2.4, zero zone and accuracy, snapshot
    // length 65536 and link type 1, Ethernet, as tcpdump's first line below shows.
    EXPECT_EQ(file.substr(0, 24), std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8) + std::string(8, '\0') +
                                      std::string("\x00\x00\x01\x00\x01\x00\x00\x00", 8));
    // The 24-byte file header and three packets of 16 + 59 bytes.
    EXPECT_EQ(file.size(), 24u + 3 * (16 + 59));

    // tcpdump names the file it reads and then lists the packets, nothing else.
    std::string output;
    // -nn prints numbers instead of names, -tt raw epoch seconds, -q a short line per packet.
    ASSERT_EQ(HvaTest::RunProgram({"tcpdump", "-r", LogFile("hva_pcap"), "-nn", "-tt", "-q"}, output), 0) << output;
    // The microsecond times 1 and 500000 show as .000001 and .500000.
    const std::vector<std::string> expected = {
        "reading from file " + LogFile("hva_pcap") + ", link-type EN10MB (Ethernet), snapshot length 65536",
        "1700000000.000001 IP 192.0.2.1.40000 > 192.0.2.2.443: tcp 5",
        "1700000000.000001 IP 192.0.2.1.40000 > 192.0.2.2.443: tcp 5",
        "1700000000.500000 IP 192.0.2.1.40000 > 192.0.2.2.443: tcp 5",
    };
    EXPECT_EQ(Lines(output), expected) << output;
}

} // namespace
