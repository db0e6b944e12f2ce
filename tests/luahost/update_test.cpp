// The update loop through the runtime's own frames: packed bundles (the
// fixture and the example game) launch through the system step and run
// headless; vantorix.wait holds update and input across frames; errors stop
// the game with the runtime's error text; event handlers may not yield.
#include <gtest/gtest.h>

#include <string>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "host_runtime.h"
#include "luahost/lua_host.h"
#include "luahost/lua_update.h"
#include "foundation/sdk_version.h"

namespace {

const std::string kFixtures = std::string(VX_BINARY_DIR) + "/fixtures/luahost/";

class UpdateLoop : public lht::HostRuntime {
protected:
    // Copies a packed bundle into the disk and switches to it the way the
    // launcher does: the next frame performs the launch.
    void switchTo(const std::string& packed, const std::string& devicePath)
    {
        lht::copyBundle(packed, rt->diskRoot() + devicePath);
        sim_requestGameSwitch(devicePath.c_str(), nullptr);
    }
    std::vector<vxh::InputEvent> pressA(int frame)
    {
        return {{vxh::InputEvent::Button, frame, 32, 1, 0, 0, 0}, {vxh::InputEvent::Button, frame + 1, 32, 0, 0, 0, 0}};
    }
};

TEST_F(UpdateLoop, PackedFixtureLaunchesThroughTheSystemStepAndRunsFrames)
{
    for (const char* name : {"Fixture.vxx", "FixtureZ.vxx"}) {
        switchTo(kFixtures + name, std::string("/Games/") + name);
        // Frame 1 switches and runs the main chunk; frames 2-5 call update.
        EXPECT_EQ(rt->runFrames(5), 5) << name << ": " << errorText();
        EXPECT_EQ(errorText(), "");
        EXPECT_EQ(global("frames"), "4") << name;
        EXPECT_EQ(global("libValue"), "42");
        EXPECT_EQ(global("libRuns"), "1");
        EXPECT_EQ(global("again"), "nil");  // a chunk is imported once
        EXPECT_EQ(eval("select('#', pcall(import, 'lib'))"), "2");
        EXPECT_NE(eval("select(2, pcall(import, 'lib'))").find("import() called outside of vxz loading"),
                  std::string::npos);
        EXPECT_EQ(eval("vantorix.metadata.name"), name == std::string("Fixture.vxx") ? "Fixture" : "FixtureZ");
    }
}

TEST_F(UpdateLoop, ExampleGameRunsItsUpdateEveryFrame)
{
    testing::internal::CaptureStdout();
    switchTo(std::string(VX_BINARY_DIR) + "/sdk/Disk/Games/Example.vxx", "/Games/Example.vxx");
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    run("local update = vantorix.update; updates = 0; "
        "vantorix.update = function() updates += 1; update() end");
    EXPECT_EQ(rt->runFrames(60, pressA(10)), 60) << errorText();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(global("updates"), "60");
    EXPECT_NE(out.find("Example game started"), std::string::npos) << out;
    EXPECT_NE(out.find("faster"), std::string::npos) << out;
    EXPECT_NE(out.find("frame 30: ball at"), std::string::npos) << out;
    // It draws its ball and blocks: some black pixels on a white screen.
    if (eval("type(vantorix.graphics.fillEllipseInRect)") == "function") {
        rt->copyRows(true);
        int black = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 400; ++x) black += rt->pixel(x, y) == 0;
        EXPECT_GT(black, 50);
        EXPECT_LT(black, 2000);
    }
}

TEST_F(UpdateLoop, WaitHoldsUpdateAndInputAcrossFramesThenResumes)
{
    switchTo(kFixtures + "Fixture.vxx", "/Games/Fixture.vxx");
    ASSERT_EQ(rt->runFrames(2), 2);
    ASSERT_EQ(global("frames"), "1");
    run("waitAt = 2");
    ASSERT_EQ(rt->runFrames(1), 1);  // update 2 calls wait(500)
    EXPECT_EQ(global("frames"), "2");
    EXPECT_EQ(global("resumedAt"), "nil");
    ASSERT_NE(lua_waitDeadline, 0);
    uint32_t deadline = (uint32_t)lua_waitDeadline;
    EXPECT_TRUE(lua_isWaiting());
    EXPECT_TRUE(lua_isUpdateSuspended(L()));

    // While it waits: no update, no input handler; the press is kept.
    platform_setCurrentTimeMilliseconds(deadline - 100);
    EXPECT_EQ(rt->runFrames(4, pressA(0)), 4);
    EXPECT_EQ(global("frames"), "2");
    EXPECT_EQ(global("presses"), "0");
    EXPECT_EQ(global("resumedAt"), "nil");

    // Past the deadline the same call of update resumes after wait.
    platform_setCurrentTimeMilliseconds(deadline + 1);
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(global("resumedAt"), "2");
    EXPECT_EQ(global("frames"), "2");
    EXPECT_FALSE(lua_isUpdateSuspended(L()));
    // The next frame delivers the press and calls update afresh.
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(global("presses"), "1");
    EXPECT_EQ(global("frames"), "3");
}

