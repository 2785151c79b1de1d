// The scheduler's passes: reaping and starting scanners, the disk check,
// completing scans with their retries, on-change polling, and the requests
// that other threads make of it.
#include "integrity/SystemIntegrityThread.h"

#include <atomic>
#include <vector>

#include <wx/config.h>
#include <wx/thread.h>
#include <wx/tokenzr.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "core/SqliteDatabase.h"
#include "core/SqliteRoomGuard.h"
#include "integrity/IntegrityScanThread.h"
#include "integrity/SystemIntegrityOnChangeThread.h"
#include "platform/Volumes.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/integrity/SqlEntities.h"
#include "rpc/integrity/SqlScans.h"

namespace ZorAgent {

namespace {

const wchar_t* const TRACE = L"SysI";
constexpr unsigned SCANNER_PRIORITY = 40;
// This is the wait after a pass that started nothing; the on-change schedule may shorten it.
constexpr std::uint32_t IDLE_PASS_WAIT_MS = 15000;
// After a pass that started a scan, the next pass follows almost at once.
constexpr std::uint32_t INITIATED_PASS_WAIT_MS = 10;
constexpr std::uint32_t FIRST_ON_CHANGE_INTERVAL_MS = 10000;
// A failed scanner is requeued at most this many times in a row.
constexpr int MAXIMUM_RETRIES = 5;
// Scans kept, the newest.
constexpr std::int64_t SCANS_KEPT = 5;
// Free pages after a scan beyond which the file is compacted.
constexpr int VACUUM_FREE_PAGES = 1023;
constexpr std::uint64_t MEBIBYTE = 1048576;

// The free-space minimum last reported, for every scheduler of the process:
// each minimum is reported once.
std::atomic<int> s_reportedFreeMbMin{0};

} // namespace

// m_lastOnChangeScanEnd starts at construction, before m_startTick, so OnChangePollInterval can
// tell that no poll of this thread has ended yet.
CSystemIntegrityThread::CSystemIntegrityThread()
    : CRunnable(false, -1, false), m_lastOnChangeScanEnd(ZorRpc::SystemTickCount())
{
    ZorRpc::LogTrace(TRACE, L"CSystemIntegrityThread()");
    long perCpu = 0;
    if (wxConfigBase* settings = wxConfigBase::Get(false))
        perCpu = settings->ReadLong(wxS("SystemIntegrity/ThreadsPerCpu"), 0);
    // A negative count is no count: one scanner, not an unlimited number.
    if (perCpu < 0)
        perCpu = 0;
    const int cpus = wxThread::GetCPUCount();
    // 2 per CPU on 4 CPUs allows 8 scanners. A missing or zero setting gives 0 and then 1, and an
    // unknown CPU count counts as 1.
    m_maximumScanners = static_cast<std::uint64_t>(perCpu) * static_cast<std::uint64_t>(cpus > 0 ? cpus : 1);
    if (m_maximumScanners == 0)
        m_maximumScanners = 1;
}

CSystemIntegrityThread::~CSystemIntegrityThread()
{
    // OnExit stopped and deleted every scanner; the database may outlive a
    // thread that never ran.
    m_database.reset();
}

void CSystemIntegrityThread::OnSecurityConfigurationChanged()
{
    ZorRpc::LogTrace(TRACE, L"OnSecurityConfigurationChanged()");
    CAgentApp* app = FindAgentApp();
    CConfigUpdateThread* store = app ? app->GetConfigUpdateThread() : nullptr;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        if (store) {
            wxString shorthand;
            // Without a configuration store the settings keep their values, but the rules are
            // still flagged as changed.
            store->GetIntegritySettings(m_allowOnChange, m_backoffMinMs, m_backoffMaxMs, m_freeMbMin, shorthand);
        }
        m_rulesChanged = true;
    }
    Awaken();
}

bool CSystemIntegrityThread::StartScan(bool rebuild, const wxString& ruleIds)
{
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        m_requestedRuleIds.clear();
        // "3,x,-1,7" yields {3, 7}: non-numeric and non-positive ids are dropped. A later call
        // replaces the earlier ids and request kind.
        wxStringTokenizer pieces(ruleIds, wxS(","), wxTOKEN_STRTOK);
        while (pieces.HasMoreTokens()) {
            long long id = 0;
            if (pieces.GetNextToken().ToLongLong(&id) && id > 0)
                m_requestedRuleIds.insert(id);
        }
        m_scanForChangesRequested = !rebuild;
        m_rebuildBaselineRequested = rebuild;
    }
    Awaken();
    return true;
}

