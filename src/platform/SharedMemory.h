// Named shared memory, as CreateFileMapping on the paging file and
// OpenFileMapping give it: a section of a fixed size that every process of
// the account maps by its name. The section is an owner-only file of the
// named objects (NamedObjects.h, folder "sections") mapped shared; it lives
// while a handle or a view keeps it, and a later creator finds it zeroed.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// The section's handle (GetLastError: ERROR_ALREADY_EXISTS when the name was
// held, and the section keeps its size and content; else ERROR_SUCCESS), or
// null with the error (ERROR_INVALID_NAME without a name, ERROR_INVALID_PARAMETER
// for size 0, ERROR_ACCESS_DENIED for another account's sections).
HANDLE CreateFileMapping(DWORD size, const char16_t* name);
// A section that a holder keeps; null with ERROR_FILE_NOT_FOUND when none does.
HANDLE OpenFileMapping(const char16_t* name);
// The whole section, read-write; null with the error. The view keeps the
// section after its handle is closed.
void* MapViewOfFile(HANDLE section);
// FALSE with ERROR_INVALID_ADDRESS for an address that is no view.
BOOL UnmapViewOfFile(const void* view);

// The file behind a section name, for tests and diagnostics.
std::string SharedMemoryFilePath(const char16_t* name);

} // namespace ZorPlatform
