/*
 * Holds the last Windows error of each thread and maps errno values to the nearest Win32 code.
 */
#include "platform/LastError.h"

#include <cerrno>

namespace ZorPlatform {

namespace {
// Because it is thread_local, each thread sees only its own code, and that code is ERROR_SUCCESS
// until the thread sets one.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD error)
{
    t_lastError = error;
}

DWORD Win32ErrorFromErrno(int error)
{
    switch (error) {
    // 0 maps to ERROR_SUCCESS, so a helper's errno result can be passed straight through.
    case 0: return ERROR_SUCCESS;
    case ENOENT: case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOBUFS: return ERROR_NO_SYSTEM_RESOURCES;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EPIPE: case ECONNRESET: return ERROR_BROKEN_PIPE;
    // EINVAL included: the file helpers give it for a name that is no regular file.
    default: return ERROR_GEN_FAILURE;
    }
}

} // namespace ZorPlatform
