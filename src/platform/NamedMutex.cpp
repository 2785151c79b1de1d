#include "platform/NamedMutex.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/LastError.h"

// ThreadSanitizer's annotations, for the timed lock that it does not intercept.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HVA_ANNOUNCE_TIMED_LOCKS
#include <sanitizer/tsan_interface.h>
#endif
#endif

namespace ZorPlatform {

// The file's layout; the marker tells a mutex file from any other file.
struct CSharedMutex {
    static constexpr std::uint64_t MARKER = 0x31585455'4d415648ull; // "HVAMUTX1"
    std::uint64_t marker;
    pthread_mutex_t mutex;
};

namespace {

constexpr const char GLOBAL_PREFIX[] = "Global\\";

bool IsValidName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

std::string PlainName(const std::string& name)
{
    return name.rfind(GLOBAL_PREFIX, 0) == 0 ? name.substr(sizeof GLOBAL_PREFIX - 1) : name;
}

// Every mutex this process opened stays mapped until it ends: a robust mutex
// is linked into its owning thread's list of held mutexes, which the kernel
// walks when the thread ends, so its memory must outlive any handle.
std::mutex g_mappedLock;
// By path, since the platform root may change.
std::map<std::string, CSharedMutex*>& MappedMutexes()
{
    static auto* mapped = new std::map<std::string, CSharedMutex*>;
    return *mapped;
}

DWORD MapFile(int fd, CSharedMutex*& shared)
{
    void* address = ::mmap(nullptr, sizeof(CSharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        return Win32ErrorFromErrno(errno);
    shared = static_cast<CSharedMutex*>(address);
    return ERROR_SUCCESS;
}

void UnmapFile(CSharedMutex* shared)
{
    ::munmap(shared, sizeof *shared);
}

DWORD InitializeMutex(pthread_mutex_t& mutex)
{
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int error = ::pthread_mutex_init(&mutex, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
    return error == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(error);
}

// An existing mutex file: only a regular file of this user's, owner-only and
// of the layout's size, is used.
DWORD OpenExisting(const std::string& path, CSharedMutex*& shared)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    struct stat status {};
    DWORD error = ERROR_SUCCESS;
    if (::fstat(fd, &status) != 0)
        error = Win32ErrorFromErrno(errno);
    else if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        error = ERROR_ACCESS_DENIED;
    else if (status.st_size != static_cast<off_t>(sizeof(CSharedMutex)))
        error = ERROR_INVALID_DATA;
    else
        error = MapFile(fd, shared);
    ::close(fd);
    if (error == ERROR_SUCCESS && shared->marker != CSharedMutex::MARKER) {
        UnmapFile(shared);
        error = ERROR_INVALID_DATA;
    }
    return error;
}

// Builds the mutex in a file of its own and links it under the name only
// once it is whole, so that no opener ever sees it half made. ERROR_ALREADY_EXISTS
// when another opener linked its file first.
DWORD CreateNew(const std::string& directory, const std::string& path, CSharedMutex*& shared)
{
    // A "\" can be in no mutex's name, so the file is nobody's until linked.
    std::string temporary = directory + "/new\\XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    DWORD error = ::ftruncate(fd, sizeof(CSharedMutex)) == 0 ? MapFile(fd, shared)
                                                                      : Win32ErrorFromErrno(errno);
    ::close(fd);
    if (error == ERROR_SUCCESS) {
        error = InitializeMutex(shared->mutex);
        shared->marker = CSharedMutex::MARKER;
        if (error == ERROR_SUCCESS && ::link(temporary.c_str(), path.c_str()) != 0)
            error = errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno);
        if (error != ERROR_SUCCESS)
            UnmapFile(shared);
    }
    ::unlink(temporary.c_str());
    return error;
}

DWORD OpenShared(const std::string& directory, const std::string& path, CSharedMutex*& shared)
{
    std::lock_guard<std::mutex> guard(g_mappedLock);
    auto& mapped = MappedMutexes();
    if (auto found = mapped.find(path); found != mapped.end()) {
        shared = found->second;
        return ERROR_SUCCESS;
    }
    if (int error = MakeOwnerDirectories(directory))
        return Win32ErrorFromErrno(error);
    DWORD error = OpenExisting(path, shared);
    if (error == ERROR_PATH_NOT_FOUND) {
        error = CreateNew(directory, path, shared);
        if (error == ERROR_ALREADY_EXISTS)
            error = OpenExisting(path, shared);
    }
    if (error == ERROR_SUCCESS)
        mapped.emplace(path, shared);
    return error;
}

// A handle: the mutex's file open with a shared lock of its own (an open file
// description's lock, so that two handles of one process count as two). The
// opener is the first when it gets the exclusive lock at once, which then
// turns shared in place, with no moment unlocked.
DWORD OpenHandle(const std::string& path, int& handle, bool& existed)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    existed = ::fcntl(fd, F_OFD_SETLK, &lock) != 0;
    int error = existed && errno != EAGAIN && errno != EACCES ? errno : 0;
    lock.l_type = F_RDLCK;
    // Waits only while another opener holds it exclusively for its check.
    while (error == 0 && ::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR)
            error = errno;
    }
    if (error != 0) {
        ::close(fd);
        return Win32ErrorFromErrno(error);
    }
    handle = fd;
    return ERROR_SUCCESS;
}

timespec MonotonicDeadline(DWORD milliseconds)
{
    timespec deadline {};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000;
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000;
    }
    return deadline;
}

