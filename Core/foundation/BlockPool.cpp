// BlockPool. A chunk is one allocation of blockSize * blocksPerChunk bytes
// (both 16-bit, so the product fits 32 bits); block i starts at i * blockSize.
#include "foundation/BlockPool.h"
#include "foundation/allocator.h"

void BlockPool_init(BlockPool* pool, uint16_t blocksPerChunk, uint16_t blockSize)
{
    pool->blockSize = blockSize;
    pool->blocksPerChunk = blocksPerChunk;
    uint16_t n = blocksPerChunk ? blocksPerChunk : 1;
    PointerArray_init(&pool->free, n);
    PointerArray_init(&pool->all, n);
    PointerArray_init(&pool->chunks, 1);
    // If this first chunk cannot be allocated, the pool starts without blocks and BlockPool_alloc
    // tries to grow it again.
    BlockPool_grow(pool);
}

void BlockPool_grow(BlockPool* pool)
{
    uint32_t bytes = pool->blockSize * pool->blocksPerChunk;
    if (bytes == 0)
        return;
    uint8_t* chunk = (uint8_t*)vx_malloc(bytes);
    if (chunk == nullptr)
        return;
    // Taken before any push, so that a failure halfway can cut both lists back, even when a block
    // reached all but not free.
    uint32_t allCount = pool->all.count;
    uint32_t freeCount = pool->free.count;
    if (PointerArray_push(&pool->chunks, chunk) == 0)
        goto fail;
    for (uint32_t i = 0; i < pool->blocksPerChunk; ++i) {
        void* block = chunk + (size_t)i * pool->blockSize;
        if (PointerArray_push(&pool->all, block) == 0 || PointerArray_push(&pool->free, block) == 0) {
            // Only here is the chunk already listed; the earlier jump happens before it was
            // recorded.
            PointerArray_pop(&pool->chunks);
            goto fail;
        }
    }
    return;
fail:
    // A half-recorded chunk would hand out blocks of freed memory: undo it.
    pool->all.count = allCount;
    pool->free.count = freeCount;
    vx_free(chunk);
}

void* BlockPool_alloc(BlockPool* pool)
{
    if (pool->free.count == 0)
        BlockPool_grow(pool);
    return PointerArray_pop(&pool->free);
}

// Nothing checks the block: it must come from this pool and be released once, or two later
// allocations would get the same memory.
uint32_t BlockPool_release(BlockPool* pool, void* block) { return PointerArray_push(&pool->free, block); }

// Blocks still in use become free too, so their holders must not use or release them afterwards.
void BlockPool_reset(BlockPool* pool)
{
    PointerArray_clear(&pool->free);
    for (uint32_t i = 0; i < pool->all.count; ++i)
        if (PointerArray_push(&pool->free, pool->all.items[i]) == 0)
            break;
}

void BlockPool_trim(BlockPool* pool)
{
    uint16_t n = (uint16_t)(pool->blocksPerChunk ? pool->blocksPerChunk : 1);
    PointerArray_reserve(&pool->free, n);
    PointerArray_reserve(&pool->all, n);
    // Both lists point into chunks that are about to be freed, so they are emptied first and
    // refilled from chunk 0 below.
    PointerArray_clear(&pool->free);
    PointerArray_clear(&pool->all);
    if (pool->chunks.count == 0)
        return;
    for (uint32_t i = 1; i < pool->chunks.count; ++i)
        vx_free(pool->chunks.items[i]);
    uint8_t* first = (uint8_t*)pool->chunks.items[0];
    PointerArray_reserve(&pool->chunks, 1);
    PointerArray_clear(&pool->chunks);
    pool->chunks.items[0] = first; // one slot always remains after reserve
    pool->chunks.count = 1;
    for (uint32_t i = 0; i < pool->blocksPerChunk; ++i) {
        void* block = first + (size_t)i * pool->blockSize;
        if (PointerArray_push(&pool->all, block) == 0 || PointerArray_push(&pool->free, block) == 0)
            break;
    }
}

void BlockPool_deinit(BlockPool* pool)
{
    PointerArray_deinit(&pool->free);
    PointerArray_deinit(&pool->all);
    // The chunk list goes last because its items are needed to free the chunks; blocks still
    // handed out die with them.
    for (uint32_t i = 0; i < pool->chunks.count; ++i)
        vx_free(pool->chunks.items[i]);
    PointerArray_deinit(&pool->chunks);
}
