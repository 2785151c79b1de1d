// What the manager reads of integrity monitoring: the integrity events and the
// entity records with their attributes, each purged behind the marks the
// manager confirmed; and the reset that new credentials bring.
#include <memory>
#include <vector>

#include "core/AgentApp.h"
#include "core/EventTableQuery.h"
#include "core/SqliteDatabase.h"
#include "host/FileAttributes.h"
#include "integrity/SystemIntegrityThread.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/integrity/Entities.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/integrity/SqlEntities.h"
#include "rpc/integrity/SqlScans.h"
#include "rpc/status/Events.h"

namespace ZorAgent {

namespace {

const wchar_t* const TRACE = L"SysI";
const wchar_t* const STATS_TRACE = L"SysI-Stats";
const wchar_t* const SCAN_IN_PROGRESS = L"Integrity scan in progress";
constexpr std::uint32_t SLOW_MS = 20;
constexpr std::uint32_t SLOW_ATTRIBUTES_MS = 50;
// Free pages after a purge beyond which the file is compacted.
constexpr int VACUUM_FREE_PAGES = 1023;

// The manager keeps the 2000 events below its mark.
const CEventTable INTEGRITY_EVENTS = {DB_INTEGRITY,      L"IntegrityEvents", L"integrityEventId", L"recorded", 2000,
                                      STATS_TRACE, L"Error opening integrity monitoring database"};

// Attributes holding Windows file times, which the manager takes in
// milliseconds since 1970.
bool IsFileTimeAttribute(const wxString& name)
{
    return name == wxS("lastModified") || name == wxS("created") || name == wxS("lastAccessed");
}

// Without an app object, no scan counts as running.
bool ScannersRun()
{
    CAgentApp* app = FindAgentApp();
    return app && app->IsIntegrityScanInProgress();
}

// Change 5 (retired records) is known to managers from 7.0.130 on.
bool ManagerKnowsRetiredRecords()
{
    // Without an app object, the manager is treated as not knowing change 5, so such events are
    // deleted rather than sent.
    const CAgentApp* app = FindAgentApp();
    return app && app->IsHVMVersionAtLeast(7, 0, 130);
}

// The events of the query, oldest first, up to the first that names a record
// the manager has not fetched yet; change-5 events are deleted instead for
// a manager that does not know them.
template <typename Event>
void LoadEvents(CSqliteDatabase& database, const wxString& query, std::int64_t lastEntityId,
                ZorRpc::XMLObjectList& events)
{
    // Checked once per batch, before any row is read.
    const bool knowsRetired = ManagerKnowsRetiredRecords();
    std::vector<std::int64_t> withheld;
    wxSQLite3ResultSet rows = database.ExecuteQuery(query);
    while (rows.NextRow()) {
        auto event = std::make_unique<Event>();
        // A row that fails to load ends the batch; it and the rows after it stay for a later call.
        if (!event->SQLLoad(rows))
            break;
        // A lastEntityId of 0 turns the check off. Example: with mark 500, an event naming record
        // 501 stops loading there, so the manager fetches record 501 before seeing the event, and
        // no later event is sent ahead of it.
        if (lastEntityId != 0 && (event->GetWasEntity() > lastEntityId || event->GetIsEntity() > lastEntityId))
            break;
        // Withheld events are not sent, and their ids are kept for deletion after the query.
        if (!knowsRetired && event->GetChange() == ZorRpc::CIntegrityEvent::edRemovedFromBaseline) {
            withheld.push_back(event->GetIntegrityEventId());
            continue;
        }
        // The list takes ownership of the event object.
        events.Children().Append(event.release());
    }
    // The deletes run only after the result set is finalized, so the table is not changed while
    // its rows are being stepped.
    rows.Finalize();
    for (const std::int64_t id : withheld)
        database.ExecuteUpdate(ZorRpc::Format(L"DELETE FROM [%s] WHERE [%s]=%I64d;", INTEGRITY_EVENTS.table,
                                              INTEGRITY_EVENTS.idColumn, id));
}

void LoadAttributes(wxSQLite3Statement& select, ZorRpc::CEntity& entity)
{
    const std::uint32_t start = ZorRpc::SystemTickCount();
    // The entity id binds to ?1 of the statement prepared once in GetEntities and reused for every
    // entity.
    select.Bind(1, wxLongLong(entity.GetId()));
    // Finalizing the rows would finalize the statement: it is reset instead.
    wxSQLite3ResultSet rows = select.ExecuteQuery();
    // One row object serves every attribute; SetToDefaults clears what the previous row left
    // behind.
    ZorRpc::CSqlAttribute row;
    while (rows.NextRow()) {
        row.SetToDefaults();
        // An attribute row that fails to load is skipped, and the rest of the entity's attributes
        // still load.
        if (!row.SQLLoad(rows))
            continue;
        auto* attribute = new ZorRpc::CEntityAttribute();
        attribute->SetName(row.GetName());
        unsigned long long fileTime = 0;
        // A time is converted only when the value parses as an unsigned integer; anything else
        // passes on as stored.
        if (IsFileTimeAttribute(row.GetName()) && row.GetValue().ToULongLong(&fileTime))
            attribute->SetValue(ZorRpc::toString(static_cast<long long>(FileTimeToUnixMillis(fileTime))));
        else
            attribute->SetValue(row.GetValue());
        if (row.HasFriendlyValue())
            attribute->SetFriendlyValue(row.GetFriendlyValue());
        entity.m_Attributes.Append(attribute);
    }
    // The reset lets the next entity bind and run the same statement.
    select.Reset();
    // Unsigned subtraction still gives the right span when the tick counter wraps between the two
    // readings.
    const std::uint32_t elapsed = ZorRpc::SystemTickCount() - start;
    if (elapsed >= SLOW_ATTRIBUTES_MS)
        ZorRpc::LogTrace(STATS_TRACE, L"%u msec loading %Id attribute records for %s entity %s", elapsed,
                         entity.m_Attributes.GetCount(), entity.GetType(), entity.GetKey());
}

// Scan markers and records whose scan has not finished them are no entities yet.
bool IsFinishedRecord(const ZorRpc::CSqlEntity& row)
{
    // A record must have a non-empty key, a rule id and a non-empty attribute hash.
    return !row.GetKey().empty() && row.GetIntegrityRuleId() != 0 && row.GetAttributeHash().GetDataLen() != 0;
}

// Compacts the file when the purge left enough free pages and no scan runs, then closes it.
void CloseAfterPurge(CSqliteDatabase& database, int purged)
{
    // Vacuuming needs all three: the purge removed rows, no scan is running, and more than 1023
    // pages are free.
    if (purged > 0 && !ScannersRun() && database.GetFreelistCount() > VACUUM_FREE_PAGES)
        database.Vacuum();
    database.Close();
}

void ReportFailure(const wchar_t* operation, const wxSQLite3Exception& e, int& status, wxString& message)
{
    ZorRpc::LogError(L"!3010!%s() error accessing si.db: %s", operation, e.GetMessage());
    // Every database error reaches the manager as status 500 with the exception's text.
    status = 500;
    message = e.GetMessage();
}

ZorRpc::CEntity* NewEntity(const ZorRpc::CSqlEntity& row)
{
    auto* entity = new ZorRpc::CEntity();
    entity->SetId(row.GetEntityId());
    entity->SetType(row.GetEntityType());
    entity->SetIntegrityRuleId(row.GetIntegrityRuleId());
    entity->SetKey(row.GetKey());
    entity->SetFingerprinted(row.GetWhenScanned());
    entity->SetFastHash(ZorRpc::toHexString(row.GetAttributeHash(), true));
    return entity;
}

} // namespace

ZorRpc::CEvents* CSystemIntegrityThread::GetEvents(ZorRpc::CRunnable* caller, std::int64_t lastId,
                                                   std::int64_t lastEntityId, std::int64_t fromTime,
                                                   std::int64_t toTime, int limit, int& status, wxString& message)
{
    // A time-range query is served even while a scan runs; the incremental query is refused with
    // status left unchanged.
    const bool timeRange = fromTime > 0 || toTime > 0;
    if (!timeRange && ScannersRun()) {
        message = SCAN_IN_PROGRESS;
        return nullptr;
    }
    CSqliteDatabase database(caller, TRACE);
    if (!database.Open(DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL)) {
        status = 500;
        message = INTEGRITY_EVENTS.openError;
        return nullptr;
    }
    try {
        auto result = std::make_unique<ZorRpc::CEvents>();
        // The purge and the read share one transaction and only take effect at the commit below.
        database.Begin(WXSQLITE_TRANSACTION_DEFERRED);
        // Removes events the manager confirmed up to lastId, keeping the amount the table
        // description allows.
        const int purged = PurgeEventRows(database, INTEGRITY_EVENTS, lastId);
        const std::uint32_t start = ZorRpc::SystemTickCount();
        const wxString query = EventRowsQuery(INTEGRITY_EVENTS, lastId, fromTime, toTime, EventRowLimit(limit));
        size_t loaded = 0;
        // A time-range query returns the SQL event form; the incremental query returns the plain
        // event form.
        if (timeRange) {
            // The result owns the list before loading starts, so an exception during loading frees
            // both through the unique_ptr.
            auto* events = new ZorRpc::CSqlIntegrityEvents();
            result->AddEvents(events);
            LoadEvents<ZorRpc::CSqlIntegrityEvent>(database, query, lastEntityId, *events);
            loaded = events->GetCount();
        } else {
            auto* events = new ZorRpc::CIntegrityEvents();
            result->AddEvents(events);
            LoadEvents<ZorRpc::CIntegrityEvent>(database, query, lastEntityId, *events);
            loaded = events->GetCount();
        }
        const std::uint32_t elapsed = ZorRpc::SystemTickCount() - start;
        if (elapsed > SLOW_MS)
            ZorRpc::LogTrace(STATS_TRACE, L"%u msec loading %Id integrity event records.", elapsed, loaded);
        database.Commit();
        CloseAfterPurge(database, purged);
        return result.release();
    } catch (const wxSQLite3Exception& e) {
        ReportFailure(L"GetEvents", e, status, message);
        return nullptr;
    }
}

ZorRpc::CEntitys* CSystemIntegrityThread::GetEntities(ZorRpc::CRunnable* caller, std::int64_t lastEntityId,
                                                      int limit, int& status, wxString& message)
{
    if (ScannersRun()) {
        message = SCAN_IN_PROGRESS;
        return nullptr;
    }
    CSqliteDatabase database(caller, TRACE);
    if (!database.Open(DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL)) {
        status = 500;
        message = wxS("Error opening integrity monitoring database.");
        return nullptr;
    }
    try {
        const ZorRpc::CSqlEntity columns;
        const wxString entitys = columns.GetElementName() + wxString(wxS("s"));
        std::uint32_t start = ZorRpc::SystemTickCount();
        // Below the confirmed mark, only records that were superseded (positive id) or retired
        // (-1) are deleted; records whose supercededBy is null or zero stay.
        const int purged = database.ExecuteUpdate(ZorRpc::Format(
            L"DELETE FROM [%s] WHERE [%s]<=%I64d AND ([%s]=-1 OR [%s]>0);", entitys, columns.AttrEntityId(),
            lastEntityId, columns.AttrSupercededBy(), columns.AttrSupercededBy()));
        std::uint32_t elapsed = ZorRpc::SystemTickCount() - start;
        if (elapsed > SLOW_MS)
            ZorRpc::LogTrace(STATS_TRACE, L"%u msec purging %d entity records.", elapsed, purged);

        start = ZorRpc::SystemTickCount();
        // Every record above the mark comes in id order; the limit is applied while stepping, not
        // in SQL.
        wxSQLite3ResultSet rows =
            database.ExecuteQuery(ZorRpc::Format(L"SELECT * FROM [%s] WHERE [%s]>%I64d ORDER BY [%s];", entitys,
                                                 columns.AttrEntityId(), lastEntityId, columns.AttrEntityId()));
        elapsed = ZorRpc::SystemTickCount() - start;
        if (elapsed > SLOW_MS)
            ZorRpc::LogTrace(STATS_TRACE, L"%u msec fetching entity records.", elapsed);

        const ZorRpc::CSqlAttribute attributeColumns;
        wxSQLite3Statement attributes = database.PrepareStatement(
            ZorRpc::Format(L"SELECT * FROM [%ss] WHERE [%s]=?1 ORDER BY [%s];", attributeColumns.GetElementName(),
                           attributeColumns.AttrEntityId(), attributeColumns.AttrName()));
        // A limit below 1 still returns up to one entity.
        const size_t wanted = limit < 1 ? 1 : static_cast<size_t>(limit);
        auto result = std::make_unique<ZorRpc::CEntitys>();
        ZorRpc::CSqlEntity row;
        // The count is checked before NextRow, so no row past the limit is stepped; unfinished
        // records are skipped and do not count.
        while (result->GetCount() < wanted && rows.NextRow()) {
            row.SetToDefaults();
            if (!row.SQLLoad(rows) || !IsFinishedRecord(row))
                continue;
            ZorRpc::CEntity* entity = NewEntity(row);
            // The entity is appended before its attributes load, so the result owns it if loading
            // throws.
            result->Append(entity);
            LoadAttributes(attributes, *entity);
        }
        rows.Finalize();
        attributes.Finalize();
        CloseAfterPurge(database, purged);
        return result.release();
    } catch (const wxSQLite3Exception& e) {
        ReportFailure(L"GetEntities", e, status, message);
        return nullptr;
    }
}

void CSystemIntegrityThread::OnActivation(ZorRpc::CRunnable* caller)
{
    ZorRpc::LogTrace(TRACE, L"OnActivation()");
    // Scanners are stopped and their queue emptied before any table is cleared, so no scan writes
    // into the emptied database.
    StopScanners();
    DeleteQueuedScanners();
    {
        // Pending requests are dropped under the request lock, so none can start a new scan
        // afterward.
        std::lock_guard<std::mutex> lock(m_requestLock);
        m_requestedRuleIds.clear();
        m_scanForChangesRequested = false;
        m_onChangeScanDue = false;
        m_rebuildBaselineRequested = false;
        m_pendingSetsScanRequested = false;
    }
    requestExit();

    CSqliteDatabase database(caller, TRACE);
    // If the database cannot be opened, only the in-memory reset has happened.
    if (!database.Open(DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL))
        return;
    try {
        // The triggers take the attributes, subscans, scopes, sets, includes
        // and excludes with them; pending real-time changes stay.
        const wxString tables[] = {ZorRpc::CSqlEntitys::ElementName(), ZorRpc::CSqlScans::ElementName(),
                                   ZorRpc::CSqlIntegrityRules().GetElementName(), INTEGRITY_EVENTS.table};
        database.Begin(WXSQLITE_TRANSACTION_DEFERRED);
        for (const wxString& table : tables)
            database.ExecuteUpdate(ZorRpc::Format(L"DELETE FROM [%s];", table));
        database.Commit();
        // Every table was just emptied, so the file is compacted without checking free pages.
        database.Vacuum();
        database.Close();
    } catch (const wxSQLite3Exception& e) {
        // Errors are only logged; the caller gets no failure.
        ZorRpc::LogError(L"!3010!OnActivation() error accessing si.db: %s", e.GetMessage());
    }
}

} // namespace ZorAgent
