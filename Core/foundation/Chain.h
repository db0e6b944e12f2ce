// HashChainEntry chains, shared by the auxiliary keyed containers, and a
// stable merge sort for them. A chain is linked through next (null ends it);
// the first entry's prev is the last entry, every other prev the one before.
// The caller embeds and owns the entries.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HashChainEntry {
    struct HashChainEntry* next;
    struct HashChainEntry* prev;
    void*    value;
    uint64_t hash;
} HashChainEntry;

// Negative: a sorts before b; 0 equal.
typedef int32_t (*ChainCompare)(void* a, void* b);

// Sorts the chain whose first entry is at *first by value, in place, keeping
// equal values in their order. Allocates nothing.
void Chain_sort(HashChainEntry** first, ChainCompare compare);

#ifdef __cplusplus
}
#endif
