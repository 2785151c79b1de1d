// Resource tracking of the log inspection engine: every block the engine
// allocates, every stream it opens and every descriptor it holds is recorded
// here, so that one call releases all of it after a run or before a fatal error
// is reported, and the next run in the same process starts from nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ZorAgent {

// Seven pointer slots and the link to the next block of the same bucket.
struct EngineTrackingBlock {
    void* slots[7];
    EngineTrackingBlock* next;
};
static_assert(sizeof(EngineTrackingBlock) == 64, "a tracking block is 64 bytes");

// A hash table of tracked values; the first block of each bucket is static,
// further blocks come from the C library and are zeroed.
struct EngineTrackingTable {
    int32_t count;
    uint32_t bucketCount;                 // a power of two
    EngineTrackingBlock* buckets;
    void (*release)(void* value);
};

// The three tables: memory blocks, C streams, descriptors.
extern EngineTrackingTable g_EngineMemoryTable;
extern EngineTrackingTable g_EngineFileTable;
extern EngineTrackingTable g_EngineHandleTable;

// A Windows handle of the engine is a file descriptor here.
using EngineHandle = int;
constexpr EngineHandle ENGINE_INVALID_HANDLE = -1;

// Records a non-null value and returns it; no memory for a further block of
// its bucket is a fatal engine error.
void* zor_Track(EngineTrackingTable* table, void* value);
// Forgets a value; one the table does not hold changes nothing.
void zor_Untrack(EngineTrackingTable* table, void* value);
// Releases every value, frees the further blocks and leaves the table empty.
void zor_ReleaseAll(EngineTrackingTable* table);

void zor_InitTracking();
// Releases memory, then streams, then descriptors.
void zor_ReleaseTracking();

void* zor_malloc(size_t size);
void* zor_calloc(size_t count, size_t size);
char* zor_strdup(const char* text);
void* zor_realloc(void* block, size_t size);
void zor_free(void* block);

FILE* zor_fopen(const char* path, const char* mode);
// A stream over a descriptor the caller opened (on failure the descriptor is
// closed and null returned).
FILE* zor_fdopen(int descriptor, const char* mode);
int zor_fclose(FILE* stream);

// Tracks a descriptor (the invalid value is not tracked) and returns it.
EngineHandle zor_TrackHandle(EngineHandle handle);
// Untracks and closes the descriptor: 0, or -1 when the close failed.
int zor_CloseHandle(EngineHandle handle);
// Untracks the descriptor only: something else (a stream) closes it.
void zor_UntrackHandle(EngineHandle handle);

} // namespace ZorAgent
