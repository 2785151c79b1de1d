// The base of the driver log writers. Each writer is a thread with a queue of
// driver records that the driver log reader fills. For every record it builds
// the record's text, lets the derived class decide whether it is logged, sends
// it to syslog, lets the derived class analyse it, folds identical records
// into one line with a repeat count in its record cache, and writes the lines
// to its log file in the agent's log folder, rotated by size. The base also
// answers the manager's log queries by reading its files back.
//
// Locks, in this order: the processing lock (queries, periodic flushes, the
// exit flush), the cache lock, the file lock. The writer thread takes the
// cache lock (and under it the file lock) without the processing lock. The
// queue lock is taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <wx/string.h>

#include "core/AgentApp.h"
#include "core/Syslogger.h"
#include "driver/DriverInterface.h"
#include "platform/WinTypes.h"
#include "rpc/base/Runnable.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

class CDriverLogRecord;

// The trace category of the driver log threads.
constexpr const wchar_t* LogTraceCategory = L"Log";

class CLoggerThread : public ZorRpc::CRunnable {
public:
    static constexpr size_t QUEUE_LIMIT = 512;
    static constexpr int DEFAULT_CACHE_SIZE = 128;
    static constexpr std::uint32_t DEFAULT_CACHE_LIFETIME_MS = 1800000;
    static constexpr std::uint32_t DEFAULT_CACHE_STALE_MS = 900000;
    static constexpr unsigned DEFAULT_MAX_FILE_KB = 1024;
    static constexpr unsigned DEFAULT_ROTATED_FILES = 7;
    // "%Y/%m/%d, %H:%M:%S, " in front of every text line.
    static constexpr size_t LINE_PREFIX_LENGTH = 22;

    // A file of GetLogFiles: its name in the log folder and its numeric
    // extension (0 for none or one that is not a number).
    struct CLogFile {
        wxString name;
        long number = 0;
    };

    // senderName: the syslog entry the writer's records go to (empty: the
    // configuration-wide one). fileName: the current log file in the folder.
    CLoggerThread(const wxString& senderName, const wxString& fileName);
    ~CLoggerThread() override;

    // Called on the reader's thread: appends a copy and wakes the writer;
    // false, with the error logged, when the queue is full. An empty record
    // is the stop marker.
    bool QueueRecord(const ZorPlatform::BYTE* bytes, size_t length);

    // Under the processing lock, writes the cache records that are due.
    virtual bool DoPeriodicWork();
    // The log query: every line of kind 0 ("f") or 1 ("d") between from and
    // to (seconds since 1970, 0 open), oldest file first, is handed to the
    // callback without its date prefix until it answers false. False when the
    // files cannot be listed.
    virtual bool GetLogData(int kind, std::int64_t from, std::int64_t to, const wxString& pattern,
                            CAgentApp::LogDataCallback callback, void* context);
    virtual void OnSecurityConfigurationChanged() {}
    // The writer's name in traces; its syslog prefix is the name, ": ".
    virtual void SetName(const wxString& name);

    // size is cut to 1024; 0 writes every record at once. Otherwise lifetime
    // is held in 60000..3600000 ms and stale time in 10000..lifetime.
    void SetCacheSettings(int size, int lifetimeMs, int staleMs);
    // The number of rotated files; when it drops, the files beyond it go at once.
    void SetKeepCount(unsigned count);
    void SetMaxFileSizeKb(unsigned kilobytes);
    // Writes the due (forced: all) cache records; false when a write or the
    // size check failed.
    bool FlushBufferedData(bool force);
    // The files of the log folder whose names begin with the pattern, by
    // their numeric extension; -1 when the folder cannot be listed.
    int GetLogFiles(const wxString& pattern, std::vector<CLogFile>& files);

    wxString GetLogFilePath() const { return m_filePath; }
    wxString GetLogFolder() const { return m_folder; }
    wxString GetLogName() const { return m_name; }
    int GetCacheSize() const;
    std::uint32_t GetCacheLifetime() const;
    std::uint32_t GetCacheStaleTime() const;
    unsigned GetKeepCount() const { return m_keepCount; }
    unsigned GetMaxFileSizeKb() const { return m_maxFileKb; }
    size_t GetCachedRecordCount() const;

protected:
    void OnRun() override;
    void OnExit() override;

    virtual bool AnalyzeLogEntry(const std::string& text, std::int64_t firstTime, std::int64_t lastTime,
                                 const CDriverLogRecord& record);
    // The record's text and its two times (microseconds since 1970).
    virtual bool FormatRecord(const CDriverLogRecord& record, std::string& text, std::int64_t& firstTime,
                              std::int64_t& lastTime) = 0;
    virtual bool PrepareLogFiles();
    // Whether the record is logged and sent to syslog.
    virtual bool ProcessLogEntry(const std::string& text, std::int64_t firstTime, std::int64_t lastTime,
                                 const CDriverLogRecord& record) = 0;
    // An own syslog text; false sends the record text.
    virtual bool FormatSyslogMessage(const std::string& text, const CDriverLogRecord& record, std::string& message);
    // Called when a new, empty file was opened.
    virtual bool WriteFileHeader();
    // The milliseconds tick the cache ages its records by.
    virtual std::uint32_t CurrentTick() const;

