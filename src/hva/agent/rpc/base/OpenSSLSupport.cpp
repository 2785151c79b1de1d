#include "rpc/base/OpenSSLSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include <openssl/crypto.h>

namespace ZorRpc {

namespace {

constexpr size_t HEADER_SIZE = 8;

// The size of the caller's part, ahead of it.
struct BlockHeader {
    std::uint64_t size;
};
static_assert(sizeof(BlockHeader) == HEADER_SIZE, "header is 8 bytes");

BlockHeader* HeaderOf(void* block)
{
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - HEADER_SIZE);
}

// The blocks handed out and not yet freed. A block from another allocator is
// told apart by this alone: the bytes before it are not ours to read, and
// may even look like a header.
class CLiveBlocks {
public:
    void Add(void* block)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.insert(block);
    }
    bool Remove(void* block)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks.erase(block) != 0;
    }
    bool Contains(void* block)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks.count(block) != 0;
    }

private:
    std::mutex m_mutex;
    std::unordered_set<void*> m_blocks;
};

// Never destroyed: OpenSSL frees its blocks while the program exits.
CLiveBlocks& LiveBlocks()
{
    static auto* blocks = new CLiveBlocks();
    return *blocks;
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

std::recursive_mutex* s_locks = nullptr;
int s_lockCount = 0;

} // namespace

void* OpenSSLSecureMalloc(size_t size)
{
    if (size > SIZE_MAX - HEADER_SIZE)
        return nullptr;
    auto* header = static_cast<BlockHeader*>(malloc(size + HEADER_SIZE));
    if (!header)
        return nullptr;
    header->size = size;
    void* block = reinterpret_cast<unsigned char*>(header) + HEADER_SIZE;
    try {
        LiveBlocks().Add(block);
    } catch (const std::bad_alloc&) {
        // OpenSSL is C: out of memory is a null block, never an exception.
        free(header);
        return nullptr;
    }
    return block;
}

void OpenSSLSecureFree(void* block)
{
    if (!block)
        return;
    if (!LiveBlocks().Remove(block)) {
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
    if (!LiveBlocks().Contains(block)) {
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
        s_locks = new std::recursive_mutex[count];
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
        s_locks[lock].lock();
    else
        s_locks[lock].unlock();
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
