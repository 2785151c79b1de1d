// The system's message texts of Win32 error codes, as FormatMessage gives them
// from the system's message table (without the line end), for the codes that
// the platform layer reports. glibc's strerror would read them as errno values.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// The text of the code; "Unknown error" for a code without one.
std::string SystemMessageText(DWORD code);
// The text of the code; false when the system has none.
bool FindSystemMessageText(DWORD code, std::string& text);

} // namespace ZorPlatform
