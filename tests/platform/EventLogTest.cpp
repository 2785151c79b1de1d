#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ComputerName.h"
#include "platform/Environment.h"
#include "platform/EventLog.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/PlatformRoot.h"
#include "support/SmallVolume.h"

using namespace ZorPlatform;

namespace {

// Each test writes to a log file of its own making.
class EventLog : public testing::Test {
protected:
    // Deleting the application log file makes each test start from an empty log. Removing a file
    // that does not exist just fails with no effect.
    void SetUp() override { std::remove(EventLogFile(EVENTLOG_APPLICATION).c_str()); }

    // Reads every record numbered first or higher, expecting success.
    std::vector<CEventLogRecord> Read(DWORD first = 1)
    {
        std::vector<CEventLogRecord> records;
        EXPECT_EQ(ReadEventLog(EVENTLOG_APPLICATION, first, records), ERROR_SUCCESS);
        return records;
    }
};

} // namespace

TEST_F(EventLog, RecordsReadBackAsTheyWereReported)
{
    EXPECT_TRUE(Read().empty());
    // The tab, the CR LF, the backslashes and a two-byte UTF-8 sequence check that field and line
    // separators in the text survive storage unchanged. The hand-written log in the first-format
    // test shows records stored as tab-separated lines.
    const std::string awkward = "tab\there, line\r\nend, back\\slash \\t and \xC2\xA6";
    ASSERT_EQ(ReportEvent("Halvane Agent", EVENTLOG_ERROR_TYPE, 3, 0xC0000BC2u, "", {awkward}, ""), ERROR_SUCCESS);
    // Binary data is given with an explicit length of 3, so the leading NUL byte is part of it.
    // The data must round-trip byte for byte, along with an empty string between two others.
    ASSERT_EQ(ReportEvent("Other Source", EVENTLOG_WARNING_TYPE, 0, 7, "S-1-22-1-0", {"one", "", "three"},
                          std::string("\0\x01\xFF", 3)),
              ERROR_SUCCESS);

    std::vector<CEventLogRecord> records = Read();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].recordNumber, 1u);
    EXPECT_EQ(records[0].eventId, 0xC0000BC2u);
    EXPECT_EQ(records[0].eventType, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(records[0].eventCategory, 3);
    EXPECT_EQ(records[0].sourceName, "Halvane Agent");
    EXPECT_EQ(records[0].computerName, GetComputerName());
    EXPECT_EQ(records[0].userSid, "");
    EXPECT_EQ(records[0].strings, std::vector<std::string>{awkward});
    EXPECT_EQ(records[0].data, "");
    // Only a lower bound on the seconds value, so a zero or unset time fails.
    EXPECT_GT(records[0].timeGenerated, 1600000000u);
    EXPECT_EQ(records[0].timeWritten, records[0].timeGenerated);

    EXPECT_EQ(records[1].recordNumber, 2u);
    EXPECT_EQ(records[1].userSid, "S-1-22-1-0");
    EXPECT_EQ(records[1].strings, (std::vector<std::string>{"one", "", "three"}));
    EXPECT_EQ(records[1].data, std::string("\0\x01\xFF", 3));

    // Starting at number 2 skips the first record.
    std::vector<CEventLogRecord> later = Read(2);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].sourceName, "Other Source");
}

TEST_F(EventLog, WritersOnSeveralThreadsGetDistinctRecordNumbers)
{
    std::vector<std::thread> writers;
    // Four threads of 20 writes each must end as 80 records numbered 1 to 80, with no gap and no
    // repeat.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 20; ++i)
                ReportEvent("Writer", EVENTLOG_INFORMATION_TYPE, 0, static_cast<DWORD>(t), "", {std::to_string(i)}, "");
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    std::vector<CEventLogRecord> records = Read();
    ASSERT_EQ(records.size(), 80u);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].recordNumber, i + 1);
}

