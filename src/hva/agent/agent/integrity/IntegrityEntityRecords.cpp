// Entity records and change detection: a scan never edits a record; it writes
// a new record per entity found, with fresh attributes and digest, and then
// decides record by record whether the entity is unchanged (the new record
// goes), updated, created, renamed or deleted, through the supercededBy marks
// of the old and new records and one integrity event.
//
//   supercededBy  old record (id <= the scan's start)   new record (this scan)
//   null          current: in the baseline              accepted into the baseline
//   0             under rescan, not yet confirmed       -
//   id > 0        superseded by that record             rename candidate of that old record
//   -1            retired from the baseline             -
#include <cstring>

#include <sys/resource.h>

#include "integrity/IntegrityScanThread.h"
#include "rpc/base/Format.h"
#include "rpc/base/Log.h"
#include "rpc/integrity/IntegrityEventRows.h"

namespace ZorAgent {

using ZorRpc::CSqlEntity;

namespace {

// CreateEntities waits this long between its at most six attempts.
constexpr unsigned long RETRY_PAUSE_MS = 500;
constexpr int MAXIMUM_ATTEMPTS = 6;

// The digest of a record without gathered attributes: SHA-1 of empty input.
wxMemoryBuffer DefaultAttributeHash()
{
    static const unsigned char EMPTY_SHA1[] = {0xDA, 0x39, 0xA3, 0xEE, 0x5E, 0x6B, 0x4B, 0x0D, 0x32, 0x55,
                                               0xBF, 0xEF, 0x95, 0x60, 0x18, 0x90, 0xAF, 0xD8, 0x07, 0x09};
    wxMemoryBuffer digest;
    digest.AppendData(EMPTY_SHA1, sizeof EMPTY_SHA1);
    return digest;
}

void LoadEntities(wxSQLite3Database& database, const wxString& sql, ZorRpc::CSqlEntitys& entities)
{
    // Runs SQL built by the caller, with no parameters, and loads every row into the list.
    wxSQLite3ResultSet rows = database.ExecuteQuery(sql);
    entities.SQLLoad(rows);
}

// "Elapsed: s.mmm, Kernel: s.mmm, User: s.mmm" arguments of the thread.
void ThreadTimes(long& kernelMillis, long& userMillis)
{
    // Per-thread CPU times from getrusage(RUSAGE_THREAD); on failure both stay 0.
    struct rusage usage {};
    kernelMillis = userMillis = 0;
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        return;
    // Seconds and microseconds are folded into milliseconds.
    kernelMillis = usage.ru_stime.tv_sec * 1000 + usage.ru_stime.tv_usec / 1000;
    userMillis = usage.ru_utime.tv_sec * 1000 + usage.ru_utime.tv_usec / 1000;
}

} // namespace

bool SameDigest(const wxMemoryBuffer& a, const wxMemoryBuffer& b)
{
    // Lengths compare first, so an empty digest equals only another empty one.
    return a.GetDataLen() == b.GetDataLen() && std::memcmp(a.GetData(), b.GetData(), a.GetDataLen()) == 0;
}

void CIntegrityScanThread::CollectMonitoredAttributes(const EntityInfoList& entities,
                                                      ZorRpc::MapStringToInt64Set& attributes)
{
    // Maps each monitored flag to the ids of the new records whose set monitors it, so one
    // gathered value can be written for all of them.
    for (const auto& info : entities) {
        for (const wchar_t* flag : info->set->GetMonitoredFlags())
            ZorRpc::AddToMapSet(attributes, flag, info->entity.GetEntityId());
    }
}

wxString AttributeNameFromMonitorFlag(const wxString& flag)
{
    static const wxString prefix = wxS("monitor");
    // Strips the "monitor" prefix and lowercases the next letter; e.g. "monitorOwner" gives
    // "owner". A flag without the prefix, or one that is only the prefix, is returned unchanged.
    if (flag.length() <= prefix.length() || !flag.StartsWith(prefix))
        return flag;
    wxString name = flag.Mid(prefix.length());
    name[0] = wxTolower(name[0]);
    return name;
}

void CIntegrityScanThread::RecordAttributes(const wxString& key, const ZorRpc::MapStringToInt64Set& attributes)
{
    // The inserts run inside this transaction; nothing here commits it.
    BeginTransaction();
    for (const auto& entry : attributes) {
        const std::uint32_t start = ZorRpc::SystemTickCount();
        FormatAttribute(key, entry.first, entry.second);
        TraceSlow(start, L"%u msec to record attribute %s of %s %s", entry.first.Mid(7), EntityType(), key);
    }
}

void CIntegrityScanThread::RecordAttribute(const wxString& monitorFlag, const wxString& value,
                                           const wxString& friendlyValue, const ZorRpc::Int64Set& ids,
                                           const wxString& internalValue)
{
    ZorRpc::CSqlAttribute& attribute = m_insertedAttribute;
    // One row object is reused, so SetToDefaults clears the previous attribute's values before
    // this one is filled.
    attribute.SetToDefaults();
    attribute.SetName(AttributeNameFromMonitorFlag(monitorFlag));
    attribute.SetValue(value);
    // Empty friendly and internal values leave those columns at their defaults.
    if (!friendlyValue.empty())
        attribute.SetFriendlyValue(friendlyValue);
    if (!internalValue.empty())
        attribute.SetInternalValue(internalValue);
    // Inserts the same name and value once for each entity id.
    for (long long id : ids) {
        attribute.SetEntityId(id);
        attribute.SQLInsert(Statement(stInsertAttribute));
    }
}

void CIntegrityScanThread::ComputeAttributeHash(CSqlEntity& entity)
{
    const std::uint32_t start = ZorRpc::SystemTickCount();
    wxMemoryBuffer digest;
    {
        ZorRpc::CSqlStatement& hash = Statement(stAttributeHash);
        CStatementUse use(hash);
        hash.Bind(1, wxLongLong(entity.GetEntityId()));
        wxSQLite3ResultSet rows = hash.ExecuteQuery();
        // The digest comes from the database query keyed by the record's id; no row or a null
        // result leaves the digest empty.
        if (rows.NextRow() && !rows.IsNull(0)) {
            int length = 0;
            const unsigned char* bytes = rows.GetBlob(0, length);
            digest.AppendData(bytes, static_cast<size_t>(length));
        }
    }
    // The digest and scan time are set on the record object and also written to its row, so later
    // comparisons in memory and in the database see the same values.
    entity.SetAttributeHash(digest);
    entity.SetWhenScanned(ZorRpc::TimeNowMillis());
    ZorRpc::CSqlStatement& update = Statement(stSetHash);
    CStatementUse use(update);
    update.Bind(1, static_cast<const unsigned char*>(digest.GetData()), static_cast<int>(digest.GetDataLen()));
    update.Bind(2, wxLongLong(entity.GetWhenScanned()));
    update.Bind(3, wxLongLong(entity.GetEntityId()));
    update.ExecuteUpdate();
    TraceSlow(start, L"%u msec to compute and set the %s of %s %I64d with key '%s'", entity.AttrAttributeHash(),
              EntityType(), entity.GetEntityId(), entity.GetKey());
}

void CIntegrityScanThread::UpdateEntity(const CSqlEntity& entity)
{
    entity.SQLUpdate(Statement(stUpdateEntity));
}

void CIntegrityScanThread::DeleteEntity(const CSqlEntity& entity)
{
    entity.SQLDelete(Statement(stDeleteEntity));
}

int CIntegrityScanThread::CopyAttributes(std::int64_t toEntityId, std::int64_t fromEntityId)
{
    // Binds the target id, then the source id, and returns the number of rows the copy changed.
    ZorRpc::CSqlStatement& copy = Statement(stCopyAttributes);
    CStatementUse use(copy);
    copy.Bind(1, wxLongLong(toEntityId));
    copy.Bind(2, wxLongLong(fromEntityId));
    return copy.ExecuteUpdate();
}

void CIntegrityScanThread::CreateEntities(const wxString& key, const std::vector<const ZorRpc::CSqlEntitySet*>& sets,
                                          const std::map<int, int>& severities, std::int64_t whenChanged,
                                          bool gather, EntityInfoList& entities)
{
    // Each attempt inserts and gathers anew: a rollback takes both back.
    for (int failures = 0; failures < MAXIMUM_ATTEMPTS && !sets.empty();) {
        // Cleared on each attempt, since a rollback takes back the rows of the previous attempt's
        // records.
        entities.clear();
        try {
            BeginTransaction();
            for (const ZorRpc::CSqlEntitySet* set : sets) {
                auto info = std::make_unique<EntityInfo>(set);
                CSqlEntity& entity = info->entity;
                entity.SetEntityType(EntityType());
                entity.SetEntitySetId(set->GetEntitySetId());
                entity.SetIntegrityRuleId(set->GetIntegrityRuleId());
                // A rule missing from the severity map leaves the record's severity at its
                // default.
                const auto severity = severities.find(static_cast<int>(set->GetIntegrityRuleId()));
                if (severity != severities.end())
                    entity.SetIntegrityRuleSeverity(severity->second);
                entity.SetKeyCanonical(key);
                entity.SetKey(key);
                // The change time serves as the scan time until ComputeAttributeHash or the branch
                // without gathering replaces it.
                entity.SetWhenScanned(whenChanged);
                entity.SQLInsert(Statement(stInsertEntity));
                if (IsTracing())
                    ZorRpc::LogTrace(GetTraceCategory(),
                                     L"Created a new %1$s entity with entityId %2$I64d referenced by %1$sSetId "
                                     L"%3$I64d. Key is %4$s",
                                     EntityType(), entity.GetEntityId(), set->GetEntitySetId(), key);
                entities.push_back(std::move(info));
            }
            // Gathering runs once for all records of the key, since each attribute goes to every
            // entity id that monitors it.
            if (gather) {
                const std::uint32_t start = ZorRpc::SystemTickCount();
                GatherAttributes(key, entities);
                TraceSlow(start, L"%u msec in GatherAttributes() for %s with key '%s'", EntityType(), key);
            }
            for (const auto& info : entities) {
                if (gather) {
                    ComputeAttributeHash(info->entity);
                } else {
                    // Without gathering, each record still gets a digest, the one for no
                    // attributes, and the current time.
                    info->entity.SetAttributeHash(DefaultAttributeHash());
                    info->entity.SetWhenScanned(ZorRpc::TimeNowMillis());
                    UpdateEntity(info->entity);
                }
            }
            // Success returns with the transaction still open for the caller.
            return;
        } catch (const wxSQLite3Exception& e) {
            // Without room no attempt can succeed: the subscan stops.
            if (IsOutOfRoom(e))
                throw;
            ++failures;
            ZorRpc::LogError(L"!3010!%s scanner accessing si.db for %s: %s", EntityType(), key, e.GetMessage());
            // Waits RETRY_PAUSE_MS, rolls back, then retries from scratch.
            TestDestroy(RETRY_PAUSE_MS);
            RollbackTransaction();
            if (failures == MAXIMUM_ATTEMPTS)
                ZorRpc::LogWarning(L"Giving up on %s '%s' after %d consecutive failures", EntityType(), key, failures);
        }
    }
    // After six failures, or with no sets, the caller gets an empty list.
    entities.clear();
}

void CIntegrityScanThread::CompareWithBaseline(CSqlEntity& entity)
{
    // Only scans for changes compare with the baseline; other scans keep every new record.
    if (m_scanType != ZorRpc::CSqlScan::stScanForChanges && m_scanType != ZorRpc::CSqlScan::stOnChangePoll)
        return;
    std::uint32_t start = ZorRpc::SystemTickCount();
    CSqlEntity old;
    bool found = false;
    {
        ZorRpc::CSqlStatement& select = Statement(stBaselineRecord);
        CStatementUse use(select);
        // Searches records older than the scan's start with the same canonical key, type, set and
        // rule.
        select.Bind(1, wxLongLong(m_startingHighestEntityId));
        select.Bind(2, entity.GetKeyCanonical());
        select.Bind(3, entity.GetEntityType());
        select.Bind(4, wxLongLong(entity.GetEntitySetId()));
        select.Bind(5, wxLongLong(entity.GetIntegrityRuleId()));
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        found = rows.NextRow() && old.SQLLoad(rows);
    }
    TraceSlow(start, L"%u msec searching for existing matching entity records.");
    if (found && old.GetAttributeHash().GetDataLen() == 0) {
        // Its scan stopped before its attributes: no baseline to compare
        // with. It takes those of the new record, as an unchanged entity.
        CopyAttributes(old.GetEntityId(), entity.GetEntityId());
        old.SetAttributeHash(entity.GetAttributeHash());
        old.SetWhenScanned(entity.GetWhenScanned());
    }
    // Different digests: the old record points at the new one, and an Updated event carries both.
    if (found && !SameDigest(old.GetAttributeHash(), entity.GetAttributeHash())) {
        old.SetSupercededBy(entity.GetEntityId());
        UpdateEntity(old);
        RecordIntegrityEvent(&old, &entity, entity.GetIntegrityRuleId(), ZorRpc::CIntegrityEvent::edUpdated);
        return;
    }
    // Same digest: the new record is deleted, and the old one returns to a null supercededBy,
    // current in the baseline.
    if (found) {
        DeleteEntity(entity);
        old.SetSupercededByNull(true);
        UpdateEntity(old);
        return;
    }
    // Not found by key: content large enough is looked up by digest as a possible rename,
    // strongest digest first.
    if (m_contentSize >= MINIMUM_CONTENT_SIZE) {
        start = ZorRpc::SystemTickCount();
        int searches = 0;
        const std::pair<const wchar_t*, const std::string*> digests[] = {
            {L"sha256", &m_sha256}, {L"sha1", &m_sha1}, {L"md5", &m_md5}};
        for (const auto& digest : digests) {
            // A digest that was not computed is skipped.
            if (digest.second->empty())
                continue;
            ++searches;
            // A unique match makes the new record a rename candidate of the old one;
            // MarkRescannedEntities settles it later, so no event is recorded here.
            if (FindEntityByContentHash(entity, digest.first, *digest.second)) {
                TraceSlow(start, L"%u msec doing %d searches for a matching content hash.", searches);
                return;
            }
        }
    }
    // Neither key nor content matched an older record, so the entity is Created.
    RecordIntegrityEvent(nullptr, &entity, entity.GetIntegrityRuleId(), ZorRpc::CIntegrityEvent::edCreated);
}

bool CIntegrityScanThread::FindEntityByContentHash(CSqlEntity& entity, const wchar_t* digestName,
                                                   const std::string& digest)
{
    const ZorRpc::CSqlEntityAttribute row;
    // Searches attribute rows of older records of this type with the digest's name and hex value,
    // whose record is under rescan (0) or current (null).
    wxSQLite3Statement select = m_database->PrepareStatement(ZorRpc::Format(
        L"SELECT [%1$s] FROM [%2$s] WHERE [%1$s]<?1 AND [%3$s]=?2 AND [%4$s]=?3 AND [%5$s]=?4 AND ([%6$s]=0 OR [%6$s] "
        L"ISNULL);",
        row.AttrEntityId(), ZorRpc::CSqlEntityAttributes::ElementName(), row.AttrEntityType(), row.AttrName(),
        row.AttrValue(), row.AttrSupercededBy()));
    select.Bind(1, wxLongLong(m_startingHighestEntityId));
    select.Bind(2, entity.GetEntityType());
    select.Bind(3, wxString(digestName));
    select.Bind(4, ZorRpc::toHexString(digest, true));
    wxSQLite3ResultSet rows = select.ExecuteQuery();
    if (!rows.NextRow())
        return false;
    const std::int64_t found = rows.GetInt64(0).GetValue();
    // A second match makes the rename ambiguous, so no candidate is set.
    if (rows.NextRow())
        return false;
    entity.SetSupercededBy(found);
    UpdateEntity(entity);
    return true;
}

bool CIntegrityScanThread::MarkRemovedEntities()
{
    const CSqlEntity entity;
    // A rebuild retires every current record of the type in scope that is older than the scan,
    // marking it -1 with a RemovedFromBaseline event.
    if (m_scanType == ZorRpc::CSqlScan::stRebuildBaseline) {
        ZorRpc::LogTrace(GetTraceCategory(), L"Setting %s column to -1 in old %s entity records.",
                         entity.AttrSupercededBy(), EntityType());
        const std::uint32_t start = ZorRpc::SystemTickCount();
        BeginTransaction();
        const int retired = RetireEntities(
            *m_database,
            ZorRpc::Format(L"[%s]='%s' %s %s AND [%s] ISNULL AND [%s]<%I64d", entity.AttrEntityType(), EntityType(),
                           ScopeClause(entity.AttrIntegrityRuleId(), m_ruleScope),
                           ScopeClause(entity.AttrEntitySetId(), m_entitySetScope), entity.AttrSupercededBy(),
                           entity.AttrEntityId(), m_startingHighestEntityId));
        CommitTransaction();
        TraceSlow(start, L"%u msec to set the %s column to -1 in %d old %s entity records", entity.AttrSupercededBy(),
                  retired, EntityType());
    } else if (m_scanType == ZorRpc::CSqlScan::stScanForChanges || m_scanType == ZorRpc::CSqlScan::stOnChangePoll) {
        // A stop during rescan processing returns before FinishSubscan, so the subscan is not
        // marked finished.
        if (!MarkRescannedEntities())
            return true;
    }
    FinishSubscan();
    return true;
}

bool CIntegrityScanThread::MarkRescannedEntities()
{
    const CSqlEntity row;
    std::uint32_t start = ZorRpc::SystemTickCount();
    ZorRpc::CSqlEntitys rescanned;
    // Old records still marked 0 were not confirmed by this scan's lookup by key.
    LoadEntities(*m_database,
                 ZorRpc::Format(L"SELECT * FROM [%s] WHERE [%s]='%s' AND [%s]<%I64d AND [%s]=0;",
                                ZorRpc::CSqlEntitys::ElementName(), row.AttrEntityType(), EntityType(),
                                row.AttrEntityId(), m_startingHighestEntityId, row.AttrSupercededBy()),
                 rescanned);
    TraceSlow(start, L"%u msec loading %Id old supercededBy=0 %s entity records.", rescanned.GetCount(),
              EntityType());
    for (CSqlEntity* old : rescanned) {
        if (IsStopRequested())
            return false;
        ProcessRescannedEntity(*old);
    }

    start = ZorRpc::SystemTickCount();
    ZorRpc::CSqlEntitys unclaimed;
    // New records still pointing at an old record were not claimed as its rename, so each becomes
    // current with a Created event.
    LoadEntities(*m_database,
                 ZorRpc::Format(L"SELECT * FROM [%s] WHERE [%s]>%I64d AND [%s]>0 AND [%s]='%s';",
                                ZorRpc::CSqlEntitys::ElementName(), row.AttrEntityId(), m_startingHighestEntityId,
                                row.AttrSupercededBy(), row.AttrEntityType(), EntityType()),
                 unclaimed);
    BeginTransaction();
    for (CSqlEntity* candidate : unclaimed) {
        candidate->SetSupercededByNull(true);
        UpdateEntity(*candidate);
        RecordIntegrityEvent(nullptr, candidate, candidate->GetIntegrityRuleId(), ZorRpc::CIntegrityEvent::edCreated);
    }
    CommitTransaction();
    TraceSlow(start, L"%u msec to process %Id new %s entities whose content is identical to an old entity",
              unclaimed.GetCount(), EntityType());
    return true;
}

void CIntegrityScanThread::ProcessRescannedEntity(CSqlEntity& old)
{
    if (old.GetAttributeHash().GetDataLen() == 0) {
        // Its scan stopped before its attributes, and no one was told of it:
        // it goes without a Deleted event.
        BeginTransaction();
        DeleteEntity(old);
        CommitTransaction();
        return;
    }
    const std::uint32_t start = ZorRpc::SystemTickCount();
    const CSqlEntity row;
    ZorRpc::CSqlEntitys candidates;
    LoadEntities(*m_database,
                 ZorRpc::Format(L"SELECT * FROM [%s] WHERE [%s]>=%I64d AND [%s]=%I64d;",
                                ZorRpc::CSqlEntitys::ElementName(), row.AttrEntityId(), m_startingHighestEntityId,
                                row.AttrSupercededBy(), old.GetEntityId()),
                 candidates);
    BeginTransaction();
    // Exactly one new record with this content takes the old one's place: the old record points at
    // it, it becomes current, and a Renamed event pairs them.
    if (candidates.GetCount() == 1) {
        CSqlEntity& renamed = *candidates.Get(0);
        renamed.SetSupercededByNull(true);
        old.SetSupercededBy(renamed.GetEntityId());
        UpdateEntity(renamed);
        UpdateEntity(old);
        RecordIntegrityEvent(&old, &renamed, renamed.GetIntegrityRuleId(), ZorRpc::CIntegrityEvent::edRenamed);
    } else {
        // No candidate or several: the old record is retired with a Deleted event, and each
        // candidate becomes current with a Created event; e.g. two copies of a moved file give one
        // Deleted and two Created events.
        old.SetSupercededBy(-1);
        UpdateEntity(old);
        m_subscan->IncrementEntitiesDeleted();
        SaveSubscan();
        RecordIntegrityEvent(&old, nullptr, old.GetIntegrityRuleId(), ZorRpc::CIntegrityEvent::edDeleted);
        for (CSqlEntity* created : candidates) {
            created->SetSupercededByNull(true);
            UpdateEntity(*created);
            RecordIntegrityEvent(nullptr, created, created->GetIntegrityRuleId(), ZorRpc::CIntegrityEvent::edCreated);
        }
    }
    CommitTransaction();
    TraceSlow(start, L"%u msec to do delete/rename detection for %s '%s' with id=%I64d", EntityType(), old.GetKey(),
              old.GetEntityId());
}

void CIntegrityScanThread::FinishSubscan()
{
    // The subscan is marked finished before the optional statistics trace.
    AdvanceTo(ZorRpc::CSqlSubscan::ssFinished);
    if (!IsStatsTracing())
        return;
    long kernel = 0;
    long user = 0;
    ThreadTimes(kernel, user);
    // Elapsed milliseconds since m_createdMillis, printed as seconds and milliseconds; e.g. 12345
    // prints 12.345.
    const long elapsed = static_cast<long>(ZorRpc::TimeNowMillis() - m_createdMillis);
    ZorRpc::LogTrace(wxS("SysI-Stats"),
                     L"Subscan of %s entities completed. Elapsed: %d.%03d, Kernel: %d.%03d, User: %d.%03d",
                     EntityType(), static_cast<int>(elapsed / 1000), static_cast<int>(elapsed % 1000),
                     static_cast<int>(kernel / 1000), static_cast<int>(kernel % 1000), static_cast<int>(user / 1000),
                     static_cast<int>(user % 1000));
}

int CIntegrityScanThread::RetireEntities(wxSQLite3Database& database, const wxString& condition)
{
    const CSqlEntity row;
    const wxString entitys = ZorRpc::CSqlEntitys::ElementName();
    // Ids come in ascending order, so consecutive ones can collapse into runs.
    wxSQLite3ResultSet ids = database.ExecuteQuery(ZorRpc::Format(L"SELECT [%1$s] FROM [%2$s] WHERE (%3$s) ORDER BY [%1$s];",
                                                                  row.AttrEntityId(), entitys, condition));
    ZorRpc::CSqlIntegrityEvent event;
    // One event object and one statement are reused for every run; the fields set here are shared
    // by all the events.
    ZorRpc::CSqlStatement insert(database, event.GetSQLInsertStatement());
    event.SetRecorded(ZorRpc::TimeNowMillis());
    event.SetStatus(-1);
    event.SetChange(ZorRpc::CIntegrityEvent::edRemovedFromBaseline);
    event.SetSeverity(ZorRpc::CIntegrityEvent::csRemovedFromBaseline);
    const auto insertRun = [&event, &insert](std::int64_t first, std::int64_t last) {
        // Each insert resets the event id to null and stores the run's first and last entity id as
        // its was and is entities.
        event.SetIntegrityEventIdNull(true);
        event.SetWasEntity(first);
        event.SetIsEntity(last);
        event.SQLInsert(insert);
    };
    bool inRun = false;
    std::int64_t first = 0;
    std::int64_t last = 0;
    while (ids.NextRow()) {
        const std::int64_t id = ids.GetInt64(0).GetValue();
        // e.g. ids 3, 4, 5, 9 give the runs 3–5 and 9–9.
        if (inRun && id == last + 1) {
            last = id;
            continue;
        }
        if (inRun)
            insertRun(first, last);
        first = last = id;
        inRun = true;
    }
    // Writes the last open run.
    if (inRun)
        insertRun(first, last);
    // Events are written before the marks, both selected by the same condition; returns the number
    // of rows set to -1.
    return database.ExecuteUpdate(ZorRpc::Format(L"UPDATE [%s] SET [%s]=-1 WHERE %s;", entitys,
                                                 row.AttrSupercededBy(), condition));
}

} // namespace ZorAgent
