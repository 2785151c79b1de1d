/*
 * The base of the driver log writers: a thread that takes raw driver records from a bounded queue
 * and turns each into text through the subclass hooks. Each record goes to syslog and then into a
 * cache that folds repeats of the same text. Cached entries are written as dated lines to a file
 * in the agent's log folder, which is rotated by size and kept to a configured count. Queries read
 * the files back newest first and hand matching lines to a callback. m_processingLock keeps
 * flushes and queries apart; a flush takes the cache lock and then, through WriteLogLine, the file
 * lock.
 */
#include "driver/LoggerThread.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ConfigUpdateThread.h"
#include "driver/DriverLogRecord.h"
#include "platform/ShellFolders.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

constexpr int MAX_CACHE_SIZE = 1024;
constexpr std::int64_t MIN_CACHE_LIFETIME_MS = 60000;
constexpr std::int64_t MAX_CACHE_LIFETIME_MS = 3600000;
constexpr std::int64_t MIN_CACHE_STALE_MS = 10000;
constexpr std::uint32_t DRAIN_LIMIT_MS = 750;
constexpr auto DRAIN_POLL = std::chrono::milliseconds(46);
constexpr mode_t FOLDER_MODE = 0755;
constexpr mode_t FILE_MODE = 0600;
constexpr size_t READ_CHUNK = 256 * 1024;
// The letter in front of a line's third comma names its kind: query kind 0 matches 'f', kind 1
// matches 'd'.
constexpr const char QUERY_KIND_LETTERS[] = {'f', 'd'};
constexpr size_t QUERY_KINDS = sizeof QUERY_KIND_LETTERS;
constexpr std::int64_t MICROSECONDS_PER_SECOND = 1000000;
constexpr size_t DATE_TEXT_SIZE = 32;

// Log folders are made by one writer at a time.
std::mutex& FolderLock()
{
    static std::mutex lock;
    return lock;
}

std::string Native(const wxString& path)
{
    return std::string(path.fn_str());
}

bool IsDirectory(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool Exists(const wxString& path)
{
    struct stat status {};
    return lstat(Native(path).c_str(), &status) == 0;
}

// mkdir with its parents.
bool MakeDirectories(const std::string& path)
{
    // The search starts at 1 so a leading '/' does not give an empty first part. For "/a/b" it
    // makes "/a" and then "/a/b", the last part being the whole path once find returns npos.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), FOLDER_MODE) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return IsDirectory(path);
    }
}

CAgentApp* App()
{
    return FindAgentApp();
}

bool AgentTerminating()
{
    CAgentApp* app = App();
    return app != nullptr && app->IsTerminating();
}

// The numeric extension of a name; 0 for none or one that is not a number.
long NumericExtension(const wxString& name)
{
    const size_t dot = name.rfind(wxS('.'));
    if (dot == wxString::npos || dot + 1 == name.length())
        return 0;
    long number = 0;
    for (size_t i = dot + 1; i < name.length(); ++i) {
        const wxUniChar c = name[i];
        // The limit stops the accumulation before number * 10 + 9 could pass LONG_MAX. Examples:
        // "hva_mpnp.12" gives 12, while "hva_mpnp", "hva_mpnp." and "hva_mpnp.1x" give 0.
        if (c < wxS('0') || c > wxS('9') || number > (LONG_MAX - 9) / 10)
            return 0;
        number = number * 10 + (c - wxS('0'));
    }
    return number;
}

