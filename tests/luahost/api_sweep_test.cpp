// Every C function of the game's namespace and every method of the objects a
// game can make, called with hostile arguments from the places a game calls
// from (see scripts/api_sweep.lua). A fault shows as a sanitizer report or a
// crash of this process; a call that stops the game, or whose Lua code runs
// past the sweep's instruction bound, fails the shard with the call's name.
// Sharded by call index so ctest spreads the sweep over its jobs.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "graphics/LCDFrame.h"
#include "host_runtime.h"
#include "luahost/lua_host.h"
#include "luahost/luahost_internal.h"
#include "luahost/menu_items.h"
#include "sound/SoundLib.h"
#include "system/permissions.h"

namespace {

constexpr int kShards = 8;

int mixBlock(lua_State*)
{
    int32_t out[2 * 64] = {};
    SoundLib_mix(out, 64);
    return 0;
}

// The instruction bound on the Lua code one call runs: thousands of
// instructions left, and the calls that ran out.
int budget = 0, boundHits = 0;

void countHook(lua_State* L, lua_Debug*)
{
    if (--budget >= 0) return;
    ++boundHits;
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "past the sweep's instruction bound");
}

// The call running now, for the report of a crash or a sanitizer abort.
char current[256] = "";

void reportCurrent(int sig)
{
    const char head[] = "\n-- the sweep was calling: ";
    ssize_t ignored = write(2, head, sizeof head - 1);
    ignored = write(2, current, strlen(current));
    ignored = write(2, "\n", 1);
    (void)ignored;
    signal(sig, SIG_DFL);
    raise(sig);
}

// sweep_bound(thousands, name) arms the bound on the running thread for the
// named call; 0 disarms it.
int armBound(lua_State* L)
{
    budget = (int)luaL_checkinteger(L, 1);
    if (const char* name = lua_tostring(L, 2)) snprintf(current, sizeof current, "%s", name);
    if (budget > 0) lua_sethook(L, countHook, LUA_MASKCOUNT, 1000);
    else lua_sethook(L, nullptr, 0, 0);
    return 0;
}

class ApiSweep : public lht::HostRuntime, public ::testing::WithParamInterface<int> {};

TEST_P(ApiSweep, HostileArgumentsNeverCrashOrRunAway)
{
    std::string source = "SWEEP_SHARD = " + std::to_string(GetParam()) + "\nSWEEP_SHARDS = " +
                         std::to_string(kShards) + "\n" +
                         (getenv("VX_SWEEP_ONLY") ? std::string("SWEEP_ONLY = [[") + getenv("VX_SWEEP_ONLY") + "]]\n" : "") +
                         lht::readFile(VX_SOURCE_DIR "/tests/luahost/scripts/api_sweep.lua");
    // The system fonts, as on the device, so that the font methods have an object.
    lht::copyBundle(VX_BINARY_DIR "/sdk/Disk/System/Fonts", rt->diskRoot() + "/System/Fonts");
    ASSERT_EQ(launchSource(source), 0) << errorText();
    // Microphone access granted: its calls run at once instead of waiting on the prompt.
    ASSERT_EQ(vx_addPermission(kPermissionMicrophone, 1, nullptr, 0, 0), 1);
    // One mixer block after every call: what a call left in a source or an
    // effect is mixed before the next call.
    lua_register(L(), "sweep_mix", mixBlock);
    lua_register(L(), "sweep_bound", armBound);
    // The sanitizers report first (a SEGV too), then abort: the abort names
    // the call, while this test runs.
    struct AbortNamesCall {
        void (*before)(int) = signal(SIGABRT, reportCurrent);
        ~AbortNamesCall() { signal(SIGABRT, before); }
    } abortNamesCall;
    // Settings a call may change that outlive the game (the display flip, the
    // print newline): back to their start values for the tests after this one.
    struct ProcessSettings {
        ~ProcessSettings()
        {
            LCD_setFlipped(0, 0);
            lua_printNewline = 1;
        }
    } processSettings;
    // The sweep's own bound stops runaway Lua; the watchdog's wall-clock
    // limit is kept only for a call that hangs, far above what a batch takes
    // (milliseconds) even on a machine stalled by load.
    struct WatchdogLimit {
        uint32_t before = lua_watchdogLimit();
        WatchdogLimit() { lua_watchdogSetLimit(120000); }
        ~WatchdogLimit() { lua_watchdogSetLimit(before); }
    } watchdogLimit;
    boundHits = 0;
    int frames = 0;
    while (eval("SWEEP_DONE") != "true") {
        ASSERT_LT(frames, 100000) << "the sweep makes no progress at " << global("SWEEP_CURRENT");
        ASSERT_EQ(rt->runFrames(1), 1) << "the game stopped at " << global("SWEEP_CURRENT") << ": " << errorText();
        // The menu closes after every frame: its items' callbacks run.
        if (PointerArray* list = systemMenu_peekGameItems())
            for (uint32_t i = 0; i < list->count; ++i) ((SystemMenuItem*)list->items[i])->changed = 1;
        systemMenu_runChangedItems(systemMenu_peekGameItems());
        ASSERT_EQ(errorText(), "") << "at " << global("SWEEP_CURRENT");
        ++frames;
    }
    EXPECT_EQ(boundHits, 0) << "past the bound, last at " << global("SWEEP_BOUND_AT");
    EXPECT_EQ(eval("#SWEEP_NOFACTORY"), "0") << eval("table.concat(SWEEP_NOFACTORY, '; ')");
    if (getenv("VX_SWEEP_ONLY")) printf("called: %s\n", global("SWEEP_PLAN_NAMES").c_str());
    printf("shard %d: %s of %s calls in %d frames, %s calls, %s zombies, %s fallbacks\n", GetParam(),
           global("SWEEP_PLAN").c_str(), global("SWEEP_FUNCTIONS").c_str(), frames, global("SWEEP_CALLS").c_str(),
           global("SWEEP_ZOMBIES").c_str(), global("SWEEP_FALLBACKS").c_str());
}

INSTANTIATE_TEST_SUITE_P(Shards, ApiSweep, ::testing::Range(0, kShards));

}  // namespace