TEST_F(EventLog, ADamagedLogIsReportedAsInvalidData)
{
    ASSERT_EQ(ReportEvent("Halvane Agent", EVENTLOG_ERROR_TYPE, 5, 1, "", {"x"}, ""), ERROR_SUCCESS);
    // A line that is not a record makes reading fail as a whole. The next ReportEvent still
    // succeeds.
    std::ofstream(EventLogFile(EVENTLOG_APPLICATION), std::ios::app) << "not a record\n";
    std::vector<CEventLogRecord> records;
    EXPECT_EQ(ReadEventLog(EVENTLOG_APPLICATION, 1, records), ERROR_INVALID_DATA);
    EXPECT_EQ(ReportEvent("Halvane Agent", EVENTLOG_ERROR_TYPE, 5, 1, "", {"y"}, ""), ERROR_SUCCESS);
}

namespace {

// Registers the source under the log, as an installer does.
void RegisterSource(const std::string& log, const std::string& source)
{
    // Creating the key EVENTLOG_REGISTRY_KEY\log\source is all that registering needs here.
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE,
                         std::u16string(EVENTLOG_REGISTRY_KEY) + u"\\" + Utf8ToUtf16(log) + u"\\" + Utf8ToUtf16(source),
                         KEY_ALL_ACCESS),
              ERROR_SUCCESS);
}

// A record with no strings gives "", so it still takes its place in the list.
std::vector<std::string> FirstStrings(const std::vector<CEventLogRecord>& records)
{
    std::vector<std::string> strings;
    for (const CEventLogRecord& record : records)
        strings.push_back(record.strings.empty() ? "" : record.strings[0]);
    return strings;
}

class EventLogReading : public testing::Test {
protected:
    // Held for the test's lifetime, so the registry keys and logs it writes go away with the test.
    HvaTest::CTempPlatformRoot m_root;
};

} // namespace

TEST_F(EventLogReading, SourcesWriteToTheLogThatRegistersThem)
{
    // A registered source writes to the log it is registered under. An unregistered source and an
    // empty source name both go to the Application log.
    RegisterSource("Security", "Microsoft-Windows-Security-Auditing");
    ASSERT_EQ(ReportEvent("Microsoft-Windows-Security-Auditing", EVENTLOG_AUDIT_SUCCESS, 0, 4624, "", {"s"}, ""),
              ERROR_SUCCESS);
    ASSERT_EQ(ReportEvent("Unregistered", EVENTLOG_INFORMATION_TYPE, 0, 1, "", {"a"}, ""), ERROR_SUCCESS);
    ASSERT_EQ(ReportEvent("", EVENTLOG_INFORMATION_TYPE, 0, 2, "", {"b"}, ""), ERROR_SUCCESS);
    std::vector<CEventLogRecord> records;
    ASSERT_EQ(ReadEventLog("Security", 1, records), ERROR_SUCCESS);
    EXPECT_EQ(FirstStrings(records), std::vector<std::string>{"s"});
    ASSERT_EQ(ReadEventLog(EVENTLOG_APPLICATION, 1, records), ERROR_SUCCESS);
    EXPECT_EQ(FirstStrings(records), (std::vector<std::string>{"a", "b"}));
}

