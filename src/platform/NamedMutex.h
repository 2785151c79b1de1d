// Named mutexes shared between processes, as CreateMutex with a name makes
// them. A mutex is owned by a thread, which may take it again (each take
// needs its own release) and is the only one that can release it. When the
// owning thread or its process ends without releasing it, the mutex is
// abandoned: the next wait takes it and is told so once (WAIT_ABANDONED).
//
// Each name is a file under $HVA_PLATFORM_ROOT/mutexes (owner-only folder
// and file) that holds a robust, recursive, process-shared pthread mutex.
// "Global\" before a name is dropped: there is one namespace. As a named
// kernel object, a mutex exists while a handle to it is open: each open
// handle holds a shared lock on the file, which its close or its process's
// end gives back.
#pragma once

#include <string>

#include "platform/Waits.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

// The mutex in its file.
struct CSharedMutex;

class CNamedMutex {
public:
    CNamedMutex() = default;
    // Closing a handle does not release the mutex (as on Windows): the owner
    // releases it, or it is abandoned when the owner ends.
    ~CNamedMutex() { Close(); }
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // Opens the mutex, creating it when it does not exist, without taking it.
    // ERROR_INVALID_NAME for an empty name, "." or "..", or one with "/" or
    // "\" (after "Global\"); otherwise the Win32 code of the failure.
    // existed: whether a handle to it was open already, of this process or
    // another (what ERROR_ALREADY_EXISTS tells after CreateMutex).
    DWORD Open(const std::string& name, bool* existed = nullptr);
    // Takes the mutex for the calling thread, waiting at most the time
    // (INFINITE: without limit): WAIT_OBJECT_0, WAIT_ABANDONED (taken from
    // an owner that ended), WAIT_TIMEOUT, or WAIT_FAILED with the error in
    // GetLastError (ERROR_INVALID_HANDLE when no mutex is open).
    DWORD Acquire(DWORD milliseconds);
    // Gives back one take of the calling thread: ERROR_SUCCESS, or
    // ERROR_NOT_OWNER when the thread does not own the mutex.
    DWORD Release();
    void Close();

private:
    CSharedMutex* m_shared = nullptr;
    // The mutex's file, open with the handle's shared lock.
    int m_handle = -1;
};

// Whether a wait's result leaves the caller owning the mutex: so it does
// after WAIT_OBJECT_0 and WAIT_ABANDONED.
constexpr bool IsTaken(DWORD wait) { return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED; }

} // namespace ZorPlatform
