// The calling thread's last Windows error, as GetLastError gives it: every
// facility of the layer that answers with a Windows result stores the Win32
// code of its failure here.
#pragma once

#include "platform/WinTypes.h"

namespace ZorPlatform {

DWORD GetLastError();
void SetLastError(DWORD error);

// The Win32 code closest to an errno value.
DWORD Win32ErrorOfErrno(int error);

} // namespace ZorPlatform
