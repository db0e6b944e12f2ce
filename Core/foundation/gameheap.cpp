// The game heap: boundary-tag allocator after the 2.7 design of Doug Lea's
// malloc, fixed to 64-bit words, 16-byte alignment, 32-byte minimum chunks,
// no mapping and contiguous growth inside the runtime's arena.
// Invariant: every chunk between the arena start and the top is either in
// use (bit 0 of the next chunk's size word set) or on exactly one list.
#include "foundation/gameheap.h"
#include "foundation/gameheap_internal.h"
#include "foundation/allocator.h"
#include "foundation/heap_lock.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

namespace {

struct Chunk {
    size_t prevSize;  // size of the previous chunk, valid only while it is free
    size_t size;      // this chunk's size | PREV_INUSE
    Chunk* fd;        // list links, used only while free
    Chunk* bk;
};

constexpr size_t SIZE_SZ = 8;
constexpr size_t ALIGN_MASK = 15;
constexpr size_t MINSIZE = 32;
constexpr size_t PREV_INUSE = 1;
constexpr size_t IS_MMAPPED = 2;
constexpr size_t SIZE_BITS = PREV_INUSE | IS_MMAPPED;

constexpr int NFASTBINS = 11;
constexpr int NBINS = 96;
constexpr size_t MIN_LARGE_SIZE = 256;
constexpr size_t DEFAULT_MXFAST = 80;
constexpr size_t ANYCHUNKS_BIT = 1;   // initialised
constexpr size_t CONSOLIDATION_THRESHOLD = 0x20000;
constexpr size_t DEFAULT_TRIM_THRESHOLD = 0x40000;
constexpr size_t PAGE_SIZE = 32;

struct HeapState {
    size_t maxFast;              // limit | ANYCHUNKS_BIT; 0 = never initialised
    Chunk* fastbins[NFASTBINS];
    uint32_t fastmap;            // bit i: fast bin i is not empty
    Chunk* top;
    Chunk* lastRemainder;
    Chunk bins[NBINS];           // header nodes; bin 0 unused, bin 1 unsorted
    uint32_t binmap[3];
    size_t trimThreshold;
    size_t topPad;
    char* sbrkBase;              // null until the first growth
    size_t obtained;
    size_t maxObtained;
    Chunk initialTop;            // size-0 placeholder before the first growth
};

HeapState av;

inline size_t chunksize(const Chunk* p) { return p->size & ~SIZE_BITS; }
inline Chunk* at(const Chunk* p, size_t off) { return (Chunk*)((char*)p + off); }
inline Chunk* mem2chunk(void* m) { return (Chunk*)((char*)m - 2 * SIZE_SZ); }
inline void* chunk2mem(Chunk* p) { return (char*)p + 2 * SIZE_SZ; }
inline bool prevInuse(const Chunk* p) { return (p->size & PREV_INUSE) != 0; }
inline bool inuse(const Chunk* p) { return (at(p, chunksize(p))->size & PREV_INUSE) != 0; }
inline void setInuseAt(Chunk* p, size_t s) { at(p, s)->size |= PREV_INUSE; }
inline void setHeadSize(Chunk* p, size_t s) { p->size = (p->size & SIZE_BITS) | s; }
inline void setFoot(Chunk* p, size_t s) { at(p, s)->prevSize = s; }

inline Chunk* binAt(int i) { return &av.bins[i]; }
inline Chunk* unsortedChunks() { return &av.bins[1]; }
inline int fastbinIndex(size_t sz) { return (int)(sz >> 3) - 2; }
inline bool inSmallbinRange(size_t sz) { return sz < MIN_LARGE_SIZE; }
inline int smallbinIndex(size_t sz) { return (int)(sz >> 3); }

int largebinIndex(size_t sz)
{
    if (sz > 0xFFFFFF) return 95;
    int log2 = 63 - __builtin_clzll((unsigned long long)sz);
    int m = log2 - 8;
    int idx = 32 + 4 * m + (int)((sz >> (m + 6)) & 3);
    return idx > 95 ? 95 : idx;
}
inline int binIndex(size_t sz) { return inSmallbinRange(sz) ? smallbinIndex(sz) : largebinIndex(sz); }

inline void markBin(int i) { av.binmap[i >> 5] |= 1u << (i & 31); }
inline void unmarkBin(int i) { av.binmap[i >> 5] &= ~(1u << (i & 31)); }
// Clears the bit of a bin just emptied (the scan above a request then skips it).
inline void unmarkIfEmpty(int i, const Chunk* bin)
{
    av.binmap[i >> 5] &= ~((uint32_t)(bin->bk == bin) << (i & 31));
}

inline bool haveFastchunks() { return av.fastmap != 0; }

inline void unlink(Chunk* p)
{
    Chunk* fd = p->fd;
    Chunk* bk = p->bk;
    fd->bk = bk;
    bk->fd = fd;
}

// Requests that cannot be turned into a chunk size fail with ENOMEM.
inline bool request2size(size_t req, size_t* nb)
{
    if (req >= (size_t)(-2 * (ptrdiff_t)MINSIZE)) { errno = ENOMEM; return false; }
    size_t s = (req + SIZE_SZ + ALIGN_MASK) & ~ALIGN_MASK;
    *nb = s < MINSIZE ? MINSIZE : s;
    return true;
}

void initState()
{
    memset(&av, 0, sizeof av);
    for (int i = 1; i < NBINS; ++i) { Chunk* b = binAt(i); b->fd = b->bk = b; }
    av.trimThreshold = DEFAULT_TRIM_THRESHOLD;
    av.topPad = 0;
    av.maxFast = DEFAULT_MXFAST | ANYCHUNKS_BIT;
    av.initialTop.size = 0;
    av.top = &av.initialTop;
}

// Merges the free chunk p (size bytes, off every list) with its free
// neighbours and files the result at the front of the unsorted list, or
// makes it part of the top. The merged size.
size_t coalesce(Chunk* p, size_t size)
{
    Chunk* next = at(p, size);
    size_t nextsize = chunksize(next);
    if (!prevInuse(p)) {
        size_t prevsize = p->prevSize;
        size += prevsize;
        p = (Chunk*)((char*)p - prevsize);
        unlink(p);
    }
    if (next == av.top) {
        size += nextsize;
        p->size = size | PREV_INUSE;
        av.top = p;
        return size;
    }
    bool nextinuse = (at(next, nextsize)->size & PREV_INUSE) != 0;
    next->size = nextsize;  // clears its PREV_INUSE
    if (!nextinuse) {
        size += nextsize;
        unlink(next);
    }
    Chunk* unsorted = unsortedChunks();
    Chunk* first = unsorted->fd;
    p->bk = unsorted;
    p->fd = first;
    unsorted->fd = p;
    first->bk = p;
    p->size = size | PREV_INUSE;
    setFoot(p, size);
    return size;
}

void consolidate()
{
    if (av.maxFast == 0) { initState(); return; }
    // The non-empty fast bins in ascending order, each most recent chunk first.
    for (uint32_t map = av.fastmap; map != 0; map &= map - 1) {
        int i = __builtin_ctz(map);
        Chunk* p = av.fastbins[i];
        av.fastbins[i] = nullptr;
        do {
            Chunk* nextp = p->fd;
            coalesce(p, p->size & ~PREV_INUSE);
            p = nextp;
        } while (p != nullptr);
    }
    av.fastmap = 0;
}

// The first nb bytes of the top, when it keeps a chunk's worth; else null.
inline void* splitTop(size_t nb)
{
    Chunk* p = av.top;
    size_t size = chunksize(p);
    if (size < nb + MINSIZE) return nullptr;
    Chunk* rem = at(p, nb);
    av.top = rem;
    p->size = nb | PREV_INUSE;
    rem->size = (size - nb) | PREV_INUSE;
    return chunk2mem(p);
}

// Hands out the first nb bytes of the free chunk victim (size bytes, off
// every list). The rest becomes the only entry of the unsorted list, which
// is empty here; remember: it is also the last remainder.
inline void* splitOff(Chunk* victim, size_t size, size_t nb, bool remember)
{
    Chunk* unsorted = unsortedChunks();
    size_t remSize = size - nb;
    Chunk* rem = at(victim, nb);
    unsorted->bk = unsorted->fd = rem;
    rem->bk = rem->fd = unsorted;
    if (remember) av.lastRemainder = rem;
    victim->size = nb | PREV_INUSE;
    rem->size = remSize | PREV_INUSE;
    setFoot(rem, remSize);
    return chunk2mem(victim);
}

// The whole free chunk victim (off every list) when the rest could not
// stand as a chunk, else its first nb bytes.
inline void* takeChunk(Chunk* victim, size_t size, size_t nb, bool remember)
{
    if (size - nb < MINSIZE) {
        setInuseAt(victim, size);
        return chunk2mem(victim);
    }
    return splitOff(victim, size, nb, remember);
}

// Gives the arena back above the top pad when the break is still at the top's end.
void trim(size_t pad)
{
    size_t topSize = chunksize(av.top);
    if (topSize < pad + MINSIZE) return;
    ptrdiff_t extra = (ptrdiff_t)(((topSize - pad - MINSIZE + (PAGE_SIZE - 1)) / PAGE_SIZE) - 1) * (ptrdiff_t)PAGE_SIZE;
    if (extra <= 0) return;
    char* current = (char*)vx_heapMoreCore(0);
    if (current == (char*)-1 || current != (char*)av.top + topSize) return;
    vx_heapMoreCore(-extra);
    char* after = (char*)vx_heapMoreCore(0);
    if (after == (char*)-1) return;
    size_t released = (size_t)(current - after);
    if (released != 0) {
        av.obtained -= released;
        av.top->size = (topSize - released) | PREV_INUSE;
    }
}

inline void freeChunk(Chunk* p);

void* growAndAllocate(size_t nb)
{
    Chunk* oldTop = av.top;
    size_t oldSize = chunksize(oldTop);
    char* oldEnd = (char*)at(oldTop, oldSize);

    size_t size = nb + av.topPad + MINSIZE;
    size -= oldSize;  // contiguous: the old top is reused
    size = (size + (PAGE_SIZE - 1)) & ~(PAGE_SIZE - 1);
    if (size == 0 || size > (size_t)PTRDIFF_MAX) { errno = ENOMEM; return nullptr; }

    char* brk = (char*)vx_heapMoreCore((ptrdiff_t)size);
    if (brk == (char*)-1) { errno = ENOMEM; return nullptr; }
    av.obtained += size;

    if (brk == oldEnd && oldTop != &av.initialTop) {
        oldTop->size = (size + oldSize) | PREV_INUSE;
    } else {
        size_t correction = 0;
        char* alignedBrk = brk;
        if (av.sbrkBase == nullptr) av.sbrkBase = brk;
        else av.obtained += (size_t)(brk - oldEnd);  // a gap left by somebody else
        size_t frontMisalign = (size_t)(uintptr_t)chunk2mem((Chunk*)brk) & ALIGN_MASK;
        if (frontMisalign > 0) { correction = 16 - frontMisalign; alignedBrk += correction; }
        correction += oldSize;
        size_t endMisalign = (size_t)(uintptr_t)(brk + size + correction);
        correction += ((endMisalign + (PAGE_SIZE - 1)) & ~(PAGE_SIZE - 1)) - endMisalign;
        char* sndBrk = (char*)vx_heapMoreCore((ptrdiff_t)correction);
        if (sndBrk == (char*)-1) {
            correction = 0;
            sndBrk = (char*)vx_heapMoreCore(0);
        }
        av.top = (Chunk*)alignedBrk;
        av.top->size = ((size_t)(sndBrk - alignedBrk) + correction) | PREV_INUSE;
        av.obtained += correction;
        if (oldSize != 0) {
            // Fence posts keep the old top from ever coalescing into the gap.
            oldSize = (oldSize - 3 * SIZE_SZ) & ~ALIGN_MASK;
            setHeadSize(oldTop, oldSize);
            at(oldTop, oldSize)->size = SIZE_SZ | PREV_INUSE;
            at(oldTop, oldSize + SIZE_SZ)->size = SIZE_SZ | PREV_INUSE;
            if (oldSize >= MINSIZE) {
                size_t tt = av.trimThreshold;
                av.trimThreshold = (size_t)-1;
                freeChunk(oldTop);
                av.trimThreshold = tt;
            }
        }
    }
    if (av.obtained > av.maxObtained) av.maxObtained = av.obtained;

    if (void* mem = splitTop(nb)) return mem;
    errno = ENOMEM;
    return nullptr;
}

// An exact fit from the request's fast bin (most recently freed first).
inline void* takeFromFastbin(size_t nb)
{
    int i = fastbinIndex(nb);
    Chunk* victim = av.fastbins[i];
    if (victim == nullptr) return nullptr;
    Chunk* next = victim->fd;
    av.fastbins[i] = next;
    av.fastmap &= ~((uint32_t)(next == nullptr) << i);
    return chunk2mem(victim);
}

// An exact fit from the request's small bin (oldest first).
inline void* takeFromSmallbin(size_t nb, int idx)
{
    Chunk* bin = binAt(idx);
    Chunk* victim = bin->bk;
    if (victim == bin) return nullptr;
    Chunk* bck = victim->bk;
    setInuseAt(victim, nb);
    bin->bk = bck;
    bck->fd = bin;
    unmarkIfEmpty(idx, bin);
    return chunk2mem(victim);
}

// Files a chunk taken off the unsorted list in its bin; large bins stay
// sorted by size, largest first.
void fileInBin(Chunk* victim, size_t size)
{
    int vidx;
    Chunk* bck;
    Chunk* fwd;
    if (inSmallbinRange(size)) {
        vidx = smallbinIndex(size);
        bck = binAt(vidx);
        fwd = bck->fd;
    } else {
        vidx = largebinIndex(size);
        bck = binAt(vidx);
        fwd = bck->fd;
        if (fwd != bck) {
            size_t key = size | PREV_INUSE;  // compares like the stored words
            if (key <= bck->bk->size) {
                fwd = bck;
                bck = bck->bk;
            } else {
                while (key < fwd->size) fwd = fwd->fd;
                bck = fwd->bk;
            }
        }
    }
    markBin(vidx);
    victim->bk = bck;
    victim->fd = fwd;
    fwd->bk = victim;
    bck->fd = victim;
}

// Empties the unsorted list, oldest first: a small request takes the last
// remainder when it is the only entry, any request an exact fit; everything
// else goes to its bin. Null when nothing fitted.
void* scanUnsorted(size_t nb)
{
    Chunk* unsorted = unsortedChunks();
    Chunk* victim;
    while ((victim = unsorted->bk) != unsorted) {
        Chunk* bck = victim->bk;
        size_t size = chunksize(victim);
        if (inSmallbinRange(nb) && bck == unsorted && victim == av.lastRemainder && size > nb + MINSIZE)
            return splitOff(victim, size, nb, true);
        unsorted->bk = bck;
        bck->fd = unsorted;
        if (size == nb) {
            setInuseAt(victim, size);
            return chunk2mem(victim);
        }
        fileInBin(victim, size);
    }
    return nullptr;
}

// The smallest chunk of the request's large bin that fits.
void* takeFromLargebin(size_t nb, int idx)
{
    Chunk* bin = binAt(idx);
    for (Chunk* victim = bin->bk; victim != bin; victim = victim->bk) {
        size_t size = chunksize(victim);
        if (size < nb) continue;
        unlink(victim);
        unmarkIfEmpty(idx, bin);
        return takeChunk(victim, size, nb, false);
    }
    return nullptr;
}

// The next non-empty bin above the request's, found through the bitmap;
// its oldest chunk (every chunk there fits).
void* takeFromLargerBin(size_t nb, int idx)
{
    int i = idx + 1;
    while (i < NBINS) {
        uint32_t map = av.binmap[i >> 5] >> (i & 31);
        if (map == 0) { i = (i | 31) + 1; continue; }
        i += __builtin_ctz(map);
        Chunk* bin = binAt(i);
        Chunk* victim = bin->bk;
        if (victim == bin) { unmarkBin(i); ++i; continue; }
        Chunk* bck = victim->bk;
        bin->bk = bck;
        bck->fd = bin;
        unmarkIfEmpty(i, bin);
        return takeChunk(victim, chunksize(victim), nb, inSmallbinRange(nb));
    }
    return nullptr;
}

// Everything after the fast bins.
[[gnu::noinline]] void* mallocFromBins(size_t nb)
{
    if (av.maxFast == 0) initState();
    int idx;
    if (inSmallbinRange(nb)) {
        idx = smallbinIndex(nb);
        if (void* mem = takeFromSmallbin(nb, idx)) return mem;
    } else {
        idx = largebinIndex(nb);
        if (haveFastchunks()) consolidate();
    }

    for (;;) {
        if (void* mem = scanUnsorted(nb)) return mem;
        if (!inSmallbinRange(nb))
            if (void* mem = takeFromLargebin(nb, idx)) return mem;
        if (void* mem = takeFromLargerBin(nb, idx)) return mem;
        if (void* mem = splitTop(nb)) return mem;
        if (!haveFastchunks()) return growAndAllocate(nb);
        consolidate();
        idx = binIndex(nb);
    }
}

// Inline where it is called most: a fast bin or small bin hit costs no call
// (mallocFromBins looks at the small bin again, finding it still empty).
inline void* mallocChunk(size_t nb)
{
    if (nb <= av.maxFast)  // never while uninitialised: the limit is 0 then
        if (void* mem = takeFromFastbin(nb)) return mem;
    if (inSmallbinRange(nb) && av.maxFast != 0)
        if (void* mem = takeFromSmallbin(nb, smallbinIndex(nb))) return mem;
    return mallocFromBins(nb);
}

[[gnu::noinline]] void freeToBins(Chunk* p, size_t size)
{
    size = coalesce(p, size);
    if (size >= CONSOLIDATION_THRESHOLD) {
        if (haveFastchunks()) consolidate();
        if (chunksize(av.top) >= av.trimThreshold) trim(av.topPad);
    }
}

inline void freeChunk(Chunk* p)
{
    size_t size = chunksize(p);
    if (size <= av.maxFast) {
        int i = fastbinIndex(size);
        p->fd = av.fastbins[i];
        av.fastbins[i] = p;
        av.fastmap |= 1u << i;
        return;
    }
    freeToBins(p, size);
}

// Splits the tail of an in-use chunk off when it can stand as a chunk.
void* shrinkInPlace(Chunk* p, size_t have, size_t nb)
{
    size_t remSize = have - nb;
    if (remSize < MINSIZE) {
        setHeadSize(p, have);
        setInuseAt(p, have);
    } else {
        Chunk* rem = at(p, nb);
        setHeadSize(p, nb);
        rem->size = remSize | PREV_INUSE;
        setInuseAt(rem, remSize);
        freeChunk(rem);
    }
    return chunk2mem(p);
}

void* reallocChunk(void* mem, size_t bytes)
{
    size_t nb;
    if (!request2size(bytes, &nb)) return nullptr;
    Chunk* oldp = mem2chunk(mem);
    size_t oldsize = chunksize(oldp);
    if (oldsize >= nb) return shrinkInPlace(oldp, oldsize, nb);

    Chunk* next = at(oldp, oldsize);
    if (next == av.top) {
        size_t newsize = oldsize + chunksize(next);
        if (newsize >= nb + MINSIZE) {
            setHeadSize(oldp, nb);
            av.top = at(oldp, nb);
            av.top->size = (newsize - nb) | PREV_INUSE;
            return mem;
        }
    } else if (!inuse(next) && oldsize + chunksize(next) >= nb) {
        size_t newsize = oldsize + chunksize(next);
        unlink(next);
        return shrinkInPlace(oldp, newsize, nb);
    }

    void* newmem = mallocChunk(nb);
    if (newmem == nullptr) return nullptr;
    Chunk* newp = mem2chunk(newmem);
    if (newp == next) {
        // The new block is our neighbour: take it over instead of copying.
        return shrinkInPlace(oldp, oldsize + chunksize(newp), nb);
    }
    memcpy(newmem, mem, oldsize - SIZE_SZ);
    freeChunk(oldp);
    return newmem;
}

void* memalignChunk(size_t alignment, size_t bytes)
{
    size_t nb;
    if (alignment <= 16) return request2size(bytes, &nb) ? mallocChunk(nb) : nullptr;
    if (alignment < MINSIZE) alignment = MINSIZE;
    if ((alignment & (alignment - 1)) != 0) {
        size_t a = 32;
        while (a < alignment) a <<= 1;
        alignment = a;
    }
    if (!request2size(bytes, &nb)) return nullptr;
    size_t want;
    if (__builtin_add_overflow(nb, alignment + MINSIZE, &want) || !request2size(want, &want)) {
        errno = ENOMEM;
        return nullptr;
    }
    char* m = (char*)mallocChunk(want);
    if (m == nullptr) return nullptr;
    Chunk* p = mem2chunk(m);
    if (((uintptr_t)m % alignment) != 0) {
        char* brk = (char*)mem2chunk((void*)(((uintptr_t)m + alignment - 1) & ~(uintptr_t)(alignment - 1)));
        if ((size_t)(brk - (char*)p) < MINSIZE) brk += alignment;
        Chunk* newp = (Chunk*)brk;
        size_t leadsize = (size_t)(brk - (char*)p);
        size_t newsize = chunksize(p) - leadsize;
        newp->size = newsize | PREV_INUSE;
        setInuseAt(newp, newsize);
        setHeadSize(p, leadsize);
        freeChunk(p);
        p = newp;
    }
    size_t size = chunksize(p);
    if (size > nb + MINSIZE) {
        Chunk* rem = at(p, nb);
        rem->size = (size - nb) | PREV_INUSE;
        setHeadSize(p, nb);
        freeChunk(rem);
    }
    return chunk2mem(p);
}

using HeapGuard = vx_HeapScope;

}  // namespace