bool CSystemIntegrityThread::IsScanInProgress()
{
    std::lock_guard<std::mutex> lock(m_scannerListLock);
    return !m_runningScanners.empty();
}

void CSystemIntegrityThread::SetRealtimeChangesPending()
{
    // RunPass reads this flag; Awaken cuts the current wait short.
    m_realtimeChangesPending = true;
    Awaken();
}

bool CSystemIntegrityThread::IsAgentExiting() const
{
    const CAgentApp* app = FindAgentApp();
    return app && app->IsTerminating();
}

void CSystemIntegrityThread::OnRun()
{
    ZorRpc::LogTrace(TRACE, L"OnRun()");
    m_database = std::make_unique<CSqliteDatabase>(this, TRACE);
    // A database that fails to open ends the thread without a pass.
    if (!m_database->Open(DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL))
        return;
    // The first pass applies the rules; scans that the last stop interrupted
    // resume, and changes that the last monitor left get their scan.
    OnSecurityConfigurationChanged();
    QueueScanners();
    if (HasRealtimeChanges())
        m_realtimeChangesPending = true;
    m_startTick = ZorRpc::SystemTickCount();
    // Set one interval back so the first pass checks the disk at once.
    m_lastDiskCheck = m_startTick - m_diskCheckIntervalMs;
    m_retryCount = 0;
    m_passWaitMs = IDLE_PASS_WAIT_MS;
    if (CAgentApp* app = FindAgentApp())
        m_workDirectory = app->GetWorkDirectory();
    CSqliteDatabase::GetDatabaseFilename(DB_INTEGRITY, m_databaseFile);
    while (!IsAgentExiting() && !TestDestroy(0)) {
        const CAgentApp* app = FindAgentApp();
        // Without the configuration thread no pass runs; the loop only waits.
        const bool initiated = app && app->GetConfigUpdateThread() && RunPassOrPause();
        if (TestDestroy(initiated ? INITIATED_PASS_WAIT_MS : m_passWaitMs))
            break;
    }
}

bool CSystemIntegrityThread::RunPassOrPause()
{
    try {
        return RunPass();
    } catch (const wxSQLite3Exception& e) {
        // Only out-of-room SQLite errors are handled; any other exception propagates.
        if (!IsOutOfRoom(e))
            throw;
        // What the pass did not commit runs again once room is back.
        m_database->Rollback();
        ZorRpc::LogError(L"!3010!3010|%s: %s", m_databaseFile, e.GetMessage());
        PauseForRoom();
        return false;
    }
}

bool CSystemIntegrityThread::RunPass()
{
    // Reaping comes first so the disk check and the start of queued scanners see the current
    // running count.
    size_t running = ReapScanners();
    // Not a failure to retry: the subscan waits at its checkpoint for room.
    if (m_reaped.outOfRoom)
        PauseForRoom();
    if (!CheckDiskSpace(running))
        return false;
    StartQueuedScanners(running);
    // Scanners queued again for a retry start in the next pass, at once.
    if (m_reaped.any && running == 0 && !CompleteScan())
        return true;
    if (running > 0)
        return false;
    std::lock_guard<std::mutex> lock(m_requestLock);
    ScheduleHaveLock();
    // The change monitor is started only on a pass with nothing to scan.
    if (!m_realtimeChangesPending && !m_rebuildBaselineRequested && !m_scanForChangesRequested &&
        !m_pendingSetsScanRequested && !m_onChangeScanDue) {
        StartChangeMonitorHaveLock();
        return false;
    }
    InitiateScanHaveLock();
    return true;
}

