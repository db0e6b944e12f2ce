// The process-wide Lua lock. The level count is per thread so a hand-off can
// release and retake exactly what the thread held.
#include "foundation/lua_lock.h"

#include <chrono>
#include <mutex>
#include <thread>

std::atomic<int> vx_luaLockWaiters{0};

// Created on first use and never destroyed: threads still running while the
// process exits (audio, debugger) may take it after static destructors ran.
static std::recursive_mutex& luaLock()
{
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

static thread_local int t_level = 0;

void lua_lock_global(void)
{
    std::recursive_mutex& m = luaLock();
    if (!m.try_lock()) {
        vx_luaLockWaiters.fetch_add(1, std::memory_order_relaxed);
        m.lock();
        vx_luaLockWaiters.fetch_sub(1, std::memory_order_relaxed);
    }
    ++t_level;
}

void lua_unlock_global(void)
{
    if (t_level <= 0) return;  // never held by this thread: nothing to release
    --t_level;
    luaLock().unlock();
}

int lua_lockLevel(void) { return t_level; }

void lua_lockHandOffSlow(void)
{
    int level = t_level;
    if (level == 0) return;
    int waiting = vx_luaLockWaiters.load(std::memory_order_relaxed);
    std::recursive_mutex& m = luaLock();
    for (int i = 0; i < level; ++i) m.unlock();
    t_level = 0;
    // The mutex is not fair: give a waiter a moment to take it before we
    // retake it ourselves (it leaves the waiter count when it has the lock).
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (vx_luaLockWaiters.load(std::memory_order_relaxed) >= waiting &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lua_lock_global();
    for (int i = 1; i < level; ++i) { m.lock(); ++t_level; }
}
