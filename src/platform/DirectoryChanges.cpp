/*
 * Keeps one inotify instance per object and maps each kernel watch descriptor to a node holding
 * the directory's current path and the watches that own it, each at its own level, so several
 * watches share one kernel watch per directory. AddWatch creates a watch record and walks the tree
 * through AddDirectory and AddSubdirectories. Read drains the queue and hands each event to
 * ProcessEvent, which turns it into records through Report and grows, renames or prunes nodes as
 * directories appear, move or vanish. Moves are held by cookie within one Read so that a from and
 * a to pair into a rename, and unpaired ends become removals. A process-wide count of watched
 * directories is checked against the cap before each kernel watch is added.
 */
#include "platform/DirectoryChanges.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZorPlatform {

namespace {

// Room for many events per read: a burst drains in few calls.
constexpr size_t READ_BUFFER_BYTES = 65536;
// WatchLimit reads this when no cap is set; when it cannot be opened or parsed the limit comes out
// as 0.
const char* const MAX_USER_WATCHES_FILE = "/proc/sys/fs/inotify/max_user_watches";

// The cap from SetWatchCap, shared by every instance; 0 means none, and AddDirectory then leaves
// the limit to the kernel.
std::atomic<unsigned long> s_watchCap{0};
// The directories watched by every instance of the process.
std::atomic<unsigned long> s_watchCount{0};

// Each mask asks for IN_DELETE_SELF and IN_MOVE_SELF, so a watch learns that its own directory
// went away whatever its filter; e.g. FILE_NOTIFY_CHANGE_SIZE alone gives those two plus
// IN_MODIFY, and FILE_NOTIFY_CHANGE_CREATION adds nothing.
std::uint32_t MaskForFilter(DWORD filter)
{
    std::uint32_t mask = IN_DELETE_SELF | IN_MOVE_SELF;
    if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (filter & (FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE))
        mask |= IN_MODIFY;
    if (filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY))
        mask |= IN_ATTRIB;
    if (filter & FILE_NOTIFY_CHANGE_LAST_ACCESS)
        mask |= IN_ACCESS;
    return mask;
}

std::string JoinPath(const std::string& directory, const std::string& name)
{
    // Avoids a doubled slash: "/" and "a" give "/a", while "/x" and "a" give "/x/a".
    return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
}

bool IsAtOrBelow(const std::string& path, const std::string& directory)
{
    // A prefix counts only at a component boundary: "/a/b/c" is below "/a/b", but "/a/bc" is not.
    return path == directory ||
           (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
            (path[directory.size()] == '/' || directory.back() == '/'));
}

// A link is never a directory here: the watch does not follow links.
bool IsRealDirectory(int directory, const dirent& entry)
{
    // d_type spares a stat call; where the file system leaves it DT_UNKNOWN, fstatat answers
    // without following a link.
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    struct stat status {};
    return ::fstatat(directory, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

// One watch's claim on a directory node; level is the depth below the watch's own directory, 0 for
// that directory itself.
struct CDirectoryChanges::COwner {
    int watch;
    int level;
};

// The directory behind one inotify descriptor; RenameNodes keeps path current through moves, and
// the node and its kernel watch go once owners is empty.
struct CDirectoryChanges::CNode {
    std::string path;
    std::vector<COwner> owners;
};

// One AddWatch: its id, the inotify mask from its filter, how many levels deep it reaches, and
// lost once its own directory went away, after which Report drops its records.
struct CDirectoryChanges::CWatch {
    int id;
    std::uint32_t mask;
    int levels;
    bool lost;
};

// An IN_MOVED_FROM waiting for the IN_MOVED_TO with the same cookie; owners are copied at that
// moment, so the source node may change or go before the pair meets.
struct CDirectoryChanges::CPendingMove {
    std::uint32_t cookie;
    std::string path;
    bool directory;
    std::vector<COwner> owners;
};

CDirectoryChanges::CDirectoryChanges() = default;

CDirectoryChanges::~CDirectoryChanges()
{
    // RemoveWatch erases the first entry of m_watches, so the loop ends; each removal also drops
    // the kernel watches that only that watch held and lowers the process count.
    while (!m_watches.empty())
        RemoveWatch(m_watches.begin()->first);
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_exitEvent >= 0)
        ::close(m_exitEvent);
}

int CDirectoryChanges::Open()
{
    // Open must succeed before AddWatch or Wait can work; the destructor closes whichever
    // descriptors were made.
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0)
        return errno;
    m_exitEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return m_exitEvent < 0 ? errno : 0;
}

unsigned long CDirectoryChanges::WatchLimit()
{
    // A set cap is returned as it is, without comparing it with the kernel's limit.
    if (const unsigned long cap = s_watchCap.load())
        return cap;
    unsigned long limit = 0;
    std::ifstream file(MAX_USER_WATCHES_FILE);
    file >> limit;
    return limit;
}

