/*
 * Turns the bytes of a collector entry's stream into one-line messages for SendCollected, with one
 * reader per log format, chosen through the name table that IsLogFormat and ReaderOf search. Every
 * reader takes an index into g_EngineCollectorConfig and reads until the stream ends or the stop
 * flag is set. With drop set, a reader consumes lines without sending them. The line helpers read
 * through ReadPiece, which measures each piece by stream position, cut lines to LOG_READ_SIZE - 1
 * bytes and skip the rest of longer lines. ReadLogBytes runs a reader over memory by swapping in a
 * one-entry table, and the MySQL time stamp persists between calls until ResetLogReaders clears
 * it.
 */
#include "loganalysis/engine/LogReaders.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

#include <unistd.h>

#include "loganalysis/engine/EngineEvent.h"
#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/EngineText.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

namespace {

// Where a piece without a line feed is still a line being written.
constexpr long SYSLOG_LONG_LINE = 5886;
// The rest of a long line is read in pieces of this many bytes.
constexpr size_t LONG_LINE_PIECE = 1 << 20;
// The nmap output and the room one more port needs in it.
constexpr size_t NMAP_OUTPUT_SIZE = 6141;
// Each port adds " %s(%s)", which is at most 1 + 8 + 1 + 8 + 1 = 19 characters plus a terminator,
// so 27 bytes of room always hold one more port.
constexpr size_t NMAP_PORT_ROOM = 27;
// The DJB reader's host name.
constexpr const char* DJB_HOSTNAME = "win32";
// Appended in place of a classification line when an alert's second line is not one, so every sent
// alert carries a classification.
constexpr const char* SNORT_NO_CLASSIFICATION = "[Classification: Preprocessor] [Priority: 3] ";

// Pairs a log_format name with its reader; a null reader marks a format that no reader here
// handles.
struct LogFormat {
    const char* name;
    LogReader reader;
};

// Searched in order with an exact, case-sensitive compare. Several formats share the plain line
// reader, and "eventlog" is accepted but has no reader.
const LogFormat LOG_FORMATS[] = {
    {"syslog", ReadSyslogLines},
    {"snort-full", ReadSnortFull},
    {"snort-fast", ReadSyslogLines},
    {"apache", ReadSyslogLines},
    {"iis", ReadSyslogLines},
    {"squid", ReadSyslogLines},
    {"nmapg", ReadNmapGrepable},
    {"mysql_log", ReadMysqlLog},
    {"postgresql_log", ReadPostgresqlLog},
    {"djb-multilog", ReadDjbMultilog},
    {"syslog-pipe", ReadSyslogLines},
    {"single-line-text-log", ReadSyslogLines},
    {"eventlog", nullptr},
};

const LogFormat* FindFormat(const char* logFormat)
{
    for (const LogFormat& format : LOG_FORMATS) {
        if (strcmp(format.name, logFormat) == 0)
            return &format;
    }
    // Null for a name outside the table, which IsLogFormat reports as not accepted.
    return nullptr;
}

// The time stamp of the MySQL log's latest time-stamped line.
char g_MysqlTimestamp[16];

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetterOrDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const char* SkipBlanks(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    return text;
}

// One piece of a line: at most size - 1 bytes, up to and including a line
// feed. Its length comes from the stream position, so that zero bytes in the
// file cannot hide what was read. -1 at the end of the file or once the stop
// flag is set.
long ReadPiece(FILE* stream, char* buffer, size_t size)
{
    if (g_EngineStopFlag)
        return -1;
    const off_t before = ftello(stream);
    if (!fgets(buffer, static_cast<int>(size), stream))
        return -1;
    const off_t after = ftello(stream);
    // When either position is unknown or the positions go backwards, the length falls back to
    // strlen, which stops at the first zero byte.
    return before >= 0 && after >= before ? static_cast<long>(after - before) : static_cast<long>(strlen(buffer));
}

bool EndsLine(const char* buffer, long length)
{
    return length > 0 && buffer[length - 1] == '\n';
}

// Removes the line feed and a carriage return before it.
void StripLineEnd(char* line, long length)
{
    // A piece without a line feed is left as it is, so a cut long line keeps its last byte.
    if (!EndsLine(line, length))
        return;
    line[length - 1] = '\0';
    // Handles CRLF endings: "abc\r\n" with length 5 becomes "abc".
    if (length > 1 && line[length - 2] == '\r')
        line[length - 2] = '\0';
}

// A hole of a sparse file holds zero bytes only, so no line feed: the stream
// moves past it without reading it.
void SkipHole(FILE* stream)
{
    const int descriptor = fileno(stream);
    const off_t position = ftello(stream);
    if (descriptor < 0 || position < 0)
        return;
    // SEEK_DATA gives the next offset at or after the position that holds data.
    const off_t data = lseek(descriptor, position, SEEK_DATA);
    // The descriptor moved under the stream: the stream is placed again.
    if (data < 0 && errno == ENXIO)
        fseeko(stream, 0, SEEK_END);
    else
        fseeko(stream, data > position ? data : position, SEEK_SET);
}

// Reads and discards the rest of a line longer than the read limit, up to and
// including its line feed.
void SkipRestOfLine(FILE* stream)
{
    // Large pieces: a line of gigabytes is passed over in seconds.
    std::vector<char> rest(LONG_LINE_PIECE);
    // Each round first jumps over any hole, then reads up to LONG_LINE_PIECE bytes. At the end of
    // the file the stream stays there, so the next read starts with whatever is appended.
    while (!g_EngineStopFlag) {
        SkipHole(stream);
        const size_t length = fread(rest.data(), 1, rest.size(), stream);
        if (length == 0)
            return;
        if (const auto* lineFeed = static_cast<const char*>(memchr(rest.data(), '\n', length))) {
            // Steps back to just after the line feed: with 1,048,576 bytes read and the line feed
            // at index 10, the stream moves by 11 - 1,048,576.
            fseeko(stream, static_cast<off_t>(lineFeed + 1 - rest.data()) - static_cast<off_t>(length), SEEK_CUR);
            return;
        }
    }
}

// One line of at most LOG_READ_SIZE - 1 bytes without its line end; the rest
// of a longer line is skipped. False at the end of the file or on stop.
bool ReadLine(FILE* stream, char (&line)[LOG_LINE_SIZE])
{
    // fgets stops after LOG_READ_SIZE - 1 = 5,887 bytes, well inside the 6,144-byte buffer.
    const long length = ReadPiece(stream, line, LOG_READ_SIZE);
    if (length < 0)
        return false;
    // Only a full-size piece without a line feed is a cut line; a shorter one is the last line of
    // the file and is returned as it is.
    if (!EndsLine(line, length) && length >= static_cast<long>(LOG_READ_SIZE) - 1)
        SkipRestOfLine(stream);
    StripLineEnd(line, length);
    return true;
}

// Appends text to a buffer, cut to its size.
void Append(char* buffer, size_t size, size_t& used, const char* text)
{
    // Needs used < size; room keeps one byte for the terminator, so size 10 with used 4 leaves 5.
    const size_t room = size - 1 - used;
    size_t length = strlen(text);
    length = length < room ? length : room;
    memcpy(buffer + used, text, length);
    used += length;
    buffer[used] = '\0';
}

void CopyField(char* target, const char* start, size_t length)
{
    // Longer fields are cut, so "microsoft-ds" becomes "microsof"; target needs NMAP_FIELD_LENGTH
    // + 1 bytes.
    length = length < NMAP_FIELD_LENGTH ? length : NMAP_FIELD_LENGTH;
    memcpy(target, start, length);
    target[length] = '\0';
}

LogReaderEntry& EntryAt(int entry)
{
    // Readers get an index, so they work on whatever table g_EngineCollectorConfig points at;
    // ReadLogBytes relies on this.
    return g_EngineCollectorConfig[entry];
}

} // namespace

