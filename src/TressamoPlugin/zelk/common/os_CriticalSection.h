// Guarded critical-section calls: each gives a small status and never throws,
// so that lists shared between threads can be locked from code that must not
// fail. Sections are created on the heap and reached through a pointer; the
// holders delete a section that was created, and leave one that was entered,
// when their scope ends.
#pragma once

#include <cstdint>

#include "platform/CriticalSections.h"

namespace OS {

using ZorPlatform::CRITICAL_SECTION;

// 0 on success; 3 for a null out; 4 when the section cannot be made.
std::int32_t SafeInitializeCriticalSection(CRITICAL_SECTION** out);
// 0 on success; 3 for a null argument; 1 when no section is held; 2 when
// deleting fails (the section is freed and the pointer cleared either way).
std::int32_t SafeDeleteCriticalSection(CRITICAL_SECTION** section);
// 0 on success; 1 for a null section; 2 when the system refuses.
std::int32_t SafeEnterCriticalSection(CRITICAL_SECTION* section);
std::int32_t SafeLeaveCriticalSection(CRITICAL_SECTION* section);

class CCriticalSectionHolder {
public:
    CCriticalSectionHolder(bool created, CRITICAL_SECTION** section) : m_created(created), m_section(section) {}
    ~CCriticalSectionHolder();
    CCriticalSectionHolder(const CCriticalSectionHolder&) = delete;
    CCriticalSectionHolder& operator=(const CCriticalSectionHolder&) = delete;

private:
    bool m_created;
    CRITICAL_SECTION** m_section;
};

class CCriticalSectionLock {
public:
    CCriticalSectionLock(bool entered, CRITICAL_SECTION* section) : m_entered(entered), m_section(section) {}
    ~CCriticalSectionLock();
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

private:
    bool m_entered;
    CRITICAL_SECTION* m_section;
};

} // namespace OS
