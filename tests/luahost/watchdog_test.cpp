// The watchdog against runaway games, on an injected clock the game itself
// moves forward (advance(ms) from Lua): a Lua call past the limit is stopped
// by an error raised inside it and the game stops as after an update error;
// time held (hold(true) .. hold(false)) does not count; a C game's update
// that does not return is logged once.
#include <gtest/gtest.h>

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

void installHelpers()
{
    lua_register(gameLuaState, "advance", advance);
    lua_register(gameLuaState, "hold", hold);
}

TEST_F(WatchdogThreads, ARunawayCallIsStoppedAndTheGameStops)
{
    const struct {
        const char* name;
        const char* main;
        bool pressA;
    } cases[] = {
        {"update", "function vantorix.update() advance(10001) while true do end end", false},
        {"main chunk", "advance(10001) local n = 0 while true do n = n + 1 end", false},
        {"handler", "function vantorix.update() end\n"
                    "function vantorix.AButtonDown() advance(10001) while true do end end", true},
        {"loop around a C function", "function vantorix.update() advance(10001) "
                                     "while true do string.rep('x', 100) end end", false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(launchSource(c.main), 0) << c.name;
        installHelpers();
        std::vector<vxh::InputEvent> script;
        if (c.pressA) script = {{vxh::InputEvent::Button, 1, 32, 1, 0, 0, 0}};
        rt->runFrames(3, script);
        std::string e = errorText();
        EXPECT_NE(e.find("the game's update ran for more than 10 seconds"), std::string::npos) << c.name << ": " << e;
        EXPECT_NE(e.find("stack traceback:"), std::string::npos) << c.name << ": " << e;
        EXPECT_EQ(rt->runFrames(2), 0) << c.name;  // stopped; a reload runs it again
    }
}

TEST_F(WatchdogThreads, TheLimitIsASetting)
{
    lua_watchdogSetLimit(2500);
    ASSERT_EQ(launchSource("function vantorix.update() advance(2501) while true do end end"), 0);
    installHelpers();
    rt->runFrames(2);
    EXPECT_NE(errorText().find("the game's update ran for more than 2.5 seconds"), std::string::npos) << errorText();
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
