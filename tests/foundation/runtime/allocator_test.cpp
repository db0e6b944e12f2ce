// The runtime allocator in both modes, the collect-and-retry of a full game
// heap, bytes in use, and the allocation log.
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/allocator_internal.h"
#include "foundation/gameheap.h"
#include "foundation/lua_lock.h"
#include "luahost/game_lua_state.h"
#include "system/system.h"

#include "lstate.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace {

// Heap helpers shared by the allocator tests: a fake game state and a
// collector that frees a reserve the test set aside.
struct FakeCollector {
    // Static, because the collector is installed as a plain function pointer and has nowhere else
    // to keep its count; TearDown sets it back to zero for the next test.
    static int calls;
    static int lockLevelSeen;
    static std::vector<void*> reserve;
    // Stands in for a Lua collection: it notes the lock level at the time of the call, then frees
    // the reserve through vx_free, so the allocation that failed may fit on the retry.
    static int run(lua_State*)
    {
        ++calls;
        lockLevelSeen = lua_lockLevel();
        for (void* p : reserve) vx_free(p);
        // Forgets the freed pointers, so a second collection in the same test does not free them
        // again.
        reserve.clear();
        return 1;
    }
};
int FakeCollector::calls = 0;
int FakeCollector::lockLevelSeen = 0;
std::vector<void*> FakeCollector::reserve;

class Allocator : public ::testing::Test {
protected:
    // The heap settings, the collector and the game state are globals, so each test has to hand
    // them back. Logging stops before the log is cleared, and size 0 returns the allocator to host
    // mode.
    void TearDown() override
    {
        vx_setAllocationLogging(0);
        vx_clearAllocationLog();
        vx_setHeapCollector(nullptr);
        gameLuaState = nullptr;
        vx_setHeapSize(0);
        FakeCollector::calls = 0;
        // Drops the pointers without freeing them; by now the heap they came from has been given
        // up.
        FakeCollector::reserve.clear();
    }
    // The size must be set before vx_heapInit, which starts the arena empty. A test that skips
    // this helper runs in host mode.
    void useHeap(int64_t size)
    {
        vx_setHeapSize(size);
        vx_heapInit();
    }
    // The range is half open: the first arena byte counts as inside, the address just past the end
    // does not.
    static bool inArena(void* p)
    {
        char* base = (char*)vx_heapGetBase();
        return (char*)p >= base && (char*)p < base + vx_getHeapSize();
    }
};

TEST_F(Allocator, HostModeFunctions)
{
    // Host mode is the state with a size of zero or less; stop here if a heap is still set up.
    ASSERT_LE(vx_getHeapSize(), 0);
    char* s = vx_strndup("abcdef", 3);
    EXPECT_STREQ(s, "abc");
    vx_free(s);
    char* d = vx_strdup("hello");
    EXPECT_STREQ(d, "hello");
    vx_free(d);
    EXPECT_EQ(vx_strdup(nullptr), nullptr);
    EXPECT_EQ(vx_strndup(nullptr, 3), nullptr);

    char* out = nullptr;
    // The result counts characters without the terminator, so "42" gives 2.
    EXPECT_EQ(vx_asprintf(&out, "%d", 42), 2);
    EXPECT_STREQ(out, "42");
    vx_free(out);
    EXPECT_EQ(vx_asprintf(nullptr, "%d", 1), 0);
    // A marker address that is never dereferenced; it shows that a null format leaves the output
    // pointer alone.
    char* untouched = (char*)0x1;
    EXPECT_EQ(vx_asprintf(&untouched, nullptr), 0);
    EXPECT_EQ(untouched, (char*)0x1);

    int* z = (int*)vx_calloc(16, sizeof(int));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], 0);
    z = (int*)vx_realloc(z, 1000 * sizeof(int));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(vx_realloc(z, 0), nullptr);  // frees
    vx_free(nullptr);
}

