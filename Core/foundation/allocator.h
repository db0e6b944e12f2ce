// The runtime's allocation functions. Everything the runtime allocates is
// freed with vx_free; with a heap size set (before sim_init, never changed
// while blocks live), blocks come from the emulated game heap inside one
// fixed arena, else from the host allocator. Safe to call from any thread.
#pragma once
#include <stddef.h>
#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void* vx_malloc(size_t size);
void* vx_calloc(size_t count, size_t size);
void* vx_realloc(void* ptr, size_t size);
void  vx_free(void* ptr);
char* vx_strdup(const char* s);
char* vx_strndup(const char* s, size_t n);
int   vx_asprintf(char** out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int   vx_vasprintf(char** out, const char* fmt, va_list ap);

// The lua_Alloc of every Lua state the runtime creates.
void* vx_luaAlloc(void* userdata, void* ptr, size_t oldSize, size_t newSize);
// Zeroes memory in a way the compiler cannot drop (buffers that held tokens).
void  vx_secureZero(void* ptr, size_t length);

// Heap control (GUI thread). A size of 0 or less selects the host allocator.
void    vx_setHeapSize(int64_t size);
int64_t vx_getHeapSize(void);
// Empties the game heap (fresh arena); at runtime start and every game launch.
void    vx_heapInit(void);
// The game heap's growth function: the previous break, or (void*)-1.
void*   vx_heapMoreCore(ptrdiff_t increment);
void    vx_heapLock(void);
void    vx_heapUnlock(void);
int     vx_heapGetUsedSize(void);
void*   vx_heapGetBase(void);
void    vx_getHeapStats(int64_t* bytesInUse, int64_t* heapSize);

// The host allocator (no game heap) keeps the host's last memory for the
// host: a request that would leave less than vx_hostReserve() bytes under
// the process's limits (address space, data size, physical memory) fails as
// a full game heap does, after one emergency collection, so a game that takes
// all memory gets "not enough memory" instead of the toolkit failing. The
// limits are looked at each time the bytes in use pass their high-water mark
// by a step; memory in use once is taken as there to have again.
// Tests: a probe giving the bytes left (null: the real limits).
int64_t vx_hostReserve(void);
// This thread may use half the reserve meanwhile (on 1, off 0): for the
// report of a game that ran out of memory.
void    vx_hostOpenReserve(int on);
int64_t vx_hostBytesInUse(void);
void    vx_setHostHeadroomProbe(int64_t (*probe)(void));

// What the heap needs of the layers above, installed at program start: the
// running game's Lua state (read under the Lua lock; the emergency collection
// runs in it, the allocation log walks its stack) and the frame number the
// log records. Unset: no state, frame 0. Copies the table; null removes it.
struct lua_State;
typedef struct vx_HeapHooks {
    struct lua_State* (*gameState)(void);
    int (*frameNumber)(void);
} vx_HeapHooks;
void vx_setHeapHooks(const vx_HeapHooks* hooks);
extern vx_HeapHooks vx_heapHooks;

#ifdef __cplusplus
}
#endif
