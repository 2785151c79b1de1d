/*
 * Maps what statx and stat report of a path onto Windows file attribute flags, and resolves
 * reparse points to what they lead to. GetFileAttributes looks at the path without following a
 * link, then adds flags from the mode, the allocation, the last name component and the inode
 * attributes. GetReparseTarget handles the same two kinds of reparse point, links and mount
 * points: it reads a link's text, or looks the resolved path up in /proc/self/mountinfo.
 */
#include "platform/FileAttributeFlags.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TextFiles.h"
#include "platform/Volumes.h"

namespace ZorPlatform {

namespace {

// stx_blocks counts 512-byte units whatever the file system's block size.
constexpr blkcnt_t BLOCK_UNIT = 512;

std::string LastComponent(const std::string& path)
{
    std::string trimmed = path;
    // Trailing slashes are dropped but a lone "/" is kept, so "a/b/" gives "b" and "/" gives "/".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool IsHiddenName(const std::string& name)
{
    // "." is too short and ".." is excluded, so only names like ".profile" count as hidden.
    return name.size() > 1 && name[0] == '.' && name != "..";
}

// A directory whose parent lies on another device ("/" is its own parent).
bool IsMountPoint(const std::string& path)
{
    struct stat self {};
    struct stat parent {};
    // For "/" the path "/.." is the root itself, so the devices match and the root is never
    // reported as a mount point.
    return ::stat(path.c_str(), &self) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

bool IsSpecialFile(mode_t mode)
{
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

int ReadLink(const std::string& path, std::string& target)
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return errno;
        // A result that fills the whole buffer may be cut short, so the buffer doubles and the
        // read repeats.
        if (static_cast<size_t>(length) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(length));
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int MountSource(const std::string& path, std::string& source)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return errno;
    std::string text;
    if (int error = ReadTextFile("/proc/self/mountinfo", text))
        return error;
    // The last mount on a point hides those before it.
    bool found = false;
    for (const CMountEntry& mount : ParseMountInfo(text)) {
        // Matched against the realpath form of the path; source is overwritten on each match.
        if (mount.mountPoint == resolved.get()) {
            source = mount.source;
            found = true;
        }
    }
    return found ? 0 : EINVAL;
}

} // namespace

DWORD GetFileAttributes(const std::string& path)
{
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0)
        return INVALID_FILE_ATTRIBUTES;
    const mode_t mode = status.stx_mode;
    DWORD flags = 0;
    if (S_ISLNK(mode)) {
        struct stat target {};
        flags |= FILE_ATTRIBUTE_REPARSE_POINT;
        // stat follows the link, so a dangling link or one to a non-directory gets only the
        // reparse flag; links never get the read-only flag.
        if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            flags |= FILE_ATTRIBUTE_DIRECTORY;
    } else {
        if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            flags |= FILE_ATTRIBUTE_READONLY;
        if (S_ISDIR(mode))
            flags |= FILE_ATTRIBUTE_DIRECTORY | (IsMountPoint(path) ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
        if (IsSpecialFile(mode))
            flags |= FILE_ATTRIBUTE_DEVICE;
        // Example: a regular file of 1048576 bytes with 8 blocks allocated has 4096 < 1048576 and
        // is reported sparse.
        const bool allocatedFewer = static_cast<blkcnt_t>(status.stx_blocks) * BLOCK_UNIT <
                                    static_cast<blkcnt_t>(status.stx_size);
        if (S_ISREG(mode) && allocatedFewer)
            flags |= FILE_ATTRIBUTE_SPARSE_FILE;
    }
    if (IsHiddenName(LastComponent(path)))
        flags |= FILE_ATTRIBUTE_HIDDEN;
    const auto inodeFlag = [&status](std::uint64_t attribute) {
        // A bit counts only when the file system reports it in the mask; otherwise its value in
        // stx_attributes means nothing.
        return (status.stx_attributes_mask & attribute) && (status.stx_attributes & attribute);
    };
    if (inodeFlag(STATX_ATTR_COMPRESSED))
        flags |= FILE_ATTRIBUTE_COMPRESSED;
    if (inodeFlag(STATX_ATTR_ENCRYPTED))
        flags |= FILE_ATTRIBUTE_ENCRYPTED;
    // FILE_ATTRIBUTE_NORMAL is returned only alone, when no other flag applies.
    return flags != 0 ? flags : FILE_ATTRIBUTE_NORMAL;
}

int GetReparseTarget(const std::string& path, std::string& target)
{
    target.clear();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return errno;
    // lstat examines the link itself; a directory that is not a mount point falls through to
    // EINVAL.
    if (S_ISLNK(status.st_mode))
        return ReadLink(path, target);
    if (S_ISDIR(status.st_mode) && IsMountPoint(path))
        return MountSource(path, target);
    return EINVAL;
}

} // namespace ZorPlatform
