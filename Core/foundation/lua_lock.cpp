// The process-wide Lua lock. The level count is per thread: only a thread's
// first level touches the shared lock word, nested levels (an API entry
// called while another one runs, the allocator's retry) just count, so the
// common case of a C function calling one API entry after another costs one
// atomic exchange to take and one to release. A hand-off releases the word
// once whatever the level and retakes exactly what the thread held.
#include "foundation/lua_lock.h"

#include <chrono>
#include <thread>

std::atomic<int>& vx_luaLockWaiters = lua_lockwaiters;

namespace {

// 0 free, 1 held, 2 held and a thread may be sleeping on it. Constant
// initialised and never destroyed: threads still running while the process
// exits (audio, debugger) may take it after static destructors ran.
constinit std::atomic<int> lockWord{0};

thread_local int t_level = 0;

[[gnu::noinline]] void acquireContended()
{
    lua_lockwaiters.fetch_add(1, std::memory_order_relaxed);
    while (lockWord.exchange(2, std::memory_order_acquire) != 0)
        lockWord.wait(2, std::memory_order_relaxed);
    lua_lockwaiters.fetch_sub(1, std::memory_order_relaxed);
}

inline void acquire()
{
    int expected = 0;
    if (!lockWord.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        acquireContended();
}

inline void release()
{
    if (lockWord.exchange(0, std::memory_order_release) == 2)
        lockWord.notify_one();
}

}  // namespace

void lua_lock_global(void)
{
    if (t_level == 0)
        acquire();
    ++t_level;
}

void lua_unlock_global(void)
{
    if (t_level <= 0) return;  // never held by this thread: nothing to release
    if (--t_level == 0)
        release();
}

int lua_lockLevel(void) { return t_level; }

void lua_lockHandOffSlow(void)
{
    int level = t_level;
    if (level == 0) return;
    int waiting = lua_lockwaiters.load(std::memory_order_relaxed);
    t_level = 0;
    release();
    // The lock is not fair: give a waiter a moment to take it before we
    // retake it ourselves (it leaves the waiter count when it has the lock).
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (lua_lockwaiters.load(std::memory_order_relaxed) >= waiting &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    acquire();
    t_level = level;
}

namespace {
[[maybe_unused]] const bool installed = (lua_setlockhooks(lua_lock_global, lua_unlock_global, lua_lockHandOffSlow), true);
}
