// The real-time change monitor: between scans it watches the entities of the
// entity sets marked onChange, files and directories through the platform's
// directory change notifications and processes by comparing the running
// processes at intervals.
//
// Every reported change passes through a change cache, a small database
// attached to the monitor's own connection as "onChange" (in memory unless
// "OnChange/UseMemoryDb" is 0, then the file onChange.db in the work
// directory). The cache drops changes of keys that no monitored set
// includes (one row with null entitySetIds answers them all) and merges
// repeated changes of a key into one detail row. A change that has settled
// (quiet for the back-off minimum, or first seen the back-off maximum ago)
// moves into si.db's RealtimeChanges and ChangeDetails, and the scheduler is
// told, so that a scan of the real-time changes checks exactly those keys.
// When the monitor stops, everything still cached moves into si.db first.
//
// Changes at or below the agent's work directory are never recorded: its
// databases, settings and logs change with every scan and would feed back.
//
// CSystemIntegrityOnChangeThreadWindows implements the platform part: one
// watch per directory set and file set, the watched base lost and found
// again, and the notification records turned into changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <wx/string.h>

#include "core/SqliteDatabase.h"
#include "integrity/IncludeExcludeMatcher.h"
#include "integrity/IntegrityScanThread.h"
#include "platform/DirectoryChanges.h"
#include "rpc/base/HashMap.h"
#include "rpc/base/Runnable.h"
#include "rpc/status/HostMetaData.h"

namespace ZorRpc {
class CSqlEntitySet;
class XMLObjectList;
} // namespace ZorRpc

namespace ZorAgent {

class CSystemIntegrityThread;

// The change cache's file in the work directory, when it is not in memory.
constexpr const wchar_t* ON_CHANGE_CACHE_FILE = L"onChange.db";

class CSystemIntegrityOnChangeThread : public ZorRpc::CRunnable {
public:
    // The change kinds of ChangeDetails.
    enum EChange {
        ecUnknown = 0,
        ecCreated = 1,
        ecUpdated = 2,
        ecDeleted = 3,
        ecRenamed = 4,
        // The base directory of a watched set appeared or disappeared.
        ecBaseChanged = -1000000,
    };

    // A monitored set with its include and exclude entries.
    struct OnChangeSet {
        const ZorRpc::CSqlEntitySet* set = nullptr;
        std::unique_ptr<CIncludeExcludeMatcher> matcher;
    };
    using OnChangeSetList = std::vector<std::unique_ptr<OnChangeSet>>;

    // The monitored sets of one entity type, and a scanner of that type that
    // is never started: its feature tests decide what the sets include.
    struct OnChangeSetGroup {
        std::unique_ptr<ZorRpc::XMLObjectList> rows;
        std::unique_ptr<CIntegrityScanThread> scanner;
        OnChangeSetList sets;
    };

    CSystemIntegrityOnChangeThread(CSystemIntegrityThread* scheduler, int backoffMinMs, int backoffMaxMs);
    ~CSystemIntegrityOnChangeThread() override;

    const char* GetName() override { return "CSystemIntegrityOnChangeThread"; }

    // Caches a change of the item (Type: the entity type; Identifier: the
    // canonical key; for renames the attribute "~oldName": the old key).
    // time: milliseconds since 1970, 0 for now.
    void RecordChange(const ZorRpc::CHostMetaData& item, int change, std::int64_t time, const wxString& user,
                      const wxString& process, const wxString& processId);
    // Adds the ids of the monitored sets of the type that include the key;
    // whether any was added. process: the item of a Process key (features).
    bool FindIncludingSets(const wxString& entityType, const wxString& key, ZorRpc::Int64Set& ids,
                           const ZorRpc::CHostMetaData* process = nullptr);

    // Trace names of the change kinds.
    static const wchar_t* ChangeName(int change);

protected:
    void OnRun() override;
    void OnExit() override;

    // Waits for changes up to ms milliseconds, recording those reported.
    virtual void WaitForChanges(std::uint32_t ms) = 0;
    // Starts watching the sets of the directory or file group.
    virtual void StartMonitoring(const OnChangeSetList& sets) = 0;

    bool IsTracing() const { return m_trace; }
    // Whether the path is the work directory or lies below it.
    bool IsInWorkDirectory(const wxString& path) const;

private:
    enum EStatement {
        stSettledChanges,
        stCachedChange,
        stChangeDetails,
        stCurrentEntitySets,
        stInsertDetail,
        stInsertChange,
        stPrune,
        stRefreshDetail,
        STATEMENT_COUNT
    };

