// The base of the integrity scanner threads: one thread runs one subscan (the
// entities of one type within one scan) as a machine of numbered steps whose
// number and checkpoint live in the subscan's row of si.db, so that a scanner
// that stops or fails leaves the row behind and the next one resumes there.
//
//   step 0          StartSubscan           -> 250000 (real-time changes) or 100000
//   step 100000     MarkCurrentEntities    -> 200000
//   step 200000     LoadEntitySets         -> 300000 (the type's MatchSet per set)
//   step 250000     ProcessRealtimeChanges -> 400000
//   step 300000     ScanEntities           -> 400000 (attributes key by key)
//   step 400000     MarkRemovedEntities    -> 999999999
//   step 999999999  finished: the end time is stored
//
// The base owns the thread's WAL connection to si.db and its seventeen
// prepared statements, and holds the state of the key in hand (times, size,
// digests, security texts), which the type scanners fill in GatherAttributes
// and format in FormatAttribute. It compares each new record with the
// baseline, searches renamed content by digest, writes the integrity events
// and sends them to the shared integrity syslog sender. The type scanners
// (CDirectoryIntegrityScanThread, CFileIntegrityScanThread, ...) supply the
// walk of their sets and their attributes; their fixed answers come from
// their row of the entity-type table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "core/SqliteDatabase.h"
#include "integrity/IncludeExcludeMatcher.h"
#include "integrity/IntegrityEntityTypes.h"
#include "rpc/base/HashMap.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Runnable.h"
#include "rpc/base/Trace.h"
#include "rpc/integrity/SqlEntities.h"
#include "rpc/integrity/SqlEntitySets.h"
#include "rpc/integrity/SqlScans.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {
class CIntegrityRule;
class CSqlIntegrityRule;
class CSqlRealtimeChangeDetail;
class XMLObjectList;
} // namespace ZorRpc

namespace ZorAgent {

// A prepared statement is reset and its parameters cleared once its result
// has been used, so that the next use starts afresh.
class CStatementUse {
public:
    explicit CStatementUse(wxSQLite3Statement& statement) : m_statement(statement) {}
    ~CStatementUse()
    {
        // After a failed step the reset repeats that failure, which is on its
        // way up already, and a statement that the library finalized has no
        // parameters left to clear: either would end the process from here.
        try {
            m_statement.Reset();
            m_statement.ClearBindings();
        } catch (const wxSQLite3Exception&) {
        }
    }
    CStatementUse(const CStatementUse&) = delete;
    CStatementUse& operator=(const CStatementUse&) = delete;

private:
    wxSQLite3Statement& m_statement;
};

class CIntegrityScanThread : public ZorRpc::CRunnable, public CIncludeExcludeHooks {
public:
    // One record of the key in hand, with the entity set that produced it.
    struct EntityInfo {
        explicit EntityInfo(const ZorRpc::CSqlEntitySet* entitySet) : set(entitySet) {}
        EntityInfo(const EntityInfo&) = delete;
        EntityInfo& operator=(const EntityInfo&) = delete;

        ZorRpc::CSqlEntity entity;
        const ZorRpc::CSqlEntitySet* set;
    };
    using EntityInfoList = std::vector<std::unique_ptr<EntityInfo>>;

    // The attribute digest's algorithm, and the smallest content that the
    // rename search looks for.
    static const wchar_t* const HASH_ALGORITHM;
    static constexpr std::int64_t MINIMUM_CONTENT_SIZE = 17;

    ~CIntegrityScanThread() override;

    // After the thread ended: whether the subscan reached its last step.
    bool IsFinished() const { return m_finished; }
    // After the thread ended: whether the subscan was given up and its row
    // deleted, so that nothing is left to resume.
    bool IsAborted() const { return m_aborted; }
    // After the thread ended: whether si.db had no room for the subscan's
    // work, which waits at its last checkpoint for room to come back.
    bool IsStoppedForRoom() const { return m_stoppedForRoom; }
    const ZorRpc::CSqlSubscan& GetSubscan() const { return *m_subscan; }
    // Read by PrepareScan: "SystemIntegrity/CommitIntervalMsec", 3000 ms
    // unless between 0 and 30000.
    std::uint32_t GetCommitInterval() const { return m_commitInterval; }

