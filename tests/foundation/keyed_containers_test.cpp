// The auxiliary keyed containers: chained tables, both tries, the AVL tree,
// chain sorting, the node pool and the segmented arrays. The tries and the
// tree are driven by seeded random programs against std containers.
#include "foundation/AVLTree.h"
#include "foundation/Chain.h"
#include "foundation/FixedHashTable.h"
#include "foundation/HashTrie8.h"
#include "foundation/NodePool.h"
#include "foundation/SegmentedArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// Runs each keyed container through its plain C-style functions and checks results, counts,
// capacities and reported memory. Most containers here are intrusive: the test owns entries, nodes
// and values, and the container links them by address, so the backing vectors are sized once and
// not grown while linked. Callbacks get a void* context and a void* value; a match callback such
// as this one returns 0 for equal. The trie and tree tests apply the same seeded random steps to a
// container and a std model, then compare them. The remaining tests walk fixed cases around size
// limits.
int32_t matchInt(void* user, void* value) { return *(int*)value == *(int*)user ? 0 : 1; }

TEST(FixedHashTable, BucketCountsAndOperations)
{
    // Bucket counts are powers of two with a floor of 16, so the mask is the count minus one. A
    // request for 17 rounds up to 32 and one for 1000 to 1024.
    struct { uint64_t n, buckets; } sizes[] = { { 0, 16 }, { 1, 16 }, { 16, 16 }, { 17, 32 }, { 1000, 1024 } };
    for (auto s : sizes) {
        FixedHashTable t;
        ASSERT_TRUE(FixedHashTable_init(&t, s.n));
        EXPECT_EQ(t.bucketCount, s.buckets) << s.n;
        EXPECT_EQ(t.mask, s.buckets - 1);
        FixedHashTable_deinit(&t);
    }
    FixedHashTable t;
    FixedHashTable_init(&t, 16);
    int values[5] = { 10, 11, 12, 13, 14 };
    HashChainEntry e[5];
    for (int i = 0; i < 5; ++i)
        FixedHashTable_insert(&t, &e[i], &values[i], i < 3 ? 5 : 21); // 5 and 21 share bucket 5
    // The size is 8 bytes for each bucket pointer plus 32 for each linked entry, although the
    // entries belong to the caller.
    EXPECT_EQ(FixedHashTable_memorySize(&t), 16u * 8 + 5 * 32);
    int want = 12;
    // Hash 21 leads to the right bucket, since 21 & 15 is 5, yet value 12 was stored under hash 5.
    // The stored hash has to agree as well as the callback.
    EXPECT_EQ(FixedHashTable_removeMatching(&t, matchInt, &want, 21), nullptr); // wrong hash
    EXPECT_EQ(FixedHashTable_removeMatching(&t, matchInt, &want, 5), &values[2]);
    EXPECT_EQ(FixedHashTable_remove(&t, &e[0]), &values[0]);
    std::vector<int> order;
    FixedHashTable_forEach(&t, [](void* u, void* v) { ((std::vector<int>*)u)->push_back(*(int*)v); }, &order);
    // Within a bucket the walk follows insertion order, and taking out 12 and 10 leaves the rest
    // in place.
    EXPECT_EQ(order, (std::vector<int>{ 11, 13, 14 }));
    // The callback may remove the entry it is given.
    struct Ctx { FixedHashTable* t; HashChainEntry* e; int* values; } ctx = { &t, e, values };
    FixedHashTable_forEach(&t, [](void* u, void* v) {
        Ctx* c = (Ctx*)u;
        // The values sit in one array, so subtracting its start from the value pointer gives the
        // index of the matching entry.
        FixedHashTable_remove(c->t, &c->e[(int*)v - c->values]);
    }, &ctx);
    EXPECT_EQ(t.count, 0u);
    FixedHashTable_deinit(&t);
}