    bool OpenCache(bool inMemory);
    void InsertMarkers(bool inMemory);
    void PrepareStatements();
    void CloseCache();
    ZorRpc::CSqlStatement& Statement(EStatement which) { return *m_statements[which]; }
    OnChangeSetGroup* GroupOf(const wxString& entityType);
    void LoadGroup(OnChangeSetGroup& group);
    // Adds the ids of the monitored sets of the type whose base is the path.
    void FindSetsBasedAt(const wxString& entityType, const wxString& base, ZorRpc::Int64Set& ids);
    void CacheChange(const ZorRpc::CHostMetaData& item, int change, std::int64_t time, const wxString& user,
                     const wxString& process);
    // Refreshes a matching detail of a cached change; false when none matches.
    bool RefreshDetail(std::int64_t changeId, int change, std::int64_t time, const wxString& user,
                       const wxString& process, const wxString& oldKey);
    void InsertDetail(std::int64_t changeId, int change, std::int64_t time, const wxString& user,
                      const wxString& process, const wxString& oldKey);
    // Moves the settled changes (all: every cached change) into si.db;
    // whether any moved.
    bool MoveChangesToMainDb(bool all);
    void PruneCache();
    void CheckProcesses(bool later);
    void RunLoop(std::uint32_t processIntervalMs, std::uint32_t memoryStatsMs);

    OnChangeSetGroup m_directories;
    OnChangeSetGroup m_files;
    OnChangeSetGroup m_processes;
    bool m_processChecksOn = false;
    const bool m_trace;
    std::int64_t m_lastMarkerId = 0;
    int m_cacheSize = 1024;
    int m_backoffMinMs;
    int m_backoffMaxMs;
    std::unique_ptr<CSqliteDatabase> m_database;
    CSystemIntegrityThread* m_scheduler;
    std::map<long, std::unique_ptr<ZorRpc::CHostMetaData>> m_processMap;
    std::unique_ptr<ZorRpc::CSqlStatement> m_statements[STATEMENT_COUNT];
    wxString m_workDirectory;
};

class CSystemIntegrityOnChangeThreadWindows : public CSystemIntegrityOnChangeThread {
public:
    CSystemIntegrityOnChangeThreadWindows(CSystemIntegrityThread* scheduler, int backoffMinMs, int backoffMaxMs);
    ~CSystemIntegrityOnChangeThreadWindows() override;

    // Also ends the wait for changes at once.
    void requestExit() override;

    // The notify filter of a set, from its monitor columns.
    static ZorPlatform::DWORD NotifyFilterFor(const ZorRpc::CSqlEntitySet& set);

protected:
    void OnExit() override;
    void WaitForChanges(std::uint32_t ms) override;
    void StartMonitoring(const OnChangeSetList& sets) override;

private:
    struct DirectoryWatch {
        // The platform's watch; 0 while there is none.
        int watch = 0;
        // Watching the nearest existing ancestor until the base exists.
        bool rootWatch = false;
        wxString rootPath;
        // Directory levels below the base that are watched.
        int levels = 0;
        const ZorRpc::CSqlEntitySet* set = nullptr;
        // The search base without a separator at its end.
        wxString path;
        ZorPlatform::DWORD filter = 0;
    };

    void OnChanges(const ZorPlatform::CDirectoryChangeBatch& batch);
    void OnChange(DirectoryWatch& watch, const ZorPlatform::CDirectoryChange& change);
    DirectoryWatch* FindWatch(int watch);
    void CheckBases();
    // The base is gone: a base change, then the nearest ancestor is watched.
    void OnBaseGone(DirectoryWatch& watch);
    // Watches the base when it exists (a base change when it was missing),
    // else its nearest existing ancestor.
    void WatchBaseOrAncestor(DirectoryWatch& watch);
    void RecordBaseChange(const DirectoryWatch& watch);
    // Watches the directory; the errno, with the watch limit reported.
    int AddWatch(const wxString& directory, ZorPlatform::DWORD filter, int levels, int& watch);
    void ReportUnwatched(const std::vector<std::string>& unwatched);

    std::vector<std::unique_ptr<DirectoryWatch>> m_watches;
    ZorPlatform::CDirectoryChanges m_changes;
    wxString m_pendingRename;
    std::uint32_t m_pendingRenameTick;
    bool m_limitReported = false;
};

// The scheduler's factory of the monitor (not started).
CSystemIntegrityOnChangeThread* CreateIntegrityOnChangeThread(CSystemIntegrityThread* scheduler, int backoffMinMs,
                                                              int backoffMaxMs);

} // namespace ZorAgent