    // The fixed answers of the type.
    const char* GetName() override { return m_type.scannerClass; }
    const wchar_t* GetTraceCategory() const { return m_type.traceCategory; }
    wxString EntityType() const { return m_type.entityType; }
    bool IsCaseSensitive() const { return m_type.IsCaseSensitive(); }
    wxString GetPathSeparator() const { return m_type.pathSeparator; }
    const wchar_t* GetChildEntityType() const { return m_type.childEntityType; }
    ZorRpc::CSqlEntitySet* NewEntitySet() const { return m_type.newEntitySet(); }
    ZorRpc::XMLObjectList* NewEntitySets() const { return m_type.newEntitySets(); }

    // Content of a key, region by region (files, registry values). handle:
    // null when there is no content. A region of length 0 or at a null
    // address ends the content; false is a read error. Here: no content.
    virtual bool OpenContent(const wxString& key, void*& handle);
    virtual bool NextContentRegion(const wxString& key, void* handle, std::uint64_t offset, const void*& address,
                                   size_t& length);
    virtual void CloseContent(const wxString& key, void* handle);

    // Digests the key's content in one pass into the wanted digests. False,
    // with every digest emptied, when the content cannot be opened or a
    // region cannot be read.
    bool HashContent(const wxString& key, bool md5, bool sha1, bool sha256);
    // The raw digests of the key in hand; empty when not computed.
    const std::string& GetMd5() const { return m_md5; }
    const std::string& GetSha1() const { return m_sha1; }
    const std::string& GetSha256() const { return m_sha256; }

    // Takes the matching records out of the baseline: one change-5 event per
    // run of consecutive ids, then supercededBy -1. The condition is SQL on
    // [Entitys] built from fixed names and numbers. Gives the count retired.
    static int RetireEntities(wxSQLite3Database& database, const wxString& condition);

protected:
    // Takes the subscan row; owner (may be null) is woken when the thread ends.
    CIntegrityScanThread(const CIntegrityEntityType& type, ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);

    void OnRun() override;
    void OnExit() override;

    // The operations of the type.
    //
    // Walks one loaded set (its include/exclude entries are in the matcher),
    // inserting a bare record per key it admits; false aborts the subscan.
    virtual bool MatchSet(const ZorRpc::XMLObjectList& loadedSets, const ZorRpc::CSqlEntitySet& set,
                          const ZorRpc::CSqlIntegrityRule& rule, int depthLimit) = 0;
    // Reads the key once and records what any of its records' sets monitors.
    virtual void GatherAttributes(const wxString& key, EntityInfoList& entities) = 0;
    // Records one monitored attribute (monitor flag name) from the per-key
    // state for the records of those ids; nothing when it is not available.
    virtual void FormatAttribute(const wxString& key, const wxString& monitorFlag, const ZorRpc::Int64Set& ids) = 0;
    virtual void ResetEntityState();
    virtual bool PrepareScan();
    virtual bool ScanEntities();
    virtual bool ProcessRealtimeChanges();

    // Services of the base to the type scanners.
    bool IsStopRequested();
    bool IsTracing() const { return m_trace; }
    bool IsStatsTracing() const { return m_statsTrace; }
    CSqliteDatabase& Database() { return *m_database; }
    CIncludeExcludeMatcher& Matcher() { return m_matcher; }
    const CIncludeExcludeMatcher& Matcher() const { return m_matcher; }
    ZorRpc::CSqlSubscan& Subscan() { return *m_subscan; }
    int GetScanType() const { return m_scanType; }
    std::int64_t GetStartingHighestEntityId() const { return m_startingHighestEntityId; }
    void SaveSubscan();
    // Moves the subscan to the step, without a checkpoint, and saves it.
    void AdvanceTo(int step);
    // The scanner's own immediate transaction: begun when none is open.
    void BeginTransaction();
    void CommitTransaction();
    void RollbackTransaction();
    // Inserts a bare record (no attributes, no digest) of the key for the set;
    // the row stays valid until the next insert.
    ZorRpc::CSqlEntity& InsertEntity(const ZorRpc::CSqlEntitySet& set, const ZorRpc::CSqlIntegrityRule& rule,
                                     const wxString& key, const wxString& keyCanonical);