TEST(ResizingHashTable, GrowsAtHalfAndShrinksAtAnEighth)
{
    ResizingHashTable t;
    ResizingHashTable_init(&t);
    // Sized up front because the table keeps pointers into both vectors; a reallocation would
    // leave its links dangling.
    std::vector<HashChainEntry> e(40);
    std::vector<int> v(40);
    for (int i = 0; i < 7; ++i)
        ResizingHashTable_insert(&t, &e[i], &v[i], (uint64_t)i * 7919);
    EXPECT_EQ(t.bucketCount, 16u);
    ResizingHashTable_insert(&t, &e[7], &v[7], 7 * 7919);
    // The eighth entry reaches half of 16 buckets, which doubles the table. The field bits follows
    // as the base-two logarithm of the bucket count, here 5 for 32.
    EXPECT_EQ(t.bucketCount, 32u);
    EXPECT_EQ(t.bits, 5u);
    for (int i = 7; i >= 5; --i)
        ResizingHashTable_remove(&t, &e[i]);
    EXPECT_EQ(t.bucketCount, 32u); // 5 left
    ResizingHashTable_remove(&t, &e[4]);
    // Four entries are an eighth of 32 buckets, so the table halves. The gap between the two
    // thresholds keeps a single insert and remove from resizing back and forth.
    EXPECT_EQ(t.bucketCount, 16u); // 4 left
    for (int i = 3; i >= 0; --i)
        ResizingHashTable_remove(&t, &e[i]);
    // Sixteen buckets are the floor: even an empty table does not shrink below it.
    EXPECT_EQ(t.bucketCount, 16u);
    EXPECT_EQ(t.bits, 4u);

    // Many entries, then every one is still found after the rehashes.
    for (int i = 0; i < 40; ++i) {
        v[i] = i;
        ResizingHashTable_insert(&t, &e[i], &v[i], (uint64_t)i * 0x9E3779B97F4A7C15ull);
    }
    // Growth happens at 8, 16 and 32 entries, giving 32, 64 and 128 buckets. Forty is below 64,
    // half of 128, so it stops there.
    EXPECT_EQ(t.bucketCount, 128u);
    for (int i = 0; i < 40; ++i) {
        int want = i;
        ASSERT_EQ(ResizingHashTable_removeMatching(&t, matchInt, &want, (uint64_t)i * 0x9E3779B97F4A7C15ull), &v[i]);
    }
    EXPECT_EQ(t.bucketCount, 16u);
    // Removing every entry from inside forEach is safe; shrinking waits.
    for (int i = 0; i < 40; ++i)
        ResizingHashTable_insert(&t, &e[i], &v[i], (uint64_t)i);
    // The values still equal their indices from the loop above, so the callback can use a value to
    // pick its entry.
    struct Ctx { ResizingHashTable* t; HashChainEntry* e; } ctx = { &t, e.data() };
    ResizingHashTable_forEach(&t, [](void* u, void* val) {
        Ctx* c = (Ctx*)u;
        ResizingHashTable_remove(c->t, &c->e[*(int*)val]);
    }, &ctx);
    EXPECT_EQ(t.count, 0u);
    // The 40 inserts had grown the table to 128 buckets again, so the delayed shrink has to go all
    // the way down, not just one halving.
    EXPECT_EQ(t.bucketCount, 16u);
    ResizingHashTable_deinit(&t);
}

// Gives both tries one set of method names so that a single random program can drive them. Only
// the two specializations below have a body; another pair of types fails to compile.
template <class Trie, class Entry>
struct TrieOps;

template <>
struct TrieOps<HashTrie8, HashChainEntry> {
    // The trie keeps using this pool after init, since later inserts do not pass it. An object of
    // this type must therefore not be copied or moved.
    NodePool pool;
    HashTrie8 t;
    TrieOps()
    {
        // A 64-byte block holds eight 8-byte child pointers, one interior node of the trie.
        NodePool_init(&pool, 64, 8);
        HashTrie8_init(&t, &pool);
    }
    ~TrieOps() { NodePool_deinit(&pool); }
    // ASSERT_TRUE returns from the enclosing function, which must return void. A failure here
    // leaves only this method; the random program carries on and its next comparison shows the
    // mismatch.
    void insert(HashChainEntry* e, void* v, uint32_t h) { ASSERT_TRUE(HashTrie8_insert(&t, e, v, h)); }
    HashChainEntry* find(uint32_t h) { return HashTrie8_find(&t, h); }
    void* removeHash(uint32_t h) { return HashTrie8_removeHash(&t, h); }
    void* removeEntry(HashChainEntry* e) { return HashTrie8_removeEntry(&t, e); }
    uint64_t count() { return t.count; }
};