// "%Y/%m/%d, %H:%M:%S, " of the seconds in local time.
std::string DatePrefix(std::time_t seconds)
{
    std::tm local{};
    // Room for any year the calendar functions give.
    char text[DATE_TEXT_SIZE * 2];
    if (localtime_r(&seconds, &local) == nullptr)
        local = std::tm{};
    std::snprintf(text, sizeof text, "%04d/%02d/%02d, %02d:%02d:%02d, ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The lines of a file, read in large pieces; each line without its line end.
class CLineReader {
public:
    explicit CLineReader(int descriptor) : m_descriptor(descriptor), m_buffer(READ_CHUNK) {}

    // The line points into the buffer and stays valid only until the next call, because Fill may
    // move or enlarge the buffer. A last line without a line end is still returned at end of file.
    bool Next(const char*& line, size_t& length)
    {
        for (;;) {
            const char* start = m_buffer.data() + m_begin;
            const void* newline = std::memchr(start, '\n', m_end - m_begin);
            if (newline != nullptr || (m_eof && m_begin < m_end)) {
                const char* stop = newline ? static_cast<const char*>(newline) : m_buffer.data() + m_end;
                line = start;
                length = static_cast<size_t>(stop - start);
                m_begin = static_cast<size_t>(stop - m_buffer.data()) + (newline ? 1 : 0);
                if (length > 0 && line[length - 1] == '\r')
                    --length;
                return true;
            }
            if (m_eof)
                return false;
            Fill();
        }
    }

private:
    void Fill()
    {
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        // A line longer than the buffer doubles it, so any line length can be read.
        if (m_end == m_buffer.size())
            m_buffer.resize(m_buffer.size() * 2);
        ssize_t count;
        do {
            count = read(m_descriptor, m_buffer.data() + m_end, m_buffer.size() - m_end);
        } while (count < 0 && errno == EINTR);
        // A read error is treated like the end of the file.
        if (count <= 0)
            m_eof = true;
        else
            m_end += static_cast<size_t>(count);
    }

    int m_descriptor;
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    bool m_eof = false;
};

bool IsPrintable(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Tabs and bytes above '~' count as not printable too.
        if (c < ' ' || c > '~')
            return false;
    }
    return true;
}

// The position of the nth comma, or npos.
size_t NthComma(const char* text, size_t length, int n)
{
    size_t at = 0;
    for (;;) {
        // The count starts at 1: for "a,b,c,d" and n = 3 the result is 5.
        const void* comma = std::memchr(text + at, ',', length - at);
        if (comma == nullptr)
            return std::string::npos;
        at = static_cast<size_t>(static_cast<const char*>(comma) - text);
        if (--n == 0)
            return at;
        ++at;
    }
}

// The unsigned number after the blanks at the start of the text; 0 without digits.
std::uint64_t LeadingNumber(const char* text, size_t length)
{
    size_t i = 0;
    while (i < length && text[i] == ' ')
        ++i;
    std::uint64_t number = 0;
    // For " 123, x" this gives 123, and 0 when no digit follows the blanks.
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
        number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
    return number;
}

// The local date and time at the start of a line; false when there is none.
bool LineDate(const char* line, size_t length, std::int64_t& seconds)
{
    char text[DATE_TEXT_SIZE] = {};
    // At most 31 bytes are copied, so the text is terminated for sscanf even when the line is
    // longer.
    std::memcpy(text, line, std::min(length, sizeof text - 1));
    std::tm date{};
    if (std::sscanf(text, "%4d/%2d/%2d, %2d:%2d:%2d", &date.tm_year, &date.tm_mon, &date.tm_mday, &date.tm_hour,
                    &date.tm_min, &date.tm_sec) != 6)
        return false;
    date.tm_year -= 1900;
    date.tm_mon -= 1;
    // A tm_isdst of -1 lets mktime decide whether daylight saving applies at that local time.
    date.tm_isdst = -1;
    const std::time_t time = std::mktime(&date);
    if (time == static_cast<std::time_t>(-1))
        return false;
    seconds = time;
    return true;
}

} // namespace

// The state of one log query.
struct CLoggerThread::CQuery {
    int kind;
    char letter;
    std::int64_t from;
    std::int64_t to;
    // Seconds by which line times may lie outside the asked range, because a cached line reaches
    // the file up to one cache lifetime after its first time.
    int slack;
    CAgentApp::LogDataCallback callback;
    void* context;
    std::string text;  // the line handed to the callback, its storage reused
};

CLoggerThread::CLoggerThread(const wxString& senderName, const wxString& fileName)
    : CRunnable(false, -1, false), m_trace(ZorRpc::LogTraceIsEnabled(LogTraceCategory)), m_syslog(senderName),
      m_fileName(fileName)
{
    CAgentApp* app = App();
    if (app == nullptr)
        return;
    if (app->IsTestMode()) {
        // In test mode the logs go below the work directory; otherwise below the system folder, or
        // a relative "Logfiles/..." path when that folder cannot be found.
        m_folder = app->GetWorkDirectory() + wxS("/log");
    } else {
        std::string system;
        const ZorPlatform::HRESULT result = ZorPlatform::SHGetFolderPath(ZorPlatform::CSIDL_SYSTEM, system);
        if (result != ZorPlatform::S_OK)
            ZorRpc::LogError(L"CLoggerThread(): Error %#lx from SHGetFolderPath() getting System folder.", result);
        const wxString logFiles = wxS("Logfiles/") + app->Paths().applicationName;
        m_folder = result == ZorPlatform::S_OK ? wxString::FromUTF8(system.c_str()) + wxS("/") + logFiles : logFiles;
    }
    m_filePath = PathOf(m_fileName);
    MakeFolder();
}

CLoggerThread::~CLoggerThread()
{
    m_syslog.Close();
    // The forced flush writes every cached entry before the file is closed.
    FlushBufferedData(true);
    CloseFile();
}