// Finished threads are joined and removed. m_reaped accumulates over passes until CompleteScan
// resets it, and its scanId is that of the last scanner reaped.
size_t CSystemIntegrityThread::ReapScanners()
{
    std::lock_guard<std::mutex> lock(m_scannerListLock);
    for (auto it = m_runningScanners.begin(); it != m_runningScanners.end();) {
        CIntegrityScanThread& scanner = **it;
        if (scanner.isRunning()) {
            ++it;
            continue;
        }
        m_reaped.any = true;
        m_reaped.scanId = scanner.GetSubscan().GetScanId();
        if (scanner.IsStoppedForRoom()) {
            m_reaped.outOfRoom = true;
        } else if (!scanner.IsFinished() && !scanner.IsAborted()) {
            ZorRpc::LogTrace(TRACE, L"Thread %hs terminated before finishing the scan. Rescheduling it.",
                             scanner.GetName());
            m_reaped.failed = true;
        }
        scanner.join();
        it = m_runningScanners.erase(it);
    }
    return m_runningScanners.size();
}

bool CSystemIntegrityThread::CheckDiskSpace(size_t running)
{
    bool monitorRuns = false;
    {
        std::lock_guard<std::mutex> lock(m_monitorLock);
        monitorRuns = m_changeMonitor != nullptr;
    }
    int freeMbMin = 0;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        freeMbMin = m_freeMbMin;
    }
    const std::uint32_t now = ZorRpc::SystemTickCount();
    // The disk is checked only while the monitor or a scanner runs or the scheduler is paused, and
    // then at most once per interval.
    if ((monitorRuns || running > 0 || m_paused) && now - m_lastDiskCheck >= m_diskCheckIntervalMs) {
        m_lastDiskCheck = now;
        std::uint64_t freeBytes = 0;
        // A failed free-space query leaves the pause state unchanged.
        if (ZorPlatform::GetDiskFreeSpaceEx(std::string(m_workDirectory.utf8_str()), freeBytes) == 0) {
            const std::int64_t freeMb = static_cast<std::int64_t>(freeBytes / MEBIBYTE);
            if (freeMb < freeMbMin && !m_paused) {
                // exchange returns the previous minimum, so a warning is logged only when this
                // minimum differs from the one last reported by any scheduler. After 500 is
                // reported, another 500 stays silent; 600 is reported again.
                if (s_reportedFreeMbMin.exchange(freeMbMin) != freeMbMin)
                    ZorRpc::LogWarning(L"6012|%s|%I64d|%d", m_databaseFile, freeMb, freeMbMin);
                StopScanners();
                m_paused = true;
            } else if (freeMb >= freeMbMin && m_paused && HasRoomToScan(freeMbMin)) {
                QueueScanners();
                m_paused = false;
            }
        }
    }
    return !m_paused;
}

bool CSystemIntegrityThread::HasRoomToScan(int freeMbMin) const
{
    return CSqliteRoomGuard::RoomAboveFloor(std::string(m_databaseFile.utf8_str())) >=
           static_cast<std::uint64_t>(freeMbMin) * MEBIBYTE;
}

void CSystemIntegrityThread::PauseForRoom()
{
    StopScanners();
    m_paused = true;
    // Cleared so the next pass does not pause again for the same reaped scanner.
    m_reaped.outOfRoom = false;
}

void CSystemIntegrityThread::StartQueuedScanners(size_t& running)
{
    while (running < m_maximumScanners) {
        std::unique_ptr<CIntegrityScanThread> scanner;
        {
            // The queue lock is released before the list lock is taken; the two are never held
            // together.
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_scannerQueue.empty())
                return;
            scanner = std::move(m_scannerQueue.front());
            m_scannerQueue.pop_front();
        }
        std::lock_guard<std::mutex> lock(m_scannerListLock);
        CIntegrityScanThread& started = *scanner;
        // Listed before it starts, so IsScanInProgress sees it from the moment it runs.
        m_runningScanners.push_back(std::move(scanner));
        started.start(SCANNER_PRIORITY);
        ++running;
    }
}