TEST_F(Allocator, LuaAllocFreesOnZeroAndReallocatesOtherwise)
{
    useHeap(1 << 20);
    void* p = vx_luaAlloc(nullptr, nullptr, 5, 40);  // old size is the Lua type tag when new
    ASSERT_TRUE(inArena(p));
    memset(p, 7, 40);
    void* q = vx_luaAlloc(nullptr, p, 40, 4000);
    ASSERT_NE(q, nullptr);
    // Byte 39 is the last of the old 40, so the whole old block was carried over into the
    // 4000-byte one.
    EXPECT_EQ(((unsigned char*)q)[39], 7);
    EXPECT_EQ(vx_luaAlloc(nullptr, q, 4000, 0), nullptr);
    EXPECT_EQ(vx_luaAlloc(nullptr, nullptr, 0, 0), nullptr);
}

TEST_F(Allocator, SecureZero)
{
    unsigned char buf[32];
    memset(buf, 0x5A, sizeof buf);
    vx_secureZero(buf, sizeof buf);
    for (unsigned char b : buf) EXPECT_EQ(b, 0);
    vx_secureZero(nullptr, 10);
}

TEST_F(Allocator, HeapModeUsesArenaAndCountsBytesInUse)
{
    useHeap(1 << 20);
    // Starts at -1, so reading 0 proves that the call stored a value.
    int64_t inUse = -1, size = 0;
    vx_getHeapStats(&inUse, &size);
    EXPECT_EQ(inUse, 0);
    EXPECT_EQ(size, 1 << 20);

    void* a = vx_malloc(100);
    char* s = vx_strdup("text");
    void* c = vx_calloc(16, 8);
    ASSERT_TRUE(inArena(a) && inArena(s) && inArena(c));
    vx_getHeapStats(&inUse, nullptr);
    // The counter adds up usable sizes, not requested ones: the heap may round a request such as
    // 100 bytes up. Either output of vx_getHeapStats may be null.
    EXPECT_EQ(inUse, (int64_t)(gameheap_usableSize(a) + gameheap_usableSize(s) + gameheap_usableSize(c)));

    void* grown = vx_realloc(a, 10000);
    ASSERT_NE(grown, nullptr);
    vx_getHeapStats(&inUse, nullptr);
    EXPECT_EQ(inUse, (int64_t)(gameheap_usableSize(grown) + gameheap_usableSize(s) + gameheap_usableSize(c)));

    int64_t before = inUse;
    // 2 MiB cannot fit in a 1 MiB arena. The old block stays valid after the failure, which is why
    // grown is still freed below.
    EXPECT_EQ(vx_realloc(grown, 2 << 20), nullptr) << "larger than the arena";
    vx_getHeapStats(&inUse, nullptr);
    EXPECT_EQ(inUse, before) << "a failed realloc changes nothing";

    vx_free(grown);
    vx_free(s);
    vx_free(c);
    vx_getHeapStats(&inUse, nullptr);
    EXPECT_EQ(inUse, 0);

    vx_heapInit();  // every launch starts empty
    EXPECT_EQ(vx_heapGetUsedSize(), 0);
}

TEST_F(Allocator, MoreCoreStaysInsideTheArena)
{
    useHeap(64 << 10);
    char* base = (char*)vx_heapGetBase();
    // An increment of 0 moves nothing and returns the current break, which starts on a 4096-byte
    // boundary; aligning it costs less than one page of the arena.
    char* first = (char*)vx_heapMoreCore(0);
    EXPECT_EQ((uintptr_t)first % 4096, 0u);
    EXPECT_GE(first, base);
    EXPECT_LT(first - base, 4096);
    // Bytes from the first break to the end of the arena. Asking for all of them fails, one fewer
    // succeeds and returns the old break.
    ptrdiff_t room = base + (64 << 10) - first;
    EXPECT_EQ(vx_heapMoreCore(room), (void*)-1) << "the last byte is never handed out";
    EXPECT_EQ(vx_heapMoreCore(room - 1), first);
    // A negative step also returns the break from before the move, here first + room - 1, and
    // leaves it back at first, so one more byte down must fail.
    EXPECT_EQ(vx_heapMoreCore(-(room - 1)), first + room - 1);
    EXPECT_EQ(vx_heapMoreCore(-1), (void*)-1) << "never below the first break";
}

