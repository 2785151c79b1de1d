#include "platform/KernelObjects.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <unordered_map>

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/LastError.h"
#include "platform/Waits.h"

namespace ZorPlatform::Kernel {

namespace {

struct CTable {
    std::unordered_map<std::uintptr_t, std::shared_ptr<CObject>> handles;
    // Handle values are never reused, so a stale handle cannot reach a newer object.
    std::uintptr_t next = 0x100;
    std::vector<CIoSource*> sources;
};

// Never destroyed: threads may still use it while the process ends.
CTable& Table()
{
    static CTable* table = new CTable;
    return *table;
}

} // namespace

std::mutex& Lock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

HANDLE InsertHandle(std::shared_ptr<CObject> object)
{
    CTable& table = Table();
    std::uintptr_t value = table.next;
    table.next += 4;
    table.handles.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<CObject> FindHandle(HANDLE handle)
{
    CTable& table = Table();
    auto found = table.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == table.handles.end() ? nullptr : found->second;
}

std::shared_ptr<CObject> RemoveHandle(HANDLE handle)
{
    CTable& table = Table();
    auto found = table.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == table.handles.end())
        return nullptr;
    std::shared_ptr<CObject> object = std::move(found->second);
    table.handles.erase(found);
    return object;
}

CEvent::~CEvent()
{
    if (m_wake >= 0)
        close(m_wake);
}

void CEvent::Arm()
{
    if (m_armed || m_wake < 0)
        return;
    std::uint64_t one = 1;
    if (write(m_wake, &one, sizeof one) == static_cast<ssize_t>(sizeof one))
        m_armed = true;
}

void CEvent::Set()
{
    m_signalled = true;
    if (m_waiters > 0)
        Arm();
}

void CEvent::Reset()
{
    m_signalled = false;
    if (m_armed) {
        std::uint64_t count = 0;
        ssize_t ignored = read(m_wake, &count, sizeof count);
        (void)ignored;
        m_armed = false;
    }
}

bool CEvent::Consume()
{
    if (!m_signalled)
        return false;
    if (!m_manualReset)
        Reset();
    return true;
}

bool CEvent::AddWaiter()
{
    if (m_wake < 0) {
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0)
            return false;
    }
    ++m_waiters;
    if (m_signalled)
        Arm();
    return true;
}

void CEvent::RemoveWaiter()
{
    --m_waiters;
}

void RegisterIoSource(CIoSource* source)
{
    Table().sources.push_back(source);
}

void UnregisterIoSource(CIoSource* source)
{
    auto& sources = Table().sources;
    sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
}

namespace {

std::vector<CIoSource*> SourcesFor(const std::vector<CEvent*>& events)
{
    std::vector<CIoSource*> found;
    for (CIoSource* source : Table().sources)
        if (source->CompletesAny(events))
            found.push_back(source);
    return found;
}

int Fail(DWORD error)
{
    SetLastError(error);
    return WAIT_FOR_EVENTS_FAILED;
}

} // namespace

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
        // found signalled costs no system call.
        std::vector<pollfd> descriptors;
        for (CEvent* event : waited) {
            if (!event->AddWaiter()) {
                for (size_t i = 0; i < descriptors.size(); ++i)
                    waited[i]->RemoveWaiter();
                return Fail(ERROR_NO_SYSTEM_RESOURCES);
            }
            descriptors.push_back(pollfd{event->WakeDescriptor(), POLLIN, 0});
        }
        for (CIoSource* source : SourcesFor(waited))
            source->AddPollDescriptors(descriptors);

        guard.unlock();
        int ready = poll(descriptors.data(), descriptors.size(), timeout);
        int error = errno;
        guard.lock();
        for (CEvent* event : waited)
            event->RemoveWaiter();
        if (ready < 0 && error != EINTR)
            return Fail(Win32ErrorFromErrno(error));
    }
}

} // namespace ZorPlatform::Kernel
