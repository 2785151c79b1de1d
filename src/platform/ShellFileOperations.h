// The shell's and the system's file operations on Windows path texts
// (WindowsPaths.h): copy and delete of lists closed by two NULs
// (SHFileOperation), folders created with their parents (SHCreateDirectoryEx),
// renames and deletion at the next restart (MoveFileEx; the latter through the
// reboot ledger of the simulated system, which a simulated restart applies),
// and the deletion of a file (DeleteFile).
//
// Links are never followed: a link met in a copied tree is copied as a link,
// a link met in a deleted tree is removed and what it leads to stays, and a
// link at a destination is replaced, never written through.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr UINT FO_COPY = 2;
constexpr UINT FO_DELETE = 3;

// The flags are kept for the caller's sake: the operations never ask and show
// nothing here.
constexpr WORD FOF_SILENT = 0x4;
constexpr WORD FOF_NOCONFIRMATION = 0x10;
constexpr WORD FOF_NOCONFIRMMKDIR = 0x200;
constexpr WORD FOF_NOERRORUI = 0x400;

struct SHFILEOPSTRUCTW {
    void* hwnd;
    UINT wFunc;
    // Paths, each closed by a NUL, the list by a second one.
    const char16_t* pFrom;
    const char16_t* pTo;
    WORD fFlags;
    BOOL fAnyOperationsAborted;
    void* hNameMappings;
    const char16_t* lpszProgressTitle;
};

// A source whose last part holds "*" or "?" stands for the entries of its
// folder that it matches (without case); one that matches nothing is missing.
// FO_COPY: each source (a file or a folder with all it holds) into the one
// destination. The destination is the copy's own name when there is one
// source and the destination is no folder and does not end in "\"; otherwise
// the sources go into the destination folder, created with its parents when
// missing. Files there are replaced. FO_DELETE: each path, a folder with all
// it holds. 0, or the Win32 code of the first failure (ERROR_FILE_NOT_FOUND
// for a missing source, ERROR_INVALID_PARAMETER for an empty list or another
// function); the operation stops there.
int SHFileOperationW(SHFILEOPSTRUCTW* operation);
// SHFileOperationW on a list of sources and one destination (none for FO_DELETE).
int ShellFileOperation(UINT function, const std::vector<std::u16string>& from, const std::u16string& to, WORD flags);

// Creates the folder and its missing parents: 0, ERROR_ALREADY_EXISTS when it
// was there, or the Win32 code of the failure.
int SHCreateDirectoryExW(void* window, const char16_t* path, const void* securityAttributes);

// A new folder in the parent folder (a Windows path text) that only the
// caller's user may enter (0700), named the prefix and six characters nobody
// can guess (mkdtemp): 0 and its Windows path, or the Win32 error.
DWORD CreatePrivateFolder(const std::u16string& parent, const std::u16string& prefix, std::u16string& folder);

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;

// Two forms. No new name and MOVEFILE_DELAY_UNTIL_REBOOT puts the file (or
// empty folder) into the reboot ledger. A new name on the same drive renames
// the file, replacing the target in one step when MOVEFILE_REPLACE_EXISTING
// is given (else ERROR_ALREADY_EXISTS for an existing target). FALSE with the
// last error set on failure; any other form gives ERROR_INVALID_PARAMETER.
BOOL MoveFileExW(const char16_t* existingName, const char16_t* newName, DWORD flags);

// FALSE with the last error set (ERROR_FILE_NOT_FOUND when there is no such
// file).
BOOL DeleteFileW(const char16_t* path);

// The restart of the simulated system, as far as files go: each ledger entry,
// in the order it entered, is deleted (a folder only when empty, as at a real
// restart), and the ledger is emptied. 0, or the errno value of the ledger's
// failure; entries that cannot be deleted are dropped, as Windows drops them.
int SimulateRestart();

} // namespace ZorPlatform
