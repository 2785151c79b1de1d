// The scheduler's rule pass and the life of a scan row: rules brought in line
// with the configuration, scans created with their scope and subscans, closed
// and reported as the agent events 8000 (baseline of all rules), 8001
// (baseline of some rules) and 8002 (scan for changes).
#include <algorithm>
#include <iterator>
#include <vector>

#include <wx/filename.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "core/SqliteDatabase.h"
#include "integrity/IntegrityEntityTypes.h"
#include "integrity/IntegrityRuleStore.h"
#include "integrity/IntegrityScanThread.h"
#include "integrity/SystemIntegrityThread.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/integrity/SqlChanges.h"
#include "rpc/integrity/SqlEntities.h"
#include "rpc/integrity/SqlEntitySets.h"
#include "rpc/integrity/SqlScans.h"

namespace ZorAgent {

namespace {

// Trace categories: one for general progress, one for timings of steps slower than SLOW_MS.
const wchar_t* const TRACE = L"SysI";
const wchar_t* const STATS_TRACE = L"SysI-Stats";
// Steps taking more than 20 ms are traced as slow; exactly 20 is not.
constexpr std::uint32_t SLOW_MS = 20;
constexpr std::int64_t HOUR_MS = 3600000;

// The change monitor watches these types as they change; a poll would only
// repeat its work.
const wchar_t* const MONITORED_TYPES[] = {L"File", L"Directory", L"Process", L"RegistryKey", L"RegistryValue"};

// The first column of the first row as a number; 0 for none or null.
std::int64_t QueryNumber(CSqliteDatabase& database, const wxString& sql)
{
    wxSQLite3ResultSet rows = database.ExecuteQuery(sql);
    // SUM over no rows gives a single NULL row, which comes out as 0, just like an empty result.
    return rows.NextRow() && !rows.IsNull(0) ? rows.GetInt64(0).GetValue() : 0;
}

void TraceIfSlow(std::uint32_t start, const wchar_t* format)
{
    // Unsigned subtraction gives the right elapsed time even when the tick counter wraps between
    // the two reads.
    const std::uint32_t elapsed = ZorRpc::SystemTickCount() - start;
    if (elapsed > SLOW_MS)
        ZorRpc::LogTrace(STATS_TRACE, format, elapsed);
}

// "MM:SS.mmm" in total minutes, or "HH:MM:SS.mmm" beyond an hour.
wxString DurationText(std::int64_t ms)
{
    // A negative duration, such as an end time before the start, shows as zero.
    if (ms < 0)
        ms = 0;
    const int millis = static_cast<int>(ms % 1000);
    const int seconds = static_cast<int>(ms / 1000 % 60);
    // Examples: 3723456 ms gives "01:02:03.456" and 125000 ms gives "02:05.000". Exactly 3600000
    // is not beyond an hour, so it gives "60:00.000".
    if (ms > HOUR_MS)
        return ZorRpc::Format(L"%02d:%02d:%02d.%03d", static_cast<int>(ms / HOUR_MS),
                              static_cast<int>(ms / 60000 % 60), seconds, millis);
    return ZorRpc::Format(L"%02d:%02d.%03d", static_cast<int>(ms / 60000), seconds, millis);
}

// Returns null when the id is not among the configured rules.
const ZorRpc::CIntegrityRule* FindRule(const ZorRpc::CIntegrityRules& rules, int id)
{
    for (const ZorRpc::CIntegrityRule* rule : rules) {
        if (rule->GetID() == id)
            return rule;
    }
    return nullptr;
}

bool IsTestMode()
{
    const CAgentApp* app = FindAgentApp();
    // Without an app object, the agent is treated as not in test mode.
    return app && app->IsTestMode();
}

void HeartbeatNow()
{
    if (CAgentApp* app = FindAgentApp())
        app->HeartbeatNow();
}

} // namespace

// Brings the rule table in line with the configuration in one transaction. A stored rule that
// IsRuleUnchanged accepts is kept; every other stored rule is deleted and its entities retired.
// Each configured rule not kept, whether new or changed, is added. Changed and new rules become
// the requested rules of a baseline, while a rule dropped from the configuration is only deleted.
void CSystemIntegrityThread::OnRulesChangedHaveLock()
{
    ZorRpc::LogTrace(TRACE, L"OnRulesChangedHaveLock()");
    const std::uint32_t passStart = ZorRpc::SystemTickCount();
    // Requests from an earlier pass are dropped, because this pass recomputes them.
    m_requestedRuleIds.clear();

    // A pass runs only while the agent has its configuration store.
    CConfigUpdateThread& store = *GetAgentApp().GetConfigUpdateThread();
    wxString shorthand;
    store.GetIntegritySettings(m_allowOnChange, m_backoffMinMs, m_backoffMaxMs, m_freeMbMin, shorthand);
    if (shorthand.empty())
        shorthand = wxS("sha1");
    // On the first pass there is no earlier choice, so the old choice is taken to be the new one
    // and no rule counts as changed for the digest choice alone.
    const wxString oldShorthand = m_contentShorthand.empty() ? shorthand : m_contentShorthand;
    m_contentShorthand = shorthand;

    ZorRpc::CIntegrityRules configured;
    store.GetIntegrityRules(configured);
    ZorRpc::CSqlIntegrityRules stored;
    {
        wxSQLite3ResultSet rows =
            m_database->ExecuteQuery(ZorRpc::Format(L"SELECT * FROM [%s];", stored.GetElementName()));
        stored.SQLLoad(rows);
    }
    CIntegrityRuleStore ruleStore(*m_database, m_contentShorthand);
    // Deletions, retirement and additions share one immediate transaction, committed only after
    // the requested set is settled.
    m_database->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);

