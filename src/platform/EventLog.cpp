#include "platform/EventLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
#include "platform/LineEscapes.h"
#include "platform/Registry.h"
#include "platform/Utf16.h"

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
                       EscapeLineText(r.sourceName) + '\t' + EscapeLineText(r.computerName) + '\t' +
                       EscapeLineText(r.userSid) + '\t' + ToHex(r.data);
    for (const std::string& s : r.strings)
        line += '\t' + EscapeLineText(s);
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
    r.sourceName = UnescapeLineText(f[6]);
    r.computerName = UnescapeLineText(f[7]);
    r.userSid = UnescapeLineText(f[8]);
    if (!FromHex(f[9], r.data))
        return false;
    r.strings.clear();
    for (size_t i = FIXED_FIELDS; i < f.size(); ++i)
        r.strings.push_back(UnescapeLineText(f[i]));
    return true;
}


// A log's name becomes a file name: it must stay one name.
bool ValidLogName(const std::string& logName)
{
    return !logName.empty() && logName.find('/') == std::string::npos && logName.find('\0') == std::string::npos;
}

// The log whose key registers the source; the Application log when none does.
std::string LogOfSource(const std::string& sourceName)
{
    CRegistryKey logs;
    if (sourceName.empty() || logs.Open(HKEY_LOCAL_MACHINE, EVENTLOG_REGISTRY_KEY, KEY_READ) != ERROR_SUCCESS)
        return EVENTLOG_APPLICATION;
    const std::u16string source = Utf8ToUtf16(sourceName);
    std::u16string log;
    for (DWORD index = 0; logs.EnumKey(index, log) == ERROR_SUCCESS; ++index) {
        CRegistryKey registered;
        if (registered.Open(logs, log + u"\\" + source, KEY_QUERY_VALUE) == ERROR_SUCCESS)
            return Utf16ToUtf8(log);
    }
    return EVENTLOG_APPLICATION;
}

