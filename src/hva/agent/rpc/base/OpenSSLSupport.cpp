#include "rpc/base/OpenSSLSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

namespace ZorRpc {

namespace {

constexpr std::uint32_t BLOCK_MARKER = 0x5A6F7242;  // "ZorB"
constexpr size_t HEADER_SIZE = 8;

struct BlockHeader {
    std::uint32_t size;
    std::uint32_t marker;
};
static_assert(sizeof(BlockHeader) == HEADER_SIZE, "header is 8 bytes");

BlockHeader* HeaderOf(void* block)
{
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - HEADER_SIZE);
}

bool IsOurs(void* block)
{
    std::uint32_t marker;
    memcpy(&marker, static_cast<unsigned char*>(block) - sizeof marker, sizeof marker);
    return marker == BLOCK_MARKER;
}

void* MallocHook(size_t size, const char*, int) { return OpenSSLSecureMalloc(size); }
void* ReallocHook(void* block, size_t size, const char*, int) { return OpenSSLSecureRealloc(block, size); }
void FreeHook(void* block, const char*, int) { OpenSSLSecureFree(block); }

// Installed before any program code runs, so that OpenSSL has allocated nothing yet.
bool s_memoryFunctionsInstalled = false;
__attribute__((constructor(101))) void InstallMemoryFunctions()
{
    s_memoryFunctionsInstalled = CRYPTO_set_mem_functions(MallocHook, ReallocHook, FreeHook) == 1;
}

wxCriticalSection* s_locks = nullptr;
int s_lockCount = 0;

} // namespace

void* OpenSSLSecureMalloc(size_t size)
{
    if (size > UINT32_MAX - HEADER_SIZE)
        return nullptr;
    auto* header = static_cast<BlockHeader*>(malloc(size + HEADER_SIZE));
    if (!header)
        return nullptr;
    header->size = static_cast<std::uint32_t>(size);
    header->marker = BLOCK_MARKER;
    return reinterpret_cast<unsigned char*>(header) + HEADER_SIZE;
}

void OpenSSLSecureFree(void* block)
{
    if (!block)
        return;
    if (!IsOurs(block)) {
        free(block);
        return;
    }
    BlockHeader* header = HeaderOf(block);
    OPENSSL_cleanse(header, header->size + HEADER_SIZE);
    free(header);
}

void* OpenSSLSecureRealloc(void* block, size_t size)
{
    if (size == 0) {
        OpenSSLSecureFree(block);
        return nullptr;
    }
    void* resized = OpenSSLSecureMalloc(size);
    if (!resized || !block)
        return resized;
    if (!IsOurs(block)) {
        // A block from another allocator cannot be resized here.
        OpenSSLSecureFree(resized);
        return nullptr;
    }
    memcpy(resized, block, std::min<size_t>(HeaderOf(block)->size, size));
    OpenSSLSecureFree(block);
    return resized;
}

bool OpenSSLMemoryFunctionsInstalled()
{
    return s_memoryFunctionsInstalled;
}

void OpenSSLThreadSetup()
{
    // OpenSSL 3 declares a single lock of its own for old callers.
    int count = 1;
    s_lockCount = count;
    if (count > 0) {
        delete[] s_locks;
        s_locks = new wxCriticalSection[count];
    }
}

void OpenSSLThreadShutdown()
{
    delete[] s_locks;
    s_locks = nullptr;
}

void OpenSSLLockingCallback(int mode, int lock, const char*, int)
{
    if (!s_locks || lock < 0 || lock >= s_lockCount)
        return;
    if (mode & OPENSSL_LOCK_MODE)
        s_locks[lock].Enter();
    else
        s_locks[lock].Leave();
}

unsigned long OpenSSLThreadIdCallback()
{
    return static_cast<unsigned long>(wxThread::GetCurrentId());
}

int OpenSSLLockCount()
{
    return s_locks ? s_lockCount : 0;
}

} // namespace ZorRpc
