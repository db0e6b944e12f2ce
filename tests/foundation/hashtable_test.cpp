// HashTable's linear-hashing steps against the growth and shrink rules, a
// random program checked against std::multimap, and lookup3's reference
// values.
#include "foundation/HashTable.h"
#include "foundation/lookup3.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

// The table links the entry embedded in the item and hands back the item pointer given at
// insertion. An item must therefore stay at its address, with its key unchanged, while it is in
// the table.
struct Item {
    HashTableEntry entry;
    uint64_t key;
    int id;
};

// Match callbacks answer like a comparison: 0 means a match.
int matchId(void* user, void* value) { return ((Item*)value)->id == *(int*)user ? 0 : 1; }
int matchAny(void*, void*) { return 0; }

// Owns a table together with the items it links. The vector gets its full size at construction and
// is never resized, so entry addresses hold; the destructor body releases the table before the
// items go.
struct Table {
    HashTable t;
    std::vector<Item> items;
    explicit Table(size_t n) : items(n)
    {
        HashTable_init(&t);
        for (size_t i = 0; i < n; ++i)
            items[i].id = (int)i, items[i].key = i * 2654435761u;
    }
    ~Table() { HashTable_deinit(&t); }
    void insert(size_t i) { HashTable_insert(&t, &items[i].entry, &items[i], items[i].key); }
    void remove(size_t i) { HashTable_remove(&t, &items[i].entry); }
};

TEST(HashTable, GrowthStartsPastHalfFullAndSplitsInSteps)
{
    Table tb(600);
    EXPECT_EQ(tb.t.capacity, 64u);
    // 32 entries are exactly half of 64 buckets, which does not yet start a growth.
    for (int i = 0; i < 32; ++i)
        tb.insert(i);
    EXPECT_EQ(tb.t.state, (uint32_t)kHashTableStable);
    EXPECT_EQ(tb.t.capacity, 64u);
    tb.insert(32);
    EXPECT_EQ(tb.t.state, (uint32_t)kHashTableGrowing);
    EXPECT_EQ(tb.t.capacity, 128u);
    // The insertion that starts the growth already splits two buckets, and so does each one after
    // it. The 30 insertions below bring the index from 2 to 62, and the next completes all 64.
    EXPECT_EQ(tb.t.splitIndex, 2u);
    for (int i = 33; i < 63; ++i)
        tb.insert(i);
    EXPECT_EQ(tb.t.splitIndex, 62u);
    EXPECT_EQ(tb.t.state, (uint32_t)kHashTableGrowing);
    tb.insert(63);
    EXPECT_EQ(tb.t.state, (uint32_t)kHashTableStable);
    EXPECT_EQ(tb.t.capacity, 128u);
    EXPECT_EQ(tb.t.oldCapacity, 128u);
    // The same pace holds at each size: the growth from 512 begins with entry 257 and ends with
    // entry 512, so the table is stable again at 1024 buckets.
    for (int i = 64; i < 512; ++i)
        tb.insert(i);
    EXPECT_EQ(tb.t.state, (uint32_t)kHashTableStable);
    EXPECT_EQ(tb.t.capacity, 1024u);
    EXPECT_EQ(HashTable_memorySize(&tb.t), (1024u + 4 * 512u) * 8);
    for (int i = 0; i < 512; ++i) {
        int id = i;
        ASSERT_EQ(HashTable_find(&tb.t, tb.items[i].key, matchId, &id), &tb.items[i]) << i;
    }
    // Capacities are noted only while the table is stable, and repeats are dropped, which leaves
    // one number per completed halving.
    std::vector<uint64_t> capacities;
    for (int i = 0; i < 512; ++i) {
        tb.remove(i);
        if (tb.t.state == kHashTableStable && (capacities.empty() || capacities.back() != tb.t.capacity))
            capacities.push_back(tb.t.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<uint64_t>{ 1024, 512, 256, 128, 64 }));
    EXPECT_EQ(tb.t.segmentCount, 6u);
    EXPECT_EQ(tb.t.count, 0u);
}