template <>
struct TrieOps<HashTrie4, HashTrie4Entry> {
    HashTrie4 t;
    TrieOps() { HashTrie4_init(&t); }
    void insert(HashTrie4Entry* e, void* v, uint32_t h) { HashTrie4_insert(&t, e, v, h); }
    HashTrie4Entry* find(uint32_t h) { return HashTrie4_find(&t, h); }
    void* removeHash(uint32_t h) { return HashTrie4_removeHash(&t, h); }
    void* removeEntry(HashTrie4Entry* e) { return HashTrie4_removeEntry(&t, e); }
    uint64_t count() { return t.count; }
};

// Inserts and removes 2000 entries at random and mirrors each step in a map from hash to ids. New
// ids go to the back of a chain, while find and removeHash act on the front, so the model checks
// chain order as well as membership. The mask sets how often hashes collide.
template <class Trie, class Entry>
void trieRandomProgram(uint32_t hashMask)
{
    TrieOps<Trie, Entry> ops;
    std::mt19937 rng(99);
    const int n = 2000;
    std::vector<Entry> e(n);
    std::vector<uint32_t> hash(n);
    std::vector<bool> in(n, false);
    std::map<uint32_t, std::vector<int>> model; // hash -> ids in chain order
    // Every third id gets the top bit. With mask 0x3FF the ids then fall into two groups of at
    // most 1024 hashes each, which differ at the highest bit and collide often within a group.
    for (int i = 0; i < n; ++i)
        hash[i] = (rng() & hashMask) | (i % 3 == 0 ? 0x80000000u : 0);
    for (int step = 0; step < 30000; ++step) {
        int i = (int)(rng() % n);
        if (!in[i]) {
            ops.insert(&e[i], &e[i], hash[i]);
            model[hash[i]].push_back(i);
            in[i] = true;
        } else {
            auto& chain = model[hash[i]];
            if (rng() % 2) {
                ASSERT_EQ(ops.removeEntry(&e[i]), &e[i]);
                chain.erase(std::find(chain.begin(), chain.end(), i));
                in[i] = false;
            } else {
                // Removal by hash takes the oldest entry of the chain, which need not be entry i,
                // so the flag to clear is that of the head.
                int head = chain.front();
                ASSERT_EQ(ops.removeHash(hash[i]), &e[head]);
                chain.erase(chain.begin());
                in[head] = false;
            }
            // An empty vector must not stay in the model, because the lookups below call front()
            // on whatever they find. The reference chain is dead after this erase.
            if (chain.empty())
                model.erase(hash[i]);
        }
        // Probing with the hash of a random id, linked or not, exercises both hits and misses.
        uint32_t probe = hash[rng() % n];
        auto it = model.find(probe);
        Entry* expect = it == model.end() ? nullptr : &e[it->second.front()];
        ASSERT_EQ(ops.find(probe), expect) << step;
    }
    size_t total = 0;
    for (auto& kv : model) {
        total += kv.second.size();
        ASSERT_EQ(ops.find(kv.first), &e[kv.second.front()]);
    }
    EXPECT_EQ(ops.count(), total);
    // With mask 0x3FF this is 0x12345400, whose middle bits no generated hash has. With the full
    // mask it is 0, which must not be linked at the end of this fixed sequence.
    EXPECT_EQ(ops.removeHash(0x12345678u & ~hashMask & 0x7FFFFFFF), nullptr);
}

TEST(HashTrie8, RandomProgramAgreesWithModel)
{
    trieRandomProgram<HashTrie8, HashChainEntry>(0xFFFFFFFFu);
    trieRandomProgram<HashTrie8, HashChainEntry>(0x000003FFu); // dense: deep push-downs, many chains
}

TEST(HashTrie4, RandomProgramAgreesWithModel)
{
    trieRandomProgram<HashTrie4, HashTrie4Entry>(0xFFFFFFFFu);
    trieRandomProgram<HashTrie4, HashTrie4Entry>(0x000003FFu);
}

