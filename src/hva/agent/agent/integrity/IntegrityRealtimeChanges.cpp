// Step 250000 of a scan of real-time changes: the changes that the change
// monitor moved into RealtimeChanges and ChangeDetails become new entity
// records, superseded old records and integrity events, key by key; only the
// reported keys are looked at. A key's records are committed together with
// the deletion of its change rows, so an interrupted step repeats exactly the
// keys it had not finished.
#include <algorithm>

#include "integrity/IntegrityScanThread.h"
#include "rpc/base/Format.h"
#include "rpc/base/Log.h"
#include "rpc/integrity/Entities.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/integrity/SqlChanges.h"

namespace ZorAgent {

using ZorRpc::CSqlEntity;
using ZorRpc::CSqlRealtimeChangeDetail;

namespace {

// Names used in traces; a negative base-changed kind falls to "?unknown?", but
// ProcessRealtimeChange traces that kind separately.
const wchar_t* ChangeKindName(int change)
{
    switch (change) {
    case ZorRpc::CIntegrityEvent::edCreated: return L"Created";
    case ZorRpc::CIntegrityEvent::edUpdated: return L"Updated";
    case ZorRpc::CIntegrityEvent::edDeleted: return L"Deleted";
    case ZorRpc::CIntegrityEvent::edRenamed: return L"Renamed";
    default: return L"?unknown?";
    }
}

bool IsUpdate(const CSqlRealtimeChangeDetail& change)
{
    return change.GetChange() == ZorRpc::CIntegrityEvent::edUpdated;
}

// The LIKE pattern of everything below the key: "|", "%" and "_" taken literally.
wxString ChildrenPattern(const wxString& key, const wxString& separator)
{
    // Example: key "a_b" with separator "/" gives "a|_b/%", which RenameChildEntities uses with
    // ESCAPE '|'.
    wxString pattern;
    for (const wxUniChar c : key) {
        if (c == wxS('|') || c == wxS('%') || c == wxS('_'))
            pattern += wxS('|');
        pattern += c;
    }
    return pattern + separator + wxS("%");
}

} // namespace

bool CIntegrityScanThread::ProcessRealtimeChanges()
{
    // All keys are read first, so the key statement is released before the per-key work runs its
    // own statements.
    std::vector<std::pair<wxString, wxString>> keys;
    {
        ZorRpc::CSqlStatement& select = Statement(stRealtimeKeys);
        CStatementUse use(select);
        select.Bind(1, EntityType());
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        while (rows.NextRow())
            keys.emplace_back(rows.GetString(0), rows.IsNull(1) ? wxString() : rows.GetString(1));
    }
    if (!keys.empty()) {
        if (m_trace)
            ZorRpc::LogTrace(GetTraceCategory(), L"Processing change records for %Iu different entities.",
                             keys.size());
        // The empty set is only a source of column names.
        const std::unique_ptr<ZorRpc::CSqlEntitySet> emptySet(NewEntitySet());
        // Severities by rule id are shared across all keys and grow as each key's sets load.
        std::map<int, int> severities;
        for (const auto& key : keys)
            ProcessRealtimeChangesForKey(*emptySet, key.first, key.second, severities);
    }
    // The step advances even when no change rows were found.
    AdvanceTo(ZorRpc::CSqlSubscan::ssMarkRemovedEntities);
    return true;
}

void CIntegrityScanThread::ProcessRealtimeChangesForKey(const ZorRpc::CSqlEntitySet& emptySet, const wxString& key,
                                                        const wxString& entitySetIds, std::map<int, int>& severities)
{
    const std::uint32_t start = ZorRpc::SystemTickCount();
    ZorRpc::Int64Set ids;
    // After a parse failure, the key's change rows are still deleted below, so a bad row cannot
    // block the step.
    if (!ParseInt64SetList(entitySetIds, ids)) {
        ZorRpc::LogError(L"Error parsing entitySetIds in realtime change records for %s %s", EntityType(), key);
    } else if (!ids.empty()) {
        // A change that names no set has nothing to check: its rows just go.
        const std::unique_ptr<ZorRpc::XMLObjectList> loaded(NewEntitySets());
        std::vector<const ZorRpc::CSqlEntitySet*> sets;
        // The sets are joined with their rules so each row also carries the rule's severity.
        wxSQLite3ResultSet rows = m_database->ExecuteQuery(ZorRpc::Format(
            L"SELECT * FROM [%s] NATURAL JOIN [%s] WHERE [%s] IN %s;", loaded->GetElementName(),
            ZorRpc::CSqlIntegrityRules().GetElementName(), emptySet.AttrEntitySetId(), Int64SetToSqlList(ids)));
        while (rows.NextRow()) {
            ZorRpc::CSqlEntitySet* set = NewEntitySet();
            set->SQLLoad(rows);
            // The loaded list owns the set objects; sets holds borrowed pointers that stay valid
            // while loaded lives.
            loaded->AddChild(set);
            sets.push_back(set);
            // Keyed by rule id; another set of the same rule overwrites the same entry.
            severities[static_cast<int>(set->GetIntegrityRuleId())] = rows.GetInt(wxS("severity"));
        }
        rows.Finalize();
        std::vector<std::unique_ptr<CSqlRealtimeChangeDetail>> changes;
        {
            ZorRpc::CSqlStatement& select = Statement(stChangeDetails);
            CStatementUse use(select);
            select.Bind(1, EntityType());
            select.Bind(2, key);
            wxSQLite3ResultSet details = select.ExecuteQuery();
            while (details.NextRow()) {
                changes.push_back(std::make_unique<CSqlRealtimeChangeDetail>());
                changes.back()->SQLLoad(details);
            }
        }
        CondenseRealtimeChanges(changes);
        for (size_t i = 0; i < changes.size(); ++i)
            ProcessRealtimeChange(key, ids, sets, severities, *changes[i], i + 1 == changes.size());
    }
    // Deleting the key's change rows comes after all its changes are processed, in its own
    // transaction, so an interruption before the commit leaves them for a repeat.
    BeginTransaction();
    int deleted = 0;
    {
        ZorRpc::CSqlStatement& remove = Statement(stDeleteRealtimeChange);
        CStatementUse use(remove);
        remove.Bind(1, EntityType());
        remove.Bind(2, key);
        deleted = remove.ExecuteUpdate();
    }
    CommitTransaction();
    TraceSlow(start, L"%u msec processing %d realtime change records for %s %s", deleted, EntityType(), key);
}

void CIntegrityScanThread::CondenseRealtimeChanges(std::vector<std::unique_ptr<CSqlRealtimeChangeDetail>>& changes)
{
    // Consecutive updates merge into one whose time span covers them all and whose process and
    // user hold each distinct value, one per line; a non-update ends the run. Example: update at 5
    // by process A, update at 9 by process B, then delete gives one update spanning 5 to 9 naming
    // A and B, then the delete.
    const size_t before = changes.size();
    ZorRpc::WxStringSet users;
    ZorRpc::WxStringSet processes;
    std::vector<std::unique_ptr<CSqlRealtimeChangeDetail>> kept;
    // Writes the collected names onto the run's last update only when there are any, then empties
    // both sets for the next run.
    const auto closeRun = [&users, &processes](CSqlRealtimeChangeDetail& run) {
        if (!processes.empty())
            run.SetProcess(StringSetToLines(processes));
        if (!users.empty())
            run.SetUser(StringSetToLines(users));
        processes.clear();
        users.clear();
    };
    for (auto& change : changes) {
        CSqlRealtimeChangeDetail* previous = kept.empty() ? nullptr : kept.back().get();
        if (!IsUpdate(*change)) {
            if (previous && IsUpdate(*previous))
                closeRun(*previous);
            kept.push_back(std::move(change));
            continue;
        }
        if (!change->GetProcess().empty())
            processes.insert(change->GetProcess());
        if (!change->GetUser().empty())
            users.insert(change->GetUser());
        if (previous && IsUpdate(*previous)) {
            // The merged update takes the earliest first time and latest last time, then replaces
            // the previous entry.
            change->SetWhenChangedFirst(std::min(change->GetWhenChangedFirst(), previous->GetWhenChangedFirst()));
            change->SetWhenChangedLast(std::max(change->GetWhenChangedLast(), previous->GetWhenChangedLast()));
            kept.back() = std::move(change);
        } else if (previous && users.empty() && processes.empty()) {
            // An update that says nothing beyond the change before it.
            continue;
        } else {
            kept.push_back(std::move(change));
        }
    }
    // A trailing run of updates still needs its names written.
    if (!kept.empty() && IsUpdate(*kept.back()))
        closeRun(*kept.back());
    changes = std::move(kept);
    if (m_trace && changes.size() < before)
        ZorRpc::LogTrace(GetTraceCategory(), L"Condensed %Iu realtime changes down to %Iu", before, changes.size());
}

void CIntegrityScanThread::ProcessRealtimeChange(const wxString& key, const ZorRpc::Int64Set& ids,
                                                 const std::vector<const ZorRpc::CSqlEntitySet*>& sets,
                                                 const std::map<int, int>& severities,
                                                 const CSqlRealtimeChangeDetail& change, bool last)
{
    const int kind = change.GetChange();
    // A negative change kind marks a base change rather than an event kind.
    const bool baseChanged = kind < 0;
    if (m_trace && baseChanged)
        ZorRpc::LogTrace(GetTraceCategory(), L"Processing BaseChanged %s %s", EntityType(), key);
    else if (m_trace)
        ZorRpc::LogTrace(GetTraceCategory(), L"Processing %s %s %s", ChangeKindName(kind), EntityType(), key);
    using Event = ZorRpc::CIntegrityEvent;
    ZorRpc::CSqlEntitys currents;
    // Updates, deletes and renames need the current records; a rename finds them under its old
    // canonical key when that is set.
    if (kind == Event::edUpdated || kind == Event::edDeleted || kind == Event::edRenamed) {
        ZorRpc::CSqlStatement& select = Statement(stCurrentRecords);
        CStatementUse use(select);
        select.Bind(1, EntityType());
        select.Bind(2, change.GetKeyCanonicalOld().empty() ? key : change.GetKeyCanonicalOld());
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        currents.SQLLoad(rows);
    }
    EntityInfoList created;
    // Creates, updates and renames produce new records for the key.
    if (kind == Event::edCreated || kind == Event::edUpdated || kind == Event::edRenamed)
        CreateEntities(key, sets, severities, change.GetWhenChangedFirst(), last, created);
    const std::int64_t when = change.GetWhenChangedFirst();
    BeginTransaction();
    // Current records are superseded. A base change with none queues the sets for their own scan.
    // Otherwise each new record is reported as created, even when the change was an update.
    if (currents.GetCount() > 0) {
        for (CSqlEntity* current : currents)
            SupersedeCurrentRecord(*current, created, change);
    } else if (baseChanged) {
        // The sets get a scan for changes of their own.
        ZorRpc::CSqlScanEntitySetId row;
        for (long long id : ids) {
            row.SetToDefaults();
            // Each queued row carries a null scan id.
            row.SetScanIdNull(true);
            row.SetEntityType(EntityType());
            row.SetEntitySetId(id);
            row.SQLInsert(*m_database, nullptr);
        }
    } else {
        for (const auto& info : created)
            RecordIntegrityEvent(nullptr, &info->entity, info->entity.GetIntegrityRuleId(), Event::edCreated, when,
                                 change.GetUser(), change.GetProcess());
    }
    // Child records are renamed inside the same transaction as the parent's change.
    if (kind == Event::edRenamed && GetChildEntityType())
        RenameChildEntities(change.GetKeyCanonicalOld(), key, change);
    CommitTransaction();
}

void CIntegrityScanThread::SupersedeCurrentRecord(CSqlEntity& current, const EntityInfoList& created,
                                                  const CSqlRealtimeChangeDetail& change)
{
    const int kind = change.GetChange();
    // The successor is the new record made for the same entity set as the current one.
    const auto found = std::find_if(created.begin(), created.end(), [&current](const std::unique_ptr<EntityInfo>& info) {
        return info->entity.GetEntitySetId() == current.GetEntitySetId();
    });
    const CSqlEntity* successor = found != created.end() ? &(*found)->entity : nullptr;
    // Apart from renames, a new record whose non-empty hash matches the current one is discarded:
    // the current record stays current and no event is recorded.
    if (successor && kind != ZorRpc::CIntegrityEvent::edRenamed && successor->GetAttributeHash().GetDataLen() != 0 &&
        SameDigest(successor->GetAttributeHash(), current.GetAttributeHash())) {
        DeleteEntity(*successor);
        if (m_trace)
            ZorRpc::LogTrace(GetTraceCategory(),
                             L"%s '%s' was reported to be modified, but none of its monitored attributes changed value",
                             EntityType(), current.GetKey());
        return;
    }
    // With no successor, as on a delete, -1 marks the record retired.
    current.SetSupercededBy(successor ? successor->GetEntityId() : -1);
    UpdateEntity(current);
    if (m_trace)
        ZorRpc::LogTrace(GetTraceCategory(),
                         L"Existing %s entity with entityId %I64d superceded by entityId %I64d. Key is '%s'",
                         EntityType(), current.GetEntityId(), current.GetSupercededBy(), current.GetKey());
    // A record whose scan stopped before its attributes has no baseline to
    // compare with: its successor takes its place as an unchanged entity's.
    if (kind == ZorRpc::CIntegrityEvent::edUpdated && current.GetAttributeHash().GetDataLen() == 0)
        return;
    RecordIntegrityEvent(&current, successor, current.GetIntegrityRuleId(), kind, change.GetWhenChangedFirst(),
                         change.GetUser(), change.GetProcess());
}

void CIntegrityScanThread::RenameChildEntities(const wxString& oldKey, const wxString& newKey,
                                               const CSqlRealtimeChangeDetail& change)
{
    const CSqlEntity row;
    const wxString childType = GetChildEntityType();
    const wxString separator = GetPathSeparator();
    std::uint32_t start = ZorRpc::SystemTickCount();
    ZorRpc::CSqlEntitys children;
    {
        // Loads the current (not superseded) records of the child type whose canonical key lies
        // under the old key, within sets that have onChange set.
        wxSQLite3Statement select = m_database->PrepareStatement(ZorRpc::Format(
            L"SELECT * FROM [%1$s] WHERE [%2$s] LIKE ?1 ESCAPE '|' AND [%3$s]='%4$s' AND [%5$s] IS NULL AND [%6$s] "
            L"IN (SELECT [%6$s] FROM [%4$sSets] WHERE onChange=1);",
            ZorRpc::CSqlEntitys::ElementName(), row.AttrKeyCanonical(), row.AttrEntityType(), childType,
            row.AttrSupercededBy(), row.AttrEntitySetId()));
        select.Bind(1, ChildrenPattern(oldKey, separator));
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        children.SQLLoad(rows);
    }
    TraceSlow(start, L"%u msec loading %Iu entity records for path rename handling", children.GetCount());
    const wxString prefix = oldKey + separator;
    for (CSqlEntity* child : children) {
        // LIKE ignores the case of ASCII letters; the keys of files do not.
        if (!child->GetKeyCanonical().StartsWith(prefix))
            continue;
        start = ZorRpc::SystemTickCount();
        CSqlEntity renamed;
        // The copy keeps every field; the null id lets the insert assign a new one.
        renamed = *child;
        renamed.SetEntityIdNull(true);
        // Example: old key "/a", new key "/b", child "/a/x" becomes "/b/x"; the key and the
        // canonical key are rewritten the same way.
        renamed.SetKeyCanonical(newKey + child->GetKeyCanonical().Mid(oldKey.length()));
        renamed.SetKey(newKey + child->GetKey().Mid(oldKey.length()));
        renamed.SQLInsert(Statement(stInsertEntity));
        // The old child record now points at its renamed copy.
        child->SetSupercededBy(renamed.GetEntityId());
        UpdateEntity(*child);
        // The attributes of the old record are copied to the new record id.
        const int copied = CopyAttributes(renamed.GetEntityId(), child->GetEntityId());
        TraceSlow(start, L"%u msec copying %d attributes to renamed %s '%s'", copied, childType, renamed.GetKey());
        // Each moved child gets its own rename event, with the parent change's time, user and
        // process.
        RecordIntegrityEvent(child, &renamed, child->GetIntegrityRuleId(), ZorRpc::CIntegrityEvent::edRenamed,
                             change.GetWhenChangedFirst(), change.GetUser(), change.GetProcess());
    }
}

} // namespace ZorAgent
