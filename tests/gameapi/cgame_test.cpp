// The C example game through the real launch path: "vxex.so" in the bundle
// is loaded, its event handler gets the record, and what it draws, reads,
// plays and collides through the tables shows up in the frame and its
// console lines; the C game with Lua code registers a function its Lua part
// calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <atomic>
#include <chrono>

#include "foundation/buttons.h"
#include "gameapi/gameapi.h"
#include "gameapi/gameapi_internal.h"
#include "harness/runtime_harness.h"
#include "harness/video_stream_builder.h"
#include "sim/sim.h"
#include "system/system.h"
#include "system/system_menu.h"

namespace {

bool logged(vxh::Runtime& rt, const std::string& text)
{
    for (const vxh::LogLine& l : rt.log().lines())
        if (l.text == text) return true;
    return false;
}

std::string install(vxh::Runtime& rt, const char* from, const char* device)
{
    std::string to = rt.diskRoot() + device;
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    return to;
}

TEST(CGame, RunsThroughTheLaunchDrawsReadsButtonsPlaysAndCollides)
{
    vxh::Runtime rt({.loadGame = false});
    ASSERT_EQ(sim_loadGame(install(rt, VX_CGAME_BUNDLE, "/Games/CGame.vxx").c_str()), 0) << system_getErrorMessage();
    EXPECT_TRUE(logged(rt, "cgame: event 0"));
    EXPECT_TRUE(logged(rt, "cgame: runtime 30101"));
    EXPECT_TRUE(logged(rt, "cgame: system app no"));
    EXPECT_FALSE(logged(rt, "cgame: event 1"));  // a pure C game has no Lua state
    EXPECT_FALSE(system_isLuaGame());

    vxh::InputEvent pressA{vxh::InputEvent::Button, 2, kButtonA, 1, 0, 0, 0};
    ASSERT_EQ(rt.runFrames(4, {pressA}), 4) << system_getErrorMessage();
    rt.copyRows(true);
    EXPECT_EQ(rt.pixel(15, 15), 0);  // inside the black rect
    EXPECT_EQ(rt.pixel(5, 5), 1);    // the white background
    EXPECT_TRUE(logged(rt, "cgame: A pushed"));
    EXPECT_TRUE(logged(rt, "cgame: synth playing 1"));
    // Sprites 10 wide at 100 and 150: the move to 200 stops at 140, against the left side.
    EXPECT_TRUE(logged(rt, "cgame: collided 1 at 140 normal -1,0"));
}

TEST(CGame, PlaysAVideoStreamFromAFileAndFeedsAFilePlayerFromItsCallback)
{
    vxh::Runtime rt({.loadGame = false});
    std::string bundle = install(rt, VX_CGAME_BUNDLE, "/Games/CGame.vxx");
    vstream::Bytes picture = vstream::picture(5);
    vstream::Stream st;
    st.key(picture).end();
    std::ofstream(bundle + "/clip.vvs", std::ios::binary).write((const char*)st.bytes.data(), (std::streamsize)st.bytes.size());
    ASSERT_EQ(sim_loadGame(bundle.c_str()), 0) << system_getErrorMessage();
    EXPECT_TRUE(logged(rt, "cgame: stream source read 1"));
    ASSERT_EQ(rt.runFrames(1), 1) << system_getErrorMessage();
    EXPECT_TRUE(logged(rt, "cgame: stream frames 0 bytes " + std::to_string(st.bytes.size()) + " width 400"));
    rt.copyRows(true);
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 400; ++x) wrong += rt.pixel(x, y) != ((picture[(size_t)(y * 50 + x / 8)] >> (7 - x % 8)) & 1);
    EXPECT_EQ(wrong, 0) << "the stream's key frame is on the screen";
}

