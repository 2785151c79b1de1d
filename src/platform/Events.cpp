/*
 * Keeps each event's state in memory under its own mutex and mirrors it onto an eventfd only while
 * a poller registered through Descriptor or AddWaiter may see it; Set, Reset and Consume change
 * the state and then call MatchDescriptor to write or drain the counter. Named events live in one
 * process-wide map of weak pointers, so CreateEvent hands out another handle to a living event of
 * the same name and drops entries whose events have died. Each new named event also creates a
 * named object file under "events" so that other processes see the name. SetEvent and ResetEvent
 * resolve a handle and apply one member function to the event.
 */
#include "platform/Events.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/LastError.h"
#include "platform/NamedObjects.h"

namespace ZorPlatform {

// The eventfd is nonblocking and starts at count 0 whatever initialState is; MatchDescriptor
// raises it only once a poller appears. If eventfd fails the descriptor is -1 and IsValid reports
// false.
CEvent::CEvent(bool manualReset, bool initialState)
    : m_manualReset(manualReset), m_signalled(initialState), m_descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CEvent::~CEvent()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

void CEvent::MatchDescriptor() const
{
    // Writes only when set, not yet readable and possibly polled; m_readable keeps a second Set
    // from adding to the counter. A failed write leaves m_readable false, so the next call tries
    // again.
    if (m_signalled && !m_readable && (m_watched || m_waiters > 0)) {
        std::uint64_t one = 1;
        m_readable = write(m_descriptor, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
    } else if (!m_signalled && m_readable) {
        std::uint64_t count;
        // Without EFD_SEMAPHORE one read returns and clears the whole counter; its result is
        // ignored.
        ssize_t drained = read(m_descriptor, &count, sizeof count);
        (void)drained;
        m_readable = false;
    }
}

void CEvent::Set()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = true;
    MatchDescriptor();
}

void CEvent::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = false;
    MatchDescriptor();
}

bool CEvent::Consume()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_signalled)
        return false;
    // The first Consume that sees an auto-reset event set clears it under the lock, so later
    // callers get false.
    if (!m_manualReset) {
        m_signalled = false;
        MatchDescriptor();
    }
    return true;
}

int CEvent::Descriptor() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // m_watched never returns to false, so once a descriptor has been handed out every later Set
    // makes it readable.
    m_watched = true;
    MatchDescriptor();
    return m_descriptor;
}

int CEvent::AddWaiter()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_waiters;
    MatchDescriptor();
    return m_descriptor;
}

void CEvent::RemoveWaiter()
{
    // The descriptor stays readable until the event is reset.
    std::lock_guard<std::mutex> guard(m_lock);
    // Nothing is drained here even when the count drops to zero; only a later Reset or Consume
    // drains it.
    --m_waiters;
}

namespace {

constexpr const char* EVENTS_FOLDER = "events";

// An event whose name other processes see while it lives.
class CNamedEventObject : public CEvent {
public:
    CNamedEventObject(bool manualReset, bool initialState) : CEvent(manualReset, initialState) {}
    CNamedObjectFile name;
};

struct CNamedEvents {
    std::mutex lock;
    // An entry lives as long as a handle or a wait keeps its event.
    std::map<std::u16string, std::weak_ptr<CEvent>> events;
};

CNamedEvents& NamedEvents()
{
    // Allocated once and never destroyed, so it stays usable during static destruction.
    static auto* named = new CNamedEvents;
    return *named;
}

BOOL WithEvent(HANDLE handle, void (CEvent::*change)())
{
    std::shared_ptr<CEvent> event;
    // Access 0 resolves the handle to a CEvent; a handle to any other object, or none, ends as
    // ERROR_INVALID_HANDLE.
    if (ReferenceHandle(handle, 0, event) != ERROR_SUCCESS) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    ((*event).*change)();
    return 1;
}

} // namespace

HANDLE CreateEvent(bool manualReset, bool initialState, const char16_t* name)
{
    // A null or empty name makes an unnamed event, which never enters the map.
    const bool named = name && *name;
    CNamedEvents& names = NamedEvents();
    std::lock_guard<std::mutex> guard(names.lock);
    if (named) {
        auto found = names.events.find(name);
        if (found != names.events.end()) {
            // An expired weak pointer means every handle to that event is gone; its entry is
            // erased and a fresh event is made under the same name.
            if (auto existing = found->second.lock()) {
                HANDLE handle = CreateHandle(existing, 0);
                SetLastError(ERROR_ALREADY_EXISTS);
                return handle;
            }
            names.events.erase(found);
        }
    }
    auto event = std::make_shared<CNamedEventObject>(manualReset, initialState);
    if (!event->IsValid()) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    DWORD result = ERROR_SUCCESS;
    if (named) {
        result = event->name.Create(EVENTS_FOLDER, name, 0);
        // ERROR_ALREADY_EXISTS from the named object means another process holds the name; the
        // event is still made and registered here, and that code is left as the last error.
        if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS) {
            SetLastError(result);
            return nullptr;
        }
        // The map holds only a weak pointer, so it does not keep the event alive.
        names.events[name] = event;
    }
    HANDLE handle = CreateHandle(event, 0);
    SetLastError(result);
    return handle;
}

BOOL SetEvent(HANDLE event)
{
    return WithEvent(event, &CEvent::Set);
}

BOOL ResetEvent(HANDLE event)
{
    return WithEvent(event, &CEvent::Reset);
}

} // namespace ZorPlatform
