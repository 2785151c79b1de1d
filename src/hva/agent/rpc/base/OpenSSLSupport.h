// OpenSSL set-up for a multi-threaded program that keeps secrets in OpenSSL's
// memory: allocation functions that wipe every block before it is freed
// (installed when librpc is loaded) and the locking bookkeeping.
#pragma once

#include <cstddef>

#include <wx/thread.h>

#include "rpc/base/Export.h"

namespace ZorRpc {

// The allocation functions: each block carries an 8-byte header (its size).
// Free and realloc take blocks of other allocators too: such a block is freed as
// it is, and not resized (null).
ZORRPC_API void* OpenSSLSecureMalloc(size_t size);
ZORRPC_API void* OpenSSLSecureRealloc(void* block, size_t size);
ZORRPC_API void OpenSSLSecureFree(void* block);

// True when OpenSSL accepted the functions above at load time.
ZORRPC_API bool OpenSSLMemoryFunctionsInstalled();

// OpenSSL 3 serialises its shared structures itself, so the callbacks are not
// handed to it; the lock array and the callbacks keep their contract for callers.
ZORRPC_API void OpenSSLThreadSetup();
ZORRPC_API void OpenSSLThreadShutdown();
ZORRPC_API void OpenSSLLockingCallback(int mode, int lock, const char* file, int line);
ZORRPC_API unsigned long OpenSSLThreadIdCallback();
// The number of locks of the current set-up; 0 when there is no lock array.
ZORRPC_API int OpenSSLLockCount();

// The lock bit of a locking-callback mode.
constexpr int OPENSSL_LOCK_MODE = 1;

} // namespace ZorRpc
