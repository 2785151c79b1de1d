// The engine's bounded doubly linked list.
#include <vector>

#include "loganalysis/engine/EngineList.h"

#include "EngineTestSupport.h"

using namespace ZorAgent;

namespace {

// A global, because freeData takes a captureless lambda that cannot capture the test's state.
std::vector<void*> g_freed;

class EngineListTest : public HvaTest::CEngineTest {
protected:
    // Stores a small integer as a pointer; the list never dereferences its data, so these values
    // only need to compare equal.
    static void* Data(int n) { return reinterpret_cast<void*>(static_cast<intptr_t>(n)); }

    // The data from oldest to newest, checked against the newest-to-oldest links.
    static std::vector<void*> Contents(const EngineList* list)
    {
        std::vector<void*> forward;
        for (const EngineListNode* node = list->first; node; node = node->next)
            forward.push_back(node->data);
        std::vector<void*> backward;
        for (const EngineListNode* node = list->last; node; node = node->previous)
            backward.insert(backward.begin(), node->data);
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(static_cast<size_t>(list->count), forward.size());
        return forward;
    }
};

} // namespace

TEST_F(EngineListTest, MaximumSizeDropsTheOldestAndFreesItsData)
{
    EngineList* list = CreateEngineList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->count, 0);
    list->maxSize = 3;
    list->freeData = [](void* data) { g_freed.push_back(data); };
    g_freed.clear();

    // The fourth add goes past maxSize 3, so the oldest node (1) is dropped and its data is passed
    // to freeData; the add still reports 1.
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(AddToEngineList(list, Data(n)), 1);
    EXPECT_EQ(Contents(list), (std::vector<void*>{Data(2), Data(3), Data(4)}));
    EXPECT_EQ(g_freed, std::vector<void*>{Data(1)});
}

TEST_F(EngineListTest, UnlimitedListKeepsEverything)
{
    // With maxSize left unset, all 50 additions are kept in insertion order.
    EngineList* list = CreateEngineList();
    for (int n = 1; n <= 50; ++n)
        AddToEngineList(list, Data(n));
    EXPECT_EQ(list->count, 50);
    EXPECT_EQ(list->first->data, Data(1));
    EXPECT_EQ(list->last->data, Data(50));
}

TEST_F(EngineListTest, DeletingNodesRelinksTheNeighbours)
{
    EngineList* list = CreateEngineList();
    for (int n = 1; n <= 4; ++n)
        AddToEngineList(list, Data(n));

    EngineListNode* second = list->first->next;
    // Deleting a node leaves current on its successor, here 3.
    DeleteFromEngineList(list, second);
    EXPECT_EQ(Contents(list), (std::vector<void*>{Data(1), Data(3), Data(4)}));
    EXPECT_EQ(list->current->data, Data(3));

    // The last node has no successor, so current becomes null.
    DeleteFromEngineList(list, list->last);
    EXPECT_EQ(list->current, nullptr);
    DeleteOldestFromEngineList(list);
    EXPECT_EQ(Contents(list), std::vector<void*>{Data(3)});

    DeleteFromEngineList(list, list->first);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    EXPECT_EQ(list->count, 0);
    // All freed nodes leave the tracked memory; only the list's own allocation remains.
    EXPECT_EQ(g_EngineMemoryTable.count, 1) << "only the list itself is left";
}

TEST_F(EngineListTest, DeletingTheOldestOfAnEmptyListReportsAndChangesNothing)
{
    EngineList* list = CreateEngineList();
    // On an empty list the call issues one warning and leaves the list as it was.
    DeleteOldestFromEngineList(list);
    ASSERT_EQ(m_warnings.size(), 1u);
    EXPECT_EQ(m_warnings[0], "HVA: No Oldest node to delete");
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->first, nullptr);
}