TEST(HashTrie8, ChainsAndInteriorNodesCollapse)
{
    NodePool pool;
    NodePool_init(&pool, 64, 8);
    HashTrie8 t;
    HashTrie8_init(&t, &pool);
    HashChainEntry a, b, c;
    HashTrie8_insert(&t, &a, &a, 42);
    HashTrie8_insert(&t, &b, &b, 42);
    EXPECT_EQ(HashTrie8_find(&t, 42), &a);
    EXPECT_EQ(HashTrie8_removeHash(&t, 42), &a);
    EXPECT_EQ(HashTrie8_find(&t, 42), &b);
    HashTrie8_insert(&t, &c, &c, 43); // same root slot: pushed down to the lowest bits
    // 42 and 43 differ only in the lowest bit. At three bits a level, 32 bits need eleven levels:
    // the root and ten interior nodes.
    EXPECT_EQ(t.interiorCount, 10u);
    EXPECT_EQ(HashTrie8_memorySize(&t), 2u * 32 + 10 * 64);
    EXPECT_EQ(HashTrie8_removeEntry(&t, &c), &c);
    // With c gone no branch is left below the root, so all ten nodes go back to the pool and b
    // stays reachable.
    EXPECT_EQ(t.interiorCount, 0u);
    EXPECT_EQ(pool.inUse, 0u);
    EXPECT_EQ(HashTrie8_find(&t, 42), &b);
    NodePool_deinit(&pool);
}

// Compares instead of subtracting, so that no pair of ints can overflow.
int32_t compareInt(void* a, void* b) { return *(int*)a < *(int*)b ? -1 : *(int*)a > *(int*)b ? 1 : 0; }

// Walks in order and returns the real height, 0 for an empty subtree and 1 for a leaf. prev
// carries the last visited value across the recursion, so each value is compared with its in-order
// predecessor and not just with its parent.
int checkAVL(const AVLNode* n, const int** prev)
{
    if (n == nullptr)
        return 0;
    int l = checkAVL(n->lesser, prev);
    if (*prev) {
        EXPECT_LT(**prev, *(int*)n->value);
    }
    *prev = (int*)n->value;
    int g = checkAVL(n->greater, prev);
    EXPECT_EQ(n->height, (uint64_t)(1 + std::max(l, g)));
    return 1 + std::max(l, g);
}

TEST(AVLTree, RandomProgramStaysOrderedAndShallow)
{
    std::mt19937 rng(5);
    const int n = 3000;
    std::vector<AVLNode> nodes(n);
    std::vector<int> values(n);
    for (int i = 0; i < n; ++i)
        values[i] = i;
    std::set<int> model;
    AVLTree t;
    AVLTree_init(&t, compareInt);
    for (int step = 0; step < 20000; ++step) {
        int i = (int)(rng() % n);
        if (rng() % 3) {
            if (model.count(i) == 0) { // a node in the tree is never inserted again
                EXPECT_EQ(AVLTree_insert(&t, &nodes[i], &values[i]), &values[i]);
                model.insert(i);
            }
        } else {
            // Removal goes by value and returns the stored pointer, or null when the value is
            // absent; the model is updated only after the comparison.
            void* r = AVLTree_remove(&t, &values[i]);
            EXPECT_EQ(r, model.count(i) ? &values[i] : nullptr);
            model.erase(i);
        }
        ASSERT_EQ(t.count, model.size());
    }
    const int* prev = nullptr;
    int height = checkAVL(t.root, &prev);
    // An AVL tree of 3000 nodes is at most 16 levels high, so 40 leaves room, while a tree decayed
    // into a list would fail.
    EXPECT_LT(height, 40);
    std::vector<int> order;
    AVLTree_forEach(&t, [](void* u, void* v) { ((std::vector<int>*)u)->push_back(*(int*)v); }, &order);
    EXPECT_EQ(order, std::vector<int>(model.begin(), model.end()));
    int key = *model.begin();
    EXPECT_EQ(AVLTree_find(&t, &key), &values[key]);
    int absent = n + 5;
    EXPECT_EQ(AVLTree_find(&t, &absent), nullptr);
    EXPECT_EQ(AVLTree_memorySize(&t), model.size() * 32);
}

