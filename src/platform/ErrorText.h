// FormatMessage for the Win32 error codes that the platform layer gives.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// The system's message text of the code; "Unknown error <code>." for a code
// the platform layer never gives.
std::string SystemErrorText(DWORD code);

} // namespace ZorPlatform