// pthread_mutex_clocklock, on the monotonic clock. ThreadSanitizer does not
// intercept it: under it the lock is announced, so that it knows the owner
// whose unlock it then sees.
int TimedLock(pthread_mutex_t& mutex, DWORD milliseconds)
{
    const timespec deadline = MonotonicDeadline(milliseconds);
#ifdef HVA_ANNOUNCE_TIMED_LOCKS
    // A try that may fail, on a recursive mutex.
    constexpr unsigned flags = __tsan_mutex_try_lock | __tsan_mutex_write_reentrant;
    __tsan_mutex_pre_lock(&mutex, flags);
#endif
    const int result = ::pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &deadline);
#ifdef HVA_ANNOUNCE_TIMED_LOCKS
    const bool taken = result == 0 || result == EOWNERDEAD;
    __tsan_mutex_post_lock(&mutex, taken ? flags : flags | __tsan_mutex_try_lock_failed, 0);
#endif
    return result;
}

DWORD WaitFailed(DWORD error)
{
    SetLastError(error);
    return WAIT_FAILED;
}

} // namespace

DWORD CNamedMutex::Open(const std::string& name, bool* existed)
{
    Close();
    bool handleExisted = false;
    if (existed)
        *existed = false;
    const std::string plainName = PlainName(name);
    if (!IsValidName(plainName))
        return ERROR_INVALID_NAME;
    const std::string directory = PlatformPath("mutexes");
    const std::string path = directory + "/" + plainName;
    CSharedMutex* shared = nullptr;
    DWORD error = OpenShared(directory, path, shared);
    if (error == ERROR_SUCCESS)
        error = OpenHandle(path, m_handle, handleExisted);
    if (error != ERROR_SUCCESS)
        return error;
    m_shared = shared;
    if (existed)
        *existed = handleExisted;
    return ERROR_SUCCESS;
}

DWORD CNamedMutex::Acquire(DWORD milliseconds)
{
    if (!m_shared)
        return WaitFailed(ERROR_INVALID_HANDLE);
    const int result = milliseconds == INFINITE ? ::pthread_mutex_lock(&m_shared->mutex)
                                                : TimedLock(m_shared->mutex, milliseconds);
    switch (result) {
    case 0:
        return WAIT_OBJECT_0;
    case EOWNERDEAD:
        // The state it guards may be half changed; the new owner is told and
        // decides, as on Windows, while the mutex itself is sound again.
        ::pthread_mutex_consistent(&m_shared->mutex);
        return WAIT_ABANDONED;
    case ETIMEDOUT:
        return WAIT_TIMEOUT;
    default:
        return WaitFailed(Win32ErrorFromErrno(result));
    }
}

DWORD CNamedMutex::Release()
{
    if (!m_shared)
        return ERROR_INVALID_HANDLE;
    const int result = ::pthread_mutex_unlock(&m_shared->mutex);
    if (result == 0)
        return ERROR_SUCCESS;
    return result == EPERM ? ERROR_NOT_OWNER : Win32ErrorFromErrno(result);
}

void CNamedMutex::Close()
{
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
    m_shared = nullptr;
}

} // namespace ZorPlatform
