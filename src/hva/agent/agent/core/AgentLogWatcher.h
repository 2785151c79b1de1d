// The agent's log target. Every message is handled at once on the thread that
// logged it: coded messages become agent events stored in the main database
// (kept pending, up to 1024, while it cannot be written), "!" prefixes become
// event-log records, and the agent's status level follows the events' levels.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <wx/log.h>

#include "core/LostEventCount.h"
#include "rpc/status/AgentEvents.h"

class wxSQLite3Exception;

namespace ZorRpc {
class CRunnable;
class CSqlStatement;
}

namespace ZorAgent {

class CSqliteDatabase;

// The events that GetAgentEvents handed out. They leave the agent only once
// the answer that carries them was written: Delivered then deletes exactly
// those stored rows; a receipt dropped without Delivered gives its pending
// events back, so nothing is lost when the answer fails.
class CAgentEventsReceipt {
public:
    CAgentEventsReceipt();
    ~CAgentEventsReceipt();
    CAgentEventsReceipt(const CAgentEventsReceipt&) = delete;
    CAgentEventsReceipt& operator=(const CAgentEventsReceipt&) = delete;

    void Delivered(ZorRpc::CRunnable* owner);

private:
    friend class CAgentLogWatcher;
    struct CStoredRow {
        std::int64_t rowId;
        std::int64_t jTime;
    };
    std::vector<CStoredRow> m_rows;
    std::vector<std::unique_ptr<ZorRpc::CAgentEvent>> m_pending;
};

// A run of identical failures, told once with its count: the first failure
// is told at once, its repeats are only counted, and when the run ends (a
// success, another failure, the end) one text says how many failed in a row.
class CFailureRun {
public:
    // The texts to tell for a failure; a failure without a text changes nothing.
    std::vector<wxString> Failed(const wxString& failure);
    // The text that ends the run, when its failure repeated.
    std::vector<wxString> End();

private:
    wxString m_failure;
    long long m_count = 0;
};

class CAgentLogWatcher : public wxLog {
public:
    // At most this many events wait for the database; later ones are dropped.
    static const size_t s_MaxPending = 1024;
    // The stored events are bounded by the settings file's "MaxAgentEvents"
    // (default 20,000 rows): past it the oldest rows go, and one warning
    // event, kept the newest, says how many went since the manager last
    // collected it.
    static const long s_DefaultMaxStored = 20000;
    static constexpr int s_DroppedEventsCode = 5007;

    // Makes the log framework hand every message to its target on the thread
    // that logged it.
    CAgentLogWatcher();
    ~CAgentLogWatcher() override;

    // The pending events, then the stored ones in time order. The receipt
    // removes them once the answer was written.
    static void GetAgentEvents(ZorRpc::CAgentEvents& events, ZorRpc::CRunnable* owner, CAgentEventsReceipt& receipt);
    // Deletes every stored event.
    static void ClearAgentEvents();
    // Stores events that an older version kept in its settings file.
    static void ImportAgentEvents(ZorRpc::CAgentEvents& events);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
    // Debugger output: standard error, which the service discards unless debugging.
    void DoLogText(const wxString& msg) override;

private:
    // Stores the event, then the pending ones; false (and the database's
    // message) when the event could not be stored.
    bool Store(ZorRpc::CAgentEvent& event, wxString& failure);
    // Runs the database work; when it fails for room, empties the
    // write-ahead log and runs it once more. False (and the database's
    // message) when it failed.
    template <typename Work>
    bool Write(Work work, wxString& failure);
    bool OpenDatabase();
    // Takes in the count of events that an earlier stop could not store.
    void FindLostEventCount();
    void Insert(ZorRpc::CAgentEvent& event);
    // Stores the pending events and the count of those lost for want of
    // room, all or nothing; false when they still wait.
    bool StoreBacklog();
    // At the stop: stores the pending events, or else records how many they
    // are for the warning of the next start.
    void StorePendingAtStop();
    // The events that wait, and those lost for want of room.
    static long long PendingCount();
    void OnWriteFailed(const wxSQLite3Exception& e);
    // Drops the oldest rows beyond the limit and updates the warning.
    void KeepWithinLimit();
    // The warning row and its count, read afresh when they may have changed.
    void RefreshWarning();
    // The warning row and its count, read afresh; the row count is unknown.
    void FindWarning();
    // Adds to the warning's count, or stores a new warning.
    void RecordDropped(long long dropped);

    std::mutex m_lock;
    std::unique_ptr<CSqliteDatabase> m_database;
    std::unique_ptr<ZorRpc::CSqlStatement> m_insert;
    long m_maxStored = s_DefaultMaxStored;
    // At least the number of stored rows (other handles only delete), or -1
    // when unknown; exact after Recount.
    long long m_storedCount = -1;
    unsigned m_tableGeneration = 0;
    // The warning row (0: none) and the number of rows it reports.
    std::int64_t m_warningRow = 0;
    long long m_dropped = 0;
    // A write failed for the disk: from then on the write-ahead log is
    // emptied after every store.
    bool m_keepLogSmall = false;
    // The failures of storing events, as the event log tells them.
    CFailureRun m_storeFailures;
    // Beside the main database once its name is known.
    std::optional<CLostEventCount> m_lostEventCount;
    // The pending lost count holds one that an earlier stop recorded, which
    // the file keeps until the warning has taken it.
    bool m_lostCountOnFile = false;
};

} // namespace ZorAgent
