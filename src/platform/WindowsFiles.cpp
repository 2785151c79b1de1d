/*
 * Maps each Windows path text onto its Linux path first and returns that mapping's error
 * unchanged, then runs the POSIX call. Failures become Win32 codes: SHCreateDirectoryEx returns
 * its code directly, while the other two put theirs in the last error and return FALSE.
 */
#include "platform/WindowsFiles.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/LastError.h"
#include "platform/WindowsPaths.h"

namespace ZorPlatform {

namespace {

// Each missing folder of the path, parents first: 0 or the errno value.
int MakeFolders(const std::string& path)
{
    size_t end = 0;
    while (end != std::string::npos) {
        // Searching from end + 1 skips the leading "/", so "/r/a/b" tries "/r", then "/r/a", then
        // the whole path once find gives npos; a folder that is already there gives EEXIST and is
        // passed over.
        end = path.find('/', end + 1);
        const std::string folder = path.substr(0, end);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

// Sets the last error and returns FALSE, so each failure path is a single return.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

} // namespace

int SHCreateDirectoryEx(const std::u16string& folder)
{
    std::string path;
    if (const DWORD error = MapWindowsPath(folder, path))
        return static_cast<int>(error);
    struct stat status {};
    if (stat(path.c_str(), &status) == 0)
        return static_cast<int>(S_ISDIR(status.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
    if (const int error = MakeFolders(path))
        return static_cast<int>(Win32ErrorFromErrno(error));
    return ERROR_SUCCESS;
}

BOOL MoveFileEx(const std::u16string& from, const std::u16string& to, DWORD flags)
{
    std::string source;
    std::string target;
    DWORD error = MapWindowsPath(from, source);
    if (error == ERROR_SUCCESS)
        error = MapWindowsPath(to, target);
    if (error != ERROR_SUCCESS)
        return Fail(error);
    // Without the flag an existing target is refused first, because rename would replace it.
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && access(target.c_str(), F_OK) == 0)
        return Fail(ERROR_ALREADY_EXISTS);
    // ENOENT here means the source is missing.
    if (std::rename(source.c_str(), target.c_str()) != 0)
        return Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
    return 1;
}

BOOL DeleteFile(const std::u16string& path)
{
    std::string file;
    if (const DWORD error = MapWindowsPath(path, file))
        return Fail(error);
    if (unlink(file.c_str()) != 0)
        return Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
    return 1;
}

} // namespace ZorPlatform
