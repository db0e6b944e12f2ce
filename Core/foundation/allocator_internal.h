// Internals of the runtime allocator shared with the allocation log and tests.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct lua_State;

#ifdef __cplusplus
extern "C" {
#endif

// Runs one emergency collection of L for a full game heap; returns 1 when it
// ran. Called with the Lua lock held. Null restores the interpreter's own.
typedef int (*vx_HeapCollectFn)(struct lua_State* L);
void vx_setHeapCollector(vx_HeapCollectFn fn);

// Allocation through the game heap with the collect-and-retry step.
void* vx_heapMalloc(size_t size);
void* vx_heapCalloc(size_t count, size_t size);
void* vx_heapRealloc(void* ptr, size_t size);
void  vx_heapFree(void* ptr);

// Fault injection for tests: counting from this call, the allocation number
// n fails (n > 0), and with persistent every one after it too; 0 turns it
// off. Counts every vx_ allocation (Lua's included), never frees. On the game
// heap a failed allocation still runs the emergency collection first.
void    vx_failAllocation(int64_t n, int persistent);
// Allocations counted since vx_failAllocation, and whether one was failed.
int64_t vx_allocationsCounted(void);
int     vx_allocationFailed(void);

// Records one call in the allocation log when logging is on (size 0 = free).
void vx_logAllocation(void* ptr, size_t size);
int  vx_allocationLoggingEnabled(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <atomic>
// The switch behind vx_allocationLoggingEnabled, read inline on every allocation.
extern std::atomic<int> vx_allocationLoggingOn;
inline bool vx_loggingOn() { return vx_allocationLoggingOn.load(std::memory_order_relaxed) != 0; }
#endif