    ZorRpc::Int64Set kept(100);
    ZorRpc::Int64Set deleted(100);
    for (const ZorRpc::CSqlIntegrityRule* row : stored) {
        const ZorRpc::CIntegrityRule* rule = FindRule(configured, row->GetIntegrityRuleId());
        // A rule changed in the configuration is deleted here and added back below, so its old
        // entities are retired and it gets a fresh baseline.
        if (rule && IsRuleUnchanged(*rule, *row, ruleStore, oldShorthand)) {
            kept.insert(row->GetIntegrityRuleId());
            continue;
        }
        deleted.insert(row->GetIntegrityRuleId());
        row->SQLDelete(*m_database, nullptr);
        if (rule)
            m_requestedRuleIds.insert(row->GetIntegrityRuleId());
    }

    if (!deleted.empty()) {
        const ZorRpc::CSqlEntity entity;
        ZorRpc::LogTrace(TRACE, L"Setting %s column to -1 in old entity records.", entity.AttrSupercededBy());
        const std::uint32_t start = ZorRpc::SystemTickCount();
        // Only entities not yet superseded that belong to a deleted rule are touched. The returned
        // count feeds the slow-step trace.
        const int retired = CIntegrityScanThread::RetireEntities(
            *m_database, ZorRpc::Format(L"[%s] ISNULL AND [%s] IN %s", entity.AttrSupercededBy(),
                                        entity.AttrIntegrityRuleId(), Int64SetToSqlList(deleted)));
        const std::uint32_t elapsed = ZorRpc::SystemTickCount() - start;
        if (elapsed > SLOW_MS)
            ZorRpc::LogTrace(STATS_TRACE, L"%u msec to set the %s column to -1 in %d old entity records", elapsed,
                             entity.AttrSupercededBy(), retired);
    }

    // Skips kept rules. The rest are the new and changed rules; a changed id already requested
    // above is not duplicated in the set.
    for (const ZorRpc::CIntegrityRule* rule : configured) {
        if (kept.count(rule->GetID()) != 0)
            continue;
        ruleStore.AddRuleToDb(*rule);
        m_requestedRuleIds.insert(rule->GetID());
    }
    m_ruleProblemsReported = ruleStore.RuleProblemsReported();
    // Rule problems prompt an immediate heartbeat.
    if (m_ruleProblemsReported)
        HeartbeatNow();