// ---- Settings ------------------------------------------------------------------

void CLoggerThread::SetName(const wxString& name)
{
    m_name = name;
    // This prefix goes in front of plain-text (format 0) syslog messages.
    m_syslogPrefix = std::string(name.ToAscii()) + ": ";
}

void CLoggerThread::SetCacheSettings(int size, int lifetimeMs, int staleMs)
{
    // Size zero switches the cache off: lifetime and stale time stay 0, so each entry is due at
    // once. With size 10, lifetime 30000 becomes 60000; stale 5000 becomes 10000, and 120000
    // becomes the lifetime of 60000.
    size = std::clamp(size, 0, MAX_CACHE_SIZE);
    std::int64_t lifetime = 0;
    std::int64_t stale = 0;
    if (size != 0) {
        lifetime = std::clamp<std::int64_t>(lifetimeMs, MIN_CACHE_LIFETIME_MS, MAX_CACHE_LIFETIME_MS);
        stale = staleMs < MIN_CACHE_STALE_MS ? MIN_CACHE_STALE_MS : std::min<std::int64_t>(staleMs, lifetime);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_cacheLock);
        m_cacheSize = size;
        m_cacheLifetime = static_cast<std::uint32_t>(lifetime);
        m_cacheStale = static_cast<std::uint32_t>(stale);
    }
    // Each flush writes the due entries and at most one entry beyond the size, so a smaller size
    // takes repeated flushes. The loop also stops when a flush fails.
    while (FlushBufferedData(false) && GetCachedRecordCount() > static_cast<size_t>(size)) {
    }
}

void CLoggerThread::SetKeepCount(unsigned count)
{
    const unsigned previous = m_keepCount.exchange(count);
    // Only a lower count removes files at once; a higher one takes effect at the next rotation.
    if (count < previous) {
        std::lock_guard<std::recursive_mutex> lock(m_fileLock);
        RemoveOldFiles(false);
    }
}

void CLoggerThread::SetMaxFileSizeKb(unsigned kilobytes)
{
    if (kilobytes > 0)
        m_maxFileKb = kilobytes;
}

int CLoggerThread::GetCacheSize() const
{
    std::lock_guard<std::recursive_mutex> lock(m_cacheLock);
    return m_cacheSize;
}

std::uint32_t CLoggerThread::GetCacheLifetime() const
{
    std::lock_guard<std::recursive_mutex> lock(m_cacheLock);
    return m_cacheLifetime;
}

std::uint32_t CLoggerThread::GetCacheStaleTime() const
{
    std::lock_guard<std::recursive_mutex> lock(m_cacheLock);
    return m_cacheStale;
}

size_t CLoggerThread::GetCachedRecordCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_cacheLock);
    return m_cache.size();
}

bool CLoggerThread::UpdatePacketLogSettings(std::uint32_t& lastTick, CPacketLogSettings& settings)
{
    CAgentApp* app = App();
    CConfigUpdateThread* store = app ? app->GetConfigUpdateThread() : nullptr;
    // False when the configuration has not changed since the tick the caller keeps; lastTick is
    // updated otherwise.
    if (store == nullptr || store->GetLastUpdateTick() == lastTick)
        return false;
    Trace(L"%hs::ProcessLogEntry() - getting updated settings from config.", GetName());
    lastTick = store->GetLastUpdateTick();
    // The settings start from the current cache values, so the store can leave those fields as
    // they are.
    settings.cacheSize = GetCacheSize();
    settings.cacheLifetime = static_cast<int>(GetCacheLifetime());
    settings.cacheStale = static_cast<int>(GetCacheStaleTime());
    store->GetPacketLogSettings(settings.size, settings.keep, settings.ignoredSources, settings.cacheSize,
                                settings.cacheLifetime, settings.cacheStale);
    if (settings.size > 0)
        SetMaxFileSizeKb(static_cast<unsigned>(settings.size));
    // The keep count counts the rotated files besides the current one. Keep 5 gives 4, and
    // rotation then keeps .1 to .4 plus the new current file.
    if (settings.keep > 0)
        SetKeepCount(static_cast<unsigned>(settings.keep - 1));
    return true;
}

// ---- The queue and the thread body -------------------------------------------------

bool CLoggerThread::QueueRecord(const ZorPlatform::BYTE* bytes, size_t length)
{
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // At the limit the record is dropped and false tells the caller to back off.
        if (m_queue.size() >= QUEUE_LIMIT) {
            ZorRpc::LogError(L"%.64hs - log record queue size exceeded.", GetName());
            return false;
        }
        // A null record of length 0 becomes an empty string, the stop marker.
        m_queue.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
    Awaken();
    return true;
}

