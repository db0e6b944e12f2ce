// The hooks of the program hosting the interpreter (lock, current-state slot,
// SDK version word, API-check sink, default allocator, read-error text), as
// the interpreter's modules call them. Set once at start, read everywhere.
#pragma once

#include "lua.h"

struct luai_Host {
    void (*lock)(void);
    void (*unlock)(void);
    void (*handoff)(void);
    void (*leave)(void);
    lua_State** current;
    const unsigned int* sdkversion;
    lua_APICheckSink apicheck;
    lua_Alloc alloc;
    void* allocud;
    void (*clearreaderror)(void);
    const char* (*readerror)(void);
    void (*stop)(lua_State* L);
};
extern luai_Host luai_host;
extern std::atomic<unsigned> luai_linefiltergen;
extern std::atomic<lua_LineFilter> luai_linefilter;

// Every API entry and C call pays these: the biased holder's steps are
// done here (a nested level, entering or leaving with nobody waiting); all
// else goes to the host's hooks, which see the same record. A thread's
// record (lua_lockself) never changes once published, so a caller may look
// it up once for an enter and the leave that follows.

// The in-line part of the enter: true when this thread now holds the lock
// (or the host has no lock), false when the host's hook must take it.
inline bool luai_enteras(lua_LockThread* me)
{
    if (me == nullptr) return luai_host.lock == nullptr;
    int word = me->level.load(std::memory_order_relaxed);
    if (word > 0) {
        me->level.store(word + LUA_LOCKLEVEL1, std::memory_order_relaxed);
        return true;
    }
    // Inside first, then look: a waiter that missed the word sees ours in
    // its barrier, or we see it. Only the biased thread's word is looked
    // at, so another thread's passing value does no harm.
    me->level.store(LUA_LOCKLEVEL1 | LUA_LOCKBIASED, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (lua_lockwaiters.load(std::memory_order_acquire) == 0 && lua_lockbias.load(std::memory_order_relaxed) == me)
        return true;
    // Not biased to us, or somebody waits: the host sorts it out.
    me->level.store(0, std::memory_order_relaxed);
    return false;
}

inline void luai_lockas(lua_LockThread* me)
{
    if (!luai_enteras(me) && luai_host.lock) luai_host.lock();
}

inline void luai_unlockas(lua_LockThread* me)
{
    if (me != nullptr) {
        int word = me->level.load(std::memory_order_relaxed);
        if (word >= 2 * LUA_LOCKLEVEL1) {
            me->level.store(word - LUA_LOCKLEVEL1, std::memory_order_relaxed);
            return;
        }
        if (word == (LUA_LOCKLEVEL1 | LUA_LOCKBIASED)) {  // the last level, under the bias
            me->level.store(0, std::memory_order_release);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (lua_lockwaiters.load(std::memory_order_acquire) != 0 && luai_host.leave) luai_host.leave();
            return;
        }
    }
    if (luai_host.unlock) luai_host.unlock();
}

inline void luai_lock() { luai_lockas(lua_lockself); }
inline void luai_unlock() { luai_unlockas(lua_lockself); }

// The VM dispatches every instruction through one of these: [0] holds its
// plain table while nobody waits for the lock and its hand-off table (every
// entry leads to the hand-off and the trace step) while somebody does; [1]
// always holds the hand-off table, for frames with trap set. Dispatching
// through them is the waiter check: it costs the VM no test of its own.
extern std::atomic<const void* const*> luai_vmcells[2];
// The VM's two tables, given once before its first dispatch.
void luai_vmsettables(const void* const* plain, const void* const* handoff);

// Between two VM instructions and after collection check points.
inline void luai_handoff()
{
    if (lua_lockwaiters.load(std::memory_order_relaxed) != 0 && luai_host.handoff)
        luai_host.handoff();
}
inline void luai_setcurrent(lua_State* L) { if (luai_host.current) *luai_host.current = L; }
inline unsigned int luai_sdkversion() { return luai_host.sdkversion ? *luai_host.sdkversion : 0u; }
[[noreturn]] void luai_apicheckfailed(lua_State* L, const char* file, int line, const char* message);
