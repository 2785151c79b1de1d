#include "core/SqliteRoomGuard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include <sqlite3.h>

#include "platform/Volumes.h"

namespace ZorAgent {

namespace {

using Clock = std::chrono::steady_clock;

// The free room of a volume is asked again after this long, and at once
// whenever the last answer, less what the databases wrote since, comes within
// the margin of what a write must leave.
constexpr Clock::duration ASK_INTERVAL = std::chrono::milliseconds(100);
constexpr std::uint64_t ASK_MARGIN = 8 * 1024 * 1024;
// A volume gives room by blocks: growth is counted in whole ones.
constexpr std::uint64_t BLOCK_BYTES = 4096;
// A write-ahead log begins with a header of 32 bytes, which names the page
// size; each frame with a header of 24 bytes, which names its page.
constexpr std::uint64_t LOG_HEADER_BYTES = 32;
constexpr std::uint64_t FRAME_HEADER_BYTES = 24;
constexpr std::uint64_t DEFAULT_PAGE_BYTES = 4096;

// What the layer knows of the room of one volume, named by a folder on it.
struct CVolumeRoom {
    explicit CVolumeRoom(std::string folderPath) : folder(std::move(folderPath)) {}

    const std::string folder;
    int users = 0;  // under the registry's lock
    std::mutex lock;
    bool known = false;
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
    Clock::time_point askedAt;
};

// What the layer knows of one database, shared by every file of it that is
// open: its main file, its write-ahead log and its journal, on any handle.
struct CDatabaseRoom {
    CDatabaseRoom(std::string file, bool first, CVolumeRoom& room) : databaseFile(std::move(file)), firstInLine(first),
                                                                     volume(room) {}

