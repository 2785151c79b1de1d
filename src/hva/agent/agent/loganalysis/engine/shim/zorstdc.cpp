/*
 * Records every block, C stream and descriptor the engine obtains in one of three hash tables, so
 * that one call can release them all. Each table hashes a value's address into a fixed array of
 * static first blocks, and each bucket chains further 64-byte blocks taken from calloc once its
 * seven slots are full. The zor_ wrappers call the C library and then track or untrack the result;
 * a tracked value must be untracked before it is freed or closed. zor_ReleaseAll hands each value
 * still held to the table's release function and leaves every bucket empty.
 */
#include "loganalysis/engine/shim/zorstdc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "loganalysis/engine/EngineHost.h"

namespace ZorAgent {

namespace {

// The path and line the out-of-memory message has always named.
constexpr const char* SHIM_SOURCE = "loganalysis/engine/shim/zorstdc.cpp";
constexpr int SHIM_TRACK_LINE = 86;

// Each count must be a power of two, because BucketOf masks the hash with the count minus one.
constexpr uint32_t MEMORY_BUCKETS = 1024;
constexpr uint32_t FILE_BUCKETS = 8;
constexpr uint32_t HANDLE_BUCKETS = 4;

// The first block of each bucket lives here and is never freed; only chained blocks are.
EngineTrackingBlock g_memoryBuckets[MEMORY_BUCKETS];
EngineTrackingBlock g_fileBuckets[FILE_BUCKETS];
EngineTrackingBlock g_handleBuckets[HANDLE_BUCKETS];

// Descriptor 0 is a valid handle but an empty slot is null: slots hold the
// descriptor plus one.
void* HandleSlot(EngineHandle handle)
{
    // For example, descriptor 0 becomes slot value 1, while ENGINE_INVALID_HANDLE (-1) would
    // become null, which zor_Track ignores.
    return reinterpret_cast<void*>(static_cast<intptr_t>(handle) + 1);
}

EngineHandle SlotHandle(void* slot)
{
    return static_cast<EngineHandle>(reinterpret_cast<intptr_t>(slot) - 1);
}

EngineTrackingBlock* BucketOf(EngineTrackingTable* table, void* value)
{
    // Dropping three bits spreads 8-byte-aligned addresses: 0x1040 gives 0x208, that is bucket 520
    // of 1024. Handle slots 1 to 7 (descriptors 0 to 6) all land in bucket 0.
    const uintptr_t hash = reinterpret_cast<uintptr_t>(value) >> 3;
    return &table->buckets[hash & (table->bucketCount - 1)];
}

void ReleaseFile(void* value)
{
    // The stream is gone once closed: its address is written down before.
    char address[32];
    snprintf(address, sizeof address, "%p", value);
    // The pointer is not used again after fclose, whatever its result.
    const int rc = fclose(static_cast<FILE*>(value));
    if (rc != 0)
        EngineError("error on file=%s close rc=%d", address, rc);
}

void ReleaseHandle(void* value)
{
    const EngineHandle handle = SlotHandle(value);
    // The errno value is reported as the rc.
    if (close(handle) != 0)
        EngineError("error on handle=%p close rc=%d", reinterpret_cast<void*>(static_cast<intptr_t>(handle)), errno);
}

void InitTable(EngineTrackingTable* table, EngineTrackingBlock* buckets, uint32_t count, void (*release)(void*))
{
    // All slots become empty and all next links null.
    memset(buckets, 0, sizeof(EngineTrackingBlock) * count);
    table->count = 0;
    table->bucketCount = count;
    table->buckets = buckets;
    table->release = release;
}

} // namespace

// Static initialisation makes the tables usable even before zor_InitTracking is called.
EngineTrackingTable g_EngineMemoryTable = {0, MEMORY_BUCKETS, g_memoryBuckets, free};
EngineTrackingTable g_EngineFileTable = {0, FILE_BUCKETS, g_fileBuckets, ReleaseFile};
EngineTrackingTable g_EngineHandleTable = {0, HANDLE_BUCKETS, g_handleBuckets, ReleaseHandle};

void* zor_Track(EngineTrackingTable* table, void* value)
{
    // A null result from a failed malloc, strdup or fopen passes through untracked, so the
    // wrappers return it unchanged.
    if (!value)
        return value;
    // Duplicates are not checked: a value tracked twice takes two slots and counts twice.
    table->count++;
    EngineTrackingBlock* block = BucketOf(table, value);
    for (;;) {
        // Holes left by zor_Untrack are refilled here, since the scan always starts at the
        // bucket's first block.
        for (void*& slot : block->slots) {
            if (!slot) {
                slot = value;
                return value;
            }
        }
        if (!block->next)
            break;
        block = block->next;
    }
    // calloc leaves the new block's other six slots and its link null.
    auto* added = static_cast<EngineTrackingBlock*>(calloc(1, sizeof(EngineTrackingBlock)));
    if (!added)
        EngineFatal("%s:%d:OutofMemory", SHIM_SOURCE, SHIM_TRACK_LINE);
    added->slots[0] = value;
    // The new block is appended at the end of the chain.
    block->next = added;
    return value;
}

void zor_Untrack(EngineTrackingTable* table, void* value)
{
    if (!value)
        return;
    // Only the chain of the value's own bucket is searched, and only its first matching slot is
    // cleared.
    for (EngineTrackingBlock* block = BucketOf(table, value); block; block = block->next) {
        for (void*& slot : block->slots) {
            if (slot == value) {
                slot = nullptr;
                // Only a value that was held is counted off, so the count stays
                // the number of values the table holds.
                table->count--;
                return;
            }
        }
    }
}

void zor_ReleaseAll(EngineTrackingTable* table)
{
    for (uint32_t bucket = 0; bucket < table->bucketCount; ++bucket) {
        EngineTrackingBlock* const first = &table->buckets[bucket];
        // Chained blocks are freed as the walk goes; the static first block is only cleared.
        for (EngineTrackingBlock* block = first; block;) {
            for (void* slot : block->slots) {
                if (slot)
                    table->release(slot);
            }
            // The link is read before the block is freed.
            EngineTrackingBlock* next = block->next;
            if (block != first)
                free(block);
            block = next;
        }
        // Clearing the first block empties its slots and cuts the link to the blocks just freed.
        memset(first, 0, sizeof(EngineTrackingBlock));
    }
    table->count = 0;
}

void zor_InitTracking()
{
    InitTable(&g_EngineMemoryTable, g_memoryBuckets, MEMORY_BUCKETS, free);
    InitTable(&g_EngineFileTable, g_fileBuckets, FILE_BUCKETS, ReleaseFile);
    InitTable(&g_EngineHandleTable, g_handleBuckets, HANDLE_BUCKETS, ReleaseHandle);
}

void zor_ReleaseTracking()
{
    // Memory goes first, then streams, then descriptors.
    zor_ReleaseAll(&g_EngineMemoryTable);
    zor_ReleaseAll(&g_EngineFileTable);
    zor_ReleaseAll(&g_EngineHandleTable);
}

void* zor_malloc(size_t size)
{
    return zor_Track(&g_EngineMemoryTable, malloc(size));
}

void* zor_calloc(size_t count, size_t size)
{
    return zor_Track(&g_EngineMemoryTable, calloc(count, size));
}

char* zor_strdup(const char* text)
{
    return static_cast<char*>(zor_Track(&g_EngineMemoryTable, strdup(text)));
}

void* zor_realloc(void* block, size_t size)
{
    // The block is forgotten before realloc, because realloc may move it or free it.
    zor_Untrack(&g_EngineMemoryTable, block);
    void* moved = realloc(block, size);
    // A failed realloc leaves the old block in place: it stays tracked, or a
    // reset could no longer release it.
    if (!moved && size != 0)
        zor_Track(&g_EngineMemoryTable, block);
    // With a failed realloc of size 100, the old block is tracked again, and null is returned
    // untracked. With size 0 the old block is not tracked again.
    return zor_Track(&g_EngineMemoryTable, moved);
}

void zor_free(void* block)
{
    zor_Untrack(&g_EngineMemoryTable, block);
    // A block the table does not hold is still freed.
    free(block);
}

FILE* zor_fopen(const char* path, const char* mode)
{
    return static_cast<FILE*>(zor_Track(&g_EngineFileTable, fopen(path, mode)));
}

FILE* zor_fdopen(int descriptor, const char* mode)
{
    FILE* stream = fdopen(descriptor, mode);
    // The descriptor is closed here, so the caller does not close it on a null result.
    if (!stream)
        close(descriptor);
    return static_cast<FILE*>(zor_Track(&g_EngineFileTable, stream));
}

int zor_fclose(FILE* stream)
{
    zor_Untrack(&g_EngineFileTable, stream);
    // The stream is untracked before fclose, so a reset cannot close it a second time.
    return fclose(stream);
}

EngineHandle zor_TrackHandle(EngineHandle handle)
{
    if (handle != ENGINE_INVALID_HANDLE)
        zor_Track(&g_EngineHandleTable, HandleSlot(handle));
    return handle;
}

int zor_CloseHandle(EngineHandle handle)
{
    zor_UntrackHandle(handle);
    // Any failure of close collapses to -1.
    return close(handle) == 0 ? 0 : -1;
}

void zor_UntrackHandle(EngineHandle handle)
{
    // HandleSlot maps the descriptor exactly as zor_TrackHandle stored it.
    zor_Untrack(&g_EngineHandleTable, HandleSlot(handle));
}

} // namespace ZorAgent
