// Segmented arrays. One directory routine serves all four variants: it
// grows a directory of `size`-byte slots (elements, or page pointers of the
// paged variants) one doubling segment at a time. Biased segment pointers
// are kept as integers so that no out-of-range pointer is formed.
#include "foundation/SegmentedArray.h"
#include "foundation/allocator.h"

#include <string.h>

namespace {
// Grows arrays by adding blocks, without moving existing ones, so element addresses stay valid
// until deinit. A Directory is a short-lived view of pointers into the owner's fields, passed by
// value, through which the dir routines update the owner. The segmented variants put elements
// straight into the slots; the paged ones put page pointers there and allocate pages only as a
// reserve needs them. Init has to succeed before a reserve, because growth continues from the
// first 64-slot block.
struct Directory {
    void**    segments;
    uint64_t* capacity;
    uint32_t* segmentCount;
    uint64_t  size; // bytes per slot
};
}

// The | 1 keeps index 0 away from __builtin_clzll(0), which is undefined. 0 gives 0, 63 gives 5,
// 64 gives 6 and 200 gives 7.
static inline uint32_t segmentOf(uint64_t i) { return 63u - (uint32_t)__builtin_clzll(i | 1); }

// Does no bounds check; callers compare the index first. Slot 200 of size 8 is in segment 7,
// stored as block - 128 * 8, so the sum lands on block + 72 * 8.
static inline uint8_t* slotAt(void* const* segments, uint64_t i, uint64_t size)
{
    return (uint8_t*)((uintptr_t)segments[segmentOf(i)] + i * size);
}

static int dirInit(Directory d)
{
    memset(d.segments, 0, 64 * sizeof(void*));
    *d.capacity = 0;
    *d.segmentCount = 0;
    // A slot size of 0 is refused here, since dirGrow divides by it.
    void* first = d.size ? vx_calloc(64, (size_t)d.size) : nullptr;
    if (first == nullptr)
        return 0;
    // Slots 0 to 63 start at the block itself, so these six entries carry no bias.
    for (int k = 0; k < 6; ++k)
        d.segments[k] = first;
    *d.capacity = 64;
    *d.segmentCount = 6;
    return 1;
}

static int dirGrow(Directory d, uint64_t n)
{
    // Each new segment holds as many slots as all earlier ones together, so the capacity doubles.
    // Count and capacity change only after an allocation succeeded, which leaves a failed growth
    // consistent.
    while (*d.capacity < n) {
        uint32_t k = *d.segmentCount;
        // Keeps the shift by k + 1 below 64 and the byte count of the segment within size_t.
        if (k >= 63 || *d.capacity > SIZE_MAX / d.size)
            return 0;
        void* seg = vx_calloc((size_t)*d.capacity, (size_t)d.size);
        if (seg == nullptr)
            return 0;
        // For k = 6 and 8-byte slots the stored value is seg - 512, so slot 64 resolves to seg.
        d.segments[k] = (void*)((uintptr_t)seg - ((uint64_t)1 << k) * d.size);
        *d.segmentCount = k + 1;
        *d.capacity = (uint64_t)1 << (k + 1);
    }
    return 1;
}

static void dirDeinit(Directory d)
{
    if (*d.segmentCount == 0)
        return;
    // Entries 0 to 5 share this block, so it is freed once; from 6 on, the bias is added back to
    // recover the allocated address.
    vx_free(d.segments[0]);
    for (uint32_t k = 6; k < *d.segmentCount; ++k)
        vx_free((void*)((uintptr_t)d.segments[k] + ((uint64_t)1 << k) * d.size));
    memset(d.segments, 0, 64 * sizeof(void*));
    *d.segmentCount = 0;
    *d.capacity = 0;
}

// Segmented variants.

static int segReserve(Directory d, uint64_t* reserved, uint64_t n)
{
    if (*reserved >= n)
        return 1;
    // Growth is by whole segments: n = 100 makes the capacity 128 but reserved 100.
    int ok = dirGrow(d, n);
    *reserved = ok ? n : *d.capacity;
    return ok;
}

int SegmentedArray_init(SegmentedArray* a)
{
    a->reserved = 0;
    return dirInit({ a->segments, &a->capacity, &a->segmentCount, 8 });
}

int SegmentedArray_reserve(SegmentedArray* a, uint64_t n)
{
    return segReserve({ a->segments, &a->capacity, &a->segmentCount, 8 }, &a->reserved, n);
}

void SegmentedArray_deinit(SegmentedArray* a) { dirDeinit({ a->segments, &a->capacity, &a->segmentCount, 8 }); }

uint64_t SegmentedArray_memorySize(const SegmentedArray* a) { return a->capacity * 8; }

uint64_t* SegmentedArray_element(const SegmentedArray* a, uint64_t i)
{
    // The bound is the capacity, not reserved, so after a reserve of 100 index 120 still has an
    // address.
    return i < a->capacity ? (uint64_t*)slotAt(a->segments, i, 8) : nullptr;
}

int SizedSegmentedArray_init(SizedSegmentedArray* a, uint64_t elementSize)
{
    // Must stay the same until deinit, which uses it to undo the bias before freeing.
    a->elementSize = elementSize;
    a->reserved = 0;
    return dirInit({ a->segments, &a->capacity, &a->segmentCount, elementSize });
}

