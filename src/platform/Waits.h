// Waits on events, as WaitForSingleObject and WaitForMultipleObjects (any of
// them) do. While a thread waits, the pending operations whose completion
// signals one of its events (a pipe connect or read started with an
// OVERLAPPED) go on, so the wait ends when one of them completes.
#pragma once

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// WAIT_OBJECT_0 + the index of the first signalled event (an auto-reset event
// is reset by the wait that it ends), WAIT_TIMEOUT, or WAIT_FAILED with the
// error in GetLastError (a handle that is no event: ERROR_INVALID_HANDLE; no
// handles or more than MAXIMUM_WAIT_OBJECTS: ERROR_INVALID_PARAMETER).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

} // namespace ZorPlatform
