// The watchdog: every call from the runtime into the game (Lua update, main
// chunk, handlers, callbacks; a C game's update) is timed by a thread of its
// own. A Lua call that runs past the limit gets a count hook, set by the
// game's thread at the VM's next hand-off point, that raises the error there
// at its next instruction; native code cannot be stopped, so that is logged once. The
// clock stands still while someone holds it (a debugger stop, a modal
// dialog): time held is taken off the running clock.
#include "luahost/lua_host.h"

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/lua_lock.h"
#include "foundation/platform.h"
#include "luahost/game_lua_state.h"

#include "lua.h"

namespace {

uint64_t steadyMilliseconds()
{
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Never destroyed: the thread is detached and may outlive static
// destructors when a game ends the process.
struct Watch {
    std::mutex m;
    std::condition_variable wake;
    uint64_t (*clock)(void) = steadyMilliseconds;
    uint32_t limitMs = 10000;
    uint32_t pollMs = 100;
    // Game thread: depth of calls into the game, the outermost one's start
    // on the running clock, and its number.
    int depth = 0;
    bool native = false;
    uint64_t start = 0;
    uint32_t call = 0;
    uint32_t overdue = 0;  // the call the hook was asked for
    bool logged = false;
    // The clock stops while held: the time held so far, and since when.
    int holds = 0;
    uint64_t heldSince = 0, heldTotal = 0;
    std::atomic<uint32_t> polls{0};
    bool running = false;
};
Watch& watch()
{
    static Watch* w = new Watch;
    return *w;
}

// The hook set on the running state, and what it replaced there. Guarded by
// the watch's mutex (taken after the Lua lock; both sides run in the game's
// thread).
struct Armed {
    lua_State* L = nullptr;
    lua_Hook hook = nullptr;
    int mask = 0, count = 0;
    uint32_t call = 0;
};
Armed armed;

uint64_t runningNow(Watch& w)
{
    uint64_t now = w.clock();
    uint64_t held = w.heldTotal + (w.holds > 0 ? now - w.heldSince : 0);
    return now - held;
}

void hook(lua_State* L, lua_Debug* ar)
{
    Watch& w = watch();
    Armed was;
    bool mine, current = false;
    uint32_t limit = 0;
    {
        std::lock_guard<std::mutex> g(w.m);
        mine = armed.L == L;
        was = armed;
        if (mine && ar->event == LUA_HOOKCOUNT) {
            armed = Armed();
            current = w.depth > 0 && !w.native && w.call == was.call;
            limit = w.limitMs;
        }
    }
    if (!mine) {
        // Armed for a call that ended before it fired: the debugger's hook,
        // as the update coroutine gets it, goes back.
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
        lua_State* main = lua_tothread(L, -1);
        lua_pop(L, 1);
        if (main != nullptr && main != L && lua_gethook(main) != hook)
            lua_sethook(L, lua_gethook(main), lua_gethookmask(main), lua_gethookcount(main));
        else
            lua_sethook(L, nullptr, 0, 0);
        return;
    }
    if (ar->event != LUA_HOOKCOUNT) {
        bool wanted = (was.mask & (1 << ar->event)) ||
                      (ar->event == LUA_HOOKLINE && (was.mask & LUA_MASKLINEFILTERED));
        if (was.hook != nullptr && wanted) was.hook(L, ar);
        return;
    }
    lua_sethook(L, was.hook, was.mask, was.count);
    if (!current) return;
    char message[96];
    snprintf(message, sizeof message, "the game's update ran for more than %g seconds", limit / 1000.0);
    lua_pushstring(L, message);
    lua_error(L);
}

// In the game's thread, at the VM's next hand-off point: the hook goes on
// the state running there, if the overdue call still runs.
void arm()
{
    lua_lock_global();
    lua_State* L = gameLuaState;
    bool set = false;
    int mask = 0;
    if (L != nullptr) {
        Watch& w = watch();
        std::lock_guard<std::mutex> g(w.m);
        if (armed.L == nullptr && w.depth > 0 && !w.native && w.call == w.overdue) {
            armed.L = L;
            armed.hook = lua_gethook(L);
            armed.mask = mask = lua_gethookmask(L);
            armed.count = lua_gethookcount(L);
            armed.call = w.call;
            if (armed.hook == hook) armed.hook = nullptr;  // defensive: never chain to itself
            set = true;
        }
    }
    if (set) lua_sethook(L, hook, mask | LUA_MASKCOUNT, 1);
    lua_unlock_global();
}

void run()
{
    Watch& w = watch();
    std::unique_lock<std::mutex> g(w.m);
    for (;;) {
        w.wake.wait_for(g, std::chrono::milliseconds(w.pollMs));
        w.polls.fetch_add(1, std::memory_order_relaxed);
        if (w.depth == 0 || w.limitMs == 0) continue;
        if (runningNow(w) - w.start <= w.limitMs) continue;
        if (w.native) {
            if (!w.logged) {
                w.logged = true;
                uint32_t limit = w.limitMs;
                g.unlock();
                platform_logError("The game's update has not returned for %g seconds: native code cannot be "
                                  "stopped, and the window cannot answer until it returns",
                                  limit / 1000.0);
                g.lock();
            }
            continue;
        }
        // The game's thread sets the hook itself: a waiter for the lock could
        // starve beside a VM that retakes it at once.
        w.overdue = w.call;
        lua_lockRequestHandOffCall(arm);
    }
}

void enter(bool native)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> g(w.m);
    if (w.depth++ > 0) return;
    w.native = native;
    w.start = runningNow(w);
    w.call++;
    w.logged = false;
    if (!w.running) {
        w.running = true;
        std::thread(run).detach();
    }
}

}  // namespace

extern "C" {

void lua_watchdogEnter(void) { enter(false); }
void lua_watchdogEnterNative(void) { enter(true); }

void lua_watchdogLeave(void)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> g(w.m);
    if (w.depth > 0 && --w.depth == 0) lua_lockCancelHandOffCall();
}

int lua_watchdogInGame(void)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> g(w.m);
    return w.depth > 0;
}

void lua_watchdogHold(int on)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> g(w.m);
    if (on) {
        if (w.holds++ == 0) w.heldSince = w.clock();
    } else if (w.holds > 0 && --w.holds == 0) {
        w.heldTotal += w.clock() - w.heldSince;
    }
}

void lua_watchdogSetLimit(uint32_t milliseconds)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> g(w.m);
    w.limitMs = milliseconds;
}

uint32_t lua_watchdogLimit(void)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> g(w.m);
    return w.limitMs;
}

void lua_watchdogSetClock(uint64_t (*milliseconds)(void), uint32_t pollMilliseconds)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> g(w.m);
    w.clock = milliseconds != nullptr ? milliseconds : steadyMilliseconds;
    w.pollMs = pollMilliseconds > 0 ? pollMilliseconds : 100;
    w.heldTotal = 0;
    w.heldSince = w.clock();
    w.start = runningNow(w);
    w.wake.notify_all();
}

uint32_t lua_watchdogPolls(void) { return watch().polls.load(std::memory_order_relaxed); }

}  // extern "C"
