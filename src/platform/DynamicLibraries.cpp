#include "platform/DynamicLibraries.h"

#include <cstring>

#include <dlfcn.h>

#include "platform/LastError.h"

namespace ZorPlatform {

HMODULE LoadLibraryA(const char* path)
{
    if (!path || path[0] != '/') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HMODULE library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return library;
}

FARPROC GetProcAddress(HMODULE library, const char* name)
{
    void* entry = library && name ? dlsym(library, name) : nullptr;
    if (!entry) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // dlsym answers with an object pointer; the bits are the entry's address.
    FARPROC function;
    static_assert(sizeof function == sizeof entry, "entries are addresses");
    std::memcpy(&function, &entry, sizeof function);
    return function;
}

bool FreeLibrary(HMODULE library)
{
    return library && dlclose(library) == 0;
}

} // namespace ZorPlatform
