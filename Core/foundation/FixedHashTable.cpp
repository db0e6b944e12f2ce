// FixedHashTable and ResizingHashTable. A resize that cannot allocate its
// new bucket array leaves the table as it is (it only gets slower).
#include "foundation/FixedHashTable.h"
#include "foundation/allocator.h"
#include "foundation/chain_internal.h"

// Keeps caller-supplied entries in arrays of chains, for one table of fixed size and one that
// rehashes itself. Both tables share the lookup and walk helpers. A keyed removal first finds the
// entry and then goes through the plain removal, so the count and any shrink are handled in one
// place. Insertions can grow the resizing table and removals can shrink it, but a running walk
// holds shrinks back until it ends.
static HashChainEntry* findIn(HashChainEntry* e, KeyedMatch match, void* userdata, uint64_t hash)
{
    for (; e; e = e->next)
        if (e->hash == hash && (match == nullptr || match(userdata, e->value) == 0))
            return e;
    return nullptr;
}

static void eachIn(HashChainEntry** buckets, uint64_t n, void (*fn)(void*, void*), void* userdata)
{
    for (uint64_t i = 0; i < n; ++i) {
        for (HashChainEntry* e = buckets[i]; e;) {
            // Only the entry being visited may go: next is already held, so unlinking that one
            // would lead the walk onto a removed entry.
            HashChainEntry* next = e->next; // fn may unlink e
            fn(userdata, e->value);
            e = next;
        }
    }
}

// Lets a one-argument callback use the two-argument walk by travelling in the userdata slot.
static void callValue(void* fn, void* value) { ((void (*)(void*))fn)(value); }

int FixedHashTable_init(FixedHashTable* t, uint64_t n)
{
    // Rounds n up to a power of two, as masking requires: 20 gives 32, and 0 to 16 give 16. The
    // limit matters because repeated doubling would overflow to 0 and never end.
    uint64_t count = 16;
    while (count < n && count < ((uint64_t)1 << 62))
        count <<= 1;
    t->buckets = (HashChainEntry**)vx_calloc(count, sizeof(HashChainEntry*));
    t->bucketCount = t->buckets ? count : 0;
    t->mask = count - 1;
    t->count = 0;
    return t->buckets != nullptr;
}

void FixedHashTable_deinit(FixedHashTable* t)
{
    vx_free(t->buckets);
    t->buckets = nullptr;
    t->count = 0;
}

// No search is made for an equal hash or value, so duplicates are simply chained together.
void FixedHashTable_insert(FixedHashTable* t, HashChainEntry* entry, void* value, uint64_t hash)
{
    entry->value = value;
    entry->hash = hash;
    chain_append(&t->buckets[hash & t->mask], entry);
    ++t->count;
}

// The bucket is found again from the stored hash, which must therefore not change while the entry
// is linked. Membership is not checked, so the entry must be in this table.
void* FixedHashTable_remove(FixedHashTable* t, HashChainEntry* entry)
{
    chain_unlink(&t->buckets[entry->hash & t->mask], entry);
    --t->count;
    return entry->value;
}

void* FixedHashTable_removeMatching(FixedHashTable* t, KeyedMatch match, void* userdata, uint64_t hash)
{
    HashChainEntry* e = findIn(t->buckets[hash & t->mask], match, userdata, hash);
    return e ? FixedHashTable_remove(t, e) : nullptr;
}

void FixedHashTable_forEachValue(FixedHashTable* t, void (*fn)(void* value))
{
    eachIn(t->buckets, t->bucketCount, callValue, (void*)fn);
}

void FixedHashTable_forEach(FixedHashTable* t, void (*fn)(void* userdata, void* value), void* userdata)
{
    eachIn(t->buckets, t->bucketCount, fn, userdata);
}

uint64_t FixedHashTable_memorySize(const FixedHashTable* t) { return t->bucketCount * 8 + t->count * 32; }

int ResizingHashTable_init(ResizingHashTable* t)
{
    t->buckets = (HashChainEntry**)vx_calloc(16, sizeof(HashChainEntry*));
    t->bucketCount = t->buckets ? 16 : 0;
    t->mask = 15;
    t->count = 0;
    t->bits = 4;
    t->iterating = 0;
    return t->buckets != nullptr;
}