void CDirectoryChanges::SetWatchCap(unsigned long cap)
{
    s_watchCap = cap;
}

int CDirectoryChanges::AddWatch(const std::string& directory, DWORD filter, int levels, int& watch,
                                std::vector<std::string>& unwatched)
{
    watch = 0;
    std::string path = directory;
    // Trailing slashes are cut so that paths joined with names and the prefix tests of IsAtOrBelow
    // line up; "/" stays as it is.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // Negative levels count as 0. The record goes into m_watches before the walk because
    // AddDirectory and Report look watches up by id.
    auto added = std::make_unique<CWatch>(CWatch{m_nextWatch++, MaskForFilter(filter), std::max(levels, 0), false});
    CWatch& created = *added;
    m_watches[created.id] = std::move(added);
    // Only an error of the top directory fails the call, and then nothing was added, so
    // RemoveWatch just erases the record; errors below it are absorbed in AddSubdirectories.
    if (const int error = AddDirectory(created, path, 0, false, nullptr, unwatched)) {
        RemoveWatch(created.id);
        return error;
    }
    watch = created.id;
    return 0;
}

int CDirectoryChanges::AddDirectory(CWatch& watch, const std::string& path, int level, bool created,
                                    CDirectoryChangeBatch* batch, std::vector<std::string>& unwatched)
{
    const unsigned long cap = s_watchCap.load();
    // The watched directory itself may be reached through a link; nothing below it is.
    const bool follow = level == 0;
    struct stat status {};
    // Level 0 uses stat so a link given as the watch's directory is followed; deeper levels use
    // lstat and IN_DONT_FOLLOW so a link found in the tree is not.
    if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0)
        return errno;
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    int wd = -1;
    // At the cap the kernel is not asked and the error is made ENOSPC, the same as the kernel's
    // own limit, so both cases land in unwatched.
    if (cap != 0 && s_watchCount.load() >= cap) {
        errno = ENOSPC;
    } else {
        // inotify gives the same descriptor for one directory to every add, so IN_MASK_ADD merges
        // this watch's mask into what others asked for; IN_ONLYDIR refuses a non-directory swapped
        // in after the stat.
        wd = ::inotify_add_watch(m_inotify, path.c_str(),
                                 watch.mask | IN_MASK_ADD | IN_ONLYDIR | (follow ? 0 : IN_DONT_FOLLOW));
    }
    if (wd < 0) {
        const int error = errno;
        if (error == ENOSPC)
            unwatched.push_back(path);
        return error;
    }
    // A new descriptor makes a new node and counts once; an existing one only updates the path and
    // adds this watch as owner if it is not one yet, keeping the level it first had.
    std::unique_ptr<CNode>& node = m_nodes[wd];
    if (!node) {
        node = std::make_unique<CNode>();
        ++s_watchCount;
    }
    node->path = path;
    if (std::none_of(node->owners.begin(), node->owners.end(),
                     [&watch](const COwner& owner) { return owner.watch == watch.id; }))
        node->owners.push_back(COwner{watch.id, level});
    // created makes the listing run even at the deepest level, so entries already inside are
    // reported as added, though no subdirectory is then watched.
    if (level < watch.levels || created)
        AddSubdirectories(watch, path, level, created, batch, unwatched);
    return 0;
}

void CDirectoryChanges::AddSubdirectories(CWatch& watch, const std::string& path, int level, bool created,
                                          CDirectoryChangeBatch* batch, std::vector<std::string>& unwatched)
{
    DIR* listing = ::opendir(path.c_str());
    // A directory that cannot be listed is skipped silently; its own kernel watch stays.
    if (!listing)
        return;
    // Subdirectories are collected and recursed into only after closedir, so at most one listing
    // is open at a time.
    std::vector<std::string> subdirectories;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const std::string child = JoinPath(path, entry->d_name);
        if (created && batch)
            Report(*batch, watch.id, FILE_ACTION_ADDED, child);
        if (level < watch.levels && IsRealDirectory(::dirfd(listing), *entry))
            subdirectories.push_back(child);
    }
    ::closedir(listing);
    // Each child's error, ENOSPC included after it went into unwatched, is ignored so the rest of
    // the tree is still watched.
    for (const std::string& child : subdirectories)
        AddDirectory(watch, child, level + 1, created, batch, unwatched);
}

void CDirectoryChanges::DropOwner(int wd, int watchId)
{
    auto found = m_nodes.find(wd);
    if (found == m_nodes.end())
        return;
    std::vector<COwner>& owners = found->second->owners;
    owners.erase(std::remove_if(owners.begin(), owners.end(),
                                [watchId](const COwner& owner) { return owner.watch == watchId; }),
                 owners.end());
    // Only the last owner's departure removes the kernel watch and the node; a directory other
    // watches share keeps its watch.
    if (!owners.empty())
        return;
    ::inotify_rm_watch(m_inotify, wd);
    m_nodes.erase(found);
    --s_watchCount;
}

