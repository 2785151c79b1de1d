/*
 * Each section owns a heap recursive_mutex made by Initialize and destroyed by Delete; Enter and
 * Leave lock and unlock it in between.
 */
#include "platform/CriticalSections.h"

namespace ZorPlatform {

void InitializeCriticalSection(CRITICAL_SECTION* section)
{
    section->lock = std::make_unique<std::recursive_mutex>();
}

void DeleteCriticalSection(CRITICAL_SECTION* section)
{
    section->lock.reset();
}

void EnterCriticalSection(CRITICAL_SECTION* section)
{
    section->lock->lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section)
{
    section->lock->unlock();
}

} // namespace ZorPlatform
