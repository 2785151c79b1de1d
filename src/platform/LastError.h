// The calling thread's last Windows error, as GetLastError gives it: every
// facility of the layer that answers with a Windows result stores the Win32
// code of its failure here.
#pragma once

#include "platform/WinTypes.h"

namespace ZorPlatform {

DWORD GetLastError();
void SetLastError(DWORD error);

// The Win32 code closest to an errno value. A missing name is
// ERROR_PATH_NOT_FOUND (errno cannot tell a missing file from a missing
// folder); facilities whose callers expect ERROR_FILE_NOT_FOUND say so.
DWORD Win32ErrorFromErrno(int error);

} // namespace ZorPlatform
