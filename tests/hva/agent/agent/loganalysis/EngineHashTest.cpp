// The engine's hash table: its prime bucket counts, keys and resizing.
#include <utility>

#include <gtest/gtest.h>

#include "loganalysis/engine/EngineHash.h"
#include "loganalysis/engine/shim/zorstdc.h"

using namespace ZorAgent;

TEST(EngineHashTest, PrimesAndKeys)
{
    // NextPrime gives the smallest prime not below its argument: 8 and 9 give 11, 7 stays 7, and 0
    // gives 1.
    const std::pair<uint32_t, uint32_t> primes[] = {{1024, 1031}, {2048, 2053}, {0, 1}, {7, 7}, {8, 11}, {9, 11}};
    for (const auto& [start, prime] : primes)
        EXPECT_EQ(NextPrime(start), prime) << start;

    // Starts the allocation count that the final check expects to be back at zero.
    zor_InitTracking();
    EngineHash* hash = CreateEngineHash();
    ASSERT_NE(hash, nullptr);
    // A new table starts with the first prime above 1024.
    EXPECT_EQ(hash->bucketCount, 1031u);
    int first = 1;
    int second = 2;
    EXPECT_EQ(AddToEngineHash(hash, "key", &first), HASH_ADDED);
    // A duplicate key is refused and the stored reference is left as it was.
    EXPECT_EQ(AddToEngineHash(hash, "key", &second), HASH_EXISTS);
    EXPECT_EQ(GetFromEngineHash(hash, "key"), &first) << "the first reference is kept";
    EXPECT_EQ(GetFromEngineHash(hash, "other"), nullptr);
    // Bytes above 0x7F hash as signed values and are found again.
    EXPECT_EQ(AddToEngineHash(hash, "\xE3\x81\x82", &second), HASH_ADDED);
    EXPECT_EQ(GetFromEngineHash(hash, "\xE3\x81\x82"), &second);
    FreeEngineHash(hash);

    hash = CreateEngineHash();
    // Asking for 2048 buckets rounds up to the next prime, 2053; a result of 1 means success.
    ASSERT_EQ(ResizeEngineHash(hash, 2048), 1);
    EXPECT_EQ(hash->bucketCount, 2053u);
    EXPECT_EQ(AddToEngineHash(hash, "after resize", &first), HASH_ADDED);
    EXPECT_EQ(GetFromEngineHash(hash, "after resize"), &first);
    FreeEngineHash(hash);
    // Zero after both tables are freed: nothing the table allocated is left tracked.
    EXPECT_EQ(g_EngineMemoryTable.count, 0);
}
