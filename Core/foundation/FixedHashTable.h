// FixedHashTable and ResizingHashTable: intrusive chained hash tables over
// HashChainEntry, the bucket of hash h being h & mask. The fixed table keeps
// its bucket count; the resizing one doubles when the entries reach half the
// buckets and halves (never below 16) when they fall to an eighth, rehashing
// the whole table at once. Entries belong to the caller.
#pragma once
#include <stdint.h>
#include "foundation/Chain.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0 marks the wanted value.
typedef int32_t (*KeyedMatch)(void* userdata, void* value);

typedef struct FixedHashTable {
    HashChainEntry** buckets;
    uint64_t bucketCount; // a power of two, at least 16
    uint64_t mask;
    uint64_t count;
} FixedHashTable;

typedef struct ResizingHashTable {
    HashChainEntry** buckets;
    uint64_t bucketCount;
    uint64_t mask;
    uint64_t count;
    uint32_t bits;      // log2(bucketCount), at least 4
    uint32_t iterating; // shrinking waits while a forEach runs
} ResizingHashTable;

// 1, or 0 when the buckets cannot be allocated (the table is then unusable).
int FixedHashTable_init(FixedHashTable* t, uint64_t n);
void FixedHashTable_deinit(FixedHashTable* t);
void FixedHashTable_insert(FixedHashTable* t, HashChainEntry* entry, void* value, uint64_t hash);
void* FixedHashTable_remove(FixedHashTable* t, HashChainEntry* entry);
void* FixedHashTable_removeMatching(FixedHashTable* t, KeyedMatch match, void* userdata, uint64_t hash);
// fn may remove the entry it is given.
void FixedHashTable_forEachValue(FixedHashTable* t, void (*fn)(void* value));
void FixedHashTable_forEach(FixedHashTable* t, void (*fn)(void* userdata, void* value), void* userdata);
uint64_t FixedHashTable_memorySize(const FixedHashTable* t);

int ResizingHashTable_init(ResizingHashTable* t);
void ResizingHashTable_deinit(ResizingHashTable* t);
void ResizingHashTable_insert(ResizingHashTable* t, HashChainEntry* entry, void* value, uint64_t hash);
void* ResizingHashTable_remove(ResizingHashTable* t, HashChainEntry* entry);
void* ResizingHashTable_removeMatching(ResizingHashTable* t, KeyedMatch match, void* userdata, uint64_t hash);
void ResizingHashTable_forEachValue(ResizingHashTable* t, void (*fn)(void* value));
void ResizingHashTable_forEach(ResizingHashTable* t, void (*fn)(void* userdata, void* value), void* userdata);
uint64_t ResizingHashTable_memorySize(const ResizingHashTable* t);

#ifdef __cplusplus
}
#endif
