#include "core/SqliteRoomGuard.h"

#include <algorithm>

#include <sys/stat.h>

#include <sqlite3.h>

#include "platform/Volumes.h"

namespace ZorAgent {

namespace {

// A file of the layer: SQLite's own file of the default layer follows it.
struct CGuardedFile {
    sqlite3_file base;
    sqlite3_file* real;
    // SQLite keeps the name valid until the file is closed; null for
    // temporary files, which lie outside the agent's folders.
    const char* path;
    bool isDatabase;
};

sqlite3_vfs* s_defaultVfs = nullptr;
sqlite3_vfs s_guardVfs;

// The free bytes of the volume that holds the path; false when unknown.
bool FreeBytes(const std::string& path, std::uint64_t& freeBytes)
{
    return ZorPlatform::GetDiskFreeSpaceEx(path, freeBytes) == 0;
}

CGuardedFile* Guarded(sqlite3_file* file)
{
    return reinterpret_cast<CGuardedFile*>(file);
}

const sqlite3_io_methods& Real(CGuardedFile* file)
{
    return *file->real->pMethods;
}

// SQLITE_FULL when growing the file to end bytes would eat into its reserve.
int CheckRoom(CGuardedFile* file, sqlite3_int64 end)
{
    if (!file->path)
        return SQLITE_OK;
    sqlite3_int64 size = 0;
    const int rc = Real(file).xFileSize(file->real, &size);
    if (rc != SQLITE_OK || end <= size)
        return rc;
    std::uint64_t freeBytes = 0;
    // Unknown room: the write itself tells.
    if (!FreeBytes(file->path, freeBytes))
        return SQLITE_OK;
    const std::uint64_t reserve =
        file->isDatabase ? CSqliteRoomGuard::s_DatabaseReserveBytes : CSqliteRoomGuard::s_LogReserveBytes;
    const auto growth = static_cast<std::uint64_t>(end - size);
    return freeBytes >= reserve && freeBytes - reserve >= growth ? SQLITE_OK : SQLITE_FULL;
}

// Every method but the write is the default layer's own, on its own file.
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
    const int rc = CheckRoom(guarded, offset + amount);
    return rc == SQLITE_OK ? Real(guarded).xWrite(guarded->real, data, amount, offset) : rc;
}

// One table for each version of the default layer's methods, so that SQLite
// asks the layer only for what the file below can do.
constexpr sqlite3_io_methods MethodsOfVersion(int version)
{
    using M = sqlite3_io_methods;
    return {version,
            Forwarded<&M::xClose>,
            Forwarded<&M::xRead>,
            Write,
            Forwarded<&M::xTruncate>,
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

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    CGuardedFile* guarded = Guarded(file);
    guarded->base.pMethods = nullptr;
    guarded->real = reinterpret_cast<sqlite3_file*>(guarded + 1);
    guarded->path = name;
    guarded->isDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = s_defaultVfs->xOpen(s_defaultVfs, name, guarded->real, flags, outFlags);
    // SQLite closes a file whose open failed only when it has methods.
    if (const sqlite3_io_methods* methods = guarded->real->pMethods) {
        const int version = std::clamp(methods->iVersion, 1, 3);
        guarded->base.pMethods = &s_methods[version - 1];
    }
    return rc;
}

} // namespace

void CSqliteRoomGuard::Install()
{
    if (s_defaultVfs)
        return;
    sqlite3_vfs* below = sqlite3_vfs_find(nullptr);
    if (!below)
        return;
    // The default layer's own methods serve everything but the opening of
    // files; they find their data in the copied application data.
    s_guardVfs = *below;
    s_guardVfs.zName = "hva-room-guard";
    s_guardVfs.szOsFile = static_cast<int>(sizeof(CGuardedFile)) + below->szOsFile;
    s_guardVfs.xOpen = Open;
    s_guardVfs.pNext = nullptr;
    s_defaultVfs = below;
    sqlite3_vfs_register(&s_guardVfs, 1);
}

void CSqliteRoomGuard::PutFirstInLine(const std::string&) {}

std::uint64_t CSqliteRoomGuard::RoomAboveFloor(const std::string& databaseFile)
{
    std::uint64_t freeBytes = 0;
    if (!FreeBytes(databaseFile, freeBytes))
        return 0;
    return freeBytes > s_LogReserveBytes ? freeBytes - s_LogReserveBytes : 0;
}

bool CSqliteRoomGuard::LogCrowdsVolume(const std::string& databaseFile)
{
    struct stat log {};
    std::uint64_t freeBytes = 0;
    if (stat((databaseFile + "-wal").c_str(), &log) != 0 || !FreeBytes(databaseFile, freeBytes))
        return false;
    const std::uint64_t room = freeBytes > s_LogReserveBytes ? freeBytes - s_LogReserveBytes : 0;
    return static_cast<std::uint64_t>(log.st_size) >= room / 2;
}

} // namespace ZorAgent
