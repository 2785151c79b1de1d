#include "platform/Handles.h"

#include "platform/KernelObjects.h"
#include "platform/LastError.h"

namespace ZorPlatform {

BOOL CloseHandle(HANDLE handle)
{
    Kernel::Guard guard(Kernel::Lock());
    std::shared_ptr<Kernel::CObject> object = Kernel::RemoveHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    object->OnHandleClosed();
    return 1;
}

} // namespace ZorPlatform
