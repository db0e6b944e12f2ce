// The game heap against its chunk rules, plus a seeded random program whose
// every block is checked against a shadow copy and the whole arena walked,
// and seeded programs whose placement is pinned by a digest.
#include "foundation/allocator.h"
#include "foundation/gameheap.h"
#include "foundation/gameheap_internal.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <vector>

namespace {

// Each test starts on a fresh 4 MiB arena. A test that needs another size calls useArena again,
// which starts the heap over, so blocks from the earlier arena must not be touched afterwards. The
// static helpers read block headers straight from memory and so depend on the 64-bit layout: 16
// bytes of header before the block, with the size in the second word.
class GameHeap : public ::testing::Test {
protected:
    void useArena(int64_t size)
    {
        vx_setHeapSize(size);
        vx_heapInit();
    }
    void SetUp() override { useArena(4 << 20); }
    void TearDown() override { vx_setHeapSize(0); }

    // The two low bits of the size word are flags and are masked off; sizes are multiples of 16,
    // so no size bit is lost.
    static size_t chunkSize(void* mem) { return ((size_t*)mem)[-1] & ~(size_t)3; }
    static void* chunkOf(void* mem) { return (char*)mem - 16; }
};

TEST_F(GameHeap, RequestSizesMapToChunks)
{
    // A chunk is the request plus 8 bytes, rounded up to 16 and at least 32, and 8 bytes of it are
    // not usable. A request of 25 gives 33, so a chunk of 48 and 40 usable bytes; 24 gives exactly
    // 32, so 24 usable.
    struct Case { size_t request, usable; } cases[] = {{0, 24}, {1, 24}, {24, 24}, {25, 40}, {40, 40}, {41, 56}, {1000, 1000}, {1001, 1016}};
    for (const Case& c : cases) {
        void* p = gameheap_malloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gameheap_usableSize(p), c.usable) << "request " << c.request;
        EXPECT_EQ((uintptr_t)p % 16, 0u);
        gameheap_free(p);
    }
    EXPECT_EQ(gameheap_usableSize(nullptr), 0u);
}

TEST_F(GameHeap, FirstGrowthStartsAtPageBoundaryOfArena)
{
    void* p = gameheap_malloc(10);
    ASSERT_NE(p, nullptr);
    uintptr_t base = (uintptr_t)vx_heapGetBase();
    // Rounds up to the next multiple of 4096; a base that is already aligned stays as it is. The
    // chunk header sits on that boundary, so the block itself begins 16 bytes later.
    uintptr_t expected = (base + 4095) & ~(uintptr_t)4095;
    EXPECT_EQ((uintptr_t)chunkOf(p), expected);
    EXPECT_GE(vx_heapGetUsedSize(), (int)(expected - base));
}

TEST_F(GameHeap, FastBinReturnsSameBlock)
{
    void* a = gameheap_malloc(50);
    // Keeps the freed block from bordering the top chunk.
    void* guard = gameheap_malloc(10);
    gameheap_free(a);
    // Fast bins are reported as negative numbers, apart from the ordinary lists. A request of 50
    // makes a 64-byte chunk, whose index is 64 / 8 - 2 = 6, so the answer is -7.
    EXPECT_EQ(gameheap_findChunkList(chunkOf(a)), -1 - (64 / 8 - 2));
    void* b = gameheap_malloc(50);
    EXPECT_EQ(a, b);
    gameheap_free(b);
    gameheap_free(guard);
}

TEST_F(GameHeap, BinIndices)
{
    // Below 256 the bin is size / 8. From there each doubling is split into four bins: 256 to 319
    // is bin 32, 320 starts 33, 512 starts 36 and 1024 starts 40. The last bin, 95, begins at
    // 0xE00000 and also takes whatever is larger.
    struct Case { size_t size; int bin; } cases[] = {
        {32, 4}, {240, 30}, {256, 32}, {304, 32}, {320, 33}, {512, 36}, {1024, 40},
        {0xDFFFF0, 94}, {0xE00000, 95}, {16 << 20, 95}, {(size_t)1 << 40, 95}};
    for (const Case& c : cases) EXPECT_EQ(gameheap_binIndexForSize(c.size), c.bin) << c.size;
}

