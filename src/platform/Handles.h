// Handles of the layer's kernel objects (events, named-pipe ends): values that
// stand for an object until CloseHandle, as Windows hands them out. A handle
// that was never given out or is closed is refused with ERROR_INVALID_HANDLE.
#pragma once

#include "platform/WinTypes.h"

namespace ZorPlatform {

BOOL CloseHandle(HANDLE handle);

} // namespace ZorPlatform
