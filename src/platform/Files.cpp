#include "platform/Files.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CryptRandom.h"
#include "platform/LastError.h"

namespace ZorPlatform {

namespace {

std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Refuses anything but a regular file under the name before it is opened,
// since opening a device can act on it; the caller checks the descriptor again
// after, since the name may have changed in between. errno tells a link
// (ELOOP) from anything else (EINVAL). For creating, a missing name passes and
// a directory is EISDIR, as opening it for writing says. What was seen goes to
// `seen` when given.
bool NameIsRegularFile(const std::string& path, bool followLinks, bool creating, struct stat* seen = nullptr)
{
    struct stat before {};
    if ((followLinks ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before)) != 0)
        return creating && errno == ENOENT;
    if (!S_ISREG(before.st_mode)) {
        errno = S_ISLNK(before.st_mode) ? ELOOP : S_ISDIR(before.st_mode) && creating ? EISDIR : EINVAL;
        return false;
    }
    if (seen != nullptr)
        *seen = before;
    return true;
}

// The descriptor, opened with O_NONBLOCK (which keeps a FIFO planted under the
// name from holding the open), when it is a regular file: then back to
// blocking. Otherwise closed, and -1. With `seen`, it must also be the file
// seen under the name before the open.
int KeepIfRegular(int descriptor, const struct stat* seen = nullptr)
{
    if (descriptor < 0)
        return -1;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        (seen != nullptr && (status.st_dev != seen->st_dev || status.st_ino != seen->st_ino))) {
        ::close(descriptor);
        errno = EINVAL;
        return -1;
    }
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return descriptor;
}

int OpenRegular(const std::string& path, bool followLinks, bool keepAccessTime)
{
    struct stat seen {};
    if (!NameIsRegularFile(path, followLinks, false, &seen))
        return -1;
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW);
    int descriptor = ::open(path.c_str(), flags | (keepAccessTime ? O_NOATIME : 0));
    // Only the file's owner (or a holder of CAP_FOWNER) may keep its access time.
    if (descriptor < 0 && keepAccessTime && errno == EPERM)
        descriptor = ::open(path.c_str(), flags);
    return KeepIfRegular(descriptor, &seen);
}

} // namespace

CLockedFile::CLockedFile(const std::string& path, int flags, int lockMode)
    : m_fd(::open(path.c_str(), flags | O_CLOEXEC, 0600))
{
    while (m_fd >= 0 && ::flock(m_fd, lockMode) != 0) {
        if (errno == EINTR)
            continue;
        int error = errno;
        ::close(m_fd);
        m_fd = -1;
        errno = error;
    }
}

CLockedFile::~CLockedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool WriteAll(int descriptor, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        ssize_t written = ::write(descriptor, content.data() + done, content.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

int WriteFileFlushed(const std::string& path, const std::string& content)
{
    int descriptor = CreateOwnerOnlyFile(path);
    if (descriptor < 0)
        return errno;
    int error = 0;
    if (!WriteAll(descriptor, content) || ::fsync(descriptor) != 0)
        error = errno;
    if (::close(descriptor) != 0 && error == 0)
        error = errno;
    return error;
}

int CreateOwnerOnlyFile(const std::string& path)
{
    if (!NameIsRegularFile(path, false, true))
        return -1;
    int descriptor = KeepIfRegular(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0600));
    if (descriptor < 0)
        return -1;
    // A file left over under the name keeps its mode and content unless both
    // are reset before anything new goes in.
    if (::fchmod(descriptor, 0600) != 0 || ::ftruncate(descriptor, 0) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

int MoveFileReplaceWriteThrough(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return errno;
    int directory = ::open(DirectoryOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return 0;
}

int OpenRegularFileNoLinks(const std::string& path)
{
    return OpenRegular(path, false, false);
}

int OpenRegularFile(const std::string& path)
{
    return OpenRegular(path, true, false);
}

int OpenFileForReading(const std::string& path)
{
    return OpenRegular(path, false, true);
}

ssize_t ReadFileAt(int descriptor, void* buffer, size_t count, std::uint64_t offset)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(descriptor, static_cast<char*>(buffer) + done, count - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

int CreateNewFile(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
}

int CreateUniqueTempFile(const std::string& folder, const std::string& prefix, std::string& path)
{
    constexpr int NAME_TRIES = 16;
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        BYTE unique[8];
        if (!CryptGenRandom(sizeof unique, unique)) {
            errno = EIO;
            return -1;
        }
        char digits[2 * sizeof unique + 1];
        for (size_t i = 0; i < sizeof unique; ++i)
            std::snprintf(digits + 2 * i, 3, "%02x", unique[i]);
        path = folder + "/" + prefix.substr(0, 3) + digits + ".tmp";
        const int descriptor =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

int FlushFileBuffers(int descriptor)
{
    return ::fsync(descriptor) == 0 ? 0 : errno;
}

int OpenFileDenyWrite(const std::string& path, DWORD& systemError)
{
    systemError = ERROR_SUCCESS;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        systemError = Win32ErrorFromErrno(errno);
        return -1;
    }
    int locked;
    do {
        locked = ::flock(descriptor, LOCK_SH | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return descriptor;
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK) {
        systemError = ERROR_SHARING_VIOLATION;
        errno = EACCES;
    } else {
        systemError = Win32ErrorFromErrno(error);
        errno = error;
    }
    return -1;
}

bool ReadToEnd(int descriptor, std::string& bytes, std::uint64_t limit)
{
    char chunk[65536];
    std::uint64_t taken = 0;
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        taken += static_cast<std::uint64_t>(got);
        if (taken > limit)
            return false;
        bytes.append(chunk, static_cast<size_t>(got));
    }
}

int MakeOwnerDirectories(const std::string& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            return 0;
    }
}

} // namespace ZorPlatform
