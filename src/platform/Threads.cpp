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

namespace {

// A thread's handle: set once the function has returned. The thread's last
// steps after that (destroying what it ran) are still code of whoever
// started it, so the last handle closed after the end joins the thread: a
// library that waited for its threads and closed their handles can be
// unloaded with none of its code left to run.
class CThreadObject : public CEvent {
public:
    CThreadObject() : CEvent(true, false) {}
    ~CThreadObject() override
    {
        if (m_thread.joinable())
            m_thread.detach();
    }

    void OnLastHandleClosed() override
    {
        if (!m_thread.joinable())
            return;
        if (Consume() && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
        else
            m_thread.detach();
    }

    // Set before the first handle is made.
    std::thread m_thread;
};

} // namespace

HANDLE CreateThread(std::function<void()> function, DWORD* threadId)
{
    auto thread = std::make_shared<CThreadObject>();
    if (!thread->IsValid()) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    std::promise<DWORD> started;
    std::future<DWORD> id = started.get_future();
    try {
        // The thread holds its object only by a weak reference, so that the
        // object's end never falls to the thread itself.
        std::weak_ptr<CThreadObject> object = thread;
        thread->m_thread = std::thread([object, function = std::move(function), &started]() mutable {
            started.set_value(GetCurrentThreadId());
            function();
            function = nullptr;
            if (const std::shared_ptr<CThreadObject> held = object.lock())
                held->Set();
        });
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
