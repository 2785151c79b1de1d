// The files that the event logs and the agent's lost-event count are kept
// in, as another process or a damaged disk may leave them. The first byte
// (modulo 2) chooses what the rest is: 0 the Application log's file, read by
// name and through a handle, then written to at a small size limit, which
// the file must keep; 1 the lost-event count, whose reserve keeps a count and
// makes anything else a count of 0.
#include <filesystem>
#include <fstream>
#include <vector>

#include "FuzzSupport.h"
#include "core/LostEventCount.h"
#include "platform/EventLog.h"
#include "platform/Registry.h"

using namespace ZorPlatform;

namespace {

constexpr DWORD MAX_LOG_BYTES = 4096;
constexpr long long MAX_LOST_COUNT = 1000000000000LL;

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool LimitApplicationLog()
{
    CRegistryKey key;
    return key.Create(HKEY_LOCAL_MACHINE, std::u16string(EVENTLOG_REGISTRY_KEY) + u"\\Application", KEY_ALL_ACCESS) ==
               ERROR_SUCCESS &&
           key.SetValue(u"MaxSize", REG_DWORD, RegDwordData(MAX_LOG_BYTES)) == ERROR_SUCCESS;
}

void ReadThroughAHandle()
{
    EventLogHandle handle = INVALID_EVENTLOG_HANDLE;
    if (OpenEventLog(EVENTLOG_APPLICATION, handle) != ERROR_SUCCESS)
        return;
    DWORD oldest = 0;
    DWORD count = 0;
    (void)GetOldestEventLogRecord(handle, oldest);
    (void)GetNumberOfEventLogRecords(handle, count);
    // Each successful read takes at least one record: the loop ends.
    std::vector<CEventLogRecord> records;
    while (ReadEventLog(handle, 64, records) == ERROR_SUCCESS)
        records.clear();
    CloseEventLog(handle);
}

void UseEventLogFile(const std::string& bytes)
{
    static const bool limited = LimitApplicationLog();
    if (!limited)
        __builtin_trap();
    const std::string file = EventLogFile(EVENTLOG_APPLICATION);
    WriteFile(file, bytes);
    std::vector<CEventLogRecord> records;
    (void)ReadEventLog(EVENTLOG_APPLICATION, 1, records);
    ReadThroughAHandle();
    if (ReportEvent("S", EVENTLOG_INFORMATION_TYPE, 0, 1, "", {"a record of the fuzzer's"}, "") == ERROR_SUCCESS &&
        std::filesystem::file_size(file) > MAX_LOG_BYTES)
        __builtin_trap();
}

void UseLostEventCount(const std::string& bytes)
{
    const std::string database = HvaFuzz::PlatformRoot() + "/hv_agent.db";
    WriteFile(database + "-lost", bytes);
    const ZorAgent::CLostEventCount lost(wxString::FromUTF8(database.c_str()));
    const long long count = lost.Read();
    if (count < 0 || count > MAX_LOST_COUNT)
        __builtin_trap();
    lost.Reserve();
    if (lost.Read() != count)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, 2, input))
        return 0;
    if (input.kind == 0)
        UseEventLogFile(input.Bytes());
    else
        UseLostEventCount(input.Bytes());
    return 0;
}