    // Records the attributes that the map (monitor flag name to the ids of the
    // records whose sets monitor it) asks for, through FormatAttribute.
    void RecordAttributes(const wxString& key, const ZorRpc::MapStringToInt64Set& attributes);
    // One Attributes row per id; empty friendly and internal values are null.
    void RecordAttribute(const wxString& monitorFlag, const wxString& value, const wxString& friendlyValue,
                         const ZorRpc::Int64Set& ids, const wxString& internalValue = wxString());
    // "monitorSize" and the digests of the key in hand (upper-case hexadecimal,
    // nothing when not computed); false for any other flag.
    bool RecordContentAttribute(const wxString& monitorFlag, const ZorRpc::Int64Set& ids);
    // The map for the records of a key: each monitored flag of each set, with
    // the ids of the records whose sets monitor it.
    static void CollectMonitoredAttributes(const EntityInfoList& entities, ZorRpc::MapStringToInt64Set& attributes);
    void ComputeAttributeHash(ZorRpc::CSqlEntity& entity);
    void CompareWithBaseline(ZorRpc::CSqlEntity& entity);
    // For real-time changes: a record per matched set, inserted, then gathered
    // (or given the empty digest) in up to six attempts.
    void CreateEntities(const wxString& key, const std::vector<const ZorRpc::CSqlEntitySet*>& sets,
                        const std::map<int, int>& severities, std::int64_t whenChanged, bool gather,
                        EntityInfoList& entities);

    // An integrity event of the records (either may be null), written and
    // sent by syslog. time: milliseconds since 1970, 0 for now.
    void RecordIntegrityEvent(const ZorRpc::CSqlEntity* oldEntity, const ZorRpc::CSqlEntity* newEntity,
                              std::int64_t integrityRuleId, int change, std::int64_t time = 0,
                              const wxString& user = wxString(), const wxString& process = wxString());

    // With stats tracing, traces the format with the milliseconds since start
    // when more than 20 passed.
    template <typename... Args>
    void TraceSlow(std::uint32_t start, const wchar_t* format, const Args&... args) const;

    // The key in hand (Windows file times, bytes, raw digests, SID texts).
    std::uint64_t m_created = 0;
    std::uint64_t m_lastAccessed = 0;
    std::uint64_t m_lastModified = 0;
    std::int64_t m_contentSize = 0;
    std::string m_md5;
    std::string m_sha1;
    std::string m_sha256;
    wxString m_groupSid;
    wxString m_groupName;
    wxString m_ownerSid;
    wxString m_ownerName;
    wxString m_permissions;
    wxString m_permissionsName;

private:
    enum EStatement {
        stAttributeHash,
        stCopyAttributes,
        stDeleteEntity,
        stDeleteRealtimeChange,
        stBaselineRecord,
        stAttributesOfTwo,
        stOneAttribute,
        stCurrentRecords,
        stRealtimeKeys,
        stChangeDetails,
        stNewRecords,
        stInsertAttribute,
        stInsertEntity,
        stInsertEvent,
        stSetHash,
        stUpdateEntity,
        stUpdateSubscan,
        STATEMENT_COUNT
    };

    bool OpenDatabase();
    void PrepareStatements();
    void CloseDatabase();
    // After a failure: the open transaction goes back and the connection closes.
    void AbandonDatabase();
    ZorRpc::CSqlStatement& Statement(EStatement which) { return *m_statements[which]; }
    // The steps from the stored one to the last, or until a stop or an abort.
    void RunSteps();
    // One step; false aborts.
    bool RunStep(int step);
    bool OnUnknownStep(int step);
    void OnAbort();
    bool StartSubscan();
    bool MarkCurrentEntities();
    bool LoadEntitySets();
    bool MarkRemovedEntities();
    bool MarkRescannedEntities();
    void ProcessRescannedEntity(ZorRpc::CSqlEntity& old);
    void FinishSubscan();
    // "AND [column] IN (ids)" for a scope that is not empty.
    wxString ScopeClause(const wxString& column, const ZorRpc::Int64Set& scope) const;
    // One key of ScanEntities: the batch from the checkpoint on; false when
    // no key is left.
    bool ScanNextKey(std::uint32_t& lastCommit, int& failures);
    void LoadKeyBatch(EntityInfoList& entities);
    bool FindEntityByContentHash(ZorRpc::CSqlEntity& entity, const wchar_t* digestName, const std::string& digest);
    void UpdateEntity(const ZorRpc::CSqlEntity& entity);
    void DeleteEntity(const ZorRpc::CSqlEntity& entity);
    // Gives the record the attributes of the other; the count copied.
    int CopyAttributes(std::int64_t toEntityId, std::int64_t fromEntityId);
    // A database error of one key: logged, waited on, rolled back; true when
    // the key is given up after too many in a row.
    bool OnKeyFailure(const wxString& key, const wxString& message, int& failures);
    // Real-time changes, key by key (IntegrityRealtimeChanges.cpp).
    void ProcessRealtimeChangesForKey(const ZorRpc::CSqlEntitySet& emptySet, const wxString& key,
                                      const wxString& entitySetIds, std::map<int, int>& severities);
    // Merges each run of updates into its last record, with the run's times,
    // users and processes; drops an update without user or process that
    // follows another kind of change.
    void CondenseRealtimeChanges(std::vector<std::unique_ptr<ZorRpc::CSqlRealtimeChangeDetail>>& changes);
    void ProcessRealtimeChange(const wxString& key, const ZorRpc::Int64Set& ids,
                               const std::vector<const ZorRpc::CSqlEntitySet*>& sets,
                               const std::map<int, int>& severities, const ZorRpc::CSqlRealtimeChangeDetail& change,
                               bool last);
    // The record's successor among the new records of its set (an update
    // that changed nothing: the new record goes instead), and the event.
    void SupersedeCurrentRecord(ZorRpc::CSqlEntity& current, const EntityInfoList& created,
                                const ZorRpc::CSqlRealtimeChangeDetail& change);
    // Moves the records below a renamed container to the new key.
    void RenameChildEntities(const wxString& oldKey, const wxString& newKey,
                             const ZorRpc::CSqlRealtimeChangeDetail& change);
    void DescribeAttributeChanges(const ZorRpc::CSqlEntity& oldEntity, const ZorRpc::CSqlEntity& newEntity,
                                  wxString& description, wxString& changedNames);
    bool SyslogSend(const ZorRpc::CSqlEntity* oldEntity, const ZorRpc::CSqlEntity* newEntity, int integrityRuleId,
                    int change, const wxString& changedNames, std::int64_t time);

