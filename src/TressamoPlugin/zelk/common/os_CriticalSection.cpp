/*
 * Wraps the platform critical-section calls so that each reports an int status instead of
 * throwing. A section is allocated on the heap, initialised, entered and left through a pointer,
 * then deleted and the pointer cleared. The holder and lock types delete or leave in their
 * destructors only when the flag given at construction is true.
 */
#include "zelk/common/os_CriticalSection.h"

#include <new>
#include <system_error>

namespace OS {

std::int32_t SafeInitializeCriticalSection(CRITICAL_SECTION** out)
{
    if (!out)
        return 3;
    *out = new (std::nothrow) CRITICAL_SECTION;
    // A nothrow new yields null rather than throwing, so a failed allocation gives 4, the same as
    // a failed initialisation.
    if (!*out)
        return 4;
    try {
        ZorPlatform::InitializeCriticalSection(*out);
    } catch (const std::bad_alloc&) {
        // The section never finished initialising, so only the memory is freed and the pointer is
        // cleared, which leaves the caller nothing to delete.
        delete *out;
        *out = nullptr;
        return 4;
    }
    return 0;
}

std::int32_t SafeDeleteCriticalSection(CRITICAL_SECTION** section)
{
    if (!section)
        return 3;
    // Returning 1 for an already cleared pointer makes a second delete harmless.
    if (!*section)
        return 1;
    // Deleting a section cannot fail here; 2 stays the code of a failure.
    ZorPlatform::DeleteCriticalSection(*section);
    delete *section;
    *section = nullptr;
    return 0;
}

std::int32_t SafeEnterCriticalSection(CRITICAL_SECTION* section)
{
    if (!section)
        return 1;
    try {
        ZorPlatform::EnterCriticalSection(section);
    } catch (const std::system_error&) {
        return 2;
    }
    return 0;
}

std::int32_t SafeLeaveCriticalSection(CRITICAL_SECTION* section)
{
    if (!section)
        return 1;
    ZorPlatform::LeaveCriticalSection(section);
    return 0;
}

CCriticalSectionHolder::~CCriticalSectionHolder()
{
    // m_section is the address of the caller's pointer, so this delete also clears that pointer.
    if (m_created)
        SafeDeleteCriticalSection(m_section);
}

CCriticalSectionLock::~CCriticalSectionLock()
{
    if (m_entered)
        SafeLeaveCriticalSection(m_section);
}

} // namespace OS
