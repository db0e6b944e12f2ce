// The watchdog against runaway games, on an injected clock the game itself
// moves forward (advance(ms) from Lua): a Lua call past the limit is stopped
// by an error raised inside it and the game stops as after an update error;
// time held (hold(true) .. hold(false)) does not count; a C game's update
// that does not return is logged once.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>

#include "host_runtime.h"
#include "luahost/lua_host.h"

namespace {

std::atomic<uint64_t> fakeNow{1000};
uint64_t fakeClock() { return fakeNow.load(); }

int advance(lua_State* L)
{
    fakeNow += (uint64_t)luaL_checkinteger(L, 1);
    return 0;
}

int hold(lua_State* L)
{
    lua_watchdogHold(lua_toboolean(L, 1));
    return 0;
}

class WatchdogThreads : public lht::HostRuntime {
protected:
    void SetUp() override
    {
        HostRuntime::SetUp();
        lua_watchdogSetClock(fakeClock, 1);
    }
    void TearDown() override
    {
        lua_watchdogSetLimit(10000);
        lua_watchdogSetClock(nullptr, 0);
        HostRuntime::TearDown();
    }
};

// Moves the clock past the limit and waits in C until the watchdog has
// asked for the stop, so that nothing of the VM runs in between.
void overrun(lua_State* L)
{
    fakeNow += (uint64_t)luaL_optinteger(L, 1, 10001);
    while (lua_stoprequested.load() == 0) std::this_thread::yield();
}

// overdueThen(f, ...): f(...) called from C once the stop is asked for, so
// that the stop must land inside f.
int overdueThen(lua_State* L)
{
    fakeNow += 10001;
    while (lua_stoprequested.load() == 0) std::this_thread::yield();
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

// An update of C that runs past the limit and returns before any look:
// the next update is the global runaway.
int overrunThenReturn(lua_State* L)
{
    overrun(L);
    lua_getglobal(L, "vantorix");
    lua_getglobal(L, "runaway");
    lua_setfield(L, -2, "update");
    return 0;
}

void installHelpers()
{
    lua_register(gameLuaState, "advance", advance);
    lua_register(gameLuaState, "hold", hold);
    lua_register(gameLuaState, "overdueThen", overdueThen);
    lua_register(gameLuaState, "overrunThenReturn", overrunThenReturn);
}

// Log lines that start with prefix and hold text.
int logged(vxh::Runtime& rt, const std::string& text, const std::string& prefix = "")
{
    int n = 0;
    for (const vxh::LogLine& l : rt.log().lines())
        n += l.text.compare(0, prefix.size(), prefix) == 0 && l.text.find(text) != std::string::npos;
    return n;
}

TEST_F(WatchdogThreads, ARunawayCallIsStoppedWhereverItRunsAndTheGameStops)
{
    const char* const update = "the game's update ran for more than 10 seconds";
    const char* const finalizer = "a finalizer (__gc) ran for more than 10 seconds";
    const struct {
        const char* name;
        const char* main;
        const char* expected;  // in the game's error
        const char* top;       // the traceback's first frame, when it matters
        bool pressA;
    } cases[] = {
        {"update", "function vantorix.update() advance(10001) while true do end end", update, nullptr, false},
        {"main chunk", "advance(10001) local n = 0 while true do n = n + 1 end",
         "the main chunk ran for more than 10 seconds", nullptr, false},
        {"handler", "function vantorix.update() end\n"
                    "function vantorix.AButtonDown() advance(10001) while true do end end",
         "the handler AButtonDown ran for more than 10 seconds", nullptr, true},
        {"loop around a C function", "function vantorix.update() advance(10001) "
                                     "while true do string.rep('x', 100) end end", update, nullptr, false},
        {"an overdue call that returned", "function runaway() advance(10001) while true do end end\n"
                                          "vantorix.update = overrunThenReturn", update, nullptr, false},
        // The runaway parts move the clock themselves, so the stop lands in them.
        {"caught by pcall", "function vantorix.update()\n"
                            "  while true do pcall(function() advance(10001) while true do end end) end end",
         update, nullptr, false},
        {"caught by xpcall", "function vantorix.update() while true do\n"
                             "  xpcall(function() advance(10001) while true do end end, function(m) return m end) end end",
         update, nullptr, false},
        {"caught by coroutine.resume", "function vantorix.update() while true do coroutine.resume(\n"
                                       "  coroutine.create(function() advance(10001) while true do end end)) end end",
         update, nullptr, false},
        {"caught by coroutine.wrap inside pcall", "function vantorix.update() while true do\n"
                                                  "  pcall(coroutine.wrap(function() advance(10001) while true do end end)) end end",
         update, nullptr, false},
        {"xpcall's message handler", "function vantorix.update()\n"
                                     "  while true do xpcall(error, function() advance(10001) while true do end end) end end",
         update, nullptr, false},
        {"finalizer in a frame", "function vantorix.update()\n"
                                 "  setmetatable({}, {__gc = function() advance(10001) while true do end end})\n"
                                 "  collectgarbage() while true do end end", finalizer, nullptr, false},
        {"__tostring of the error value",
         "function vantorix.update() error(setmetatable({}, {__tostring = function()\n"
         "  advance(10001) while true do end end})) end",
         "the error value's __tostring ran for more than 10 seconds", nullptr, false},
        {"string.find", "function vantorix.update()\n"
                        "  overdueThen(string.find, ('a'):rep(30000), ('a*'):rep(30) .. 'b') end",
         update, "[C]: in function 'string.find'", false},
        {"string.gsub", "function vantorix.update()\n"
                        "  overdueThen(string.gsub, ('a'):rep(30000), ('a*'):rep(30) .. 'b', '') end",
         update, "[C]: in function 'string.gsub'", false},
        {"string.rep", "function vantorix.update() overdueThen(string.rep, 'x', 1 << 28) end", update,
         "[C]: in function 'string.rep'", false},
        {"table.concat", "local t = {} for i = 1, 200000 do t[i] = 'x' end\n"
                         "function vantorix.update() overdueThen(table.concat, t) end",
         update, "[C]: in function 'table.concat'", false},
        {"table.sort", "local t = {} for i = 1, 200000 do t[i] = (i * 7919) % 200000 end\n"
                       "function vantorix.update() overdueThen(table.sort, t) end",
         update, "[C]: in function 'table.sort'", false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(launchSource(c.main), 0) << c.name;
        installHelpers();
        std::vector<vxh::InputEvent> script;
        if (c.pressA) script = {{vxh::InputEvent::Button, 1, 32, 1, 0, 0, 0}};
        rt->runFrames(3, script);
        std::string e = errorText();
        EXPECT_NE(e.find(c.expected), std::string::npos) << c.name << ": " << e;
        size_t trace = e.find("stack traceback:\n\t");
        EXPECT_NE(trace, std::string::npos) << c.name << ": " << e;
        if (c.top != nullptr && trace != std::string::npos)
            EXPECT_EQ(e.compare(trace + 18, strlen(c.top), c.top), 0) << c.name << ": " << e;
        EXPECT_EQ(rt->runFrames(2), 0) << c.name;  // stopped; a reload runs it again
        EXPECT_EQ(logged(*rt, c.expected, "Update error: "), 1) << c.name;  // once, not at every frame
        rt->log().clear();
    }
}

TEST_F(WatchdogThreads, ARunawayFinalizerAtCloseIsAbandonedAndTheCloseCompletes)
{
    // The game's state closes when the next game launches.
    ASSERT_EQ(launchSource("keep = setmetatable({}, {__gc = function() advance(10001) while true do end end})\n"
                           "function vantorix.update() end"),
              0);
    installHelpers();
    EXPECT_EQ(rt->runFrames(2), 2) << errorText();
    ASSERT_EQ(launchSource("function vantorix.update() end"), 0);
    EXPECT_EQ(rt->runFrames(2), 2) << errorText();
    EXPECT_EQ(logged(*rt, "a finalizer (__gc) ran for more than 10 seconds and was abandoned"), 1);
}

TEST_F(WatchdogThreads, TheLimitIsASetting)
{
    const struct {
        uint32_t limit;
        const char* expected;
    } cases[] = {
        {2500, "the game's update ran for more than 2.5 seconds"},
        {1000, "the game's update ran for more than 1 second\n"},
    };
    for (const auto& c : cases) {
        lua_watchdogSetLimit(c.limit);
        ASSERT_EQ(launchSource("function vantorix.update() advance(" + std::to_string(c.limit + 1) +
                               ") while true do end end"),
                  0);
        installHelpers();
        rt->runFrames(2);
        EXPECT_NE(errorText().find(c.expected), std::string::npos) << errorText();
    }
}

TEST_F(WatchdogThreads, HeldTimeAndShortCallsDoNotCount)
{
    // Each update runs 6 s of its own: never past the limit however many
    // run; a minute held (a debugger stop) in the middle does not count.
    ASSERT_EQ(launchSource("n = 0\n"
                           "function vantorix.update() n = n + 1 advance(6000)\n"
                           "  if n == 3 then hold(true) advance(60000) hold(false) end\n"
                           "  local polls = watchdogPolls() while watchdogPolls() < polls + 3 do end end"),
              0);
    installHelpers();
    lua_register(gameLuaState, "watchdogPolls", [](lua_State* L) {
        lua_pushinteger(L, lua_watchdogPolls());
        return 1;
    });
    EXPECT_EQ(rt->runFrames(6), 6) << errorText();
    EXPECT_EQ(errorText(), "");
    EXPECT_EQ(global("n"), "5");
}

TEST_F(WatchdogThreads, ANativeUpdateThatDoesNotReturnIsLoggedOnce)
{
    lua_watchdogEnterNative();
    fakeNow += 10001;
    uint32_t polls = lua_watchdogPolls();
    while (lua_watchdogPolls() < polls + 5) std::this_thread::yield();
    lua_watchdogLeave();
    int logged = 0;
    for (const vxh::LogLine& l : rt->log().lines())
        logged += l.text.find("The game's update has not returned for 10 seconds") != std::string::npos;
    EXPECT_EQ(logged, 1);
}

}  // namespace
