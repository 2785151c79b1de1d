#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "rpc/base/OpenSSLSupport.h"

using namespace ZorRpc;

TEST(OpenSSLSupport, WipingAllocatorIsInstalledAtLoad)
{
    EXPECT_TRUE(OpenSSLMemoryFunctionsInstalled());
    // OpenSSL's own allocations now carry our header.
    void* block = OPENSSL_malloc(24);
    ASSERT_NE(block, nullptr);
    std::uint32_t header[2];
    memcpy(header, static_cast<unsigned char*>(block) - 8, sizeof header);
    EXPECT_EQ(header[0], 24u);
    OPENSSL_free(block);
}

TEST(OpenSSLSupport, ResizingKeepsTheLeadingBytes)
{
    auto* block = static_cast<unsigned char*>(OpenSSLSecureMalloc(10));
    ASSERT_NE(block, nullptr);
    memcpy(block, "0123456789", 10);
    block = static_cast<unsigned char*>(OpenSSLSecureRealloc(block, 4));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 4), "0123");
    EXPECT_EQ(OpenSSLSecureRealloc(block, 0), nullptr);
    void* fresh = OpenSSLSecureRealloc(nullptr, 16);
    EXPECT_NE(fresh, nullptr);
    OpenSSLSecureFree(fresh);
    OpenSSLSecureFree(nullptr);
}

TEST(OpenSSLSupport, ForeignBlocksAreFreedAsTheyAreAndNotResized)
{
    // A block from plain malloc carries no marker.
    auto* foreign = static_cast<unsigned char*>(calloc(1, 64));
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(OpenSSLSecureRealloc(foreign + 16, 8), nullptr);
    EXPECT_EQ(foreign[16], 0);
    OpenSSLSecureFree(foreign);
}

TEST(OpenSSLSupport, AForeignBlockThatLooksLikeOneOfOursIsNotTakenForIt)
{
    // Bytes ahead of a foreign block that read as a size header must not make it
    // ours: resizing it would free memory the allocator never handed out.
    // Here: a small size, then the bytes "BrOZ", once taken as a marker.
    alignas(16) unsigned char buffer[64] = {};
    const std::uint32_t sizeAndMarker[2] = {8, 0x5A6F7242};
    memcpy(buffer + 8, sizeAndMarker, sizeof sizeAndMarker);
    EXPECT_EQ(OpenSSLSecureRealloc(buffer + 16, 4), nullptr);
}

TEST(OpenSSLSupport, FreedBlocksAreWiped)
{
    // The C allocator hands the chunk just freed back for the same size; what
    // it does not overwrite with its own links must be zero.
    const size_t size = 200;
    auto* block = static_cast<unsigned char*>(OpenSSLSecureMalloc(size));
    ASSERT_NE(block, nullptr);
    memset(block, 0xAB, size);
    unsigned char* chunk = block - 8;
    OpenSSLSecureFree(block);
    auto* again = static_cast<unsigned char*>(malloc(size + 8));
    if (again != chunk) {
        free(again);
        GTEST_SKIP() << "the allocator did not reuse the chunk";
    }
    size_t leftovers = 0;
    for (size_t i = 32; i < size + 8; ++i)
        leftovers += again[i] == 0xAB ? 1 : 0;
    free(again);
    EXPECT_EQ(leftovers, 0u);
}

TEST(OpenSSLSupport, LockArrayBookkeeping)
{
    OpenSSLThreadShutdown();  // without a set-up: nothing to free
    EXPECT_EQ(OpenSSLLockCount(), 0);
    OpenSSLLockingCallback(OPENSSL_LOCK_MODE, 0, __FILE__, __LINE__);  // ignored: no array

    OpenSSLThreadSetup();
    ASSERT_GT(OpenSSLLockCount(), 0);
    OpenSSLLockingCallback(OPENSSL_LOCK_MODE, 0, __FILE__, __LINE__);
    OpenSSLLockingCallback(0, 0, __FILE__, __LINE__);
    OpenSSLLockingCallback(OPENSSL_LOCK_MODE, 1000, __FILE__, __LINE__);  // out of range: ignored
    EXPECT_EQ(OpenSSLThreadIdCallback(), static_cast<unsigned long>(wxThread::GetCurrentId()));
    OpenSSLThreadShutdown();
    EXPECT_EQ(OpenSSLLockCount(), 0);
}