    // The on-change poll timing restarts from the end of this pass.
    m_lastOnChangeScanEnd = ZorRpc::SystemTickCount();
    m_onChangeSubscanCount = -1;
    if (!m_requestedRuleIds.empty()) {
        m_rebuildBaselineRequested = true;
        // Every rule: a baseline of everything.
        if (m_requestedRuleIds.size() == configured.GetCount())
            m_requestedRuleIds.clear();
    }
    m_database->Commit();
    // Only now: a pass that found no room in si.db runs again.
    m_rulesChanged = false;
    TraceIfSlow(passStart, L"%u msec to process integrity rule changes.");
}

// A rule counts as unchanged only when hash, on-change permission, identifier, name, severity and
// stored search bases all match. A new digest choice makes it changed only when
// RuleContentHashSelectionChanged reports that the rule's content hashing is affected.
bool CSystemIntegrityThread::IsRuleUnchanged(const ZorRpc::CIntegrityRule& configured,
                                             const ZorRpc::CIntegrityRule& stored, CIntegrityRuleStore& store,
                                             const wxString& oldShorthand)
{
    if (configured.GetHash() != stored.GetHash() || configured.GetAllowOnChange() != stored.GetAllowOnChange() ||
        configured.GetIdentifier() != stored.GetIdentifier() || configured.GetName() != stored.GetName() ||
        configured.GetSeverity() != stored.GetSeverity() || BasesChanged(configured, store))
        return false;
    return oldShorthand == m_contentShorthand ||
           !RuleContentHashSelectionChanged(configured, oldShorthand, m_contentShorthand);
}

// Returns true when any kind of set the rule has no longer matches what is stored. Each stored
// base is expanded again and must give the stored search base, and the number of stored rows must
// equal the rule's count of that kind. Kinds of which the rule has no sets are not checked.
// Example: a rule with two registry key sets but one stored row counts as changed.
bool CSystemIntegrityThread::BasesChanged(const ZorRpc::CIntegrityRule& rule, CIntegrityRuleStore& store)
{
    const ZorRpc::CSqlDirectoryEntitySet path;
    const ZorRpc::CSqlRegistryKeyEntitySet key;
    const struct {
        size_t sets;
        wxString table;
        wxString base;
        wxString searchBase;
        bool fileSystem;
    } kinds[] = {
        {rule.m_DirSets.GetCount(), ZorRpc::CSqlDirectoryEntitySets::ElementName(), path.AttrDirectory(),
         path.AttrDirectorySearchBase(), true},
        {rule.m_FileSets.GetCount(), ZorRpc::CSqlFileEntitySets::ElementName(), path.AttrDirectory(),
         path.AttrDirectorySearchBase(), true},
        {rule.m_RegistryKeySets.GetCount(), ZorRpc::CSqlRegistryKeyEntitySets::ElementName(), key.AttrRegistryKey(),
         key.AttrRegistryKeySearchBase(), false},
        {rule.m_RegistryValueSets.GetCount(), ZorRpc::CSqlRegistryValueEntitySets::ElementName(),
         key.AttrRegistryKey(), key.AttrRegistryKeySearchBase(), false},
    };
    for (const auto& kind : kinds) {
        if (kind.sets == 0)
            continue;
        // Registry paths compare without regard to case, file-system paths as the file system does.
        const bool caseSensitive = kind.fileSystem && wxFileName::IsCaseSensitive();
        wxSQLite3ResultSet rows = m_database->ExecuteQuery(
            ZorRpc::Format(L"SELECT [%s],[%s] FROM [%s] WHERE [%s]=%d;", kind.base, kind.searchBase, kind.table,
                           path.AttrIntegrityRuleId(), rule.GetID()));
        size_t count = 0;
        while (rows.NextRow()) {
            ++count;
            CSplitBase split;
            // A base that no longer expands, or that expands to a different search base, marks the
            // rule as changed at once.
            if (!store.ExpandBase(rule, rows.GetString(0), kind.fileSystem, false, split) ||
                !split.searchBase.IsSameAs(rows.GetString(1), caseSensitive))
                return true;
        }
        if (count != kind.sets)
            return true;
    }
    return false;
}

