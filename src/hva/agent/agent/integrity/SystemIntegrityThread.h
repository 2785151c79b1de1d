// The integrity scheduler: the one long-lived thread of integrity monitoring.
// It brings the rules stored in si.db in line with the configuration, turns
// scan requests into Scans and Subscans rows, runs a bounded pool of scanner
// threads over the subscans (resuming those a stop interrupted), pauses all
// scanning while the disk is short of space, closes each scan when its last
// scanner is reaped and reports it (8000 to 8002). The manager reads what the
// scans found through the static GetEvents and GetEntities, each on a
// connection of its own.
//
// Passes run on waits, not polls: 15 s when idle, 10 ms after a scan was
// initiated, and at once when Awaken is called (by a scanner that ends, a new
// configuration or a scan request). A scan lives in si.db, not here: rows
// without an end time are resumed by the next scheduler.
//
// Locks: the request lock guards the request flags and the requested rule
// ids and is held across the methods named ...HaveLock; under it the monitor,
// scanner-list and queue locks are taken one at a time, never two together.
//
// The scheduler's rule pass and scan initiation are in ScanInitiation.cpp,
// the manager's readout and the reset of activation in IntegrityReadout.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>

#include <wx/string.h>

#include "rpc/base/HashMap.h"
#include "rpc/base/Runnable.h"

namespace ZorRpc {
class CEntitys;
class CEvents;
class CIntegrityRule;
} // namespace ZorRpc

namespace ZorAgent {

class CIntegrityRuleStore;
class CIntegrityScanThread;
class CSqliteDatabase;

class CSystemIntegrityThread : public ZorRpc::CRunnable {
public:
    // Scanner threads allowed at once: "SystemIntegrity/ThreadsPerCpu" of the
    // settings file times the CPU count, at least one.
    CSystemIntegrityThread();
    ~CSystemIntegrityThread() override;

    const char* GetName() override { return "CSystemIntegrityThread"; }

    // Re-reads the integrity settings, marks the rules for the next pass and
    // wakes the thread. The agent calls it for every stored configuration.
    void OnSecurityConfigurationChanged();
    // Asks for a scan: a baseline rebuild, else a scan for changes, limited to
    // the rule ids of the comma-separated text (ids above 0; none: all rules).
    // The scan starts once no scanner runs. Always true.
    bool StartScan(bool rebuild, const wxString& ruleIds);
    // Scanner threads are running.
    bool IsScanInProgress();
    // For the change monitor: it moved changes into si.db for a scan. Takes
    // no lock: the monitor may be flushing while this thread stops it.
    void SetRealtimeChangesPending();

    // New credentials or a reset: stops the scanners, drops the queued and
    // requested work, asks this thread to end and empties the integrity
    // tables (rules, entity records, scans, events) on a connection owned by
    // caller (may be null).
    void OnActivation(ZorRpc::CRunnable* caller);

    // The manager's readout, each on a connection owned by caller. Null, with
    // the message "Integrity scan in progress" and the status untouched,
    // while a scan runs (events: unless a time range is given); null with
    // status 500 and the reason when si.db cannot be used.
    //
    // The events after lastId (at most limit, 1 to 20000), oldest first, up
    // to the first that names a record after lastEntityId (0: any); with a
    // time range (milliseconds, a bound below 1 meaning none) the newest of
    // the range in id order. Events up to lastId - 2000 are purged first.
    static ZorRpc::CEvents* GetEvents(ZorRpc::CRunnable* caller, std::int64_t lastId, std::int64_t lastEntityId,
                                      std::int64_t fromTime, std::int64_t toTime, int limit, int& status,
                                      wxString& message);
    // The finished entity records after lastEntityId with their attributes,
    // in id order, at most limit (at least one); superseded and retired
    // records up to lastEntityId are purged first.
    static ZorRpc::CEntitys* GetEntities(ZorRpc::CRunnable* caller, std::int64_t lastEntityId, int limit, int& status,
                                         wxString& message);

    std::uint64_t GetMaximumScanners() const { return m_maximumScanners; }
    // How often the free space is looked at while scanning (30 s; tests shorten it).
    void SetDiskCheckIntervalMs(std::uint32_t intervalMs) { m_diskCheckIntervalMs = intervalMs; }

protected:
    void OnRun() override;
    void OnExit() override;

private:
    // What the reaps since the last completed scan found.
    struct CReaped {
        bool any = false;
        bool failed = false;
        // A scanner found no room in si.db for its work.
        bool outOfRoom = false;
        std::int64_t scanId = 0;
    };

