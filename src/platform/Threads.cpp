#include "platform/Threads.h"

#include <cerrno>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

namespace ZorPlatform {

DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(gettid());
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}

void SetCurrentThreadName(const char* name)
{
    char shortName[16];
    strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = 0;
    pthread_setname_np(pthread_self(), shortName);
}

bool SetThreadIdealProcessor(int processor)
{
    long processors = sysconf(_SC_NPROCESSORS_CONF);
    if (processor < 0 || (processors > 0 && processor >= processors)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

} // namespace ZorPlatform