// The record at the front stays queued until it is processed, so that a query
// waiting for the queue to empty also waits for the record in hand.
bool CLoggerThread::TakeNextRecord(std::string& record)
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_queue.empty())
        return false;
    record = std::move(m_queue.front());
    return true;
}

void CLoggerThread::DropFrontRecord()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.pop_front();
}

void CLoggerThread::OnRun()
{
    Trace(L"%.64hs::OnRun()", GetName());
    if (m_filePath.empty()) {
        ZorRpc::LogError(L"%.64hs::OnRun() - log file path and name not initialized.", GetName());
        return;
    }
    // A file left by an earlier run is secured before anything is appended to it.
    if (Exists(m_filePath))
        ZorRpc::SecureFileOrDirectory(m_filePath);
    // Runs once before any record; the event writer converts old agents' files here.
    PrepareLogFiles();
    std::string record;
    while (!AgentTerminating() && !TestDestroy(0)) {
        bool taken = false;
        // All queued records are taken before waiting again; the wait ends when QueueRecord calls
        // Awaken.
        while (TakeNextRecord(record)) {
            taken = true;
            const bool stop = record.empty();
            if (!stop)
                WriteLogDataToCache(record);
            // The record is dropped from the queue only after it is processed, which DrainQueue
            // relies on.
            DropFrontRecord();
            if (stop) {
                Trace(L"%.64hs: shutting down.", GetName());
                return;
            }
        }
        if (!taken)
            TestDestroy(s_WaitForever);
    }
}

void CLoggerThread::OnExit()
{
    {
        std::lock_guard<std::mutex> lock(m_processingLock);
        // The processing lock keeps this final forced flush from running during a query.
        FlushBufferedData(true);
    }
    CRunnable::OnExit();
}

// ---- Records -------------------------------------------------------------------------------

void CLoggerThread::WriteLogDataToCache(const std::string& record)
{
    Trace(L"WriteLogDataToCache(recordSize=%Iu) for %.32s", record.size(), m_name);
    const CDriverLogRecord view(reinterpret_cast<const ZorPlatform::BYTE*>(record.data()), record.size());
    // A record that fails the header check is dropped unformatted.
    if (!view.Complete())
        return;
    std::string text;
    std::int64_t firstTime = 0;
    std::int64_t lastTime = 0;
    // An entry is cached only when both formatting and processing succeed.
    if (FormatRecord(view, text, firstTime, lastTime) && ProcessLogData(text, firstTime, lastTime, view))
        CacheRecord(text, firstTime, lastTime, view.RepeatCount());
}

bool CLoggerThread::ProcessLogData(const std::string& text, std::int64_t firstTime, std::int64_t lastTime,
                                   const CDriverLogRecord& record)
{
    Trace(L"ProcessLogData() for %.32s", m_name);
    if (text.empty())
        return false;
    m_syslog.UpdateSettings();
    const bool logged = ProcessLogEntry(text, firstTime, lastTime, record);
    // Syslog is sent only for records the subclass accepted; the syslog time is the first time in
    // whole seconds.
    if (logged)
        SyslogSend(text, record, static_cast<std::time_t>(firstTime / MICROSECONDS_PER_SECOND));
    // Analysis runs even for a rejected record, but caching needs both results to be true.
    const bool analysed = AnalyzeLogEntry(text, firstTime, lastTime, record);
    return logged && analysed;
}

bool CLoggerThread::SyslogSend(const std::string& text, const CDriverLogRecord& record, std::time_t seconds)
{
    // Not forwarding counts as success.
    if (!m_syslog.IsForwarding())
        return true;
    Trace(L"SyslogSend()");
    if (!m_syslog.Open())
        return false;
    std::string message;
    // Without a subclass message the log text itself is sent.
    if (!FormatSyslogMessage(text, record, message))
        message = text;
    if (m_syslog.GetFormat() == 0)
        message.insert(0, m_syslogPrefix);
    if (!m_syslog.Send(message, seconds)) {
        ZorRpc::LogSysError(L"CLoggerThread::SyslogSend() - send failed");
        return false;
    }
    return true;
}

bool CLoggerThread::AnalyzeLogEntry(const std::string&, std::int64_t, std::int64_t, const CDriverLogRecord&)
{
    return true;
}

bool CLoggerThread::PrepareLogFiles()
{
    return true;
}

bool CLoggerThread::FormatSyslogMessage(const std::string&, const CDriverLogRecord&, std::string&)
{
    return false;
}

bool CLoggerThread::WriteFileHeader()
{
    return true;
}

std::uint32_t CLoggerThread::CurrentTick() const
{
    return ZorRpc::SystemTickCount();
}

