// Internals of the game heap shared with its tests and the debugging views.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bin index (1..95) that a free chunk of this size is filed into; 0 for sizes
// that are never binned (below 32).
int    gameheap_binIndexForSize(size_t chunkSize);
// Bin (0..95) whose list holds the free chunk at this chunk address, -1-index
// for fast bin `index`, or -1000 when no list holds it.
int    gameheap_findChunkList(const void* chunk);
size_t gameheap_topSize(void);
// The sized calls of gameheap.h for a caller that already holds the heap lock.
void*  gameheap_mallocLocked(size_t size, size_t* usable);
void*  gameheap_callocLocked(size_t count, size_t size, size_t* usable);
void*  gameheap_reallocLocked(void* ptr, size_t size, size_t* oldUsable, size_t* newUsable);
size_t gameheap_freeLocked(void* ptr);
void*  gameheap_topChunk(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <atomic>
#include <stdint.h>
// Malloc and free (ptr not null) that also add to or take from the count of
// bytes in use, under the one heap lock they take.
void* gameheap_mallocCounted(size_t size, std::atomic<int64_t>& inUse);
void  gameheap_freeCounted(void* ptr, std::atomic<int64_t>& inUse);
#endif
