// The host the interpreter's tests run it in, in place of the runtime: a
// recursive lock that counts its waiters in the interpreter's waiter word
// and lets them in at a hand-off, the current-state slot and the SDK version
// word. The names are the runtime's, so the tests read the same either way;
// the lock is a plain mutex, not the runtime's lock word.
#include "foundation/lua_lock.h"
#include "foundation/sdk_version.h"
#include "luahost/game_lua_state.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "lua.h"

std::atomic<int>& vx_luaLockWaiters = lua_lockwaiters;
uint32_t vx_gameSDKVersion = 0;
struct lua_State* gameLuaState = nullptr;

namespace {
std::mutex lockMutex;
thread_local int level = 0;
}

void lua_lock_global(void)
{
    if (level++ > 0) return;
    if (lockMutex.try_lock()) return;
    lua_lockwaiting(1);
    lockMutex.lock();
    lua_lockwaiting(-1);
}

void lua_unlock_global(void)
{
    if (level <= 0) return;
    if (--level == 0) lockMutex.unlock();
}

int lua_lockLevel(void) { return level; }

void lua_lockHandOffSlow(void)
{
    int held = level;
    if (held == 0) return;
    int waiting = lua_lockwaiters.load(std::memory_order_relaxed);
    level = 0;
    lockMutex.unlock();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (lua_lockwaiters.load(std::memory_order_relaxed) >= waiting && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lockMutex.lock();
    level = held;
}

namespace {
[[maybe_unused]] const bool installed = [] {
    lua_setlockhooks(lua_lock_global, lua_unlock_global, lua_lockHandOffSlow);
    lua_setcurrentstateslot(&gameLuaState);
    lua_setsdkversionword(&vx_gameSDKVersion);
    return true;
}();
}