TEST(CGame, WithLuaCodeRegistersAFunctionItsLuaPartCalls)
{
    vxh::Runtime rt({.loadGame = false});
    testing::internal::CaptureStdout();
    ASSERT_EQ(sim_loadGame(install(rt, VX_CLUAGAME_BUNDLE, "/Games/CLuaGame.vxx").c_str()), 0)
        << system_getErrorMessage();
    EXPECT_TRUE(logged(rt, "cgame: event 0"));
    EXPECT_TRUE(logged(rt, "cgame: event 1"));
    EXPECT_TRUE(system_isLuaGame());
    ASSERT_EQ(rt.runFrames(2), 2) << system_getErrorMessage();
    std::string out = testing::internal::GetCapturedStdout();
    bool printed = logged(rt, "lua: cgame.add gave 5") || out.find("lua: cgame.add gave 5") != std::string::npos;
    EXPECT_TRUE(printed) << out;
    rt.copyRows(true);
    EXPECT_EQ(rt.pixel(53, 53), 0);  // the Lua update drew
}

TEST(CGame, TheSDKsCExampleRunsAndDraws)
{
    vxh::Runtime rt({.loadGame = false});
    std::string example = std::string(VX_BINARY_DIR) + "/sdk/Disk/Games/CExample.vxx";
    ASSERT_EQ(sim_loadGame(install(rt, example.c_str(), "/Games/CExample.vxx").c_str()), 0) << system_getErrorMessage();
    ASSERT_EQ(rt.runFrames(3), 3) << system_getErrorMessage();
    rt.copyRows(true);
    int black = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 400; ++x) black += rt.pixel(x, y) == 0;
    EXPECT_GE(black, 24 * 24);  // the box (and the title when the fonts are there)
}

bool loggedStart(vxh::Runtime& rt, const std::string& start, const std::string& end)
{
    for (const vxh::LogLine& l : rt.log().lines())
        if (l.text.rfind(start, 0) == 0 && l.text.size() >= end.size() &&
            l.text.compare(l.text.size() - end.size(), end.size(), end) == 0)
            return true;
    return false;
}

TEST(CGame, ASystemAppInCUsesTheLibraryTheScoreboardsAndTheWebQueue)
{
    vxh::Runtime rt({.loadGame = false});
    ASSERT_EQ(sim_loadGame(install(rt, VX_SYSAPP_BUNDLE, "/System/SysApp.vxx").c_str()), 0) << system_getErrorMessage();
    EXPECT_TRUE(logged(rt, "sysapp: query 0 /Games/Purchased/ state 0 same 1"));
    EXPECT_TRUE(logged(rt, "sysapp: launched 0, unknown -1"));
    EXPECT_TRUE(logged(rt, "sysapp: boards asked 1"));
    // No network here: the request cannot start, so the answer is an error, given after the call.
    EXPECT_TRUE(logged(rt, "sysapp: web queued 1"));
    EXPECT_FALSE(loggedStart(rt, "sysapp: boards none", ""));
    ASSERT_EQ(rt.runFrames(2), 2) << system_getErrorMessage();
    EXPECT_TRUE(loggedStart(rt, "sysapp: boards none, ", ", later"));
    EXPECT_FALSE(loggedStart(rt, "sysapp: web answered", ""));

    // The same app outside "/System/" has no system-game table.
    ASSERT_EQ(sim_loadGame(install(rt, VX_SYSAPP_BUNDLE, "/Games/SysApp.vxx").c_str()), 0);
    EXPECT_TRUE(logged(rt, "sysapp: no system-game table"));

    // An answer still waiting when the next game starts is dropped, not delivered (nor leaked).
    static int late;
    late = 0;
    EXPECT_EQ(vx_getGameAPI()->scoreboards->getScoreboards([](VXBoardsList*, const char*) { ++late; }), 1);
    ASSERT_EQ(sim_loadGame(install(rt, VX_CGAME_BUNDLE, "/Games/CGame.vxx").c_str()), 0);
    rt.runFrames(2);
    EXPECT_EQ(late, 0);
}

