// What events, waits and named pipes share inside the platform layer: the
// objects behind handles, the one lock of their state, and the wait on events
// during which pending operations go on. Not a facility of its own: include
// the facility headers (Events.h, Waits.h, NamedPipes.h, Handles.h).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <poll.h>

#include "platform/WinTypes.h"

namespace ZorPlatform::Kernel {

// Guards the state of every kernel object of the process.
std::mutex& Lock();
using Guard = std::unique_lock<std::mutex>;

class CObject {
public:
    virtual ~CObject() = default;
    // Under the lock, when CloseHandle takes the object's handle away.
    virtual void OnHandleClosed() {}
};

// Under the lock.
HANDLE InsertHandle(std::shared_ptr<CObject> object);
std::shared_ptr<CObject> FindHandle(HANDLE handle);
std::shared_ptr<CObject> RemoveHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> FindHandleOf(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(FindHandle(handle));
}

// An event. Its state lives in memory; a thread that waits on it is woken
// through a descriptor that Set makes readable, so setting or resetting an
// event nobody waits on costs no system call. Every member is used under the lock.
class CEvent : public CObject {
public:
    CEvent(bool manualReset, bool signalled) : m_manualReset(manualReset), m_signalled(signalled) {}
    ~CEvent() override;

    void Set();
    void Reset();
    // True when signalled; an auto-reset event is reset by it.
    bool Consume();

    // A waiting thread registers itself, so that Set wakes it through WakeDescriptor.
    bool AddWaiter();
    void RemoveWaiter();
    int WakeDescriptor() const { return m_wake; }

private:
    void Arm();

    bool m_manualReset;
    bool m_signalled;
    int m_wake = -1;
    bool m_armed = false;
    int m_waiters = 0;
};

// An object with operations in flight whose completion signals events: a
// waiting thread lets it go on while it waits on one of those events.
// Every member is used under the lock.
class CIoSource {
public:
    virtual ~CIoSource() = default;
    virtual bool CompletesAny(const std::vector<CEvent*>& events) const = 0;
    // Advances what can advance without blocking; completions set their events.
    virtual void Progress() = 0;
    // The descriptors whose readiness lets Progress advance.
    virtual void AddPollDescriptors(std::vector<pollfd>& descriptors) const = 0;
};

// Under the lock.
void RegisterIoSource(CIoSource* source);
void UnregisterIoSource(CIoSource* source);

constexpr int WAIT_FOR_EVENTS_TIMED_OUT = -1;
constexpr int WAIT_FOR_EVENTS_FAILED = -2;
// With the lock held by guard (released while blocked): the index of the
// first event found signalled (consumed), WAIT_FOR_EVENTS_TIMED_OUT, or
// WAIT_FOR_EVENTS_FAILED with the error in GetLastError.
int WaitForEvents(Guard& guard, const std::vector<std::shared_ptr<CEvent>>& events, DWORD milliseconds);

} // namespace ZorPlatform::Kernel
