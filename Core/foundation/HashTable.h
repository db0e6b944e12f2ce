// HashTable: an intrusive map from 64-bit hashes to caller-owned records.
// The caller embeds a HashTableEntry in each record; the table never
// allocates per entry. Linear hashing grows and shrinks it one bucket split
// or merge at a time, and the bucket directory is a list of segments whose
// sizes double, so growing never moves a bucket. At least 64 buckets.
#pragma once
#include <stdint.h>
#include "foundation/Chain.h"

#ifdef __cplusplus
extern "C" {
#endif

// Buckets are chains (Chain.h) and keep insertion order: the first entry's
// prev is the tail, next is null for the last entry of its bucket.
typedef HashChainEntry HashTableEntry;

enum { kHashTableStable = 0, kHashTableGrowing = 1, kHashTableShrinking = 2 };

typedef struct HashTable {
    // Bucket i lives in segment k = highest set bit of (i | 1). Segments 0..5
    // all designate the first block (buckets 0..63); segment k >= 6 holds
    // buckets 2^k .. 2^(k+1)-1 and is stored biased by -2^k buckets, so that
    // bucket i is at segments[k] + i (address arithmetic only).
    HashTableEntry** segments[64];
    uint64_t capacity;    // 2^segmentCount
    uint64_t mask;        // capacity - 1
    uint64_t oldCapacity; // growing: before the doubling; shrinking: capacity / 2
    uint64_t oldMask;
    uint64_t splitIndex;  // buckets below it are split (growing) / not yet merged (shrinking)
    uint64_t count;
    uint32_t segmentCount;
    uint32_t state;
} HashTable;

// 0 marks the wanted value.
typedef int (*HashTableMatch)(void* user, void* value);

void HashTable_init(HashTable* t);
void HashTable_deinit(HashTable* t);
void HashTable_insert(HashTable* t, HashTableEntry* entry, void* value, uint64_t hash);
void* HashTable_remove(HashTable* t, HashTableEntry* entry);
// A null match accepts the first entry of that hash.
void* HashTable_removeMatching(HashTable* t, HashTableMatch match, void* user, uint64_t hash);
void* HashTable_find(const HashTable* t, uint64_t hash, HashTableMatch match, void* user);
// The callbacks must not insert or remove.
void HashTable_forEach(const HashTable* t, void (*fn)(void* user, void* value), void* user);
void HashTable_forEachValue(const HashTable* t, void (*fn)(void* value));
uint64_t HashTable_memorySize(const HashTable* t);
// The bucket a hash is filed in now.
uint64_t HashTable_bucketIndex(const HashTable* t, uint64_t hash);

#ifdef __cplusplus
}
#endif
