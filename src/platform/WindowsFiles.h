// File operations of the add-on modules on Windows path texts, mapped onto
// the sandbox root (WindowsPaths.h): creating a folder with its parents,
// moving and deleting a file.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// SHCreateDirectoryEx: ERROR_SUCCESS once the folder and every missing parent
// exist; ERROR_ALREADY_EXISTS when the folder was there, ERROR_FILE_EXISTS
// when a file holds its name; else the Win32 error of the mapping or of the
// creation.
int SHCreateDirectoryEx(const std::u16string& folder);

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

// MoveFileEx within one drive: a rename, which replaces the target in one
// step when the flags ask for it. FALSE with the error in GetLastError
// (ERROR_ALREADY_EXISTS for a target that may not be replaced).
BOOL MoveFileEx(const std::u16string& from, const std::u16string& to, DWORD flags);

// DeleteFile: FALSE with the error in GetLastError (ERROR_FILE_NOT_FOUND
// when there is no such file).
BOOL DeleteFile(const std::u16string& path);

} // namespace ZorPlatform
