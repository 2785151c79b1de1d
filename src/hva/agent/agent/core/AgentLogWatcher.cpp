#include "core/AgentLogWatcher.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <deque>

#include <wx/config.h>

#include "core/AgentApp.h"
#include "core/AgentEventText.h"
#include "core/SqliteDatabase.h"
// After wxsqlite3.h, whose enumerators sqlite3.h names as macros.
#include <sqlite3.h>
#include "platform/EventLog.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Runnable.h"

namespace ZorAgent {

using ZorRpc::CAgentEvent;
using ZorRpc::CAgentEvents;

namespace {

// Events that could not be stored yet, oldest first. Lock order: the
// watcher's lock, then this one.
struct CPendingEvents {
    // Recursive: a store that logs an event of its own may add it to the list.
    std::recursive_mutex lock;
    std::deque<std::unique_ptr<CAgentEvent>> events;
    // Events dropped for want of room since the count was last stored.
    long long lost = 0;
};

CPendingEvents& Pending()
{
    static CPendingEvents pending;
    return pending;
}

// Set while this thread stores an event: a message that the store itself logs
// waits in the pending list instead of storing again.
thread_local bool t_storing = false;

wxString EventsTable()
{
    return CAgentEvents::ElementName();
}

// Changed when another handle changes the table (an import, a collection, a
// reset): the watcher's count of rows and its warning row are read afresh.
std::atomic<unsigned> s_tableGeneration{1};

long MaxStoredEvents()
{
    wxConfigBase* config = wxConfigBase::Get(false);
    long limit = config ? config->ReadLong(wxS("MaxAgentEvents"), CAgentLogWatcher::s_DefaultMaxStored)
                        : CAgentLogWatcher::s_DefaultMaxStored;
    return limit > 0 ? limit : CAgentLogWatcher::s_DefaultMaxStored;
}

// The event-log record of a database failure.
constexpr unsigned long DATABASE_FAILURE_CODE = 3010;

void WriteEventLogRecord(const CEventLogRequest& request)
{
    CAgentApp* app = FindAgentApp();
    wxString source = app ? app->GetProductName() : wxString();
    std::vector<std::string> strings{std::string(request.text.utf8_str())};
    auto code = static_cast<ZorPlatform::DWORD>(request.code);
    // A failed report cannot be reported anywhere else.
    ZorPlatform::ReportEvent(std::string(source.utf8_str()), ZorPlatform::EVENTLOG_ERROR_TYPE,
                             static_cast<ZorPlatform::WORD>(code / 1000), code | 0xC0000000u, std::string(), strings,
                             std::string());
}

int StatusLevelOf(wxLogLevel level)
{
    switch (level) {
    case wxLOG_FatalError: return STATUS_LEVEL_FATAL;
    case wxLOG_Error: return STATUS_LEVEL_ERROR;
    case wxLOG_Warning: return STATUS_LEVEL_WARNING;
    case wxLOG_Message: return STATUS_LEVEL_MESSAGE;
    default: return STATUS_LEVEL_NONE;
    }
}

std::unique_ptr<CAgentEvent> MakeEvent(const CAgentEventText& parsed, wxLogLevel level)
{
    std::int64_t millis = ZorRpc::TimeNowMillis();
    std::int64_t seconds = (millis + 500) / 1000;
    if (parsed.hasTime) {
        seconds = parsed.seconds;
        millis = parsed.seconds * 1000;
    }
    auto event = std::make_unique<CAgentEvent>();
    event->SetEventCode(parsed.code);
    event->SetSeverity(CAgentEvent::ToSeverity(level));
    event->SetTime(static_cast<int>(seconds));
    event->SetJTime(millis);
    event->SetData(parsed.data);
    return event;
}

// Counts of events never go negative: a sum beyond a long long stays at its
// largest rather than wrapping into a wrong count.
long long AddCounts(long long count, long long more)
{
    return count > LLONG_MAX - more ? LLONG_MAX : count + more;
}

// Adds at the end while there is room; counts the event lost otherwise.
void AddPending(std::unique_ptr<CAgentEvent> event)
{
    CPendingEvents& pending = Pending();
    std::lock_guard<std::recursive_mutex> lock(pending.lock);
    if (pending.events.size() < CAgentLogWatcher::s_MaxPending)
        pending.events.push_back(std::move(event));
    else
        ++pending.lost;
}

// A write that failed for the disk rather than for a lock.
bool IsWriteFailure(const wxSQLite3Exception& e)
{
    return e.GetErrorCode() == SQLITE_FULL || e.GetErrorCode() == SQLITE_IOERR;
}

// The work as one transaction, rolled back when it throws.
template <typename Work>
void InTransaction(CSqliteDatabase& database, Work work)
{
    database.Begin();
    try {
        work();
        database.Commit();
    } catch (const wxSQLite3Exception&) {
        try {
            database.Rollback();
        } catch (const wxSQLite3Exception&) {
            // The first failure is the one to report.
        }
        throw;
    }
}

} // namespace

std::vector<wxString> CFailureRun::Failed(const wxString& failure)
{
    if (failure.empty())
        return {};
    if (failure == m_failure) {
        ++m_count;
        return {};
    }
    std::vector<wxString> texts = End();
    m_failure = failure;
    m_count = 1;
    texts.push_back(failure);
    return texts;
}

std::vector<wxString> CFailureRun::End()
{
    std::vector<wxString> texts;
    if (m_count > 1)
        texts.push_back(wxString::Format(wxS("%s (%lld times in a row)"), m_failure, m_count));
    m_failure.clear();
    m_count = 0;
    return texts;
}

CAgentEventsReceipt::CAgentEventsReceipt() = default;

CAgentEventsReceipt::~CAgentEventsReceipt()
{
    if (m_pending.empty())
        return;
    // Undelivered: back to the front, older than anything that arrived since;
    // the newest events give way when the list is full.
    CPendingEvents& pending = Pending();
    std::lock_guard<std::recursive_mutex> lock(pending.lock);
    for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it)
        pending.events.push_front(std::move(*it));
    while (pending.events.size() > CAgentLogWatcher::s_MaxPending) {
        pending.events.pop_back();
        ++pending.lost;
    }
}