// Creates and starts a scan. The scan row, its rule scope and one subscan per entity type are
// written in one transaction, and the scanners are queued after the commit. A scan that gets no
// subscan, or whose subscans find no scanner, is closed at once. Every request flag is cleared at
// the end, so any other pending request is taken as satisfied by this scan.
void CSystemIntegrityThread::InitiateScanHaveLock()
{
    ZorRpc::LogTrace(TRACE, L"InitiateScanHaveLock()");
    DeleteQueuedScanners();
    m_database->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    const int scanType = ScanTypeRequestedHaveLock();
    ZorRpc::CSqlScan scan;
    scan.SetStartTime(ZorRpc::TimeNowMillis());
    scan.SetEndTimeNull(true);
    // The start marker records the position in the entity id sequence, so that
    // ReportScanCompletion can count entities added during the scan.
    scan.SetStartingHighestExistingEntityId(NextEntityIdMarker(L"-ScanStart-"));
    scan.SetEndingHighestExistingEntityIdNull(true);
    scan.SetScanType(static_cast<ZorRpc::CSqlScan::_ScanType>(scanType));
    scan.SQLInsert(*m_database, nullptr);
    const std::int64_t scanId = scan.GetScanId();

    const int ruleRows = ScopeScanHaveLock(scanId, scanType);
    // An on-change poll with no rule that allows on-change gets no subscans; every other scan type
    // always tries to create them.
    const bool subscansWanted = scanType != ZorRpc::CSqlScan::stOnChangePoll || ruleRows > 0;
    const int subscans = subscansWanted ? CreateSubscans(scanId, scanType) : 0;
    m_database->Commit();
    // The poll's subscan count is kept; OnRulesChangedHaveLock sets it back to -1.
    if (scanType == ZorRpc::CSqlScan::stOnChangePoll)
        m_onChangeSubscanCount = subscans;
    // A scan none of whose types has a scanner here would stay open for ever.
    if (subscans == 0 || QueueScanners() == 0)
        EndScanAtOnce(scanId, scanType, ruleRows > 0);

    m_scanForChangesRequested = false;
    m_onChangeScanDue = false;
    m_rebuildBaselineRequested = false;
    m_pendingSetsScanRequested = false;
    m_realtimeChangesPending = false;
}

// Priority order: a baseline wins over a scan for changes, which wins over an on-change poll. With
// no request at all, the scan handles real-time changes.
int CSystemIntegrityThread::ScanTypeRequestedHaveLock() const
{
    if (m_rebuildBaselineRequested)
        return ZorRpc::CSqlScan::stRebuildBaseline;
    if (m_scanForChangesRequested || m_pendingSetsScanRequested)
        return ZorRpc::CSqlScan::stScanForChanges;
    if (m_onChangeScanDue)
        return ZorRpc::CSqlScan::stOnChangePoll;
    return ZorRpc::CSqlScan::stRealtimeChanges;
}