// ---- The record cache --------------------------------------------------------------------------

void CLoggerThread::CacheRecord(const std::string& text, std::int64_t firstTime, std::int64_t lastTime,
                                std::uint32_t count)
{
    std::lock_guard<std::recursive_mutex> lock(m_cacheLock);
    const std::uint32_t now = CurrentTick();
    auto found = m_cache.find(text);
    if (found == m_cache.end()) {
        // The first-seen tick is never updated afterwards, so the lifetime runs from the first
        // sighting however often the text repeats.
        m_cache.emplace(text, CCacheEntry{now, firstTime, now, lastTime, count});
        Trace(L"CacheRecord() - added %.32s record to cache. Size of cache is now %Iu records", m_name,
              m_cache.size());
    } else {
        CCacheEntry& entry = found->second;
        // A repeat adds the record's own repeat count and widens the time range, while the text
        // stays the key.
        entry.count += count;
        entry.lastTouchedTick = now;
        entry.firstTime = std::min(entry.firstTime, firstTime);
        entry.lastTime = std::max(entry.lastTime, lastTime);
        Trace(L"CacheRecord() - incremented count to %u for cached %.32s record that is %lu msec old", entry.count,
              m_name, now - entry.firstSeenTick);
    }
    // Each new or repeated record may write due entries at once; with a zero-size cache this
    // writes the record itself.
    FlushBufferedData(false);
}

bool CLoggerThread::FlushBufferedData(bool force)
{
    std::lock_guard<std::recursive_mutex> lock(m_cacheLock);
    const std::uint32_t now = CurrentTick();
    bool written = true;
    auto candidate = m_cache.end();
    std::uint32_t candidateAge = 0;
    std::uint32_t candidateIdle = 0;
    for (auto entry = m_cache.begin(); entry != m_cache.end();) {
        // Unsigned tick differences stay right when the tick counter wraps.
        const std::uint32_t age = now - entry->second.firstSeenTick;
        const std::uint32_t idle = now - entry->second.lastTouchedTick;
        // An entry is written when the flush is forced, when it has lived a full lifetime, or when
        // it has been idle for the stale time.
        if (!force && age < m_cacheLifetime && idle < m_cacheStale) {
            // The candidate is the oldest entry that is not yet due; among equal ages, the longest
            // idle one wins.
            if (age > candidateAge || (age == candidateAge && idle >= candidateIdle)) {
                candidate = entry;
                candidateAge = age;
                candidateIdle = idle;
            }
            ++entry;
            continue;
        }
        written = WriteLogLine(entry->first, entry->second) && written;
        Trace(L"FlushBufferedData() - flushing %.32s record with repeat count %u of age %lu msec last touched %lu "
              L"msec ago",
              m_name, entry->second.count, age, idle);
        entry = m_cache.erase(entry);
    }
    // Only one entry is written to get back to size: with size 2 and three entries not yet due,
    // the oldest is written and two stay.
    if (m_cache.size() > static_cast<size_t>(m_cacheSize)) {
        if (candidate == m_cache.end()) {
            ZorRpc::LogWarning(L"FlushBufferedData() - %.32s cache is too big, but we didn't locate the oldest record!",
                               m_name);
        } else {
            Trace(L"FlushBufferedData() - %.32s cache is too big, flushing oldest (%lu msec) record", m_name,
                  candidateAge);
            written = WriteLogLine(candidate->first, candidate->second) && written;
            m_cache.erase(candidate);
        }
    }
    // Every flush closes the file and rotates it once it has reached the size limit.
    return CloseAndCheckSize() && written;
}

// ---- The files ---------------------------------------------------------------------------------------

wxString CLoggerThread::PathOf(const wxString& name) const
{
    return m_folder + wxS("/") + name;
}

wxString CLoggerThread::RotatedPath(unsigned number) const
{
    return m_filePath + wxString::Format(wxS(".%u"), number);
}

bool CLoggerThread::MakeFolder()
{
    std::lock_guard<std::mutex> lock(FolderLock());
    const std::string folder = Native(m_folder);
    if (!IsDirectory(folder) && !MakeDirectories(folder)) {
        ZorRpc::LogError(L"6003|%.128s", m_folder);
        return false;
    }
    ZorRpc::SecureFileOrDirectory(m_folder);
    return true;
}

bool CLoggerThread::OpenLogFile()
{
    if (!MakeFolder())
        return false;
    m_file = open(Native(m_filePath).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, FILE_MODE);
    if (m_file < 0) {
        ZorRpc::LogError(L"6001|%.128s", m_filePath);
        return false;
    }
    struct stat status {};
    if (fstat(m_file, &status) == 0 && status.st_size == 0) {
        ZorRpc::SecureFileOrDirectory(m_filePath);
        if (!WriteFileHeader()) {
            CloseFile();
            return false;
        }
    }
    return true;
}