bool IsLogFormat(const char* logFormat)
{
    // True for "eventlog" too, though it has no reader here.
    return FindFormat(logFormat) != nullptr;
}

LogReader ReaderOf(const char* logFormat)
{
    const LogFormat* format = FindFormat(logFormat);
    return format ? format->reader : nullptr;
}

int ReadSyslogLines(int entry, int* result, int drop)
{
    LogReaderEntry& reader = EntryAt(entry);
    *result = 0;
    char line[LOG_LINE_SIZE];
    line[LOG_LINE_SIZE - 1] = '\0';
    // mark is the start of the line being read, where the stream returns when that line is not
    // finished.
    off_t mark = ftello(reader.stream);
    long length;
    while ((length = ReadPiece(reader.stream, line, LOG_READ_SIZE)) >= 0) {
        const bool complete = EndsLine(line, length);
        // Pieces shorter than SYSLOG_LONG_LINE without a line feed are waited for. Pieces of 5,886
        // or 5,887 bytes are taken as long lines: they are sent cut, and the rest is skipped.
        if (!complete && length < SYSLOG_LONG_LINE) {
            // The writer is still on this line: it is read again, whole, next time.
            EngineVerbose("%s: Message not complete. Trying again: '%s'", ENGINE_TAG, line);
            fseeko(reader.stream, mark, SEEK_SET);
            break;
        }
        StripLineEnd(line, length);
        // Lines of two bytes or fewer and lines starting with '#' are not sent.
        if (!drop && strlen(line) > 2 && line[0] != '#') {
            EngineVerbose("%s: Reading syslog message: '%s'", ENGINE_TAG, line);
            SendCollected(line, reader.path, '1');
        }
        if (!complete) {
            EngineError("%s: Large message size: '%s'", ENGINE_TAG, line);
            SkipRestOfLine(reader.stream);
        }
        mark = ftello(reader.stream);
    }
    return 0;
}