TEST_F(EventLogReading, AHandleReadsOnwardAndLearnsOfAClearedLog)
{
    EventLogHandle handle = INVALID_EVENTLOG_HANDLE;
    ASSERT_EQ(OpenEventLog(EVENTLOG_APPLICATION, handle), ERROR_SUCCESS);
    // The 99s show that both calls overwrite their results. On an empty log, the oldest record and
    // the count are both 0, and reading gives ERROR_HANDLE_EOF.
    DWORD oldest = 99, count = 99;
    EXPECT_EQ(GetOldestEventLogRecord(handle, oldest), ERROR_SUCCESS);
    EXPECT_EQ(GetNumberOfEventLogRecords(handle, count), ERROR_SUCCESS);
    EXPECT_EQ(oldest, 0u);
    EXPECT_EQ(count, 0u);
    std::vector<CEventLogRecord> records;
    EXPECT_EQ(ReadEventLog(handle, 1024, records), ERROR_HANDLE_EOF);

    for (const char* text : {"one", "two", "three"})
        ASSERT_EQ(ReportEvent("S", EVENTLOG_INFORMATION_TYPE, 0, 1, "", {text}, ""), ERROR_SUCCESS);
    EXPECT_EQ(GetOldestEventLogRecord(handle, oldest), ERROR_SUCCESS);
    EXPECT_EQ(GetNumberOfEventLogRecords(handle, count), ERROR_SUCCESS);
    EXPECT_EQ(oldest, 1u);
    EXPECT_EQ(count, 3u);
    // One byte is too little for any record: one comes all the same.
    ASSERT_EQ(ReadEventLog(handle, 1, records), ERROR_SUCCESS);
    EXPECT_EQ(FirstStrings(records), std::vector<std::string>{"one"});
    // The handle goes on after the record it already returned, then reports EOF when nothing is
    // left.
    ASSERT_EQ(ReadEventLog(handle, 1 << 20, records), ERROR_SUCCESS);
    EXPECT_EQ(FirstStrings(records), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(ReadEventLog(handle, 1 << 20, records), ERROR_HANDLE_EOF);

    // After clearing, the handle reports ERROR_EVENTLOG_FILE_CHANGED on every read, not just once.
    // Only a newly opened handle reads the new log, starting at record 1.
    ASSERT_EQ(ClearEventLog(EVENTLOG_APPLICATION), ERROR_SUCCESS);
    ASSERT_EQ(ReportEvent("S", EVENTLOG_INFORMATION_TYPE, 0, 1, "", {"after"}, ""), ERROR_SUCCESS);
    EXPECT_EQ(ReadEventLog(handle, 1 << 20, records), ERROR_EVENTLOG_FILE_CHANGED);
    EXPECT_EQ(ReadEventLog(handle, 1 << 20, records), ERROR_EVENTLOG_FILE_CHANGED);
    EXPECT_EQ(CloseEventLog(handle), ERROR_SUCCESS);

    ASSERT_EQ(OpenEventLog(EVENTLOG_APPLICATION, handle), ERROR_SUCCESS);
    ASSERT_EQ(ReadEventLog(handle, 1 << 20, records), ERROR_SUCCESS);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].recordNumber, 1u);
    EXPECT_EQ(records[0].strings, std::vector<std::string>{"after"});
    EXPECT_EQ(CloseEventLog(handle), ERROR_SUCCESS);
    // A closed handle is no longer accepted.
    EXPECT_EQ(ReadEventLog(handle, 1 << 20, records), ERROR_INVALID_HANDLE);
}

TEST_F(EventLogReading, LogNamesStayFileNamesUnderTheRoot)
{
    EventLogHandle handle = INVALID_EVENTLOG_HANDLE;
    std::vector<CEventLogRecord> records;
    // An empty name, a name climbing out with "..", and a name holding a slash are all refused by
    // open, clear and read alike.
    for (const char* name : {"", "../outside", "a/b"}) {
        EXPECT_EQ(OpenEventLog(name, handle), ERROR_INVALID_PARAMETER) << name;
        EXPECT_EQ(ClearEventLog(name), ERROR_INVALID_PARAMETER) << name;
        EXPECT_EQ(ReadEventLog(name, 1, records), ERROR_INVALID_PARAMETER) << name;
    }
    // The failed opens leave the handle untouched.
    EXPECT_EQ(handle, INVALID_EVENTLOG_HANDLE);
    // No log file was made next to the root for "../outside".
    EXPECT_FALSE(std::filesystem::exists(PlatformPath("outside.evt")));
}

