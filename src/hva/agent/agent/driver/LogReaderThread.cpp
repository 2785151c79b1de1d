/*
 * Pulls records from the driver's log channel on its own thread and hands a copy of each to one of
 * two writer threads it owns: capture records to the pcap writer, all others to the event writer.
 * Interface notifications are handled by waking the agent's check and go to no writer. The writer
 * array is created in OnRun and torn down in OnExit under the exclusive lock; the callers'
 * operations (configuration change, periodic work, queries, file names) use the shared lock, so
 * they see either no writer or a running one. A query first has the driver flush its buffers, then
 * runs on the event writer.
 */
#include "driver/LogReaderThread.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/ConfigUpdateThread.h"
#include "driver/DriverAccess.h"
#include "driver/DriverLogRecord.h"
#include "driver/LogMpnpThread.h"
#include "driver/LogPcapThread.h"
#include "platform/FilterDriver.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

using namespace DriverLog;
using ZorPlatform::BYTE;
using ZorRpc::LogTrace;

namespace {

constexpr unsigned long READ_RETRY_MS = 250;
constexpr unsigned long QUEUE_FULL_PAUSE_MS = 1000;
constexpr std::uint32_t MS_PER_SECOND = 1000;

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

} // namespace

// The staging buffer is one channel read long; a record's header and payload are copied into it
// before it is queued.
CLogReaderThread::CLogReaderThread()
    : CRunnable(false, -1, false), m_staging(ZorPlatform::FilterDriver::CHANNEL_READ_SIZE)
{
}

CLogReaderThread::~CLogReaderThread() = default;

void CLogReaderThread::interrupt()
{
    // Setting the channel's event wakes a GetDriverLog call blocked on it, so the thread can see
    // the stop request.
    if (CConfigUpdateThread* store = GetAgentApp().GetConfigUpdateThread())
        store->GetDriverChannelEvent(DRIVER_LOG_CHANNEL).Set();
    CRunnable::interrupt();
}

// ---- The thread body ----------------------------------------------------------------

void CLogReaderThread::OnRun()
{
    LogTrace(LogTraceCategory, L"CLogReaderThread::OnRun()");
    CAgentApp& app = GetAgentApp();
    // Without the configuration store no writers are made and the thread ends at once.
    if (app.GetConfigUpdateThread() == nullptr)
        return;
    CreateWriters();
    while (!app.IsTerminating()) {
        if (TestDestroy(0))
            return;
        if (app.IsTestMode()) {
            // In test mode nothing is read from the driver; the thread only waits to be stopped.
            if (TestDestroy(s_WaitForever))
                return;
            continue;
        }
        if (app.GetConfigUpdateThread() == nullptr) {
            if (TestDestroy(READ_RETRY_MS))
                return;
            continue;
        }
        ReadDriverLog();
    }
}

void CLogReaderThread::CreateWriters()
{
    WriteLock lock(m_writerLock);
    // Both writers are started here, before the first record is read, so ChooseWriter finds them
    // in place.
    m_writers[EVENT_WRITER] = new CLogMpnpThread();
    m_writers[EVENT_WRITER]->start(PRIORITY);
    m_writers[CAPTURE_WRITER] = new CLogPcapThread();
    m_writers[CAPTURE_WRITER]->start(PRIORITY);
}

void CLogReaderThread::ReadDriverLog()
{
    CAgentApp& app = GetAgentApp();
    BYTE header[HEADER_SIZE];
    while (!TestDestroy(0)) {
        LogTrace(ConfigTraceCategory, L"GetDriverLog()");
        CConfigUpdateThread* store = app.GetConfigUpdateThread();
        const BYTE* payload = nullptr;
        std::uint32_t payloadLength = 0;
        // A failed read or a missing store waits 250 ms and tries again.
        if (store == nullptr || !store->GetDriverLog(header, payload, payloadLength)) {
            TestDestroy(READ_RETRY_MS);
            continue;
        }
        // Returning makes OnRun check for termination and, if none, start reading again.
        if (!ProcessDriverData(header, payload, payloadLength) || app.IsTerminating())
            return;
    }
}

void CLogReaderThread::OnExit()
{
    {
        WriteLock lock(m_writerLock);
        for (CLoggerThread*& writer : m_writers) {
            if (writer == nullptr)
                continue;
            // An empty record is the writer's stop marker: its loop returns once it reaches it,
            // after the records queued before it.
            writer->QueueRecord(nullptr, 0);
            CAgentApp::ShutdownThread(writer);
            // The writer is deleted only after ShutdownThread returns, and the slot is cleared
            // under the lock so no caller uses it afterwards.
            delete writer;
            writer = nullptr;
        }
    }
    CRunnable::OnExit();
}

// ---- Records ---------------------------------------------------------------------------

