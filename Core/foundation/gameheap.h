// The emulated game heap: a boundary-tag allocator (fast bins, an unsorted
// list, exact small bins, sorted large bins with a bitmap, a top chunk) that
// lives inside the fixed arena of the runtime allocator and grows only
// through vx_heapMoreCore. Every public call runs under the heap mutex.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void*  gameheap_malloc(size_t size);
void   gameheap_free(void* ptr);
void*  gameheap_realloc(void* ptr, size_t size);
void*  gameheap_memalign(size_t alignment, size_t size);
void*  gameheap_calloc(size_t count, size_t size);
// Chunk size - 8 for a block in use, 0 for null or a free chunk.
// The same, each also giving the usable size of the block it returns (and,
// for realloc, of the one it was given; free returns the one it frees)
// under the one lock taken: the counting of bytes in use needs no second.
void*  gameheap_mallocSized(size_t size, size_t* usable);
void*  gameheap_callocSized(size_t count, size_t size, size_t* usable);
void*  gameheap_reallocSized(void* ptr, size_t size, size_t* oldUsable, size_t* newUsable);
size_t gameheap_freeSized(void* ptr);
size_t gameheap_usableSize(void* ptr);
// Forgets every chunk and restores the default parameters.
void   gameheap_init(void);
// Reports every free chunk (fast bins, then bins 1..95); the top is not reported.
void   gameheap_walkFreeChunks(void (*callback)(void* chunk, size_t size));

// Statistics: bytes obtained from the arena, and their maximum.
size_t gameheap_obtainedBytes(void);
size_t gameheap_maxObtainedBytes(void);

#ifdef __cplusplus
}
#endif