TEST_F(GameHeap, FreedChunksAreSortedIntoTheirBins)
{
    // Chunk sizes 304, 1024 and 208.
    struct Case { size_t request; int bin; } cases[] = {{296, 32}, {1010, 40}, {200, 26}};
    for (const Case& c : cases) {
        // A new arena for each case, so that chunks freed by the previous one can't serve or merge
        // with this one.
        useArena(4 << 20);
        void* p = gameheap_malloc(c.request);
        // Without this block the freed chunk would border the top and be merged into it instead of
        // being listed.
        void* guard = gameheap_malloc(10);
        gameheap_free(p);
        EXPECT_EQ(gameheap_findChunkList(chunkOf(p)), 1) << "first the unsorted list";
        void* big = gameheap_malloc(20000);  // sorts the unsorted list
        EXPECT_EQ(gameheap_findChunkList(chunkOf(p)), c.bin) << c.request;
        gameheap_free(big);
        gameheap_free(guard);
    }
}

TEST_F(GameHeap, MemalignHonoursAlignment)
{
    for (size_t align : {8, 16, 32, 64, 100, 256, 4096}) {
        void* p = gameheap_memalign(align, 100);
        ASSERT_NE(p, nullptr);
        // Alignments below 16 are raised to 16, and one that is not a power of two goes up to the
        // next: 100 becomes 128.
        size_t effective = align <= 16 ? 16 : align == 100 ? 128 : align;
        EXPECT_EQ((uintptr_t)p % effective, 0u) << align;
        EXPECT_GE(gameheap_usableSize(p), 100u);
        memset(p, 0xAB, 100);
        gameheap_free(p);
    }
}

TEST_F(GameHeap, SmallArenaRunsOutWithENOMEM)
{
    useArena(64 << 10);
    int served = 0;
    for (;;) {
        errno = 0;
        void* p = gameheap_malloc(1000);
        if (p == nullptr) {
            EXPECT_EQ(errno, ENOMEM);
            break;
        }
        ++served;
        // Bounds the loop should the heap never report failure: 100 chunks of 1008 bytes could not
        // fit in 64 KiB.
        ASSERT_LT(served, 100);
    }
    EXPECT_GE(served, 55);  // about 60 KiB fit after the page alignment
    EXPECT_LT(vx_heapGetUsedSize(), 64 << 10);
    errno = 0;
    // Adding the header to this size would wrap around to a tiny chunk, so it has to be refused
    // before the rounding.
    EXPECT_EQ(gameheap_malloc(SIZE_MAX - 10), nullptr);
    EXPECT_EQ(errno, ENOMEM);
}

TEST_F(GameHeap, FreeNextToTopMergesAndLargeFreeTrims)
{
    void* a = gameheap_malloc(100);
    void* b = gameheap_malloc(200);
    size_t topBefore = gameheap_topSize();
    // Read before the free, because afterwards the chunk is part of the top and its header no
    // longer describes b.
    size_t sizeB = chunkSize(b);
    gameheap_free(b);  // more than 80 bytes, next to the top
    EXPECT_EQ(gameheap_topChunk(), chunkOf(b));
    EXPECT_EQ(gameheap_topSize(), topBefore + sizeB);

    void* big = gameheap_malloc(300 << 10);
    ASSERT_NE(big, nullptr);
    int usedBefore = vx_heapGetUsedSize();
    gameheap_free(big);  // 300 KiB back into the top: over the trim threshold
    // The trim gives memory back but leaves a small remainder, so the top still exists for the
    // next request.
    EXPECT_GE(gameheap_topSize(), 33u);
    EXPECT_LE(gameheap_topSize(), 64u);
    EXPECT_LT(vx_heapGetUsedSize(), usedBefore - (256 << 10));
    gameheap_free(a);
}