TEST(AVLTree, EqualValueIsNotInsertedTwice)
{
    AVLTree t;
    AVLTree_init(&t, compareInt);
    int a = 5, b = 5;
    AVLNode na, nb;
    EXPECT_EQ(AVLTree_insert(&t, &na, &a), &a);
    // The existing value comes back and nb is not linked. A caller can detect the duplicate by
    // comparing the result with the pointer it passed.
    EXPECT_EQ(AVLTree_insert(&t, &nb, &b), &a);
    EXPECT_EQ(t.count, 1u);
    // nb was never linked, but its value compares equal to that of na, so na is the node that
    // leaves the tree.
    EXPECT_EQ(AVLTree_removeNode(&t, &nb), &a); // by the node's value
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.root, nullptr);
}

// seq records the original position, which lets the check tell entries with equal keys apart.
struct Sortable {
    HashChainEntry e;
    int key, seq;
};

// Subtraction cannot overflow here because the keys lie between 0 and 9.
int32_t compareKey(void* a, void* b) { return ((Sortable*)a)->key - ((Sortable*)b)->key; }

TEST(Chain, SortIsStableAndRelinksPrev)
{
    std::mt19937 rng(11);
    for (int n : { 0, 1, 2, 3, 7, 64, 1000 }) {
        std::vector<Sortable> s(n);
        HashChainEntry* first = nullptr;
        for (int i = 0; i < n; ++i) {
            s[i].key = (int)(rng() % 10), s[i].seq = i, s[i].e.value = &s[i];
            if (first == nullptr) {
                first = &s[i].e;
                // The head's prev points to the tail, which makes appending possible without a
                // walk. The tail's next is null, so the list is circular only backwards.
                first->prev = first;
            } else {
                s[i].e.prev = first->prev;
                first->prev->next = &s[i].e;
                first->prev = &s[i].e;
            }
            s[i].e.next = nullptr;
        }
        // Takes the address of the head pointer since another entry may become first; for n = 0 it
        // stays null.
        Chain_sort(&first, compareKey);
        int count = 0;
        const Sortable* last = nullptr;
        for (HashChainEntry* p = first; p; p = p->next, ++count) {
            const Sortable* cur = (Sortable*)p->value;
            if (last) {
                // Equal keys must keep rising seq values. With ten keys and up to 1000 entries,
                // ties are plentiful.
                ASSERT_TRUE(last->key < cur->key || (last->key == cur->key && last->seq < cur->seq));
                ASSERT_EQ(p->prev->value, last);
            }
            last = cur;
        }
        EXPECT_EQ(count, n);
        if (n) {
            EXPECT_EQ(first->prev->value, last);
        }
    }
}

TEST(NodePool, BlocksAreAlignedAndReused)
{
    NodePool p;
    NodePool_init(&p, 20, 4);
    // The alignment is raised from 4 to 8, and the size is then rounded up to a multiple of it, 20
    // to 24.
    EXPECT_EQ(p.blockSize, 24u);
    EXPECT_EQ(p.alignment, 8u);
    std::set<void*> blocks;
    for (int i = 0; i < 400; ++i) {
        void* b = NodePool_alloc(&p);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ((uintptr_t)b % 8, 0u);
        memset(b, 0xAB, 24);
        blocks.insert(b);
    }
    // The set drops duplicates, so 400 members mean no block was handed out twice.
    EXPECT_EQ(blocks.size(), 400u);
    EXPECT_EQ(NodePool_memorySize(&p), 400u * 24);
    void* b = *blocks.begin();
    NodePool_release(&p, b);
    // The lowest address is unlikely to be the latest block, so getting it back shows that
    // released blocks are reused first.
    EXPECT_EQ(NodePool_alloc(&p), b);
    NodePool_deinit(&p);

    NodePool big;
    NodePool_init(&big, 5000, 64);
    void* x = NodePool_alloc(&big);
    EXPECT_EQ((uintptr_t)x % 64, 0u);
    memset(x, 1, 5000);
    NodePool_deinit(&big);
}

