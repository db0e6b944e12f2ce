// PointerArray, IntArray, PointArray and BlockPool against their rules,
// including appends whose growth cannot be allocated (a small game heap).
#include "foundation/BlockPool.h"
#include "foundation/IntArray.h"
#include "foundation/PointArray.h"
#include "foundation/PointerArray.h"
#include "foundation/allocator.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Makes a pointer out of a plain number. The arrays store and compare the pointer values, so the
// tests need no real objects behind them.
void* P(uintptr_t v) { return (void*)v; }

std::vector<uintptr_t> items(const PointerArray& a)
{
    std::vector<uintptr_t> v;
    for (uint32_t i = 0; i < a.count; ++i)
        v.push_back((uintptr_t)a.items[i]);
    return v;
}

std::vector<int32_t> items(const IntArray& a) { return std::vector<int32_t>(a.items, a.items + a.count); }

// Orders by the difference, which must fit an int; the small numbers used here do.
int byValue(const void* a, const void* b) { return (int)((intptr_t)a - (intptr_t)b); }
// The two constant comparators show where an item lands when the order says nothing or puts it in
// front every time.
int alwaysEqual(const void*, const void*) { return 0; }
int alwaysLess(const void*, const void*) { return -1; }

// A push returns the new count. Growth happens only when the storage is full: the second push
// takes the capacity from 1 to 2, the third from 2 to 4.
TEST(PointerArray, InitWithZeroCapacityHasOneSlotThenDoubles)
{
    PointerArray a;
    PointerArray_init(&a, 0);
    EXPECT_EQ(a.capacity, 1u);
    EXPECT_EQ(PointerArray_push(&a, P(1)), 1u);
    EXPECT_EQ(a.capacity, 1u);
    EXPECT_EQ(PointerArray_push(&a, P(2)), 2u);
    EXPECT_EQ(a.capacity, 2u);
    PointerArray_push(&a, P(3));
    EXPECT_EQ(a.capacity, 4u);
    PointerArray_deinit(&a);
    PointerArray_deinit(nullptr); // accepted
}

TEST(PointerArray, InsertRemoveAndSearch)
{
    PointerArray a;
    PointerArray_init(&a, 2);
    for (uintptr_t v : { 1, 2, 3 })
        PointerArray_append(&a, P(v));
    PointerArray_insertAt(&a, P(9), 1);
    EXPECT_EQ(items(a), (std::vector<uintptr_t>{ 1, 9, 2, 3 }));
    PointerArray_insertAt(&a, P(7), 4); // at the end: a push
    PointerArray_insertAt(&a, P(8), 100);
    PointerArray_insertAt(&a, P(6), -1); // negative: appended, never before the storage
    EXPECT_EQ(items(a), (std::vector<uintptr_t>{ 1, 9, 2, 3, 7, 8, 6 }));

    // A second 2 at the end: removal takes the one at index 2, moves the later items down and
    // leaves this one.
    PointerArray_push(&a, P(2));
    EXPECT_EQ(PointerArray_remove(&a, P(2)), P(2)); // first occurrence only
    EXPECT_EQ(items(a), (std::vector<uintptr_t>{ 1, 9, 3, 7, 8, 6, 2 }));
    EXPECT_EQ(PointerArray_remove(&a, P(42)), nullptr);
    EXPECT_EQ(PointerArray_indexOf(&a, P(7)), 3);
    EXPECT_EQ(PointerArray_indexOf(&a, P(42)), -1);
    EXPECT_EQ(PointerArray_find(&a, P(8), byValue), 4);
    EXPECT_EQ(PointerArray_find(&a, P(99), byValue), -1);
    EXPECT_TRUE(PointerArray_contains(&a, P(1)));
    EXPECT_FALSE(PointerArray_contains(&a, P(5)));
    // 1 is already there, so nothing is added and the result is 0; 5 is new and gives 1.
    EXPECT_EQ(PointerArray_addUnique(&a, P(1)), 0);
    EXPECT_EQ(PointerArray_addUnique(&a, P(5)), 1);

    // The array holds eight items here, so 8 is the first index past the end. Null is the answer
    // for a bad index as well as for an empty array.
    for (int32_t bad : { -1, 8, 1000 })
        EXPECT_EQ(PointerArray_removeAt(&a, bad), nullptr);
    EXPECT_EQ(PointerArray_removeAt(&a, 0), P(1));
    EXPECT_EQ(PointerArray_pop(&a), P(5));
    EXPECT_EQ(items(a), (std::vector<uintptr_t>{ 9, 3, 7, 8, 6, 2 }));
    // Clearing drops the items but keeps the storage for reuse.
    uint32_t cap = a.capacity;
    PointerArray_clear(&a);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.capacity, cap);
    EXPECT_EQ(PointerArray_pop(&a), nullptr);
    EXPECT_EQ(PointerArray_removeAt(&a, 0), nullptr);

    PointerArray_push(&a, P(1));
    // Reserve sets the capacity to exactly the number asked for and empties the array, so the 1
    // just pushed is gone. It is not a way to make room while keeping the contents.
    PointerArray_reserve(&a, 3);
    EXPECT_EQ(a.capacity, 3u);
    EXPECT_EQ(a.count, 0u);
    PointerArray_deinit(&a);
}

