// Chain linking shared by the keyed containers (not a public interface).
#pragma once
#include "foundation/Chain.h"

// Appends e at the tail of the chain whose first entry is *head.
static inline void chain_append(HashChainEntry** head, HashChainEntry* e)
{
    HashChainEntry* first = *head;
    e->next = nullptr;
    if (first == nullptr) {
        e->prev = e;
        *head = e;
    } else {
        HashChainEntry* tail = first->prev;
        e->prev = tail;
        first->prev = e;
        tail->next = e;
    }
}

// Unlinks e, which must be in the chain whose first entry is *head.
static inline void chain_unlink(HashChainEntry** head, HashChainEntry* e)
{
    HashChainEntry* first = *head;
    if (e->next)
        e->next->prev = e->prev;
    else
        first->prev = e->prev;
    if (e == first)
        *head = e->next;
    else
        e->prev->next = e->next;
}