// Shutting down frees the game state, which closes an open system menu and
// resumes the game through its event handler: the library must still be there.
TEST(CGame, ShutsDownWithTheSystemMenuOpenOrClosed)
{
    for (bool menuOpen : {false, true}) {
        vxh::Runtime rt({.loadGame = false});
        ASSERT_EQ(sim_loadGame(install(rt, VX_CGAME_BUNDLE, "/Games/CGame.vxx").c_str()), 0)
            << system_getErrorMessage();
        std::vector<vxh::InputEvent> script;
        if (menuOpen) script = {{vxh::InputEvent::Button, 1, kButtonMenu, 1, 0, 0, 0}, {vxh::InputEvent::Button, 2, kButtonMenu, 0, 0, 0, 0}};
        rt.runFrames(10, script);
        ASSERT_EQ(systemMenu_isOpen() != 0, menuOpen);
        EXPECT_EQ(logged(rt, "cgame: event 4"), menuOpen);  // paused by the menu
        rt.shutdown();
        EXPECT_TRUE(logged(rt, "cgame: event 6"));
        EXPECT_EQ(logged(rt, "cgame: event 5"), menuOpen) << "resumed as the menu closes";
    }
}

TEST(CGame, ABundleWithoutTheLibraryHasNoCPartAndLogsNothing)
{
    vxh::Runtime rt({.loadGame = false, .idleCGames = false});
    std::string bundle = install(rt, VX_CLUAGAME_BUNDLE, "/Games/LuaOnly.vxx");
    std::filesystem::remove(bundle + "/vxex.so");
    rt.log().clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(sim_loadGame(bundle.c_str()), 0);
    EXPECT_EQ(rt.runFrames(1), 0);  // its Lua part calls the C function that is not there
    testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string(system_getErrorMessage() ? system_getErrorMessage() : "").find("cgame"), std::string::npos);
    EXPECT_FALSE(logged(rt, "cgame: event 0"));
    for (const vxh::LogLine& l : rt.log().lines()) EXPECT_EQ(l.text.find("C API Library"), std::string::npos) << l.text;
}

}  // namespace

namespace {

// What the process still holds when a game ends it: a thread nobody joins
// would abort an exit that runs the teardown. The game exits from its native
// code (init, update), from a C function its Lua part calls, or from a thread
// of its own while the runtime is between frames.
void runUntilTheGameExits(const char* bundleFrom, const char* marker)
{
    static std::thread held;
    std::atomic<bool>* stop = new std::atomic<bool>(false);
    held = std::thread([stop] {
        while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    vxh::Runtime rt({.loadGame = false});
    std::string bundle = install(rt, bundleFrom, "/Games/CGame.vxx");
    if (marker != nullptr) std::ofstream(bundle + "/" + marker) << "x";
    sim_loadGame(bundle.c_str());
    rt.runFrames(3);
    if (marker == nullptr) {
        void* library = dlopen((bundle + "/vxex.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto* exitOnThread = library ? (void (*)(int))dlsym(library, "cgame_exitOnThread") : nullptr;
        if (exitOnThread == nullptr) fprintf(stderr, "no cgame_exitOnThread\n");
        else exitOnThread(5);
        std::this_thread::sleep_for(std::chrono::seconds(60));  // the exit ends it long before
    }
    fprintf(stderr, "the game did not exit\n");
}

TEST(CGameExit, ExitInAGameEndsTheProcessWithItsStatusAndNoAbort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* bundle;
        const char* marker;  // null: from a thread of the game's own
        int status;
    } cases[] = {
        {VX_CGAME_BUNDLE, "exit_in_init", 3},
        {VX_CGAME_BUNDLE, "exit_in_update", 4},
        {VX_CLUAGAME_BUNDLE, "exit_in_function", 6},
        {VX_CGAME_BUNDLE, nullptr, 5},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(runUntilTheGameExits(c.bundle, c.marker), testing::ExitedWithCode(c.status), "")
            << (c.marker ? c.marker : "exit on the game's thread");
}

}  // namespace
