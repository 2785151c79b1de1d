/*
 * Turns each localfile section of the configuration into a reader entry of a table that ends at
 * the first entry with no log format, then drives collection from that table. LogCollectorStart
 * first disables repeated locations, hands event logs to the event-log reader and opens each file,
 * reading it to its end without sending. It then loops: each pass sleeps, reads the event logs and
 * sends the new lines of every open file; after a set number of passes it sends a keepalive mark
 * and checks each file for a new dated name, availability, rotation or truncation. The pass and
 * check loops return once g_EngineStopFlag is set.
 */
#include "loganalysis/engine/LogCollector.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "loganalysis/engine/Analysis.h"
#include "loganalysis/engine/ConfigReader.h"
#include "loganalysis/engine/EngineEvent.h"
#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/EngineXml.h"
#include "loganalysis/engine/EventLogReader.h"
#include "loganalysis/engine/LogReaders.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/WideText.h"

namespace ZorAgent {

namespace {

// The loop sleep value (added to the pass sleep) and the failed opens after
// which a file is ignored.
constexpr uint32_t LOOP_SLEEP_MS = 2;
// Once errorCount exceeds this, CheckAvailability stops reopening the file.
constexpr int32_t OPEN_ATTEMPTS = 8;

// Longest environment-expanded location kept; a longer expansion is dropped and the raw text used.
constexpr size_t EXPANDED_LOCATION_SIZE = 6144;
constexpr size_t DATED_NAME_SIZE = 256;
// The conversions a date pattern may use after "%".
constexpr const char* DATE_CONVERSIONS = "aAbBcdHIjmMpSUwWxXyYZ%";
constexpr const char* EVENTLOG_FORMAT = "eventlog";
// Only these names pass without a warning; other event logs are still read.
const char* const STANDARD_EVENT_LOGS[] = {"Application", "System", "Security"};
constexpr const char* KEEPALIVE_LOCATION = "vordak-keepalive";
constexpr const char* NOTICE_LOCATION = "vordak-logcollector";

void PlainSleep(CollectorSleep, uint32_t milliseconds)
{
    // E.g. 2002 ms becomes 2 s and 2,000,000 ns; after a signal nanosleep leaves the remaining
    // time in wait, so the sleep resumes rather than starting over.
    timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

char* CopyText(const char* text)
{
    char* copy = zor_strdup(text);
    if (!copy)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    return copy;
}

void ReplaceText(char*& field, const char* text)
{
    // Copied before the old text is freed, so the new text may come from the field itself.
    char* copy = CopyText(text);
    zor_free(field);
    field = copy;
}

// Appends a new entry, and a zeroed one after it, to the reader table.
LogReaderEntry* AppendEntry(LogReaderEntry*& table)
{
    size_t count = 0;
    // The table stores no length: its end is the first entry without a log format.
    while (table && table[count].logFormat)
        ++count;
    // Room for the new entry and the terminator: two entries grow to four slots and slot 2 is
    // returned. The table may move, so pointers into it taken earlier are stale.
    auto* grown = static_cast<LogReaderEntry*>(zor_realloc(table, sizeof(LogReaderEntry) * (count + 2)));
    if (!grown)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    table = grown;
    for (size_t i = count; i < count + 2; ++i) {
        table[i] = LogReaderEntry{};
        table[i].handle = ENGINE_INVALID_HANDLE;
    }
    return &table[count];
}

struct tm LocalNow()
{
    // Taken from g_EngineClock, so dated names follow the engine's clock.
    const time_t now = g_EngineClock();
    struct tm local {};
    localtime_r(&now, &local);
    return local;
}

// The name the pattern gives for the time: false when it does not fit.
bool FormatDatedName(const char* pattern, const struct tm& time, char (&name)[DATED_NAME_SIZE])
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // strftime gives 0 when the result and its terminator do not fit the 256 bytes.
    return strftime(name, sizeof name, pattern, &time) > 0;
#pragma GCC diagnostic pop
}

// Every "%" is one of the date conversions.
bool HasOnlyDateConversions(const char* pattern)
{
    // Steps past the conversion letter, so "%%" counts once; e.g. "app-%Y%m%d.log" passes while
    // "app-%Q.log" or a trailing "%" fails.
    for (const char* c = strchr(pattern, '%'); c; c = strchr(c + 2, '%')) {
        if (!c[1] || !strchr(DATE_CONVERSIONS, c[1]))
            return false;
    }
    return true;
}

// "%NAME%" from the environment, then date conversions.
int ReadLocation(LogReaderEntry* entry, const char* content)
{
    std::string expanded = content;
    if (strchr(content, '%')) {
        // Names are expanded through UTF-16 and back; an expansion of EXPANDED_LOCATION_SIZE bytes
        // or more is ignored and the raw content kept.
        std::string environment = ZorPlatform::Utf16ToUtf8(ZorPlatform::ExpandEnvironmentStrings(ZorPlatform::Utf8ToUtf16(content)));
        if (environment.size() < EXPANDED_LOCATION_SIZE)
            expanded = std::move(environment);
    }
    // With no "%" left, the location is a fixed path.
    if (!strchr(expanded.c_str(), '%')) {
        ReplaceText(entry->path, expanded.c_str());
        return 0;
    }
    char name[DATED_NAME_SIZE];
    // Formatting the pattern once now makes a pattern whose name is too long fail while the
    // configuration is read rather than at start.
    if (!HasOnlyDateConversions(expanded.c_str()) || !FormatDatedName(expanded.c_str(), LocalNow(), name)) {
        EngineError("%s(1906): Error parsing file: '%s'.", ENGINE_TAG, expanded.c_str());
        return -1;
    }
    ReplaceText(entry->datePattern, expanded.c_str());
    // The path holds the pattern itself until CheckDatedFileName puts the first real name there,
    // so duplicate detection compares patterns.
    ReplaceText(entry->path, expanded.c_str());
    return 0;
}

bool IsStandardEventLog(const char* name)
{
    return std::any_of(std::begin(STANDARD_EVENT_LOGS), std::end(STANDARD_EVENT_LOGS),
                       [name](const char* standard) { return strcmp(standard, name) == 0; });
}

bool IsEventLog(const LogReaderEntry& entry)
{
    return strcmp(entry.logFormat, EVENTLOG_FORMAT) == 0;
}

void Disable(LogReaderEntry& entry)
{
    CloseLogFile(&entry);
    // A null path makes StartEntries and CheckEntries pass the entry by; ReadEntries passes it
    // because its stream is closed.
    entry.path = nullptr;
}

bool IsDuplicate(const LogReaderEntry* config, size_t index)
{
    if (!config[index].path)
        return false;
    for (size_t earlier = 0; earlier < index; ++earlier) {
        // A location given again is a duplicate whatever its log format.
        if (config[earlier].path && strcmp(config[earlier].path, config[index].path) == 0)
            return true;
    }
    return false;
}

void SendNotice(const char* format, const char* path)
{
    char notice[ENGINE_MESSAGE_SIZE];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The notice is cut to ENGINE_MESSAGE_SIZE and goes out under the collector's own location,
    // not the file's.
    snprintf(notice, sizeof notice, format, path);
#pragma GCC diagnostic pop
    SendCollected(notice, NOTICE_LOCATION, '1');
}

// The file now under the path: false when it cannot be opened (it is no
// longer a regular file) or inspected.
bool InspectFile(const char* path, LogFileIndex& index, uint64_t& size)
{
    // Opened through the same call as OpenLogFile, so whatever OpenLogFile could not open also
    // fails here.
    const EngineHandle handle = zor_TrackHandle(ZorPlatform::OpenRegularFileNoLinks(path));
    if (handle == ENGINE_INVALID_HANDLE)
        return false;
    struct stat status {};
    const bool inspected = fstat(handle, &status) == 0;
    zor_CloseHandle(handle);
    // Filled even when fstat failed, but then false is returned and the caller ignores them.
    index = LogFileIndex{status.st_dev, status.st_ino};
    size = static_cast<uint64_t>(status.st_size);
    return inspected;
}

void StartEntries(LogReaderEntry* config)
{
    // Before any entry is disabled (an event log's is at once), so that every
    // later entry of a location is found.
    for (size_t i = 0; config[i].logFormat; ++i) {
        if (IsDuplicate(config, i)) {
            EngineError("%s: WARN: Duplicated log file given: '%s'.", ENGINE_TAG, config[i].path);
            Disable(config[i]);
        }
    }
    for (size_t i = 0; config[i].logFormat; ++i) {
        LogReaderEntry& entry = config[i];
        if (!entry.path)
            continue;
        if (IsEventLog(entry)) {
            EngineVerbose("%s(1951): Analyzing event log: '%s'.", ENGINE_TAG, entry.path);
            // The event-log reader takes the location; disabling the entry keeps the file loops
            // off it.
            AddEventLog(entry.path);
            Disable(entry);
            continue;
        }
        if (entry.datePattern) {
            // With lastDay at 0 the day check never matches, and the path still holds the pattern,
            // so a new name is expected and a 0 back is treated as an error.
            entry.lastDay = 0;
            if (CheckDatedFileName(&entry) == 0)
                EngineFatal("%s(1906): Error parsing file: '%s'.", ENGINE_TAG, entry.datePattern);
        }
        // A failed open leaves no stream; CheckEntries retries it, and a file opened that way is
        // read from its start, since no skip-to-end read follows those opens.
        OpenLogFile(&entry, 1);
        EngineVerbose("%s(1950): Analyzing file: '%s'.", ENGINE_TAG, entry.path);
        // Set even when the open failed, since an entry opened later by CheckEntries is read
        // through it.
        entry.read = ReaderOf(entry.logFormat);
        if (strcmp(entry.logFormat, "djb-multilog") == 0 && !CheckDjbMultilog(&entry)) {
            EngineError("%s(1953): Invalid DJB multilog file: '%s'.", ENGINE_TAG, entry.path);
            Disable(entry);
            continue;
        }
        // Only what is written from now on is sent. The end of the file is
        // not sticky for the next pass.
        int result = 0;
        if (entry.stream) {
            entry.read(static_cast<int>(i), &result, 1);
            clearerr(entry.stream);
        }
    }
}

void ReadEntries(LogReaderEntry* config)
{
    for (size_t i = 0; config[i].logFormat; ++i) {
        if (g_EngineStopFlag)
            return;
        LogReaderEntry& entry = config[i];
        if (!entry.stream)
            continue;
        int result = 0;
        entry.read(static_cast<int>(i), &result, 0);
        if (ferror(entry.stream)) {
            EngineError("%s(1115): Error reading file '%s'.", ENGINE_TAG, entry.path);
            CloseLogFile(&entry);
            // After a read error the file is reopened and skipped to its end, so lines already
            // sent are not sent again; unread lines are skipped too.
            if (OpenLogFile(&entry, 1) == 0) {
                entry.read(static_cast<int>(i), &result, 1);
                clearerr(entry.stream);
            }
            // Counted after the reopen, which zeroes the count, so a successful reopen leaves it
            // at 1.
            entry.errorCount++;
        } else {
            // Clears end-of-file so the next pass reads the lines appended since.
            clearerr(entry.stream);
            // A non-zero result from the reader also counts toward giving the file up.
            if (result != 0)
                entry.errorCount++;
        }
    }
}

// A file that is not there is tried again until it failed too often.
void CheckAvailability(LogReaderEntry& entry)
{
    // E.g. from 0, nine failed opens raise the count to 9 and the next check gives the file up;
    // the marker keeps the message to one.
    if (entry.errorCount > OPEN_ATTEMPTS) {
        if (entry.errorCount != LOG_ENTRY_IGNORED) {
            EngineError("%s(1904): File not available, ignoring it: '%s'.", ENGINE_TAG, entry.path);
            CloseLogFile(&entry);
            entry.errorCount = LOG_ENTRY_IGNORED;
        }
    } else if (!entry.stream && entry.errorCount < LOG_ENTRY_IGNORED) {
        if (OpenLogFile(&entry, 1) < 0)
            entry.errorCount++;
    }
}

// Rotation is told by another file under the path, truncation by the same
// file now shorter than what was read of it.
void CheckRotation(LogReaderEntry& entry)
{
    LogFileIndex index{};
    uint64_t size = 0;
    // When the path cannot be opened or inspected, the stream is dropped and CheckAvailability at
    // once reopens the file or counts the failure.
    if (!InspectFile(entry.path, index, size)) {
        CloseLogFile(&entry);
        EngineError("%s(1117): Error handling file '%s' (date).", ENGINE_TAG, entry.path);
        CheckAvailability(entry);
        return;
    }
    if (index.device == entry.fileIndex.device && index.inode == entry.fileIndex.inode) {
        const off_t position = ftello(entry.stream);
        // An unknown position, or a file at least as long as what was read, is left alone; 5000
        // bytes read and a size of 1200 means truncation.
        if (position < 0 || size >= static_cast<uint64_t>(position))
            return;
        SendNotice("vordak: File size reduced (inode remained): '%s'.", entry.path);
        EngineVerbose("%s: DEBUG: File size reduced. %s", ENGINE_TAG, entry.path);
        entry.size = size;
    } else {
        SendNotice("vordak: File rotated (inode changed): '%s'.", entry.path);
        EngineVerbose("%s: DEBUG: File inode changed. %s", ENGINE_TAG, entry.path);
    }
    // Both cases reopen the path and read it from its start, as no skip-to-end read follows.
    CloseLogFile(&entry);
    OpenLogFile(&entry, 1);
}

void CheckEntries(LogReaderEntry* config)
{
    for (size_t i = 0; config[i].logFormat; ++i) {
        if (g_EngineStopFlag)
            return;
        LogReaderEntry& entry = config[i];
        if (!entry.path)
            continue;
        if (entry.datePattern) {
            // 1 means a new day brought a new name: the old file is closed and the new one opened
            // with a report.
            if (CheckDatedFileName(&entry) == 1) {
                CloseLogFile(&entry);
                OpenLogFile(&entry, 1);
                continue;
            }
            if (!entry.stream) {
                // A dated file not there yet is retried each check, without a report and without
                // counting toward giving it up.
                OpenLogFile(&entry, 0);
                continue;
            }
        } else if (!entry.stream) {
            CheckAvailability(entry);
            continue;
        }
        CheckRotation(entry);
    }
}

} // namespace

LogCollectorTiming DefaultCollectorTiming()
{
    return LogCollectorTiming{2000, 2000, 65, PlainSleep};
}

// LogCollectorStart reads this through a reference on every pass, so a change to it reaches a
// running loop.
LogCollectorTiming g_LogCollectorTiming = DefaultCollectorTiming();

int ReadLocalfile(EngineXmlElement** children, void* target)
{
    // The entry is appended before any child is read and stays in the table if the section fails.
    LogReaderEntry* entry = AppendEntry(*static_cast<LogReaderEntry**>(target));
    for (EngineXmlElement** child = children; *child; ++child) {
        const EngineXmlElement& element = **child;
        if (!CheckSectionChild(&element))
            return -1;
        // "location" is matched case-sensitively, "log_format" in any case.
        if (strcmp(element.name, "location") == 0) {
            if (ReadLocation(entry, element.content) < 0)
                return -1;
        } else if (strcasecmp(element.name, "log_format") == 0) {
            if (!IsLogFormat(element.content))
                return ReportInvalidValue(&element);
            ReplaceText(entry->logFormat, element.content);
        } else {
            return ReportInvalidElement(element.name);
        }
    }
    if (!entry->logFormat) {
        EngineError("%s(1901): Missing 'log_format' element.", ENGINE_TAG);
        return -1;
    }
    if (!entry->path) {
        EngineError("%s(1902): Missing 'location' element.", ENGINE_TAG);
        return -1;
    }
    // A non-standard event log is only warned about; the entry is kept.
    if (IsEventLog(*entry) && !IsStandardEventLog(entry->path))
        EngineError("%s(1907): Non-standard event log set: '%s'.", ENGINE_TAG, entry->path);
    return 0;
}

int OpenLogFile(LogReaderEntry* entry, int report)
{
    // Cleared first so any failure leaves the entry without a stream.
    entry->stream = nullptr;
    entry->handle = zor_TrackHandle(ZorPlatform::OpenRegularFileNoLinks(entry->path));
    if (entry->handle == ENGINE_INVALID_HANDLE) {
        // Only this failure can be kept quiet through report; the later ones are always reported.
        if (report == 1)
            EngineError("%s(1103): Unable to open file '%s'.", ENGINE_TAG, entry->path);
        return -1;
    }
    // The stream owns the descriptor from here on: it is tracked as the
    // stream, so that it is closed once.
    FILE* stream = zor_fdopen(entry->handle, "r");
    zor_UntrackHandle(entry->handle);
    if (!stream) {
        EngineError("%s(1103): Unable to open file '%s'.", ENGINE_TAG, entry->path);
        entry->handle = ENGINE_INVALID_HANDLE;
        return -1;
    }
    struct stat status {};
    // fstat works on the descriptor the stream now holds, so the recorded identity and size are
    // those of the file opened, not of whatever the path names later.
    if (fstat(entry->handle, &status) != 0) {
        EngineError("%s: Unable to get file information by handle.", ENGINE_TAG);
        zor_fclose(stream);
        entry->handle = ENGINE_INVALID_HANDLE;
        return -1;
    }
    entry->stream = stream;
    // Device and inode are what CheckRotation compares to detect rotation.
    entry->fileIndex = LogFileIndex{status.st_dev, status.st_ino};
    entry->size = static_cast<uint64_t>(status.st_size);
    // A successful open clears the failures counted so far.
    entry->errorCount = 0;
    return 0;
}

void CloseLogFile(LogReaderEntry* entry)
{
    // Closing the stream also closes its descriptor, so the handle is only cleared.
    if (entry->stream)
        zor_fclose(entry->stream);
    entry->stream = nullptr;
    entry->handle = ENGINE_INVALID_HANDLE;
}

int CheckDatedFileName(LogReaderEntry* entry)
{
    const struct tm local = LocalNow();
    // One formatting per day: while tm_mday equals lastDay nothing is done.
    if (local.tm_mday == entry->lastDay)
        return 0;
    char name[DATED_NAME_SIZE];
    if (!FormatDatedName(entry->datePattern, local, name))
        EngineFatal("%s(1906): Error parsing file: '%s'.", ENGINE_TAG, entry->datePattern);
    // The held name is still right: the day is remembered so later calls that day return at once.
    if (entry->path && strcmp(name, entry->path) == 0) {
        entry->lastDay = local.tm_mday;
        return 0;
    }
    ReplaceText(entry->path, name);
    EngineVerbose("%s(1952): Monitoring variable log file: '%s'.", ENGINE_TAG, name);
    // Zeroed so the next check formats again, finds this name and only then remembers the day: at
    // the change from day 14 to 15 this call returns 1 and the next sets lastDay to 15.
    entry->lastDay = 0;
    return 1;
}

void SendCollected(const char* message, const char* location, char kind)
{
    SendMSG(COLLECTOR_QUEUE, message, location, kind);
}

void LogCollectorStart(LogReaderEntry* config)
{
    if (IsVistaOrLater())
        LoadVistaDescriptions();
    EngineVerbose("%s: DEBUG: Entering LogCollectorStart().", ENGINE_TAG);
    if (!config)
        EngineFatal("No files set to be monitored");
    StartEntries(config);
    EngineVerbose("%s: Started (pid: %d).", ENGINE_TAG, static_cast<int>(getpid()));
    const LogCollectorTiming& timing = g_LogCollectorTiming;
    for (;;) {
        // A passesPerCheck of 0 still makes one pass per round.
        for (uint32_t pass = 0; pass < std::max<uint32_t>(timing.passesPerCheck, 1); ++pass) {
            if (g_EngineStopFlag)
                return;
            // Each pass sleeps LOOP_SLEEP_MS longer than passSleepMs, e.g. 1002 ms for 1000.
            timing.sleep(CollectorSleep::Pass, LOOP_SLEEP_MS + timing.passSleepMs);
            ReadAllEventLogs();
            ReadEntries(config);
        }
        // The keepalive mark goes out once per round, before the files are checked.
        SendCollected("--MARK--", KEEPALIVE_LOCATION, '1');
        CheckEntries(config);
    }
}

} // namespace ZorAgent
