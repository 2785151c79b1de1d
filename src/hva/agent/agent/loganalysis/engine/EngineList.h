// The engine's doubly linked list with an optional maximum size: the histories
// of matched events, the rule lists of group correlation and the most recent
// first-time-seen keys. Nodes come from the tracked allocator, so a reset
// releases every list with everything else.
#pragma once

#include <cstdint>

namespace ZorAgent {

struct EngineListNode {
    EngineListNode* next;        // towards the newest end
    EngineListNode* previous;    // towards the oldest end
    void* data;
};

struct EngineList {
    EngineListNode* first;       // oldest
    EngineListNode* last;        // newest
    EngineListNode* current;
    int32_t count;
    int32_t maxSize;             // 0: unlimited
    void (*freeData)(void* data);
};

// An empty list, or null when the allocation fails.
EngineList* CreateEngineList();
// Appends at the newest end, dropping (and freeing the data of) the oldest node
// when the maximum is passed. 1, or 0 with the list unchanged when no node can
// be allocated.
int AddToEngineList(EngineList* list, void* data);
// Unlinks and frees the oldest node, not its data.
void DeleteOldestFromEngineList(EngineList* list);
// Unlinks and frees the node; its successor becomes the current node.
void DeleteFromEngineList(EngineList* list, EngineListNode* node);

} // namespace ZorAgent
