#include "platform/DynamicLibraries.h"

#include <cstring>

#include <dlfcn.h>
#include <link.h>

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

namespace {

// The entry of the name in the library's own export table; null when it has
// none. A table found in a library it depends on is not its own.
FARPROC FindInExportTable(HMODULE library, const char* name)
{
    const void* symbol = dlsym(library, MODULE_EXPORTS_SYMBOL);
    link_map* libraryMap = nullptr;
    link_map* tableMap = nullptr;
    Dl_info info{};
    if (!symbol || dlinfo(library, RTLD_DI_LINKMAP, &libraryMap) != 0 ||
        !dladdr1(symbol, &info, reinterpret_cast<void**>(&tableMap), RTLD_DL_LINKMAP) || tableMap != libraryMap)
        return nullptr;
    for (const CModuleExport* entry = static_cast<const CModuleExport*>(symbol); entry->name; ++entry) {
        if (std::strcmp(entry->name, name) == 0)
            return entry->entry;
    }
    return nullptr;
}

} // namespace

FARPROC GetProcAddress(HMODULE library, const char* name)
{
    void* entry = library && name ? dlsym(library, name) : nullptr;
    if (!entry) {
        FARPROC listed = library && name ? FindInExportTable(library, name) : nullptr;
        if (!listed)
            SetLastError(ERROR_PROC_NOT_FOUND);
        return listed;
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
