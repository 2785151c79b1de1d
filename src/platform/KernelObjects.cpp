#include "platform/KernelObjects.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <sys/epoll.h>
#include <unistd.h>

#include "platform/LastError.h"
#include "platform/Waits.h"

namespace ZorPlatform::Kernel {

namespace {

// Never destroyed: threads may still use them while the process ends.
std::vector<CIoSource*>& Sources()
{
    static auto* sources = new std::vector<CIoSource*>;
    return *sources;
}

std::vector<CIoSource*> SourcesFor(const std::vector<CEvent*>& events)
{
    std::vector<CIoSource*> found;
    for (CIoSource* source : Sources())
        if (source->CompletesAny(events))
            found.push_back(source);
    return found;
}

int Fail(DWORD error)
{
    SetLastError(error);
    return WAIT_FOR_EVENTS_FAILED;
}

// An epoll set of the files that the descriptors name while the lock keeps
// them open; -1 with errno. Once the lock is released another thread may
// close one of them and its number go to a new file before this thread
// blocks: a poll of the numbers would then watch that new file, and keep it
// (or the closed one) open until this thread wakes, so that a peer never
// learnt that its connection had ended. epoll keeps no file open.
int WatchFiles(const std::vector<pollfd>& descriptors)
{
    const int watch = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; watch >= 0 && i < descriptors.size(); ++i) {
        epoll_event interest{};
        interest.events = static_cast<uint32_t>(descriptors[i].events); // same bits as poll's
        interest.data.fd = descriptors[i].fd;
        // Several sources of one pipe name its listener's descriptors.
        if (epoll_ctl(watch, EPOLL_CTL_ADD, descriptors[i].fd, &interest) != 0 && errno != EEXIST) {
            const int error = errno;
            close(watch);
            errno = error;
            return -1;
        }
    }
    return watch;
}

// Blocks, the lock released, until one of the files is readable or the time
// has passed: the count found readable, or -1 with errno.
int AwaitReadable(Guard& guard, const std::vector<pollfd>& descriptors, int timeout)
{
    const int watch = WatchFiles(descriptors);
    if (watch < 0)
        return -1;
    guard.unlock();
    epoll_event woken;
    const int ready = epoll_wait(watch, &woken, 1, timeout);
    const int error = errno;
    guard.lock();
    close(watch);
    errno = error;
    return ready;
}

} // namespace

std::mutex& Lock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void RegisterIoSource(CIoSource* source)
{
    Sources().push_back(source);
}

void UnregisterIoSource(CIoSource* source)
{
    auto& sources = Sources();
    sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
}

int WaitForEvents(Guard& guard, const std::vector<std::shared_ptr<CEvent>>& events, DWORD milliseconds)
{
    std::vector<CEvent*> waited;
    for (const auto& event : events)
        waited.push_back(event.get());
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (CIoSource* source : SourcesFor(waited))
            source->Progress();
        for (size_t i = 0; i < waited.size(); ++i)
            if (waited[i]->Consume())
                return static_cast<int>(i);

        int timeout = -1;
        if (milliseconds != INFINITE) {
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (elapsed.count() >= milliseconds)
                return WAIT_FOR_EVENTS_TIMED_OUT;
            timeout = static_cast<int>(std::min<long long>(milliseconds - elapsed.count(), 1000000));
        }
        // Registered only for the time this thread blocks, so that an event
        // found set costs no system call.
        std::vector<pollfd> descriptors;
        for (CEvent* event : waited)
            descriptors.push_back(pollfd{event->AddWaiter(), POLLIN, 0});
        for (CIoSource* source : SourcesFor(waited))
            source->AddPollDescriptors(descriptors);

        // Another thread may take an auto-reset event first: the loop then waits on.
        int ready = AwaitReadable(guard, descriptors, timeout);
        int error = errno;
        for (CEvent* event : waited)
            event->RemoveWaiter();
        if (ready < 0 && error != EINTR)
            return Fail(Win32ErrorFromErrno(error));
    }
}

} // namespace ZorPlatform::Kernel
