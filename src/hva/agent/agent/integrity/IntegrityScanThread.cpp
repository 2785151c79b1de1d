// The step machine of the integrity scanners: the connection and its
// statements, the scope of the scan, and the steps that are the same for every
// entity type. Records and change detection are in IntegrityEntityRecords.cpp,
// content hashing in IntegrityContentHash.cpp, events and syslog in
// IntegrityEventText.cpp.
#include "integrity/IntegrityScanThread.h"

#include <climits>

#include <sqlite3.h>
#include <wx/config.h>

#include "core/AgentApp.h"
#include "integrity/DirectoryIntegrityScanThread.h"
#include "integrity/HostMetaDataIntegrityScanThread.h"
#include "integrity/RegistryIntegrityScanThread.h"
#include "integrity/WqlIntegrityScanThread.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/integrity/SqlChanges.h"

namespace ZorAgent {

using ZorRpc::CSqlSubscan;

namespace {

// Milliseconds between commits of ScanEntities' transaction. It is used when
// SystemIntegrity/CommitIntervalMsec is absent or outside 0 to MAXIMUM_COMMIT_INTERVAL.
constexpr std::uint32_t DEFAULT_COMMIT_INTERVAL = 3000;
// A larger setting is not clamped to this value: 45000, like -1, falls back to
// DEFAULT_COMMIT_INTERVAL.
constexpr long MAXIMUM_COMMIT_INTERVAL = 30000;
// Passed to TestDestroy after the scan is prepared and after each finished step.
constexpr unsigned long STEP_PAUSE_MS = 100;
// Passed to TestDestroy after a key's database failure, before the rollback and retry.
constexpr unsigned long RETRY_PAUSE_MS = 500;
// A key is given up after this many database failures in a row.
constexpr int MAXIMUM_KEY_FAILURES = 5;
// The unique index of si.db's attributes on (entityId, name).
const wchar_t* const ATTRIBUTES_BY_NAME_INDEX = L"Attributes_EntityId_Name";

} // namespace

// The algorithm name written into the SQL of the attribute digest statement.
const wchar_t* const CIntegrityScanThread::HASH_ALGORITHM = L"sha1";

// The stats trace flag is read once, here; the main trace flag is read again at the start of each
// run in OnRun.
CIntegrityScanThread::CIntegrityScanThread(const CIntegrityEntityType& type, ZorRpc::CRunnable* owner,
                                           ZorRpc::CSqlSubscan* subscan)
    : CRunnable(false, -1, false), m_type(type), m_statsTrace(ZorRpc::LogTraceIsEnabled(wxS("SysI-Stats"))),
      m_owner(owner), m_subscan(subscan), m_matcher(type, *this), m_createdMillis(ZorRpc::TimeNowMillis())
{
}

CIntegrityScanThread::~CIntegrityScanThread()
{
    // The subscan is released first. The connection is closed here only if OnExit did not already
    // close it, and any exception from that close is kept inside the destructor.
    m_subscan.reset();
    // OnExit closed the connection of a thread that ran; a close traces the
    // memory statistics, whose query can throw.
    try {
        CloseDatabase();
    } catch (const wxSQLite3Exception&) {
    }
    // OnExit clears m_owner, so the owner is awakened here only for a thread whose OnExit did not
    // run.
    if (m_owner)
        m_owner->Awaken();
}

bool CIntegrityScanThread::IsStopRequested()
{
    const CAgentApp* app = FindAgentApp();
    // TestDestroy(0) asks without waiting.
    return (app && app->IsTerminating()) || TestDestroy(0);
}

void CIntegrityScanThread::OnRun()
{
    m_trace = ZorRpc::LogTraceIsEnabled(GetTraceCategory());
    ZorRpc::LogTrace(GetTraceCategory(), L"OnRun()");
    try {
        RunSteps();
    } catch (const wxSQLite3Exception& e) {
        AbandonDatabase();
        if (!IsOutOfRoom(e))
            throw;
        // No failure of the subscan's own: it goes on from its last
        // checkpoint once the scheduler finds room again.
        ZorRpc::LogError(L"!3010!3010|%s scanner accessing si.db: %s", EntityType(), e.GetMessage());
        m_stoppedForRoom = true;
    } catch (...) {
        AbandonDatabase();
        throw;
    }
}

void CIntegrityScanThread::RunSteps()
{
    // A connection that fails to open ends the run without an abort, so the subscan row stays for
    // a later run.
    if (!OpenDatabase())
        return;
    // A scan row that cannot be read deletes the subscan through OnAbort.
    if (!PrepareScan()) {
        OnAbort();
        return;
    }
    TestDestroy(STEP_PAUSE_MS);
    for (;;) {
        if (IsStopRequested())
            return;
        // The step is read back from the subscan on each pass. Each step function moves it on
        // through AdvanceTo, and a resumed run starts at the step that was saved.
        const int step = m_subscan->GetScanStep();
        ZorRpc::LogTrace(GetTraceCategory(), L"Beginning step %d", step);
        if (step == CSqlSubscan::ssFinished)
            break;
        const bool done = RunStep(step);
        // The stop is tested before done, so a step cut short by a stop ends the run without being
        // taken for a failure.
        if (IsStopRequested())
            return;
        if (!done) {
            OnAbort();
            return;
        }
        if (m_database && m_database->IsOpen())
            m_database->LogMemoryStats(L"SQL-Mem", false);
        TestDestroy(STEP_PAUSE_MS);
    }
    // The end time is saved only when the loop reaches ssFinished, never after a stop or an abort.
    m_subscan->SetEndTime(ZorRpc::TimeNowMillis());
    SaveSubscan();
}

void CIntegrityScanThread::AbandonDatabase()
{
    if (!m_database || !m_database->IsOpen())
        return;
    try {
        RollbackTransaction();
    } catch (const wxSQLite3Exception&) {
        // What was not committed goes with the connection anyway.
    }
    // Closing also drops the prepared statements, so OpenDatabase prepares them again on the next
    // run.
    CloseDatabase();
}

bool CIntegrityScanThread::RunStep(int step)
{
    // An unknown step reaches OnUnknownStep, whose false result makes RunSteps abort the subscan.
    switch (step) {
    case CSqlSubscan::ssStartSubscan: return StartSubscan();
    case CSqlSubscan::ssMarkCurrentEntities: return MarkCurrentEntities();
    case CSqlSubscan::ssLoadEntitySets: return LoadEntitySets();
    case CSqlSubscan::ssProcessRealtimeChanges: return ProcessRealtimeChanges();
    case CSqlSubscan::ssScanEntities: return ScanEntities();
    case CSqlSubscan::ssMarkRemovedEntities: return MarkRemovedEntities();
    default: return OnUnknownStep(step);
    }
}

void CIntegrityScanThread::OnExit()
{
    ZorRpc::LogTrace(GetTraceCategory(), L"CIntegrityScanThread::OnExit()");
    CloseDatabase();
    // Computed after the connection is closed, from the step the subscan object last held.
    m_finished = m_subscan && m_subscan->GetScanStep() == CSqlSubscan::ssFinished;
    CRunnable::OnExit();
    if (m_owner)
        m_owner->Awaken();
    // Cleared so that the destructor does not awaken the owner a second time.
    m_owner = nullptr;
}

bool CIntegrityScanThread::OpenDatabase()
{
    // The connection object is made once and reopened in place; statements are prepared only after
    // a successful open.
    if (!m_database)
        m_database = std::make_unique<CSqliteDatabase>(this, GetTraceCategory());
    if (!m_database->IsOpen())
        m_database->Open(DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL);
    if (!m_database->IsOpen())
        return false;
    PrepareStatements();
    return true;
}

void CIntegrityScanThread::PrepareStatements()
{
    using ZorRpc::Format;
    const ZorRpc::CSqlEntity entity;
    const ZorRpc::CSqlAttribute attribute;
    const ZorRpc::CSqlIntegrityEvent event;
    const ZorRpc::CSqlRealtimeChange change;
    const ZorRpc::CSqlRealtimeChangeDetail detail;
    const wxString entitys = ZorRpc::CSqlEntitys::ElementName();
    const wxString attributes = ZorRpc::CSqlAttributes::ElementName();
    const wxString entityId = entity.AttrEntityId();
    const wxString keyCanonical = entity.AttrKeyCanonical();
    const wxString entityType = entity.AttrEntityType();
    const wxString name = attribute.AttrName();
    // The entries must stay in the order of the statement indexes, because the loop below stores
    // texts[i] as m_statements[i]. The copy statement duplicates every attribute of entity ?2
    // under entity ?1 with new IDs. The previous-record query finds the newest lower-ID record of
    // the same key, type, set and rule whose supercededBy is 0. The new-records query joins
    // entities to this type's set table.
    const wxString texts[STATEMENT_COUNT] = {
        // An aggregate takes its rows in scan order, whatever the ORDER BY: the
        // (entityId, name) index gives them in name order, as the digest is defined.
        Format(L"SELECT HASH([%s], '%s') FROM [%s] INDEXED BY [%s] WHERE [%s]=?1 ORDER BY [%s];", attribute.AttrValue(),
               HASH_ALGORITHM, attributes, ATTRIBUTES_BY_NAME_INDEX, entityId, name),
        Format(L"INSERT INTO [%1$s] SELECT NULL AS [%2$s],?1 AS [%3$s],[%4$s],[%5$s],[%6$s],[%7$s] FROM [%1$s] where "
               L"[%3$s]=?2",
               attributes, attribute.AttrAttributeId(), entityId, name, attribute.AttrValue(),
               attribute.AttrFriendlyValue(), attribute.AttrInternalValue()),
        entity.GetSQLDeleteStatement(),
        Format(L"DELETE FROM [%s] WHERE [%s]=?1 AND [%s]=?2;", ZorRpc::CSqlRealtimeChanges::ElementName(),
               change.AttrEntityType(), change.AttrKeyCanonical()),
        Format(L"SELECT * FROM [%s] WHERE [%s]<?1 AND [%s]=?2 AND [%s]=0 AND [%s]=?3 AND [%s]=?4 AND [%s]=?5 ORDER BY "
               L"[%s] DESC LIMIT 1;",
               entitys, entityId, keyCanonical, entity.AttrSupercededBy(), entityType, entity.AttrEntitySetId(),
               entity.AttrIntegrityRuleId(), entityId),
        Format(L"SELECT * FROM [%1$s] WHERE [%2$s]=?1 OR [%2$s]=?2 ORDER BY [%3$s],[%2$s];", attributes, entityId, name),
        Format(L"SELECT * FROM [%s] WHERE [%s]=?1 AND [%s]=?2;", attributes, entityId, name),
        Format(L"SELECT * FROM [%s] WHERE [%s]=?1 AND [%s]=?2 AND [%s] ISNULL;", entitys, entityType, keyCanonical,
               entity.AttrSupercededBy()),
        Format(L"SELECT DISTINCT [%s],[%s] FROM [%s] WHERE [%s]=?1;", change.AttrKeyCanonical(),
               change.AttrEntitySetIds(), ZorRpc::CSqlRealtimeChanges::ElementName(), change.AttrEntityType()),
        Format(L"SELECT * FROM [%s] WHERE [%s]=?1 AND [%s]=?2 ORDER BY [%s];",
               ZorRpc::CSqlRealtimeChangeDetails::ElementName(), detail.AttrEntityType(), detail.AttrKeyCanonical(),
               detail.AttrWhenChangedFirst()),
        Format(L"SELECT * FROM [%1$s] NATURAL JOIN [%2$s] WHERE [%3$s]>?1 AND [%4$s]>?2 AND [%5$s]=?3 ORDER BY [%4$s];",
               entitys, m_type.SetTableName(), entityId, keyCanonical, entityType),
        attribute.GetSQLInsertStatement(),
        entity.GetSQLInsertStatement(),
        event.GetSQLInsertStatement(),
        Format(L"UPDATE [%s] SET [%s]=?1, [%s]=?2 WHERE [%s]=?3;", entitys, entity.AttrAttributeHash(),
               entity.AttrWhenScanned(), entityId),
        entity.GetSQLUpdateStatement(),
        m_subscan->GetSQLUpdateStatement(),
    };
    for (int i = 0; i < STATEMENT_COUNT; ++i) {
        // Existing statements are kept; CloseDatabase resets them all, so a reopened connection
        // gets a fresh set.
        if (!m_statements[i])
            m_statements[i] = std::make_unique<ZorRpc::CSqlStatement>(*m_database, texts[i]);
    }
}

void CIntegrityScanThread::CloseDatabase()
{
    // Statements are released before the connection they were prepared on is closed.
    for (auto& statement : m_statements)
        statement.reset();
    if (!m_database)
        return;
    if (m_database->IsOpen()) {
        // The memory statistics are logged before the close; that query can throw, which the
        // destructor catches.
        m_database->LogMemoryStats(L"SQL-Mem", false);
        m_database->Close();
    }
    m_database.reset();
}

bool CIntegrityScanThread::PrepareScan()
{
    long interval = DEFAULT_COMMIT_INTERVAL;
    // Without a config object the default interval is used.
    if (wxConfigBase* settings = wxConfigBase::Get(false))
        interval = settings->ReadLong(wxS("SystemIntegrity/CommitIntervalMsec"), DEFAULT_COMMIT_INTERVAL);
    m_commitInterval =
        interval < 0 || interval > MAXIMUM_COMMIT_INTERVAL ? DEFAULT_COMMIT_INTERVAL : static_cast<std::uint32_t>(interval);

    const std::int64_t scanId = m_subscan->GetScanId();
    // Both scopes are refilled for this scan; an empty scope adds no limit to the queries that
    // pass through ScopeClause.
    m_ruleScope.clear();
    m_entitySetScope.clear();
    const ZorRpc::CSqlScanIntegrityRuleId ruleRow;
    // The table name is the row's element name with an "s" appended, as in the scan query below.
    wxSQLite3ResultSet rules = m_database->ExecuteQuery(ZorRpc::Format(
        L"SELECT * FROM [%ss] WHERE [%s]=%I64d;", ruleRow.GetElementName(), ruleRow.AttrScanId(), scanId));
    while (rules.NextRow())
        m_ruleScope.insert(rules.GetInt64(ruleRow.AttrIntegrityRuleId()).GetValue());

    const ZorRpc::CSqlScan scan;
    wxSQLite3ResultSet scanRow = m_database->ExecuteQuery(
        ZorRpc::Format(L"SELECT [%s],[%s] FROM [%ss] WHERE [%s]=%I64d;", scan.AttrStartingHighestExistingEntityId(),
                       scan.AttrScanType(), scan.GetElementName(), scan.AttrScanId(), scanId));
    // A missing scan row makes RunSteps abort the subscan.
    if (!scanRow.NextRow()) {
        ZorRpc::LogError(L"Unable to retrieve data for scan ID %I64d;", scanId);
        return false;
    }
    // Entities with IDs above this value were created after the scan began: MarkCurrentEntities
    // leaves them alone and LoadKeyBatch reads only them.
    m_startingHighestEntityId = scanRow.GetInt64(0).GetValue();
    m_scanType = scanRow.GetInt(1);

    const ZorRpc::CSqlScanEntitySetId setRow;
    const std::unique_ptr<ZorRpc::CSqlEntitySet> typeRow(NewEntitySet());
    wxString setScope;
    // Only on-change polls and scans for changes limit the sets. A poll takes this type's sets
    // with onChange set, and a scan for changes takes the sets listed for the scan. Other scan
    // types leave the set scope empty.
    if (m_scanType == ZorRpc::CSqlScan::stOnChangePoll)
        setScope = ZorRpc::Format(L"SELECT [%s] FROM [%s] WHERE [%s]=1;", typeRow->AttrEntitySetId(),
                                  m_type.SetTableName(), typeRow->AttrOnChange());
    else if (m_scanType == ZorRpc::CSqlScan::stScanForChanges)
        setScope = ZorRpc::Format(L"SELECT [%s] FROM [%s] WHERE [%s]=%I64d;", setRow.AttrEntitySetId(),
                                  ZorRpc::CSqlScanEntitySetIds::ElementName(), setRow.AttrScanId(), scanId);
    if (!setScope.empty()) {
        wxSQLite3ResultSet sets = m_database->ExecuteQuery(setScope);
        while (sets.NextRow())
            m_entitySetScope.insert(sets.GetInt64(0).GetValue());
    }
    return true;
}

void CIntegrityScanThread::SaveSubscan()
{
    // Uses the prepared update, so it needs an open connection with its statements prepared.
    m_subscan->SQLUpdate(Statement(stUpdateSubscan));
}

void CIntegrityScanThread::AdvanceTo(int step)
{
    // Clearing the checkpoint makes the next step start from its beginning rather than from a key
    // left by the step before.
    m_subscan->SetScanStep(static_cast<CSqlSubscan::_ScanStep>(step));
    m_subscan->SetCheckpointInfoNull(true);
    SaveSubscan();
}

void CIntegrityScanThread::BeginTransaction()
{
    // A second begin is ignored. IMMEDIATE takes the write lock as soon as the transaction begins.
    if (m_transactionOpen)
        return;
    m_database->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    m_transactionOpen = true;
}

void CIntegrityScanThread::CommitTransaction()
{
    // Does nothing without an open transaction, so ScanEntities can commit without checking first.
    if (!m_transactionOpen)
        return;
    m_database->Commit();
    m_transactionOpen = false;
}

void CIntegrityScanThread::RollbackTransaction()
{
    // The flag is cleared before the rollback, so it is false even when the rollback throws.
    m_transactionOpen = false;
    m_database->Rollback();
}

bool CIntegrityScanThread::OnUnknownStep(int step)
{
    ZorRpc::LogError(L"CIntegrityScanThread - unknown step number %d for %s integrity scan thread.", step,
                     EntityType());
    return false;
}

void CIntegrityScanThread::OnAbort()
{
    ZorRpc::LogError(L"CIntegrityScanThread - aborting processing for the %s integrity scan thread.", EntityType());
    // The subscan row is deleted, and m_aborted set, only while the connection is open.
    if (m_database && m_database->IsOpen()) {
        m_subscan->SQLDelete(*m_database, nullptr);
        m_aborted = true;
    }
}

bool CIntegrityScanThread::StartSubscan()
{
    m_subscan->SetStartTime(ZorRpc::TimeNowMillis());
    // Realtime scans skip marking and loading sets and go straight to the recorded changes.
    AdvanceTo(m_scanType == ZorRpc::CSqlScan::stRealtimeChanges ? CSqlSubscan::ssProcessRealtimeChanges
                                                                 : CSqlSubscan::ssMarkCurrentEntities);
    return true;
}

wxString CIntegrityScanThread::ScopeClause(const wxString& column, const ZorRpc::Int64Set& scope) const
{
    // An empty scope adds nothing; a scope of {3, 7} adds "AND [column] IN" followed by the list
    // of those IDs.
    if (scope.empty())
        return wxString();
    return ZorRpc::Format(L"AND [%s] IN %s", column, Int64SetToSqlList(scope));
}

bool CIntegrityScanThread::MarkCurrentEntities()
{
    // Only scans for changes and on-change polls mark records; every scan type then moves on to
    // loading sets.
    if (m_scanType == ZorRpc::CSqlScan::stScanForChanges || m_scanType == ZorRpc::CSqlScan::stOnChangePoll) {
        const ZorRpc::CSqlEntity entity;
        ZorRpc::LogTrace(GetTraceCategory(), L"Setting %s column to 0 in current entity records.",
                         entity.AttrSupercededBy());
        const std::uint32_t start = ZorRpc::SystemTickCount();
        // Current records of this type (supercededBy NULL) that lie within both scopes and below
        // the scan's starting ID get supercededBy 0, the value the previous-record statement looks
        // for.
        const int marked = m_database->ExecuteUpdate(ZorRpc::Format(
            L"UPDATE [%1$s] SET [%2$s]=0 WHERE [%3$s]='%4$s' %5$s %6$s AND [%2$s] ISNULL AND [%7$s]<%8$I64d;",
            ZorRpc::CSqlEntitys::ElementName(), entity.AttrSupercededBy(), entity.AttrEntityType(), EntityType(),
            ScopeClause(entity.AttrEntitySetId(), m_entitySetScope),
            ScopeClause(entity.AttrIntegrityRuleId(), m_ruleScope), entity.AttrEntityId(), m_startingHighestEntityId));
        TraceSlow(start, L"%u msec to set the %s column to 0 in %d old %s entity records",
                  entity.AttrSupercededBy(), marked, EntityType());
    }
    AdvanceTo(CSqlSubscan::ssLoadEntitySets);
    return true;
}

bool CIntegrityScanThread::LoadEntitySets()
{
    std::unique_ptr<ZorRpc::CSqlEntitySet> row(NewEntitySet());
    std::unique_ptr<ZorRpc::XMLObjectList> sets(NewEntitySets());
    wxSQLite3ResultSet rows = m_database->ExecuteQuery(
        ZorRpc::Format(L"SELECT * FROM [%s] WHERE 1=1 %s %s ORDER BY [%s];", sets->GetElementName(),
                       ScopeClause(row->AttrIntegrityRuleId(), m_ruleScope),
                       ScopeClause(row->AttrEntitySetId(), m_entitySetScope), row->AttrEntitySetId()));
    // Sets are taken in ID order, limited to the rule and set scopes.
    sets->SQLLoad(rows);
    for (const ZorRpc::XMLObject* child : sets->Children()) {
        // A stop returns without advancing, so the whole step runs again when the subscan resumes.
        if (IsStopRequested())
            return true;
        const auto& set = static_cast<const ZorRpc::CSqlEntitySet&>(*child);
        m_matcher.Load(*m_database, set, sets.get());
        ZorRpc::CSqlIntegrityRule rule;
        LoadIntegrityRule(*m_database, static_cast<int>(set.GetIntegrityRuleId()), rule);
        // A set with no patterns has no depth limit, given as INT_MAX; otherwise the deepest
        // pattern bounds the search.
        const int depth = m_matcher.Patterns().GetCount() == 0
                              ? INT_MAX
                              : CIncludeExcludeMatcher::GetMaxPatternDepth(m_matcher.Patterns());
        // A set that cannot be matched fails the step, which aborts the subscan.
        if (!MatchSet(*sets, set, rule, depth))
            return false;
    }
    // The step advances only if no stop came after the last set.
    if (!IsStopRequested())
        AdvanceTo(CSqlSubscan::ssScanEntities);
    return true;
}

ZorRpc::CSqlEntity& CIntegrityScanThread::InsertEntity(const ZorRpc::CSqlEntitySet& set,
                                                       const ZorRpc::CSqlIntegrityRule& rule, const wxString& key,
                                                       const wxString& keyCanonical)
{
    // One row object serves every insert: building one costs more than the insert.
    ZorRpc::CSqlEntity& entity = m_insertedEntity;
    // SetToDefaults clears what the previous insert left behind; the returned reference is
    // overwritten by the next call.
    entity.SetToDefaults();
    entity.SetEntityType(EntityType());
    entity.SetEntitySetId(set.GetEntitySetId());
    entity.SetIntegrityRuleId(set.GetIntegrityRuleId());
    entity.SetIntegrityRuleSeverity(rule.GetSeverity());
    entity.SetKeyCanonical(keyCanonical);
    entity.SetKey(key);
    entity.SetWhenScanned(ZorRpc::TimeNowMillis());
    entity.SQLInsert(Statement(stInsertEntity));
    return entity;
}

bool CIntegrityScanThread::ScanEntities()
{
    // The cache of set rows lives for one run of this step.
    m_keyPassSets.clear();
    std::uint32_t lastCommit = ZorRpc::SystemTickCount();
    int failures = 0;
    while (!IsStopRequested()) {
        // No further key ends the step. The advance is saved inside any transaction still open and
        // committed with it.
        if (!ScanNextKey(lastCommit, failures)) {
            AdvanceTo(CSqlSubscan::ssMarkRemovedEntities);
            CommitTransaction();
            return true;
        }
    }
    // On a stop, the work since the last commit is committed with its checkpoint, so a resumed
    // scan starts after the last key stored.
    CommitTransaction();
    return true;
}

bool CIntegrityScanThread::ScanNextKey(std::uint32_t& lastCommit, int& failures)
{
    EntityInfoList entities;
    // A batch holds every new record of the first key after the checkpoint; an empty batch means
    // there is no key left.
    LoadKeyBatch(entities);
    if (entities.empty())
        return false;
    const wxString key = entities.front()->entity.GetKey();
    const wxString keyCanonical = entities.front()->entity.GetKeyCanonical();
    try {
        // The key's attributes, digests and checkpoint go in with its batch or not at all.
        BeginTransaction();
        std::uint32_t start = ZorRpc::SystemTickCount();
        GatherAttributes(key, entities);
        TraceSlow(start, L"%u msec in GatherAttributes() for %s with key '%s'", EntityType(), key);
        for (const auto& info : entities) {
            ComputeAttributeHash(info->entity);
            CompareWithBaseline(info->entity);
        }
        m_subscan->SetCheckpointInfo(keyCanonical);
        SaveSubscan();
        // Ticks are compared by unsigned subtraction, which still works when the counter wraps.
        // With an interval of 3000, a last commit at 10000 and a count of 13500 now, the batch is
        // committed.
        if (m_transactionOpen && ZorRpc::SystemTickCount() - lastCommit > m_commitInterval) {
            CommitTransaction();
            // Only a commit resets the count, so failures counts database errors since the last
            // commit.
            failures = 0;
            lastCommit = ZorRpc::SystemTickCount();
        }
    } catch (const wxSQLite3Exception& e) {
        // No key can be stored without room: the subscan stops.
        if (IsOutOfRoom(e))
            throw;
        // When OnKeyFailure gives up, the checkpoint moves to the failed key, so the next batch
        // starts after it. Otherwise the reloaded checkpoint makes every key since the last
        // commit, this one included, be scanned again.
        if (OnKeyFailure(key, e.GetMessage(), failures)) {
            m_subscan->SetCheckpointInfo(keyCanonical);
            SaveSubscan();
        }
        lastCommit = ZorRpc::SystemTickCount();
    }
    // True after any batch, failed or not; only an empty batch ends the loop.
    return true;
}

bool CIntegrityScanThread::OnKeyFailure(const wxString& key, const wxString& message, int& failures)
{
    ZorRpc::LogError(L"!3010!%s scanner accessing si.db for %s: %s", EntityType(), key, message);
    TestDestroy(RETRY_PAUSE_MS);
    ++failures;
    RollbackTransaction();
    // What the rollback undid is to be done again: the checkpoint goes back to
    // the last one committed, not the last key that got this far.
    m_subscan->SQLLoad(*m_database, nullptr);
    // Up to five failures the key is retried; the sixth in a row returns true so the caller skips
    // the key.
    if (failures <= MAXIMUM_KEY_FAILURES)
        return false;
    ZorRpc::LogWarning(L"Giving up on %s '%s' after %d consecutive failures", EntityType(), key, failures);
    return true;
}

void CIntegrityScanThread::LoadKeyBatch(EntityInfoList& entities)
{
    const std::uint32_t start = ZorRpc::SystemTickCount();
    ZorRpc::CSqlStatement& select = Statement(stNewRecords);
    CStatementUse use(select);
    // The bound values follow the new-records statement: starting entity ID, then checkpoint key,
    // then entity type.
    select.Bind(1, wxLongLong(m_startingHighestEntityId));
    select.Bind(2, m_subscan->GetCheckpointInfo());
    select.Bind(3, EntityType());
    wxSQLite3ResultSet rows = select.ExecuteQuery();
    const wxString keyColumn = ZorRpc::CSqlEntity().AttrKeyCanonical();
    const wxString setColumn = ZorRpc::CSqlEntity().AttrEntitySetId();
    wxString batchKey;
    while (rows.NextRow()) {
        // Rows come in key order, so the first change of key ends the batch.
        const wxString keyCanonical = rows.GetString(keyColumn);
        if (entities.empty())
            batchKey = keyCanonical;
        else if (keyCanonical != batchKey)
            break;
        // Every record of a set joins the same set row: it is read once a pass.
        std::unique_ptr<ZorRpc::CSqlEntitySet>& set = m_keyPassSets[rows.GetInt64(setColumn).GetValue()];
        // A set row is read from the same joined row as the entity, the first time its ID appears
        // in the pass; each EntityInfo points into this cache.
        if (!set) {
            set.reset(NewEntitySet());
            set->SQLLoad(rows);
        }
        auto info = std::make_unique<EntityInfo>(set.get());
        info->entity.SQLLoad(rows);
        entities.push_back(std::move(info));
    }
    // The trace needs the first record's key, so it runs only for a non-empty batch.
    if (!entities.empty())
        TraceSlow(start, L"%u msec to build entity info list of size %d for %s with key '%s'",
                  static_cast<int>(entities.size()), EntityType(), entities.front()->entity.GetKey());
}

bool CIntegrityScanThread::RecordContentAttribute(const wxString& monitorFlag, const ZorRpc::Int64Set& ids)
{
    const std::string* digest = nullptr;
    // The size is recorded even when it is zero.
    if (monitorFlag == wxS("monitorSize"))
        RecordAttribute(monitorFlag, ZorRpc::Format(L"%I64d", m_contentSize), wxString(), ids);
    else if (monitorFlag == wxS("monitorMd5"))
        digest = &m_md5;
    else if (monitorFlag == wxS("monitorSha1"))
        digest = &m_sha1;
    else if (monitorFlag == wxS("monitorSha256"))
        digest = &m_sha256;
    else
        return false;
    // A digest is recorded only when it was computed, that is, when it is not empty.
    if (digest && !digest->empty())
        RecordAttribute(monitorFlag, ZorRpc::toHexString(*digest, true), wxString(), ids);
    return true;
}

void CIntegrityScanThread::ResetEntityState()
{
    // Clears every per-entity value so that nothing carries over from one entity to the next.
    m_created = m_lastAccessed = m_lastModified = 0;
    m_contentSize = 0;
    m_md5.clear();
    m_sha1.clear();
    m_sha256.clear();
    for (wxString* text :
         {&m_groupSid, &m_groupName, &m_ownerSid, &m_ownerName, &m_permissions, &m_permissionsName})
        text->clear();
}

bool IsOutOfRoom(const wxSQLite3Exception& e)
{
    // SQLITE_FULL is SQLite's code for a full database or disk.
    return e.GetErrorCode() == SQLITE_FULL;
}

namespace {

template <typename Scanner>
CIntegrityScanThread* NewScanner(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan)
{
    return new Scanner(owner, subscan);
}

// Types are matched without regard to case, in table order, and the first match builds the
// scanner.
const struct {
    const wchar_t* entityType;
    CIntegrityScanThread* (*create)(ZorRpc::CRunnable*, ZorRpc::CSqlSubscan*);
} SCANNERS[] = {
    {L"Directory", NewScanner<CDirectoryIntegrityScanThread>},
    {L"File", NewScanner<CFileIntegrityScanThread>},
    {L"RegistryKey", NewScanner<CRegistryKeyIntegrityScanThread>},
    {L"RegistryValue", NewScanner<CRegistryValueIntegrityScanThread>},
    {L"User", NewScanner<CUserIntegrityScanThread>},
    {L"Group", NewScanner<CGroupIntegrityScanThread>},
    {L"InstalledSoftware", NewScanner<CInstalledSoftwareIntegrityScanThread>},
    {L"Port", NewScanner<CPortIntegrityScanThread>},
    {L"Process", NewScanner<CProcessIntegrityScanThread>},
    {L"Service", NewScanner<CServiceIntegrityScanThread>},
    {L"Wql", NewScanner<CWqlIntegrityScanThread>},
};

} // namespace

CIntegrityScanThread* CreateIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan)
{
    const wxString& entityType = subscan->GetEntityType();
    for (const auto& scanner : SCANNERS) {
        if (entityType.IsSameAs(scanner.entityType, false))
            return scanner.create(owner, subscan);
    }
    // An unknown type is logged and yields null, so callers must check the result.
    ZorRpc::LogError(L"Unknown/unsupported integrity monitoring entity type: '%s'", entityType);
    return nullptr;
}

} // namespace ZorAgent
