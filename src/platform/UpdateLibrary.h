// The antivirus product's update library ("QKUpdate.dll"), as the add-on's
// deployment agents load and call it: its version record, the records of a
// duplication request and its error record, and the types of the entries
// they call. The library is outside the system; its stand-in is
// standins/qkupdate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// The library's file name.
inline constexpr const char* UPDATE_LIBRARY_FILE = "QKUpdate.dll";

// A version record: major in the high 16 bits of version, minor in the low
// ones, then the build.
struct QKU_VERSION {
    DWORD version = 0;
    DWORD build = 0;
    DWORD reserved = 0;
};

// The duplication request's records, as byte blocks with the fields at fixed
// offsets (pointers are the machine's size).
inline constexpr std::size_t QKU_ITEM_RECORD_SIZE = 2404;
inline constexpr std::size_t QKU_ITEM_COUNT_OFFSET = 0;
inline constexpr std::size_t QKU_ITEM_CLASS_OFFSET = 4;
inline constexpr std::size_t QKU_ITEM_TARGET_OFFSET = 12;
inline constexpr std::size_t QKU_ITEM_LANGUAGE_OFFSET = 40;
inline constexpr std::size_t QKU_ITEM_TYPE_OFFSET = 44;
inline constexpr std::size_t QKU_SOURCE_RECORD_SIZE = 44;
inline constexpr std::size_t QKU_TARGET_RECORD_SIZE = 20;

// The error record that QKuGetLastError fills: its text begins at the ninth byte.
inline constexpr std::size_t QKU_ERROR_RECORD_SIZE = 520;
inline constexpr std::size_t QKU_ERROR_TEXT_OFFSET = 8;

// QKuDuplicateEx's results that callers tell apart.
inline constexpr DWORD QKU_DUPLICATED = 0;
inline constexpr DWORD QKU_UP_TO_DATE = 6;

// The progress callback: 1 goes on.
using QKuProgress = int (*)(DWORD stage, DWORD done, DWORD total, void* data);

using QKuSetPropertyEntry = BOOL (*)(const char* name, const char* value);
using QKuMakeVersionBuildStringEntry = void (*)(DWORD version, DWORD build, DWORD reserved, char* buffer,
                                                DWORD size);
using QKuMakeVersionBuildEntry = QKU_VERSION (*)(const char* text);
using QKuCreateContextEntry = void* (*)(DWORD flags);
using QKuReleaseContextEntry = void (*)(void* context);
using QKuDuplicateExEntry = DWORD (*)(BYTE* items, DWORD count, BYTE* source, DWORD reserved1, QKuProgress progress,
                                      DWORD reserved2, void* context, DWORD reserved3);
using QKuGetLastErrorEntry = DWORD (*)(BYTE* errorRecord, void* context);

} // namespace ZorPlatform
