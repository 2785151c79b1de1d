// The platform-independent part of the real-time change monitor: the
// monitored set groups, the change cache and its moves into si.db, and the
// process checks.
#include "integrity/SystemIntegrityOnChangeThread.h"

#include <climits>

#include <wx/config.h>
#include <wx/filefn.h>
#include <wx/tokenzr.h>

#include "core/AgentApp.h"
#include "host/FileAttributes.h"
#include "host/HostMetaDataQueries.h"
#include "host/ProcessGatherers.h"
#include "integrity/HostMetaDataIntegrityScanThread.h"
#include "integrity/SystemIntegrityThread.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/integrity/SqlChanges.h"
#include "rpc/integrity/SqlEntitySets.h"

namespace ZorAgent {

namespace {

// Watches the entity sets marked for on-change monitoring and records their changes in a cache
// database that is attached to si.db under the name onChange, either in memory or as a file. OnRun
// opens the cache and loads the directory, file and process set groups from si.db. It starts
// monitoring directories and files, and takes a first process snapshot. RunLoop then repeatedly
// moves settled changes into si.db's own tables and tells the scheduler about them, prunes the
// cache, polls processes and waits. Every change enters through RecordChange, whose CacheChange
// keeps one RealtimeChange row per entity plus its ChangeDetail rows. The cache must be open and
// its statements prepared before any of these run.
const wchar_t* const TRACE = L"SysI-OnChange";
const wchar_t* const CACHE = L"onChange";
const wchar_t* const OLD_NAME = L"~oldName";

// wxConfigBase::Get(false) does not create a config object, so a process without one gets the
// default value.
long ReadSetting(const wchar_t* key, long defaultValue)
{
    wxConfigBase* settings = wxConfigBase::Get(false);
    return settings ? settings->ReadLong(key, defaultValue) : defaultValue;
}

wxString CacheFilePath(const wxString& workDirectory)
{
    return workDirectory + wxS("/") + ON_CHANGE_CACHE_FILE;
}

// "a,b" with its separator only between non-empty parts.
wxString ProcessText(const wxString& path, const wxString& processId)
{
    if (processId.empty())
        return path;
    // Examples: ("C:/a.exe", "12") gives "C:/a.exe/12", ("", "12") gives "12", and ("C:/a.exe",
    // "") falls out at the check above as "C:/a.exe".
    return path.empty() ? processId : path + wxS("/") + processId;
}

wxString Parenthesised(const ZorRpc::Int64Set& ids)
{
    // The result is used both as the operand of SQL IN clauses and as the text stored in
    // EntitySetIds, so both uses must accept the same format.
    return Int64SetToSqlList(ids);
}

long PidOf(const ZorRpc::CHostMetaData& item)
{
    long pid = 0;
    // A missing or non-numeric "pid" gives 0, which CheckProcesses treats as a process it cannot
    // track.
    return item.GetAttribute(L"pid").ToLong(&pid) ? pid : 0;
}

} // namespace

// Used only to build trace text; any value outside the five change kinds gives the marker string.
const wchar_t* CSystemIntegrityOnChangeThread::ChangeName(int change)
{
    switch (change) {
    case ecCreated: return L"created";
    case ecUpdated: return L"updated";
    case ecDeleted: return L"deleted";
    case ecRenamed: return L"renamed";
    case ecBaseChanged: return L"base-changed";
    default: return L"?unknown?";
    }
}

CSystemIntegrityOnChangeThread::CSystemIntegrityOnChangeThread(CSystemIntegrityThread* scheduler, int backoffMinMs,
                                                               int backoffMaxMs)
    : CRunnable(false, -1, false), m_trace(ZorRpc::LogTraceIsEnabled(TRACE)), m_backoffMinMs(backoffMinMs),
      m_backoffMaxMs(backoffMaxMs), m_scheduler(scheduler)
{
}

CSystemIntegrityOnChangeThread::~CSystemIntegrityOnChangeThread()
{
    // CloseCache returns at once when OnExit has already reset the database, so calling it again
    // here does nothing.
    CloseCache();
}

// True for the work directory itself or anything below it, matched on a path-component boundary.
// With "/var/zor", "/var/zor/a" matches and "/var/zorx" does not. Indexing path at the directory's
// length stays in range because an equal-length prefix match is caught by the equality test first.
// After the trim in OnRun only the root "/" still ends with a slash, and it matches every path
// that starts with "/". An unknown work directory matches nothing.
bool CSystemIntegrityOnChangeThread::IsInWorkDirectory(const wxString& path) const
{
    if (m_workDirectory.empty())
        return false;
    return path == m_workDirectory ||
           (path.StartsWith(m_workDirectory) &&
            (m_workDirectory.EndsWith(wxS("/")) || path[m_workDirectory.length()] == wxS('/')));
}

void CSystemIntegrityOnChangeThread::OnRun()
{
    if (m_trace)
        ZorRpc::LogTrace(TRACE, L"OnRun()");
    m_cacheSize = static_cast<int>(ReadSetting(L"OnChange/CacheMaxSize", 1024));
    const bool inMemory = ReadSetting(L"OnChange/UseMemoryDb", 1) != 0;
    const long memoryStatsSeconds = ReadSetting(L"OnChange/MemoryStatsFrequency", 900);
    const long processSeconds = ReadSetting(L"OnChange/ProcessCheckFrequency", 15);
    if (const CAgentApp* app = FindAgentApp())
        m_workDirectory = app->GetWorkDirectory();
    // Trailing slashes are trimmed so that IsInWorkDirectory can test the boundary character, but
    // a lone "/" is kept.
    while (m_workDirectory.length() > 1 && m_workDirectory.EndsWith(wxS("/")))
        m_workDirectory.RemoveLast();
    // The database is needed by LoadGroup and every later step, so without it the thread ends
    // without monitoring anything.
    if (!OpenCache(inMemory))
        return;
    LoadGroup(m_directories);
    StartMonitoring(m_directories.sets);
    LoadGroup(m_files);
    StartMonitoring(m_files.sets);
    LoadGroup(m_processes);
    // Process sets get no StartMonitoring call; they are polled by CheckProcesses, which does
    // nothing unless at least one process set is marked on-change.
    m_processChecksOn = !m_processes.sets.empty();
    // This first pass only records a baseline of running processes, so processes that already
    // exist are not reported as created.
    CheckProcesses(false);
    // Both intervals are clamped to at least one second before being converted to milliseconds.
    RunLoop(static_cast<std::uint32_t>(std::max(processSeconds, 1L) * 1000),
            static_cast<std::uint32_t>(std::max(memoryStatsSeconds, 1L) * 1000));
}

void CSystemIntegrityOnChangeThread::RunLoop(std::uint32_t processIntervalMs, std::uint32_t memoryStatsMs)
{
    // Moves happen every half of the minimum backoff, at least 1 ms. With backoffMinMs 2000 and a
    // process interval of 15000, moves run every 1000 ms and the wait is min(1000, 15000) = 1000
    // ms.
    const std::uint32_t halfBackoff = static_cast<std::uint32_t>(std::max(m_backoffMinMs / 2, 1));
    const std::uint32_t wait = std::min(halfBackoff, processIntervalMs);
    std::uint32_t lastMove = ZorRpc::SystemTickCount();
    std::uint32_t lastProcessCheck = lastMove;
    std::uint32_t lastMemoryStats = lastMove;
    for (;;) {
        const CAgentApp* app = FindAgentApp();
        // Termination is checked once per pass, so shutdown can lag by one wait plus one pass of
        // work.
        if ((app && app->IsTerminating()) || TestDestroy(0))
            return;
        try {
            const std::uint32_t now = ZorRpc::SystemTickCount();
            // Unsigned subtraction keeps these elapsed-time tests correct when the 32-bit tick
            // count wraps around.
            if (now - lastMove >= halfBackoff) {
                MoveChangesToMainDb(false);
                PruneCache();
                lastMove = now;
            }
            if (now - lastProcessCheck >= processIntervalMs) {
                CheckProcesses(true);
                lastProcessCheck = now;
            }
            if (now - lastMemoryStats >= memoryStatsMs) {
                m_database->LogMemoryStats(TRACE, false);
                lastMemoryStats = now;
            }
            WaitForChanges(wait);
        } catch (const wxSQLite3Exception& e) {
            ZorRpc::LogError(L"Unhandled exception in the onChange thread: %s", e.GetMessage());
            try {
                m_database->Rollback();
            } catch (const wxSQLite3Exception&) {
                // The first failure is the one to report.
            }
        }
    }
}

bool CSystemIntegrityOnChangeThread::OpenCache(bool inMemory)
{
    m_database = std::make_unique<CSqliteDatabase>(this, TRACE);
    // si.db uses WAL mode. If it cannot be opened, m_database is cleared, so OnExit and CloseCache
    // skip their database work.
    if (!m_database->Open(DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL)) {
        m_database.reset();
        return false;
    }
    const wxString cacheFile = CacheFilePath(m_workDirectory);
    // A cache file left over from an earlier run is deleted, because its contents do not carry
    // over between starts.
    if (wxFileExists(cacheFile))
        wxRemoveFile(cacheFile);
    try {
        m_database->Attach(inMemory ? wxString(wxS(":memory:")) : cacheFile, CACHE);
        // A file cache would follow si.db into WAL mode; it is thrown away at
        // the next start, so it keeps its journal in memory and writes its
        // pages straight into the file, where other readers see them.
        if (!inMemory) {
            m_database->ExecuteUpdate(ZorRpc::Format(L"PRAGMA %s.journal_mode=MEMORY;", CACHE));
            m_database->ExecuteUpdate(ZorRpc::Format(L"PRAGMA %s.synchronous=OFF;", CACHE));
        }
        m_database->CopyTableSchema(wxS("main"), CACHE, ZorRpc::CSqlRealtimeChanges::ElementName(), true);
        m_database->CopyTableSchema(wxS("main"), CACHE, ZorRpc::CSqlChangeDetails::ElementName(), false);
        // This runs after the tables exist, because the markers are rows in the copied
        // RealtimeChanges table.
        InsertMarkers(inMemory);
    } catch (const wxSQLite3Exception& e) {
        // The statements fail in the loop then, and are reported there.
        ZorRpc::LogTrace(TRACE, L"Setting up the onChange cache: %s", e.GetMessage());
    }
    // Statements are prepared even when the setup above failed. Those that fail to prepare are
    // left empty and are traced in PrepareStatements.
    PrepareStatements();
    // Returns true even if attaching the cache failed; only failing to open si.db returns false.
    return true;
}

// Inserts a RealtimeChange row with null EntitySetIds for si.db, the log-inspection database and,
// when it is a file, the cache itself. CacheChange skips any entity whose cached row has null set
// ids, so the agent's own writes to these files are never recorded. These rows have no details, so
// MoveChangesToMainDb never selects them.
void CSystemIntegrityOnChangeThread::InsertMarkers(bool inMemory)
{
    std::vector<wxString> files(2);
    CSqliteDatabase::GetDatabaseFilename(DB_INTEGRITY, files[0]);
    CSqliteDatabase::GetDatabaseFilename(DB_LOG_INSPECTION, files[1]);
    if (!inMemory)
        files.push_back(CacheFilePath(m_workDirectory));
    ZorRpc::CSqlRealtimeChange marker;
    ZorRpc::CSqlStatement insert(*m_database, marker.GetSQLInsertStatement(CACHE));
    for (const wxString& file : files) {
        marker.SetEntityType(wxS("File"));
        marker.SetKeyCanonical(file);
        marker.SetEntitySetIdsNull(true);
        marker.SQLInsert(insert);
        // Resetting lets the same prepared insert be used again for the next file.
        insert.Reset();
        // Only the id of the last marker is kept. stPrune deletes only rows above it, so the
        // markers are never pruned.
        m_lastMarkerId = marker.GetRealtimeChangeId();
    }
}

void CSystemIntegrityOnChangeThread::PrepareStatements()
{
    using ZorRpc::Format;
    const ZorRpc::CSqlRealtimeChange change;
    const ZorRpc::CSqlChangeDetail detail;
    const ZorRpc::CSqlEntity entity;
    const wxString changes = ZorRpc::CSqlRealtimeChanges::ElementName();
    const wxString details = ZorRpc::CSqlChangeDetails::ElementName();
    // The order of these texts must match the st* indexes that Statement() uses. Settled changes
    // are those with a detail first changed at or before ?1, or with no detail changed at or after
    // ?2. Prune deletes null-set status rows above the marker id ?1 and older than the newest ?2
    // row ids. Example: with sqlite_sequence at 5000 and a cache size of 1024, it deletes null-set
    // rows with ROWID between the marker id and 3976.
    const wxString texts[STATEMENT_COUNT] = {
        Format(L"SELECT DISTINCT [%1$s] FROM %5$s.[%2$s] WHERE ([%3$s]<=?1) OR ([%1$s] NOT IN (SELECT DISTINCT "
               L"[%1$s] FROM %5$s.[%2$s] WHERE [%4$s]>=?2));",
               detail.AttrRealtimeChangeId(), details, detail.AttrWhenChangedFirst(), detail.AttrWhenChangedLast(),
               CACHE),
        Format(L"SELECT * FROM %s.[%s] WHERE [%s]=?1 AND [%s]=?2;", CACHE, changes, change.AttrEntityType(),
               change.AttrKeyCanonical()),
        Format(L"SELECT ROWID,* FROM %s.[%s] WHERE [%s]=?1 ORDER BY [%s] DESC;", CACHE, details,
               detail.AttrRealtimeChangeId(), detail.AttrWhenChangedFirst()),
        Format(L"SELECT [%s] FROM [%s] WHERE [%s]=?1 AND [%s]=?2 AND [%s] ISNULL;", entity.AttrEntitySetId(),
               ZorRpc::CSqlEntitys::ElementName(), entity.AttrEntityType(), entity.AttrKeyCanonical(),
               entity.AttrSupercededBy()),
        detail.GetSQLInsertStatement(CACHE),
        change.GetSQLInsertStatement(CACHE),
        Format(L"DELETE FROM %1$s.[%2$s] WHERE [%3$s] IS NULL AND ROWID > ?1 AND ROWID < (SELECT seq - ?2 FROM "
               L"%1$s.sqlite_sequence WHERE name = '%2$s');",
               CACHE, changes, change.AttrEntitySetIds()),
        Format(L"UPDATE %s.[%s] SET [%s]=?1 WHERE ROWID=?2;", CACHE, details, detail.AttrWhenChangedLast()),
    };
    for (int i = 0; i < STATEMENT_COUNT; ++i) {
        try {
            // A statement that fails to prepare stays empty; OnExit checks the settled-changes
            // statement before it moves anything.
            m_statements[i] = std::make_unique<ZorRpc::CSqlStatement>(*m_database, texts[i]);
        } catch (const wxSQLite3Exception& e) {
            ZorRpc::LogTrace(TRACE, L"Preparing %s: %s", texts[i], e.GetMessage());
        }
    }
}

void CSystemIntegrityOnChangeThread::CloseCache()
{
    // Prepared statements are finalised before the detach and close, because SQLite will not close
    // a connection that still has unfinalised statements.
    for (auto& statement : m_statements)
        statement.reset();
    if (!m_database)
        return;
    if (m_database->IsOpen()) {
        try {
            m_database->Detach(CACHE);
        } catch (const wxSQLite3Exception&) {
            // Never attached: nothing to undo.
        }
        m_database->Close();
    }
    m_database->SignalWaiters();
    m_database.reset();
}

void CSystemIntegrityOnChangeThread::OnExit()
{
    // What is cached moves into si.db now, settled or not: the cache does not
    // outlive the monitor.
    if (m_database && m_statements[stSettledChanges]) {
        try {
            // With all set to true every cached change that has a detail moves, however recent it
            // is.
            MoveChangesToMainDb(true);
        } catch (const wxSQLite3Exception& e) {
            ZorRpc::LogError(L"Unhandled exception in the onChange thread: %s", e.GetMessage());
        }
    }
    CRunnable::OnExit();
    // The process snapshots own their items, so they are released before the cache closes.
    m_processMap.clear();
    CloseCache();
}

CSystemIntegrityOnChangeThread::OnChangeSetGroup* CSystemIntegrityOnChangeThread::GroupOf(const wxString& entityType)
{
    // Only the first letter is tested, so "Directory", "File" and "Process" map to their groups
    // and any other type has none.
    if (entityType.StartsWith(wxS("D")))
        return &m_directories;
    if (entityType.StartsWith(wxS("F")))
        return &m_files;
    if (entityType.StartsWith(wxS("P")))
        return &m_processes;
    return nullptr;
}

void CSystemIntegrityOnChangeThread::LoadGroup(OnChangeSetGroup& group)
{
    // The group's identity picks its entity type name, so only the three member groups can be
    // passed here.
    const wxString entityType = &group == &m_directories ? wxS("Directory") : &group == &m_files ? wxS("File")
                                                                                                 : wxS("Process");
    const CIntegrityEntityType* type = FindIntegrityEntityType(entityType);
    if (!type)
        return;
    // The group owns the loaded rows; each OnChangeSet keeps a raw pointer into them, so the rows
    // must live as long as the sets.
    group.rows.reset(type->newEntitySets());
    try {
        wxSQLite3ResultSet rows =
            m_database->ExecuteQuery(ZorRpc::Format(L"SELECT * FROM [%s];", group.rows->GetElementName()));
        group.rows->SQLLoad(rows);
    } catch (const wxSQLite3Exception& e) {
        // After a failed load the group has no sets, so nothing of this type is matched or
        // monitored.
        ZorRpc::LogError(L"Unhandled exception in the onChange thread: %s", e.GetMessage());
        return;
    }
    for (const ZorRpc::XMLObject* child : group.rows->Children()) {
        const auto& row = static_cast<const ZorRpc::CSqlEntitySet&>(*child);
        if (!row.GetOnChange())
            continue;
        // One scanner is made per group, on its first on-change row. If it cannot be made, the
        // subscan is freed here and no sets are added.
        if (!group.scanner) {
            auto* subscan = new ZorRpc::CSqlSubscan();
            subscan->SetEntityType(entityType);
            group.scanner.reset(CreateIntegrityScanThread(nullptr, subscan));
            if (!group.scanner) {
                delete subscan;
                return;
            }
        }
        auto set = std::make_unique<OnChangeSet>();
        set->set = &row;
        set->matcher = std::make_unique<CIncludeExcludeMatcher>(*type, *group.scanner);
        set->matcher->Load(*m_database, row, group.rows.get());
        group.sets.push_back(std::move(set));
    }
}

bool CSystemIntegrityOnChangeThread::FindIncludingSets(const wxString& entityType, const wxString& key,
                                                       ZorRpc::Int64Set& ids, const ZorRpc::CHostMetaData* process)
{
    OnChangeSetGroup* group = GroupOf(entityType);
    if (!group || !group->scanner)
        return false;
    // For process groups the scanner is given the process item being matched and cleared again
    // afterwards, so rules that test process attributes see this item.
    auto* host = dynamic_cast<CHostMetaDataIntegrityScanThread*>(group->scanner.get());
    if (host)
        host->SetCurrentObject(process);
    bool added = false;
    for (const auto& candidate : group->sets) {
        const ZorRpc::CSqlEntitySet& set = *candidate->set;
        wxString base = set.GetSearchBase();
        if (!base.empty()) {
            // GetRelativeKey returns the key unchanged when the key is not under the base, and
            // such sets are skipped.
            const wxString relative = candidate->matcher->GetRelativeKey(base, key);
            if (relative == key)
                continue;
            if (const wxRegEx* expression = set.GetSearchRegEx()) {
                if (!expression->Matches(key))
                    continue;
                while (base.length() > 1 && base.EndsWith(wxS("/")))
                    base.RemoveLast();
                // For a set with a regex, the base is extended by the first component below it.
                // With base "/data/" and key "/data/logs/a.txt", the relative key is "logs/a.txt"
                // and the base becomes "/data/logs".
                base += wxS("/") + relative.BeforeFirst(wxS('/'));
            }
        }
        if (candidate->matcher->IsKeyIncluded(base, key, nullptr)) {
            ids.insert(set.GetEntitySetId());
            added = true;
        }
    }
    if (host)
        host->SetCurrentObject(nullptr);
    // Ids already in the set passed in are kept; the result says only whether this call added any.
    return added;
}

void CSystemIntegrityOnChangeThread::FindSetsBasedAt(const wxString& entityType, const wxString& base,
                                                     ZorRpc::Int64Set& ids)
{
    OnChangeSetGroup* group = GroupOf(entityType);
    if (!group)
        return;
    for (const auto& candidate : group->sets) {
        wxString setBase = candidate->set->GetSearchBase();
        // Trailing slashes are trimmed before the exact comparison, so a set based at "/data/"
        // matches a base of "/data". The base passed in is compared as given.
        while (setBase.length() > 1 && setBase.EndsWith(wxS("/")))
            setBase.RemoveLast();
        if (setBase == base)
            ids.insert(candidate->set->GetEntitySetId());
    }
}

void CSystemIntegrityOnChangeThread::RecordChange(const ZorRpc::CHostMetaData& item, int change, std::int64_t time,
                                                  const wxString& user, const wxString& process,
                                                  const wxString& processId)
{
    // A zero time means the caller has none, and the current time in milliseconds is used.
    if (time == 0)
        time = ZorRpc::TimeNowMillis();
    if (m_trace) {
        wxString text = ZorRpc::Format(L"%s %s %s (%d)", item.GetType(), item.GetIdentifier(), ChangeName(change),
                                       change);
        if (!process.empty())
            text += wxS(" by ") + process;
        if (!processId.empty())
            text += wxS(" (") + processId + wxS(")");
        if (!user.empty())
            text += wxS(" by user ") + user;
        ZorRpc::LogTrace(TRACE, L"%s", text);
    }
    // A failure in CacheChange skips the commit and leaves the transaction open. For calls made
    // inside RunLoop, its handler rolls the transaction back.
    m_database->Begin(WXSQLITE_TRANSACTION_DEFERRED);
    CacheChange(item, change, time, user, ProcessText(process, processId));
    m_database->Commit();
}

void CSystemIntegrityOnChangeThread::CacheChange(const ZorRpc::CHostMetaData& item, int change, std::int64_t time,
                                                 const wxString& user, const wxString& process)
{
    const wxString& type = item.GetType();
    const wxString& key = item.GetIdentifier();
    ZorRpc::CSqlRealtimeChange cached;
    bool found = false;
    {
        ZorRpc::CSqlStatement& select = Statement(stCachedChange);
        CStatementUse use(select);
        select.Bind(1, type);
        select.Bind(2, key);
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        found = rows.NextRow() && cached.SQLLoad(rows);
        // A cached row with null set ids is a marker or an entity already found to be outside
        // every set, and later changes to it are dropped. Only a base change looks at such an
        // entity again.
        if (found && rows.IsNull(cached.AttrEntitySetIds()) && change != ecBaseChanged)
            return;
    }
    const wxString oldKey = change == ecRenamed ? item.GetAttribute(OLD_NAME) : wxString();
    // An entity that already has sets only gains a detail, or extends the newest matching one,
    // without matching its sets again.
    if (found && !cached.GetEntitySetIds().empty()) {
        if (!RefreshDetail(cached.GetRealtimeChangeId(), change, time, user, process, oldKey))
            InsertDetail(cached.GetRealtimeChangeId(), change, time, user, process, oldKey);
        return;
    }
    ZorRpc::Int64Set ids;
    {
        ZorRpc::CSqlStatement& select = Statement(stCurrentEntitySets);
        CStatementUse use(select);
        select.Bind(1, type);
        select.Bind(2, key);
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        // Sets of the current, not superseded, entity rows for this type and key in si.db come
        // first; rule matching runs only when there are none.
        while (rows.NextRow())
            ids.insert(rows.GetInt64(0).GetValue());
    }
    // A base is not always a key that its set includes ("*.txt"): its sets
    // are those based there.
    if (change == ecBaseChanged)
        FindSetsBasedAt(type, key, ids);
    // Processes pass their own item so that rules can test process attributes. A directory that no
    // directory set includes is tried as a file key against the file sets.
    if (ids.empty() && !FindIncludingSets(type, key, ids, type.StartsWith(wxS("P")) ? &item : nullptr) &&
        type == wxS("Directory"))
        FindIncludingSets(wxS("File"), key, ids);
    if (found) {
        // Not included until now: the base change names its sets.
        if (ids.empty())
            return;
        // This row held null set ids until now, and the ids found for the base change replace them
        // in place.
        m_database->ExecuteUpdate(ZorRpc::Format(L"UPDATE %s.[%s] SET [%s]='%s' WHERE [%s]=%I64d;", CACHE,
                                                 ZorRpc::CSqlRealtimeChanges::ElementName(),
                                                 cached.AttrEntitySetIds(), Parenthesised(ids),
                                                 cached.AttrRealtimeChangeId(), cached.GetRealtimeChangeId()));
        InsertDetail(cached.GetRealtimeChangeId(), change, time, user, process, oldKey);
        return;
    }
    cached.SetEntityType(type);
    cached.SetKeyCanonical(key);
    if (ids.empty()) {
        if (m_trace)
            ZorRpc::LogTrace(TRACE, L"%s %s is not included by any rules - caching its status", type, key);
        // A row with null set ids caches the fact that no rule includes the entity, so later
        // changes skip matching; stPrune later trims such rows.
        cached.SetEntitySetIdsNull(true);
    } else {
        cached.SetEntitySetIds(Parenthesised(ids));
    }
    // A null id lets SQLite assign the RealtimeChange id; the detail insert below uses the id that
    // SQLInsert leaves on the row.
    cached.SetRealtimeChangeIdNull(true);
    {
        ZorRpc::CSqlStatement& insert = Statement(stInsertChange);
        CStatementUse use(insert);
        cached.SQLInsert(insert);
    }
    if (!ids.empty())
        InsertDetail(cached.GetRealtimeChangeId(), change, time, user, process, oldKey);
}

// Details are read newest first and only while they have this change kind, so the scan stops at
// the first detail of another kind. Within that run, a detail with the same user and process, and
// for renames the same old key, only gets its last-changed time moved to this time. Returns false
// when none matches, and the caller then adds a new detail.
bool CSystemIntegrityOnChangeThread::RefreshDetail(std::int64_t changeId, int change, std::int64_t time,
                                                   const wxString& user, const wxString& process,
                                                   const wxString& oldKey)
{
    std::int64_t rowId = 0;
    {
        ZorRpc::CSqlStatement& select = Statement(stChangeDetails);
        CStatementUse use(select);
        select.Bind(1, wxLongLong(changeId));
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        ZorRpc::CSqlChangeDetail detail;
        while (rows.NextRow() && detail.SQLLoad(rows) && detail.GetChange() == change) {
            if (detail.GetUser() == user && detail.GetProcess() == process &&
                (change != ecRenamed || detail.GetKeyCanonicalOld() == oldKey)) {
                rowId = rows.GetInt64(0).GetValue();
                break;
            }
        }
    }
    // A rowId of 0 means no matching detail was found.
    if (rowId == 0)
        return false;
    ZorRpc::CSqlStatement& update = Statement(stRefreshDetail);
    CStatementUse use(update);
    update.Bind(1, wxLongLong(time));
    update.Bind(2, wxLongLong(rowId));
    update.ExecuteUpdate();
    return true;
}

void CSystemIntegrityOnChangeThread::InsertDetail(std::int64_t changeId, int change, std::int64_t time,
                                                  const wxString& user, const wxString& process,
                                                  const wxString& oldKey)
{
    ZorRpc::CSqlChangeDetail detail;
    detail.SetRealtimeChangeId(changeId);
    detail.SetChange(change);
    detail.SetWhenChangedFirst(time);
    detail.SetWhenChangedLast(time);
    // Each text field is set, and then every empty one is stored as NULL instead of an empty
    // string.
    const std::pair<void (ZorRpc::CSqlChangeDetail::*)(const wxString&), const wxString*> texts[] = {
        {&ZorRpc::CSqlChangeDetail::SetKeyCanonicalOld, &oldKey},
        {&ZorRpc::CSqlChangeDetail::SetUser, &user},
        {&ZorRpc::CSqlChangeDetail::SetProcess, &process}};
    for (const auto& text : texts)
        (detail.*text.first)(*text.second);
    if (oldKey.empty())
        detail.SetKeyCanonicalOldNull(true);
    if (user.empty())
        detail.SetUserNull(true);
    if (process.empty())
        detail.SetProcessNull(true);
    ZorRpc::CSqlStatement& insert = Statement(stInsertDetail);
    CStatementUse use(insert);
    detail.SQLInsert(insert);
}

bool CSystemIntegrityOnChangeThread::MoveChangesToMainDb(bool all)
{
    const std::int64_t now = ZorRpc::TimeNowMillis();
    ZorRpc::Int64Set ids;
    {
        ZorRpc::CSqlStatement& select = Statement(stSettledChanges);
        CStatementUse use(select);
        // Example: with now at 100000, backoffMaxMs 60000 and backoffMinMs 2000, a change
        // qualifies if a detail first changed at or before 40000, or if none changed at or after
        // 98000. Passing LLONG_MAX as the first bound takes every change that has a detail.
        select.Bind(1, wxLongLong(all ? LLONG_MAX : now - m_backoffMaxMs));
        select.Bind(2, wxLongLong(now - m_backoffMinMs));
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        while (rows.NextRow()) {
            const std::int64_t id = rows.GetInt64(0).GetValue();
            if (id > 0)
                ids.insert(id);
        }
    }
    if (ids.empty())
        return false;
    const wxString list = Parenthesised(ids);
    const ZorRpc::CSqlRealtimeChange change;
    int changeRows = 0;
    int detailRows = 0;
    try {
        // An immediate transaction takes the write lock before the copies, so the copies and the
        // delete run as one unit.
        m_database->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
        // "%1$ss" adds an "s" to the base name, making it the table names RealtimeChanges and
        // ChangeDetails in both databases.
        const wxString copy = L"INSERT INTO [%1$ss] SELECT * FROM %2$s.[%1$ss] WHERE [%3$s] IN %4$s;";
        changeRows = m_database->ExecuteUpdate(
            ZorRpc::Format(copy, L"RealtimeChange", CACHE, change.AttrRealtimeChangeId(), list));
        detailRows = m_database->ExecuteUpdate(
            ZorRpc::Format(copy, L"ChangeDetail", CACHE, change.AttrRealtimeChangeId(), list));
        m_database->ExecuteUpdate(ZorRpc::Format(L"DELETE FROM %s.[%ss] WHERE [%s] IN %s;", CACHE, L"RealtimeChange",
                                                 change.AttrRealtimeChangeId(), list));
        m_database->Commit();
    } catch (const wxSQLite3Exception& e) {
        ZorRpc::LogError(L"Error moving data from the onChange database to the main database: %s", e.GetMessage());
        try {
            m_database->Rollback();
        } catch (const wxSQLite3Exception&) {
            // The first failure is the one to report.
        }
        // After a rollback the rows stay in the cache, so the next pass tries to move them again.
        return false;
    }
    if (m_trace)
        ZorRpc::LogTrace(TRACE, L"Moved %d change records for %d entities into the main database.", detailRows,
                         changeRows);
    // The scheduler is told only when at least one RealtimeChange row was copied.
    if (changeRows > 0 && m_scheduler)
        m_scheduler->SetRealtimeChangesPending();
    return changeRows > 0;
}

void CSystemIntegrityOnChangeThread::PruneCache()
{
    ZorRpc::CSqlStatement& prune = Statement(stPrune);
    CStatementUse use(prune);
    prune.Bind(1, wxLongLong(m_lastMarkerId));
    // The cache size bounds how many of the newest row ids are kept back from pruning.
    prune.Bind(2, m_cacheSize);
    const int pruned = prune.ExecuteUpdate();
    if (pruned > 0 && m_trace)
        ZorRpc::LogTrace(TRACE, L"Pruned %d records from the onChange cache", pruned);
}

void CSystemIntegrityOnChangeThread::CheckProcesses(bool later)
{
    if (!m_processChecksOn)
        return;
    ZorRpc::CHostMetaDataQueryResult result;
    const wxString option = wxS("integrityFormat");
    // Each item's type is set to "Process" below so that GroupOf sends it to the process group.
    GetRunningProcesses(result, 1, &option);
    for (ZorRpc::CHostMetaData* item : result.m_HostMetaDatas)
        item->SetType(wxS("Process"));
    if (later) {
        // A tracked pid missing from this snapshot is recorded as deleted and dropped from the
        // map.
        std::map<long, bool> running;
        for (const ZorRpc::CHostMetaData* item : result.m_HostMetaDatas)
            running[PidOf(*item)] = true;
        if (m_trace)
            ZorRpc::LogTrace(TRACE, L"pidsRunningNow: %Id", static_cast<std::ptrdiff_t>(running.size()));
        for (auto it = m_processMap.begin(); it != m_processMap.end();) {
            if (running.count(it->first)) {
                ++it;
                continue;
            }
            RecordChange(*it->second, ecDeleted, 0, wxString(), wxString(), wxString());
            it = m_processMap.erase(it);
        }
    }
    std::vector<long> started;
    // The index moves on only for items that stay in the result. Detaching an item moves the next
    // one into its place.
    for (size_t i = 0; i < result.m_HostMetaDatas.GetCount();) {
        ZorRpc::CHostMetaData* item = result.m_HostMetaDatas.Get(i);
        const long pid = PidOf(*item);
        const auto known = m_processMap.find(pid);
        if (pid == 0 || known != m_processMap.end()) {
            // A tracked process whose snapshot lacks a "created" attribute gets any attributes it
            // does not have yet from this snapshot; existing values are never replaced.
            if (pid != 0 && known->second->GetAttribute(L"created").empty()) {
                for (const ZorRpc::CHostMetaDataAttribute* attribute : item->m_Attributes) {
                    const wxString name = attribute->GetName();
                    wxString existing;
                    if (!known->second->GetAttribute(name.wc_str(), existing))
                        known->second->AppendAttribute(name.wc_str(), attribute->GetValue());
                }
            }
            ++i;
            continue;
        }
        // The item is detached so that the map owns it and it outlives this result.
        result.m_HostMetaDatas.Children().Detach(item);
        m_processMap[pid].reset(item);
        started.push_back(pid);
    }
    // Newly started items were detached above, so this count covers only pid-0 and already tracked
    // items.
    if (m_trace)
        ZorRpc::LogTrace(TRACE, L"hmdqr objects: %Id", static_cast<std::ptrdiff_t>(result.m_HostMetaDatas.GetCount()));
    if (!later)
        return;
    for (long pid : started) {
        const ZorRpc::CHostMetaData& item = *m_processMap[pid];
        wxString user = item.GetAttribute(L"user");
        long long created = 0;
        const std::int64_t time =
            item.GetAttribute(L"created").ToLongLong(&created) ? FileTimeToUnixMillis(created) : 0;
        wxString parentPath;
        wxString parentId;
        long parent = 0;
        // The parent is used only if it is tracked and is not the process itself. Example: parent
        // 400 at "C:/x/svc.exe" gives process text "C:/x/svc.exe/400", and the parent's user, when
        // it has one, replaces the child's.
        if (item.GetAttribute(L"parent").ToLong(&parent) && m_processMap.count(parent) && parent != pid) {
            const ZorRpc::CHostMetaData& parentItem = *m_processMap[parent];
            parentPath = parentItem.GetAttribute(L"path");
            parentId = ZorRpc::Format(L"%ld", parent);
            const wxString parentUser = parentItem.GetAttribute(L"user");
            if (!parentUser.empty())
                user = parentUser;
        }
        RecordChange(item, ecCreated, time, user, parentPath, parentId);
    }
}

CSystemIntegrityOnChangeThread* CreateIntegrityOnChangeThread(CSystemIntegrityThread* scheduler, int backoffMinMs,
                                                              int backoffMaxMs)
{
    // Always builds the Windows subclass with the given scheduler and backoff bounds, and returns
    // it as a raw new object.
    return new CSystemIntegrityOnChangeThreadWindows(scheduler, backoffMinMs, backoffMaxMs);
}

} // namespace ZorAgent
