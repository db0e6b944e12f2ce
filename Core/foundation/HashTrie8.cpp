// HashTrie8. The first interior level below a root slot reuses bits 27..29
// (so it always leads to one slot); levels then go down 3 bits at a time to
// bits 0..2. Two different 32-bit hashes in one root slot differ somewhere
// in bits 0..26, so a push-down always ends by shift 0.
#include "foundation/HashTrie8.h"
#include "foundation/chain_internal.h"

#include <string.h>

static inline bool isInterior(void* slot) { return ((uintptr_t)slot & 1) != 0; }
static inline void** interior(void* slot) { return (void**)((uintptr_t)slot & ~(uintptr_t)1); }
static inline void* tag(void** node) { return (void*)((uintptr_t)node | 1); }

void HashTrie8_init(HashTrie8* trie, NodePool* pool)
{
    memset(trie->root, 0, sizeof trie->root);
    trie->count = 0;
    trie->interiorCount = 0;
    trie->pool = pool;
}

int HashTrie8_insert(HashTrie8* trie, HashChainEntry* entry, void* value, uint64_t hash)
{
    uint32_t h = (uint32_t)hash;
    entry->value = value;
    entry->hash = h;
    void** slot = &trie->root[h >> 27];
    int shift = 27;
    while (isInterior(*slot)) {
        slot = &interior(*slot)[(h >> shift) & 7];
        shift -= 3;
    }
    HashChainEntry* leaf = (HashChainEntry*)*slot;
    if (leaf == nullptr || leaf->hash == h) {
        chain_append((HashChainEntry**)slot, entry);
        ++trie->count;
        return 1;
    }
    // Push the leaf down: one new node per level where the two hashes agree,
    // plus the node where they part. Take all nodes first so that a failed
    // allocation changes nothing.
    uint32_t lh = (uint32_t)leaf->hash;
    int levels = 1;
    for (int s = shift; s >= 0 && ((lh >> s) & 7) == ((h >> s) & 7); s -= 3)
        ++levels;
    void** nodes[16];
    for (int i = 0; i < levels; ++i) {
        nodes[i] = (void**)NodePool_alloc(trie->pool);
        if (nodes[i] == nullptr) {
            while (i-- > 0)
                NodePool_release(trie->pool, nodes[i]);
            return 0;
        }
        memset(nodes[i], 0, 8 * sizeof(void*));
    }
    for (int i = 0;; ++i) {
        void** node = nodes[i];
        *slot = tag(node);
        ++trie->interiorCount;
        uint32_t li = (lh >> shift) & 7, ei = (h >> shift) & 7;
        if (li == ei) {
            slot = &node[li];
            shift -= 3;
            continue;
        }
        node[li] = leaf;
        entry->next = nullptr;
        entry->prev = entry;
        node[ei] = entry;
        break;
    }
    ++trie->count;
    return 1;
}

// Records the slots from the root down to where the walk for h ends.
static int walk(const HashTrie8* trie, uint32_t h, void** path[16])
{
    void** slot = (void**)&trie->root[h >> 27];
    int shift = 27, n = 0;
    path[n++] = slot;
    while (isInterior(*slot) && n < 16) {
        slot = &interior(*slot)[(h >> shift) & 7];
        shift -= 3;
        path[n++] = slot;
    }
    return n;
}

HashChainEntry* HashTrie8_find(const HashTrie8* trie, uint64_t hash)
{
    uint32_t h = (uint32_t)hash;
    void** path[16];
    int n = walk(trie, h, path);
    HashChainEntry* leaf = (HashChainEntry*)*path[n - 1];
    return (leaf && !isInterior(leaf) && leaf->hash == h) ? leaf : nullptr;
}

static void* removeFrom(HashTrie8* trie, uint32_t h, HashChainEntry* entry)
{
    void** path[16];
    int n = walk(trie, h, path);
    void** slot = path[n - 1];
    HashChainEntry* head = (HashChainEntry*)*slot;
    if (head == nullptr || isInterior(head) || head->hash != h)
        return nullptr;
    if (entry == nullptr)
        entry = head;
    if (entry != head || head->next != nullptr) {
        chain_unlink((HashChainEntry**)slot, entry);
        --trie->count;
        return entry->value;
    }
    *slot = nullptr;
    --trie->count;
    // Collapse from the deepest node up while a node has no interior child
    // and at most one leaf.
    for (int j = n - 1; j >= 1; --j) {
        void** node = interior(*path[j - 1]);
        void* only = nullptr;
        int children = 0;
        bool tagged = false;
        for (int i = 0; i < 8; ++i) {
            if (node[i]) {
                ++children;
                only = node[i];
                tagged = tagged || isInterior(node[i]);
            }
        }
        if (tagged || children > 1)
            break;
        *path[j - 1] = only;
        NodePool_release(trie->pool, node);
        --trie->interiorCount;
    }
    return entry->value;
}

void* HashTrie8_removeHash(HashTrie8* trie, uint64_t hash) { return removeFrom(trie, (uint32_t)hash, nullptr); }

void* HashTrie8_removeEntry(HashTrie8* trie, HashChainEntry* entry)
{
    return removeFrom(trie, (uint32_t)entry->hash, entry);
}

uint64_t HashTrie8_memorySize(const HashTrie8* trie) { return trie->count * 32 + trie->interiorCount * 64; }
