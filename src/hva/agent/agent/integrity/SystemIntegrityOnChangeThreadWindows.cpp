// The change monitor's directory watcher: a platform watch per monitored
// directory or file set, its notifications turned into cached changes, and
// the set's base followed when it disappears and comes back.
#include <climits>

#include <sys/stat.h>

#include "integrity/SystemIntegrityOnChangeThread.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/integrity/SqlEntitySets.h"

namespace ZorAgent {

namespace {

using namespace ZorPlatform;

const wchar_t* const TRACE = L"SysI-OnChange";
// A "renamed to" pairs with a "renamed from" seen at most this long before.
constexpr std::uint32_t RENAME_PAIRING_MS = 10000;

// Paths go to the stat calls and the platform watch API as UTF-8 bytes, and FromNative turns
// reported paths back the same way.
std::string Native(const wxString& path)
{
    return std::string(path.utf8_str());
}

wxString FromNative(const std::string& path)
{
    return wxString::FromUTF8(path.c_str());
}

// Any stat failure gives false; with followLinks false, lstat is used, so a symbolic link to a
// directory does not count as a directory.
bool IsDirectory(const wxString& path, bool followLinks = true)
{
    struct stat status {};
    const std::string native = Native(path);
    const int result = followLinks ? ::stat(native.c_str(), &status) : ::lstat(native.c_str(), &status);
    return result == 0 && S_ISDIR(status.st_mode);
}

// lstat is used, so a dangling symbolic link still exists.
bool Exists(const wxString& path)
{
    struct stat status {};
    return ::lstat(Native(path).c_str(), &status) == 0;
}

// A lone "/" is kept: "/var/log//" becomes "/var/log", and "/" stays "/".
wxString WithoutTrailingSeparator(wxString path)
{
    while (path.length() > 1 && path.EndsWith(wxS("/")))
        path.RemoveLast();
    return path;
}

// The nearest directory above the path that exists; "/" at the last.
wxString NearestExistingAncestor(const wxString& path)
{
    // The path itself is never tested; each round cuts at the last slash. For "/a/b/c" where only
    // "/a" exists, "/a/b" fails the test and "/a" is returned. A path with no slash, or only a
    // leading one, yields "/".
    wxString ancestor = path;
    do {
        const size_t slash = ancestor.rfind(wxS('/'));
        ancestor = slash == 0 || slash == wxString::npos ? wxString(wxS("/")) : ancestor.Left(slash);
    } while (ancestor != wxS("/") && !IsDirectory(ancestor));
    return ancestor;
}

// Directory and file sets are the only ones watched here.
wxString SetEntityType(const ZorRpc::CSqlEntitySet& set)
{
    // Any set that does not cast to a file set is named a directory set.
    return dynamic_cast<const ZorRpc::CSqlFileEntitySet*>(&set) ? wxS("File") : wxS("Directory");
}

const wchar_t* ActionName(DWORD action)
{
    switch (action) {
    case FILE_ACTION_ADDED: return L"added";
    case FILE_ACTION_REMOVED: return L"removed";
    case FILE_ACTION_MODIFIED: return L"modified";
    case FILE_ACTION_RENAMED_OLD_NAME: return L"renamed from";
    case FILE_ACTION_RENAMED_NEW_NAME: return L"renamed to";
    default: return L"?unknown?";
    }
}

} // namespace

// The tick starts one full pairing window in the past; m_pendingRename is empty until a "renamed
// from" arrives, so nothing can pair before then.
CSystemIntegrityOnChangeThreadWindows::CSystemIntegrityOnChangeThreadWindows(CSystemIntegrityThread* scheduler,
                                                                             int backoffMinMs, int backoffMaxMs)
    : CSystemIntegrityOnChangeThread(scheduler, backoffMinMs, backoffMaxMs),
      m_pendingRenameTick(ZorRpc::SystemTickCount() - RENAME_PAIRING_MS)
{
    // A failed open is only logged; the monitor is still built.
    if (const int error = m_changes.Open())
        ZorRpc::LogSysErrorCode(error, L"inotify_init1()");
}

CSystemIntegrityOnChangeThreadWindows::~CSystemIntegrityOnChangeThreadWindows() = default;

void CSystemIntegrityOnChangeThreadWindows::requestExit()
{
    // Signalled before the base request, so a Wait blocked in WaitForChanges returns now rather
    // than at its timeout.
    m_changes.SignalExit();
    CSystemIntegrityOnChangeThread::requestExit();
}

void CSystemIntegrityOnChangeThreadWindows::OnExit()
{
    // Only live watches are removed; entries with watch 0 hold none.
    for (const auto& watch : m_watches) {
        if (watch->watch != 0)
            m_changes.RemoveWatch(watch->watch);
    }
    m_watches.clear();
    CSystemIntegrityOnChangeThread::OnExit();
}

DWORD CSystemIntegrityOnChangeThreadWindows::NotifyFilterFor(const ZorRpc::CSqlEntitySet& set)
{
    // Every set gets directory names, last write and creation. The directory columns add to these
    // only when the set casts to a directory set, and the file additions only when it also casts
    // to a file set.
    DWORD filter = FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
    const auto* directory = dynamic_cast<const ZorRpc::CSqlDirectoryEntitySet*>(&set);
    if (!directory)
        return filter;
    if (directory->GetMonitorLastAccessed())
        filter |= FILE_NOTIFY_CHANGE_LAST_ACCESS;
    if (directory->GetMonitorFlags())
        filter |= FILE_NOTIFY_CHANGE_ATTRIBUTES;
    if (directory->GetMonitorGroup() || directory->GetMonitorOwner() || directory->GetMonitorPermissions())
        filter |= FILE_NOTIFY_CHANGE_SECURITY;
    if (const auto* file = dynamic_cast<const ZorRpc::CSqlFileEntitySet*>(&set)) {
        filter |= FILE_NOTIFY_CHANGE_FILE_NAME;
        // Size changes are watched only when a hash, the size or growth or shrinking is monitored.
        if (file->GetMonitorSha1() || file->GetMonitorSha256() || file->GetMonitorMd5() || file->GetMonitorSize() ||
            file->GetMonitorGrowing() || file->GetMonitorShrinking())
            filter |= FILE_NOTIFY_CHANGE_SIZE;
    }
    return filter;
}

void CSystemIntegrityOnChangeThreadWindows::StartMonitoring(const OnChangeSetList& sets)
{
    // Sets not marked onChange are skipped. A set for which neither its base nor an ancestor could
    // be watched ends with watch 0 and is dropped here for good.
    for (const auto& monitored : sets) {
        const ZorRpc::CSqlEntitySet& set = *monitored->set;
        if (!set.GetOnChange())
            continue;
        auto watch = std::make_unique<DirectoryWatch>();
        watch->set = &set;
        watch->path = WithoutTrailingSeparator(set.GetSearchBase());
        watch->filter = NotifyFilterFor(set);
        const ZorRpc::CSqlIncludeExcludePatterns& patterns = monitored->matcher->Patterns();
        // Without patterns the depth is unlimited.
        const int depth = patterns.GetCount() == 0 ? INT_MAX : CIncludeExcludeMatcher::GetMaxPatternDepth(patterns);
        // A pattern of n components names entries n - 1 directories below
        // the base; with an expression the first of them is the matched one.
        const int below = set.GetSearchRegEx() ? 0 : 1;
        // Pattern depth 3 gives 2 levels without an expression and 3 with one. Depth 0 without an
        // expression gives max(-1, 0) = 0. INT_MAX is kept as it is.
        watch->levels = depth == INT_MAX ? INT_MAX : std::max(depth - below, 0);
        WatchBaseOrAncestor(*watch);
        if (watch->watch == 0)
            continue;
        if (IsTracing())
            ZorRpc::LogTrace(TRACE, L"Monitoring %s (depth %d, watch %d, mask %#x) for real-time changes to %s objects",
                             watch->rootWatch ? watch->rootPath : watch->path, watch->levels, watch->watch,
                             watch->filter, set.GetElementName());
        m_watches.push_back(std::move(watch));
    }
}

// Directories the platform refused are reported before the errno is returned.
int CSystemIntegrityOnChangeThreadWindows::AddWatch(const wxString& directory, DWORD filter, int levels, int& watch)
{
    std::vector<std::string> unwatched;
    const int error = m_changes.AddWatch(Native(directory), filter, levels, watch, unwatched);
    ReportUnwatched(unwatched);
    return error;
}

void CSystemIntegrityOnChangeThreadWindows::ReportUnwatched(const std::vector<std::string>& unwatched)
{
    if (unwatched.empty() || m_limitReported)
        return;
    // Said once: every further directory fails the same way, and a scan for
    // changes still finds what changes in them.
    m_limitReported = true;
    ZorRpc::LogError(L"3006|inotify_add_watch|%s|the watch limit fs.inotify.max_user_watches (%lu) is reached",
                     FromNative(unwatched.front()), CDirectoryChanges::WatchLimit());
}

// Each round either watches the existing base, replacing any ancestor watch, or moves the watch to
// the nearest existing ancestor. ENOENT or ENOTDIR means the base vanished between the stat and
// the add, so the ancestor path is taken. Any other error gives up and leaves the current watch;
// ENOSPC is not logged here.
void CSystemIntegrityOnChangeThreadWindows::WatchBaseOrAncestor(DirectoryWatch& watch)
{
    for (;;) {
        if (IsDirectory(watch.path)) {
            int id = 0;
            const int error = AddWatch(watch.path, watch.filter, watch.levels, id);
            if (error == 0) {
                if (watch.watch != 0)
                    m_changes.RemoveWatch(watch.watch);
                watch.watch = id;
                if (watch.rootWatch) {
                    watch.rootWatch = false;
                    if (IsTracing())
                        ZorRpc::LogTrace(TRACE, L"Directory %s now exists and is being monitored directly.",
                                         watch.path);
                    RecordBaseChange(watch);
                }
                return;
            }
            if (error != ENOENT && error != ENOTDIR) {
                if (error != ENOSPC)
                    ZorRpc::LogSysErrorCode(error, L"CreateFile('%s')", watch.path);
                return;
            }
        }
        const wxString ancestor = NearestExistingAncestor(watch.path);
        // This return ends the loop. After an ancestor is watched, the next round finds the base
        // still missing and the same ancestor, and stops here instead of re-adding it.
        if (watch.rootWatch && watch.watch != 0 && ancestor == watch.rootPath)
            return;
        if (watch.watch != 0)
            m_changes.RemoveWatch(watch.watch);
        watch.watch = 0;
        int id = 0;
        // The ancestor needs only directory-name changes at depth 0: a directory created or
        // renamed directly inside it is what can bring the base, or a nearer ancestor, into being.
        if (const int error = AddWatch(ancestor, FILE_NOTIFY_CHANGE_DIR_NAME, 0, id)) {
            ZorRpc::LogSysErrorCode(error, L"3006|CreateFile|%s|", ancestor);
            return;
        }
        watch.watch = id;
        watch.rootWatch = true;
        watch.rootPath = ancestor;
        // The base may have appeared while the ancestor was not yet watched.
    }
}

void CSystemIntegrityOnChangeThreadWindows::RecordBaseChange(const DirectoryWatch& watch)
{
    // The item names the set's base path, with time 0 for now and no user or process.
    ZorRpc::CHostMetaData item;
    item.SetType(SetEntityType(*watch.set));
    item.SetIdentifier(watch.path);
    RecordChange(item, ecBaseChanged, 0, wxString(), wxString(), wxString());
}

// rootPath is cleared so the check in WatchBaseOrAncestor cannot match a stale ancestor; a fresh
// ancestor watch is always added.
void CSystemIntegrityOnChangeThreadWindows::OnBaseGone(DirectoryWatch& watch)
{
    if (IsTracing())
        ZorRpc::LogTrace(TRACE, L"Base folder '%s' is gone", watch.path);
    RecordBaseChange(watch);
    if (watch.watch != 0)
        m_changes.RemoveWatch(watch.watch);
    watch.watch = 0;
    watch.rootWatch = true;
    watch.rootPath.clear();
    WatchBaseOrAncestor(watch);
}

CSystemIntegrityOnChangeThreadWindows::DirectoryWatch* CSystemIntegrityOnChangeThreadWindows::FindWatch(int watch)
{
    for (const auto& candidate : m_watches) {
        if (candidate->watch == watch)
            return candidate.get();
    }
    return nullptr;
}

void CSystemIntegrityOnChangeThreadWindows::WaitForChanges(std::uint32_t ms)
{
    // A timeout with ms 0 is only a poll. Bases are checked only after a real wait ended quietly.
    const CDirectoryChanges::EWait result = m_changes.Wait(ms);
    if (result == CDirectoryChanges::EWait::Changes) {
        CDirectoryChangeBatch batch;
        m_changes.Read(batch);
        OnChanges(batch);
    } else if (result == CDirectoryChanges::EWait::Timeout && ms != 0) {
        CheckBases();
    }
}

void CSystemIntegrityOnChangeThreadWindows::CheckBases()
{
    for (const auto& watch : m_watches) {
        // This catches a base that vanished without a lost-watch notification. Ancestor watches
        // are retried on every quiet timeout.
        if (!watch->rootWatch && watch->watch != 0 && !IsDirectory(watch->path))
            OnBaseGone(*watch);
        else if (watch->rootWatch)
            WatchBaseOrAncestor(*watch);
    }
}

void CSystemIntegrityOnChangeThreadWindows::OnChanges(const CDirectoryChangeBatch& batch)
{
    // On overflow every watched set gets a base change, so the set is scanned as a whole.
    ReportUnwatched(batch.unwatched);
    if (batch.overflow) {
        // Changes were lost: each set is scanned for changes instead.
        ZorRpc::LogWarning(L"The notification queue overflowed: changes of the monitored folders were lost.");
        for (const auto& watch : m_watches)
            RecordBaseChange(*watch);
    }
    // Changes are handled before lost watches, so records queued before a watch was lost still
    // find it.
    for (const CDirectoryChange& change : batch.changes) {
        if (DirectoryWatch* watch = FindWatch(change.watch))
            OnChange(*watch, change);
    }
    // A lost ancestor watch means looking for an ancestor again. A lost base watch means the base
    // is gone.
    for (int lost : batch.lostWatches) {
        DirectoryWatch* watch = FindWatch(lost);
        if (watch && watch->rootWatch)
            WatchBaseOrAncestor(*watch);
        else if (watch)
            OnBaseGone(*watch);
    }
}

void CSystemIntegrityOnChangeThreadWindows::OnChange(DirectoryWatch& watch, const CDirectoryChange& change)
{
    if (IsTracing())
        ZorRpc::LogTrace(TRACE, L"Got a notification of changes on watch %d", watch.watch);
    // On an ancestor watch a notification only means the base may now exist; its path is not a
    // change of the set.
    if (watch.rootWatch) {
        WatchBaseOrAncestor(watch);
        return;
    }
    const wxString path = FromNative(change.path);
    if (IsInWorkDirectory(path))
        return;
    if (IsTracing())
        ZorRpc::LogTrace(TRACE, L"Notified by OS that '%s' was %s", path, ActionName(change.action));
    const wxRegEx* expression = watch.set->GetSearchRegEx();
    // The set's expression is tested against the full path.
    if (expression && !expression->Matches(path))
        return;
    const wxString setType = SetEntityType(*watch.set);
    wxString type = setType;
    // An existing entry gives its own type (lstat, so links count as files). A removed entry has
    // no type to read and keeps the set's type.
    if (Exists(path))
        type = IsDirectory(path, false) ? wxS("Directory") : wxS("File");
    // A directory renamed into a file set is the only type mismatch still recorded, and it is
    // recorded as a Directory item.
    const bool directoryRenamedIn = change.action == FILE_ACTION_RENAMED_NEW_NAME && type == wxS("Directory");
    if (type != setType && !directoryRenamedIn)
        return;
    ZorRpc::CHostMetaData item;
    item.SetType(type);
    item.SetIdentifier(path);
    switch (change.action) {
    case FILE_ACTION_ADDED:
    case FILE_ACTION_REMOVED:
    case FILE_ACTION_MODIFIED: {
        // The table is indexed by the action value itself, so its entries follow the order of the
        // added, removed and modified values.
        static const int KINDS[] = {0, ecCreated, ecDeleted, ecUpdated};
        RecordChange(item, KINDS[change.action], 0, wxString(), wxString(), wxString());
        // Any other recorded action in between breaks a pending rename pair.
        m_pendingRename.clear();
        break;
    }
    // The old name is only remembered. Nothing is recorded unless its "renamed to" follows.
    case FILE_ACTION_RENAMED_OLD_NAME:
        m_pendingRename = path;
        m_pendingRenameTick = ZorRpc::SystemTickCount();
        break;
    case FILE_ACTION_RENAMED_NEW_NAME:
        // Unsigned tick subtraction stays right across wrap-around. A "from" at tick 1000 and a
        // "to" at 12000 are 11000 ms apart, over the 10000 limit, so the rename is dropped
        // entirely.
        if (!m_pendingRename.empty() && ZorRpc::SystemTickCount() - m_pendingRenameTick <= RENAME_PAIRING_MS) {
            item.AppendAttribute(L"~oldName", m_pendingRename);
            RecordChange(item, ecRenamed, 0, wxString(), wxString(), wxString());
        }
        m_pendingRename.clear();
        break;
    default: break;
    }
}

} // namespace ZorAgent
