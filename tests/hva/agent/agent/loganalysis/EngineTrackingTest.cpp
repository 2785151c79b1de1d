// The resource-tracking shim: tables, overflow blocks, release order and the
// checked closes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/TempDir.h"

#include "EngineTestSupport.h"

using namespace ZorAgent;

namespace {

// Every value handed to the release callback is appended here, so the test can count how often
// each value was released; the test clears it before tracking anything.
std::vector<void*> g_released;

// This is the table's release callback. It records the value instead of freeing it, because the
// tracked values are not real allocations.
void RecordRelease(void* value)
{
    g_released.push_back(value);
}

// Values that all fall into bucket 0 of a four-bucket table.
void* SameBucketValue(int k)
{
    // The values are only compared and never dereferenced, so they need not point at memory. For
    // example, k=0 gives 32, k=3 gives 128 and k=99 gives 3200.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(k + 1) * 32);
}

// The fixture adds nothing of its own. m_warnings, OpenDescriptors and TrackedCount come from
// CEngineTest.
class EngineTrackingTest : public HvaTest::CEngineTest {};

} // namespace

TEST_F(EngineTrackingTest, ChainsOverflowBlocksAndReleasesEveryValueOnce)
{
    // Zero-initialised, each bucket's first block has empty slots and a null next pointer. Only
    // overflow blocks are chained on through next.
    EngineTrackingBlock buckets[4] = {};
    // The table starts with count 0 and four buckets. Every value released through it goes to
    // RecordRelease.
    EngineTrackingTable table{0, 4, buckets, RecordRelease};
    g_released.clear();

    // Track hands its argument back, so a call can wrap an allocation in place.
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(zor_Track(&table, SameBucketValue(k)), SameBucketValue(k));
    // A null value is returned unchanged and is not counted, so the count stays at 20.
    EXPECT_EQ(zor_Track(&table, nullptr), nullptr);
    EXPECT_EQ(table.count, 20);
    // Twenty values need the static block and two further ones.
    ASSERT_NE(buckets[0].next, nullptr);
    // Two blocks would not hold twenty values and three do. So a block holds between seven and
    // nine slots.
    ASSERT_NE(buckets[0].next->next, nullptr);
    EXPECT_EQ(buckets[0].next->next->next, nullptr);

    zor_Untrack(&table, SameBucketValue(3));
    zor_Untrack(&table, SameBucketValue(15));
    // Untracking a value that was never tracked, or null, changes nothing. Only the removals of
    // k=3 and k=15 lower the count from 20 to 18.
    zor_Untrack(&table, SameBucketValue(99));   // never tracked
    zor_Untrack(&table, nullptr);
    EXPECT_EQ(table.count, 18);
    // A freed slot is used again before a new block would be.
    zor_Track(&table, SameBucketValue(40));
    // k=3 was the fourth value tracked and sat in slot 3 of the static block. Value 40 takes that
    // emptied slot instead of going after k=19 in the last overflow block.
    EXPECT_EQ(buckets[0].slots[3], SameBucketValue(40));

    // ReleaseAll passes each tracked value to the callback, sets the count to zero and unlinks the
    // overflow blocks, leaving next null.
    zor_ReleaseAll(&table);
    EXPECT_EQ(table.count, 0);
    // 19 is the 18 values left after the untracks plus value 40.
    EXPECT_EQ(g_released.size(), 19u);
    EXPECT_EQ(buckets[0].next, nullptr);
    for (int k = 0; k < 20; ++k) {
        // Each original value is released exactly once, except the two untracked ones, which are
        // never released.
        const bool expected = k != 3 && k != 15;
        EXPECT_EQ(std::count(g_released.begin(), g_released.end(), SameBucketValue(k)), expected ? 1 : 0) << k;
    }
}

