/*
 * Additions append and drop the sorted flag; a read sorts the stored vector itself, so reading
 * changes the object and needs a non-const list.
 */
#include "memory/MemoryBlockList.h"
#include <algorithm>

void MemoryBlockList::AddBlock(int32_t offset, int32_t blockSize)
{
    blocks.push_back({offset, blockSize});
    sorted = false;
}

std::vector<MemoryBlock> MemoryBlockList::GetSortedBlocks()
{
    if (!sorted) {
        std::sort(blocks.begin(), blocks.end(),
                  [](const MemoryBlock& a, const MemoryBlock& b) { return a.offset < b.offset; });
        sorted = true;
    }
    return blocks;
}
