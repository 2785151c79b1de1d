/*
 * Keeps a chained hash table from NUL-terminated text keys to references the caller owns, all in
 * tracked memory. CreateEngineHash sizes it to the first prime from 1024 (1031) and draws a seed
 * and a multiplier from a generator it reseeds with the wall clock. BucketOf runs every key
 * through those two factors, so adding and lookup agree only while the factors stay unchanged.
 * Adding never replaces: a key already present is reported and its reference kept, and new nodes
 * go to the front of their bucket's chain.
 */
#include "loganalysis/engine/EngineHash.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

namespace {

constexpr uint32_t INITIAL_BUCKETS = 1024;

// Seeded afresh whenever a table is made.
unsigned int g_hashRandom = 0;

// Seed and multiplier for the table's bucket count.
void DrawHashFactors(EngineHash* hash)
{
    // Each factor is the next prime from a random remainder of the bucket count.
    hash->seed = NextPrime(static_cast<uint32_t>(rand_r(&g_hashRandom)) % hash->bucketCount);
    hash->multiplier = NextPrime(static_cast<uint32_t>(rand_r(&g_hashRandom)) % hash->bucketCount);
}

uint32_t BucketOf(const EngineHash* hash, const char* key)
{
    uint32_t value = hash->seed;
    // The hash is value = multiplier * value + byte over the key, starting from the seed. Each
    // byte is sign-extended first, so bytes from 0x80 up add as negative values wrapped into the
    // unsigned sum.
    for (const char* c = key; *c; ++c)
        value = hash->multiplier * value + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
    return value % hash->bucketCount;
}

EngineHashNode** NewBuckets(uint32_t count)
{
    return static_cast<EngineHashNode**>(zor_calloc(count, sizeof(EngineHashNode*)));
}

} // namespace

uint32_t NextPrime(uint32_t start)
{
    // An even start moves up one, and only odd candidates and odd divisors up to half the
    // candidate are tried. Example: 1024 becomes 1025 (divisible by 5), then 1027 (13), 1029 (3),
    // and 1031 is returned.
    uint32_t candidate = start % 2 == 0 ? start + 1 : start;
    for (;; candidate += 2) {
        bool divisible = false;
        for (uint32_t divisor = 3; divisor <= candidate / 2 && !divisible; divisor += 2)
            divisible = candidate % divisor == 0;
        if (!divisible)
            return candidate;
    }
}

EngineHash* CreateEngineHash()
{
    auto* hash = static_cast<EngineHash*>(zor_calloc(1, sizeof(EngineHash)));
    if (!hash)
        return nullptr;
    hash->bucketCount = NextPrime(INITIAL_BUCKETS);
    hash->buckets = NewBuckets(hash->bucketCount);
    if (!hash->buckets) {
        zor_free(hash);
        return nullptr;
    }
    g_hashRandom = static_cast<unsigned int>(time(nullptr));
    DrawHashFactors(hash);
    return hash;
}

int AddToEngineHash(EngineHash* hash, const char* key, void* data)
{
    const uint32_t bucket = BucketOf(hash, key);
    // The chain is scanned before anything is allocated, so a duplicate key costs no memory.
    for (EngineHashNode* node = hash->buckets[bucket]; node; node = node->next) {
        if (strcmp(node->key, key) == 0)
            return HASH_EXISTS;
    }
    auto* node = static_cast<EngineHashNode*>(zor_calloc(1, sizeof(EngineHashNode)));
    // The key is copied only when the node was allocated. Either failure returns HASH_NO_MEMORY
    // with the table unchanged.
    char* copy = node ? zor_strdup(key) : nullptr;
    if (!copy) {
        zor_free(node);
        return HASH_NO_MEMORY;
    }
    node->key = copy;
    node->data = data;
    node->next = hash->buckets[bucket];
    hash->buckets[bucket] = node;
    return HASH_ADDED;
}

void* GetFromEngineHash(const EngineHash* hash, const char* key)
{
    for (EngineHashNode* node = hash->buckets[BucketOf(hash, key)]; node; node = node->next) {
        if (strcmp(node->key, key) == 0)
            return node->data;
    }
    return nullptr;
}

int ResizeEngineHash(EngineHash* hash, uint32_t size)
{
    // Only the bucket array is replaced, and nodes in the old buckets are not carried over, so the
    // table must hold no entries. The new factors come from the generator's current state, without
    // reseeding.
    const uint32_t count = NextPrime(size);
    EngineHashNode** buckets = NewBuckets(count);
    if (!buckets)
        return 0;
    zor_free(hash->buckets);
    hash->buckets = buckets;
    hash->bucketCount = count;
    DrawHashFactors(hash);
    return 1;
}

void FreeEngineHash(EngineHash* hash)
{
    if (!hash)
        return;
    // Keys are the table's own copies and are freed here; the stored references belong to the
    // caller and are left alone.
    for (uint32_t bucket = 0; bucket < hash->bucketCount; ++bucket) {
        for (EngineHashNode* node = hash->buckets[bucket]; node;) {
            EngineHashNode* next = node->next;
            zor_free(node->key);
            zor_free(node);
            node = next;
        }
    }
    zor_free(hash->buckets);
    zor_free(hash);
}

} // namespace ZorAgent
