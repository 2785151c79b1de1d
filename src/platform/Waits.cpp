/*
 * Waits on event handles. WaitForMultipleObjects resolves every handle to its CEvent while holding
 * the kernel lock, then hands the lock and the list to Kernel::WaitForEvents and maps its result
 * to WAIT_* codes. WaitForSingleObject is its one-handle case, and WaitForAllObjects waits on each
 * handle in turn against one deadline.
 */
#include "platform/Waits.h"

#include <chrono>

#include "platform/KernelObjects.h"
#include "platform/LastError.h"

namespace ZorPlatform {

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Lookups run under the same guard that is passed to the wait, and the shared pointers keep
    // each event alive for the wait's duration.
    Kernel::Guard guard(Kernel::Lock());
    std::vector<std::shared_ptr<CEvent>> events;
    for (DWORD i = 0; i < count; ++i) {
        auto event = Kernel::FindHandleOf<CEvent>(handles[i]);
        if (!event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        events.push_back(std::move(event));
    }
    int index = Kernel::WaitForEvents(guard, events, milliseconds);
    if (index == Kernel::WAIT_FOR_EVENTS_TIMED_OUT)
        return WAIT_TIMEOUT;
    if (index == Kernel::WAIT_FOR_EVENTS_FAILED)
        return WAIT_FAILED;
    return WAIT_OBJECT_0 + static_cast<DWORD>(index);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, milliseconds);
}

DWORD WaitForAllObjects(DWORD count, const HANDLE* handles, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    using Clock = std::chrono::steady_clock;
    // One deadline covers all the handles. With 100 ms and a first wait of 30 ms, the second wait
    // gets about 70 ms; once the deadline has passed, each remaining wait gets 0.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (DWORD i = 0; i < count; ++i) {
        DWORD left = INFINITE;
        if (milliseconds != INFINITE) {
            auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = remaining > 0 ? static_cast<DWORD>(remaining) : 0;
        }
        // Any result other than WAIT_OBJECT_0, such as a timeout or a failure, is returned at once
        // without the handle's index.
        if (DWORD waited = WaitForSingleObject(handles[i], left); waited != WAIT_OBJECT_0)
            return waited;
    }
    return WAIT_OBJECT_0;
}

} // namespace ZorPlatform