TEST_F(EngineTrackingTest, ResetEngineReleasesMemoryStreamsAndDescriptors)
{
    HvaTest::CTempDir dir;
    HvaTest::WriteFileBytes(dir.File("a.log"), "line\n");
    // This snapshot lets the test prove that ResetEngine closes exactly the descriptors opened
    // below and no others.
    const auto before = OpenDescriptors();

    // 3000 allocations in one table force long overflow chains in its buckets.
    for (int i = 0; i < 3000; ++i)
        ASSERT_NE(zor_malloc(16 + i % 64), nullptr);
    ASSERT_NE(zor_calloc(4, 8), nullptr);
    ASSERT_NE(zor_strdup("text"), nullptr);
    ASSERT_NE(zor_realloc(nullptr, 100), nullptr);
    ASSERT_NE(zor_fopen(dir.File("a.log").c_str(), "rb"), nullptr);
    ASSERT_NE(zor_fopen(dir.File("a.log").c_str(), "rb"), nullptr);
    for (int i = 0; i < 6; ++i)
        ASSERT_GE(zor_TrackHandle(open(dir.File("a.log").c_str(), O_RDONLY | O_CLOEXEC)), 0);
    // 3003 counts the 3000 mallocs plus calloc, strdup and realloc(nullptr). So a realloc of null
    // is tracked as a new block.
    EXPECT_EQ(g_EngineMemoryTable.count, 3003);
    EXPECT_EQ(g_EngineFileTable.count, 2);
    EXPECT_EQ(g_EngineHandleTable.count, 6);
    EXPECT_NE(OpenDescriptors(), before);

    // ResetEngine empties all three tables. It closes the streams and descriptors, which brings
    // the descriptor set back to the snapshot. Every close succeeds here, so no warning is logged.
    ResetEngine();
    EXPECT_EQ(g_EngineMemoryTable.count, 0);
    EXPECT_EQ(g_EngineFileTable.count, 0);
    EXPECT_EQ(g_EngineHandleTable.count, 0);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(m_warnings.empty());
}

TEST_F(EngineTrackingTest, ReallocFreeAndCloseKeepTheCountsExact)
{
    HvaTest::CTempDir dir;
    HvaTest::WriteFileBytes(dir.File("a.log"), "");

    void* block = zor_malloc(8);
    // Growing to 100000 bytes may move the block. The count stays 1, so the old pointer is
    // untracked and the returned one tracked in its place.
    block = zor_realloc(block, 100000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(g_EngineMemoryTable.count, 1);
    zor_free(block);
    // Freeing null is ignored and does not lower the count.
    zor_free(nullptr);
    EXPECT_EQ(g_EngineMemoryTable.count, 0);

    FILE* stream = zor_fopen(dir.File("a.log").c_str(), "rb");
    // A failed open returns null and adds nothing to the file table.
    EXPECT_EQ(zor_fopen(dir.File("missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(g_EngineFileTable.count, 1);
    EXPECT_EQ(zor_fclose(stream), 0);
    EXPECT_EQ(g_EngineFileTable.count, 0);

    // The invalid handle is returned as given and not tracked.
    EXPECT_EQ(zor_TrackHandle(ENGINE_INVALID_HANDLE), ENGINE_INVALID_HANDLE);
    EXPECT_EQ(g_EngineHandleTable.count, 0);
    const EngineHandle handle = zor_TrackHandle(open(dir.File("a.log").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(g_EngineHandleTable.count, 1);
    // A successful close returns 0 and removes the handle from the table.
    EXPECT_EQ(zor_CloseHandle(handle), 0);
    EXPECT_EQ(g_EngineHandleTable.count, 0);
    // Closing a handle that is no longer tracked returns -1 and leaves the count alone.
    EXPECT_EQ(zor_CloseHandle(handle), -1);
    EXPECT_EQ(g_EngineHandleTable.count, 0);
}

TEST_F(EngineTrackingTest, FailedClosesAreReportedAndTheReleaseGoesOn)
{
    HvaTest::CTempDir dir;
    HvaTest::WriteFileBytes(dir.File("a.log"), "");
    const auto before = OpenDescriptors();

    // Descriptors closed behind the engine's back make the release's closes fail.
    FILE* stream = zor_fopen(dir.File("a.log").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    const EngineHandle stale = zor_TrackHandle(open(dir.File("a.log").c_str(), O_RDONLY | O_CLOEXEC));
    const EngineHandle good = zor_TrackHandle(open(dir.File("a.log").c_str(), O_RDONLY | O_CLOEXEC));
    // Closing the stream's descriptor underneath it makes the later fclose in the release fail.
    close(fileno(stream));
    // The tracked handle now names a closed descriptor, so its close reports EBADF.
    close(stale);

    // ReleaseTracking warns on each failed close and goes on, so the good handle is still closed
    // and every table ends empty.
    zor_ReleaseTracking();
    // The stream's warning comes before the handle's, so files are released before handles. The
    // file warning carries fclose's -1, while the handle warning carries the error number.
    ASSERT_EQ(m_warnings.size(), 2u);
    char expected[64];
    snprintf(expected, sizeof expected, "error on file=%p close rc=-1", static_cast<void*>(stream));
    EXPECT_EQ(m_warnings[0], expected);
    snprintf(expected, sizeof expected, "error on handle=%p close rc=%d",
             reinterpret_cast<void*>(static_cast<intptr_t>(stale)), EBADF);
    EXPECT_EQ(m_warnings[1], expected);
    // F_GETFD returning -1 shows the good descriptor was closed despite the earlier failures.
    EXPECT_EQ(fcntl(good, F_GETFD), -1);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(TrackedCount(), 0);
}
