#include "platform/EventLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ComputerName.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/LineEscapes.h"
#include "platform/Registry.h"
#include "platform/Volumes.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// The header line holds the next record number and the origin: the log
// position of the file's first byte. A reader's handle keeps its place as a
// log position (its offset in the file plus the origin), which stays right
// when overwriting moves the records down. The number is rewritten in place
// for every record, the whole header only when records are overwritten.
const char HEADER_PREFIX[] = "HVA-EVENTLOG next=";
constexpr size_t NEXT_DIGITS = 10;
constexpr size_t NEXT_END = sizeof HEADER_PREFIX - 1 + NEXT_DIGITS;
const char ORIGIN_PREFIX[] = " origin=";
constexpr size_t ORIGIN_DIGITS = 19;
// Far beyond the history of any log, and small enough that no origin and file
// offset added together overflow.
constexpr off_t ORIGIN_MAX = std::numeric_limits<off_t>::max() / 2;
constexpr off_t HEADER_SIZE = NEXT_END + sizeof ORIGIN_PREFIX - 1 + ORIGIN_DIGITS + 1;
// Logs written before logs had a size limit end their header after the
// number (origin 0) until they first overwrite records.
constexpr off_t FIRST_HEADER_SIZE = NEXT_END + 1;
constexpr size_t FIXED_FIELDS = 10;

// The facility's own default for a log without "MaxSize".
constexpr DWORD DEFAULT_MAX_SIZE = 20 * 1024 * 1024;
// A log never grows into the volume's last bytes: others need them more.
constexpr std::uint64_t VOLUME_RESERVE = 256 * 1024;
// At least this part of the limit goes when records are overwritten, so that
// the kept ones are not moved for every record written.
constexpr off_t OVERWRITE_PARTS = 16;
constexpr size_t MOVE_CHUNK = 65536;

struct CLogHeader {
    DWORD next = 1;
    off_t origin = 0;
    off_t size = HEADER_SIZE;
};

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

std::string FormatHeader(const CLogHeader& header)
{
    char text[HEADER_SIZE + 1];
    std::snprintf(text, sizeof text, "%s%010u%s%019lld\n", HEADER_PREFIX, static_cast<unsigned>(header.next),
                  ORIGIN_PREFIX, static_cast<long long>(header.origin));
    return text;
}