bool CSystemIntegrityThread::CompleteScan()
{
    {
        // The syslogger is shut down only when no change monitor runs.
        std::lock_guard<std::mutex> lock(m_monitorLock);
        if (!m_changeMonitor)
            ShutdownIntegritySyslogger();
    }
    if (m_reaped.failed) {
        if (m_retryCount < MAXIMUM_RETRIES) {
            m_reaped = CReaped();
            // QueueScanners picks up every subscan still without an end time, so the failed ones
            // run again.
            const int queued = QueueScanners();
            ++m_retryCount;
            ZorRpc::LogWarning(L"Retry #%d for %d failed integrity scan threads.", m_retryCount, queued);
            return false;
        }
        ZorRpc::LogWarning(L"!2001!At least one integrity scan thread has failed %d times in a row. Giving up on it "
                           L"and marking the integrity scan as completed.",
                           m_retryCount);
        // After MAXIMUM_RETRIES failures the failure is dropped and the scan is closed as
        // complete.
        m_reaped.failed = false;
    }
    m_retryCount = 0;
    const std::int64_t scanId = m_reaped.scanId;
    ZorRpc::LogTrace(TRACE, L"The scan with ID %I64d just completed.", scanId);

    const ZorRpc::CSqlScan scanRow;
    m_database->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    CloseScanRow(scanId);
    // SCANS_KEPT newest scans remain: scan 12 deletes ids up to 7 and keeps 8 to 12; ids up to 5
    // delete nothing.
    if (scanId > SCANS_KEPT)
        m_database->ExecuteUpdate(ZorRpc::Format(L"DELETE FROM [%ss] WHERE [%s]<=%I64d", scanRow.GetElementName(),
                                                 scanRow.AttrScanId(), scanId - SCANS_KEPT));
    m_database->Commit();
    m_reaped = CReaped();

    std::int64_t durationMs = 0;
    const int scanType = ReportScanCompletion(scanId, durationMs);
    // The duration of a poll sets the next poll interval.
    if (scanType == ZorRpc::CSqlScan::stOnChangePoll) {
        m_lastOnChangeScanDuration = durationMs;
        m_lastOnChangeScanEnd = ZorRpc::SystemTickCount();
    } else if (scanType == ZorRpc::CSqlScan::stRealtimeChanges || scanType == ZorRpc::CSqlScan::stScanForChanges) {
        // Sets that real-time changes named get a scan of their own; after
        // a scan that claimed them only those named since are left.
        if (CountPendingEntitySets() > 0) {
            std::lock_guard<std::mutex> lock(m_requestLock);
            m_pendingSetsScanRequested = true;
        }
    }
    // The file is compacted only when more than VACUUM_FREE_PAGES pages are free.
    if (m_database->GetFreelistCount() > VACUUM_FREE_PAGES)
        m_database->Vacuum();
    return true;
}

void CSystemIntegrityThread::ScheduleHaveLock()
{
    const CAgentApp* app = FindAgentApp();
    const bool testMode = app && app->IsTestMode();
    // Changed rules stop the scanners and the monitor before the rules are applied. Polling runs
    // only when on-change is allowed, on-change subscans exist and the agent is not in test mode.
    if (m_rulesChanged) {
        StopScanners();
        OnRulesChangedHaveLock();
    } else if (m_allowOnChange && m_onChangeSubscanCount != 0 && !testMode) {
        const std::uint32_t interval = OnChangePollInterval();
        if (ZorRpc::SystemTickCount() - m_lastOnChangeScanEnd >= interval)
            m_onChangeScanDue = true;
        else if (interval < IDLE_PASS_WAIT_MS * 2)
            m_passWaitMs = interval / 2;
    } else {
        m_passWaitMs = IDLE_PASS_WAIT_MS;
    }
}

std::uint32_t CSystemIntegrityThread::OnChangePollInterval() const
{
    // Only a poll of this thread's own tells how long polls take.
    if (static_cast<std::int32_t>(m_lastOnChangeScanEnd - m_startTick) <= 0)
        return FIRST_ON_CHANGE_INTERVAL_MS;
    static const struct {
        std::int64_t durationMs;
        std::uint32_t intervalMs;
    } INTERVALS[] = {{1000, 10000},  {2500, 15000},   {5000, 20000},   {10000, 30000},
                     {20000, 60000}, {30000, 120000}, {60000, 300000}};
    // A last poll of 3000 ms falls in the 5000 step and gives a 20000 ms interval. A poll over
    // 60000 ms gives 600000.
    for (const auto& step : INTERVALS) {
        if (m_lastOnChangeScanDuration <= step.durationMs)
            return step.intervalMs;
    }
    return 600000;
}

void CSystemIntegrityThread::StartChangeMonitorHaveLock()
{
    const CAgentApp* app = FindAgentApp();
    std::lock_guard<std::mutex> lock(m_monitorLock);
    // At most one monitor runs; a monitor that fails to start is discarded.
    if (m_changeMonitor || !m_allowOnChange || (app && app->IsTestMode()))
        return;
    m_changeMonitor.reset(CreateChangeMonitor());
    if (m_changeMonitor && !m_changeMonitor->start(ZorRpc::CRunnable::s_DefaultPriority))
        m_changeMonitor.reset();
}