int ReadSnortFull(int entry, int* result, int drop)
{
    LogReaderEntry& reader = EntryAt(entry);
    *result = 0;
    // An alert spans several lines: a "[**] [" header, an optional classification line, an
    // optional priority line, then a date line that closes the alert and sends it.
    enum { HEADER, SECOND_LINE, DATE_LINE } expected = HEADER;
    char line[LOG_LINE_SIZE];
    char record[LOG_LINE_SIZE];
    size_t used = 0;
    long length;
    while ((length = ReadPiece(reader.stream, line, sizeof line)) >= 0) {
        // An unfinished line ends the read with length >= 0, so it is reported below as a format
        // error.
        if (!EndsLine(line, length))
            break;
        StripLineEnd(line, length);
        // Lines before a header are skipped.
        if (expected == HEADER) {
            if (strncmp(line, "[**] [", 6) == 0) {
                // A new header discards any alert left unfinished.
                used = 0;
                Append(record, sizeof record, used, line);
                Append(record, sizeof record, used, " ");
                expected = SECOND_LINE;
            }
            continue;
        }
        // Without a classification line the default one is appended. A priority line is then
        // consumed, while any other line is tested as the date line.
        if (expected == SECOND_LINE) {
            expected = DATE_LINE;
            if (strncmp(line, "[Classification: ", 17) == 0) {
                Append(record, sizeof record, used, line);
                Append(record, sizeof record, used, " ");
                continue;
            }
            Append(record, sizeof record, used, SNORT_NO_CLASSIFICATION);
            if (strncmp(line, "[Priority: ", 11) == 0)
                continue;
        }
        // "mm/dd-hh:mm:ss.uuuuuu source -> destination"
        if (strlen(line) < 6 || line[2] != '/' || line[5] != '-')
            break;
        // Only the text after the time stamp (source -> destination) is appended.
        const char* blank = strchr(line, ' ');
        Append(record, sizeof record, used, blank ? blank + 1 : "");
        if (!drop)
            SendCollected(record, reader.path, '1');
        expected = HEADER;
    }
    // Any break leaves length >= 0; reaching the end of the stream gives -1 and keeps result 0.
    if (length >= 0) {
        EngineError("%s: Bad formated snort full file.", ENGINE_TAG);
        *result = -1;
    }
    return 0;
}

