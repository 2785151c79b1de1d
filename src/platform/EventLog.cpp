#include "platform/EventLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ComputerName.h"
#include "platform/Environment.h"
#include "platform/Files.h"

namespace ZorPlatform {

namespace {

// "HVA-EVENTLOG next=" and ten digits: rewritten in place for every record.
const char HEADER_PREFIX[] = "HVA-EVENTLOG next=";
constexpr size_t HEADER_DIGITS = 10;
constexpr size_t HEADER_SIZE = sizeof HEADER_PREFIX - 1 + HEADER_DIGITS + 1;
constexpr size_t FIXED_FIELDS = 10;

bool WriteAll(int fd, const std::string& bytes, off_t offset)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Header(DWORD next)
{
    char text[HEADER_SIZE + 1];
    std::snprintf(text, sizeof text, "%s%010u\n", HEADER_PREFIX, static_cast<unsigned>(next));
    return text;
}

// The next record number of a log file; 1 for a new (empty) file.
bool ReadNext(int fd, DWORD& next)
{
    char header[HEADER_SIZE];
    ssize_t n = pread(fd, header, sizeof header, 0);
    if (n == 0) {
        next = 1;
        return true;
    }
    if (n != static_cast<ssize_t>(HEADER_SIZE) || std::memcmp(header, HEADER_PREFIX, sizeof HEADER_PREFIX - 1) != 0)
        return false;
    next = static_cast<DWORD>(std::strtoul(header + sizeof HEADER_PREFIX - 1, nullptr, 10));
    return next != 0;
}

// Text fields stay on one line and never hold the field separator.
std::string Escape(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\t': escaped += "\\t"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

std::string Unescape(const std::string& text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        char c = text[++i];
        plain += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return plain;
}

std::string ToHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

bool FromHex(const std::string& hex, std::string& bytes)
{
    if (hex.size() % 2)
        return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        char* end = nullptr;
        long value = std::strtol(pair, &end, 16);
        if (end != pair + 2)
            return false;
        bytes += static_cast<char>(value);
    }
    return true;
}

std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

bool ParseNumber(const std::string& text, unsigned long maximum, unsigned long& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0 && value <= maximum;
}

std::string FormatRecord(const CEventLogRecord& r)
{
    std::string line = std::to_string(r.recordNumber) + '\t' + std::to_string(r.timeGenerated) + '\t' +
                       std::to_string(r.timeWritten) + '\t' + std::to_string(r.eventId) + '\t' +
                       std::to_string(r.eventType) + '\t' + std::to_string(r.eventCategory) + '\t' +
                       Escape(r.sourceName) + '\t' + Escape(r.computerName) + '\t' + Escape(r.userSid) + '\t' +
                       ToHex(r.data);
    for (const std::string& s : r.strings)
        line += '\t' + Escape(s);
    return line + '\n';
}

bool ParseRecord(const std::string& line, CEventLogRecord& r)
{
    std::vector<std::string> f = Split(line, '\t');
    if (f.size() < FIXED_FIELDS)
        return false;
    unsigned long n[6];
    const unsigned long maxima[6] = {0xFFFFFFFFul, 0xFFFFFFFFul, 0xFFFFFFFFul, 0xFFFFFFFFul, 0xFFFF, 0xFFFF};
    for (size_t i = 0; i < 6; ++i) {
        if (!ParseNumber(f[i], maxima[i], n[i]))
            return false;
    }
    r.recordNumber = static_cast<DWORD>(n[0]);
    r.timeGenerated = static_cast<DWORD>(n[1]);
    r.timeWritten = static_cast<DWORD>(n[2]);
    r.eventId = static_cast<DWORD>(n[3]);
    r.eventType = static_cast<WORD>(n[4]);
    r.eventCategory = static_cast<WORD>(n[5]);
    r.sourceName = Unescape(f[6]);
    r.computerName = Unescape(f[7]);
    r.userSid = Unescape(f[8]);
    if (!FromHex(f[9], r.data))
        return false;
    r.strings.clear();
    for (size_t i = FIXED_FIELDS; i < f.size(); ++i)
        r.strings.push_back(Unescape(f[i]));
    return true;
}


} // namespace

std::string EventLogFile(const std::string& logName)
{
    return PlatformPath("eventlog/" + logName + ".evt");
}

DWORD ReportEvent(const std::string& sourceName, WORD type, WORD category, DWORD eventId, const std::string& userSid,
                  const std::vector<std::string>& strings, const std::string& data)
{
    if (int error = MakeOwnerDirectories(PlatformPath("eventlog")))
        return Win32ErrorFromErrno(error);
    CLockedFile file(EventLogFile(EVENTLOG_APPLICATION), O_RDWR | O_CREAT, LOCK_EX);
    if (file.Fd() < 0)
        return Win32ErrorFromErrno(errno);
    DWORD next = 0;
    if (!ReadNext(file.Fd(), next))
        return ERROR_INVALID_DATA;
    CEventLogRecord record;
    record.recordNumber = next;
    record.timeGenerated = record.timeWritten = static_cast<DWORD>(std::time(nullptr));
    record.eventId = eventId;
    record.eventType = type;
    record.eventCategory = category;
    record.sourceName = sourceName;
    record.computerName = GetComputerName();
    record.userSid = userSid;
    record.strings = strings;
    record.data = data;
    off_t size = lseek(file.Fd(), 0, SEEK_END);
    if (size < 0)
        return Win32ErrorFromErrno(errno);
    off_t end = size == 0 ? static_cast<off_t>(HEADER_SIZE) : size;
    // The record first, so the header never counts a record that is not there;
    // whatever a failed write left is taken back.
    if (!WriteAll(file.Fd(), FormatRecord(record), end) || !WriteAll(file.Fd(), Header(next + 1), 0)) {
        int error = errno;
        int truncated = ftruncate(file.Fd(), size);
        static_cast<void>(truncated);
        return Win32ErrorFromErrno(error);
    }
    return ERROR_SUCCESS;
}

DWORD ReadEventLog(const std::string& logName, DWORD firstRecord, std::vector<CEventLogRecord>& records)
{
    records.clear();
    CLockedFile file(EventLogFile(logName), O_RDONLY, LOCK_SH);
    if (file.Fd() < 0)
        return errno == ENOENT ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    std::string bytes;
    if (!ReadToEnd(file.Fd(), bytes))
        return Win32ErrorFromErrno(errno);
    if (bytes.empty())
        return ERROR_SUCCESS;
    if (bytes.compare(0, sizeof HEADER_PREFIX - 1, HEADER_PREFIX) != 0 || bytes.size() < HEADER_SIZE)
        return ERROR_INVALID_DATA;
    size_t start = HEADER_SIZE;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            return ERROR_INVALID_DATA;
        CEventLogRecord record;
        if (!ParseRecord(bytes.substr(start, end - start), record))
            return ERROR_INVALID_DATA;
        if (record.recordNumber >= firstRecord)
            records.push_back(std::move(record));
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