TEST_F(UpdateLoop, StopAndStartSwitchTheUpdate)
{
    ASSERT_EQ(launchSource("n = 0; function vantorix.update() n += 1; if n == 2 then vantorix.stop() end end\n"
                           "vantorix.AButtonDown = vantorix.start"),
              0);
    EXPECT_EQ(rt->runFrames(6), 6);
    EXPECT_EQ(global("n"), "2");
    EXPECT_EQ(rt->runFrames(4, pressA(0)), 4);  // input still runs and starts it again
    EXPECT_EQ(global("n"), "6");
}

TEST_F(UpdateLoop, AnUpdateErrorStopsTheGameWithTheRuntimeErrorText)
{
    switchTo(kFixtures + "Fixture.vxx", "/Games/Fixture.vxx");
    ASSERT_EQ(rt->runFrames(3), 3);
    run("failAt = frames + 1");
    EXPECT_EQ(rt->runFrames(1), 0);
    std::string e = errorText();
    EXPECT_NE(e.find("main.lua:17: fixture update failed"), std::string::npos) << e;
    EXPECT_NE(e.find("stack traceback:"), std::string::npos) << e;
    EXPECT_TRUE(rt->log().contains(4, "Update error: " + e));
    std::string frames = global("frames");
    EXPECT_EQ(rt->runFrames(3), 0);  // the game stays stopped
    EXPECT_EQ(global("frames"), frames);
}

TEST_F(UpdateLoop, MissingUpdateIsAnError)
{
    ASSERT_EQ(launchSource("x = 1"), 0);
    EXPECT_EQ(rt->runFrames(2), 1);
    EXPECT_EQ(errorText(), "no such function 'update'");
}

TEST_F(UpdateLoop, WaitOutsideUpdateAndYieldingHandlersFail)
{
    ASSERT_EQ(launchSource("function vantorix.update() end\n"
                           "function vantorix.AButtonDown() vantorix.wait(10) end"),
              0);
    EXPECT_EQ(rt->runFrames(3, pressA(1)), 1);
    EXPECT_NE(errorText().find("vantorix.wait() can only be called from vantorix.update()"), std::string::npos)
        << errorText();

    ASSERT_EQ(launchSource("function vantorix.update() end\n"
                           "function vantorix.gameWillPause() coroutine.yield() end"),
              0);
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(lua_callOptionalHandler(L(), "gameWillPause", 0), 2);
    EXPECT_EQ(errorText(), "yield not allowed from system event handler function");
    // The event coroutine is reset: the next call runs normally.
    run("vantorix.gameWillPause = function() paused = true end");
    EXPECT_EQ(lua_callOptionalHandler(L(), "gameWillPause", 0), 0);
    EXPECT_EQ(global("paused"), "true");
    EXPECT_EQ(lua_callOptionalHandler(L(), "notDefined", 0), 0);
}

TEST_F(UpdateLoop, OptionalHandlerErrorsOfTheOldestGamesAreNotRecorded)
{
    for (int version : {10000, 10001}) {
        ASSERT_EQ(launchSource("function vantorix.update() end\n"
                               "function vantorix.gameWillResume() error('resume failed') end",
                               "vxxversion=" + std::to_string(version) + "\n"),
                  0);
        ASSERT_EQ(rt->runFrames(1), 1);
        EXPECT_EQ(lua_callOptionalHandler(L(), "gameWillResume", 0), 2);
        if (version == 10000) EXPECT_EQ(errorText(), "");
        else EXPECT_NE(errorText().find("resume failed"), std::string::npos);
    }
}

TEST_F(UpdateLoop, MessageHandlerAddsTracebacksToTextsOnly)
{
    ASSERT_EQ(launchSource("function vantorix.update() end"), 0);
    lua_State* s = L();
    ASSERT_EQ(luaL_loadstring(s, "error({code = 5})"), LUA_OK);
    EXPECT_EQ(lua_pcallWithErrorHandler(s, 0, 0), 2);
    ASSERT_EQ(lua_type(s, -1), LUA_TTABLE);
    lua_getfield(s, -1, "code");
    EXPECT_EQ(lua_tointeger(s, -1), 5);
    lua_settop(s, 0);
    ASSERT_EQ(luaL_loadstring(s, "error('text')"), LUA_OK);
    EXPECT_EQ(lua_pcallWithErrorHandler(s, 0, 0), 2);
    std::string m = lua_tostring(s, -1);
    EXPECT_NE(m.find("text\nstack traceback:"), std::string::npos) << m;
    lua_settop(s, 0);
    EXPECT_EQ(lua_pcallCFunction(s, [](lua_State*) { return 0; }), 0);
    EXPECT_EQ(lua_gettop(s), 0);
}

TEST_F(UpdateLoop, HandlersRunInTheUpdateCoroutineWithResults)
{
    ASSERT_EQ(launchSource("function vantorix.update() end\n"
                           "function vantorix.twice(x) return x * 2, 'ok' end"),
              0);
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_TRUE(lua_isHandlerDefined(L(), "twice"));
    EXPECT_FALSE(lua_isHandlerDefined(L(), "thrice"));
    lua_pushinteger(L(), 21);
    ASSERT_EQ(lua_callHandler(L(), "twice", 1), 0);
    ASSERT_EQ(lua_gettop(L()), 2);
    EXPECT_EQ(lua_tointeger(L(), 1), 42);
    EXPECT_STREQ(lua_tostring(L(), 2), "ok");
    lua_settop(L(), 0);
}

}  // namespace