extern "C" {

void* gameheap_malloc(size_t size)
{
    HeapGuard g;
    size_t nb;
    if (!request2size(size, &nb)) return nullptr;
    return mallocChunk(nb);
}

void gameheap_free(void* ptr)
{
    if (ptr == nullptr) return;
    HeapGuard g;
    if (av.maxFast == 0) initState();
    freeChunk(mem2chunk(ptr));
}

void* gameheap_realloc(void* ptr, size_t size)
{
    if (ptr == nullptr) return gameheap_malloc(size);
    HeapGuard g;
    return reallocChunk(ptr, size);
}

void* gameheap_memalign(size_t alignment, size_t size)
{
    HeapGuard g;
    if (av.maxFast == 0) initState();
    return memalignChunk(alignment, size);
}

void* gameheap_calloc(size_t count, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) { errno = ENOMEM; return nullptr; }
    HeapGuard g;
    size_t nb;
    if (!request2size(total, &nb)) return nullptr;
    void* mem = mallocChunk(nb);
    if (mem != nullptr) memset(mem, 0, chunksize(mem2chunk(mem)) - SIZE_SZ);
    return mem;
}

static size_t usableOf(void* mem)
{
    if (mem == nullptr) return 0;
    Chunk* p = mem2chunk(mem);
    return inuse(p) ? chunksize(p) - SIZE_SZ : 0;
}

