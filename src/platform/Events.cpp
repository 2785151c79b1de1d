#include "platform/Events.h"

#include <map>
#include <string>

#include "platform/KernelObjects.h"
#include "platform/LastError.h"

namespace ZorPlatform {

namespace {

// Named events of the process; an entry lives as long as a handle or a wait keeps its event.
std::map<std::u16string, std::weak_ptr<Kernel::CEvent>>& NamedEvents()
{
    static auto* events = new std::map<std::u16string, std::weak_ptr<Kernel::CEvent>>;
    return *events;
}

BOOL WithEvent(HANDLE handle, void (Kernel::CEvent::*change)())
{
    Kernel::Guard guard(Kernel::Lock());
    auto event = Kernel::FindHandleOf<Kernel::CEvent>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    ((*event).*change)();
    return 1;
}

} // namespace

HANDLE CreateEvent(bool manualReset, bool initialState, const char16_t* name)
{
    Kernel::Guard guard(Kernel::Lock());
    if (name && *name) {
        auto& named = NamedEvents();
        auto found = named.find(name);
        if (found != named.end()) {
            if (auto existing = found->second.lock()) {
                HANDLE handle = Kernel::InsertHandle(existing);
                SetLastError(ERROR_ALREADY_EXISTS);
                return handle;
            }
            named.erase(found);
        }
    }
    auto event = std::make_shared<Kernel::CEvent>(manualReset, initialState);
    if (name && *name)
        NamedEvents()[name] = event;
    HANDLE handle = Kernel::InsertHandle(event);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL SetEvent(HANDLE event)
{
    return WithEvent(event, &Kernel::CEvent::Set);
}

BOOL ResetEvent(HANDLE event)
{
    return WithEvent(event, &Kernel::CEvent::Reset);
}

} // namespace ZorPlatform
