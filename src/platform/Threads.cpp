#include "platform/Threads.h"

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "platform/Events.h"
#include "platform/LastError.h"

namespace ZorPlatform {

namespace {

// The threads that CreateThread started. One whose handle is signalled has
// returned from its function but still runs its last instructions, which lie
// in this image: a module unloaded right after waiting for its threads would
// be unmapped under them. So each is joined once it is done, at the latest
// when this image's objects are destroyed (a module's unload runs after its
// own detach code has waited for its threads). Threads still running then
// are left as they are: joining them could wait for ever.
class CThreadReaper {
public:
    ~CThreadReaper()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A forked child has none of them.
        const bool owner = getpid() == m_owner;
        for (CStarted& started : m_threads) {
            if (owner && started.done->Consume())
                started.thread.join();
            else
                started.thread.detach();
        }
    }

    void Keep(std::thread thread, std::shared_ptr<CEvent> done)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        JoinFinished();
        m_threads.push_back({std::move(thread), std::move(done)});
    }

private:
    struct CStarted {
        std::thread thread;
        std::shared_ptr<CEvent> done;
    };

    void JoinFinished()
    {
        std::vector<CStarted> running;
        for (CStarted& started : m_threads) {
            if (started.done->Consume())
                started.thread.join();
            else
                running.push_back(std::move(started));
        }
        m_threads = std::move(running);
    }

    const pid_t m_owner = getpid();
    std::mutex m_lock;
    std::vector<CStarted> m_threads;
};

CThreadReaper& Reaper()
{
    static CThreadReaper reaper;
    return reaper;
}

} // namespace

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
        Reaper().Keep(std::thread([thread, function = std::move(function), &started]() {
                          started.set_value(GetCurrentThreadId());
                          function();
                          thread->Set();
                      }),
                      thread);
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