// For "22/open/tcp//ssh///" the port is "22" and the protocol "tcp"; for "25/closed/tcp//smtp///"
// the port is "25" and the protocol is empty.
int ParseNmapPort(const char*& text, char* port, char* protocol)
{
    const char* at = SkipBlanks(text);
    const char* slash = strchr(at, '/');
    if (!slash)
        return -1;
    CopyField(port, at, static_cast<size_t>(slash - at));
    at = slash + 1;
    protocol[0] = '\0';
    if (strncmp(at, "open/", 5) == 0) {
        at += 5;
        slash = strchr(at, '/');
        if (!slash)
            return -1;
        CopyField(protocol, at, static_cast<size_t>(slash - at));
    } else {
        // The state, then the protocol of a port that is not listed.
        slash = strchr(at, '/');
        slash = slash ? strchr(slash + 1, '/') : nullptr;
        if (!slash)
            return -1;
    }
    // The comma is searched from the protocol's slash on; without a comma, this entry was the
    // last.
    const char* comma = strchr(slash, ',');
    if (!comma)
        return 0;
    text = comma + 1;
    return 1;
}

int ReadNmapGrepable(int entry, int* result, int drop)
{
    LogReaderEntry& reader = EntryAt(entry);
    *result = 0;
    char line[LOG_LINE_SIZE];
    while (ReadLine(reader.stream, line)) {
        // Blank lines and '#' comment lines are skipped.
        if (line[0] == '\0' || line[0] == '#')
            continue;
        // A host line needs the "Host: " start, a ')' after it and a tab after that; otherwise the
        // whole read stops with -1.
        const char* host = StartsWith(line, "Host: ");
        const char* paren = host ? strchr(host, ')') : nullptr;
        const char* tab = paren ? strchr(paren, '\t') : nullptr;
        if (!tab) {
            EngineError("%s: Bad formated nmap grepable file.", ENGINE_TAG);
            *result = -1;
            return 0;
        }
        const char* field = tab + 1;
        // Status lines carry no ports and are skipped.
        if (strncmp(field, "Status:", 7) == 0)
            continue;
        if (strncmp(field, "Ports:", 6) != 0) {
            EngineError("%s: Bad formated nmap grepable file.", ENGINE_TAG);
            *result = -1;
            return 0;
        }
        char output[NMAP_OUTPUT_SIZE];
        // The host text is copied through its closing parenthesis.
        int used = snprintf(output, sizeof output, "Host: %.*s, open ports:", static_cast<int>(paren - host + 1), host);
        // snprintf returns the length it would have written, so the value is clamped to what the
        // buffer holds.
        size_t length = used < 0 ? 0 : static_cast<size_t>(used) < sizeof output ? static_cast<size_t>(used)
                                                                                  : sizeof output - 1;
        const char* ports = field + 6;
        char port[NMAP_FIELD_LENGTH + 1];
        char protocol[NMAP_FIELD_LENGTH + 1];
        // Ports are appended while at least NMAP_PORT_ROOM bytes remain; later ports are left out.
        while (sizeof output - length >= NMAP_PORT_ROOM) {
            const int parsed = ParseNmapPort(ports, port, protocol);
            if (parsed < 0) {
                EngineVerbose("%s: Bad formated nmap grepable file (port).", ENGINE_TAG);
                break;
            }
            // Ports that are not open parse but add nothing.
            if (protocol[0])
                length += static_cast<size_t>(snprintf(output + length, sizeof output - length, " %s(%s)", port, protocol));
            if (parsed == 0)
                break;
        }
        // A host with no open ports is still sent, ending in "open ports:".
        if (!drop)
            SendCollected(output, reader.path, '3');
    }
    return 0;
}