void CDirectoryChanges::RemoveWatch(int watch)
{
    // Descriptors are copied first because DropOwner erases from m_nodes while this loops.
    std::vector<int> wds;
    for (const auto& node : m_nodes)
        wds.push_back(node.first);
    for (int wd : wds)
        DropOwner(wd, watch);
    m_watches.erase(watch);
}

void CDirectoryChanges::DropDirectoryTree(int watchId, const std::string& path)
{
    std::vector<int> wds;
    // Drops the watch from the node at path and from every node below it, judged by path alone.
    for (const auto& node : m_nodes) {
        if (IsAtOrBelow(node.second->path, path))
            wds.push_back(node.first);
    }
    for (int wd : wds)
        DropOwner(wd, watchId);
}

void CDirectoryChanges::RenameNodes(const std::string& from, const std::string& to)
{
    for (auto& node : m_nodes) {
        std::string& path = node.second->path;
        if (IsAtOrBelow(path, from))
            path = to + path.substr(from.size());
    }
}

CDirectoryChanges::EWait CDirectoryChanges::Wait(std::uint32_t ms)
{
    pollfd descriptors[2] = {{m_exitEvent, POLLIN, 0}, {m_inotify, POLLIN, 0}};
    // poll takes an int timeout, so longer waits are clamped to INT_MAX milliseconds.
    const int timeout = ms > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
    // A failed poll, EINTR included, is reported as a timeout.
    if (::poll(descriptors, 2, timeout) <= 0)
        return EWait::Timeout;
    // The exit event is tested first and never read back to zero, so once set it wins over queued
    // changes on every later Wait.
    if (descriptors[0].revents & POLLIN)
        return EWait::Exit;
    return EWait::Changes;
}

void CDirectoryChanges::SignalExit()
{
    const std::uint64_t one = 1;
    // A full counter is still set: nothing to do when the write fails.
    if (::write(m_exitEvent, &one, sizeof one) < 0)
        return;
}

void CDirectoryChanges::Read(CDirectoryChangeBatch& batch)
{
    alignas(inotify_event) char buffer[READ_BUFFER_BYTES];
    std::vector<CPendingMove> moves;
    for (;;) {
        // The descriptor is non-blocking, so read returns -1 once the queue is empty and the loop
        // ends with every queued event taken.
        const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            const std::string name = event->len ? std::string(event->name) : std::string();
            ProcessEvent(event->wd, event->mask, event->cookie, name, batch, moves);
            // Each record is its header plus len bytes of zero-padded name, so the next starts
            // after both.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // Moves whose other end is outside every watch.
    for (const CPendingMove& move : moves) {
        // Each watch that saw the source gets a removal; for a directory its nodes under the old
        // path go too, since no IN_MOVED_TO will rename them.
        for (const COwner& owner : move.owners) {
            Report(batch, owner.watch, FILE_ACTION_REMOVED, move.path);
            if (move.directory)
                DropDirectoryTree(owner.watch, move.path);
        }
    }
}

void CDirectoryChanges::ProcessEvent(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name,
                                     CDirectoryChangeBatch& batch, std::vector<CPendingMove>& moves)
{
    // An overflow names no directory, so it only marks the batch.
    if (mask & IN_Q_OVERFLOW) {
        batch.overflow = true;
        return;
    }
    const auto found = m_nodes.find(wd);
    // Events still queued for a descriptor already dropped are ignored.
    if (found == m_nodes.end())
        return;
    CNode& node = *found->second;
    // Only owners at level 0 are lost; a subdirectory's own deletion or move reaches its watches
    // through the parent instead. owners is copied because LoseWatch removes them from this node
    // and may erase it.
    if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        const std::vector<COwner> owners = node.owners;
        for (const COwner& owner : owners) {
            if (owner.level == 0)
                LoseWatch(owner.watch, batch);
        }
        // IN_IGNORED means the kernel removed the watch; erase returns 0 when DropOwner already
        // took the node, so the count falls only once.
        if ((mask & IN_IGNORED) && m_nodes.erase(wd) != 0)
            --s_watchCount;
        return;
    }
    // Changes of a directory itself come from its parent's watch too.
    if (name.empty())
        return;
    const std::string path = JoinPath(node.path, name);
    const bool directory = (mask & IN_ISDIR) != 0;
    // The owners are copied so that nodes changed by the calls in the branches cannot disturb the
    // loops.
    const std::vector<COwner> owners = node.owners;
    // A new directory is also watched one level deeper when the owner's level leaves room, with
    // created set so entries made inside before its watch existed are reported too.
    if (mask & IN_CREATE) {
        for (const COwner& owner : owners) {
            Report(batch, owner.watch, FILE_ACTION_ADDED, path);
            const auto watch = m_watches.find(owner.watch);
            if (directory && watch != m_watches.end() && owner.level < watch->second->levels)
                AddDirectory(*watch->second, path, owner.level + 1, true, &batch, batch.unwatched);
        }
    } else if (mask & IN_DELETE) {
        // A deleted subdirectory's own node goes when its IN_IGNORED arrives.
        for (const COwner& owner : owners)
            Report(batch, owner.watch, FILE_ACTION_REMOVED, path);
    } else if (mask & (IN_MODIFY | IN_ATTRIB | IN_ACCESS)) {
        // Watches of one directory share its inotify mask: each takes what it asked for.
        for (const COwner& owner : owners) {
            const auto watch = m_watches.find(owner.watch);
            // e.g. a write seen in a directory held by one watch for size and by another for
            // attributes alone is reported to the first only.
            if (watch != m_watches.end() && (watch->second->mask & mask) != 0)
                Report(batch, owner.watch, FILE_ACTION_MODIFIED, path);
        }
    } else if (mask & IN_MOVED_FROM) {
        // Held until its IN_MOVED_TO in this Read, or until the end of Read, where it becomes a
        // removal.
        moves.push_back(CPendingMove{cookie, path, directory, owners});
    } else if (mask & IN_MOVED_TO) {
        OnMovedTo(node, path, directory, cookie, batch, moves);
    }
}

