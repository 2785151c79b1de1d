#include "platform/Threads.h"

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "platform/Events.h"
#include "platform/LastError.h"

namespace ZorPlatform {

HANDLE CreateThread(std::function<void()> function, DWORD* threadId)
{
    // A manual-reset event, set once the function has returned.
    auto thread = std::make_shared<CEvent>(true, false);
    if (!thread->IsValid()) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    std::promise<DWORD> started;
    std::future<DWORD> id = started.get_future();
    try {
        std::thread([thread, function = std::move(function), &started]() {
            started.set_value(GetCurrentThreadId());
            function();
            thread->Set();
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const DWORD kernelId = id.get();
    if (threadId)
        *threadId = kernelId;
    return CreateHandle(thread, 0);
}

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