void CAgentEventsReceipt::Delivered(ZorRpc::CRunnable* owner)
{
    m_pending.clear();
    if (m_rows.empty())
        return;
    CSqliteDatabase database(owner);
    if (!database.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL))
        return;
    try {
        database.Begin();
        wxSQLite3Statement remove =
            database.PrepareStatement(wxS("DELETE FROM [") + EventsTable() + wxS("] WHERE rowid=?1 AND [jTime]=?2;"));
        for (const CStoredRow& row : m_rows) {
            remove.Bind(1, wxLongLong(row.rowId));
            remove.Bind(2, wxLongLong(row.jTime));
            remove.ExecuteUpdate();
            remove.Reset();
        }
        database.Commit();
        ++s_tableGeneration;
        m_rows.clear();
    } catch (const wxSQLite3Exception& e) {
        ZorRpc::LogError(L"!3010!%s", e.GetMessage());
    }
}

CAgentLogWatcher::CAgentLogWatcher()
{
    ZorRpc::SetLogOnCallingThread(true);
}

CAgentLogWatcher::~CAgentLogWatcher()
{
    ZorRpc::SetLogOnCallingThread(false);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Not through the log: its target is going.
        for (const wxString& text : m_storeFailures.End())
            WriteEventLogRecord({DATABASE_FAILURE_CODE, text});
        StorePendingAtStop();
        m_insert.reset();
        m_database.reset();
    }
    CPendingEvents& pending = Pending();
    std::lock_guard<std::recursive_mutex> lock(pending.lock);
    pending.events.clear();
}