TEST_F(Allocator, FullHeapCollectsOnceAndRetries)
{
    useHeap(1 << 20);
    vx_setHeapCollector(FakeCollector::run);

    // No game state: a failure is final, nothing collected.
    EXPECT_EQ(vx_malloc(2 << 20), nullptr);
    EXPECT_EQ(FakeCollector::calls, 0);

    // Any non-null address will do, as it only has to turn the collecting retry on.
    gameLuaState = (lua_State*)&FakeCollector::calls;  // never dereferenced by the fake
    EXPECT_EQ(vx_malloc(2 << 20), nullptr);
    EXPECT_EQ(FakeCollector::calls, 1) << "exactly one collection per failing call";
    EXPECT_EQ(vx_calloc(1, 2 << 20), nullptr);
    EXPECT_EQ(FakeCollector::calls, 2);

    // The collection frees enough: the retry succeeds.
    void* big = vx_malloc(600 << 10);
    ASSERT_NE(big, nullptr);
    FakeCollector::reserve.push_back(big);
    // Two blocks of 600 KiB need 1200 KiB and the arena has 1024, so the first try must fail. The
    // collector then frees big and the retry fits, taking the count from 2 to 3.
    void* again = vx_malloc(600 << 10);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(FakeCollector::calls, 3);
    EXPECT_GT(FakeCollector::lockLevelSeen, 0) << "collected under the Lua lock";
    EXPECT_EQ(lua_lockLevel(), 0);
    vx_free(again);
}

TEST_F(Allocator, NoNestedCollectionInsideACollectionStep)
{
    useHeap(1 << 20);
    // A state whose collector is inside a step: the retry must not collect.
    global_State g;
    memset((void*)&g, 0, sizeof g);
    // A non-zero gcstopem marks a collection step in progress. No fake collector is installed
    // here, and this zeroed state could not carry a real collection.
    g.gcstopem = 1;
    lua_State L;
    memset((void*)&L, 0, sizeof L);
    L.l_G = &g;
    gameLuaState = &L;
    EXPECT_EQ(vx_malloc(2 << 20), nullptr);
}

TEST_F(Allocator, LogRecordsCallsInOrder)
{
    useHeap(1 << 20);
    // Each entry is stamped with the current frame number; 7 tells a real stamp from a zeroed
    // field.
    system_frameNumber = 7;
    vx_setAllocationLogging(1);
    void* a = vx_malloc(10);
    void* c = vx_calloc(16, 8);
    char* s = vx_strndup("abcdef", 3);
    char* f = nullptr;
    vx_asprintf(&f, "%d", 42);
    void* moved = vx_realloc(a, 50000);
    void* failed = vx_realloc(c, 4 << 20);
    vx_free(moved);
    vx_setAllocationLogging(0);

    AllocationLogEntry* e = nullptr;
    int n = vx_getAllocationLog(&e);
    // Sizes are the bytes requested: 16 * 8 = 128, and the strings count their terminator, so
    // "abc" is 4 and "42" is 3. Size 0 marks a free. A realloc that works logs the free of the old
    // block and then the new one; a failed one logs a single null entry, and c stays allocated.
    struct Want { void* p; uint64_t size; } want[] = {
        {a, 10}, {c, 128}, {s, 4}, {f, 3}, {a, 0}, {moved, 50000}, {nullptr, 4 << 20}, {moved, 0}};
    ASSERT_EQ(n, 8);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(e[i].pointer, want[i].p) << i;
        EXPECT_EQ(e[i].size, want[i].size) << i;
        EXPECT_EQ(e[i].frame, 7);
        // Positions come from a running Lua state, and this test sets none.
        EXPECT_EQ(e[i].positions, nullptr);
    }
    EXPECT_EQ(failed, nullptr);
    EXPECT_NE(moved, a);
    vx_clearAllocationLog();
    EXPECT_EQ(vx_getAllocationLog(&e), 0);
    EXPECT_EQ(e, nullptr);
    vx_free(c);
    vx_free(s);
    vx_free(f);
    system_frameNumber = 0;
}

}  // namespace
