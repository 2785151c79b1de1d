// The module's reader/writer lock. Writers take precedence: once a writer
// waits, new readers wait behind it. Waiters sleep on a condition instead
// of polling. Internal to log4x.
#pragma once

#include <condition_variable>
#include <mutex>

namespace Log4x {

class CLock {
public:
    void LockExclusive();
    void UnlockExclusive();
    void LockShared();
    void UnlockShared();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned m_readers = 0;
    // Writers waiting or holding the lock.
    unsigned m_writers = 0;
    bool m_writerInside = false;
};

// Holds the lock exclusively or shared while it lives.
class CExclusive {
public:
    explicit CExclusive(CLock& lock) : m_lock(lock) { m_lock.LockExclusive(); }
    ~CExclusive() { m_lock.UnlockExclusive(); }
    CExclusive(const CExclusive&) = delete;
    CExclusive& operator=(const CExclusive&) = delete;

private:
    CLock& m_lock;
};

class CShared {
public:
    explicit CShared(CLock& lock) : m_lock(lock) { m_lock.LockShared(); }
    ~CShared() { m_lock.UnlockShared(); }
    CShared(const CShared&) = delete;
    CShared& operator=(const CShared&) = delete;

private:
    CLock& m_lock;
};

} // namespace Log4x
