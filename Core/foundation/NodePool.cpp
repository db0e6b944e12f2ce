// NodePool. A chunk is max(blockSize + alignment + 8, 4032) bytes: its first
// word links the chunks, the blocks follow from the first aligned address.
#include "foundation/NodePool.h"
#include "foundation/allocator.h"

// Hands out equal-sized blocks from a free list and allocates a new chunk only when that list is
// empty. Released blocks go to the front of the list, so the latest one is reused first. Init must
// run first, since the sizes it rounds here drive the carving: blockSize 20 with alignment 8
// becomes 24.
void NodePool_init(NodePool* pool, uint64_t blockSize, uint64_t alignment)
{
    pool->alignment = alignment < 8 ? 8 : alignment;
    uint64_t a = pool->alignment;
    pool->blockSize = blockSize == 0 ? a : (blockSize + a - 1) / a * a;
    pool->freeList = nullptr;
    pool->chunks = nullptr;
    pool->inUse = 0;
}

void* NodePool_alloc(NodePool* pool)
{
    void* block = pool->freeList;
    if (block) {
        pool->freeList = *(void**)block;
        ++pool->inUse;
        return block;
    }
    // Aligning the start skips at most alignment - 1 bytes after the link word, so this size fits
    // at least one block and last cannot stay null.
    uint64_t size = pool->blockSize + pool->alignment + 8;
    if (size < 4032)
        size = 4032;
    uint8_t* chunk = (uint8_t*)vx_malloc((size_t)size);
    if (chunk == nullptr)
        return nullptr;
    *(void**)chunk = pool->chunks;
    pool->chunks = chunk;
    uintptr_t start = (uintptr_t)chunk + 8;
    uintptr_t end = (uintptr_t)chunk + size;
    uintptr_t p = (start + pool->alignment - 1) / pool->alignment * pool->alignment;
    uint8_t* last = nullptr;
    for (; p + pool->blockSize <= end; p += pool->blockSize) {
        // Each block is linked only once a further one is found, which keeps the final block off
        // the list for the caller.
        if (last) {
            *(void**)last = pool->freeList;
            pool->freeList = last;
        }
        last = (uint8_t*)p;
    }
    ++pool->inUse;
    return last;
}

void NodePool_release(NodePool* pool, void* block)
{
    *(void**)block = pool->freeList;
    pool->freeList = block;
    --pool->inUse;
}

void NodePool_deinit(NodePool* pool)
{
    void* chunk = pool->chunks;
    while (chunk) {
        // The link lives inside the chunk, so it must be read before the chunk is freed.
        void* next = *(void**)chunk;
        vx_free(chunk);
        chunk = next;
    }
    pool->chunks = nullptr;
    pool->freeList = nullptr;
    pool->inUse = 0;
}

uint64_t NodePool_memorySize(const NodePool* pool) { return pool->inUse * pool->blockSize; }