    // Writes the bytes to the open file (under the file lock).
    bool WriteToFile(const std::string& bytes);
    // Writes a dated record line for the text with the times (microseconds)
    // and count, opening the file when it is closed.
    bool WriteLine(const std::string& text, std::int64_t firstTime, std::int64_t lastTime, std::uint32_t count);
    // Closes the file and rotates it when it reached the maximum size.
    bool CloseAndCheckSize();
    // Hands every printable line of a file (without its line end) and its
    // number (from 0, every line counted) to the visitor until it answers
    // false. A line with a character outside space to tilde is skipped; the
    // first of a file is reported, once until another file is; nonPrintable
    // tells whether there was one. False, with the warning 3001, when the
    // file cannot be opened.
    bool ReadLogLines(const wxString& path, const wxString& name,
                      const std::function<bool(long number, const char* line, size_t length)>& visit,
                      bool& nonPrintable);
    wxString PathOf(const wxString& name) const;
    bool IsFileOpen() const { return m_file >= 0; }
    // Record texts are written unchanged, not as dated lines.
    void SetRaw(bool raw) { m_raw = raw; }
    CSyslogger& Syslogger() { return m_syslog; }
    // The packet log settings of the configuration.
    struct CPacketLogSettings {
        int size = 0;
        int keep = 0;
        std::vector<CIpRange> ignoredSources;
        int cacheSize = 0;
        int cacheLifetime = 0;
        int cacheStale = 0;
    };
    // When the configuration changed since the tick (which then follows it):
    // its packet log settings, whose size and keep count are applied to the
    // files already.
    bool UpdatePacketLogSettings(std::uint32_t& lastTick, CPacketLogSettings& settings);

    template <typename... Args>
    void Trace(const wchar_t* format, const Args&... args) const
    {
        if (m_trace)
            ZorRpc::LogTrace(LogTraceCategory, format, args...);
    }

private:
    struct CCacheEntry {
        std::uint32_t firstSeenTick;
        std::int64_t firstTime;
        std::uint32_t lastTouchedTick;
        std::int64_t lastTime;
        std::uint32_t count;
    };
    using CCache = std::map<std::string, CCacheEntry>;
    struct CQuery;

    bool TakeNextRecord(std::string& record);
    void DropFrontRecord();
    void WriteLogDataToCache(const std::string& record);
    bool ProcessLogData(const std::string& text, std::int64_t firstTime, std::int64_t lastTime,
                        const CDriverLogRecord& record);
    bool SyslogSend(const std::string& text, const CDriverLogRecord& record, std::time_t seconds);
    void CacheRecord(const std::string& text, std::int64_t firstTime, std::int64_t lastTime, std::uint32_t count);
    bool WriteLogLine(const std::string& text, const CCacheEntry& entry);
    bool OpenLogFile();
    void CloseFile();
    bool RotateFiles();
    bool RemoveOldFiles(bool force);
    bool RemoveOldestFile();
    bool MakeFolder();
    void DrainQueue();
    bool QueryFile(const CLogFile& file, CQuery& query);
    wxString RotatedPath(unsigned number) const;

    const bool m_trace;
    wxString m_name;
    std::string m_syslogPrefix;
    CSyslogger m_syslog;
    wxString m_fileName;
    wxString m_folder;
    wxString m_filePath;
    int m_file = -1;
    bool m_raw = false;
    std::atomic<unsigned> m_maxFileKb{DEFAULT_MAX_FILE_KB};
    std::atomic<unsigned> m_keepCount{DEFAULT_ROTATED_FILES};

    std::mutex m_queueLock;
    std::deque<std::string> m_queue;

    mutable std::recursive_mutex m_cacheLock;
    CCache m_cache;
    int m_cacheSize = DEFAULT_CACHE_SIZE;
    std::uint32_t m_cacheLifetime = DEFAULT_CACHE_LIFETIME_MS;
    std::uint32_t m_cacheStale = DEFAULT_CACHE_STALE_MS;

    std::recursive_mutex m_fileLock;
    std::mutex m_processingLock;
    bool m_outOfSpace = false;
    wxString m_lastCorruptFile;
    // The line number of the last line that each kind's query returned from
    // the current file.
    std::atomic<long> m_queryMarks[2] = {{0}, {0}};
};

} // namespace ZorAgent
