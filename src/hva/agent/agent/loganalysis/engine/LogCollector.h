// The log collector: it watches the files and Windows event logs that the
// "localfile" sections of the main configuration name, and hands every new
// record to event processing through SendMSG. It follows rotation and
// truncation, date-named files and files that disappear, and sends a periodic
// keep-alive.
#pragma once

#include <cstdint>
#include <cstdio>

#include <sys/types.h>

#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

struct EngineXmlElement;

// A reader: reads what the entry's stream holds now and sends it, or with the
// drop flag set reads and discards it. Always 0; the result is -1 when the
// file's format is broken.
using LogReader = int (*)(int entry, int* result, int drop);

// The file a descriptor reads: its device and inode.
struct LogFileIndex {
    dev_t device;
    ino_t inode;
};

// One "localfile" element. The array ends with a zeroed entry (no log format);
// an entry without a path is disabled.
struct LogReaderEntry {
    uint64_t size;              // the file's size when it was opened
    int32_t errorCount;         // failed reads and opens; 999: ignored from now on
    EngineHandle handle;        // owned by the stream once there is one
    LogFileIndex fileIndex;     // when it was opened
    char* datePattern;          // the location as configured, when it holds time conversions
    char* path;                 // the current file or event-log name
    char* logFormat;
    char* programName;          // DJB multilog: the name of the file's directory
    LogReader read;
    FILE* stream;
    int lastDay;                // the day of the month the date pattern was last formatted for
};

constexpr int32_t LOG_ENTRY_IGNORED = 999;

// What the collector waits for: a pass and the event logs' turn.
enum class CollectorSleep { Pass, EventLogs };

// The collector's timing: the waits and how many passes come between two
// rotation checks. Tests replace the sleep function and shorten the values.
struct LogCollectorTiming {
    uint32_t passSleepMs;       // added to the loop sleep value
    uint32_t eventLogSleepMs;
    uint32_t passesPerCheck;
    void (*sleep)(CollectorSleep which, uint32_t milliseconds);
};
extern LogCollectorTiming g_LogCollectorTiming;
// The Part's values: 2,000 ms, 2,000 ms, 65 passes, a plain sleep.
LogCollectorTiming DefaultCollectorTiming();

// The "localfile" section reader of the configuration (target: the address of
// the reader table): 0 or -1.
int ReadLocalfile(EngineXmlElement** children, void* target);

// Opens the entry's path as a regular file (never a link, FIFO, device or
// directory) at its start: 0 or -1; the report flag reports a failure.
int OpenLogFile(LogReaderEntry* entry, int report);
// Closes the entry's stream (and with it its descriptor).
void CloseLogFile(LogReaderEntry* entry);
// Formats the entry's date pattern once the day has changed: 1 when the path
// changed (it is replaced), else 0.
int CheckDatedFileName(LogReaderEntry* entry);

// The collector loop over the configuration; returns when the stop flag is set.
void LogCollectorStart(LogReaderEntry* config);

// The queue number the collector's messages carry.
constexpr int COLLECTOR_QUEUE = 0;
// Sends one collected record to event processing.
void SendCollected(const char* message, const char* location, char kind);

} // namespace ZorAgent