TEST(PointerArray, AddSortedUnique)
{
    PointerArray a;
    PointerArray_init(&a, 1);
    // The second 9 is refused, so six calls leave five items.
    for (uintptr_t v : { 5, 1, 9, 3, 9, 7 })
        PointerArray_addSortedUnique(&a, P(v), byValue);
    EXPECT_EQ(items(a), (std::vector<uintptr_t>{ 1, 3, 5, 7, 9 }));
    EXPECT_EQ(PointerArray_addSortedUnique(&a, P(3), byValue), 0);
    PointerArray_clear(&a);

    // Whether an item is a duplicate is decided by the pointer itself, not by the comparator:
    // three different pointers that compare equal are all accepted.
    for (uintptr_t v : { 4, 2, 8 })
        EXPECT_EQ(PointerArray_addSortedUnique(&a, P(v), alwaysEqual), 1);
    EXPECT_EQ(items(a), (std::vector<uintptr_t>{ 4, 2, 8 })); // equal items land after
    PointerArray_clear(&a);

    for (uintptr_t v : { 4, 2, 8 })
        PointerArray_addSortedUnique(&a, P(v), alwaysLess);
    EXPECT_EQ(items(a), (std::vector<uintptr_t>{ 8, 2, 4 })); // each new one goes first
    PointerArray_deinit(&a);
}

TEST(IntArray, Operations)
{
    IntArray a;
    IntArray_init(&a, 1);
    for (int v : { 1, 5, 9 })
        IntArray_push(&a, v);
    // Unlike the unique insert of PointerArray, this one keeps duplicates, so 5 is there twice. It
    // relies on the array being in ascending order already.
    IntArray_insertSorted(&a, 5);
    EXPECT_EQ(items(a), (std::vector<int32_t>{ 1, 5, 5, 9 }));
    IntArray_insertSorted(&a, -3);
    IntArray_insertSorted(&a, 100);
    EXPECT_EQ(items(a), (std::vector<int32_t>{ -3, 1, 5, 5, 9, 100 }));

    // Six values make 5 the last valid index; others read as 0. With 1 << 30 the byte offset would
    // be 4 * 2^30 = 2^32, which wraps to 0 in 32 bits, so the index itself has to be checked.
    struct { int32_t index; int32_t value; } gets[] = { { 0, -3 }, { 5, 100 }, { 6, 0 }, { -1, 0 }, { 1 << 30, 0 } };
    for (auto g : gets)
        EXPECT_EQ(IntArray_get(&a, g.index), g.value) << g.index;
    IntArray_set(&a, 1, 11);
    IntArray_set(&a, 6, 77);  // out of range: nothing
    IntArray_set(&a, -1, 77);
    EXPECT_EQ(items(a), (std::vector<int32_t>{ -3, 11, 5, 5, 9, 100 }));
    EXPECT_EQ(IntArray_removeAt(&a, 2), 5);
    // A failed removal and a pop from an empty array return 0, which cannot be told from a stored
    // 0; callers who care must look at the count.
    EXPECT_EQ(IntArray_removeAt(&a, 9), 0);
    EXPECT_EQ(IntArray_pop(&a), 100);
    EXPECT_EQ(items(a), (std::vector<int32_t>{ -3, 11, 5, 9 }));
    IntArray_clear(&a);
    EXPECT_EQ(IntArray_pop(&a), 0);
    EXPECT_EQ(IntArray_get(&a, 0), 0);
    IntArray_reserve(&a, 10);
    EXPECT_EQ(a.capacity, 10u);
    IntArray_deinit(&a);
}

