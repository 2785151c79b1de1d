/*
 * Maintains doubly linked lists in tracked memory, oldest first and newest last. Every removal
 * goes through Unlink, which repairs both ends and the count, and forgets the current node if it
 * is the one removed. Only the trimming in AddToEngineList calls freeData; the two delete
 * functions leave the data to the caller.
 */
#include "loganalysis/engine/EngineList.h"

#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

namespace {

void Unlink(EngineList* list, EngineListNode* node)
{
    if (node->previous)
        node->previous->next = node->next;
    else
        list->first = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        list->last = node->previous;
    if (list->current == node)
        list->current = nullptr;
    list->count--;
}

} // namespace

EngineList* CreateEngineList()
{
    return static_cast<EngineList*>(zor_calloc(1, sizeof(EngineList)));
}

int AddToEngineList(EngineList* list, void* data)
{
    auto* node = static_cast<EngineListNode*>(zor_calloc(1, sizeof(EngineListNode)));
    if (!node) {
        EngineError("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
        return 0;
    }
    node->data = data;
    node->previous = list->last;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    list->count++;

    // Trimming happens after the append. Example: with maxSize 2, a third add drops the first node
    // and the count stays 2.
    if (list->maxSize > 0 && list->count > list->maxSize) {
        EngineListNode* oldest = list->first;
        if (list->freeData)
            list->freeData(oldest->data);
        Unlink(list, oldest);
        zor_free(oldest);
    }
    return 1;
}

void DeleteOldestFromEngineList(EngineList* list)
{
    EngineListNode* oldest = list->first;
    if (!oldest) {
        EngineError("%s: No Oldest node to delete", ENGINE_TAG);
        return;
    }
    Unlink(list, oldest);
    zor_free(oldest);
}

void DeleteFromEngineList(EngineList* list, EngineListNode* node)
{
    EngineListNode* successor = node->next;
    Unlink(list, node);
    zor_free(node);
    // Set after Unlink so a walk can go on from the node after the deleted one. It is null when
    // the newest node was deleted.
    list->current = successor;
}

} // namespace ZorAgent
