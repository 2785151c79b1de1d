#include "support/SmallVolume.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/Volumes.h"

namespace HvaTest {

namespace {

// The stand-in volume of the free-space query: one at a time.
std::mutex s_standInLock;
std::string s_standInPath;
std::uint64_t s_standInSize = 0;

std::uint64_t BytesIn(const std::string& directory)
{
    std::uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file())
            bytes += entry.file_size();
    }
    return bytes;
}

// Returns stat's errno for a missing path, otherwise 0. With a size of 1,000,000 and 300,000 bytes
// in files, free is 700,000. Files larger than the size give 0, never a wrapped value.
int StandInFreeSpace(const std::string& path, std::uint64_t& freeBytes, std::uint64_t& totalBytes)
{
    std::lock_guard<std::mutex> lock(s_standInLock);
    struct stat file {};
    if (stat(path.c_str(), &file) != 0)
        return errno;
    if (path.compare(0, s_standInPath.size(), s_standInPath) != 0) {
        struct statvfs status {};
        if (statvfs(path.c_str(), &status) != 0)
            return errno;
        freeBytes = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
        totalBytes = static_cast<std::uint64_t>(status.f_blocks) * status.f_frsize;
        return 0;
    }
    const std::uint64_t used = BytesIn(s_standInPath);
    freeBytes = used < s_standInSize ? s_standInSize - used : 0;
    totalBytes = s_standInSize;
    return 0;
}

} // namespace

CSmallVolume::CSmallVolume(std::uint64_t sizeBytes)
{
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0700";
    // No set-user-id, device or executable files on the volume, and only the owner may enter it.
    m_mounted = mount("tmpfs", m_dir.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0;
    if (m_mounted)
        return;
    // This is the same lock that StandInFreeSpace takes, so the query never sees a half-set path
    // and size.
    std::lock_guard<std::mutex> lock(s_standInLock);
    if (!s_standInPath.empty())
        throw std::logic_error("one stand-in volume at a time");
    s_standInPath = m_dir.Path();
    s_standInSize = sizeBytes;
    ZorPlatform::SetDiskFreeSpaceSource(StandInFreeSpace);
}

CSmallVolume::~CSmallVolume()
{
    if (m_mounted) {
        umount2(m_dir.Path().c_str(), MNT_DETACH);
        return;
    }
    std::lock_guard<std::mutex> lock(s_standInLock);
    // The source is removed before the path is cleared, both under the lock.
    ZorPlatform::SetDiskFreeSpaceSource(nullptr);
    s_standInPath.clear();
}

std::uint64_t CSmallVolume::FreeBytes() const
{
    std::uint64_t freeBytes = 0;
    if (ZorPlatform::GetDiskFreeSpaceEx(m_dir.Path(), freeBytes) != 0)
        throw std::runtime_error("no free space of " + m_dir.Path());
    return freeBytes;
}

void CSmallVolume::FillUntilFree(std::uint64_t bytes)
{
    std::ofstream filler(File("filler"), std::ios::binary | std::ios::app);
    const std::string block(4096, 'f');
    // Free space is checked before each 4 KiB block, and the loop also ends when a write fails, as
    // on a full volume. Flushing makes each block count in the next query. With bytes 10000 and
    // 16384 free, two blocks are written and the loop stops at 8192.
    while (FreeBytes() >= bytes && filler.write(block.data(), static_cast<std::streamsize>(block.size())))
        filler.flush();
}

void CSmallVolume::RemoveFiller()
{
    std::filesystem::remove(File("filler"));
}

} // namespace HvaTest
