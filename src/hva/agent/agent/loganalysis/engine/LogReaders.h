// The readers of the log formats: each turns the lines that an entry's stream
// holds into one-line messages for event processing. They read outside input:
// every line and record stays within its buffer.
#pragma once

#include <cstddef>

#include "loganalysis/engine/LogCollector.h"

namespace ZorAgent {

// Read limits: the line buffer, the most a line read takes, and the record of
// the PostgreSQL reader.
constexpr size_t LOG_LINE_SIZE = 6144;
constexpr size_t LOG_READ_SIZE = 5888;
constexpr size_t POSTGRES_RECORD_SIZE = 6145;
// An nmap port and protocol are cut to this many characters.
constexpr size_t NMAP_FIELD_LENGTH = 8;

// Readers of an entry of g_EngineCollectorConfig (see LogReader).
int ReadSyslogLines(int entry, int* result, int drop);
int ReadSnortFull(int entry, int* result, int drop);
int ReadNmapGrepable(int entry, int* result, int drop);
int ReadDjbMultilog(int entry, int* result, int drop);
int ReadMysqlLog(int entry, int* result, int drop);
int ReadPostgresqlLog(int entry, int* result, int drop);

// Whether the "log_format" value is one the collector reads (exact).
bool IsLogFormat(const char* logFormat);
// The reader of an accepted log format; null for "eventlog" and unknown ones.
LogReader ReaderOf(const char* logFormat);

// One port entry of an nmap "Ports:" list from the text: 1 when another entry
// follows (text is moved past the comma), 0 for the last entry, -1 when it
// does not parse. port and protocol hold NMAP_FIELD_LENGTH characters and a
// terminator; the protocol is empty for a port that is not open.
int ParseNmapPort(const char*& text, char* port, char* protocol);

// A DJB multilog file is ".../<program>/current": 1 with the entry's program
// name set, else 0.
int CheckDjbMultilog(LogReaderEntry* entry);

// Runs the reader of the format over the bytes as the entry of the location
// would read them, sending what it reads: the reader's result, or -1 for a
// format without reader or a DJB location that is not a multilog file. For
// tests and fuzzing; not while the collector runs.
int ReadLogBytes(const char* logFormat, const char* location, const char* data, size_t size);

// Forgets the readers' state between runs (the MySQL time stamp).
void ResetLogReaders();

} // namespace ZorAgent