void CLoggerThread::CloseFile()
{
    std::lock_guard<std::recursive_mutex> lock(m_fileLock);
    if (m_file >= 0)
        close(m_file);
    m_file = -1;
}

bool CLoggerThread::WriteLogLine(const std::string& text, const CCacheEntry& entry)
{
    std::lock_guard<std::recursive_mutex> lock(m_fileLock);
    if (!IsFileOpen() && !OpenLogFile())
        return false;
    // Raw writers store the text as it is, with no date or tail.
    if (m_raw)
        return WriteToFile(text);
    std::string line = DatePrefix(static_cast<std::time_t>(entry.firstTime / MICROSECONDS_PER_SECOND));
    line += text;
    // Line layout: local date prefix, text, then ", count, lastTime, firstTime" and CRLF.
    // QueryFile reads the first time back from after the last comma.
    line += ZorRpc::FormatNarrow(", %u, %I64u, %I64u\r\n", entry.count, entry.lastTime, entry.firstTime);
    return WriteToFile(line);
}

bool CLoggerThread::WriteLine(const std::string& text, std::int64_t firstTime, std::int64_t lastTime,
                              std::uint32_t count)
{
    // The tick fields are 0 because WriteLogLine uses only the text, times and count.
    return WriteLogLine(text, CCacheEntry{0, firstTime, 0, lastTime, count});
}

bool CLoggerThread::WriteToFile(const std::string& bytes)
{
    std::lock_guard<std::recursive_mutex> lock(m_fileLock);
    size_t done = 0;
    bool foundFull = false;
    while (done < bytes.size()) {
        if (!IsFileOpen())
            return false;
        const ssize_t count = write(m_file, bytes.data() + done, bytes.size() - done);
        // Partial writes continue from where they stopped.
        if (count > 0) {
            done += static_cast<size_t>(count);
            continue;
        }
        // A write that returns 0 is treated as an I/O error.
        const int error = count < 0 ? errno : EIO;
        if (error == EINTR)
            continue;
        // A full disk gets one retry per call after the oldest rotated file is removed; a second
        // ENOSPC closes the file and fails.
        if (error == ENOSPC && !foundFull) {
            foundFull = true;
            // The warning is given once until a write succeeds again.
            if (!m_outOfSpace) {
                m_outOfSpace = true;
                ZorRpc::LogWarning(L"Out of space on the log file disk. Trying to make room by deleting old log files.");
                ZorRpc::LogInfo(L"6009|");
            }
            if (CAgentApp* app = App())
                app->HeartbeatNow();
            if (RemoveOldestFile())
                continue;
        } else if (error != ENOSPC) {
            ZorRpc::LogError(L"6002|%.128s", m_filePath);
        }
        // The file is closed on any failure, so the next WriteLogLine opens it anew.
        CloseFile();
        return false;
    }
    m_outOfSpace = false;
    return true;
}

bool CLoggerThread::CloseAndCheckSize()
{
    std::lock_guard<std::recursive_mutex> lock(m_fileLock);
    if (!IsFileOpen())
        return true;
    struct stat status {};
    const bool known = fstat(m_file, &status) == 0;
    CloseFile();
    if (!known) {
        ZorRpc::LogError(L"6004|%.128s", m_filePath);
        return false;
    }
    // While the agent terminates the file is closed but never rotated.
    if (AgentTerminating())
        return false;
    // Integer kilobytes: a 1023-byte file counts as 0 KB.
    if (static_cast<std::uint64_t>(status.st_size) / 1024 >= m_maxFileKb)
        return RotateFiles();
    return true;
}

bool CLoggerThread::RotateFiles()
{
    std::lock_guard<std::recursive_mutex> lock(m_fileLock);
    Trace(L"RotateFiles() for %.32s", m_name);
    if (!RemoveOldFiles(false))
        return false;
    // Rotation restarts the current file's line numbers, so the query marks must start over too.
    for (std::atomic<long>& mark : m_queryMarks)
        mark = 0;
    // Renames go from the highest number down, so no file is overwritten: .3 to .4, .2 to .3, .1
    // to .2, then the current file to .1.
    for (unsigned n = m_keepCount; n-- > 0;) {
        const wxString source = n == 0 ? m_filePath : RotatedPath(n);
        const wxString target = RotatedPath(n + 1);
        if (!Exists(source))
            continue;
        Trace(L"RotateFiles() - renaming %.128s to %.128s", source, target);
        if (rename(Native(source).c_str(), Native(target).c_str()) != 0) {
            ZorRpc::LogError(L"6007|%.128s|%.128s|%.128s", source, target, ZorRpc::ErrnoToString(errno));
            // A failed rename is logged and skipped; the other files still move.
            continue;
        }
        ZorRpc::SecureFileOrDirectory(target);
    }
    return true;
}

