// Event objects, as CreateEvent makes them: a manual-reset event stays set
// until it is reset; an auto-reset event is reset by the one wait that it
// ends. The layer's own code holds a CEvent directly and may wait on its
// descriptor beside sockets and devices; add-on code reaches events through
// handles, and a named event is shared within the process: creating a name
// that exists opens the same event and reports ERROR_ALREADY_EXISTS (names
// compare with case, as Windows' do). Other processes see the name too (a
// named object, NamedObjects.h, folder "events"): creating a name that
// another process holds reports ERROR_ALREADY_EXISTS as well, while the
// state of the event stays each process's own.
#pragma once

#include <mutex>

#include "platform/Handles.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

// The state lives in memory; the descriptor is made readable only while
// somebody may poll it, so that setting and resetting an event nobody waits
// on costs no system call.
class CEvent : public CKernelObject {
public:
    explicit CEvent(bool manualReset = true, bool initialState = false);
    ~CEvent() override;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    bool IsValid() const { return m_descriptor >= 0; }
    void Set();
    void Reset();
    // True when set; an auto-reset event is reset by it, so that of several
    // threads woken by one Set only one goes on.
    bool Consume();
    // Readable while the event is set, from this call on.
    int Descriptor() const;

    // For a thread that polls the descriptor only while it blocks: readable
    // while the event is set and a waiter is registered.
    int AddWaiter();
    void RemoveWaiter();

private:
    // Under m_lock: makes the descriptor readable when a poller must see the
    // event set, and drains it once the event is reset.
    void MatchDescriptor() const;

    mutable std::mutex m_lock;
    const bool m_manualReset;
    bool m_signalled;
    mutable bool m_watched = false;
    int m_waiters = 0;
    mutable bool m_readable = false;
    int m_descriptor = -1;
};

// The event's handle (GetLastError: ERROR_ALREADY_EXISTS when a named event
// was opened, else ERROR_SUCCESS), or null with the error.
HANDLE CreateEvent(bool manualReset, bool initialState, const char16_t* name);
// TRUE, or FALSE with ERROR_INVALID_HANDLE for a handle that is no event.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

} // namespace ZorPlatform