TEST(HashTable, NeverShrinksBelow64Buckets)
{
    // Entry 33 starts a growth to 128 and entry 40 leaves it at split index 16, so the removals
    // begin in the middle of a growth.
    Table tb(40);
    for (int i = 0; i < 40; ++i)
        tb.insert(i);
    for (int i = 0; i < 40; ++i)
        tb.remove(i);
    EXPECT_EQ(tb.t.capacity, 64u);
    EXPECT_EQ(tb.t.segmentCount, 6u);
}

TEST(HashTable, SplitIndexDecidesTheMask)
{
    HashTable t;
    HashTable_init(&t);
    // The fields are set by hand with no buckets behind them, which is enough because only the
    // index calculation is called.
    t.state = kHashTableGrowing; // as during a growth from 64 to 128
    t.oldCapacity = 64, t.oldMask = 63, t.capacity = 128, t.mask = 127, t.splitIndex = 5;
    EXPECT_EQ(HashTable_bucketIndex(&t, 3), 3u);
    EXPECT_EQ(HashTable_bucketIndex(&t, 64 + 3), 67u); // below splitIndex: bit 64 chooses
    // 69 & 63 is 5, which is not below the split index, so that bucket has not been split and bit
    // 64 is ignored. For 67 the old index is 3, already split, so the new mask gives 67.
    EXPECT_EQ(HashTable_bucketIndex(&t, 64 + 5), 5u);  // at splitIndex: the old mask alone
    EXPECT_EQ(HashTable_bucketIndex(&t, 64 + 40), 40u);
    // Puts back the stable 64-bucket state, so that deinit sees fields that fit the storage really
    // held.
    t.state = kHashTableStable, t.capacity = 64, t.mask = 63, t.splitIndex = 0;
    HashTable_deinit(&t);
}

TEST(HashTable, EqualHashesKeepInsertionOrder)
{
    Table tb(3);
    for (auto& it : tb.items)
        it.key = 77;
    tb.insert(0), tb.insert(1), tb.insert(2);
    EXPECT_EQ(HashTable_find(&tb.t, 77, matchAny, nullptr), &tb.items[0]);
    // Without a match callback the first entry with the hash is taken.
    EXPECT_EQ(HashTable_find(&tb.t, 77, nullptr, nullptr), &tb.items[0]);
    int id = 2;
    EXPECT_EQ(HashTable_find(&tb.t, 77, matchId, &id), &tb.items[2]);
    EXPECT_EQ(HashTable_removeMatching(&tb.t, matchAny, nullptr, 77), &tb.items[0]);
    EXPECT_EQ(tb.t.count, 2u);
    EXPECT_EQ(HashTable_find(&tb.t, 77, matchAny, nullptr), &tb.items[1]);
    // The callback would accept anything, so this shows that the hash must agree first.
    EXPECT_EQ(HashTable_removeMatching(&tb.t, matchAny, nullptr, 78), nullptr);
    EXPECT_EQ(HashTable_find(&tb.t, 78, matchAny, nullptr), nullptr);
    EXPECT_EQ(tb.t.count, 2u);
}

