// Segmented arrays: growable arrays whose elements never move. Element i
// lives in segment k = highest set bit of (i | 1); segments 0..5 designate
// one first block of 64 elements, segment k >= 6 holds elements 2^k ..
// 2^(k+1)-1 and is stored biased, so that segments[k] + i * elementSize is
// the address of element i. The paged variants keep page pointers in such a
// directory: element j is in page j >> 12 at position j & 4095.
// New elements are zero.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SegmentedArray {
    void*    segments[64];
    uint64_t capacity;     // elements addressable: 2^segmentCount
    uint64_t reserved;     // elements asked for
    uint32_t segmentCount;
} SegmentedArray;

typedef struct SizedSegmentedArray {
    void*    segments[64];
    uint64_t elementSize;
    uint64_t capacity;
    uint64_t reserved;
    uint32_t segmentCount;
} SizedSegmentedArray;

typedef struct PagedArray {
    void*    segments[64]; // the directory of page pointers
    uint64_t capacity;     // page slots in the directory
    uint64_t pageCount;
    uint32_t segmentCount;
    uint64_t reserved;     // elements asked for
} PagedArray;

typedef struct SizedPagedArray {
    void*    segments[64];
    uint64_t capacity;
    uint64_t pageCount;
    uint32_t segmentCount;
    uint64_t elementSize;
    uint64_t reserved;
} SizedPagedArray;

enum { kPagedArrayPageElements = 4096 };

// The init and reserve operations give 1, or 0 when memory ran out; a
// failed reserve keeps what was allocated (reserved = what is usable).
int SegmentedArray_init(SegmentedArray* a);
int SegmentedArray_reserve(SegmentedArray* a, uint64_t n);
void SegmentedArray_deinit(SegmentedArray* a);
uint64_t SegmentedArray_memorySize(const SegmentedArray* a);
// Address of element i, or null when i is not below the capacity.
uint64_t* SegmentedArray_element(const SegmentedArray* a, uint64_t i);

int SizedSegmentedArray_init(SizedSegmentedArray* a, uint64_t elementSize);
int SizedSegmentedArray_reserve(SizedSegmentedArray* a, uint64_t n);
void SizedSegmentedArray_deinit(SizedSegmentedArray* a);
uint64_t SizedSegmentedArray_memorySize(const SizedSegmentedArray* a);
void* SizedSegmentedArray_element(const SizedSegmentedArray* a, uint64_t i);

int PagedArray_init(PagedArray* a);
int PagedArray_reserve(PagedArray* a, uint64_t n);
void PagedArray_deinit(PagedArray* a);
uint64_t PagedArray_memorySize(const PagedArray* a);
// Address of element j, or null when its page is not allocated.
uint64_t* PagedArray_element(const PagedArray* a, uint64_t j);

int SizedPagedArray_init(SizedPagedArray* a, uint64_t elementSize);
int SizedPagedArray_reserve(SizedPagedArray* a, uint64_t n);
void SizedPagedArray_deinit(SizedPagedArray* a);
uint64_t SizedPagedArray_memorySize(const SizedPagedArray* a);
void* SizedPagedArray_element(const SizedPagedArray* a, uint64_t j);

#ifdef __cplusplus
}
#endif
