// Thread facilities: threads as handles, the ids of the calling thread and
// process, debugger names and the ideal-processor hint.
#pragma once

#include <functional>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Starts a thread, as CreateThread does: its handle is signalled once the
// function has returned, so waits (Waits.h) see the thread end. Linux cannot
// end another thread, so closing its handle never stops it: the last handle
// closed after the thread's end waits for its last steps (so that the code
// that started it may be unloaded then), one closed before lets it run on. threadId, when given, receives the
// thread's kernel id. Null with ERROR_NOT_ENOUGH_MEMORY when no thread can
// be started.
HANDLE CreateThread(std::function<void()> function, DWORD* threadId);

// The kernel's id of the calling thread (gettid), unique on the machine while
// the thread runs, and the process id.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Names the calling thread (the kernel keeps the first 15 characters).
void SetCurrentThreadName(const char* name);

// Linux's scheduler takes no per-thread preferred CPU, so the hint is checked
// (a processor this machine has) and the placement left to the scheduler.
// False, with errno EINVAL, for a processor that does not exist.
bool SetThreadIdealProcessor(int processor);

} // namespace ZorPlatform
