// The allocation log. Appended under the Lua lock and then the heap mutex
// (the Lua stack walk needs the first, the array the second); the array
// grows geometrically with the host allocator, so that logging never
// recurses into the allocator it records and a record costs O(1) amortised.
// Clearing swaps the array out under both locks and frees it afterwards, so
// a writer on another thread never touches freed entries.
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/allocator_internal.h"
#include "foundation/lua_lock.h"
#include "lua.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

namespace {

AllocationLogEntry* entries = nullptr;
int entryCount = 0;
int entryCapacity = 0;

// A level and the copies of its texts share one host block.
void freePositions(AllocationLogPosition* p)
{
    while (p) {
        AllocationLogPosition* next = p->next;
        free(p);
        p = next;
    }
}

// The Lua call stack of L, innermost first.
AllocationLogPosition* walkLuaStack(lua_State* L);

}  // namespace

std::atomic<int> vx_allocationLoggingOn{0};

extern "C" {

void vx_setAllocationLogging(int flag) { vx_allocationLoggingOn.store(flag != 0, std::memory_order_relaxed); }

int vx_allocationLoggingEnabled(void) { return vx_loggingOn(); }

void vx_logAllocation(void* ptr, size_t size)
{
    lua_lock_global();
    vx_heapLock();
    if (entryCount == entryCapacity && entryCapacity < (1 << 30)) {
        int capacity = entryCapacity ? entryCapacity * 2 : 1024;
        AllocationLogEntry* grown =
            (AllocationLogEntry*)realloc(entries, sizeof(AllocationLogEntry) * (size_t)capacity);
        if (grown != nullptr) {
            entries = grown;
            entryCapacity = capacity;
        }
    }
    if (entryCount < entryCapacity) {  // a record that cannot be stored is dropped
        AllocationLogEntry* e = &entries[entryCount++];
        e->positions = nullptr;
        e->size = size;
        e->pointer = ptr;
        e->frame = vx_heapHooks.frameNumber ? vx_heapHooks.frameNumber() : 0;
        lua_State* L = vx_heapHooks.gameState ? vx_heapHooks.gameState() : nullptr;
        if (L != nullptr && size != 0) e->positions = walkLuaStack(L);
    }
    vx_heapUnlock();
    lua_unlock_global();
}

int vx_getAllocationLog(AllocationLogEntry** out)
{
    if (out) *out = entries;
    return entryCount;
}

void vx_clearAllocationLog(void)
{
    lua_lock_global();
    vx_heapLock();
    AllocationLogEntry* old = entries;
    int oldCount = entryCount;
    entries = nullptr;
    entryCount = 0;
    entryCapacity = 0;
    vx_heapUnlock();
    lua_unlock_global();
    for (int i = 0; i < oldCount; ++i) freePositions(old[i].positions);
    free(old);
}

}  // extern "C"

namespace {

AllocationLogPosition* walkLuaStack(lua_State* L)
{
    AllocationLogPosition* first = nullptr;
    AllocationLogPosition** link = &first;
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar) && lua_getinfo(L, "nSl", &ar); ++level) {
        const size_t sourceLength = ar.source ? strlen(ar.source) + 1 : 0;
        const size_t nameLength = ar.name ? strlen(ar.name) + 1 : 0;
        AllocationLogPosition* p = (AllocationLogPosition*)malloc(sizeof *p + sourceLength + nameLength);
        if (p == nullptr) break;
        char* text = (char*)(p + 1);
        p->next = nullptr;
        p->source = sourceLength ? (char*)memcpy(text, ar.source, sourceLength) : nullptr;
        p->name = nameLength ? (char*)memcpy(text + sourceLength, ar.name, nameLength) : nullptr;
        p->nameKind = (ar.namewhat && *ar.namewhat) ? ar.namewhat : nullptr;
        p->line = ar.currentline;
        *link = p;
        link = &p->next;
    }
    return first;
}

}  // namespace