    const CIntegrityEntityType& m_type;
    bool m_finished = false;
    bool m_aborted = false;
    bool m_stoppedForRoom = false;
    const bool m_statsTrace;
    bool m_trace = false;
    bool m_transactionOpen = false;
    std::uint32_t m_commitInterval = 3000;
    std::int64_t m_startingHighestEntityId = 0;
    ZorRpc::Int64Set m_entitySetScope;
    ZorRpc::Int64Set m_ruleScope;
    std::unique_ptr<CSqliteDatabase> m_database;
    ZorRpc::CRunnable* m_owner;
    std::unique_ptr<ZorRpc::CSqlSubscan> m_subscan;
    int m_scanType = 0;
    std::unique_ptr<ZorRpc::CSqlStatement> m_statements[STATEMENT_COUNT];
    CIncludeExcludeMatcher m_matcher;
    const std::int64_t m_createdMillis;
    // The rows that InsertEntity and RecordAttribute fill for each insert.
    ZorRpc::CSqlEntity m_insertedEntity;
    ZorRpc::CSqlAttribute m_insertedAttribute;
    // The set rows that the key pass's records join, by id.
    std::map<std::int64_t, std::unique_ptr<ZorRpc::CSqlEntitySet>> m_keyPassSets;
};

// The scanner of the subscan's entity type (compared without regard to
// case), which then owns the row; null, after an error, for a type without
// one (the row stays the caller's).
CIntegrityScanThread* CreateIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);

template <typename... Args>
void CIntegrityScanThread::TraceSlow(std::uint32_t start, const wchar_t* format, const Args&... args) const
{
    if (!m_statsTrace)
        return;
    const std::uint32_t elapsed = ZorRpc::SystemTickCount() - start;
    if (elapsed > 20)
        ZorRpc::LogTrace(wxS("SysI-Stats"), format, elapsed, args...);
}

// Whether two attribute digests are the same bytes.
bool SameDigest(const wxMemoryBuffer& a, const wxMemoryBuffer& b);

// Whether the failure is SQLite's full disk: the volume, or the room that
// si.db must leave on it, ran out.
bool IsOutOfRoom(const wxSQLite3Exception& e);

// "monitorLastModified" is recorded as "lastModified"; other names as they are.
wxString AttributeNameFromMonitorFlag(const wxString& flag);

// Closes and deletes the integrity syslog sender that the scanners share;
// the next event creates a new one.
void ShutdownIntegritySyslogger();

// Whether a change of the content-hash setting (digest names separated by
// commas) changes what the sets hash: sets that monitor "contents" hash the
// setting's digests.
bool ContentHashSelectionChanged(const ZorRpc::XMLObjectList& sets, const wxString& oldSetting,
                                 const wxString& newSetting);
// The same for the rule's directory, file and registry value sets.
bool RuleContentHashSelectionChanged(const ZorRpc::CIntegrityRule& rule, const wxString& oldSetting,
                                     const wxString& newSetting);

} // namespace ZorAgent
