#include "platform/NamedMutex.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"

namespace ZorPlatform {

namespace {

// flock has no time-out: a held mutex is tried again at this interval.
constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(20);

bool IsValidName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

CNamedMutex::~CNamedMutex()
{
    Close();
}

DWORD CNamedMutex::Open(const std::string& name)
{
    Close();
    if (!IsValidName(name))
        return ERROR_INVALID_NAME;
    const std::string directory = PlatformPath("mutexes");
    if (int error = MakeOwnerDirectories(directory))
        return Win32ErrorFromErrno(error);
    m_fd = ::open((directory + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return m_fd < 0 ? Win32ErrorFromErrno(errno) : ERROR_SUCCESS;
}

bool CNamedMutex::Wait(unsigned milliseconds)
{
    if (m_fd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_owned = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(RETRY_INTERVAL, deadline - now));
    }
}

void CNamedMutex::Release()
{
    if (m_owned)
        ::flock(m_fd, LOCK_UN);
    m_owned = false;
}

void CNamedMutex::Close()
{
    Release();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace ZorPlatform
