// Thread facilities: the ids of the calling thread and process, debugger
// names and the ideal-processor hint.
#pragma once

#include "platform/WinTypes.h"

namespace ZorPlatform {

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
