#include "zelk/ZelkClientAgent/kipc/KIPCTableLock.h"

#include <chrono>

using namespace ZorPlatform;

namespace brix {

DWORD CKIPCTableLock::Open(const std::string& name)
{
    if (m_open)
        return ERROR_SUCCESS;
    const DWORD error = m_mutex.Open(name);
    m_open = error == ERROR_SUCCESS;
    return error;
}

bool CKIPCTableLock::Acquire(DWORD milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    if (!m_open || !m_threads.try_lock_until(deadline))
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (m_mutex.Wait(left > 0 ? static_cast<unsigned>(left) : 0))
        return true;
    m_threads.unlock();
    return false;
}

void CKIPCTableLock::Release()
{
    m_mutex.Release();
    m_threads.unlock();
}

} // namespace brix