// Writes the rules a scan covers and returns how many rows it wrote; a real-time scan never has
// any. An on-change poll covers every rule whose allowOnChange column is 1, copied by a single
// INSERT ... SELECT.
int CSystemIntegrityThread::ScopeScanHaveLock(std::int64_t scanId, int scanType)
{
    const ZorRpc::CSqlScanIntegrityRuleId ruleRow;
    const wxString ruleTable = ZorRpc::CSqlScanIntegrityRuleIds::ElementName();
    if (scanType == ZorRpc::CSqlScan::stRealtimeChanges)
        return 0;
    if (scanType == ZorRpc::CSqlScan::stOnChangePoll) {
        const ZorRpc::CSqlIntegrityRule rule;
        return m_database->ExecuteUpdate(ZorRpc::Format(
            L"INSERT INTO [%1$s] ([%2$s],[%3$s]) SELECT %4$I64d AS [%2$s], [%3$s] FROM [%5$s] WHERE [%6$s]=1;",
            ruleTable, ruleRow.AttrScanId(), ruleRow.AttrIntegrityRuleId(), scanId,
            ZorRpc::CSqlIntegrityRules().GetElementName(), rule.AttrAllowOnChange()));
    }
    if (scanType == ZorRpc::CSqlScan::stScanForChanges) {
        const ZorRpc::CSqlScanEntitySetId setRow;
        const wxString pending = ZorRpc::Format(L"[%s] IS NULL", setRow.AttrScanId());
        // When a scan for changes was not explicitly requested, it exists for the pending sets. It
        // claims every pending row by writing its scan id into it, and when it claims any, it
        // needs no rule rows.
        if (!m_scanForChangesRequested) {
            // The scheduler's own scan of the sets that real-time changes named.
            const int claimed = m_database->ExecuteUpdate(
                ZorRpc::Format(L"UPDATE [%1$s] SET [%2$s]=%3$I64d WHERE %4$s;",
                               ZorRpc::CSqlScanEntitySetIds::ElementName(), setRow.AttrScanId(), scanId, pending));
            if (claimed > 0)
                return 0;
        } else if (m_requestedRuleIds.empty()) {
            // A scan of every rule covers the pending sets; one limited to
            // some rules leaves them for a scan of their own.
            m_database->ExecuteUpdate(
                ZorRpc::Format(L"DELETE FROM [%s] WHERE %s;", ZorRpc::CSqlScanEntitySetIds::ElementName(), pending));
        }
    }
    // For a baseline or an explicit scan, one row is written per requested rule. An empty request
    // set writes none, which ReportScanCompletion reads as a scan of every rule. The requests are
    // consumed here.
    ZorRpc::CSqlScanIntegrityRuleId scope;
    scope.SetScanId(scanId);
    for (const long long id : m_requestedRuleIds) {
        scope.SetIntegrityRuleId(id);
        scope.SQLInsert(*m_database, nullptr);
    }
    const int rows = static_cast<int>(m_requestedRuleIds.size());
    m_requestedRuleIds.clear();
    return rows;
}

// Returns the number of subscans inserted. A real-time scan gets one per entity type named in the
// real-time change table, and none in test mode. Other scans get one per *Sets table that has
// rows; an on-change poll also skips MONITORED_TYPES and tables without an onChange row.
int CSystemIntegrityThread::CreateSubscans(std::int64_t scanId, int scanType)
{
    std::vector<wxString> entityTypes;
    if (scanType == ZorRpc::CSqlScan::stRealtimeChanges) {
        if (IsTestMode())
            return 0;
        const ZorRpc::CSqlRealtimeChange change;
        wxSQLite3ResultSet rows = m_database->ExecuteQuery(ZorRpc::Format(
            L"SELECT DISTINCT [%s] FROM [%s];", change.AttrEntityType(), ZorRpc::CSqlRealtimeChanges::ElementName()));
        while (rows.NextRow())
            entityTypes.push_back(rows.GetString(0));
        // The read is finished before the inserts below write to the database.
        rows.Finalize();
        for (const wxString& entityType : entityTypes) {
            InsertSubscan(scanId, entityType);
            ZorRpc::LogTrace(TRACE, L"Created a realtime subscan record in the DB for %s entities.", entityType);
        }
        return static_cast<int>(entityTypes.size());
    }

    std::vector<wxString> tables;
    {
        wxSQLite3ResultSet rows =
            m_database->ExecuteQuery("SELECT NAME FROM sqlite_master WHERE TYPE='table' AND NAME GLOB '*Sets';");
        while (rows.NextRow())
            tables.push_back(rows.GetString(0));
    }
    const bool poll = scanType == ZorRpc::CSqlScan::stOnChangePoll;
    for (const wxString& table : tables) {
        // Example: table "RegistryKeySets" gives entity type "RegistryKey" once the four-letter
        // "Sets" suffix is cut.
        const wxString entityType = table.Left(table.length() - 4);
        if (poll && std::find_if(std::begin(MONITORED_TYPES), std::end(MONITORED_TYPES), [&](const wchar_t* type) {
                        return entityType == type;
                    }) != std::end(MONITORED_TYPES))
            continue;
        // Only tables with rows count: an empty set table, or for a poll a table with no
        // onChange=1 rows, gets no subscan.
        if (QueryNumber(*m_database, ZorRpc::Format(L"SELECT COUNT(*) FROM [%s]%s;", table,
                                                    poll ? wxS(" WHERE [onChange]=1") : wxString())) == 0)
            continue;
        InsertSubscan(scanId, entityType);
        entityTypes.push_back(entityType);
        ZorRpc::LogTrace(TRACE, L"Created a subscan record in the DB for %s entities.", entityType);
    }
    return static_cast<int>(entityTypes.size());
}

