// Critical sections: recursive locks, as Windows' are (the owning thread may
// enter again and leaves as often as it entered). A section is initialised
// before use and deleted after; initialising may fail for want of memory
// (std::bad_alloc, where Windows raises an exception) and entering when the
// system refuses the lock (std::system_error).
#pragma once

#include <memory>
#include <mutex>

namespace ZorPlatform {

struct CRITICAL_SECTION {
    std::unique_ptr<std::recursive_mutex> lock;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

} // namespace ZorPlatform
