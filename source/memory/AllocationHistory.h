// The malloc log's logic below the window: the rows built from the runtime's
// allocation log (one pass, a hash lookup by address), the text of a stack
// level, the summary line and the free-chunk list of the game heap. The
// callers hold the heap mutex while these read the log and the heap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "RuntimeSeam.h"

struct AllocationItem;
class MemoryBlockList;

namespace AllocationHistory {

// The line of one stack level; false when it has neither a name nor a line.
bool StackLine(const AllocationLogPosition& level, std::string& line);

// Rows for the entries in order; an address's newest row takes its
// releases and in-place reallocations. activeBytes: the sizes still active.
std::vector<AllocationItem*> BuildItems(const AllocationLogEntry* entries, int count, bool invert,
                                        double& activeBytes);

// "Heap Used: 1.50 KB,  Active: 0.00 KB, 0 items"
std::string SummaryText(int64_t heapUsedBytes, double activeBytes, size_t items);

// The heap's free chunks as offsets from its base, over its used size
// (new list, caller owns it; the heap mutex must be held).
MemoryBlockList* FreeChunkList();

} // namespace AllocationHistory
