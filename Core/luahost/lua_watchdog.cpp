// The watchdog: every call from the runtime into the game (Lua update, main
// chunk, handlers, callbacks, finalizers at close; a C game's update) and
// every debugger evaluation is timed by a thread of its own. Past the limit
// it asks the interpreter for a stop and makes the VM reach a hand-off point;
// the interpreter then calls stopHook in the running thread (between two
// instructions, or in a library loop), which raises the stop there. The
// game's protected calls pass the stop on until the runtime's outermost call
// has returned; native code cannot be stopped, so that is logged once. The
// game's clock stands still while someone holds it (a debugger stop, a
// modal dialog): time held is taken off the running clock.
#include "luahost/lua_host.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/lua_lock.h"
#include "foundation/platform.h"
#include "luahost/game_lua_state.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

uint64_t steadyMilliseconds()
{
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const uint32_t kEvaluationLimitMs = 1000;

// Never destroyed: the thread is detached and may outlive static
// destructors when a game ends the process.
struct Watch {
    std::mutex m;
    std::condition_variable wake;
    uint64_t (*clock)(void) = steadyMilliseconds;
    uint32_t limitMs = 10000;
    uint32_t pollMs = 100;
    // The game's thread: depth of calls into the game, the outermost one's
    // start on the running clock, its number and name.
    int depth = 0;
    bool native = false;
    uint64_t start = 0;
    uint32_t call = 0;
    char what[96] = "";
    std::thread::id gameThread;
    bool overdue = false;  // the outermost call passed the limit
    lua_State* stopped = nullptr;  // main thread of the state a stop went to
    bool logged = false;
    // A debugger's evaluation, on the unheld clock.
    int evalDepth = 0;
    std::thread::id evalThread;
    uint64_t evalStart = 0;
    bool evalOverdue = false;
    lua_State* evalStopped = nullptr;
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

uint64_t runningNow(Watch& w)
{
    uint64_t now = w.clock();
    uint64_t held = w.heldTotal + (w.holds > 0 ? now - w.heldSince : 0);
    return now - held;
}

// "1 second", "2.5 seconds".
void formatSeconds(char* out, size_t size, uint32_t ms)
{
    snprintf(out, size, "%g second%s", ms / 1000.0, ms == 1000 ? "" : "s");
}

// The hand-off point the watchdog asks for: the interpreter looks at the
// stop request right after it.
void look() {}

// Called by the interpreter at a look while a stop is requested, in the
// thread running Lua, with the lock not held by this call.
void stopHook(lua_State* L)
{
    Watch& w = watch();
    std::thread::id me = std::this_thread::get_id();
    int finalizer = lua_infinalizer(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State* main = lua_tothread(L, -1);
    lua_pop(L, 1);
    char message[192];
    bool traceback = true;
    bool gameStop = false;
    {
        std::lock_guard<std::mutex> g(w.m);
        if (w.evalDepth > 0 && w.evalOverdue && w.evalThread == me) {
            char limit[32];
            formatSeconds(limit, sizeof limit, kEvaluationLimitMs);
            snprintf(message, sizeof message, "the debugger's evaluation stopped after %s", limit);
            w.evalStopped = main;
            traceback = false;
        } else if (w.depth > 0 && !w.native && w.overdue && w.gameThread == me) {
            char limit[32];
            formatSeconds(limit, sizeof limit, w.limitMs);
            snprintf(message, sizeof message, "%s ran for more than %s", finalizer ? "a finalizer (__gc)" : w.what,
                     limit);
            w.stopped = main;
            gameStop = true;
        } else {
            return;
        }
    }
    // The collector swallows a finalizer's error (a game's state has no warning
    // function of its own), so its abandonment is logged here.
    if (finalizer && gameStop) platform_logError("%s and was abandoned", message);
    if (!lua_checkstack(L, 8)) traceback = false;  // one slot is always left for an error
    if (traceback) luaL_traceback(L, L, message, 0);
    else lua_pushstring(L, message);
    lua_stop(L);
}

void run()
{
    Watch& w = watch();
    std::unique_lock<std::mutex> g(w.m);
    for (;;) {
        w.wake.wait_for(g, std::chrono::milliseconds(w.pollMs));
        w.polls.fetch_add(1, std::memory_order_relaxed);
        bool stop = false;
        if (w.evalDepth > 0 && w.clock() - w.evalStart > kEvaluationLimitMs) {
            w.evalOverdue = true;
            stop = true;
        }
        if (w.depth > 0 && w.limitMs != 0 && runningNow(w) - w.start > w.limitMs) {
            if (!w.native) {
                w.overdue = true;
                stop = true;
            } else if (!w.logged) {
                w.logged = true;
                char limit[32];
                formatSeconds(limit, sizeof limit, w.limitMs);
                g.unlock();
                platform_logError("The game's update has not returned for %s: native code cannot be "
                                  "stopped, and the window cannot answer until it returns",
                                  limit);
                g.lock();
            }
        }
        if (!stop) continue;
        // Asked again at every look while overdue: code that swallowed the
        // stop (a runtime call nested in the game's) meets it again.
        lua_requeststop(1);
        lua_lockRequestHandOffCall(look);
    }
}

void ensureRunning(Watch& w)
{
    if (!w.running) {
        w.running = true;
        std::thread(run).detach();
    }
}

// Set at start, before any thread looks.
[[maybe_unused]] const bool installed = (lua_setstophook(stopHook), true);

void enter(const char* what, bool native)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> g(w.m);
    if (w.depth++ > 0) return;
    w.native = native;
    w.start = runningNow(w);
    w.call++;
    w.logged = false;
    w.overdue = false;
    w.stopped = nullptr;
    w.gameThread = std::this_thread::get_id();
    snprintf(w.what, sizeof w.what, "%s", what != nullptr ? what : "the game's callback");
    ensureRunning(w);
}

// With the watch's mutex held: the request and the hand-off go when nothing
// is overdue any more.
void withdraw(Watch& w)
{
    if (w.overdue || w.evalOverdue) return;
    lua_requeststop(0);
    lua_lockCancelHandOffCall();
}

// Leaves one level of a timed call, the game's or an evaluation (fields of
// w, read under its mutex); the outermost ends the stop that went to a state.
void leave(Watch& w, int& depth, lua_State*& stopped, bool& overdue)
{
    lua_State* end = nullptr;
    {
        std::lock_guard<std::mutex> g(w.m);
        if (depth == 0 || --depth > 0) return;
        end = stopped;
        stopped = nullptr;
        overdue = false;
        withdraw(w);
    }
    if (end != nullptr) lua_endstop(end);
}

}  // namespace

extern "C" {

void lua_watchdogEnter(const char* what)
{
    enter(what, false);
}

void lua_watchdogEnterNative(void) { enter(nullptr, true); }

void lua_watchdogLeave(void)
{
    Watch& w = watch();
    leave(w, w.depth, w.stopped, w.overdue);
}

void lua_watchdogClose(lua_State* L)
{
    lua_watchdogEnter("a finalizer (__gc)");
    lua_close(L);
    {
        Watch& w = watch();
        std::lock_guard<std::mutex> g(w.m);
        w.stopped = nullptr;  // gone with the state
    }
    lua_watchdogLeave();
}

void lua_watchdogEvaluationEnter(void)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> g(w.m);
    if (w.evalDepth++ > 0) return;
    w.evalThread = std::this_thread::get_id();
    w.evalStart = w.clock();
    w.evalOverdue = false;
    w.evalStopped = nullptr;
    ensureRunning(w);
}

void lua_watchdogEvaluationLeave(void)
{
    Watch& w = watch();
    leave(w, w.evalDepth, w.evalStopped, w.evalOverdue);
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
    w.evalStart = w.clock();
    w.wake.notify_all();
}

uint32_t lua_watchdogPolls(void) { return watch().polls.load(std::memory_order_relaxed); }

}  // extern "C"
