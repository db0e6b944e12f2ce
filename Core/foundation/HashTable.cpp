// HashTable. A growth step splits low buckets into (low, low + oldCapacity)
// until the buckets in use are at least twice the entries; a shrink step
// merges them back until they are at most eight times the entries. If the
// segment for a growth cannot be allocated the table simply stays at its
// size (longer chains) and tries again on the next insertion.
#include "foundation/HashTable.h"
#include "foundation/allocator.h"
#include "foundation/chain_internal.h"

#include <string.h>

// Spreads the cost of resizing over insertions and removals instead of rehashing everything at
// once. Buckets live in segments that stay where they are, so growing adds a segment and shrinking
// frees the last one. The buckets in use number oldCapacity + splitIndex, which lookups, walks and
// both resize steps rely on. Insertion ends with a growth step and removal with a shrink step, and
// either can take over a half-done resize from the other.
static inline uint32_t segmentOf(uint64_t i) { return 63u - (uint32_t)__builtin_clzll(i | 1); }

// From segment 6 on, segment k holds buckets 2^k to 2^(k+1) - 1 and its stored address is lowered
// by 2^k slots, so the full index can be added directly. Bucket 70 is thus slot 6 of segment 6's
// allocation.
static inline HashTableEntry** bucketAt(const HashTable* t, uint64_t i)
{
    // Biased segments are addressed as integers so that no out-of-range
    // pointer is ever formed.
    return (HashTableEntry**)((uintptr_t)t->segments[segmentOf(i)] + i * sizeof(HashTableEntry*));
}

// Buckets below splitIndex are already split and need the wider mask. With oldCapacity 64 and
// splitIndex 3, hash 66 gives 2 and then 66, while hash 69 stays at 5.
uint64_t HashTable_bucketIndex(const HashTable* t, uint64_t hash)
{
    uint64_t i = hash & t->oldMask;
    if (i < t->splitIndex)
        i = hash & t->mask;
    return i;
}

void HashTable_init(HashTable* t)
{
    memset(t->segments, 0, sizeof t->segments);
    HashTableEntry** first = (HashTableEntry**)vx_calloc(64, sizeof(HashTableEntry*));
    // Indexes 0 to 63 fall in segments 0 to 5, which share this one array; it starts at bucket 0
    // and needs no bias.
    for (int k = 0; k < 6; ++k)
        t->segments[k] = first;
    t->capacity = t->oldCapacity = 64;
    t->mask = t->oldMask = 63;
    t->splitIndex = 0;
    t->count = 0;
    t->segmentCount = 6;
    t->state = kHashTableStable;
}

void HashTable_deinit(HashTable* t)
{
    if (t->segments[0])
        vx_free(t->segments[0]);
    // The shared array is freed once above; later segments need their bias added back to recover
    // the allocated address.
    for (uint32_t k = 6; k < t->segmentCount; ++k)
        vx_free((void*)((uintptr_t)t->segments[k] + ((uint64_t)1 << k) * sizeof(HashTableEntry*)));
    memset(t->segments, 0, sizeof t->segments);
    t->count = 0;
}

// Ends a resize in either direction, once capacity and mask hold the final size. Equal masks and a
// zero splitIndex make every lookup use the plain mask.
static void finishGrowth(HashTable* t)
{
    t->oldCapacity = t->capacity;
    t->oldMask = t->mask;
    t->splitIndex = 0;
    t->state = kHashTableStable;
}

static void growStep(HashTable* t)
{
    if (t->state != kHashTableGrowing) {
        if (t->capacity / 2 >= t->count)
            return;
        // A shrink that is turned round skips this block: its upper segment is still allocated, so
        // splitting resumes at the current splitIndex.
        if (t->state == kHashTableStable) {
            if (t->segmentCount >= 63)
                return;
            // Not cleared: each bucket is cleared when a split first writes it.
            void* seg = vx_malloc(t->capacity * sizeof(HashTableEntry*));
            if (seg == nullptr)
                return;
            uint32_t k = t->segmentCount;
            t->segments[k] = (HashTableEntry**)((uintptr_t)seg - ((uint64_t)1 << k) * sizeof(HashTableEntry*));
            t->oldCapacity = t->capacity;
            t->oldMask = t->mask;
            t->segmentCount = k + 1;
            t->capacity = (uint64_t)1 << t->segmentCount;
            t->mask = t->capacity - 1;
            t->splitIndex = 0;
        }
        t->state = kHashTableGrowing;
    }
    // The 33rd entry in 64 buckets sets a target of 66, so two buckets are split. Each further
    // insertion splits two more, and the 64th entry completes the growth.
    while (t->oldCapacity + t->splitIndex < 2 * t->count) {
        HashTableEntry** low = bucketAt(t, t->splitIndex);
        HashTableEntry** high = bucketAt(t, t->splitIndex + t->oldCapacity);
        HashTableEntry* e = *low;
        *low = nullptr;
        *high = nullptr;
        while (e) {
            HashTableEntry* next = e->next;
            // oldCapacity is the one bit that mask has beyond oldMask: at 64, hash 66 goes to the
            // high bucket and hash 2 stays low.
            chain_append((e->hash & t->oldCapacity) ? high : low, e);
            e = next;
        }
        if (++t->splitIndex == t->oldCapacity) {
            finishGrowth(t);
            break;
        }
    }
}