// A game that replaces or breaks its own vantorix table: every runtime call
// into it (update, the debug draw, input and serial handlers) fails as an
// update error does, and the process lives on.
TEST_F(UpdateLoop, ABrokenVantorixTableStopsTheGameWithItsMessage)
{
    const char* kRaising = "setmetatable(vantorix, {__index = function(_, k) error('no field ' .. k) end})\n";
    const char* kRaisingHandler =
        "vantorix.inputHandlers.push(setmetatable({}, {__index = function(_, k) error('lookup of ' .. k) end}))\n";
    const struct {
        const char* name;
        std::string main;
        int poke;  // 1 press A, 2 a serial message
        const char* expected;
    } cases[] = {
        {"nil", "vantorix = nil", 0, "no such function 'update'"},
        {"number", "vantorix = 5", 0, "no such function 'update'"},
        {"raising __index", std::string(kRaising) + "function vantorix.update() end", 0, "no field debugDraw"},
        {"replaced in update", "function vantorix.update() vantorix = 5 end", 0, "no such function 'update'"},
        {"raising handler table", std::string("function vantorix.update() end\n") + kRaisingHandler,
         1, "lookup of AButtonDown"},
        {"raising handler table, serial", std::string("function vantorix.update() end\n") + kRaisingHandler,
         2, "lookup of serialMessageReceived"},
    };
    for (const auto& c : cases) {
        sim_setDebugOverlayEnabled(1);
        ASSERT_EQ(launchSource(c.main), 0) << c.name;
        rt->runFrames(2);
        if (c.poke == 2) system_serialMessageReceived("hello");
        rt->runFrames(2, c.poke == 1 ? pressA(0) : std::vector<vxh::InputEvent>{});
        EXPECT_NE(errorText().find(c.expected), std::string::npos) << c.name << ": " << errorText();
        EXPECT_EQ(rt->runFrames(2), 0) << c.name;  // stopped, not ended
        sim_setDebugOverlayEnabled(0);
    }
}

// On the host allocator a game that takes all memory is stopped with "not
// enough memory" at its line once the host's headroom runs low (a probe
// stands in for the process's limits here), the runtime runs on, and the
// memory the game gave back is there for the next game.
int64_t gFakeLimit = 0;
int64_t fakeHeadroom() { return gFakeLimit - vx_hostBytesInUse(); }

TEST_F(UpdateLoop, AGameThatTakesTheHostsMemoryStopsWithNotEnoughMemoryAtItsLine)
{
    ASSERT_EQ(vx_getHeapSize(), 0) << "the host allocator";
    gFakeLimit = vx_hostBytesInUse() + vx_hostReserve() + (int64_t(48) << 20);
    vx_setHostHeadroomProbe(fakeHeadroom);
    const char* bomb = "held = {}\n"
                       "function vantorix.update()\n"
                       "    for i = 1, 20000 do\n"
                       "        held[#held + 1] = {i, i, i, i}\n"
                       "    end\n"
                       "end\n";
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(launchSource(bomb), 0) << run;
        int frames = 0;
        while (frames < 1000 && rt->runFrames(1) == 1) ++frames;
        EXPECT_LT(frames, 1000) << "never stopped";
        EXPECT_NE(errorText().find("main.lua:4: not enough memory"), std::string::npos) << run << ": " << errorText();
        EXPECT_LT(vx_hostBytesInUse(), gFakeLimit - vx_hostReserve() / 2) << "the host's reserve is kept";
        EXPECT_EQ(rt->runFrames(2), 0) << "stopped, not ended";
    }
    vx_setHostHeadroomProbe(nullptr);
}

TEST_F(UpdateLoop, FailuresToLaunchOrRunSayWhatWentWrong)
{
    // A main.vxz cut after its header names itself.
    std::string whole = lht::Archive().lua("main", "function vantorix.update() end").file();
    EXPECT_NE(launch("/Games/Test.vxx", "vxxversion=30101\n", whole.substr(0, 16)), 0);
    EXPECT_NE(errorText().find("main.vxz: the archive is truncated or corrupt"), std::string::npos) << errorText();

    // Error values that are no text: their __tostring, or its own failure.
    const struct {
        const char* main;
        const char* expected;
    } cases[] = {
        {"error(setmetatable({}, {__tostring = function() return 'described' end}))", "described"},
        {"error(setmetatable({}, {__tostring = function() error('tostring broke') end}))",
         "error object is a table value (its __tostring failed: "},
        {"error(setmetatable({}, {__tostring = function() error('tostring broke') end}))", "tostring broke"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(launchSource(c.main), 0) << c.main;
        EXPECT_EQ(rt->runFrames(2), 0) << c.main;
        EXPECT_NE(errorText().find(c.expected), std::string::npos) << c.main << ": " << errorText();
    }
}
