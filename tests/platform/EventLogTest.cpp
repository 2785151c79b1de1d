#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ComputerName.h"
#include "platform/Environment.h"
#include "platform/EventLog.h"
#include "platform/Registry.h"
#include "platform/Utf16.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;

namespace {

// Each test writes to a log file of its own making.
class EventLog : public testing::Test {
protected:
    void SetUp() override { std::remove(EventLogFile(EVENTLOG_APPLICATION).c_str()); }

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
    const std::string awkward = "tab\there, line\r\nend, back\\slash \\t and \xC2\xA6";
    ASSERT_EQ(ReportEvent("Halvane Agent", EVENTLOG_ERROR_TYPE, 3, 0xC0000BC2u, "", {awkward}, ""), ERROR_SUCCESS);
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
    EXPECT_GT(records[0].timeGenerated, 1600000000u);
    EXPECT_EQ(records[0].timeWritten, records[0].timeGenerated);

    EXPECT_EQ(records[1].recordNumber, 2u);
    EXPECT_EQ(records[1].userSid, "S-1-22-1-0");
    EXPECT_EQ(records[1].strings, (std::vector<std::string>{"one", "", "three"}));
    EXPECT_EQ(records[1].data, std::string("\0\x01\xFF", 3));

    std::vector<CEventLogRecord> later = Read(2);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].sourceName, "Other Source");
}

TEST_F(EventLog, WritersOnSeveralThreadsGetDistinctRecordNumbers)
{
    std::vector<std::thread> writers;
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
    std::ofstream(EventLogFile(EVENTLOG_APPLICATION), std::ios::app) << "not a record\n";
    std::vector<CEventLogRecord> records;
    EXPECT_EQ(ReadEventLog(EVENTLOG_APPLICATION, 1, records), ERROR_INVALID_DATA);
    EXPECT_EQ(ReportEvent("Halvane Agent", EVENTLOG_ERROR_TYPE, 5, 1, "", {"y"}, ""), ERROR_SUCCESS);
}

namespace {

// Registers the source under the log, as an installer does.
void RegisterSource(const std::string& log, const std::string& source)
{
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE,
                         std::u16string(EVENTLOG_REGISTRY_KEY) + u"\\" + Utf8ToUtf16(log) + u"\\" + Utf8ToUtf16(source),
                         KEY_ALL_ACCESS),
              ERROR_SUCCESS);
}

std::vector<std::string> FirstStrings(const std::vector<CEventLogRecord>& records)
{
    std::vector<std::string> strings;
    for (const CEventLogRecord& record : records)
        strings.push_back(record.strings.empty() ? "" : record.strings[0]);
    return strings;
}

class EventLogReading : public testing::Test {
protected:
    HvaTest::CTempPlatformRoot m_root;
};

} // namespace

TEST_F(EventLogReading, SourcesWriteToTheLogThatRegistersThem)
{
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
    ASSERT_EQ(ReadEventLog(handle, 1 << 20, records), ERROR_SUCCESS);
    EXPECT_EQ(FirstStrings(records), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(ReadEventLog(handle, 1 << 20, records), ERROR_HANDLE_EOF);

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
    EXPECT_EQ(ReadEventLog(handle, 1 << 20, records), ERROR_INVALID_HANDLE);
}

TEST_F(EventLogReading, LogNamesStayFileNamesUnderTheRoot)
{
    EventLogHandle handle = INVALID_EVENTLOG_HANDLE;
    std::vector<CEventLogRecord> records;
    for (const char* name : {"", "../outside", "a/b"}) {
        EXPECT_EQ(OpenEventLog(name, handle), ERROR_INVALID_PARAMETER) << name;
        EXPECT_EQ(ClearEventLog(name), ERROR_INVALID_PARAMETER) << name;
        EXPECT_EQ(ReadEventLog(name, 1, records), ERROR_INVALID_PARAMETER) << name;
    }
    EXPECT_EQ(handle, INVALID_EVENTLOG_HANDLE);
    EXPECT_FALSE(std::filesystem::exists(PlatformPath("outside.evt")));
}
