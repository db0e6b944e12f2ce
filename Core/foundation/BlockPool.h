// BlockPool: fixed-size blocks carved from chunks, without per-block
// headers, embedded in its owner. Blocks are handed out last-in first-out
// and never returned to the allocator one by one; reset makes every block
// free again, trim keeps only the first chunk.
#pragma once
#include <stdint.h>
#include "foundation/PointerArray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BlockPool {
    uint32_t     blockSize;      // bytes per block
    uint32_t     blocksPerChunk;
    PointerArray chunks;         // in allocation order; chunk 0 lives until deinit
    PointerArray free;           // a stack: the last pushed block goes out first
    PointerArray all;            // every block of every chunk, in carving order
} BlockPool;

void BlockPool_init(BlockPool* pool, uint16_t blocksPerChunk, uint16_t blockSize);
// Adds one chunk; nothing changes when it cannot be allocated or recorded.
void BlockPool_grow(BlockPool* pool);
void* BlockPool_alloc(BlockPool* pool);
// New free count (0 when the free list could not grow to take the block).
uint32_t BlockPool_release(BlockPool* pool, void* block);
void BlockPool_reset(BlockPool* pool);
void BlockPool_trim(BlockPool* pool);
void BlockPool_deinit(BlockPool* pool);

#ifdef __cplusplus
}
#endif