void ResizingHashTable_deinit(ResizingHashTable* t)
{
    vx_free(t->buckets);
    t->buckets = nullptr;
    t->count = 0;
}

// Callers move bits by exactly one, and both loops depend on that factor of two.
static void resize(ResizingHashTable* t, uint32_t bits)
{
    uint64_t n = (uint64_t)1 << bits;
    HashChainEntry** buckets = (HashChainEntry**)vx_malloc(n * sizeof(HashChainEntry*));
    if (buckets == nullptr)
        return;
    uint64_t old = t->bucketCount;
    if (n > old) {
        // An entry of bucket i can only land in i or i + old, so clearing those two slots just in
        // time is enough. With old at 16, hash 21 moves from bucket 5 to 21 while hash 5 stays.
        for (uint64_t i = 0; i < old; ++i) {
            buckets[i] = nullptr;
            buckets[i + old] = nullptr;
            for (HashChainEntry* e = t->buckets[i]; e;) {
                HashChainEntry* next = e->next;
                chain_append(&buckets[e->hash & (n - 1)], e);
                e = next;
            }
        }
    } else {
        // Halving folds bucket i + n onto the end of bucket i; with n at 16, buckets 21 and 5
        // become bucket 5.
        for (uint64_t i = 0; i < n; ++i) {
            buckets[i] = t->buckets[i];
            HashChainEntry* e = t->buckets[i + n];
            while (e) {
                HashChainEntry* next = e->next;
                chain_append(&buckets[i], e);
                e = next;
            }
        }
    }
    vx_free(t->buckets);
    t->buckets = buckets;
    t->bits = bits;
    t->bucketCount = n;
    t->mask = n - 1;
}

static void maybeShrink(ResizingHashTable* t)
{
    // 64 buckets halve once 8 entries or fewer remain. The resulting 32 only double again at 16
    // entries, so the size does not flip back and forth.
    if (t->iterating == 0 && t->bucketCount / 8 >= t->count && t->bits > 4)
        resize(t, t->bits - 1);
}

void ResizingHashTable_insert(ResizingHashTable* t, HashChainEntry* entry, void* value, uint64_t hash)
{
    entry->value = value;
    entry->hash = hash;
    chain_append(&t->buckets[hash & t->mask], entry);
    ++t->count;
    // The new entry is already linked and is rehashed with the rest. 16 buckets double on the 8th
    // entry; after a failed allocation the next insertion tries again.
    if (t->count >= t->bucketCount / 2 && t->bits < 62)
        resize(t, t->bits + 1);
}

void* ResizingHashTable_remove(ResizingHashTable* t, HashChainEntry* entry)
{
    chain_unlink(&t->buckets[entry->hash & t->mask], entry);
    --t->count;
    maybeShrink(t);
    return entry->value;
}

void* ResizingHashTable_removeMatching(ResizingHashTable* t, KeyedMatch match, void* userdata, uint64_t hash)
{
    HashChainEntry* e = findIn(t->buckets[hash & t->mask], match, userdata, hash);
    return e ? ResizingHashTable_remove(t, e) : nullptr;
}

void ResizingHashTable_forEach(ResizingHashTable* t, void (*fn)(void* userdata, void* value), void* userdata)
{
    // A removal inside fn must not rehash the buckets being walked: the
    // shrinks it would cause are done once the walk is over.
    ++t->iterating;
    eachIn(t->buckets, t->bucketCount, fn, userdata);
    // Only the outermost of nested walks shrinks. Each call halves at most once, hence the loop:
    // an emptied table of 64 buckets goes to 32, then 16. A failed allocation leaves bucketCount
    // unchanged and ends it too.
    if (--t->iterating == 0) {
        uint64_t before;
        do {
            before = t->bucketCount;
            maybeShrink(t);
        } while (t->bucketCount != before);
    }
}

void ResizingHashTable_forEachValue(ResizingHashTable* t, void (*fn)(void* value))
{
    ResizingHashTable_forEach(t, callValue, (void*)fn);
}

// Counts 8 bytes per bucket and 32 per linked entry, although the entries are the caller's memory.
uint64_t ResizingHashTable_memorySize(const ResizingHashTable* t) { return t->bucketCount * 8 + t->count * 32; }
