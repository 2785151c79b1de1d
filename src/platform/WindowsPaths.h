// The sandbox root for Windows paths. The add-on modules keep and show paths
// as Windows texts ("C:\dir\file": a drive letter, "\" separators, names
// compared without case); where they open a file, list a folder or start a
// program, the text is mapped here onto $HVA_PLATFORM_ROOT/drives/<letter>/...
// A text that would leave its drive (".." past its root, a path without a
// drive such as an absolute Linux path, a share or a device) is refused.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// The Windows folder as the add-on modules see it, "C:\Windows" (which maps
// onto the C: drive's folder like any other path text).
std::u16string GetWindowsDirectoryText();
// The system folder as GetSystemDirectory gives it, "C:\Windows\system32".
std::u16string GetSystemDirectoryText();
// The shell's program-files folder (SHGetFolderPath with CSIDL_PROGRAM_FILES):
// the text value "ProgramFilesDir" of
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion (native view), as Windows
// keeps it. ERROR_SUCCESS, or the
// registry's failure (ERROR_FILE_NOT_FOUND when it is not set).
DWORD GetProgramFilesDirectoryText(std::u16string& path);
// GetTempPath: the Windows path text of the system environment's TMP, else
// TEMP (the text values of HKLM\SYSTEM\CurrentControlSet\Control\Session
// Manager\Environment, native view, where Windows keeps them; the process's
// own TMP is a Linux path here), with a "\" at its end.
// ERROR_ENVVAR_NOT_FOUND when neither is set.
DWORD GetTempPathText(std::u16string& path);

// The folder that holds a drive's files ("c" for C:).
std::string DriveFolder(char16_t letter);

// ERROR_SUCCESS with the Linux path of a Windows path text. Each name is
// matched without case against what the folders hold (a name not there yet
// keeps its case, so it can be created). "/" separates as "\" does; "." and
// empty names are skipped. ERROR_INVALID_NAME for a text that is no "X:\"
// path or whose names hold control characters or any of "*:<>?|;
// ERROR_BAD_PATHNAME for ".." past the drive's root.
DWORD MapWindowsPath(std::u16string_view windowsPath, std::string& linuxPath);

// The Windows path text of a Linux path inside a drive's folder ("X:\" and
// the names below it, "\" separated), the reverse of MapWindowsPath;
// ERROR_PATH_NOT_FOUND for a path outside every drive.
DWORD WindowsPathOf(const std::string& linuxPath, std::u16string& windowsPath);

// Whether the file or folder at the Windows path text exists (its attributes
// can be read, links followed).
bool WindowsPathExists(std::u16string_view path);

// GetShortPathName: no 8.3 names exist here, so the short form of a path is
// the path itself. ERROR_SUCCESS when the file or folder exists; else the
// mapping's error or ERROR_FILE_NOT_FOUND, and shortPath is left as it was.
DWORD GetShortPathName(std::u16string_view longPath, std::u16string& shortPath);

} // namespace ZorPlatform
