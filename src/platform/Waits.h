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
// WaitForMultipleObjects waiting for all: WAIT_OBJECT_0 once every object is
// signalled within the time. For objects that stay signalled (threads,
// manual-reset events): each is waited for in turn, not all at one instant.
DWORD WaitForAllObjects(DWORD count, const HANDLE* handles, DWORD milliseconds);

} // namespace ZorPlatform
