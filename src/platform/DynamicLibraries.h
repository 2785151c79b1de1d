// Libraries loaded at run time, as LoadLibrary loads them: a library of ours
// or of a component outside the system, loaded with its symbols kept to
// itself (RTLD_LOCAL) and its entries found by name. Only an absolute path
// loads: a relative name would be looked up along the library search path,
// where anyone who can place a file could supply it.
#pragma once

#include "platform/WinTypes.h"

namespace ZorPlatform {

using HMODULE = void*;
// Any entry; the caller casts it to the entry's own type.
using FARPROC = void (*)();

// Null with the error in GetLastError: ERROR_INVALID_PARAMETER for a path that
// is not absolute, ERROR_MOD_NOT_FOUND when the library cannot be loaded.
HMODULE LoadLibraryA(const char* path);
// Entries whose names are no plain ELF symbol names (a decorated C++ name
// holds "@@", which the toolchain reads as a symbol version) are listed in
// the library's export table: the array exported under MODULE_EXPORTS_SYMBOL,
// of names and entries, ended by a null name. A library defines it with
// HVA_MODULE_EXPORTS = { {name, ExportedEntry(function)}, ..., {} };
struct CModuleExport {
    const char* name;
    FARPROC entry;
};
inline constexpr const char* MODULE_EXPORTS_SYMBOL = "hva_module_exports";
#define HVA_MODULE_EXPORTS \
    extern "C" __attribute__((visibility("default"))) const ZorPlatform::CModuleExport hva_module_exports[]

template <typename Function>
FARPROC ExportedEntry(Function* entry)
{
    return reinterpret_cast<FARPROC>(entry);
}

// The entry of the symbol, else of the library's own export table. Null with
// ERROR_PROC_NOT_FOUND when the library has no such entry.
FARPROC GetProcAddress(HMODULE library, const char* name);
bool FreeLibrary(HMODULE library);

} // namespace ZorPlatform
