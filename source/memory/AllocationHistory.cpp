// The malloc log's rows and summary; see the header.
#include "memory/AllocationHistory.h"
#include "memory/AllocationModel.h"
#include "memory/MemoryBlockList.h"

#include "RuntimeSeam.h"

#include <cstring>
#include <fmt/format.h>
#include <unordered_map>

namespace AllocationHistory {

bool StackLine(const AllocationLogPosition& level, std::string& line)
{
    const char* source = level.source ? level.source : "";
    const bool known = level.line >= 0;
    if (level.name) {
        const bool meta = level.nameKind && std::strcmp(level.nameKind, "metamethod") == 0;
        if (meta)
            line = known ? fmt::format("{}:{} __{}", source, level.line, level.name)
                         : fmt::format("{} __{}", source, level.name);
        else
            line = known ? fmt::format("{}: {} {}", source, level.line, level.name)
                         : fmt::format("{} {}", source, level.name);
        return true;
    }
    if (!known)
        return false;
    line = fmt::format("{}:{}", source, level.line);
    return true;
}

std::vector<AllocationItem*> BuildItems(const AllocationLogEntry* entries, int count, bool invert,
                                        double& activeBytes)
{
    std::vector<AllocationItem*> items;
    activeBytes = 0;
    if (!entries || count <= 0)
        return items;
    std::unordered_map<const void*, AllocationItem*> newest;
    newest.reserve((size_t)count);
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        const AllocationLogEntry& e = entries[i];
        auto found = newest.find(e.pointer);
        // An active row takes the entry: size 0 releases it, another size replaces its own. Once
        // released, a row is left alone, so 64 bytes, a release and 32 bytes at one address make
        // two rows.
        if (found != newest.end() && found->second->active) {
            if (e.size == 0)
                found->second->active = false;
            else
                found->second->Update(e.size, e.frame);
            continue;
        }
        // A release without an active row has nothing to mark.
        if (e.size == 0)
            continue;
        lines.clear();
        std::string line;
        for (const AllocationLogPosition* p = e.positions; p; p = p->next)
            if (StackLine(*p, line))
                lines.push_back(line);
        auto* item = new AllocationItem(e.size, e.pointer, e.frame, lines, invert);
        items.push_back(item);
        newest[e.pointer] = item;
    }
    // Summed at the end because later entries can still resize or release a row.
    for (const AllocationItem* item : items)
        if (item->active)
            activeBytes += (double)item->size;
    return items;
}

namespace {
void Scaled(double bytes, double& value, const char*& unit)
{
    value = bytes / 1024.0;
    unit = "KB";
    // Exactly 1024 KB stays in KB; 1536 KB becomes 1.50 MB.
    if (value > 1024.0) {
        value /= 1024.0;
        unit = "MB";
    }
}
} // namespace

std::string SummaryText(int64_t heapUsedBytes, double activeBytes, size_t items)
{
    double used, active;
    const char *usedUnit, *activeUnit;
    Scaled((double)heapUsedBytes, used, usedUnit);
    Scaled(activeBytes, active, activeUnit);
    const std::string heap = fmt::format("Heap Used: {:.2f} {}, ", used, usedUnit);
    return fmt::format("{} Active: {:.2f} {}, {} items", heap, active, activeUnit, items);
}

namespace {
MemoryBlockList* filling = nullptr;
char* fillingBase = nullptr;

void RecordFreeChunk(void* chunk, size_t size)
{
    // Offset and size are narrowed to 32 bits, so the heap must be small enough for both to fit.
    filling->AddBlock((int32_t)((char*)chunk - fillingBase), (int32_t)size);
}
} // namespace

MemoryBlockList* FreeChunkList()
{
    auto* list = new MemoryBlockList();
    list->size = vx_heapGetUsedSize();
    list->base = (uint64_t)(uintptr_t)vx_heapGetBase();
    // Without a heap base there is nothing to measure offsets from, and the list is returned
    // without blocks.
    if (vx_heapGetBase()) {
        filling = list;
        fillingBase = (char*)vx_heapGetBase();
        gameheap_walkFreeChunks(RecordFreeChunk);
        filling = nullptr;
    }
    return list;
}

} // namespace AllocationHistory
