/*
 * Maps an object name to a file in an owner-only folder under the platform root, and holds that
 * file with flock. Hold takes the folder's exclusive lock, then opens the file, or creates it when
 * asked to. It probes with a non-blocking exclusive flock whether any other descriptor holds the
 * file. If none does, the name is free: Open reports it as not found, and Create empties the file
 * and sizes it. The file is then held with a shared flock that lasts as long as the descriptor.
 */
#include "platform/NamedObjects.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// Holds the folder's lock while one process decides whether a name is free,
// so that two creators never both find it so.
class CFolderLock {
public:
    explicit CFolderLock(const std::string& folder) : m_descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        // Blocks until the exclusive lock is had, retrying only when a signal interrupts the wait.
        while (m_descriptor >= 0 && ::flock(m_descriptor, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~CFolderLock()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

    int Error() const { return m_descriptor < 0 ? errno : 0; }

private:
    int m_descriptor;
};

// True only on EWOULDBLOCK, meaning another open file description holds a lock. On success this
// descriptor now holds the lock exclusively, and Hold later turns it shared in place.
bool HeldByOthers(int descriptor)
{
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
        return false;
    return errno == EWOULDBLOCK;
}

} // namespace

std::string EncodedObjectName(const std::u16string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : Utf16ToUtf8(name)) {
        // A "." is kept only when it is not first, so no name becomes "." or "..". For example u"a
        // b.c" gives "a%20b.c", u".x" gives "%2Ex", and é (UTF-8 C3 A9) gives "%C3%A9".
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                    (c == '.' && !encoded.empty());
        if (keep) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

std::string NamedObjectPath(const std::string& folder, const std::u16string& name)
{
    return PlatformPath(folder) + "/" + EncodedObjectName(name);
}

CNamedObjectFile::~CNamedObjectFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

DWORD CNamedObjectFile::Create(const std::string& folder, const std::u16string& name, std::uint64_t newSize)
{
    return Hold(folder, name, true, newSize);
}

DWORD CNamedObjectFile::Open(const std::string& folder, const std::u16string& name)
{
    return Hold(folder, name, false, 0);
}

DWORD CNamedObjectFile::Hold(const std::string& folder, const std::u16string& name, bool create, std::uint64_t newSize)
{
    // A second Hold on an object that already has a descriptor is also refused with
    // ERROR_INVALID_NAME.
    if (name.empty() || m_descriptor >= 0)
        return ERROR_INVALID_NAME;
    const std::string directory = PlatformPath(folder);
    if (int error = MakeOwnerDirectories(directory))
        return Win32ErrorFromErrno(error);
    // The folder lock is kept until Hold returns. The probe and the shared lock therefore happen
    // as one step with respect to every other Hold in this folder.
    CFolderLock lock(directory);
    if (int error = lock.Error())
        return Win32ErrorFromErrno(error);
    const std::string path = directory + "/" + EncodedObjectName(name);
    // O_NOFOLLOW makes the open fail when a symbolic link sits at the path. The 0600 mode applies
    // only when the file is created here.
    int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (descriptor < 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    const bool exists = HeldByOthers(descriptor);
    DWORD result = exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    if (!exists && !create)
        result = ERROR_FILE_NOT_FOUND;
    // A name nobody held starts afresh: what an earlier holder left is gone.
    else if (!exists && (::ftruncate(descriptor, 0) != 0 || ::ftruncate(descriptor, static_cast<off_t>(newSize)) != 0))
        result = Win32ErrorFromErrno(errno);
    // Under the folder's lock nobody else holds the file exclusively, so
    // the shared hold is had at once.
    else if (::flock(descriptor, LOCK_SH) != 0)
        result = Win32ErrorFromErrno(errno);
    // ERROR_ALREADY_EXISTS counts as success: the descriptor is kept with its shared lock.
    if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS) {
        ::close(descriptor);
        return result;
    }
    m_descriptor = descriptor;
    return result;
}

} // namespace ZorPlatform