int CheckDjbMultilog(LogReaderEntry* entry)
{
    const char* path = entry->path;
    const char* slash = strrchr(path, '/');
    // For example, "/var/log/sshd/current" gives the program name "sshd".
    if (!slash || slash == path || strcmp(slash + 1, "current") != 0)
        return 0;
    const char* directory = static_cast<const char*>(memrchr(path, '/', static_cast<size_t>(slash - path)));
    // The program directory needs a slash before it that is not the path's first byte, so
    // "/sshd/current" is rejected.
    if (!directory || directory == path)
        return 0;
    const size_t length = static_cast<size_t>(slash - directory - 1);
    auto* name = static_cast<char*>(zor_malloc(length + 1));
    if (!name)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    memcpy(name, directory + 1, length);
    name[length] = '\0';
    // An earlier name is freed and replaced, so repeated checks of the same entry do not leak.
    zor_free(entry->programName);
    entry->programName = name;
    EngineVerbose("%s: INFO: Using program name '%s' for DJB multilog file: '%s'.", ENGINE_TAG, name, path);
    return 1;
}

int ReadDjbMultilog(int entry, int* result, int drop)
{
    LogReaderEntry& reader = EntryAt(entry);
    *result = 0;
    // Without a program name nothing is read, and the stream does not move.
    if (!reader.programName)
        return 0;
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char line[LOG_LINE_SIZE];
    while (ReadLine(reader.stream, line)) {
        const size_t length = strlen(line);
        // "@" and a 24-digit TAI64N label, then a blank.
        if (length <= 26 || line[0] != '@' || !IsLetterOrDigit(line[1]) || !IsLetterOrDigit(line[2]) ||
            !IsLetterOrDigit(line[3]) || !IsLetterOrDigit(line[24]) || line[25] != ' ') {
            EngineVerbose("%s: DEBUG: Invalid DJB log: '%s'", ENGINE_TAG, line);
            continue;
        }
        // The message text starts after the label's blank, with any further blanks dropped.
        const char* rest = SkipBlanks(line + 26);
        char message[LOG_LINE_SIZE];
        // A rest that begins with a syslog time stamp ("Mmm dd hh:mm:ss ") is one already.
        if (length > 44 && strlen(rest) > 15 && rest[3] == ' ' && rest[6] == ' ' && rest[15] == ' ' &&
            rest[9] == ':' && rest[12] == ':') {
            snprintf(message, sizeof message, "%s", rest);
        } else {
            // Other text gets the current local time, the fixed host and the program name, as in
            // "Mar 05 14:02:09 win32 sshd: text".
            const time_t now = g_EngineClock();
            struct tm local {};
            localtime_r(&now, &local);
            snprintf(message, sizeof message, "%s %02d %02d:%02d:%02d %s %s: %s", MONTHS[local.tm_mon], local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, DJB_HOSTNAME, reader.programName, rest);
        }
        // With drop set, lines are still parsed and consumed.
        if (drop)
            continue;
        EngineVerbose("%s: DEBUG: Reading DJB multilog message: '%s'", ENGINE_TAG, message);
        SendCollected(message, reader.path, 'a');
    }
    return 0;
}

int ReadMysqlLog(int entry, int* result, int drop)
{
    LogReaderEntry& reader = EntryAt(entry);
    *result = 0;
    char line[LOG_LINE_SIZE];
    while (ReadLine(reader.stream, line)) {
        // The line is cut at its first carriage return, wherever it is.
        if (char* cr = strchr(line, '\r'))
            *cr = '\0';
        const size_t length = strlen(line);
        if (length < 3 || line[0] == '#')
            continue;
        const char* text;
        // "yymmdd hh:mm:ss" opens a new time stamp.
        if (length > 18 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && IsDigit(line[3]) &&
            IsDigit(line[4]) && IsDigit(line[5]) && line[6] == ' ' && IsDigit(line[7]) && IsDigit(line[8]) &&
            line[9] == ':' && line[12] == ':') {
            // The 15-byte stamp is kept in the file-level buffer. Continuation lines in later
            // calls, or in other MySQL entries, reuse it until ResetLogReaders clears it.
            memcpy(g_MysqlTimestamp, line, 15);
            g_MysqlTimestamp[15] = '\0';
            text = line + 15;
        } else if (length > 10 && strncmp(line, "\t\t      ", 8) == 0 && g_MysqlTimestamp[0]) {
            text = line + 2;
        } else {
            continue;
        }
        char message[LOG_LINE_SIZE];
        size_t used = 0;
        // Builds "MySQL log: ", the stamp, a blank and the text, cut to the buffer.
        for (const char* part : {"MySQL log: ", static_cast<const char*>(g_MysqlTimestamp), " ", SkipBlanks(text)})
            Append(message, sizeof message, used, part);
        if (drop)
            continue;
        EngineVerbose("%s: DEBUG: Reading mysql messages: '%s'", ENGINE_TAG, message);
        SendCollected(message, reader.path, 'a');
    }
    return 0;
}