// A block just handed out or about to be freed is in use: its size alone
// gives the usable bytes, without a look at the next chunk's header.
static size_t usableOfInUse(void* mem) { return mem == nullptr ? 0 : chunksize(mem2chunk(mem)) - SIZE_SZ; }

void* gameheap_mallocLocked(size_t size, size_t* usable)
{
    size_t nb;
    void* mem = request2size(size, &nb) ? mallocChunk(nb) : nullptr;
    *usable = usableOfInUse(mem);
    return mem;
}

void* gameheap_callocLocked(size_t count, size_t size, size_t* usable)
{
    *usable = 0;
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) { errno = ENOMEM; return nullptr; }
    size_t nb;
    if (!request2size(total, &nb)) return nullptr;
    void* mem = mallocChunk(nb);
    if (mem != nullptr) memset(mem, 0, chunksize(mem2chunk(mem)) - SIZE_SZ);
    *usable = usableOfInUse(mem);
    return mem;
}

void* gameheap_reallocLocked(void* ptr, size_t size, size_t* oldUsable, size_t* newUsable)
{
    if (ptr == nullptr) {
        *oldUsable = 0;
        return gameheap_mallocLocked(size, newUsable);
    }
    *oldUsable = usableOf(ptr);
    void* mem = reallocChunk(ptr, size);
    *newUsable = usableOfInUse(mem);
    return mem;
}

