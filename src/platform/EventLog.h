// The Windows event logs. Each log is a file under the platform root
// (eventlog/<log>.evt): a header line that holds the next record number, then
// one line per record, appended under an exclusive file lock so that several
// processes can write. ReadEventLog gives the records back as written.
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

// The file that holds a log.
std::string EventLogFile(const std::string& logName);

// Appends one record to the log of the source (the Application log).
// ERROR_SUCCESS, or the Win32 code of the failure.
DWORD ReportEvent(const std::string& sourceName, WORD type, WORD category, DWORD eventId, const std::string& userSid,
                  const std::vector<std::string>& strings, const std::string& data);

// The records of the log numbered firstRecord or later, oldest first; a log
// nobody has written yet has none. ERROR_SUCCESS, or the Win32 code of the failure.
DWORD ReadEventLog(const std::string& logName, DWORD firstRecord, std::vector<CEventLogRecord>& records);

} // namespace ZorPlatform
