/*
 * Keeps one process-wide table, guarded by a mutex, that maps handle numbers to kernel objects and
 * to the rights each handle was opened with. CreateHandle takes a fresh number,
 * ReferenceKernelObject checks the number and the rights and hands out a shared reference,
 * CloseHandle removes the entry, and DuplicateHandle is a look-up followed by a new entry. Objects
 * are shared pointers, so an object lives until its last handle is closed and every reference
 * taken from the table is dropped.
 */
#include "platform/Handles.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace ZorPlatform {

// All bits set. Numbers start at 4 and step by 4, so this value and 0 are never produced.
HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t(0));

namespace {

struct CHandleEntry {
    std::shared_ptr<CKernelObject> object;
    DWORD access;
};

struct CHandleTable {
    std::mutex lock;
    std::map<std::uintptr_t, CHandleEntry> entries;
    // Numbers go up by four, as Windows' do, and are never reused, so a stale
    // handle cannot reach an object opened later.
    std::uintptr_t next = 4;
};

CHandleTable& Table()
{
    // A function-local static is built on first use, and its initialisation is thread-safe under
    // C++11.
    static CHandleTable table;
    return table;
}

std::uintptr_t Number(HANDLE handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

} // namespace

HANDLE CreateHandle(std::shared_ptr<CKernelObject> object, DWORD access)
{
    CHandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::uintptr_t number = table.next;
    table.next += 4;
    table.entries[number] = CHandleEntry{std::move(object), access};
    return reinterpret_cast<HANDLE>(number);
}

DWORD ReferenceKernelObject(HANDLE handle, DWORD access, std::shared_ptr<CKernelObject>& object)
{
    CHandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.entries.find(Number(handle));
    if (found == table.entries.end())
        return ERROR_INVALID_HANDLE;
    // Every requested bit must be held: asking for 0x3 on a handle opened with 0x1 is refused,
    // while asking for 0 always passes.
    if ((found->second.access & access) != access)
        return ERROR_ACCESS_DENIED;
    object = found->second.object;
    return ERROR_SUCCESS;
}

DWORD CloseHandle(HANDLE handle)
{
    // Locals are destroyed in reverse order of declaration, so last outlives guard and the
    // object's destructor runs with the table unlocked.
    std::shared_ptr<CKernelObject> last;
    CHandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.entries.find(Number(handle));
    if (found == table.entries.end())
        return ERROR_INVALID_HANDLE;
    // The object goes after the lock is released.
    last = std::move(found->second.object);
    table.entries.erase(found);
    return ERROR_SUCCESS;
}

DWORD DuplicateHandle(HANDLE source, DWORD access, HANDLE& target)
{
    std::shared_ptr<CKernelObject> object;
    // Access 0 accepts any live handle; the new handle's rights come only from the caller.
    DWORD error = ReferenceKernelObject(source, 0, object);
    if (error != ERROR_SUCCESS)
        return error;
    target = CreateHandle(std::move(object), access);
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