// Sets the scan, entity type and step; start and end times, deletion count and checkpoint start as
// NULL.
void CSystemIntegrityThread::InsertSubscan(std::int64_t scanId, const wxString& entityType)
{
    ZorRpc::CSqlSubscan subscan;
    subscan.SetScanId(scanId);
    subscan.SetStartTimeNull(true);
    subscan.SetEndTimeNull(true);
    subscan.SetEntityType(entityType);
    subscan.SetNumEntitiesDeletedNull(true);
    // In test mode nothing is scanned: the subscans are born finished.
    subscan.SetScanStep(IsTestMode() ? ZorRpc::CSqlSubscan::ssFinished : ZorRpc::CSqlSubscan::ssStartSubscan);
    subscan.SetCheckpointInfoNull(true);
    subscan.SQLInsert(*m_database, nullptr);
}

// Inserts a throwaway entity and deletes it at once, to learn the id the entity table gave it. The
// row never stays, but its id marks a point between the entities inserted before and after it. The
// start and end markers bound the ids that ReportScanCompletion counts as added.
std::int64_t CSystemIntegrityThread::NextEntityIdMarker(const wchar_t* markerType)
{
    ZorRpc::CSqlEntity marker;
    marker.SetEntityType(markerType);
    marker.SetEntitySetIdNull(true);
    marker.SetIntegrityRuleIdNull(true);
    marker.SetKeyCanonicalNull(true);
    marker.SetKeyNull(true);
    marker.SetWhenScanned(ZorRpc::TimeNowMillis());
    marker.SQLInsert(*m_database, nullptr);
    marker.SQLDelete(*m_database, nullptr);
    return marker.GetEntityId();
}

void CSystemIntegrityThread::CloseScanRow(std::int64_t scanId)
{
    const std::int64_t highest = NextEntityIdMarker(L"-ScanEnd-");
    const ZorRpc::CSqlScan scan;
    // The table name is the element name with an "s" appended, as in the other per-scan queries.
    wxSQLite3Statement update = m_database->PrepareStatement(
        ZorRpc::Format(L"UPDATE [%ss] SET [%s]=?1, [%s]=?2 WHERE [%s]=?3;", scan.GetElementName(), scan.AttrEndTime(),
                       scan.AttrEndingHighestExistingEntityId(), scan.AttrScanId()));
    update.Bind(1, wxLongLong(ZorRpc::TimeNowMillis()));
    update.Bind(2, wxLongLong(highest));
    update.Bind(3, wxLongLong(scanId));
    update.ExecuteUpdate();
}

// Closes a scan that has nothing to run and reports it as instant and empty. A scan for changes or
// a baseline logs its event with duration 00:00 and count 0. An on-change poll logs nothing but
// still sends a heartbeat, and a real-time scan does neither.
void CSystemIntegrityThread::EndScanAtOnce(std::int64_t scanId, int scanType, bool ruleScoped)
{
    m_database->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    CloseScanRow(scanId);
    m_database->Commit();
    if (scanType == ZorRpc::CSqlScan::stScanForChanges)
        ZorRpc::LogInfo(L"8002|00:00|0");
    else if (scanType == ZorRpc::CSqlScan::stRebuildBaseline)
        ZorRpc::LogInfo(ruleScoped ? L"8001|00:00|0" : L"8000|00:00|0");
    if (scanType != ZorRpc::CSqlScan::stRealtimeChanges)
        HeartbeatNow();
}