static void shrinkStep(HashTable* t)
{
    if (t->state != kHashTableShrinking) {
        if (t->count >= t->capacity / 8 || t->segmentCount <= 6)
            return;
        // Describes the full table as a completed split of half its size, so no entry changes
        // bucket until the first merge. A growth that is turned round already has these values.
        if (t->state == kHashTableStable) {
            t->oldCapacity = t->capacity / 2;
            t->oldMask = t->mask / 2;
            t->splitIndex = t->capacity / 2;
        }
        t->state = kHashTableShrinking;
    }
    // With 128 buckets, dropping to 15 entries sets a limit of 120, so eight buckets are merged.
    while (t->oldCapacity + t->splitIndex > 8 * t->count) {
        // Merging runs backwards from the last bucket in use, undoing splits in reverse order.
        --t->splitIndex;
        HashTableEntry** low = bucketAt(t, t->splitIndex);
        HashTableEntry** high = bucketAt(t, t->splitIndex + t->oldCapacity);
        // The high slot keeps a stale pointer; it is no longer addressed.
        HashTableEntry* e = *high;
        while (e) {
            HashTableEntry* next = e->next;
            chain_append(low, e);
            e = next;
        }
        if (t->splitIndex == 0) {
            // The top segment is now empty. After the decrement, k is both its index and the log2
            // of the new capacity.
            uint32_t k = --t->segmentCount;
            t->capacity = (uint64_t)1 << k;
            t->mask = t->capacity - 1;
            vx_free((void*)((uintptr_t)t->segments[k] + ((uint64_t)1 << k) * sizeof(HashTableEntry*)));
            t->segments[k] = nullptr;
            finishGrowth(t);
            break;
        }
    }
}

void HashTable_insert(HashTable* t, HashTableEntry* entry, void* value, uint64_t hash)
{
    entry->value = value;
    entry->hash = hash;
    chain_append(bucketAt(t, HashTable_bucketIndex(t, hash)), entry);
    // growStep compares against count, so the new entry must be counted first.
    ++t->count;
    growStep(t);
}

void* HashTable_remove(HashTable* t, HashTableEntry* entry)
{
    // Unlinking comes before shrinkStep, which may move the bucket's chain and change the index
    // for this hash.
    chain_unlink(bucketAt(t, HashTable_bucketIndex(t, entry->hash)), entry);
    --t->count;
    shrinkStep(t);
    return entry->value;
}

// match runs only on entries whose full hash is equal; without a match function, the first such
// entry is taken.
static HashTableEntry* search(const HashTable* t, uint64_t hash, HashTableMatch match, void* user)
{
    for (HashTableEntry* e = *bucketAt(t, HashTable_bucketIndex(t, hash)); e; e = e->next)
        if (e->hash == hash && (match == nullptr || match(user, e->value) == 0))
            return e;
    return nullptr;
}

void* HashTable_removeMatching(HashTable* t, HashTableMatch match, void* user, uint64_t hash)
{
    HashTableEntry* e = search(t, hash, match, user);
    return e ? HashTable_remove(t, e) : nullptr;
}

// A null result can also mean that the stored value is null.
void* HashTable_find(const HashTable* t, uint64_t hash, HashTableMatch match, void* user)
{
    HashTableEntry* e = search(t, hash, match, user);
    return e ? e->value : nullptr;
}

void HashTable_forEach(const HashTable* t, void (*fn)(void* user, void* value), void* user)
{
    // Mid-resize, slots past this bound may be uncleared or stale, so capacity would be the wrong
    // limit.
    uint64_t used = t->oldCapacity + t->splitIndex;
    for (uint64_t i = 0; i < used; ++i) {
        for (HashTableEntry* e = *bucketAt(t, i); e;) {
            HashTableEntry* next = e->next;
            fn(user, e->value);
            e = next;
        }
    }
}

static void callValue(void* fn, void* value) { ((void (*)(void*))fn)(value); }

void HashTable_forEachValue(const HashTable* t, void (*fn)(void* value))
{
    HashTable_forEach(t, callValue, (void*)fn);
}

uint64_t HashTable_memorySize(const HashTable* t) { return (t->capacity + 4 * t->count) * 8; }
