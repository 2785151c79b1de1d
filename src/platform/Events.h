// Event objects, manual or auto reset. A named event is shared within the
// process: creating a name that exists opens the same event and reports
// ERROR_ALREADY_EXISTS (names compare with case, as Windows' do).
#pragma once

#include "platform/WinTypes.h"

namespace ZorPlatform {

// The event's handle (GetLastError: ERROR_ALREADY_EXISTS when a named event
// was opened, else ERROR_SUCCESS), or null with the error.
HANDLE CreateEvent(bool manualReset, bool initialState, const char16_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

} // namespace ZorPlatform