namespace {

// 16 KiB is small enough that a thousand short records wrap the log many times.
constexpr DWORD SMALL_MAX_SIZE = 16 * 1024;
// What a log leaves free on its volume.
constexpr std::uint64_t VOLUME_RESERVE = 256 * 1024;

// Logs of a size limit of their own, in a platform root of the test's own.
class BoundedEventLog : public testing::Test {
protected:
    // The Application log reads its size limit from the DWORD value MaxSize under its registry
    // key.
    void SetMaxSize(DWORD bytes)
    {
        CRegistryKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, std::u16string(EVENTLOG_REGISTRY_KEY) + u"\\Application", KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(u"MaxSize", REG_DWORD, RegDwordData(bytes)), ERROR_SUCCESS);
    }
    // Writes the records "record <n>", n counting on from the last written.
    void Write(int count, const std::string& padding = std::string())
    {
        // m_written counts on across calls, so record texts stay unique and match their expected
        // record numbers.
        for (int i = 0; i < count; ++i) {
            const std::string text = "record " + std::to_string(++m_written) + padding;
            ASSERT_EQ(ReportEvent("S", EVENTLOG_INFORMATION_TYPE, 0, 1, "", {text}, ""), ERROR_SUCCESS) << text;
            // The largest file size seen after each write shows whether the file ever went over
            // MaxSize.
            m_largestFile = std::max<std::uintmax_t>(m_largestFile, std::filesystem::file_size(LogFile()));
        }
    }
    static std::string LogFile() { return EventLogFile(EVENTLOG_APPLICATION); }
    static std::vector<CEventLogRecord> ReadAll()
    {
        std::vector<CEventLogRecord> records;
        EXPECT_EQ(ReadEventLog(EVENTLOG_APPLICATION, 1, records), ERROR_SUCCESS);
        return records;
    }
    // The records are the newest written, numbered on without a gap, each
    // with its own text.
    void ExpectNewestInOrder(const std::vector<CEventLogRecord>& records, const std::string& padding = std::string())
    {
        // The last number equals m_written. Each following record is one higher than the one
        // before, and its text names its own number.
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().recordNumber, static_cast<DWORD>(m_written));
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].recordNumber, records.front().recordNumber + i);
            EXPECT_EQ(records[i].strings,
                      std::vector<std::string>{"record " + std::to_string(records[i].recordNumber) + padding});
        }
    }

    // The number of the last record written, set by hand when a test supplies a log of its own.
    int m_written = 0;
    std::uintmax_t m_largestFile = 0;

private:
    // Each test gets its own platform root, so the MaxSize key and the log file start fresh.
    HvaTest::CTempPlatformRoot m_root;
};

std::vector<DWORD> Numbers(const std::vector<CEventLogRecord>& records)
{
    std::vector<DWORD> numbers;
    for (const CEventLogRecord& record : records)
        numbers.push_back(record.recordNumber);
    return numbers;
}

} // namespace

TEST_F(BoundedEventLog, AtItsMaximumALogOverwritesItsOldestRecordsAndItsNumbersCountOn)
{
    SetMaxSize(SMALL_MAX_SIZE);
    Write(1000);
    EXPECT_LE(m_largestFile, SMALL_MAX_SIZE);
    const std::vector<CEventLogRecord> records = ReadAll();
    ExpectNewestInOrder(records);
    // A first record above 1 shows that the oldest records were overwritten.
    EXPECT_GT(records.front().recordNumber, 1u);
    // Overwriting takes a sixteenth of the log at a time, not the whole log.
    EXPECT_GT(std::filesystem::file_size(LogFile()), SMALL_MAX_SIZE - 2 * SMALL_MAX_SIZE / 16);

    EventLogHandle handle = INVALID_EVENTLOG_HANDLE;
    ASSERT_EQ(OpenEventLog(EVENTLOG_APPLICATION, handle), ERROR_SUCCESS);
    DWORD oldest = 0, count = 0;
    EXPECT_EQ(GetOldestEventLogRecord(handle, oldest), ERROR_SUCCESS);
    EXPECT_EQ(GetNumberOfEventLogRecords(handle, count), ERROR_SUCCESS);
    EXPECT_EQ(oldest, records.front().recordNumber);
    EXPECT_EQ(count, records.size());
    EXPECT_EQ(CloseEventLog(handle), ERROR_SUCCESS);

    // A record that even an emptied log could not hold is refused, and the
    // log keeps what it had.
    EXPECT_EQ(ReportEvent("S", EVENTLOG_INFORMATION_TYPE, 0, 1, "", {std::string(SMALL_MAX_SIZE, 'x')}, ""),
              ERROR_LOG_FILE_FULL);
    EXPECT_EQ(Numbers(ReadAll()), Numbers(records));
    // Only clearing starts the numbers again.
    ASSERT_EQ(ClearEventLog(EVENTLOG_APPLICATION), ERROR_SUCCESS);
    ASSERT_EQ(ReportEvent("S", EVENTLOG_INFORMATION_TYPE, 0, 1, "", {"after"}, ""), ERROR_SUCCESS);
    // Wrapping keeps numbering on. Only clearing restarts the numbers at 1.
    EXPECT_EQ(Numbers(ReadAll()), std::vector<DWORD>{1});
}