int SizedSegmentedArray_reserve(SizedSegmentedArray* a, uint64_t n)
{
    return segReserve({ a->segments, &a->capacity, &a->segmentCount, a->elementSize }, &a->reserved, n);
}

void SizedSegmentedArray_deinit(SizedSegmentedArray* a)
{
    dirDeinit({ a->segments, &a->capacity, &a->segmentCount, a->elementSize });
}

uint64_t SizedSegmentedArray_memorySize(const SizedSegmentedArray* a) { return a->capacity * a->elementSize; }

void* SizedSegmentedArray_element(const SizedSegmentedArray* a, uint64_t i)
{
    return i < a->capacity ? slotAt(a->segments, i, a->elementSize) : nullptr;
}

// Paged variants: the directory holds page pointers.

static int pageReserve(Directory d, uint64_t* pageCount, uint64_t* reserved, uint64_t elementSize, uint64_t n)
{
    if (*reserved >= n)
        return 1;
    // Rounds up to whole pages: 4096 elements need 1, 4097 need 2.
    uint64_t pages = (n + kPagedArrayPageElements - 1) >> 12;
    int ok = 1;
    // A larger n may still fit the last page; going from 100 to 4000 only updates reserved.
    if (*pageCount < pages) {
        ok = dirGrow(d, pages);
        // If the directory could not grow, the slots it does have are still filled with pages.
        uint64_t limit = ok ? pages : *d.capacity;
        while (*pageCount < limit) {
            void* page = elementSize ? vx_calloc(kPagedArrayPageElements, (size_t)elementSize) : nullptr;
            if (page == nullptr) {
                ok = 0;
                break;
            }
            *(void**)slotAt(d.segments, *pageCount, sizeof(void*)) = page;
            // Counted only once the slot is filled, so every slot below pageCount holds a valid
            // page.
            ++*pageCount;
        }
    }
    *reserved = ok ? n : *pageCount * kPagedArrayPageElements;
    return ok;
}

static void pagesFree(void* const* segments, uint64_t pageCount)
{
    for (uint64_t p = 0; p < pageCount; ++p)
        vx_free(*(void**)slotAt(segments, p, sizeof(void*)));
}

static void* pageElement(void* const* segments, uint64_t pageCount, uint64_t elementSize, uint64_t j)
{
    uint64_t p = j >> 12;
    // Tested against pageCount because directory slots beyond it are still null.
    if (p >= pageCount)
        return nullptr;
    uint8_t* page = *(uint8_t**)slotAt(segments, p, sizeof(void*));
    // Element 5000 is in page 1 at position 904, byte 7232 for 8-byte elements.
    return page + (j & (kPagedArrayPageElements - 1)) * elementSize;
}

int PagedArray_init(PagedArray* a)
{
    // No page exists until the first reserve, so lookups give null until then.
    a->pageCount = 0;
    a->reserved = 0;
    return dirInit({ a->segments, &a->capacity, &a->segmentCount, sizeof(void*) });
}

int PagedArray_reserve(PagedArray* a, uint64_t n)
{
    return pageReserve({ a->segments, &a->capacity, &a->segmentCount, sizeof(void*) }, &a->pageCount, &a->reserved,
                       8, n);
}

void PagedArray_deinit(PagedArray* a)
{
    // Pages go before the directory, since their only pointers are stored in it.
    if (a->segmentCount)
        pagesFree(a->segments, a->pageCount);
    a->pageCount = 0;
    dirDeinit({ a->segments, &a->capacity, &a->segmentCount, sizeof(void*) });
}

// A page is 4096 * 8 = 32768 bytes; the second term is the directory's pointers, spare slots
// included.
uint64_t PagedArray_memorySize(const PagedArray* a) { return a->pageCount * 32768 + a->capacity * 8; }

uint64_t* PagedArray_element(const PagedArray* a, uint64_t j)
{
    return (uint64_t*)pageElement(a->segments, a->pageCount, 8, j);
}

int SizedPagedArray_init(SizedPagedArray* a, uint64_t elementSize)
{
    // Affects the pages only, as directory slots are pointers. A size of 0 passes here and fails
    // at the first reserve that needs a page.
    a->elementSize = elementSize;
    a->pageCount = 0;
    a->reserved = 0;
    return dirInit({ a->segments, &a->capacity, &a->segmentCount, sizeof(void*) });
}

int SizedPagedArray_reserve(SizedPagedArray* a, uint64_t n)
{
    return pageReserve({ a->segments, &a->capacity, &a->segmentCount, sizeof(void*) }, &a->pageCount, &a->reserved,
                       a->elementSize, n);
}

void SizedPagedArray_deinit(SizedPagedArray* a)
{
    // Same order as PagedArray_deinit: the page pointers must be read before the directory is
    // released.
    if (a->segmentCount)
        pagesFree(a->segments, a->pageCount);
    a->pageCount = 0;
    dirDeinit({ a->segments, &a->capacity, &a->segmentCount, sizeof(void*) });
}

uint64_t SizedPagedArray_memorySize(const SizedPagedArray* a)
{
    return a->elementSize * a->pageCount * kPagedArrayPageElements + a->capacity * 8;
}

void* SizedPagedArray_element(const SizedPagedArray* a, uint64_t j)
{
    // Whole pages are addressable, so a reserve of 100 makes indexes up to 4095 valid.
    return pageElement(a->segments, a->pageCount, a->elementSize, j);
}