TEST(HashTable, RandomProgramAgreesWithMultimap)
{
    std::mt19937 rng(1234);
    const size_t n = 3000;
    Table tb(n);
    // 3000 items share 700 hashes, so chains hold several equal hashes and the order among them
    // matters.
    for (auto& it : tb.items)
        it.key = rng() % 700; // many equal hashes
    std::vector<bool> in(n, false);
    // A multimap keeps equal keys in insertion order, the same order the table has to keep.
    std::multimap<uint64_t, int> model;
    for (int step = 0; step < 40000; ++step) {
        size_t i = rng() % n;
        if (!in[i]) {
            tb.insert(i);
            model.emplace(tb.items[i].key, (int)i);
            in[i] = true;
        } else if (rng() % 3 == 0) {
            // About a third of the removals search by hash and id; the others unlink through the
            // entry itself. Both must return the item.
            int id = (int)i;
            ASSERT_EQ(HashTable_removeMatching(&tb.t, matchId, &id, tb.items[i].key), &tb.items[i]);
            auto range = model.equal_range(tb.items[i].key);
            // Only the one pair is erased, since erasing by key would drop the other items with
            // that hash. The loop must stop there because the iterator is no longer valid.
            for (auto it = range.first; it != range.second; ++it)
                if (it->second == (int)i) {
                    model.erase(it);
                    break;
                }
            in[i] = false;
        } else {
            ASSERT_EQ(HashTable_remove(&tb.t, &tb.items[i].entry), &tb.items[i]);
            auto range = model.equal_range(tb.items[i].key);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second == (int)i) {
                    model.erase(it);
                    break;
                }
            in[i] = false;
        }
        if (step % 97 == 0) {
            // Lookups see the earliest inserted entry of a hash still present.
            uint64_t key = rng() % 700;
            auto range = model.equal_range(key);
            // The first pair of the range is the oldest insertion still present.
            void* expect = range.first == range.second ? nullptr : &tb.items[range.first->second];
            ASSERT_EQ(HashTable_find(&tb.t, key, nullptr, nullptr), expect) << step;
        }
        ASSERT_EQ(tb.t.count, model.size());
    }
    size_t seen = 0;
    HashTable_forEach(&tb.t, [](void* user, void*) { ++*(size_t*)user; }, &seen);
    EXPECT_EQ(seen, model.size());
}

TEST(Lookup3, ReferenceValues)
{
    const char* four = "Four score and seven years ago";
    EXPECT_EQ(hash_lookup3(0, "", 0), 0xdeadbeefu);
    EXPECT_EQ(hash_lookup3(0, "abc", 3), 0x0e397631u);
    EXPECT_EQ(hash_lookup3(0, four, 30), 0x17770551u);
    EXPECT_EQ(hash_lookup3(1, four, 30), 0xcd628161u);

    // Primary seeds the low half and secondary the high half of the 64-bit value; the results c
    // and b come back in the same halves. With a secondary of 0 the low half equals the plain
    // hash, as 0x17770551 shows.
    struct { uint32_t primary, secondary; const char* text; size_t len; uint32_t c, b; } pairs[] = {
        { 0, 0, "", 0, 0xdeadbeef, 0xdeadbeef },
        { 0, 0xdeadbeef, "", 0, 0xbd5b7dde, 0xdeadbeef },
        { 0xdeadbeef, 0xdeadbeef, "", 0, 0x9c093ccd, 0xbd5b7dde },
        { 0, 0, four, 30, 0x17770551, 0xce7226e6 },
        { 0, 1, four, 30, 0xe3607cae, 0xbd371de4 },
        { 1, 0, four, 30, 0xcd628161, 0x6cbea4b3 },
    };
    for (auto& p : pairs) {
        uint64_t h = hash_lookup3Pair((uint64_t)p.secondary << 32 | p.primary, p.text, p.len);
        EXPECT_EQ((uint32_t)h, p.c) << p.primary << " " << p.secondary;
        EXPECT_EQ((uint32_t)(h >> 32), p.b);
    }

    // The string form is a hash of its own: for the same text and seed its values differ from
    // those of the form that takes a length.
    EXPECT_EQ(hash_lookup3String(0, ""), 0x31b8a510u);
    EXPECT_EQ(hash_lookup3String(0, "abc"), 0xba71481eu);
}

TEST(Lookup3, StringFormReadsNothingPastTheTerminator)
{
    // Every length around the 4- and 12-byte boundaries, each text at the
    // very end of its own allocation (AddressSanitizer catches overreads).
    std::vector<uint32_t> seen;
    // 26 passes two full 12-byte blocks, so each possible remainder after a block occurs.
    for (size_t len = 0; len <= 26; ++len) {
        std::vector<char>* buf = new std::vector<char>(len + 1, 'x');
        (*buf)[len] = 0;
        seen.push_back(hash_lookup3String(7, buf->data()));
        delete buf;
    }
    // The texts are runs of the same letter, so neighbouring results differ only if the length
    // takes part in the hash.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_NE(seen[i], seen[i - 1]);
    // The bytes after the terminator take no part.
    char a[16] = "hello\0AAAAAAAA", b[16] = "hello\0BBBBBBBB";
    EXPECT_EQ(hash_lookup3String(0, a), hash_lookup3String(0, b));
}

} // namespace