    // ---- Passes and the scanner pool (SystemIntegrityThread.cpp) ----
    bool IsAgentExiting() const;
    // One pass, or, when si.db has no room for what the pass writes, a
    // pause until it has; true when it initiated a scan or queued failed
    // scanners again.
    bool RunPassOrPause();
    bool RunPass();
    // Joins and deletes the scanners that ended; gives how many still run.
    size_t ReapScanners();
    // False while scanning is paused for want of space.
    bool CheckDiskSpace(size_t running);
    // Whether si.db has the free-MB minimum above the floor that its writes
    // must leave on the volume.
    bool HasRoomToScan(int freeMbMin) const;
    // Stops the scanners until the disk check finds room again.
    void PauseForRoom();
    void StartQueuedScanners(size_t& running);
    // The last scanner of a scan was reaped; false when failed ones were
    // queued again instead.
    bool CompleteScan();
    void ScheduleHaveLock();
    std::uint32_t OnChangePollInterval() const;
    void StartChangeMonitorHaveLock();
    // The real-time change monitor, with the back-off limits.
    ZorRpc::CRunnable* CreateChangeMonitor();
    void StopScanners();
    void DeleteQueuedScanners();
    // Queues a scanner for every unfinished subscan of an unfinished scan,
    // in place of any queued before; gives the number queued.
    int QueueScanners();

    // ---- Rules and scans (ScanInitiation.cpp) ----
    void OnRulesChangedHaveLock();
    bool IsRuleUnchanged(const ZorRpc::CIntegrityRule& configured, const ZorRpc::CIntegrityRule& stored,
                         CIntegrityRuleStore& store, const wxString& oldShorthand);
    bool BasesChanged(const ZorRpc::CIntegrityRule& rule, CIntegrityRuleStore& store);
    void InitiateScanHaveLock();
    int ScanTypeRequestedHaveLock() const;
    // The scope rows of a new scan; gives the number of its rule rows.
    int ScopeScanHaveLock(std::int64_t scanId, int scanType);
    // Subscan rows of the scan; gives how many.
    int CreateSubscans(std::int64_t scanId, int scanType);
    void InsertSubscan(std::int64_t scanId, const wxString& entityType);
    // The id the next entity record would get, from a marker record of the
    // type inserted and deleted at once.
    std::int64_t NextEntityIdMarker(const wchar_t* markerType);
    // Sets the scan's end time and highest entity id.
    void CloseScanRow(std::int64_t scanId);
    void EndScanAtOnce(std::int64_t scanId, int scanType, bool ruleScoped);
    // Reports a closed scan (8000 to 8002 by its type); gives its type and duration.
    int ReportScanCompletion(std::int64_t scanId, std::int64_t& durationMs);
    std::int64_t CountPendingEntitySets();
    // RealtimeChanges holds rows (left by a monitor that stopped).
    bool HasRealtimeChanges();

    // Configuration values.
    bool m_allowOnChange = true;
    bool m_rulesChanged = false;
    bool m_ruleProblemsReported = false;
    std::atomic<bool> m_realtimeChangesPending{false};

    // The request lock and what it guards.
    std::mutex m_requestLock;
    bool m_scanForChangesRequested = false;
    bool m_onChangeScanDue = false;
    bool m_rebuildBaselineRequested = false;
    // A scan for changes of the entity sets that pending ScanEntitySetIds
    // rows name, asked by the scheduler itself.
    bool m_pendingSetsScanRequested = false;
    ZorRpc::Int64Set m_requestedRuleIds{100};

    int m_freeMbMin = 5;
    int m_backoffMaxMs = 30000;
    int m_backoffMinMs = 5000;
    wxString m_contentShorthand;

    std::unique_ptr<CSqliteDatabase> m_database;
    wxString m_databaseFile;
    wxString m_workDirectory;

    std::mutex m_scannerListLock;
    std::list<std::unique_ptr<CIntegrityScanThread>> m_runningScanners;
    std::uint64_t m_maximumScanners = 1;
    std::mutex m_queueLock;
    std::deque<std::unique_ptr<CIntegrityScanThread>> m_scannerQueue;

    std::int64_t m_lastOnChangeScanDuration = 0;
    std::uint32_t m_lastOnChangeScanEnd;
    std::int64_t m_onChangeSubscanCount = -1;

    std::mutex m_monitorLock;
    std::unique_ptr<ZorRpc::CRunnable> m_changeMonitor;

    // The state of the passes.
    std::uint32_t m_startTick = 0;
    std::uint32_t m_lastDiskCheck = 0;
    std::uint32_t m_diskCheckIntervalMs = 30000;
    std::uint32_t m_passWaitMs = 15000;
    int m_retryCount = 0;
    bool m_paused = false;
    // Kept until the scan is closed: a close that finds no room is done
    // again once there is.
    CReaped m_reaped;
};

} // namespace ZorAgent
