// The Windows event logs. Each log is a file under the platform root
// (eventlog/<log>.evt): a header line that holds the next record number, then
// one line per record, appended under an exclusive file lock so that several
// processes can write. ReadEventLog gives the records back as written.
//
// A log is bounded as the facility bounds it by default: at the size of the
// value "MaxSize" of the log's key (20 MiB without it) it overwrites its
// oldest records, and it never grows into its volume's last 256 KiB, where it
// overwrites its oldest records instead of growing. Record numbers count on
// across overwriting; only clearing starts them again.
//
// The logs and their sources are registered in the registry, as Windows keeps
// them: HKLM\System\CurrentControlSet\Services\EventLog\<log>\<source>. A
// source writes to the log that registers it, or else to the Application log.
// Clearing a log replaces its file by an empty one, so that a reader that still
// holds the old file learns of it.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Record types.
constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// The log that sources write to when no other log registers them.
constexpr const char* EVENTLOG_APPLICATION = "Application";

struct CEventLogRecord {
    DWORD recordNumber = 0;   // from 1, in write order
    DWORD timeGenerated = 0;  // seconds since 1970
    DWORD timeWritten = 0;
    DWORD eventId = 0;
    WORD eventType = 0;
    WORD eventCategory = 0;
    std::string sourceName;
    std::string computerName;
    std::string userSid;               // empty: no user
    std::vector<std::string> strings;  // insert strings, UTF-8
    std::string data;                  // binary data
};

// The key under HKEY_LOCAL_MACHINE whose subkeys are the logs.
constexpr const char16_t* EVENTLOG_REGISTRY_KEY = u"System\\CurrentControlSet\\Services\\EventLog";

// The file that holds a log.
std::string EventLogFile(const std::string& logName);

// Appends one record to the log of the source. ERROR_SUCCESS, or the Win32
// code of the failure: ERROR_LOG_FILE_FULL for a record larger than the log's
// maximum, ERROR_DISK_FULL for one that the log has no room for on its volume.
DWORD ReportEvent(const std::string& sourceName, WORD type, WORD category, DWORD eventId, const std::string& userSid,
                  const std::vector<std::string>& strings, const std::string& data);

// The records of the log numbered firstRecord or later, oldest first; a log
// nobody has written yet has none. ERROR_SUCCESS, or the Win32 code of the failure.
DWORD ReadEventLog(const std::string& logName, DWORD firstRecord, std::vector<CEventLogRecord>& records);

// A log opened for reading: a descriptor of the log's file, whose file offset
// is the read position (the first record at first).
using EventLogHandle = int;
constexpr EventLogHandle INVALID_EVENTLOG_HANDLE = -1;

// Opens the log, creating its empty file when nobody has written it yet; a
// name that cannot name a file (empty, or holding "/") is
// ERROR_INVALID_PARAMETER.
DWORD OpenEventLog(const std::string& logName, EventLogHandle& handle);
DWORD CloseEventLog(EventLogHandle handle);
// The number of the oldest record (0 in an empty log) and the number of records.
DWORD GetOldestEventLogRecord(EventLogHandle handle, DWORD& oldest);
DWORD GetNumberOfEventLogRecords(EventLogHandle handle, DWORD& count);
// Reads onward, oldest first, from the record after the last one read (those
// overwritten before the handle came to them are skipped): as many records as
// take at most maxBytes in the log's file, and at least one.
// ERROR_HANDLE_EOF when there are none; ERROR_EVENTLOG_FILE_CHANGED once the
// log was cleared after the handle was opened (the handle then reads nothing
// more: reopen the log).
DWORD ReadEventLog(EventLogHandle handle, DWORD maxBytes, std::vector<CEventLogRecord>& records);
// Empties the log; the numbers start again from 1.
DWORD ClearEventLog(const std::string& logName);

} // namespace ZorPlatform
