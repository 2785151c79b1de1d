// The engine's hash table from text keys to references: the rule index and the
// first-time-seen and ignore keys. Keys are copied; everything comes from the
// tracked allocator, so a reset releases the tables with the rest.
#pragma once

#include <cstdint>

namespace ZorAgent {

struct EngineHashNode {
    EngineHashNode* next;
    char* key;
    void* data;
};

struct EngineHash {
    uint32_t bucketCount;
    uint32_t seed;
    uint32_t multiplier;
    EngineHashNode** buckets;
};

// Results of AddToEngineHash.
enum : int {
    HASH_NO_MEMORY = 0,
    HASH_EXISTS = 1,          // the stored reference is kept
    HASH_ADDED = 2,
};

// A table of 1,031 buckets, or null when memory is short.
EngineHash* CreateEngineHash();
int AddToEngineHash(EngineHash* hash, const char* key, void* data);
// The reference stored under the key, or null.
void* GetFromEngineHash(const EngineHash* hash, const char* key);
// Gives an empty table the smallest prime not below size buckets and a new
// seed and multiplier: 1, or 0 when memory is short (the table is unchanged).
int ResizeEngineHash(EngineHash* hash, uint32_t size);
void FreeEngineHash(EngineHash* hash);

// The smallest odd number not below the start that no odd number from 3 to
// half its value divides.
uint32_t NextPrime(uint32_t start);

} // namespace ZorAgent
