// Handles of kernel objects (tokens, files opened for queries), as Windows
// hands them out: a number that names an object and the rights it was opened
// with. A handle that was never given out or is closed is refused with
// ERROR_INVALID_HANDLE instead of being followed.
#pragma once

#include <memory>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// What a handle stands for; each facility derives its own objects.
class CKernelObject {
public:
    virtual ~CKernelObject() = default;
};

// 0 and INVALID_HANDLE_VALUE are never given out.
extern HANDLE const INVALID_HANDLE_VALUE;

HANDLE CreateHandle(std::shared_ptr<CKernelObject> object, DWORD access);

// The object behind the handle when it is of the type and the handle was
// opened with every right asked for: ERROR_INVALID_HANDLE for an unknown
// handle or another type, ERROR_ACCESS_DENIED for missing rights.
template <typename Object>
DWORD ReferenceHandle(HANDLE handle, DWORD access, std::shared_ptr<Object>& object);

DWORD CloseHandle(HANDLE handle);
// A second handle to the same object, with the given rights (which the
// source handle need not have: the object's owner may always reopen it).
DWORD DuplicateHandle(HANDLE source, DWORD access, HANDLE& target);

// The untyped look-up behind ReferenceHandle.
DWORD ReferenceKernelObject(HANDLE handle, DWORD access, std::shared_ptr<CKernelObject>& object);

template <typename Object>
DWORD ReferenceHandle(HANDLE handle, DWORD access, std::shared_ptr<Object>& object)
{
    std::shared_ptr<CKernelObject> found;
    DWORD error = ReferenceKernelObject(handle, access, found);
    if (error != ERROR_SUCCESS)
        return error;
    object = std::dynamic_pointer_cast<Object>(found);
    return object ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // namespace ZorPlatform
