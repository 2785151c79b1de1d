// The Windows event-log reader: the "eventlog" entries of the collector. It
// opens each log, skips the records there at start, and on every collector
// pass renders each new record as one "WinEvtLog: ..." line for event
// processing, with its source, type, event id, user, domain, computer and
// message text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/EventLog.h"

namespace ZorAgent {

// One open log.
struct EventLogSource {
    char* name = nullptr;                   // the configured location
    ZorPlatform::EventLogHandle handle = ZorPlatform::INVALID_EVENTLOG_HANDLE;  // tracked
    uint32_t oldestRecord = 0;
};

constexpr int EVENT_LOG_MAX = 9;
// Bounds of a rendered record: the line, the source name, the insertion
// strings, their joined text (the string area, in bytes of UTF-16), the user
// and domain names and a message file's name.
constexpr size_t EVENT_LINE_SIZE = 6144;
constexpr size_t EVENT_SOURCE_SIZE = 512;
constexpr size_t EVENT_STRING_MAX = 257;
constexpr size_t EVENT_STRING_AREA = 6144;
constexpr size_t EVENT_ACCOUNT_LENGTH = 257;
constexpr size_t MESSAGE_FILE_NAME_SIZE = 259;
// The most a read of a log returns.
constexpr uint32_t EVENT_READ_BUFFER = 524287;

// A Windows security event description: the decimal event id and the message
// template with the message table's inserts.
struct VistaSecurityDescription {
    const char* id;
    const char16_t* text;
};
// Ids ascending from "4608", ending with a pair of nulls.
extern const VistaSecurityDescription VistaSecurityDescriptions[];

// Opens the log and skips its present records; at most nine logs.
void AddEventLog(const char* name);
// Opens the log into the slot: its number of records, or -1.
int OpenEventLogSource(const char* name, int slot);
// Waits for the event logs' turn, then sends the new records of each log.
void ReadAllEventLogs();
// Reads the slot's new records; sends them when send is set.
void ReadEventLogRecords(int slot, int send);
// Loads the security event descriptions once.
void LoadVistaDescriptions();
// "ERROR", "WARNING", "INFORMATION", "AUDIT_SUCCESS", "AUDIT_FAILURE" or "Unknown".
const char* GetEventTypeName(uint16_t type);

// The line of one record of the named log: false when it is not sent (it has
// no text, or it is the agent's own audit record). For tests and fuzzing too.
bool FormatEventRecord(const char* logName, const ZorPlatform::CEventLogRecord& record, char (&line)[EVENT_LINE_SIZE]);

// Closes the open logs and forgets the caches.
void ResetEventLogReader();

} // namespace ZorAgent
