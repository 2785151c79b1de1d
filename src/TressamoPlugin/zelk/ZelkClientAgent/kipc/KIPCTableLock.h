// The lock of the shared listener table: a named mutex that every process
// of the account opens, owned by one thread at a time.
#pragma once

#include <string>

#include "platform/NamedMutex.h"
#include "platform/WinTypes.h"

namespace brix {

class CKIPCTableLock {
public:
    // Opens the mutex, creating it when it does not exist; once per module,
    // later calls keep what the first one opened.
    ZorPlatform::DWORD Open(const std::string& name);
    // True once the calling thread owns it, also when its last owner ended
    // without releasing it; false when the time passed first.
    bool Acquire(ZorPlatform::DWORD milliseconds);
    void Release();

private:
    ZorPlatform::CNamedMutex m_mutex;
    bool m_open = false;
};

} // namespace brix
