// NodePool: fixed-size, aligned blocks carved from chunks of about 4 KB.
// Free blocks are linked through their first word; chunks are linked the
// same way and are only returned by deinit.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NodePool {
    void*    freeList;  // first free block
    void*    chunks;    // first chunk
    uint64_t blockSize; // a multiple of alignment
    uint64_t alignment; // at least 8
    uint64_t inUse;     // blocks handed out
} NodePool;

void NodePool_init(NodePool* pool, uint64_t blockSize, uint64_t alignment);
// A block (not cleared), or null when no chunk can be allocated.
void* NodePool_alloc(NodePool* pool);
void NodePool_release(NodePool* pool, void* block);
void NodePool_deinit(NodePool* pool);
uint64_t NodePool_memorySize(const NodePool* pool);

#ifdef __cplusplus
}
#endif