bool CLoggerThread::RemoveOldFiles(bool force)
{
    std::lock_guard<std::recursive_mutex> lock(m_fileLock);
    Trace(L"RemoveOldFiles() for %.32s", m_name);
    std::vector<CLogFile> files;
    if (GetLogFiles(m_fileName, files) < 0) {
        ZorRpc::LogWarning(L"3300|%.128s", ZorRpc::ErrnoToString(errno));
        return false;
    }
    const long keep = static_cast<long>(m_keepCount.load());
    // Files are sorted ascending, so this walks from the highest number, which is the oldest file.
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        // Unforced, every file numbered at or above the keep count is removed. Forced, the first
        // file numbered above 0 is removed and the walk stops. Files numbered 0, the current one
        // or any without a numeric extension, are never removed here.
        if (!(file->number >= keep || (force && file->number > 0)))
            continue;
        const wxString path = PathOf(file->name);
        if (unlink(Native(path).c_str()) != 0) {
            ZorRpc::LogError(L"6006|%.128s|%.128s", path, ZorRpc::ErrnoToString(errno));
            continue;
        }
        Trace(L"Deleted log file %.128s", path);
        if (force)
            break;
    }
    // True even when an unlink failed; only a failed listing gives false.
    return true;
}

bool CLoggerThread::RemoveOldestFile()
{
    Trace(L"RemoveOldestFile() for %.32s", m_name);
    return RemoveOldFiles(true);
}

int CLoggerThread::GetLogFiles(const wxString& pattern, std::vector<CLogFile>& files)
{
    files.clear();
    const std::string folder = Native(m_folder);
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        // errno is saved across the logging so the caller's message can still report it.
        const int error = errno;
        ZorRpc::LogError(L"6005|%.128s|%.128s", m_folder, ZorRpc::ErrnoToString(error));
        errno = error;
        return -1;
    }
    const std::string prefix = Native(pattern);
    while (const dirent* entry = readdir(directory)) {
        // Names are matched by prefix only, so the rotated files "name.1", "name.2" ... are found
        // along with the current one.
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        struct stat status {};
        // Only regular files count; symbolic links are not followed.
        if (fstatat(dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        CLogFile file;
        file.name = wxString(entry->d_name, *wxConvFileName);
        file.number = NumericExtension(file.name);
        files.push_back(file);
    }
    closedir(directory);
    std::sort(files.begin(), files.end(), [](const CLogFile& a, const CLogFile& b) {
        // The current file (number 0) sorts first and the oldest rotated file last.
        return a.number != b.number ? a.number < b.number : a.name < b.name;
    });
    return static_cast<int>(files.size());
}

// ---- Periodic work and queries -------------------------------------------------------------------------

bool CLoggerThread::DoPeriodicWork()
{
    // Holding the processing lock keeps the periodic flush from running during a query.
    std::lock_guard<std::mutex> lock(m_processingLock);
    return FlushBufferedData(false);
}

void CLoggerThread::DrainQueue()
{
    std::this_thread::yield();
    Trace(L"DrainQueue(): waiting up to %u msec for our queue of events awaiting formatting to empty", DRAIN_LIMIT_MS);
    const std::uint32_t start = ZorRpc::SystemTickCount();
    // The queue is polled every 46 ms for up to 750 ms; when the time runs out the query goes
    // ahead anyway.
    while (!AgentTerminating() && ZorRpc::SystemTickCount() - start < DRAIN_LIMIT_MS) {
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_queue.empty())
                return;
        }
        std::this_thread::sleep_for(DRAIN_POLL);
    }
}

bool CLoggerThread::GetLogData(int kind, std::int64_t from, std::int64_t to, const wxString& pattern,
                               CAgentApp::LogDataCallback callback, void* context)
{
    if (kind < 0 || static_cast<size_t>(kind) >= QUERY_KINDS)
        return false;
    DrainQueue();
    std::lock_guard<std::mutex> lock(m_processingLock);
    Trace(L"GetLogData(%I64u, %I64u, %.128s) for %.32s", from, to, pattern, m_name);
    // Forcing the cache out lets the query see every record processed so far.
    FlushBufferedData(true);
    std::vector<CLogFile> files;
    if (GetLogFiles(m_fileName, files) < 0) {
        ZorRpc::LogWarning(L"3300|%.128s", ZorRpc::ErrnoToString(errno));
        return false;
    }
    // The slack is the cache lifetime rounded to whole seconds: 60000 ms gives 60, 90499 gives 90.
    CQuery query{kind, QUERY_KIND_LETTERS[kind], from, to, static_cast<int>((GetCacheLifetime() + 500) / 1000),
                 callback, context, std::string()};
    // Files are visited newest first: the current file, then .1, .2, and so on.
    for (auto file = files.rbegin(); file != files.rend() && !AgentTerminating(); ++file) {
        if (!QueryFile(*file, query))
            break;
    }
    return true;
}