TEST(PointArray, Operations)
{
    PointArray a;
    PointArray_init(&a, 1);
    // Pushes (0.5, 0), (1.5, -1) and so on. Five points take the capacity through 1, 2, 4 and 8.
    // Halves are exact in binary, so the comparisons need no tolerance.
    for (int i = 0; i < 5; ++i)
        PointArray_push(&a, i + 0.5, -i);
    EXPECT_EQ(a.count, 5u);
    EXPECT_EQ(a.capacity, 8u);
    PointArrayPoint p = PointArray_get(&a, 2);
    EXPECT_EQ(p.x, 2.5);
    EXPECT_EQ(p.y, -2.0);
    p = PointArray_removeAt(&a, 1);
    EXPECT_EQ(p.x, 1.5);
    // The point after the removed one has moved down into its place.
    EXPECT_EQ(PointArray_get(&a, 1).x, 2.5);
    // Four points are left, so 4 is the first bad index. Bad indexes give the point (0, 0) and
    // leave the count alone.
    for (int32_t bad : { -1, 4, 99 }) {
        p = PointArray_get(&a, bad);
        EXPECT_EQ(p.x, 0.0);
        EXPECT_EQ(p.y, 0.0);
        p = PointArray_removeAt(&a, bad);
        EXPECT_EQ(p.x, 0.0);
    }
    EXPECT_EQ(a.count, 4u);
    EXPECT_EQ(PointArray_pop(&a).x, 4.5);
    PointArray_clear(&a);
    EXPECT_EQ(PointArray_pop(&a).x, 0.0);
    PointArray_deinit(&a);
}

// Appends into a small game heap until the doubling cannot be allocated.
class ContainerGrowth : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The size is set before the heap is initialised. 64 << 10 is 65536 bytes, small enough
        // for a few doublings to use it up.
        vx_setHeapSize(64 << 10);
        vx_heapInit();
    }
    void TearDown() override { vx_setHeapSize(0); }
};

// With 8-byte pointers 1024 slots take 8 KiB, and doubling to 8192 slots would need all 64 KiB, so
// growth fails there at the latest. A failed append must leave count, capacity and contents as
// they were and say so in its result.
TEST_F(ContainerGrowth, FailedGrowthNeverWritesPastTheStorageAndReportsIt)
{
    PointerArray a;
    PointerArray_init(&a, 1024);
    ASSERT_NE(a.items, nullptr);
    uint32_t pushed = 0;
    for (;;) {
        uint32_t n = PointerArray_push(&a, P(pushed + 1));
        if (n == 0)
            break;
        // Compares and counts in one step: the returned count must be one more than before.
        ASSERT_EQ(n, ++pushed);
        // Ends the test if growth goes on without failing, instead of looping for ever.
        ASSERT_LT(pushed, 1u << 20);
    }
    EXPECT_EQ(a.count, pushed);
    EXPECT_EQ(a.count, a.capacity);
    for (uint32_t i = 0; i < a.count; ++i)
        ASSERT_EQ(a.items[i], P(i + 1));
    // There are two ways to report failure: insertAt returns 0, while the unique inserts return -1
    // because 0 already means that the item is present. P(0) is used since the pushed values start
    // at 1, so it cannot be taken for a duplicate.
    EXPECT_EQ(PointerArray_insertAt(&a, P(1), 0), 0);
    EXPECT_EQ(PointerArray_addUnique(&a, P(0)), -1);
    EXPECT_EQ(PointerArray_addSortedUnique(&a, P(0), byValue), -1);
    // The first item is still in place, so nothing was shifted before the growth failed.
    EXPECT_EQ(a.items[0], P(1));
    EXPECT_EQ(a.count, pushed);
    // 65535 pointers are far more than the heap holds. The failed reserve keeps the items, whereas
    // a successful one empties the array.
    PointerArray_reserve(&a, 65535); // cannot be had either: unchanged
    EXPECT_EQ(a.count, pushed);
    // Gives the storage back, so that the next array has the small heap to grow in.
    PointerArray_deinit(&a);

    IntArray ia;
    IntArray_init(&ia, 2048);
    uint32_t n = 0;
    // Each value equals its index, which makes the checks of the first and last item below simple.
    // The loop ends at the first push that returns 0.
    while (IntArray_push(&ia, (int32_t)n) != 0)
        ++n;
    EXPECT_EQ(ia.count, n);
    EXPECT_EQ(ia.count, ia.capacity);
    EXPECT_EQ(IntArray_insertSorted(&ia, -1), 0);
    // A -1 would have sorted to the front; finding 0 there shows that the failed insert moved
    // nothing.
    EXPECT_EQ(IntArray_get(&ia, 0), 0);
    EXPECT_EQ(IntArray_get(&ia, (int32_t)n - 1), (int32_t)n - 1);
    IntArray_deinit(&ia);

    PointArray pa;
    PointArray_init(&pa, 512);
    n = 0;
    while (PointArray_push(&pa, n, n) != 0)
        ++n;
    EXPECT_EQ(pa.count, pa.capacity);
    EXPECT_EQ(PointArray_get(&pa, (int32_t)n - 1).x, (double)(n - 1));
    PointArray_deinit(&pa);
}

