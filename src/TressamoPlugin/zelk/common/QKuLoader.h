// The update library's loader: finds "QKUpdate.dll" in a folder, binds its
// entries by name, counts the loads not yet released and unloads the library
// with the last release. Loads and releases of one process run under a named
// mutex of the process ("QK_QF_///LOADER_<pid in hex>", slashes for
// backslashes), taken for at most the loader's wait (a setting: the
// environment variable HVA_QKU_LOADER_WAIT_MS, default 60 s). Nothing is
// logged here: every failure is a result.
#pragma once

#include <cstddef>
#include <string>

#include "platform/UpdateLibrary.h"
#include "platform/WinTypes.h"

enum QKuLoadResult : ZorPlatform::DWORD {
    QKU_LOAD_OK = 0,
    // The library folder is no absolute existing folder (and nothing is loaded).
    QKU_LOAD_BAD_LIBRARY_FOLDER = 1,
    QKU_LOAD_BAD_PATH_FOLDER = 2,
    // The library cannot be loaded, or others than its owner may write it.
    QKU_LOAD_NOT_LOADED = 3,
    QKU_LOAD_ENTRY_MISSING = 4,
    QKU_LOAD_LIBRARY_PROPERTY_REFUSED = 5,
    QKU_LOAD_PATH_PROPERTY_REFUSED = 6,
    QKU_LOAD_MUTEX_FAILED = 7,
};

// The duplication's result when the library cannot be loaded.
constexpr ZorPlatform::DWORD QKU_NOT_LOADED_RESULT = 53;
// The room of a loader path, its NUL included.
constexpr std::size_t QKU_PATH_SIZE = 1024;

// Loads the library from the folder, an absolute Windows path text in the
// ANSI code page mapped into the sandbox where the file is opened (null or
// empty: only when loaded already; a relative folder is refused), with the
// path folder (null or empty: none). While loaded, every load only adds a
// reference.
ZorPlatform::DWORD QKuLoader_Load(const char* libraryFolder, const char* pathFolder);
// Drops one load; the last unloads the library.
void QKuLoader_Release();
// The loads not yet released (0: unloaded).
unsigned QKuLoader_LoadCount();

// Each wrapper adds a reference for its call (QKuLoader_Load with no folders)
// and drops it after.
// Writes the dotted text of the record; nothing when the library is not loaded.
void QKuLoader_MakeVersionBuildString(ZorPlatform::DWORD version, ZorPlatform::DWORD build,
                                      ZorPlatform::DWORD reserved, char* buffer, ZorPlatform::DWORD size);
// The record of a dotted text; all zero when the library is not loaded.
ZorPlatform::QKU_VERSION QKuLoader_MakeVersionBuild(const char* text);
// QKuDuplicateEx's result, or QKU_NOT_LOADED_RESULT.
ZorPlatform::DWORD QKuLoader_DuplicateEx(ZorPlatform::BYTE* items, ZorPlatform::DWORD count, ZorPlatform::BYTE* source,
                                         ZorPlatform::DWORD reserved1, ZorPlatform::QKuProgress progress,
                                         ZorPlatform::DWORD reserved2, void* context, ZorPlatform::DWORD reserved3);
// QKuGetLastError's result, or QKU_NOT_LOADED_RESULT.
ZorPlatform::DWORD QKuLoader_GetLastError(ZorPlatform::BYTE* errorRecord, void* context);

// Only while the library is loaded: null, or nothing done, when the entry is
// not bound.
void* QKuCreateContext(ZorPlatform::DWORD flags);
void QKuReleaseContext(void* context);

// Joins a folder and a file name into out (QKU_PATH_SIZE bytes): one leading
// separator of the name dropped; "/" for folders of "http://", "https://" or
// "ftp://" (any case, not "\\\\"), else "\"; one separator between them;
// every other separator turned into the chosen one (trail bytes of the ANSI
// double-byte code pages skipped). 0, or the size needed when it does not fit
// (what fits is copied).
std::size_t QKuLoader_JoinPath(const char* folder, const char* name, char* out, std::size_t size);