size_t gameheap_freeLocked(void* ptr)
{
    if (ptr == nullptr) return 0;
    if (av.maxFast == 0) initState();
    const size_t usable = usableOfInUse(ptr);
    freeChunk(mem2chunk(ptr));
    return usable;
}

}  // extern "C"

// The runtime allocator's hot pair: the heap lock, the block and the count of
// bytes in use in one call, with the fast-bin paths inline.
void* gameheap_mallocCounted(size_t size, std::atomic<int64_t>& inUse)
{
    HeapGuard g;
    size_t nb;
    if (!request2size(size, &nb)) return nullptr;
    void* mem = mallocChunk(nb);
    if (mem != nullptr)
        inUse.store(inUse.load(std::memory_order_relaxed) + (int64_t)usableOfInUse(mem), std::memory_order_relaxed);
    return mem;
}

void gameheap_freeCounted(void* ptr, std::atomic<int64_t>& inUse)
{
    HeapGuard g;
    if (av.maxFast == 0) initState();
    inUse.store(inUse.load(std::memory_order_relaxed) - (int64_t)usableOfInUse(ptr), std::memory_order_relaxed);
    freeChunk(mem2chunk(ptr));
}

extern "C" {

void* gameheap_mallocSized(size_t size, size_t* usable)
{
    HeapGuard g;
    return gameheap_mallocLocked(size, usable);
}

void* gameheap_callocSized(size_t count, size_t size, size_t* usable)
{
    HeapGuard g;
    return gameheap_callocLocked(count, size, usable);
}

void* gameheap_reallocSized(void* ptr, size_t size, size_t* oldUsable, size_t* newUsable)
{
    HeapGuard g;
    return gameheap_reallocLocked(ptr, size, oldUsable, newUsable);
}

size_t gameheap_freeSized(void* ptr)
{
    HeapGuard g;
    return gameheap_freeLocked(ptr);
}

size_t gameheap_usableSize(void* ptr)
{
    if (ptr == nullptr) return 0;
    HeapGuard g;
    Chunk* p = mem2chunk(ptr);
    return inuse(p) ? chunksize(p) - SIZE_SZ : 0;
}

void gameheap_init(void)
{
    HeapGuard g;
    initState();
}

void gameheap_walkFreeChunks(void (*callback)(void* chunk, size_t size))
{
    if (callback == nullptr) return;
    HeapGuard g;
    if (av.maxFast == 0) return;
    for (int i = 0; i < NFASTBINS; ++i)
        for (Chunk* p = av.fastbins[i]; p != nullptr; p = p->fd) callback(p, chunksize(p));
    for (int i = 1; i < NBINS; ++i) {
        Chunk* bin = binAt(i);
        for (Chunk* p = bin->fd; p != bin; p = p->fd) callback(p, chunksize(p));
    }
}

size_t gameheap_obtainedBytes(void) { return av.obtained; }
size_t gameheap_maxObtainedBytes(void) { return av.maxObtained; }

int gameheap_binIndexForSize(size_t chunkSize)
{
    return chunkSize < MINSIZE ? 0 : binIndex(chunkSize);
}

int gameheap_findChunkList(const void* chunk)
{
    HeapGuard g;
    if (av.maxFast == 0) return -1000;
    for (int i = 0; i < NFASTBINS; ++i)
        for (Chunk* p = av.fastbins[i]; p != nullptr; p = p->fd)
            if (p == chunk) return -1 - i;
    for (int i = 1; i < NBINS; ++i) {
        Chunk* bin = binAt(i);
        for (Chunk* p = bin->fd; p != bin; p = p->fd)
            if (p == chunk) return i;
    }
    return -1000;
}

size_t gameheap_topSize(void) { return av.maxFast == 0 ? 0 : chunksize(av.top); }
void* gameheap_topChunk(void) { return av.top; }

}  // extern "C"