ZorRpc::CRunnable* CSystemIntegrityThread::CreateChangeMonitor()
{
    return CreateIntegrityOnChangeThread(this, m_backoffMinMs, m_backoffMaxMs);
}

void CSystemIntegrityThread::StopScanners()
{
    // All are asked first and joined afterwards, so that they wind down together.
    {
        std::lock_guard<std::mutex> lock(m_monitorLock);
        if (m_changeMonitor)
            m_changeMonitor->requestExit();
    }
    {
        std::lock_guard<std::mutex> lock(m_scannerListLock);
        for (const auto& scanner : m_runningScanners)
            scanner->requestExit();
    }
    {
        std::lock_guard<std::mutex> lock(m_monitorLock);
        if (m_changeMonitor)
            CAgentApp::ShutdownThread(m_changeMonitor.get());
        m_changeMonitor.reset();
    }
    // Each is taken off the list under its lock and joined outside it, so
    // that IsScanInProgress answers meanwhile.
    for (;;) {
        std::unique_ptr<CIntegrityScanThread> scanner;
        {
            std::lock_guard<std::mutex> lock(m_scannerListLock);
            if (m_runningScanners.empty())
                return;
            scanner = std::move(m_runningScanners.front());
            m_runningScanners.pop_front();
        }
        CAgentApp::ShutdownThread(scanner.get());
    }
}

void CSystemIntegrityThread::DeleteQueuedScanners()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_scannerQueue.clear();
}

int CSystemIntegrityThread::QueueScanners()
{
    // A scanner still queued would otherwise be queued a second time for the
    // same row (after a pause for disk space).
    DeleteQueuedScanners();
    const ZorRpc::CSqlSubscan subscanRow;
    const ZorRpc::CSqlScan scanRow;
    wxSQLite3ResultSet rows = m_database->ExecuteQuery(ZorRpc::Format(
        L"SELECT * FROM [%1$ss] WHERE ([%2$s] ISNULL OR [%2$s]=0) AND [%3$s] IN (SELECT [%4$s] FROM [%5$ss] WHERE "
        L"[%6$s] ISNULL OR [%6$s]=0);",
        subscanRow.GetElementName(), subscanRow.AttrEndTime(), subscanRow.AttrScanId(), scanRow.AttrScanId(),
        scanRow.GetElementName(), scanRow.AttrEndTime()));
    // Rows no scanner can be made for are held here, because deleting them must wait until the
    // result set is finalized.
    std::vector<std::unique_ptr<ZorRpc::CSqlSubscan>> unscannable;
    int queued = 0;
    while (rows.NextRow()) {
        auto subscan = std::make_unique<ZorRpc::CSqlSubscan>();
        subscan->SQLLoad(rows);
        const wxString entityType = subscan->GetEntityType();
        std::unique_ptr<CIntegrityScanThread> scanner(CreateIntegrityScanThread(this, subscan.get()));
        if (!scanner) {
            ZorRpc::LogWarning(L"Unable to create integrity scanner for subscan record %I64d of type %s",
                               subscan->GetSubscanId(), entityType);
            unscannable.push_back(std::move(subscan));
            continue;
        }
        // The scanner owns its row now.
        subscan.release();
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            m_scannerQueue.push_back(std::move(scanner));
        }
        ++queued;
        ZorRpc::LogTrace(TRACE, L"Queued a scanner thread for %s entities.", entityType);
    }
    rows.Finalize();
    // Deleted so that the scan can complete without them.
    for (const auto& subscan : unscannable)
        subscan->SQLDelete(*m_database, nullptr);
    return queued;
}

void CSystemIntegrityThread::OnExit()
{
    ZorRpc::LogTrace(TRACE, L"OnExit()");
    // The queue is cleared first so that nothing queued can start while the running scanners stop;
    // the database closes last.
    DeleteQueuedScanners();
    StopScanners();
    ShutdownIntegritySyslogger();
    if (m_database) {
        m_database->Close();
        m_database.reset();
    }
    CRunnable::OnExit();
}

} // namespace ZorAgent