bool WriteNext(int fd, DWORD next)
{
    char digits[NEXT_DIGITS + 1];
    std::snprintf(digits, sizeof digits, "%010u", static_cast<unsigned>(next));
    return WriteAll(fd, digits, static_cast<off_t>(sizeof HEADER_PREFIX - 1));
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

// The header of a log file from its first bytes; a new (empty) file has the
// default one.
bool ParseHeader(const std::string& bytes, CLogHeader& header)
{
    header = CLogHeader();
    if (bytes.empty())
        return true;
    unsigned long next = 0;
    if (bytes.size() < static_cast<size_t>(FIRST_HEADER_SIZE) ||
        bytes.compare(0, sizeof HEADER_PREFIX - 1, HEADER_PREFIX) != 0 ||
        !ParseNumber(bytes.substr(sizeof HEADER_PREFIX - 1, NEXT_DIGITS), 0xFFFFFFFFul, next) || next == 0)
        return false;
    header.next = static_cast<DWORD>(next);
    if (bytes[NEXT_END] == '\n') {
        header.size = FIRST_HEADER_SIZE;
        return true;
    }
    const size_t digits = NEXT_END + sizeof ORIGIN_PREFIX - 1;
    unsigned long origin = 0;
    if (bytes.size() < static_cast<size_t>(HEADER_SIZE) ||
        bytes.compare(NEXT_END, sizeof ORIGIN_PREFIX - 1, ORIGIN_PREFIX) != 0 ||
        !ParseNumber(bytes.substr(digits, ORIGIN_DIGITS), ORIGIN_MAX, origin) ||
        bytes[HEADER_SIZE - 1] != '\n')
        return false;
    header.origin = static_cast<off_t>(origin);
    return true;
}

DWORD ReadHeader(int fd, CLogHeader& header)
{
    std::string bytes;
    if (!ReadAt(fd, 0, HEADER_SIZE, bytes))
        return Win32ErrorFromErrno(errno);
    return ParseHeader(bytes, header) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// The records of whole lines.
bool ParseLines(const std::string& lines, std::vector<CEventLogRecord>& records)
{
    for (size_t start = 0; start < lines.size();) {
        const size_t end = lines.find('\n', start);
        CEventLogRecord record;
        if (end == std::string::npos || !ParseRecord(lines.substr(start, end - start), record))
            return false;
        records.push_back(std::move(record));
        start = end + 1;
    }
    return true;
}

// The records' part of a log file: empty for a new log, invalid without the header.
DWORD ReadRecordLines(int fd, std::string& lines)
{
    lines.clear();
    CLogHeader header;
    if (DWORD error = ReadHeader(fd, header))
        return error;
    return ReadAt(fd, header.size, SIZE_MAX, lines) ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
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

// The log's size limit: the value "MaxSize" of its key, as the facility keeps it.
off_t MaxLogSize(const std::string& logName)
{
    CRegistryKey key;
    DWORD type = 0;
    std::string data;
    DWORD maxSize = DEFAULT_MAX_SIZE;
    if (key.Open(HKEY_LOCAL_MACHINE, std::u16string(EVENTLOG_REGISTRY_KEY) + u"\\" + Utf8ToUtf16(logName),
                 KEY_QUERY_VALUE) == ERROR_SUCCESS &&
        key.QueryValue(u"MaxSize", type, data) == ERROR_SUCCESS && !RegDwordFromData(type, data, maxSize))
        maxSize = DEFAULT_MAX_SIZE;
    return maxSize;
}

// The size the file may reach on its volume: the blocks it holds and the free
// ones above the reserve. 0, or the errno value of the failure.
int VolumeLimit(int fd, const std::string& path, off_t size, off_t& limit)
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return errno;
    std::uint64_t freeBytes = 0;
    if (int error = GetDiskFreeSpaceEx(path, freeBytes))
        return error;
    const off_t block = std::max<off_t>(status.st_blksize, 1);
    const std::uint64_t room = freeBytes > VOLUME_RESERVE ? freeBytes - VOLUME_RESERVE : 0;
    limit = (size + block - 1) / block * block + static_cast<off_t>(room / static_cast<std::uint64_t>(block)) * block;
    return 0;
}

// The size the log's file may reach for a record of the length; a record that
// even an emptied log could not take is refused.
DWORD SizeLimit(int fd, const std::string& logName, off_t maxSize, off_t size, off_t length, off_t& limit)
{
    off_t volumeLimit = 0;
    if (int error = VolumeLimit(fd, EventLogFile(logName), size, volumeLimit))
        return Win32ErrorFromErrno(error);
    if (HEADER_SIZE + length > maxSize)
        return ERROR_LOG_FILE_FULL;
    if (HEADER_SIZE + length > volumeLimit)
        return ERROR_DISK_FULL;
    limit = std::min(maxSize, volumeLimit);
    return ERROR_SUCCESS;
}

// The offset of the first record that starts at the offset or later; the end
// of the file when none does. -1 when the file cannot be read.
off_t RecordStartFrom(int fd, off_t offset, off_t size)
{
    char chunk[4096];
    for (off_t at = offset - 1; at < size;) {
        const ssize_t got = ReadFileAt(fd, chunk, static_cast<size_t>(std::min<off_t>(sizeof chunk, size - at)),
                                       static_cast<std::uint64_t>(at));
        if (got <= 0)
            return -1;
        if (const void* newline = std::memchr(chunk, '\n', static_cast<size_t>(got)))
            return at + (static_cast<const char*>(newline) - chunk) + 1;
        at += got;
    }
    return size;
}

// Moves the bytes from the offset to the end of the file down to the destination.
bool MoveDown(int fd, off_t from, off_t to)
{
    std::string chunk;
    for (off_t done = 0;; done += static_cast<off_t>(chunk.size())) {
        if (!ReadAt(fd, from + done, MOVE_CHUNK, chunk))
            return false;
        if (chunk.empty())
            return true;
        if (!WriteAll(fd, chunk, to + done))
            return false;
    }
}

// Overwrites the oldest records: the whole records before the first that
// starts at the offset or later go, the others move down behind the header
// within the file's own blocks, and the file is cut after them. The size
// becomes the file's new size.
DWORD DropOldest(int fd, CLogHeader& header, off_t& size, off_t offset)
{
    const off_t cut = offset < size ? RecordStartFrom(fd, offset, size) : size;
    if (cut < 0 || !MoveDown(fd, cut, HEADER_SIZE) || ftruncate(fd, HEADER_SIZE + size - cut) != 0)
        return Win32ErrorFromErrno(errno);
    header.origin += cut - HEADER_SIZE;
    header.size = HEADER_SIZE;
    size = HEADER_SIZE + size - cut;
    return WriteAll(fd, FormatHeader(header), 0) ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

// Appends the record to the log's file (locked), overwriting the oldest
// records where it would take the file past its limit.
DWORD AppendRecord(int fd, const std::string& logName, off_t maxSize, CEventLogRecord& record)
{
    CLogHeader header;
    if (DWORD error = ReadHeader(fd, header))
        return error;
    record.recordNumber = header.next;
    const std::string line = FormatRecord(record);
    const off_t length = static_cast<off_t>(line.size());
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0)
        return Win32ErrorFromErrno(errno);
    off_t limit = 0;
    if (DWORD error = SizeLimit(fd, logName, maxSize, size, length, limit))
        return error;
    off_t end = size == 0 ? HEADER_SIZE : size;
    if (end + length > limit) {
        // Past the header in any case: the kept records only move down.
        const off_t offset =
            std::max({header.size + limit / OVERWRITE_PARTS, HEADER_SIZE, end + length + HEADER_SIZE - limit});
        if (DWORD error = DropOldest(fd, header, end, offset))
            return error;
    }
    header.next = record.recordNumber + 1;
    // The record first, so the header never counts a record that is not there;
    // whatever a failed write left is taken back.
    if (!WriteAll(fd, line, end) ||
        !(size == 0 ? WriteAll(fd, FormatHeader(header), 0) : WriteNext(fd, header.next))) {
        const int error = errno;
        const int truncated = ftruncate(fd, size == 0 ? 0 : end);
        static_cast<void>(truncated);
        return Win32ErrorFromErrno(error);
    }
    return ERROR_SUCCESS;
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
    const off_t maxSize = MaxLogSize(logName);
    CEventLogRecord record;
    record.timeGenerated = record.timeWritten = static_cast<DWORD>(std::time(nullptr));
    record.eventId = eventId;
    record.eventType = type;
    record.eventCategory = category;
    record.sourceName = sourceName;
    record.computerName = GetComputerName();
    record.userSid = userSid;
    record.strings = strings;
    record.data = data;
    for (;;) {
        CLockedFile file(EventLogFile(logName), O_RDWR | O_CREAT, LOCK_EX);
        if (file.Fd() < 0)
            return Win32ErrorFromErrno(errno);
        // A log cleared while this writer waited for the lock has a new file.
        if (CheckCurrent(file.Fd()) == ERROR_EVENTLOG_FILE_CHANGED)
            continue;
        return AppendRecord(file.Fd(), logName, maxSize, record);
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
    std::string lines;
    if (DWORD error = ReadRecordLines(file.Fd(), lines))
        return error;
    if (!ParseLines(lines, records))
        return ERROR_INVALID_DATA;
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [firstRecord](const CEventLogRecord& r) { return r.recordNumber < firstRecord; }),
                  records.end());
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
    CLogHeader header;
    if (DWORD error = ReadHeader(handle, header))
        return error;
    const off_t place = lseek(handle, 0, SEEK_CUR);
    if (place < 0)
        return Win32ErrorFromErrno(errno);
    // Records overwritten before this reader came to them are skipped.
    const off_t position = std::max(place - header.origin, header.size);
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
    bytes.resize(end + 1);
    if (!ParseLines(bytes, records))
        return ERROR_INVALID_DATA;
    if (lseek(handle, header.origin + position + static_cast<off_t>(end + 1), SEEK_SET) < 0)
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
