// HashTrie4. The walk enters child (h >> shift) & 3 with shift 26, 24, ...,
// 0: a node met on the walk agrees with h on every bit above the current
// level, so the walk ends at an equal hash or an empty slot by shift 0.
#include "foundation/HashTrie8.h"

#include <string.h>

void HashTrie4_init(HashTrie4* trie)
{
    memset(trie->root, 0, sizeof trie->root);
    trie->count = 0;
}

// The slot holding the chain head for h, or the empty slot where it would go.
static HashTrie4Entry** slotFor(HashTrie4* trie, uint32_t h)
{
    HashTrie4Entry** slot = &trie->root[h >> 26];
    int shift = 26;
    while (*slot && (uint32_t)(*slot)->hash != h && shift >= 0) {
        slot = &(*slot)->children[(h >> shift) & 3];
        shift -= 2;
    }
    return slot;
}

void HashTrie4_insert(HashTrie4* trie, HashTrie4Entry* entry, void* value, uint64_t hash)
{
    uint32_t h = (uint32_t)hash;
    entry->value = value;
    entry->hash = h;
    entry->next = nullptr;
    HashTrie4Entry** slot = slotFor(trie, h);
    HashTrie4Entry* head = *slot;
    if (head == nullptr) {
        memset(entry->children, 0, sizeof entry->children);
        entry->prev = entry;
        *slot = entry;
    } else {
        HashTrie4Entry* tail = head->prev;
        entry->prev = tail;
        head->prev = entry;
        tail->next = entry;
    }
    ++trie->count;
}

HashTrie4Entry* HashTrie4_find(const HashTrie4* trie, uint64_t hash)
{
    uint32_t h = (uint32_t)hash;
    HashTrie4Entry* head = *slotFor((HashTrie4*)trie, h);
    return (head && (uint32_t)head->hash == h) ? head : nullptr;
}

static void* removeFrom(HashTrie4* trie, uint32_t h, HashTrie4Entry* entry)
{
    HashTrie4Entry** slot = slotFor(trie, h);
    HashTrie4Entry* head = *slot;
    if (head == nullptr || (uint32_t)head->hash != h)
        return nullptr;
    if (entry == nullptr)
        entry = head;
    --trie->count;
    if (entry != head) {
        if (entry->next)
            entry->next->prev = entry->prev;
        else
            head->prev = entry->prev;
        entry->prev->next = entry->next;
        return entry->value;
    }
    HashTrie4Entry* successor = head->next;
    if (successor) {
        successor->prev = head->prev;
        memcpy(successor->children, head->children, sizeof head->children);
        *slot = successor;
        return head->value;
    }
    // Alone in its chain: a leaf of its subtree takes its place.
    HashTrie4Entry** leafSlot = nullptr;
    HashTrie4Entry* node = head;
    for (;;) {
        int i = 3;
        while (i >= 0 && node->children[i] == nullptr)
            --i;
        if (i < 0)
            break;
        leafSlot = &node->children[i];
        node = node->children[i];
    }
    if (leafSlot == nullptr) {
        *slot = nullptr;
        return head->value;
    }
    *leafSlot = nullptr;
    memcpy(node->children, head->children, sizeof head->children);
    *slot = node;
    return head->value;
}

void* HashTrie4_removeHash(HashTrie4* trie, uint64_t hash) { return removeFrom(trie, (uint32_t)hash, nullptr); }

void* HashTrie4_removeEntry(HashTrie4* trie, HashTrie4Entry* entry)
{
    return removeFrom(trie, (uint32_t)entry->hash, entry);
}

uint64_t HashTrie4_memorySize(const HashTrie4* trie) { return trie->count * 64; }
