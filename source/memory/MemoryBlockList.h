// Blocks (offset from base, size) inside one memory region, produced by the
// device link's memory statistics and by the malloc log, drawn as a block map.
// Reading the blocks sorts them in place once per batch of additions.
#pragma once
#include <cstdint>
#include <vector>

struct MemoryBlock {
    int32_t offset;
    int32_t size;
};

class MemoryBlockList {
public:
    MemoryBlockList() = default;
    MemoryBlockList(const MemoryBlockList& other) = default;

    void AddBlock(int32_t offset, int32_t size);
    // Sorts by offset (signed, ascending, unstable) when needed; returns a copy.
    std::vector<MemoryBlock> GetSortedBlocks();
    bool IsSorted() const { return sorted; }

    int32_t size = 0;   // extent of the region in bytes from base
    uint64_t base = 0;  // start address of the region

private:
    std::vector<MemoryBlock> blocks;
    bool sorted = false;
};