void CAgentLogWatcher::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    CAgentEventText parsed = ParseAgentEventText(msg);
    for (const CEventLogRequest& request : parsed.eventLogRecords)
        WriteEventLogRecord(request);
    if (!parsed.isEvent) {
        wxLog::DoLogRecord(level, parsed.message, info);
        return;
    }
    std::unique_ptr<CAgentEvent> event = MakeEvent(parsed, level);
    std::vector<wxString> failures;
    if (t_storing) {
        AddPending(std::move(event));
    } else {
        std::lock_guard<std::mutex> lock(m_lock);
        wxString failure;
        const bool stored = Store(*event, failure);
        if (!stored)
            AddPending(std::move(event));
        // A full disk fails every event alike: the event log takes the run once.
        failures = stored ? m_storeFailures.End() : m_storeFailures.Failed(failure);
    }
    for (const wxString& failure : failures)
        ZorRpc::LogError(L"!3010!%s", failure);
    if (CAgentApp* app = FindAgentApp())
        app->RaiseAgentStatusLevel(StatusLevelOf(level));
    if (level <= wxLOG_Warning || (IsEnabled() && IsAllowedTraceMask(AppTraceCategory)))
        wxLog::DoLogRecord(level, parsed.message, info);
}

void CAgentLogWatcher::DoLogText(const wxString& msg)
{
    std::fprintf(stderr, "%s\n", static_cast<const char*>(msg.utf8_str()));
}

bool CAgentLogWatcher::Store(CAgentEvent& event, wxString& failure)
{
    t_storing = true;
    bool stored = false;
    if (OpenDatabase()) {
        stored = Write([&] { Insert(event); }, failure);
        if (stored && StoreBacklog())
            Write([&] { KeepWithinLimit(); }, failure);
        // A disk that has run full once may do so again: the log gives its
        // room back after every store.
        if (m_keepLogSmall)
            m_database->CheckpointAndTruncate();
    }
    t_storing = false;
    return stored;
}

template <typename Work>
bool CAgentLogWatcher::Write(Work work, wxString& failure)
{
    for (bool retried = false;; retried = true) {
        try {
            work();
            return true;
        } catch (const wxSQLite3Exception& e) {
            OnWriteFailed(e);
            // The checkpoint moves the log into the database, which has the
            // room for it that the log's own growth was refused.
            if (retried || !IsWriteFailure(e) || !m_database->CheckpointAndTruncate()) {
                failure = e.GetMessage();
                return false;
            }
        }
    }
}

void CAgentLogWatcher::StorePendingAtStop()
{
    // Nothing pending, nothing to open: a start that ends early leaves no database.
    if (PendingCount() == 0)
        return;
    t_storing = true;
    const bool stored = OpenDatabase() && StoreBacklog();
    t_storing = false;
    const long long left = PendingCount();
    if (stored || left == 0 || !m_lostEventCount)
        return;
    // Also an event-log record: the service's standard error goes nowhere.
    if (!m_lostEventCount->Write(left))
        ZorRpc::LogWarning(L"!3010!%I64d events that could not be stored are lost: their count could not be written "
                           L"to %s.",
                           left, m_lostEventCount->File());
    // The count is on file (or told lost), and the events go with the
    // watcher: a later watcher of this process must not count them again.
    CPendingEvents& pending = Pending();
    std::lock_guard<std::recursive_mutex> lock(pending.lock);
    pending.lost = 0;
}

long long CAgentLogWatcher::PendingCount()
{
    CPendingEvents& pending = Pending();
    std::lock_guard<std::recursive_mutex> lock(pending.lock);
    return static_cast<long long>(pending.events.size()) + pending.lost;
}

void CAgentLogWatcher::OnWriteFailed(const wxSQLite3Exception& e)
{
    if (IsWriteFailure(e))
        m_keepLogSmall = true;
    // What this handle knows of the table may not have been written.
    m_storedCount = -1;
}

bool CAgentLogWatcher::OpenDatabase()
{
    if (m_database)
        return true;
    FindLostEventCount();
    auto database = std::make_unique<CSqliteDatabase>();
    if (!database->Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL))
        return false;
    try {
        m_insert = std::make_unique<ZorRpc::CSqlStatement>(*database, CAgentEvent().GetSQLInsertStatement());
    } catch (const wxSQLite3Exception&) {
        // The next message tries again.
        return false;
    }
    m_database = std::move(database);
    m_maxStored = MaxStoredEvents();
    m_storedCount = -1;
    // While there is room: a stop on a full volume only writes it in place.
    m_lostEventCount->Reserve();
    return true;
}

