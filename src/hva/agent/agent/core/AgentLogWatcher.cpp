#include "core/AgentLogWatcher.h"

#include <cstdio>
#include <deque>

#include "core/AgentApp.h"
#include "core/AgentEventText.h"
#include "core/SqliteDatabase.h"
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

// Adds at the end (or, for events given back, at the front) while there is room.
void AddPending(std::unique_ptr<CAgentEvent> event)
{
    CPendingEvents& pending = Pending();
    std::lock_guard<std::recursive_mutex> lock(pending.lock);
    if (pending.events.size() < CAgentLogWatcher::s_MaxPending)
        pending.events.push_back(std::move(event));
}

} // namespace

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
    while (pending.events.size() > CAgentLogWatcher::s_MaxPending)
        pending.events.pop_back();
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
    wxString failure;
    if (t_storing) {
        AddPending(std::move(event));
    } else {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!Store(*event, failure))
            AddPending(std::move(event));
    }
    if (!failure.empty())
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
        try {
            Insert(event);
            stored = true;
            StorePending();
        } catch (const wxSQLite3Exception& e) {
            failure = e.GetMessage();
        }
    }
    t_storing = false;
    return stored;
}

bool CAgentLogWatcher::OpenDatabase()
{
    if (m_database)
        return true;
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
    return true;
}

void CAgentLogWatcher::Insert(CAgentEvent& event)
{
    try {
        event.SQLInsert(*m_insert);
    } catch (const wxSQLite3Exception&) {
        m_insert->Reset();
        throw;
    }
    m_insert->ClearBindings();
    m_insert->Reset();
}

void CAgentLogWatcher::StorePending()
{
    CPendingEvents& pending = Pending();
    std::lock_guard<std::recursive_mutex> lock(pending.lock);
    try {
        while (!pending.events.empty()) {
            Insert(*pending.events.front());
            pending.events.pop_front();
        }
    } catch (const wxSQLite3Exception&) {
        // The rest stays pending for the next event that can be stored.
    }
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
    } catch (const wxSQLite3Exception& e) {
        ZorRpc::LogError(L"!3010!%s", e.GetMessage());
    }
}

} // namespace ZorAgent
