// The allocation log. Appended under the Lua lock and then the heap mutex
// (the Lua stack walk needs the first, the array the second); the array
// grows by one entry per record with the host allocator, so that logging
// never recurses into the allocator it records.
#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/allocator_internal.h"
#include "foundation/lua_lock.h"
#include "lua.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

namespace {

std::atomic<int> loggingOn{0};
AllocationLogEntry* entries = nullptr;
int entryCount = 0;

char* hostStrdup(const char* s)
{
    if (s == nullptr) return nullptr;
    size_t n = strlen(s) + 1;
    char* c = (char*)malloc(n);
    if (c) memcpy(c, s, n);
    return c;
}

void freePositions(AllocationLogPosition* p)
{
    while (p) {
        AllocationLogPosition* next = p->next;
        free(p->source);
        free(p->name);
        free(p);
        p = next;
    }
}

// The Lua call stack of L, innermost first.
AllocationLogPosition* walkLuaStack(lua_State* L);

}  // namespace

extern "C" {

void vx_setAllocationLogging(int flag) { loggingOn.store(flag != 0, std::memory_order_relaxed); }

int vx_allocationLoggingEnabled(void) { return loggingOn.load(std::memory_order_relaxed); }

void vx_logAllocation(void* ptr, size_t size)
{
    lua_lock_global();
    vx_heapLock();
    AllocationLogEntry* grown =
        (AllocationLogEntry*)realloc(entries, sizeof(AllocationLogEntry) * (size_t)(entryCount + 1));
    if (grown != nullptr) {  // a record that cannot be stored is dropped
        entries = grown;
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
    vx_heapLock();
    for (int i = 0; i < entryCount; ++i) freePositions(entries[i].positions);
    free(entries);
    entries = nullptr;
    entryCount = 0;
    vx_heapUnlock();
}

}  // extern "C"

namespace {

AllocationLogPosition* walkLuaStack(lua_State* L)
{
    AllocationLogPosition* first = nullptr;
    AllocationLogPosition** link = &first;
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar) && lua_getinfo(L, "nSl", &ar); ++level) {
        AllocationLogPosition* p = (AllocationLogPosition*)calloc(1, sizeof *p);
        if (p == nullptr) break;
        p->source = hostStrdup(ar.source);
        p->name = hostStrdup(ar.name);
        p->nameKind = (ar.namewhat && *ar.namewhat) ? ar.namewhat : nullptr;
        p->line = ar.currentline;
        *link = p;
        link = &p->next;
    }
    return first;
}

}  // namespace