namespace {

void SendPostgresMessage(const char* record, const char* path)
{
    EngineVerbose("%s: Reading PostgreSQL message: '%s'", ENGINE_TAG, record);
    SendCollected(record, path, 'b');
}

// "[yyyy-mm-dd hh:mm:ss" opens a record.
bool StartsPostgresRecord(const char* line, size_t length)
{
    // The length > 32 test keeps every index checked here inside the line.
    return length > 32 && line[0] == '[' && line[5] == '-' && line[8] == '-' && line[11] == ' ' &&
           line[14] == ':' && line[17] == ':' && IsDigit(line[1]) && IsDigit(line[12]);
}

} // namespace

int ReadPostgresqlLog(int entry, int* result, int drop)
{
    LogReaderEntry& reader = EntryAt(entry);
    *result = 0;
    char line[LOG_LINE_SIZE];
    char record[POSTGRES_RECORD_SIZE];
    size_t used = 0;
    // pending says that record holds a header not yet sent. A record is sent when the next one
    // starts or when the read ends.
    bool pending = false;
    while (ReadLine(reader.stream, line)) {
        if (char* cr = strchr(line, '\r'))
            *cr = '\0';
        const size_t length = strlen(line);
        if (length < 2 || line[0] == '#')
            continue;
        if (StartsPostgresRecord(line, length)) {
            if (pending && !drop)
                SendPostgresMessage(record, reader.path);
            used = 0;
            Append(record, sizeof record, used, line);
            pending = true;
        } else if (length > 2 && line[0] == '\t' && pending && length + 256 < sizeof record - used) {
            Append(record, sizeof record, used, " ");
            Append(record, sizeof record, used, SkipBlanks(line));
        }
    }
    // A record still open at the end of the read is sent now, so continuation lines that arrive
    // later are not joined to it.
    if (pending && !drop)
        SendPostgresMessage(record, reader.path);
    return 0;
}

int ReadLogBytes(const char* logFormat, const char* location, const char* data, size_t size)
{
    const LogReader reader = ReaderOf(logFormat);
    if (!reader)
        return -1;
    // The second, zeroed entry ends the table, as a zeroed entry ends the collector's table.
    LogReaderEntry table[2] = {};
    table[0].path = const_cast<char*>(location);
    table[0].logFormat = const_cast<char*>(logFormat);
    table[0].read = reader;
    // A DJB location must be ".../<program>/current", since the reader reads nothing without a
    // program name.
    if (strcmp(logFormat, "djb-multilog") == 0 && !CheckDjbMultilog(&table[0]))
        return -1;
    int result = 0;
    // An empty stream cannot be made from no bytes; it would read nothing.
    FILE* stream = size ? fmemopen(const_cast<char*>(data), size, "r") : nullptr;
    if (stream) {
        table[0].stream = static_cast<FILE*>(zor_Track(&g_EngineFileTable, stream));
        // The global table is swapped so that entry 0 names the temporary entry, and it is
        // restored after the reader returns.
        LogReaderEntry* const running = g_EngineCollectorConfig;
        g_EngineCollectorConfig = table;
        reader(0, &result, 0);
        g_EngineCollectorConfig = running;
        zor_fclose(stream);
    }
    // Frees the name that CheckDjbMultilog set; other formats leave it null.
    zor_free(table[0].programName);
    return result;
}

void ResetLogReaders()
{
    // Only the first byte is cleared; the MySQL reader treats an empty stamp as none.
    g_MysqlTimestamp[0] = '\0';
}

} // namespace ZorAgent
