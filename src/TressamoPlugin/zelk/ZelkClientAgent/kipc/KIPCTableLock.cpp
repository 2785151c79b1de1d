/*
 * Wraps the table's named mutex so it opens once, and Acquire fails at once while it is not open.
 */
#include "zelk/ZelkClientAgent/kipc/KIPCTableLock.h"

using namespace ZorPlatform;

namespace brix {

DWORD CKIPCTableLock::Open(const std::string& name)
{
    if (m_open)
        return ERROR_SUCCESS;
    const DWORD error = m_mutex.Open(name);
    // Only success marks it open, so a failed Open can be retried.
    m_open = error == ERROR_SUCCESS;
    return error;
}

bool CKIPCTableLock::Acquire(DWORD milliseconds)
{
    return m_open && IsTaken(m_mutex.Acquire(milliseconds));
}

void CKIPCTableLock::Release()
{
    m_mutex.Release();
}

} // namespace brix