// False when the query ends.
bool CLoggerThread::QueryFile(const CLogFile& file, CQuery& query)
{
    const wxString path = PathOf(file.name);
    Trace(L"GetLogData() - Looking at file %.128s", path);
    const bool primary = file.name == m_fileName;
    if (primary)
        Trace(L"GetLogData() - File is primary");
    if (query.from != 0) {
        struct stat status {};
        if (stat(Native(path).c_str(), &status) != 0) {
            ZorRpc::LogSysError(L"Failed to retrieve file times for '%s'", path);
            return true;
        }
        // A file last written before the range starts cannot hold a line in it.
        if (status.st_mtime < query.from) {
            Trace(L"GetLogData() - Skipping all of file %s since it's older than we want.", path);
            return true;
        }
    }
    std::atomic<long>& mark = m_queryMarks[query.kind];
    bool more = true;
    bool nonPrintable = false;
    ReadLogLines(path, file.name, [&](long number, const char* line, size_t length) {
        const size_t third = NthComma(line, length, 3);
        // The kind letter stands just before the third comma, since the date prefix holds two: in
        // "..., 12:00:00, f, ..." it is 'f'.
        if (third == std::string::npos || third == 0 || line[third - 1] != query.letter)
            return true;
        // A comma is known to exist here, so memrchr cannot return null.
        const char* after = static_cast<const char*>(memrchr(line, ',', length)) + 1;
        const std::uint64_t firstTime = LeadingNumber(after, static_cast<size_t>(line + length - after));
        std::int64_t time = static_cast<std::int64_t>(firstTime / MICROSECONDS_PER_SECOND);
        // Lines without a first time in their tail fall back to the date prefix.
        if (firstTime == 0 && !LineDate(line, length, time))
            return true;
        // Past the range by more than the slack, the rest of the file can only be newer, so the
        // whole query stops.
        if (query.to != 0 && time > query.to + query.slack) {
            if (number == 0)
                Trace(L"GetLogData() - Skipping all of file %.128s since it's newer than we want.", path);
            else
                Trace(L"GetLogData() - Skipping rest of file %.128s since the timestamps are newer than we want.",
                      path);
            return false;
        }
        if (query.to != 0 && time > query.to)
            return true;
        // In the current file, lines beyond the last one already returned for this kind are also
        // given when they fall within the slack before the range. This catches lines that reached
        // the file late.
        if (query.from != 0 && time < query.from &&
            !(primary && number > mark && time >= query.from - query.slack))
            return true;
        // The callback gets the line without its leading LINE_PREFIX_LENGTH bytes; a shorter line
        // gives empty text.
        query.text.assign(line + std::min(length, LINE_PREFIX_LENGTH), length - std::min(length, LINE_PREFIX_LENGTH));
        if (primary && number > mark)
            mark = number;
        more = query.callback(query.context, time, query.slack, query.text);
        return more;
    }, nonPrintable);
    return more;
}

bool CLoggerThread::ReadLogLines(const wxString& path, const wxString& name,
                                 const std::function<bool(long number, const char* line, size_t length)>& visit,
                                 bool& nonPrintable)
{
    nonPrintable = false;
    const int descriptor = open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        ZorRpc::LogWarning(L"3001|%.64s|%.128s", name, ZorRpc::ErrnoToString(errno));
        // False only when the file cannot be opened.
        return false;
    }
    CLineReader reader(descriptor);
    const char* line;
    size_t length;
    for (long number = 0; reader.Next(line, length); ++number) {
        if (!IsPrintable(line, length)) {
            nonPrintable = true;
            // The corruption warning repeats only when a different file shows bad data.
            if (m_lastCorruptFile != path) {
                m_lastCorruptFile = path;
                ZorRpc::LogWarning(L"!6001!Non-printable data encountered in log file '%.256s'. The file may be "
                                   L"corrupt, and if so, it should be deleted.",
                                   path);
            }
            // Skipped lines still count, so the line numbers used as query marks stay aligned with
            // the file.
            continue;
        }
        if (!visit(number, line, length))
            break;
    }
    close(descriptor);
    return true;
}

} // namespace ZorAgent
