// Change notifications of directory trees, as the Windows directory watcher
// reports them, over inotify.
//
// A watch covers a directory and, down to a given number of levels, the
// directories below it: one inotify watch per directory, added for
// directories created or moved in later, never through a symbolic link. The
// Windows notify filter becomes the inotify mask: names to IN_CREATE,
// IN_DELETE, IN_MOVED_FROM and IN_MOVED_TO; write and size to IN_MODIFY;
// attributes and security to IN_ATTRIB; access to IN_ACCESS. Moves pair by
// their cookie into "renamed from" and "renamed to" when both ends lie in the
// same watch; a move out of a watch is a removal, one into it an addition, as
// Windows reports them.
//
// A watch whose directory is deleted or moved away is lost: it is reported
// once and stops. When the kernel's queue overflows, changes were lost for
// every watch. Adding a directory beyond the watch limit (the user's
// fs.inotify.max_user_watches, or a lower cap of the process) fails with
// ENOSPC and names the directory; the watch keeps what it has.
//
// The object belongs to one thread, except SignalExit, which any thread may
// call to end that thread's Wait.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// The notify filter's parts.
constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x008;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x020;
constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x040;
constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x100;

// The actions of a notification record.
constexpr DWORD FILE_ACTION_ADDED = 1;
constexpr DWORD FILE_ACTION_REMOVED = 2;
constexpr DWORD FILE_ACTION_MODIFIED = 3;
constexpr DWORD FILE_ACTION_RENAMED_OLD_NAME = 4;
constexpr DWORD FILE_ACTION_RENAMED_NEW_NAME = 5;

// One notification record of a watch.
struct CDirectoryChange {
    int watch = 0;
    DWORD action = 0;
    // The full path of the entry.
    std::string path;
};

// What one Read found.
struct CDirectoryChangeBatch {
    std::vector<CDirectoryChange> changes;
    // Watches whose directory went away; they report nothing more.
    std::vector<int> lostWatches;
    // Directories that could not be watched for the watch limit.
    std::vector<std::string> unwatched;
    // The kernel dropped notifications: anything may have changed.
    bool overflow = false;
};

class CDirectoryChanges {
public:
    enum class EWait { Changes, Exit, Timeout };

    CDirectoryChanges();
    ~CDirectoryChanges();
    CDirectoryChanges(const CDirectoryChanges&) = delete;
    CDirectoryChanges& operator=(const CDirectoryChanges&) = delete;

    // The inotify instance and the exit event; 0 or the errno.
    int Open();
    // Watches the directory and the directories up to levels below it (0:
    // the directory alone). Gives the watch's id (above 0) in watch, and 0 or
    // the errno of the directory itself (ENOENT, ENOTDIR, ENOSPC, ...). A
    // subdirectory beyond the watch limit is named in unwatched and the
    // watch goes on without it.
    int AddWatch(const std::string& directory, DWORD filter, int levels, int& watch,
                 std::vector<std::string>& unwatched);
    void RemoveWatch(int watch);

    // Blocks until notifications are queued, the exit event is set, or ms
    // milliseconds passed.
    EWait Wait(std::uint32_t ms);
    // Takes every queued notification.
    void Read(CDirectoryChangeBatch& batch);
    // Sets the exit event (it stays set).
    void SignalExit();

    // The most directories the process watches at once: the cap when one is
    // set (above 0), else fs.inotify.max_user_watches.
    static unsigned long WatchLimit();
    // A cap below the user's limit (0: none), for the whole process.
    static void SetWatchCap(unsigned long cap);

private:
    struct COwner;
    struct CNode;
    struct CWatch;
    struct CPendingMove;

    // Adds the directory for the watch at the level, then its subdirectories
    // while the watch reaches deeper. created: report what is already inside
    // as added (it appeared before its watch did).
    int AddDirectory(CWatch& watch, const std::string& path, int level, bool created, CDirectoryChangeBatch* batch,
                     std::vector<std::string>& unwatched);
    void AddSubdirectories(CWatch& watch, const std::string& path, int level, bool created,
                           CDirectoryChangeBatch* batch, std::vector<std::string>& unwatched);
    void DropDirectoryTree(int watchId, const std::string& path);
    void DropOwner(int wd, int watchId);
    void RenameNodes(const std::string& from, const std::string& to);
    void ProcessEvent(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name,
                      CDirectoryChangeBatch& batch, std::vector<CPendingMove>& moves);
    void OnMovedTo(CNode& node, const std::string& path, bool directory, std::uint32_t cookie,
                   CDirectoryChangeBatch& batch, std::vector<CPendingMove>& moves);
    void LoseWatch(int watchId, CDirectoryChangeBatch& batch);
    void Report(CDirectoryChangeBatch& batch, int watchId, DWORD action, const std::string& path);

    int m_inotify = -1;
    int m_exitEvent = -1;
    int m_nextWatch = 1;
    std::map<int, std::unique_ptr<CNode>> m_nodes;
    std::map<int, std::unique_ptr<CWatch>> m_watches;
};

} // namespace ZorPlatform
