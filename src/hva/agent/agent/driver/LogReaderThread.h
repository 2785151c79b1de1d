// The driver log reader: pulls the filter driver's log records from its log
// channel and hands each to one of its two writers, the packet and payload
// event writer (index 0) and the packet capture writer (index 2). It wakes
// the interface watcher on the driver's interface notifications, re-marks
// policy denials towards a listening port, has the driver flush its buffers
// on a period and before every log query, and answers the manager's log
// queries through the event writer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <vector>

#include <wx/string.h>

#include "core/AgentApp.h"
#include "platform/WinTypes.h"
#include "rpc/base/Runnable.h"

namespace ZorAgent {

class CLoggerThread;

class CLogReaderThread : public ZorRpc::CRunnable {
public:
    enum EWriter { EVENT_WRITER = 0, UNUSED_WRITER = 1, CAPTURE_WRITER = 2, WRITER_COUNT = 3 };
    // The writers run at this priority; the hub starts the reader with it too.
    static const unsigned int PRIORITY = 80;
    // At most one lost-records warning per this many seconds of record time.
    static constexpr std::uint32_t LOST_RECORDS_WARNING_SECONDS = 600;

    CLogReaderThread();
    ~CLogReaderThread() override;

    const char* GetName() override { return "CLogReaderThread"; }
    // Ends a read that waits on the log channel.
    void interrupt() override;

    // Handles one record (header and payload); false once the agent terminates.
    bool ProcessDriverData(const ZorPlatform::BYTE* header, const ZorPlatform::BYTE* payload,
                           std::uint32_t payloadLength);
    void OnSecurityConfigurationChanged();
    // Flushes the driver when its period has passed and the writers' due
    // records; false when a writer failed.
    bool DoPeriodicWork();
    // kind 0 packet events, 1 payload events; from and to in seconds since
    // 1970 (0 open). True when the query ran.
    bool GetLogData(int kind, std::int64_t from, std::int64_t to, const wxString& pattern,
                    CAgentApp::LogDataCallback callback, void* context);
    // The current file of writer 0 or 2; empty without one.
    wxString GetLogFilename(int index);
    // Asks the driver to hand over the records it buffers.
    bool FlushDriverLogs();

protected:
    void OnRun() override;
    void OnExit() override;

private:
    void CreateWriters();
    void ReadDriverLog();
    // The writer a record goes to, or none when the reader handled it itself.
    // The record may be re-marked in place.
    CLoggerThread* ChooseWriter(ZorPlatform::BYTE* record);

    // Written only by the reader's own thread, under the lock; the other
    // threads read them under it.
    std::shared_mutex m_writerLock;
    std::array<CLoggerThread*, WRITER_COUNT> m_writers{};
    std::uint32_t m_lostRecordsWarningTime = 0;
    std::atomic<std::uint32_t> m_lastFlushTick{0};
    std::vector<ZorPlatform::BYTE> m_staging;
};

} // namespace ZorAgent