bool CLogReaderThread::ProcessDriverData(const BYTE* header, const BYTE* payload, std::uint32_t payloadLength)
{
    CAgentApp& app = GetAgentApp();
    LogTrace(LogTraceCategory, L"ProcessDriverData(packetDataLen=%u)", payloadLength);
    const CDriverLogRecord record(header, HEADER_SIZE);
    // The warning is throttled by record time: one at 1000 seconds sets the next possible warning
    // to after 1600 seconds.
    if (record.HasRecordFlag(RECORD_LOST_BEFORE) && record.TimeSeconds() > m_lostRecordsWarningTime) {
        m_lostRecordsWarningTime = record.TimeSeconds() + LOST_RECORDS_WARNING_SECONDS;
        ZorRpc::LogWarning(L"6010|");
    }
    // A record whose header size differs is dropped with a warning, but reading goes on.
    if (record.HeaderSize() != HEADER_SIZE) {
        ZorRpc::LogWarning(
            L"CLogReaderThread::ProcessDriverData() - record size value is greater than amount of data read.");
        return !app.IsTerminating();
    }
    // The payload is cut to what fits after the header in the staging buffer; a null payload
    // counts as zero bytes.
    const size_t copied = std::min<size_t>(payload ? payloadLength : 0, m_staging.size() - HEADER_SIZE);
    std::memcpy(m_staging.data(), header, HEADER_SIZE);
    if (copied > 0)
        std::memcpy(m_staging.data() + HEADER_SIZE, payload, copied);
    CLoggerThread* writer = ChooseWriter(m_staging.data());
    // When the writer's queue is full the record is lost and the reader pauses for a second so the
    // writer can catch up.
    if (writer != nullptr && !writer->QueueRecord(m_staging.data(), HEADER_SIZE + copied)) {
        ZorRpc::LogWarning(L"CLogReaderThread::failed to queue ... pausing");
        TestDestroy(QUEUE_FULL_PAUSE_MS);
    }
    return !app.IsTerminating();
}

CLoggerThread* CLogReaderThread::ChooseWriter(BYTE* bytes)
{
    const CDriverLogRecord record(bytes, HEADER_SIZE);
    if (record.EventType() == EVENT_TYPE_CAPTURE)
        return m_writers[CAPTURE_WRITER];
    CAgentApp& app = GetAgentApp();
    const std::int16_t reason = record.Reason();
    // Interface notifications only trigger an immediate agent check; returning no writer means
    // they are not logged.
    if (record.HasRecordFlag(RECORD_NOTIFICATION) && reason >= REASON_INTERFACE_EVENT_FIRST &&
        reason <= REASON_INTERFACE_EVENT_LAST) {
        app.CheckNow();
        return nullptr;
    }
    // The reason is rewritten in the staging copy before it is queued, so the writer sees a denial
    // towards a port the host listens on.
    if (reason == REASON_OUT_OF_POLICY && record.HasPorts() &&
        app.IsListeningPort(record.Protocol(), record.DestinationPort()))
        CDriverLogRecord::SetReason(bytes, REASON_OUT_OF_POLICY_OPEN_PORT);
    return m_writers[EVENT_WRITER];
}

// ---- The callers' operations ------------------------------------------------------------------

void CLogReaderThread::OnSecurityConfigurationChanged()
{
    LogTrace(LogTraceCategory, L"CLogReaderThread::OnSecurityConfigurationChanged()");
    ReadLock lock(m_writerLock);
    for (CLoggerThread* writer : m_writers) {
        if (writer != nullptr)
            writer->OnSecurityConfigurationChanged();
    }
}

bool CLogReaderThread::DoPeriodicWork()
{
    CAgentApp& app = GetAgentApp();
    CConfigUpdateThread* store = app.GetConfigUpdateThread();
    // A flush period of zero, or no store, turns the timed driver flush off; the unsigned tick
    // difference stays right across tick wraparound.
    const std::uint32_t periodMs = store ? static_cast<std::uint32_t>(store->GetFlushLogsSeconds()) * MS_PER_SECOND : 0;
    if (periodMs != 0 && ZorRpc::SystemTickCount() - m_lastFlushTick > periodMs)
        FlushDriverLogs();
    ReadLock lock(m_writerLock);
    bool result = true;
    // The capture writer writes every record at once.
    for (const EWriter index : {EVENT_WRITER, UNUSED_WRITER}) {
        if (app.IsTerminating())
            break;
        if (m_writers[index] != nullptr)
            result = m_writers[index]->DoPeriodicWork() && result;
    }
    return result;
}

bool CLogReaderThread::FlushDriverLogs()
{
    CAgentApp& app = GetAgentApp();
    if (app.IsTestMode())
        return true;
    // The tick is reset before the call, so a failing flush is not retried until the next period.
    m_lastFlushTick = ZorRpc::SystemTickCount();
    CConfigUpdateThread* store = app.GetConfigUpdateThread();
    if (store == nullptr)
        return false;
    const bool result = store->DriverFlushLogs();
    LogTrace(LogTraceCategory, L"Flushed driver logs");
    return result;
}

bool CLogReaderThread::GetLogData(int kind, std::int64_t from, std::int64_t to, const wxString& pattern,
                                  CAgentApp::LogDataCallback callback, void* context)
{
    // Only kinds 0 and 1 exist, and both are answered by the event writer.
    if (kind < 0 || kind >= 2)
        return false;
    CAgentApp& app = GetAgentApp();
    ReadLock lock(m_writerLock);
    CLoggerThread* writer = m_writers[EVENT_WRITER];
    // With no writer, or while terminating, the query counts as done only in test mode.
    if (app.IsTerminating() || writer == nullptr)
        return app.IsTestMode();
    // Records still buffered in the driver are handed over first, so a query can include them.
    FlushDriverLogs();
    return writer->GetLogData(kind, from, to, pattern, callback, context);
}

wxString CLogReaderThread::GetLogFilename(int index)
{
    if (index != EVENT_WRITER && index != CAPTURE_WRITER)
        return wxString();
    ReadLock lock(m_writerLock);
    return m_writers[index] ? m_writers[index]->GetLogFilePath() : wxString();
}

} // namespace ZorAgent