TEST_F(BoundedEventLog, AReaderGoesOnWithTheFirstRecordNewerThanTheLastItRead)
{
    SetMaxSize(SMALL_MAX_SIZE);
    Write(10);
    EventLogHandle follower = INVALID_EVENTLOG_HANDLE, laggard = INVALID_EVENTLOG_HANDLE;
    ASSERT_EQ(OpenEventLog(EVENTLOG_APPLICATION, follower), ERROR_SUCCESS);
    ASSERT_EQ(OpenEventLog(EVENTLOG_APPLICATION, laggard), ERROR_SUCCESS);
    std::vector<CEventLogRecord> records;
    // The laggard reads record 1 and then stops while the log wraps.
    ASSERT_EQ(ReadEventLog(laggard, 1, records), ERROR_SUCCESS);
    ASSERT_EQ(Numbers(records), std::vector<DWORD>{1});

    // The follower reads every record through several wraps, once each.
    std::vector<DWORD> followed;
    for (int i = 0; i < 1000; ++i) {
        Write(1);
        // After each write, the follower reads until something other than success comes back,
        // which is EOF here.
        while (ReadEventLog(follower, 1 << 20, records) == ERROR_SUCCESS) {
            const std::vector<DWORD> numbers = Numbers(records);
            followed.insert(followed.end(), numbers.begin(), numbers.end());
        }
    }
    // 10 + 1000 records numbered 1 to 1010 show that none was skipped or repeated across wraps.
    ASSERT_EQ(followed.size(), 1000u + 10u);
    for (size_t i = 0; i < followed.size(); ++i)
        ASSERT_EQ(followed[i], i + 1);

    // The laggard's next records were overwritten: it goes on with the oldest kept.
    const std::vector<CEventLogRecord> kept = ReadAll();
    // Record 2, the laggard's next, has been overwritten.
    ASSERT_GT(kept.front().recordNumber, 2u);
    ASSERT_EQ(ReadEventLog(laggard, 1 << 20, records), ERROR_SUCCESS);
    std::vector<DWORD> lagged = Numbers(records);
    while (ReadEventLog(laggard, 1 << 20, records) == ERROR_SUCCESS) {
        const std::vector<DWORD> numbers = Numbers(records);
        lagged.insert(lagged.end(), numbers.begin(), numbers.end());
    }
    // The laggard picks up exactly at the oldest kept record and reads all that is kept.
    EXPECT_EQ(lagged, Numbers(kept));
    EXPECT_EQ(ReadEventLog(laggard, 1 << 20, records), ERROR_HANDLE_EOF);
    EXPECT_EQ(CloseEventLog(follower), ERROR_SUCCESS);
    EXPECT_EQ(CloseEventLog(laggard), ERROR_SUCCESS);
}