void CAgentLogWatcher::FindLostEventCount()
{
    if (m_lostEventCount)
        return;
    wxString file;
    CSqliteDatabase::GetDatabaseFilename(DB_MAIN, file);
    if (file.empty())
        return;
    m_lostEventCount.emplace(file);
    const long long lost = m_lostEventCount->Read();
    if (lost <= 0)
        return;
    CPendingEvents& pending = Pending();
    std::lock_guard<std::recursive_mutex> lock(pending.lock);
    pending.lost = AddCounts(pending.lost, lost);
    m_lostCountOnFile = true;
}

void CAgentLogWatcher::Insert(CAgentEvent& event)
{
    try {
        event.SQLInsert(*m_insert);
        if (m_storedCount >= 0)
            ++m_storedCount;
    } catch (const wxSQLite3Exception&) {
        m_insert->Reset();
        throw;
    }
    m_insert->ClearBindings();
    m_insert->Reset();
}

void CAgentLogWatcher::RefreshWarning()
{
    if (m_storedCount < 0 || m_tableGeneration != s_tableGeneration)
        FindWarning();
}

void CAgentLogWatcher::FindWarning()
{
    m_tableGeneration = s_tableGeneration;
    m_storedCount = -1;
    m_warningRow = 0;
    m_dropped = 0;
    wxSQLite3Statement find = m_database->PrepareStatement(
        wxS("select rowid, [data] from [") + EventsTable() + wxS("] where [code]=?1 order by rowid desc limit 1;"));
    find.Bind(1, s_DroppedEventsCode);
    wxSQLite3ResultSet warning = find.ExecuteQuery();
    if (warning.NextRow()) {
        m_warningRow = warning.GetInt64(0).GetValue();
        warning.GetAsString(1).ToLongLong(&m_dropped);
    }
}

void CAgentLogWatcher::KeepWithinLimit()
{
    RefreshWarning();
    // The count kept here only errs high (the manager's collection deletes
    // through a handle of its own): it is read exactly before rows go.
    if (m_storedCount < 0 || m_storedCount > m_maxStored)
        m_storedCount = m_database->ExecuteScalar(wxS("select count(*) from [") + EventsTable() + wxS("];"));
    if (m_storedCount <= m_maxStored)
        return;
    // Room for the warning row too, when it is yet to come.
    const long long excess = m_storedCount - m_maxStored + (m_warningRow == 0 ? 1 : 0);
    // The rows go together with the count that tells of them.
    InTransaction(*m_database, [&] {
        wxSQLite3Statement remove = m_database->PrepareStatement(
            wxS("delete from [") + EventsTable() + wxS("] where rowid in (select rowid from [") + EventsTable() +
            wxS("] where rowid<>?1 order by rowid limit ?2);"));
        remove.Bind(1, wxLongLong(m_warningRow));
        remove.Bind(2, wxLongLong(excess));
        const int removed = remove.ExecuteUpdate();
        m_storedCount -= removed;
        RecordDropped(removed);
    });
}

void CAgentLogWatcher::RecordDropped(long long dropped)
{
    const std::int64_t millis = ZorRpc::TimeNowMillis();
    const int seconds = static_cast<int>((millis + 500) / 1000);
    if (m_warningRow != 0) {
        wxSQLite3Statement update = m_database->PrepareStatement(
            wxS("update [") + EventsTable() + wxS("] set [data]=?1, [time]=?2, [jTime]=?3 where rowid=?4 and [code]=?5;"));
        update.Bind(1, ZorRpc::toString(AddCounts(m_dropped, dropped)));
        update.Bind(2, seconds);
        update.Bind(3, wxLongLong(millis));
        update.Bind(4, wxLongLong(m_warningRow));
        update.Bind(5, s_DroppedEventsCode);
        if (update.ExecuteUpdate() == 1) {
            m_dropped = AddCounts(m_dropped, dropped);
            return;
        }
        // The manager collected the warning: a new one counts from here.
        m_dropped = 0;
    }
    m_dropped = AddCounts(m_dropped, dropped);
    CAgentEvent warning;
    warning.SetEventCode(s_DroppedEventsCode);
    warning.SetSeverity(CAgentEvent::ToSeverity(wxLOG_Warning));
    warning.SetTime(seconds);
    warning.SetJTime(millis);
    warning.SetData(ZorRpc::toString(m_dropped));
    Insert(warning);
    m_warningRow = m_database->GetLastRowId().GetValue();
    if (CAgentApp* app = FindAgentApp())
        app->RaiseAgentStatusLevel(STATUS_LEVEL_WARNING);
}