    const std::string databaseFile;
    const bool firstInLine;
    CVolumeRoom& volume;
    int files = 0;  // under the registry's lock
    std::atomic<std::uint64_t> databaseBytes{0};
    std::atomic<std::uint64_t> logBytes{0};
    // What a checkpoint of the log would add to the database file: the pages
    // that the log's frames name beyond its end. A log that the layer has not
    // seen written since it began counts whole.
    std::mutex logLock;
    int logFiles = 0;
    std::uint64_t pageBytes = DEFAULT_PAGE_BYTES;
    std::uint64_t highestPage = 0;
    bool logUnseen = false;
    std::atomic<std::uint64_t> checkpointBytes{0};
};

enum class EFileKind { Database, Log, Other };

// A file of the layer: SQLite's own file of the default layer follows it.
struct CGuardedFile {
    sqlite3_file base;
    sqlite3_file* real;
    // Null for temporary files, which lie outside the agent's folders.
    CDatabaseRoom* room;
    EFileKind kind;
    // The size of an other file (a journal, say), whose handle is its only writer.
    std::uint64_t ownBytes;
};

struct CRegistry {
    std::mutex lock;
    std::vector<std::string> firstInLine;
    std::list<CDatabaseRoom> databases;
    std::list<CVolumeRoom> volumes;
};

CRegistry& Registry()
{
    static CRegistry registry;
    return registry;
}

// What checkpoints of every open database's log would add to their databases.
std::atomic<std::uint64_t> s_checkpointBytes{0};

sqlite3_vfs* s_defaultVfs = nullptr;
sqlite3_vfs s_guardVfs;

std::uint64_t RoundToBlocks(std::uint64_t bytes)
{
    return (bytes + BLOCK_BYTES - 1) / BLOCK_BYTES * BLOCK_BYTES;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string FolderOf(const std::string& file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : file.substr(0, slash);
}

// The database that a file SQLite opens belongs to.
std::string DatabaseOf(const std::string& name, int flags)
{
    static const std::string LOG_END = "-wal";
    static const std::string JOURNAL_END = "-journal";
    if ((flags & SQLITE_OPEN_WAL) && EndsWith(name, LOG_END))
        return name.substr(0, name.size() - LOG_END.size());
    if ((flags & SQLITE_OPEN_MAIN_JOURNAL) && EndsWith(name, JOURNAL_END))
        return name.substr(0, name.size() - JOURNAL_END.size());
    return name;
}

EFileKind KindOf(int flags)
{
    if (flags & SQLITE_OPEN_MAIN_DB)
        return EFileKind::Database;
    return (flags & SQLITE_OPEN_WAL) ? EFileKind::Log : EFileKind::Other;
}

std::uint32_t BigEndian32(const void* bytes)
{
    const auto* b = static_cast<const unsigned char*>(bytes);
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

// What a checkpoint would add to the database, were the log's highest page
// the one given. Under the room's log lock.
std::uint64_t CheckpointBytesWith(const CDatabaseRoom& room, std::uint64_t highestPage)
{
    if (room.logUnseen)
        return room.logBytes;
    const std::uint64_t end = highestPage * room.pageBytes;
    const std::uint64_t databaseBytes = room.databaseBytes;
    return end > databaseBytes ? end - databaseBytes : 0;
}

// Publishes the room's checkpoint need, which the sum of all follows. Under
// the room's log lock.
void UpdateCheckpointBytes(CDatabaseRoom& room)
{
    const std::uint64_t bytes = CheckpointBytesWith(room, room.highestPage);
    s_checkpointBytes += bytes - room.checkpointBytes.exchange(bytes);
}

// A log that begins again (or is gone) names no pages.
void ForgetLogPages(CDatabaseRoom& room)
{
    room.highestPage = 0;
    room.logUnseen = false;
}

// Asks the volume afresh: false when it cannot tell.
bool Ask(CVolumeRoom& volume)
{
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
    volume.known = ZorPlatform::GetDiskFreeSpaceEx(volume.folder, freeBytes, totalBytes) == 0;
    volume.freeBytes = freeBytes;
    volume.totalBytes = totalBytes;
    volume.askedAt = Clock::now();
    return volume.known;
}

// The floor that a file's write must leave free, the checkpoint of its own
// log needing the bytes given.
std::uint64_t FloorOf(const CDatabaseRoom& room, EFileKind kind, std::uint64_t totalBytes,
                      std::uint64_t checkpointBytes)
{
    if (room.firstInLine) {
        switch (kind) {
        case EFileKind::Database: return CSqliteRoomGuard::s_DatabaseReserveBytes;
        case EFileKind::Log:
            return std::max(CSqliteRoomGuard::s_LogReserveBytes,
                            CSqliteRoomGuard::s_DatabaseReserveBytes + checkpointBytes);
        case EFileKind::Other: return CSqliteRoomGuard::s_LogReserveBytes;
        }
    }
    // Room for the checkpoints of the other logs; a checkpoint of its own
    // takes the room its log left for it.
    const std::uint64_t all = s_checkpointBytes;
    const std::uint64_t own = std::min(all, room.checkpointBytes.load());
    const std::uint64_t floor = CSqliteRoomGuard::SecondaryReserve(totalBytes) + all - own;
    switch (kind) {
    case EFileKind::Database: return floor;
    case EFileKind::Log: return floor + checkpointBytes;
    case EFileKind::Other: return floor + own;
    }
    return floor;
}

// The room above the floor, asking the volume again when the last answer is
// old or, less the growth to come, nears the floor. Empty when the volume
// cannot tell. Under the volume's lock.
template <typename Floor>
std::optional<std::uint64_t> RoomAbove(CVolumeRoom& volume, std::uint64_t growth, Floor floor)
{
    const bool stale = !volume.known || Clock::now() - volume.askedAt >= ASK_INTERVAL ||
                       volume.freeBytes < floor(volume.totalBytes) + growth + ASK_MARGIN;
    if (stale && !Ask(volume))
        return std::nullopt;
    const std::uint64_t least = floor(volume.totalBytes);
    return volume.freeBytes > least ? volume.freeBytes - least : 0;
}

// Whether the volume keeps the floor free after the growth; the growth is
// then counted against the room known until the next answer. A volume that
// cannot tell lets the write itself tell.
template <typename Floor>
bool VolumeKeeps(CVolumeRoom& volume, std::uint64_t growth, Floor floor)
{
    std::lock_guard<std::mutex> lock(volume.lock);
    const std::optional<std::uint64_t> room = RoomAbove(volume, growth, floor);
    if (!room)
        return true;
    if (*room < growth)
        return false;
    volume.freeBytes -= std::min(volume.freeBytes, RoundToBlocks(growth));
    return true;
}

// The room above the floor, as known now; 0 when unknown.
template <typename Floor>
std::uint64_t VolumeRoomAbove(CVolumeRoom& volume, Floor floor)
{
    std::lock_guard<std::mutex> lock(volume.lock);
    return RoomAbove(volume, 0, floor).value_or(0);
}

CGuardedFile* Guarded(sqlite3_file* file)
{
    return reinterpret_cast<CGuardedFile*>(file);
}

const sqlite3_io_methods& Real(CGuardedFile* file)
{
    return *file->real->pMethods;
}

std::atomic<std::uint64_t>* SharedSize(CGuardedFile* file)
{
    switch (file->kind) {
    case EFileKind::Database: return &file->room->databaseBytes;
    case EFileKind::Log: return &file->room->logBytes;
    case EFileKind::Other: return nullptr;
    }
    return nullptr;
}

std::uint64_t KnownSize(CGuardedFile* file)
{
    const std::atomic<std::uint64_t>* shared = SharedSize(file);
    return shared ? shared->load() : file->ownBytes;
}

void SetKnownSize(CGuardedFile* file, std::uint64_t bytes)
{
    std::atomic<std::uint64_t>* shared = SharedSize(file);
    if (!shared) {
        file->ownBytes = bytes;
        return;
    }
    shared->store(bytes);
    // The checkpoint need follows the sizes of both files.
    CDatabaseRoom& room = *file->room;
    std::lock_guard<std::mutex> lock(room.logLock);
    if (file->kind == EFileKind::Log && bytes <= LOG_HEADER_BYTES)
        ForgetLogPages(room);
    UpdateCheckpointBytes(room);
}

// The highest page that the log names once the write is done. Under the
// room's log lock.
std::uint64_t HighestPageAfter(const CDatabaseRoom& room, const void* data, int amount, std::uint64_t offset)
{
    if (offset >= LOG_HEADER_BYTES && static_cast<std::uint64_t>(amount) == FRAME_HEADER_BYTES)
        return std::max<std::uint64_t>(room.highestPage, BigEndian32(data));
    return room.highestPage;
}

// Takes in what a written log header or frame header says.
void NoteLogWrite(CDatabaseRoom& room, const void* data, int amount, std::uint64_t offset)
{
    std::lock_guard<std::mutex> lock(room.logLock);
    if (offset == 0 && static_cast<std::uint64_t>(amount) >= LOG_HEADER_BYTES) {
        const std::uint32_t pageBytes = BigEndian32(static_cast<const unsigned char*>(data) + 8);
        room.pageBytes = pageBytes == 1 ? 65536 : pageBytes > 0 ? pageBytes : DEFAULT_PAGE_BYTES;
        ForgetLogPages(room);
    } else {
        room.highestPage = HighestPageAfter(room, data, amount, offset);
    }
    UpdateCheckpointBytes(room);
}

// SQLITE_FULL when writing would grow the file into its floor.
int CheckRoom(CGuardedFile* file, const void* data, int amount, std::uint64_t offset)
{
    const std::uint64_t end = offset + static_cast<std::uint64_t>(amount);
    const std::uint64_t size = KnownSize(file);
    if (!file->room || end <= size)
        return SQLITE_OK;
    CDatabaseRoom& room = *file->room;
    std::uint64_t checkpointBytes = room.checkpointBytes;
    if (file->kind == EFileKind::Log) {
        std::lock_guard<std::mutex> lock(room.logLock);
        checkpointBytes = CheckpointBytesWith(room, HighestPageAfter(room, data, amount, offset));
    }
    const bool kept = VolumeKeeps(room.volume, end - size, [&](std::uint64_t totalBytes) {
        return FloorOf(room, file->kind, totalBytes, checkpointBytes);
    });
    return kept ? SQLITE_OK : SQLITE_FULL;
}

// Every method but the write, the truncation and the closing is the default
// layer's own, on its own file.
template <auto Method>
struct CForward;

template <typename Result, typename... Arguments, Result (*sqlite3_io_methods::*Method)(sqlite3_file*, Arguments...)>
struct CForward<Method> {
    static Result Call(sqlite3_file* file, Arguments... arguments)
    {
        CGuardedFile* guarded = Guarded(file);
        return (Real(guarded).*Method)(guarded->real, arguments...);
    }
};

template <auto Method>
constexpr auto Forwarded = &CForward<Method>::Call;

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    CGuardedFile* guarded = Guarded(file);
    const auto at = static_cast<std::uint64_t>(offset);
    int rc = CheckRoom(guarded, data, amount, at);
    if (rc == SQLITE_OK)
        rc = Real(guarded).xWrite(guarded->real, data, amount, offset);
    if (rc != SQLITE_OK || !guarded->room)
        return rc;
    // Only the handle that holds SQLite's write lock on the file grows it.
    const std::uint64_t end = at + static_cast<std::uint64_t>(amount);
    if (end > KnownSize(guarded))
        SetKnownSize(guarded, end);
    if (guarded->kind == EFileKind::Log)
        NoteLogWrite(*guarded->room, data, amount, at);
    return rc;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size)
{
    CGuardedFile* guarded = Guarded(file);
    const int rc = Real(guarded).xTruncate(guarded->real, size);
    if (rc == SQLITE_OK && guarded->room)
        SetKnownSize(guarded, static_cast<std::uint64_t>(size));
    return rc;
}

void Release(CDatabaseRoom* room)
{
    if (!room)
        return;
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    if (--room->files > 0)
        return;
    s_checkpointBytes -= room->checkpointBytes;
    CVolumeRoom& volume = room->volume;
    registry.databases.remove_if([room](const CDatabaseRoom& r) { return &r == room; });
    if (--volume.users == 0)
        registry.volumes.remove_if([&volume](const CVolumeRoom& v) { return &v == &volume; });
}

// The log's pages count from its first handle to its last.
void CountLogFile(CDatabaseRoom& room, int change)
{
    std::lock_guard<std::mutex> lock(room.logLock);
    const bool first = room.logFiles == 0;
    room.logFiles += change;
    if (room.logFiles == 0 || first) {
        ForgetLogPages(room);
        // A log left by an earlier handle holds pages the layer never saw.
        room.logUnseen = room.logFiles > 0 && room.logBytes > LOG_HEADER_BYTES;
    }
    UpdateCheckpointBytes(room);
}

int Close(sqlite3_file* file)
{
    CGuardedFile* guarded = Guarded(file);
    const int rc = Real(guarded).xClose(guarded->real);
    if (guarded->room && guarded->kind == EFileKind::Log)
        CountLogFile(*guarded->room, -1);
    Release(guarded->room);
    guarded->room = nullptr;
    return rc;
}

// One table for each version of the default layer's methods, so that SQLite
// asks the layer only for what the file below can do.
constexpr sqlite3_io_methods MethodsOfVersion(int version)
{
    using M = sqlite3_io_methods;
    return {version,
            Close,
            Forwarded<&M::xRead>,
            Write,
            Truncate,
            Forwarded<&M::xSync>,
            Forwarded<&M::xFileSize>,
            Forwarded<&M::xLock>,
            Forwarded<&M::xUnlock>,
            Forwarded<&M::xCheckReservedLock>,
            Forwarded<&M::xFileControl>,
            Forwarded<&M::xSectorSize>,
            Forwarded<&M::xDeviceCharacteristics>,
            version >= 2 ? Forwarded<&M::xShmMap> : nullptr,
            version >= 2 ? Forwarded<&M::xShmLock> : nullptr,
            version >= 2 ? Forwarded<&M::xShmBarrier> : nullptr,
            version >= 2 ? Forwarded<&M::xShmUnmap> : nullptr,
            version >= 3 ? Forwarded<&M::xFetch> : nullptr,
            version >= 3 ? Forwarded<&M::xUnfetch> : nullptr};
}

const sqlite3_io_methods s_methods[] = {MethodsOfVersion(1), MethodsOfVersion(2), MethodsOfVersion(3)};

// The guarded file behind SQLite's file pointer; null for another layer's.
CGuardedFile* GuardedOrNull(sqlite3_file* file)
{
    if (!file)
        return nullptr;
    for (const sqlite3_io_methods& methods : s_methods) {
        if (file->pMethods == &methods)
            return Guarded(file)->room ? Guarded(file) : nullptr;
    }
    return nullptr;
}

std::string FullPathOf(const std::string& name)
{
    std::vector<char> full(static_cast<size_t>(s_defaultVfs->mxPathname) + 1);
    return s_defaultVfs->xFullPathname(s_defaultVfs, name.c_str(), static_cast<int>(full.size()), full.data()) ==
                   SQLITE_OK
               ? std::string(full.data())
               : name;
}

bool IsFirstInLine(const CRegistry& registry, const std::string& databaseFile)
{
    return std::find(registry.firstInLine.begin(), registry.firstInLine.end(), databaseFile) !=
           registry.firstInLine.end();
}

CVolumeRoom& VolumeOf(CRegistry& registry, const std::string& databaseFile)
{
    const std::string folder = FolderOf(databaseFile);
    auto found = std::find_if(registry.volumes.begin(), registry.volumes.end(),
                              [&folder](const CVolumeRoom& volume) { return volume.folder == folder; });
    CVolumeRoom& volume = found != registry.volumes.end() ? *found : registry.volumes.emplace_back(folder);
    ++volume.users;
    return volume;
}

CDatabaseRoom& Acquire(const std::string& databaseFile)
{
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    auto found = std::find_if(registry.databases.begin(), registry.databases.end(),
                              [&databaseFile](const CDatabaseRoom& room) { return room.databaseFile == databaseFile; });
    CDatabaseRoom& room = found != registry.databases.end()
                              ? *found
                              : registry.databases.emplace_back(databaseFile, IsFirstInLine(registry, databaseFile),
                                                                VolumeOf(registry, databaseFile));
    ++room.files;
    return room;
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    CGuardedFile* guarded = Guarded(file);
    guarded->base.pMethods = nullptr;
    guarded->real = reinterpret_cast<sqlite3_file*>(guarded + 1);
    guarded->room = nullptr;
    guarded->kind = KindOf(flags);
    guarded->ownBytes = 0;
    const int rc = s_defaultVfs->xOpen(s_defaultVfs, name, guarded->real, flags, outFlags);
    // SQLite closes a file whose open failed only when it has methods.
    const sqlite3_io_methods* methods = guarded->real->pMethods;
    if (!methods)
        return rc;
    const int version = std::clamp(methods->iVersion, 1, 3);
    guarded->base.pMethods = &s_methods[version - 1];
    sqlite3_int64 size = 0;
    if (rc == SQLITE_OK && name && methods->xFileSize(guarded->real, &size) == SQLITE_OK) {
        guarded->room = &Acquire(DatabaseOf(name, flags));
        SetKnownSize(guarded, static_cast<std::uint64_t>(size));
        if (guarded->kind == EFileKind::Log)
            CountLogFile(*guarded->room, 1);
    }
    return rc;
}

// A write-ahead log that SQLite deletes holds no room any more.
int Delete(sqlite3_vfs*, const char* name, int syncDirectory)
{
    const int rc = s_defaultVfs->xDelete(s_defaultVfs, name, syncDirectory);
    if (rc != SQLITE_OK || !name)
        return rc;
    const std::string databaseFile = DatabaseOf(name, SQLITE_OPEN_WAL);
    if (databaseFile == name)
        return rc;
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    for (CDatabaseRoom& room : registry.databases) {
        if (room.databaseFile != databaseFile)
            continue;
        room.logBytes = 0;
        std::lock_guard<std::mutex> logLock(room.logLock);
        ForgetLogPages(room);
        UpdateCheckpointBytes(room);
    }
    return rc;
}

} // namespace

void CSqliteRoomGuard::Install()
{
    if (!s_defaultVfs) {
        sqlite3_vfs* below = sqlite3_vfs_find(nullptr);
        if (!below)
            return;
        // The default layer's own methods serve everything but the opening
        // and deleting of files; they find their data in the copied
        // application data.
        s_guardVfs = *below;
        s_guardVfs.zName = "hva-room-guard";
        s_guardVfs.szOsFile = static_cast<int>(sizeof(CGuardedFile)) + below->szOsFile;
        s_guardVfs.xOpen = Open;
        s_guardVfs.xDelete = Delete;
        s_guardVfs.pNext = nullptr;
        s_defaultVfs = below;
    }
    // A SQLite initialised again makes its own layer the default again.
    sqlite3_vfs_register(&s_guardVfs, 1);
}

void CSqliteRoomGuard::PutFirstInLine(const std::string& databaseFile)
{
    if (!s_defaultVfs)
        return;
    const std::string file = FullPathOf(databaseFile);
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    if (!IsFirstInLine(registry, file))
        registry.firstInLine.push_back(file);
}

std::uint64_t CSqliteRoomGuard::SecondaryReserve(std::uint64_t volumeBytes)
{
    return s_LogReserveBytes + std::clamp(volumeBytes / 16, s_EventStoreRoomMinBytes, s_EventStoreRoomMaxBytes);
}

std::uint64_t CSqliteRoomGuard::RoomAboveFloor(const std::string& databaseFile)
{
    const std::string file = s_defaultVfs ? FullPathOf(databaseFile) : databaseFile;
    bool firstInLine = false;
    {
        CRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.lock);
        firstInLine = IsFirstInLine(registry, file);
    }
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
    if (ZorPlatform::GetDiskFreeSpaceEx(FolderOf(file), freeBytes, totalBytes) != 0)
        return 0;
    const std::uint64_t floor =
        firstInLine ? s_LogReserveBytes : SecondaryReserve(totalBytes) + s_checkpointBytes.load();
    return freeBytes > floor ? freeBytes - floor : 0;
}

bool CSqliteRoomGuard::LogCrowdsVolume(sqlite3_file* databaseFile)
{
    CGuardedFile* file = GuardedOrNull(databaseFile);
    if (!file)
        return false;
    CDatabaseRoom& room = *file->room;
    // Its own checkpoint need left out: the log's pages are what crowd.
    const std::uint64_t logBytes = room.logBytes;
    const std::uint64_t roomForLog = VolumeRoomAbove(
        room.volume, [&](std::uint64_t totalBytes) { return FloorOf(room, EFileKind::Log, totalBytes, 0); });
    return logBytes > 0 && logBytes >= roomForLog / 2;
}

bool CSqliteRoomGuard::CheckpointFits(sqlite3_file* databaseFile)
{
    CGuardedFile* file = GuardedOrNull(databaseFile);
    if (!file)
        return true;
    CDatabaseRoom& room = *file->room;
    const std::uint64_t checkpointBytes = room.checkpointBytes;
    return checkpointBytes <= VolumeRoomAbove(room.volume, [&](std::uint64_t totalBytes) {
               return FloorOf(room, EFileKind::Database, totalBytes, 0);
           });
}

} // namespace ZorAgent
