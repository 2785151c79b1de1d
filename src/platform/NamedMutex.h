// Named mutexes shared between processes, as CreateMutex with a name makes
// them: each name is a lock file under $HVA_PLATFORM_ROOT/mutexes, held with
// flock by its owner, so that a mutex whose owner ends without releasing it
// becomes free (Windows' abandoned mutex).
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

class CNamedMutex {
public:
    CNamedMutex() = default;
    // Releases the mutex when this handle owns it.
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // Opens the mutex, creating it when it does not exist, without taking it.
    // ERROR_INVALID_NAME for an empty name, "." or "..", or one with "/";
    // otherwise the Win32 code of the failure.
    DWORD Open(const std::string& name);
    // Takes the mutex, waiting at most the time for its owner to release it;
    // false when the time passed first or no mutex is open.
    bool Wait(unsigned milliseconds);
    void Release();
    void Close();

private:
    int m_fd = -1;
    bool m_owned = false;
};

} // namespace ZorPlatform
