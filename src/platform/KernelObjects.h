// What events, waits and named pipes share inside the platform layer: the
// typed look-up of handles, the one lock of the pipes' state, and the wait on
// events during which pending operations go on. Not a facility of its own: include
// the facility headers (Events.h, Waits.h, NamedPipes.h, Handles.h).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <poll.h>

#include "platform/Events.h"
#include "platform/Handles.h"
#include "platform/WinTypes.h"

namespace ZorPlatform::Kernel {

// Guards the state of the pipes and of the operations in flight.
std::mutex& Lock();
using Guard = std::unique_lock<std::mutex>;

// The object behind a handle when it is of the type, else null.
template <typename T>
std::shared_ptr<T> FindHandleOf(HANDLE handle)
{
    std::shared_ptr<T> object;
    ReferenceHandle(handle, 0, object);
    return object;
}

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