bool CAgentLogWatcher::StoreBacklog()
{
    CPendingEvents& pending = Pending();
    std::lock_guard<std::recursive_mutex> lock(pending.lock);
    if (pending.events.empty() && pending.lost == 0)
        return true;
    // Events that the store itself logs join the list meanwhile, behind these.
    const size_t count = pending.events.size();
    const long long lost = pending.lost;
    // One transaction: the log takes the pages of the backlog once rather
    // than two for each event, and a failure leaves every event pending.
    wxString failure;
    const bool stored = Write(
        [&] {
            InTransaction(*m_database, [&] {
                for (size_t i = 0; i < count; ++i)
                    Insert(*pending.events[i]);
                if (lost > 0) {
                    RefreshWarning();
                    RecordDropped(lost);
                }
            });
        },
        failure);
    // Else the backlog waits for the next event that can be stored.
    if (!stored)
        return false;
    pending.events.erase(pending.events.begin(), pending.events.begin() + static_cast<std::ptrdiff_t>(count));
    pending.lost -= lost;
    if (m_lostCountOnFile && lost > 0)
        m_lostCountOnFile = !m_lostEventCount->Write(0);
    return true;
}

void CAgentLogWatcher::GetAgentEvents(CAgentEvents& events, ZorRpc::CRunnable* owner, CAgentEventsReceipt& receipt)
{
    events.SetToDefaults();
    {
        CPendingEvents& pending = Pending();
        std::lock_guard<std::recursive_mutex> lock(pending.lock);
        for (std::unique_ptr<CAgentEvent>& event : pending.events) {
            receipt.m_pending.push_back(std::make_unique<CAgentEvent>(*event));
            events.Append(event.release());
        }
        pending.events.clear();
    }
    CSqliteDatabase database(owner);
    if (!database.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL))
        return;
    try {
        wxSQLite3ResultSet rows = database.ExecuteQuery(wxS("select rowid, * from [") + EventsTable() +
                                                        wxS("] order by [jTime];"));
        while (rows.NextRow()) {
            auto event = std::make_unique<CAgentEvent>();
            event->SQLLoad(rows);
            receipt.m_rows.push_back({rows.GetInt64(0).GetValue(), event->GetJTime()});
            events.Append(event.release());
        }
    } catch (const wxSQLite3Exception& e) {
        ZorRpc::LogError(L"!3010!%s", e.GetMessage());
    }
}

void CAgentLogWatcher::ClearAgentEvents()
{
    CSqliteDatabase database;
    if (!database.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL))
        return;
    try {
        database.ExecuteUpdate(wxS("delete from [") + EventsTable() + wxS("];"));
        ++s_tableGeneration;
    } catch (const wxSQLite3Exception& e) {
        ZorRpc::LogError(L"!3010!%s", e.GetMessage());
    }
}

void CAgentLogWatcher::ImportAgentEvents(CAgentEvents& events)
{
    for (CAgentEvent* event : events)
        event->SetJTime(static_cast<std::int64_t>(event->GetTime()) * 1000);
    CSqliteDatabase database;
    if (!database.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL))
        return;
    try {
        database.Begin();
        events.SQLInsert(database);
        database.Commit();
        ++s_tableGeneration;
    } catch (const wxSQLite3Exception& e) {
        ZorRpc::LogError(L"!3010!%s", e.GetMessage());
    }
}

} // namespace ZorAgent
