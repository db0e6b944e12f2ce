// The process-wide Lua lock: one recursive mutex for every thread that touches
// a Lua state (game, debugger, sampler), installed as the interpreter's lock
// at program start. A thread that wants the lock while another holds it
// counts itself in the interpreter's waiter word first, so the VM can test
// for waiters with one relaxed load per instruction and hand the lock over
// only when somebody is actually waiting.
#pragma once

#include "lua.h"

#ifdef __cplusplus
// The interpreter's waiter word.
extern std::atomic<int>& vx_luaLockWaiters;
extern "C" {
#endif

void lua_lock_global(void);
void lua_unlock_global(void);
// Releases every level the calling thread holds, lets a waiting thread in,
// then takes the same number of levels again. Called only when waiters exist.
void lua_lockHandOffSlow(void);
// Levels of the lock the calling thread holds (0 when it holds none).
int lua_lockLevel(void);
// Asks the thread running the VM to make a call at its next hand-off point
// (between two instructions, in that thread), without waiting for it: for
// what must happen in the game's own thread. One at a time: 0 when another
// is pending. Cancel: 1 when a pending call was dropped.
int lua_lockRequestHandOffCall(void (*call)(void));
int lua_lockCancelHandOffCall(void);

#ifdef __cplusplus
}

// Between two VM instructions and after collection check points.
static inline void lua_lockHandOff(void)
{
    if (lua_lockwaiters.load(std::memory_order_relaxed) != 0)
        lua_lockHandOffSlow();
}
#endif