// The bytes of the file from the offset, at most limit of them.
bool ReadAt(int fd, off_t offset, size_t limit, std::string& bytes)
{
    bytes.clear();
    char chunk[65536];
    while (bytes.size() < limit) {
        const size_t want = std::min(sizeof chunk, limit - bytes.size());
        const ssize_t got = pread(fd, chunk, want, offset + static_cast<off_t>(bytes.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

// Holds a shared lock on a reader's descriptor while it lives.
class CSharedLock {
public:
    explicit CSharedLock(int fd) : m_fd(fd)
    {
        while ((m_locked = flock(fd, LOCK_SH) == 0) == false && errno == EINTR) {
        }
    }
    ~CSharedLock()
    {
        if (m_locked)
            flock(m_fd, LOCK_UN);
    }
    CSharedLock(const CSharedLock&) = delete;
    CSharedLock& operator=(const CSharedLock&) = delete;
    bool Locked() const { return m_locked; }

private:
    int m_fd;
    bool m_locked = false;
};

// Whether the handle's file is still the log's: clearing unlinks it.
DWORD CheckCurrent(EventLogHandle handle)
{
    struct stat status {};
    if (fstat(handle, &status) != 0)
        return ERROR_INVALID_HANDLE;
    return status.st_nlink == 0 ? ERROR_EVENTLOG_FILE_CHANGED : ERROR_SUCCESS;
}

// The records' part of a log file: empty for a new log, invalid without the header.
DWORD ReadRecordLines(EventLogHandle handle, std::string& lines)
{
    std::string header;
    if (!ReadAt(handle, 0, HEADER_SIZE, header))
        return Win32ErrorFromErrno(errno);
    lines.clear();
    if (header.empty())
        return ERROR_SUCCESS;
    if (header.size() < HEADER_SIZE || header.compare(0, sizeof HEADER_PREFIX - 1, HEADER_PREFIX) != 0)
        return ERROR_INVALID_DATA;
    return ReadAt(handle, static_cast<off_t>(HEADER_SIZE), SIZE_MAX, lines) ? ERROR_SUCCESS
                                                                            : Win32ErrorFromErrno(errno);
}

// Runs a query of the whole log under a shared lock.
template <typename Query>
DWORD QueryRecordLines(EventLogHandle handle, Query query)
{
    CSharedLock lock(handle);
    if (!lock.Locked())
        return errno == EBADF ? ERROR_INVALID_HANDLE : Win32ErrorFromErrno(errno);
    std::string lines;
    const DWORD error = ReadRecordLines(handle, lines);
    return error != ERROR_SUCCESS ? error : query(lines);
}

} // namespace

std::string EventLogFile(const std::string& logName)
{
    return PlatformPath("eventlog/" + logName + ".evt");
}

DWORD ReportEvent(const std::string& sourceName, WORD type, WORD category, DWORD eventId, const std::string& userSid,
                  const std::vector<std::string>& strings, const std::string& data)
{
    const std::string logName = LogOfSource(sourceName);
    if (!ValidLogName(logName))
        return ERROR_INVALID_PARAMETER;
    if (int error = MakeOwnerDirectories(PlatformPath("eventlog")))
        return Win32ErrorFromErrno(error);
    for (;;) {
        CLockedFile file(EventLogFile(logName), O_RDWR | O_CREAT, LOCK_EX);
        if (file.Fd() < 0)
            return Win32ErrorFromErrno(errno);
        // A log cleared while this writer waited for the lock has a new file.
        if (CheckCurrent(file.Fd()) == ERROR_EVENTLOG_FILE_CHANGED)
            continue;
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
}

DWORD ReadEventLog(const std::string& logName, DWORD firstRecord, std::vector<CEventLogRecord>& records)
{
    records.clear();
    if (!ValidLogName(logName))
        return ERROR_INVALID_PARAMETER;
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

DWORD OpenEventLog(const std::string& logName, EventLogHandle& handle)
{
    handle = INVALID_EVENTLOG_HANDLE;
    if (!ValidLogName(logName))
        return ERROR_INVALID_PARAMETER;
    if (int error = MakeOwnerDirectories(PlatformPath("eventlog")))
        return Win32ErrorFromErrno(error);
    handle = ::open(EventLogFile(logName).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return handle < 0 ? Win32ErrorFromErrno(errno) : ERROR_SUCCESS;
}

DWORD CloseEventLog(EventLogHandle handle)
{
    return ::close(handle) == 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

DWORD GetOldestEventLogRecord(EventLogHandle handle, DWORD& oldest)
{
    return QueryRecordLines(handle, [&oldest](const std::string& lines) {
        oldest = 0;
        CEventLogRecord first;
        if (lines.empty())
            return ERROR_SUCCESS;
        if (!ParseRecord(lines.substr(0, lines.find('\n')), first))
            return ERROR_INVALID_DATA;
        oldest = first.recordNumber;
        return ERROR_SUCCESS;
    });
}

DWORD GetNumberOfEventLogRecords(EventLogHandle handle, DWORD& count)
{
    return QueryRecordLines(handle, [&count](const std::string& lines) {
        count = static_cast<DWORD>(std::count(lines.begin(), lines.end(), '\n'));
        return ERROR_SUCCESS;
    });
}

DWORD ReadEventLog(EventLogHandle handle, DWORD maxBytes, std::vector<CEventLogRecord>& records)
{
    records.clear();
    CSharedLock lock(handle);
    if (!lock.Locked())
        return errno == EBADF ? ERROR_INVALID_HANDLE : Win32ErrorFromErrno(errno);
    if (DWORD error = CheckCurrent(handle))
        return error;
    const off_t position = std::max(lseek(handle, 0, SEEK_CUR), static_cast<off_t>(HEADER_SIZE));
    std::string bytes;
    if (!ReadAt(handle, position, std::max<size_t>(maxBytes, 1), bytes))
        return Win32ErrorFromErrno(errno);
    // A record longer than the limit is still read, alone.
    size_t end = bytes.rfind('\n');
    if (end == std::string::npos) {
        std::string record;
        if (!ReadAt(handle, position, SIZE_MAX, record))
            return Win32ErrorFromErrno(errno);
        end = record.find('\n');
        bytes = std::move(record);
    }
    if (end == std::string::npos)
        return ERROR_HANDLE_EOF;
    for (size_t start = 0; start <= end;) {
        const size_t lineEnd = bytes.find('\n', start);
        CEventLogRecord record;
        if (!ParseRecord(bytes.substr(start, lineEnd - start), record))
            return ERROR_INVALID_DATA;
        records.push_back(std::move(record));
        start = lineEnd + 1;
    }
    if (lseek(handle, position + static_cast<off_t>(end + 1), SEEK_SET) < 0)
        return Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

DWORD ClearEventLog(const std::string& logName)
{
    if (!ValidLogName(logName))
        return ERROR_INVALID_PARAMETER;
    if (int error = MakeOwnerDirectories(PlatformPath("eventlog")))
        return Win32ErrorFromErrno(error);
    const std::string path = EventLogFile(logName);
    // Writers that hold the old file finish first; those that wait for it
    // find it replaced.
    CLockedFile old(path, O_RDWR | O_CREAT, LOCK_EX);
    if (old.Fd() < 0)
        return Win32ErrorFromErrno(errno);
    const std::string empty = path + ".cleared";
    if (int error = WriteFileFlushed(empty, std::string()))
        return Win32ErrorFromErrno(error);
    if (int error = MoveFileReplaceWriteThrough(empty, path))
        return Win32ErrorFromErrno(error);
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