TEST_F(BoundedEventLog, ALogOfTheFirstFormatIsReadAndOverwrittenLikeAnyOther)
{
    std::filesystem::create_directories(std::filesystem::path(LogFile()).parent_path());
    // The log is written by hand in the first format: a header holding the next number, 3, and
    // tab-separated records 1 and 2.
    std::ofstream(LogFile(), std::ios::binary) << "HVA-EVENTLOG next=0000000003\n"
                                                  "1\t1600000000\t1600000000\t1\t4\t0\tS\thost\t\t\trecord 1\n"
                                                  "2\t1600000001\t1600000001\t1\t4\t0\tS\thost\t\t\trecord 2\n";
    // Matches the two hand-written records, so ExpectNewestInOrder expects the last one to be
    // number 2.
    m_written = 2;
    ExpectNewestInOrder(ReadAll());
    EventLogHandle handle = INVALID_EVENTLOG_HANDLE;
    ASSERT_EQ(OpenEventLog(EVENTLOG_APPLICATION, handle), ERROR_SUCCESS);
    std::vector<CEventLogRecord> records;
    ASSERT_EQ(ReadEventLog(handle, 1, records), ERROR_SUCCESS);
    ASSERT_EQ(Numbers(records), std::vector<DWORD>{1});

    SetMaxSize(SMALL_MAX_SIZE);
    Write(1000);
    const std::vector<CEventLogRecord> kept = ReadAll();
    ExpectNewestInOrder(kept);
    // The handle read record 1 before the wraps, so it goes on with the oldest kept record.
    ASSERT_EQ(ReadEventLog(handle, 1 << 20, records), ERROR_SUCCESS);
    EXPECT_EQ(records.front().recordNumber, kept.front().recordNumber);
    EXPECT_EQ(CloseEventLog(handle), ERROR_SUCCESS);
}

TEST(EventLogOnASmallVolume, ALogNeverGrowsIntoItsVolumesLastRoom)
{
    // A 1 MiB volume is filled until the 256 KiB reserve plus 64 KiB is left free. About 200
    // records of a kilobyte each are far more than 64 KiB, so the log has to wrap.
    HvaTest::CSmallVolume volume(1024 * 1024);
    std::filesystem::create_directory(volume.File("platform"));
    HvaTest::CPlatformRoot root(volume.File("platform"));
    volume.FillUntilFree(VOLUME_RESERVE + 64 * 1024);
    // Records of a kilobyte: the log fills its room within a few dozen.
    const std::string padding(1000, '.');
    std::uint64_t leastFree = volume.FreeBytes();
    DWORD written = 0;
    for (; written < 200; ++written) {
        const std::string text = "record " + std::to_string(written + 1) + padding;
        ASSERT_EQ(ReportEvent("S", EVENTLOG_INFORMATION_TYPE, 0, 1, "", {text}, ""), ERROR_SUCCESS) << text;
        leastFree = std::min(leastFree, volume.FreeBytes());
    }
    // At no point did writing take free space below the reserve.
    EXPECT_GE(leastFree, VOLUME_RESERVE);
    std::vector<CEventLogRecord> records;
    ASSERT_EQ(ReadEventLog(EVENTLOG_APPLICATION, 1, records), ERROR_SUCCESS);
    ASSERT_FALSE(records.empty());
    EXPECT_GT(records.front().recordNumber, 1u);
    EXPECT_EQ(records.back().recordNumber, written);

    // Below the reserve the log still takes records in its own room ...
    volume.FillUntilFree(VOLUME_RESERVE / 2);
    const std::uint64_t freeBefore = volume.FreeBytes();
    ASSERT_EQ(ReportEvent("S", EVENTLOG_INFORMATION_TYPE, 0, 1, "", {"in its own room"}, ""), ERROR_SUCCESS);
    EXPECT_GE(volume.FreeBytes(), freeBefore);
    // Reading from written + 1 returns only the record just added.
    ASSERT_EQ(ReadEventLog(EVENTLOG_APPLICATION, written + 1, records), ERROR_SUCCESS);
    EXPECT_EQ(records.size(), 1u);
    // ... and a log without room refuses them.
    ASSERT_EQ(ClearEventLog(EVENTLOG_APPLICATION), ERROR_SUCCESS);
    // After clearing, the log has no room of its own, and the volume is below its reserve, so the
    // record is refused with ERROR_DISK_FULL and the log stays empty.
    EXPECT_EQ(ReportEvent("S", EVENTLOG_INFORMATION_TYPE, 0, 1, "", {"no room"}, ""), ERROR_DISK_FULL);
    ASSERT_EQ(ReadEventLog(EVENTLOG_APPLICATION, 1, records), ERROR_SUCCESS);
    EXPECT_TRUE(records.empty());
}
