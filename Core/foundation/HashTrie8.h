// HashTrie8 and HashTrie4: intrusive hash tries keyed by 32-bit hashes.
// HashTrie8: 32 root slots (hash bits 27..31), then interior nodes of 8
// slots (3 bits a level) taken from a caller's NodePool of 64-byte blocks;
// a slot holds null, a chain head (a leaf) or an interior node tagged with
// bit 0. HashTrie4: 64 root slots (bits 26..31); every chain head is itself
// a node with 4 children (2 bits a level), so there are no interior nodes.
// Entries with one hash form a chain; the head is the earliest still there.
#pragma once
#include <stdint.h>
#include "foundation/Chain.h"
#include "foundation/NodePool.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HashTrie8 {
    void*     root[32];
    uint64_t  count;
    uint64_t  interiorCount;
    NodePool* pool; // 64-byte blocks, at least 8-aligned
} HashTrie8;

typedef struct HashTrie4Entry {
    struct HashTrie4Entry* next;
    struct HashTrie4Entry* prev;
    void* value;
    struct HashTrie4Entry* children[4]; // meaningful in a chain head only
    uint64_t hash;
} HashTrie4Entry;

typedef struct HashTrie4 {
    HashTrie4Entry* root[64];
    uint64_t count;
} HashTrie4;

// Hashes are taken as 32-bit values (higher bits are dropped).
void HashTrie8_init(HashTrie8* trie, NodePool* pool);
// 1, or 0 when an interior node could not be allocated (nothing changes).
int HashTrie8_insert(HashTrie8* trie, HashChainEntry* entry, void* value, uint64_t hash);
HashChainEntry* HashTrie8_find(const HashTrie8* trie, uint64_t hash);
void* HashTrie8_removeHash(HashTrie8* trie, uint64_t hash);
void* HashTrie8_removeEntry(HashTrie8* trie, HashChainEntry* entry);
uint64_t HashTrie8_memorySize(const HashTrie8* trie);

void HashTrie4_init(HashTrie4* trie);
void HashTrie4_insert(HashTrie4* trie, HashTrie4Entry* entry, void* value, uint64_t hash);
HashTrie4Entry* HashTrie4_find(const HashTrie4* trie, uint64_t hash);
void* HashTrie4_removeHash(HashTrie4* trie, uint64_t hash);
void* HashTrie4_removeEntry(HashTrie4* trie, HashTrie4Entry* entry);
uint64_t HashTrie4_memorySize(const HashTrie4* trie);

#ifdef __cplusplus
}
#endif