TEST_F(GameHeap, ReallocGrowsInPlaceIntoTopAndKeepsBytes)
{
    // The only block in the arena, so its chunk ends where the top begins.
    char* p = (char*)gameheap_malloc(100);
    for (int i = 0; i < 100; ++i) p[i] = (char)i;
    char* q = (char*)gameheap_realloc(p, 5000);
    EXPECT_EQ(p, q) << "next to the top: extended in place";
    for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], (char)i);
    void* guard = gameheap_malloc(10);
    char* r = (char*)gameheap_realloc(q, 50);
    EXPECT_EQ(r, q) << "shrinks in place";
    char* s = (char*)gameheap_realloc(r, 20000);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s, r) << "blocked by the guard: moved";
    // Only 50 bytes are compared, because the shrink gave up the claim to the rest.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(s[i], (char)i);
    EXPECT_EQ(gameheap_realloc(s, SIZE_MAX - 8), nullptr);
    EXPECT_EQ(s[49], (char)49) << "old block stays valid on failure";
    gameheap_free(s);
    gameheap_free(guard);
    EXPECT_NE(gameheap_realloc(nullptr, 10), nullptr);
}

TEST_F(GameHeap, CallocZeroesAndRefusesOverflow)
{
    // Dirties memory that returns to the top on free, so the calloc below gets used bytes and has
    // to clear them.
    void* p = gameheap_malloc(500);
    memset(p, 0xFF, 500);
    gameheap_free(p);
    unsigned char* c = (unsigned char*)gameheap_calloc(10, 50);
    ASSERT_NE(c, nullptr);
    // The check covers the usable size, not just the request: 500 bytes make a 512-byte chunk with
    // 504 usable.
    for (size_t i = 0; i < gameheap_usableSize(c); ++i) ASSERT_EQ(c[i], 0) << i;
    errno = 0;
    // The product does not fit in size_t, so the multiplication itself has to be checked.
    EXPECT_EQ(gameheap_calloc(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    gameheap_free(c);
}

// At file scope because the walk callback receives only a chunk and its size, with no user
// pointer.
size_t walkedFree;
void countFree(void*, size_t size) { walkedFree += size; }

// Walks every chunk from the arena start to the top: sizes chain exactly and
// every live block is one the shadow knows, intact.
void checkArena(const std::map<uintptr_t, std::pair<size_t, uint8_t>>& live)
{
    uintptr_t base = ((uintptr_t)vx_heapGetBase() + 4095) & ~(uintptr_t)4095;
    uintptr_t top = (uintptr_t)gameheap_topChunk();
    uintptr_t p = base;
    size_t seen = 0;
    while (p < top) {
        size_t size = ((size_t*)p)[1] & ~(size_t)3;
        ASSERT_GE(size, 32u);
        ASSERT_EQ(size % 16, 0u);
        uintptr_t next = p + size;
        ASSERT_LE(next, top);
        // A chunk's in-use bit is kept in the size word of the chunk after it. For the last chunk
        // that is the header of the top, so reading it is valid.
        bool inUse = (((size_t*)next)[1] & 1) != 0;
        auto it = live.find(p + 16);
        if (it != live.end()) {
            ASSERT_TRUE(inUse);
            ASSERT_GE(size - 8, it->second.first);
            const uint8_t* bytes = (const uint8_t*)(p + 16);
            size_t n = it->second.first;
            // Blocks over 64 bytes are sampled at both ends, where a neighbour's overrun would
            // show. With n = 100, i runs from 0 to 15, jumps by 68 to 83 and goes on to 99.
            for (size_t i = 0; i < n; i += (n > 64 && i == 15) ? n - 32 : 1) ASSERT_EQ(bytes[i], it->second.second);
            ++seen;
        }
        p = next;
    }
    ASSERT_EQ(p, top);
    // A live block that the chain of sizes stepped over would leave this count short.
    ASSERT_EQ(seen, live.size());
}

TEST_F(GameHeap, RandomProgramKeepsEveryBlockIntact)
{
    std::mt19937 rng(1234);
    std::map<uintptr_t, std::pair<size_t, uint8_t>> live;
    std::vector<uintptr_t> order;
    auto pickSize = [&]() -> size_t {
        switch (rng() % 4) {
        case 0: return rng() % 80;
        case 1: return rng() % 500;
        case 2: return rng() % 5000;
        default: return rng() % 150000;
        }
    };
    for (int step = 0; step < 4000; ++step) {
        // 0 is memalign, 1 calloc, 2 to 4 malloc, 5 to 7 free, 8 and 9 realloc. With nothing to
        // free or resize, the higher values fall back to malloc.
        unsigned op = rng() % 10;
        if (op < 5 || order.empty()) {
            size_t n = pickSize();
            void* p = op == 0 ? gameheap_memalign(64, n) : op == 1 ? gameheap_calloc(1, n) : gameheap_malloc(n);
            if (p == nullptr) continue;
            ASSERT_EQ(live.count((uintptr_t)p), 0u) << "handed out twice";
            uint8_t fill = (uint8_t)rng();
            memset(p, fill, n);
            live[(uintptr_t)p] = {n, fill};
            order.push_back((uintptr_t)p);
        } else if (op < 8) {
            size_t i = rng() % order.size();
            uintptr_t p = order[i];
            gameheap_free((void*)p);
            live.erase(p);
            // The last entry fills the gap, so removal needs no shifting; the order of the list
            // carries no meaning.
            order[i] = order.back();
            order.pop_back();
        } else {
            size_t i = rng() % order.size();
            uintptr_t p = order[i];
            auto entry = live[p];
            size_t n = pickSize();
            void* q = gameheap_realloc((void*)p, n);
            // A failed realloc leaves the old block alive, so its shadow entry stays and is still
            // checked.
            if (q == nullptr) continue;
            const uint8_t* bytes = (const uint8_t*)q;
            for (size_t k = 0; k < std::min(n, entry.first); ++k) ASSERT_EQ(bytes[k], entry.second);
            // Erased before the new entry is stored, because q may equal p and a later erase would
            // drop the fresh record.
            live.erase(p);
            uint8_t fill = (uint8_t)rng();
            memset(q, fill, n);
            live[(uintptr_t)q] = {n, fill};
            order[i] = (uintptr_t)q;
        }
        if (step % 500 == 0) {
            // A fatal assertion inside checkArena leaves only that function; the wrapper makes it
            // end this test too.
            ASSERT_NO_FATAL_FAILURE(checkArena(live));
        }
    }
    ASSERT_NO_FATAL_FAILURE(checkArena(live));
    for (uintptr_t p : order) gameheap_free((void*)p);
    walkedFree = 0;
    gameheap_walkFreeChunks(countFree);
    void* p = gameheap_malloc(10);  // forces nothing; the heap still works
    EXPECT_NE(p, nullptr);
}

// Which blocks the heap hands out is part of the emulated device: a game's
// fragmentation and the point where it runs out depend on it. A long seeded
// program of every call kind (some arenas run full) is digested: every
// offset returned, usable sizes, errno on failure, the top and the bytes
// obtained after each step, and every free list now and then. The digests
// were taken from the plain allocator; any change in placement shows here.
uint64_t digest;
void mixIn(uint64_t v)
{
    // Takes the value byte by byte from the lowest, so the digest depends on the order of the
    // values as well as on the values themselves.
    for (int i = 0; i < 8; ++i) {
        digest ^= (v >> (8 * i)) & 0xff;
        digest *= 1099511628211ull;
    }
}
uintptr_t arenaStart() { return ((uintptr_t)vx_heapGetBase() + 4095) & ~(uintptr_t)4095; }
// Offsets count from the first page boundary, which keeps the host's choice of address out of the
// digest. Null becomes all ones, which no block offset can equal.
uint64_t offsetOf(const void* p) { return p ? (uint64_t)((uintptr_t)p - arenaStart()) : ~0ull; }
void mixFreeChunk(void* chunk, size_t size)
{
    mixIn(offsetOf(chunk));
    mixIn(size);
}

uint64_t placementDigest(unsigned seed, int steps)
{
    digest = 1469598103934665603ull;
    std::mt19937_64 rng(seed);
    std::vector<void*> slot(2048, nullptr);
    for (int i = 0; i < steps; ++i) {
        size_t s = rng() % slot.size();
        // The pinned digests depend on the sequence of random draws: adding, dropping or
        // reordering one changes everything after it. Of the occupied slots 55 in 100 are freed,
        // 20 resized and the rest left alone.
        unsigned r = rng() % 100;
        unsigned q = rng() % 100;
        size_t size = q < 50 ? rng() % 100 : q < 80 ? rng() % 1200 : q < 95 ? rng() % 70000 : rng() % 600000;
        if (slot[s] && r < 55) {
            gameheap_free(slot[s]);
            slot[s] = nullptr;
        } else if (slot[s] && r < 75) {
            void* p = gameheap_realloc(slot[s], size);
            mixIn(offsetOf(p));
            // On failure the slot keeps its old block, which is still allocated.
            if (p) slot[s] = p;
        } else if (!slot[s]) {
            // 0 to 5 is malloc, 6 and 7 calloc, 8 and 9 memalign with alignments from 1 to 2048.
            // Each call draws at most one number among its arguments, so their evaluation order
            // can't alter the program.
            unsigned kind = rng() % 10;
            void* p;
            if (kind < 6) p = gameheap_malloc(size);
            else if (kind < 8) p = gameheap_calloc(1 + rng() % 4, size / 2 + 1);
            else p = gameheap_memalign((size_t)1 << (rng() % 12), size);
            mixIn(offsetOf(p));
            if (p) mixIn(gameheap_usableSize(p));
            else mixIn((uint64_t)errno);
            slot[s] = p;
        }
        mixIn(gameheap_topSize());
        mixIn(gameheap_obtainedBytes());
        if (i % 997 == 0) gameheap_walkFreeChunks(mixFreeChunk);
    }
    gameheap_walkFreeChunks(mixFreeChunk);
    mixIn(gameheap_maxObtainedBytes());
    return digest;
}

TEST_F(GameHeap, SeededProgramsPlaceEveryBlockAsBefore)
{
    struct Case {
        int64_t span;  // bytes the heap can grow into
        unsigned seed;
        uint64_t digest;
    };
    const Case cases[] = {
        {1 << 20, 7, 17257295330076355525ull},   // runs out often
        {16 << 20, 8, 17765228174941723191ull},  // runs out now and then
        {64 << 20, 9, 5508319000871874296ull},   // never full
    };
    for (const Case& c : cases) {
        // The heap grows from the first page boundary of the arena: the host
        // allocator's alignment of the arena must not move the end.
        useArena(c.span + 4096);
        // Bytes from the arena's base to its first page boundary. If the base lies 16 bytes past a
        // page, lead is 4080, and an arena of span + 4080 leaves exactly span bytes from that
        // boundary on.
        int64_t lead = (int64_t)(arenaStart() - (uintptr_t)vx_heapGetBase());
        useArena(c.span + lead);
        // The measured lead only holds if the second arena has the same alignment as the first.
        ASSERT_EQ((int64_t)(arenaStart() - (uintptr_t)vx_heapGetBase()), lead);
        EXPECT_EQ(placementDigest(c.seed, 120000), c.digest) << "span " << c.span << " seed " << c.seed;
    }
}

}  // namespace