void CDirectoryChanges::OnMovedTo(CNode& node, const std::string& path, bool directory, std::uint32_t cookie,
                                  CDirectoryChangeBatch& batch, std::vector<CPendingMove>& moves)
{
    const auto pending = std::find_if(moves.begin(), moves.end(),
                                      [cookie](const CPendingMove& move) { return move.cookie == cookie; });
    // An IN_MOVED_TO without a matching from is taken as a move with no path and no owners, so
    // each owner below reports it as added.
    CPendingMove move = pending != moves.end() ? std::move(*pending) : CPendingMove{cookie, std::string(), false, {}};
    if (pending != moves.end())
        moves.erase(pending);
    // Directories already watched under the moved one keep their descriptors; only their paths
    // change.
    if (directory && !move.path.empty())
        RenameNodes(move.path, path);
    const std::vector<COwner> owners = node.owners;
    for (const COwner& owner : owners) {
        const auto source = std::find_if(move.owners.begin(), move.owners.end(),
                                         [&owner](const COwner& from) { return from.watch == owner.watch; });
        // An owner that also saw the source gets the rename pair and is taken off the list, so it
        // is not reported as removed below.
        if (source != move.owners.end()) {
            Report(batch, owner.watch, FILE_ACTION_RENAMED_OLD_NAME, move.path);
            Report(batch, owner.watch, FILE_ACTION_RENAMED_NEW_NAME, path);
            move.owners.erase(source);
            continue;
        }
        // The entry came from outside this watch: it is added, and a directory is walked with
        // created false, so its contents are watched but not listed as added.
        Report(batch, owner.watch, FILE_ACTION_ADDED, path);
        const auto watch = m_watches.find(owner.watch);
        if (directory && watch != m_watches.end() && owner.level < watch->second->levels)
            AddDirectory(*watch->second, path, owner.level + 1, false, &batch, batch.unwatched);
    }
    // Watches that the entry left.
    for (const COwner& owner : move.owners) {
        // DropDirectoryTree uses the new path because RenameNodes has already moved the nodes
        // there.
        Report(batch, owner.watch, FILE_ACTION_REMOVED, move.path);
        if (directory)
            DropDirectoryTree(owner.watch, path);
    }
}

void CDirectoryChanges::LoseWatch(int watchId, CDirectoryChangeBatch& batch)
{
    const auto watch = m_watches.find(watchId);
    // Reported once: lost is set on the first event and later ones return here; the record itself
    // stays until RemoveWatch.
    if (watch == m_watches.end() || watch->second->lost)
        return;
    watch->second->lost = true;
    batch.lostWatches.push_back(watchId);
    std::vector<int> wds;
    for (const auto& node : m_nodes)
        wds.push_back(node.first);
    for (int wd : wds)
        DropOwner(wd, watchId);
}

void CDirectoryChanges::Report(CDirectoryChangeBatch& batch, int watchId, DWORD action, const std::string& path)
{
    const auto watch = m_watches.find(watchId);
    // Records of lost watches and of ids no longer present are dropped here, so callers may report
    // without checking.
    if (watch != m_watches.end() && !watch->second->lost)
        batch.changes.push_back(CDirectoryChange{watchId, action, path});
}

} // namespace ZorPlatform