// Reports a finished scan and returns its type and duration. The change count is the number of
// entities with ids strictly between the start and end markers plus the subscans' deleted counts.
// Example: markers 100 and 151 with new ids 101 to 150 give 50 added, and subscans that deleted 3
// and 2 bring the count to 55.
int CSystemIntegrityThread::ReportScanCompletion(std::int64_t scanId, std::int64_t& durationMs)
{
    ZorRpc::CSqlScan scan;
    scan.SetScanId(scanId);
    scan.SQLLoad(*m_database, nullptr);
    durationMs = scan.GetEndTime() - scan.GetStartTime();
    const wxString duration = DurationText(durationMs);

    const ZorRpc::CSqlEntity entity;
    const ZorRpc::CSqlSubscan subscan;
    const std::int64_t added = QueryNumber(
        *m_database,
        ZorRpc::Format(L"SELECT COUNT(*) FROM [%ss] WHERE [%s]>%I64d AND [%s]<%I64d;", entity.GetElementName(),
                       entity.AttrEntityId(), scan.GetStartingHighestExistingEntityId(), entity.AttrEntityId(),
                       scan.GetEndingHighestExistingEntityId()));
    const std::int64_t deleted =
        QueryNumber(*m_database, ZorRpc::Format(L"SELECT SUM([%s]) FROM [%ss] WHERE [%s]=%I64d;",
                                                subscan.AttrNumEntitiesDeleted(), subscan.GetElementName(),
                                                subscan.AttrScanId(), scanId));
    const unsigned count = static_cast<unsigned>(added + deleted);

    const int scanType = scan.GetScanType();
    if (scanType == ZorRpc::CSqlScan::stScanForChanges || scanType == ZorRpc::CSqlScan::stRebuildBaseline)
        m_database->LogMemoryStats(L"SQL-Mem", false);
    if (scanType == ZorRpc::CSqlScan::stScanForChanges) {
        ZorRpc::LogInfo(L"8002|%s|%u", duration, count);
        HeartbeatNow();
    } else if (scanType == ZorRpc::CSqlScan::stRebuildBaseline) {
        const ZorRpc::CSqlScanIntegrityRuleId ruleRow;
        // Any scope row means the baseline covered only some rules.
        const bool ruleScoped =
            QueryNumber(*m_database, ZorRpc::Format(L"SELECT COUNT(*) FROM [%ss] WHERE [%s]=%I64d;",
                                                    ruleRow.GetElementName(), ruleRow.AttrScanId(), scanId)) > 0;
        ZorRpc::LogInfo(ruleScoped ? L"8001|%s|%u" : L"8000|%s|%u", duration, count);
        HeartbeatNow();
    }
    return scanType;
}

// Pending sets are the rows not yet claimed by a scan, which are the ones ScopeScanHaveLock
// claims.
std::int64_t CSystemIntegrityThread::CountPendingEntitySets()
{
    const ZorRpc::CSqlScanEntitySetId setRow;
    return QueryNumber(*m_database,
                       ZorRpc::Format(L"SELECT COUNT(*) FROM [%s] WHERE [%s] IS NULL;",
                                      ZorRpc::CSqlScanEntitySetIds::ElementName(), setRow.AttrScanId()));
}

// True when any real-time change row exists, whatever its entity type.
bool CSystemIntegrityThread::HasRealtimeChanges()
{
    return QueryNumber(*m_database, ZorRpc::Format(L"SELECT COUNT(*) FROM [%s];",
                                                   ZorRpc::CSqlRealtimeChanges::ElementName())) > 0;
}

} // namespace ZorAgent
