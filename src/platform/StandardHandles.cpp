/*
 * Points both standard output and standard error at one descriptor for the object's lifetime.
 * Close-on-exec copies of the originals are kept so they can be put back. C streams are flushed at
 * each switch so buffered text lands where it was written.
 */
#include "platform/StandardHandles.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace ZorPlatform {

namespace {

void FlushStandardStreams()
{
    std::fflush(stdout);
    std::fflush(stderr);
}

void Restore(int saved, int stream)
{
    // A copy that was never made (-1) is skipped, and a made copy is closed once it has been put
    // back.
    if (saved < 0)
        return;
    ::dup2(saved, stream);
    ::close(saved);
}

} // namespace

CStandardOutputRedirect::CStandardOutputRedirect(int descriptor)
{
    FlushStandardStreams();
    m_savedOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    m_savedError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    // On any failure, whatever was saved is put back and errno from the failing call is kept.
    // m_redirected is not set, and the destructor then has nothing to restore.
    if (m_savedOutput < 0 || m_savedError < 0 || ::dup2(descriptor, STDOUT_FILENO) < 0 ||
        ::dup2(descriptor, STDERR_FILENO) < 0) {
        const int error = errno;
        Restore(m_savedOutput, STDOUT_FILENO);
        Restore(m_savedError, STDERR_FILENO);
        m_savedOutput = m_savedError = -1;
        errno = error;
        return;
    }
    m_redirected = true;
}

CStandardOutputRedirect::~CStandardOutputRedirect()
{
    FlushStandardStreams();
    Restore(m_savedOutput, STDOUT_FILENO);
    Restore(m_savedError, STDERR_FILENO);
}

} // namespace ZorPlatform