TEST(BlockPool, HandsOutLastInFirstOutAndGrowsByChunks)
{
    BlockPool pool;
    // 20 blocks of 16 bytes to a chunk. The first block handed out lies at 19 * 16 = 304 bytes
    // into the chunk, the last one at its start.
    BlockPool_init(&pool, 20, 16);
    std::vector<uint8_t*> got;
    for (int i = 0; i < 20; ++i)
        got.push_back((uint8_t*)BlockPool_alloc(&pool));
    EXPECT_EQ(pool.chunks.count, 1u);
    // Highest address first, blocks 16 bytes apart inside the one chunk.
    uint8_t* chunk = (uint8_t*)pool.chunks.items[0];
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(got[i], chunk + (19 - i) * 16);
    // The first chunk is used up, so the 21st block brings a second chunk and is again the highest
    // in it.
    void* b21 = BlockPool_alloc(&pool);
    EXPECT_EQ(pool.chunks.count, 2u);
    EXPECT_EQ(b21, (uint8_t*)pool.chunks.items[1] + 19 * 16);
    // Release returns the number of free blocks: 19 left in the second chunk plus this one. Being
    // the last one in, it is also the next one out.
    EXPECT_EQ(BlockPool_release(&pool, got[3]), 20u);
    EXPECT_EQ(BlockPool_alloc(&pool), got[3]);

    // 20 + 1 + 40 = 61 blocks need four chunks of 20.
    for (int i = 0; i < 40; ++i) // 61 handed out: four chunks
        BlockPool_alloc(&pool);
    EXPECT_EQ(pool.chunks.count, 4u);
    // Makes all 80 blocks free at once, also those still handed out, so pointers obtained earlier
    // must not be used after it. The set below shows that no block is listed twice.
    BlockPool_reset(&pool);
    EXPECT_EQ(pool.free.count, 80u);
    std::set<void*> distinct(pool.free.items, pool.free.items + pool.free.count);
    EXPECT_EQ(distinct.size(), 80u);

    // Keeps the first chunk and drops the other three together with their entries in both lists.
    // The remaining blocks go out highest address first again.
    BlockPool_trim(&pool);
    EXPECT_EQ(pool.chunks.count, 1u);
    EXPECT_EQ(pool.chunks.items[0], chunk);
    EXPECT_EQ(pool.free.count, 20u);
    EXPECT_EQ(pool.all.count, 20u);
    EXPECT_EQ(BlockPool_alloc(&pool), chunk + 19 * 16);
    BlockPool_deinit(&pool);
}

// With no blocks in a chunk a new chunk cannot help, so the allocation has to give up with null
// instead of trying on.
TEST(BlockPool, EmptyChunksGiveNull)
{
    BlockPool pool;
    BlockPool_init(&pool, 0, 16);
    EXPECT_EQ(BlockPool_alloc(&pool), nullptr);
    BlockPool_deinit(&pool);
}

} // namespace
