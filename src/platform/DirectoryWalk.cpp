/*
 * Holds the directories of a walk as open descriptors: each is opened by name relative to its
 * parent, listed through a second descriptor of the same directory, and each entry records both
 * what the name itself is and, for a directory or a link to one, the identity that opening it
 * reaches. OpenChild compares that identity after opening, so a name that led elsewhere between
 * List and OpenChild is refused.
 */
#include "platform/DirectoryWalk.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace ZorPlatform {

CFileIdentity IdentityOf(const struct stat& status)
{
    CFileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    return identity;
}

CDirectory::~CDirectory() { Close(); }

void CDirectory::Close()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

// Closes any directory already open, then takes ownership of the descriptor on success and closes
// it on failure; a negative descriptor is an open that failed, and its errno is returned.
int CDirectory::Adopt(int descriptor)
{
    Close();
    if (descriptor < 0)
        return errno;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        const int error = errno;
        ::close(descriptor);
        return error;
    }
    m_descriptor = descriptor;
    m_identity = IdentityOf(status);
    return 0;
}

int CDirectory::Open(const std::string& path)
{
    return Adopt(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int CDirectory::OpenChild(const CDirectory& parent, const CDirectoryEntry& entry)
{
    // O_NOFOLLOW refuses a name that became a link; a listed link is followed on purpose, and the
    // identity check below binds it to the target seen in List.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (entry.isLink ? 0 : O_NOFOLLOW);
    if (int error = Adopt(::openat(parent.m_descriptor, entry.name.c_str(), flags)))
        return error;
    // Swapped since it was listed: what is open now is not what was decided on.
    if (m_identity != entry.directory) {
        Close();
        return ENOTDIR;
    }
    return 0;
}

int CDirectory::List(std::vector<CDirectoryEntry>& entries) const
{
    entries.clear();
    // The stream takes its own descriptor, so this one stays for openat.
    const int listing = ::openat(m_descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return errno;
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
        const int error = errno;
        ::close(listing);
        return error;
    }
    // errno is cleared before each readdir so that a null result with errno still 0 means the end,
    // and what is left is the listing's result.
    errno = 0;
    while (const dirent* found = ::readdir(stream)) {
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0)
            continue;
        CDirectoryEntry entry;
        entry.name = found->d_name;
        // An entry removed between readdir and fstatat is skipped, not an error.
        if (::fstatat(m_descriptor, found->d_name, &entry.status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entry.isLink = S_ISLNK(entry.status.st_mode);
        struct stat reached = entry.status;
        if (entry.isLink && ::fstatat(m_descriptor, found->d_name, &reached, 0) != 0)
            reached.st_mode = 0;
        entry.isDirectory = S_ISDIR(reached.st_mode);
        // A mount point is judged on the entry itself, never through a link: its device differs
        // from the listing directory's.
        entry.isMountPoint = !entry.isLink && entry.isDirectory && entry.status.st_dev != m_identity.device;
        if (entry.isDirectory)
            entry.directory = IdentityOf(reached);
        entries.push_back(std::move(entry));
        errno = 0;
    }
    const int error = errno;
    ::closedir(stream);
    return error;
}

} // namespace ZorPlatform
