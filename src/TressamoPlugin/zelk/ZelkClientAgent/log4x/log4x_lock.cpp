/*
 * Implements the writer-first lock with one mutex and one condition variable that every waiter
 * sleeps on. A writer counts itself in m_writers before it waits, which holds back new readers in
 * LockShared, while m_writerInside keeps writers apart from each other.
 */
#include "zelk/ZelkClientAgent/log4x/log4x_lock.h"

namespace Log4x {

void CLock::LockExclusive()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    ++m_writers;
    m_changed.wait(guard, [this] { return m_readers == 0 && !m_writerInside; });
    m_writerInside = true;
}

void CLock::UnlockExclusive()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_writerInside = false;
        --m_writers;
    }
    m_changed.notify_all();
}

void CLock::LockShared()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    m_changed.wait(guard, [this] { return m_writers == 0; });
    ++m_readers;
}

void CLock::UnlockShared()
{
    bool writerWaits;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        writerWaits = --m_readers == 0 && m_writers > 0;
    }
    // Readers only ever wait for writers, so only a writer needs the news.
    if (writerWaits)
        m_changed.notify_all();
}

} // namespace Log4x