TEST(SegmentedArray, SegmentsDoubleAndElementsStayPut)
{
    SegmentedArray a;
    ASSERT_TRUE(SegmentedArray_init(&a));
    // Capacity is two to the power of the segment count: 6 segments give 64 elements, 7 give 128
    // and 8 give 256.
    EXPECT_EQ(a.capacity, 64u);
    EXPECT_EQ(a.segmentCount, 6u);
    uint64_t* e10 = SegmentedArray_element(&a, 10);
    *e10 = 77;
    SegmentedArray_reserve(&a, 65);
    EXPECT_EQ(a.segmentCount, 7u);
    EXPECT_EQ(a.capacity, 128u);
    SegmentedArray_reserve(&a, 128);
    EXPECT_EQ(a.segmentCount, 7u);
    SegmentedArray_reserve(&a, 129);
    EXPECT_EQ(a.segmentCount, 8u);
    // Growth adds segments and does not move old ones, so element pointers survive a reserve.
    EXPECT_EQ(SegmentedArray_element(&a, 10), e10);
    EXPECT_EQ(*e10, 77u);
    SegmentedArray_reserve(&a, 5000);
    for (uint64_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(*SegmentedArray_element(&a, i), i == 10 ? 77u : 0u) << i; // new elements are zero
        *SegmentedArray_element(&a, i) = i;
    }
    // A second pass after all writes would expose two indices that map to the same storage.
    for (uint64_t i = 0; i < 5000; ++i)
        ASSERT_EQ(*SegmentedArray_element(&a, i), i);
    // The limit is the capacity, not the 5000 reserved; the first index past it yields null.
    EXPECT_EQ(SegmentedArray_element(&a, a.capacity), nullptr);
    EXPECT_EQ(SegmentedArray_memorySize(&a), a.capacity * 8);
    SegmentedArray_deinit(&a);

    SizedSegmentedArray s;
    SizedSegmentedArray_init(&s, 24);
    SizedSegmentedArray_reserve(&s, 300);
    EXPECT_EQ(s.capacity, 512u);
    for (uint64_t i = 0; i < 300; ++i)
        memset(SizedSegmentedArray_element(&s, i), (int)(i & 0xFF), 24);
    // Byte 23 is the last of each element. With too small a stride the next element's fill, which
    // has a different value, would have overwritten it.
    for (uint64_t i = 0; i < 300; ++i)
        ASSERT_EQ(((uint8_t*)SizedSegmentedArray_element(&s, i))[23], (uint8_t)i);
    EXPECT_EQ(SizedSegmentedArray_memorySize(&s), 512u * 24);
    SizedSegmentedArray_deinit(&s);
}

TEST(PagedArray, PagesOf4096Elements)
{
    PagedArray a;
    PagedArray_init(&a);
    PagedArray_reserve(&a, 1);
    EXPECT_EQ(a.pageCount, 1u);
    PagedArray_reserve(&a, 4097);
    EXPECT_EQ(a.pageCount, 2u);
    // Two pages hold indices 0 to 8191, so 8192 is the first one without a page.
    EXPECT_EQ(PagedArray_element(&a, 8192), nullptr);
    PagedArray_reserve(&a, 70 * 4096); // the directory itself grows past 64 pages
    EXPECT_EQ(a.pageCount, 70u);
    // Here capacity counts directory slots, not elements: 70 pages do not fit in 64, so the
    // directory doubles to 128.
    EXPECT_EQ(a.capacity, 128u);
    // A step of 1001 is shorter than a page, so every page is touched, at varying offsets.
    for (uint64_t j = 0; j < 70 * 4096; j += 1001)
        *PagedArray_element(&a, j) = j;
    for (uint64_t j = 0; j < 70 * 4096; j += 1001)
        ASSERT_EQ(*PagedArray_element(&a, j), j);
    // Each page takes 4096 * 8 = 32768 bytes, and the directory adds 8 for each of its 128 slots,
    // used or not.
    EXPECT_EQ(PagedArray_memorySize(&a), 70u * 32768 + 128 * 8);
    PagedArray_deinit(&a);

    SizedPagedArray s;
    SizedPagedArray_init(&s, 3);
    SizedPagedArray_reserve(&s, 10000);
    // 10000 elements need three pages, 12288 places. Index 9999 falls in the third, at offset
    // 1807.
    EXPECT_EQ(s.pageCount, 3u);
    uint8_t* last = (uint8_t*)SizedPagedArray_element(&s, 9999);
    last[2] = 9;
    EXPECT_EQ(SizedPagedArray_memorySize(&s), 3u * 3 * 4096 + 64 * 8);
    SizedPagedArray_deinit(&s);
}

} // namespace
