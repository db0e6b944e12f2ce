// The system step in whole headless frames: its order, what stops it, the
// refresh rate and frame rate, crank readings and sounds, collection in the
// spare time, device lock, pause and suspension, keys and the status light.
#include "foundation/buttons.h"
#include "foundation/platform.h"
#include "sim/sim.h"
#include "graphics/LCDFrame.h"
#include "luahost/game_lua_state.h"
#include "sound/SoundLib.h"
#include "system/system.h"
#include "system/system_internal.h"
#include "system_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using systest::CGame;
using systest::SystemFixture;

// Records what a system step runs, in the order it runs it. The callbacks below are plain
// functions without access to the fixture, so they append to this shared list and the tests
// compare it with the expected sequence. SetUp() empties it before launching a C game whose update
// is stepUpdate(); other tests here launch Lua games or drive the clock, crank, lock and mixer
// directly.
std::vector<std::string> order;

// The frame number in the entry shows which step made the call. Returning 1 reports a successful
// update.
int stepUpdate(void*)
{
    order.push_back("update " + std::to_string(system_frameNumber));
    return 1;
}

void stepCallback(int64_t) { order.push_back("callback " + std::to_string(system_frameNumber)); }

int stepButtons(uint32_t, int, uint32_t, void*)
{
    order.push_back("buttons");
    return 0;
}

// Returns 1, so a 0 from system_update() while this is installed must come from the error state
// and not from the override.
int overrideFrame(void)
{
    order.push_back("override");
    return 1;
}

// The game is declared after the fixture and so destroyed first; the fixture's destructor clears
// its pointer to the game before shutdown can send further events. A failed launch in SetUp()
// keeps the test body from running.
class SystemStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        order.clear();
        game.installUpdateOnInit = stepUpdate;
        f.addCGame("/Games/Step.vxx", "bundleID=com.test.step", &game);
        systest::writeSystemSounds(f.rt);
        ASSERT_EQ(f.launch("/Games/Step.vxx"), 0);
    }
    // The button callback is set in the system and not in the fixture, so it is removed here for
    // tests that follow.
    void TearDown() override { vx_setButtonCallback(nullptr, nullptr, 0); }
    SystemFixture f;
    CGame game;
};

// The callback and the update both log frame 1, so the frame number is raised before the callback
// queue runs, not between the two.
TEST_F(SystemStep, CallbacksThenButtonsThenTheUpdate)
{
    vx_setButtonCallback(stepButtons, nullptr, 8);
    system_queueCallbackWithValue(stepCallback, 0);
    sim_buttonEvent(kButtonA, 1);
    EXPECT_EQ(f.rt.runFrames(1), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"callback 1", "buttons", "update 1"}));
    EXPECT_GE(system_lastUpdateDuration, 0.0f);
}

TEST_F(SystemStep, LockOverrideAndErrorsKeepTheGameFromRunning)
{
    // Returning 1 keeps the callback queued, so one registration can log again at each drain. It
    // stays queued through the rest of the test and would give away a drain in the override and
    // error steps.
    system_queueCallback([](void*) { order.push_back("repeat"); return 1; }, nullptr);
    system_setDeviceLocked(1);
    EXPECT_EQ(order, (std::vector<std::string>{"repeat"})) << "locking drains the queue";
    EXPECT_EQ(system_update(), 1) << "the lock screen owns the frame";
    EXPECT_EQ(order.size(), 1u);
    system_setDeviceLocked(0);
    EXPECT_EQ(order.size(), 2u) << "unlocking drains the queue";

    order.clear();
    // The setter returns the override it replaces: null here, and overrideFrame when it is taken
    // out again.
    EXPECT_EQ(system_setFrameOverride(overrideFrame), nullptr);
    int frame = system_frameNumber;
    EXPECT_EQ(system_update(), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"override"}));
    EXPECT_EQ(system_frameNumber, frame) << "no bookkeeping, no callbacks, no update";
    EXPECT_EQ(system_setFrameOverride(nullptr), overrideFrame);

    order.clear();
    system_setErrorMessage("stopped");
    EXPECT_EQ(system_update(), 0);
    EXPECT_TRUE(order.empty()) << "with the error text set neither callbacks nor update run";
    EXPECT_EQ(system_setFrameOverride(overrideFrame), nullptr);
    EXPECT_EQ(system_update(), 0) << "an override's frame fails while the error stands";
    system_setFrameOverride(nullptr);
    system_clearErrorMessage();
    EXPECT_EQ(system_update(), 1);
    // Looks at the last entry alone, because the callback still in the queue logs before the
    // update does.
    EXPECT_EQ(order.back(), "update " + std::to_string(system_frameNumber));
}

TEST_F(SystemStep, RefreshRateLimits)
{
    // A negative rate selects the default of 30 and 60 is cut to the maximum of 50. Zero is kept
    // as a value of its own, and fractions are not rounded.
    struct Case {
        float set, get;
    } cases[] = {{-1.0f, 30.0f}, {60.0f, 50.0f}, {0.0f, 0.0f}, {50.0f, 50.0f}, {12.5f, 12.5f}};
    for (const Case& c : cases) {
        display_setRefreshRate(c.set);
        EXPECT_EQ(display_getRefreshRate(), c.get);
    }
    // The last case left 12.5, so reading 30 afterwards shows that the reset took effect.
    display_resetRefreshRate();
    EXPECT_EQ(display_getRefreshRate(), 30.0f);
}

// A clock that moves only when the test moves it, so frame times are exact.
uint64_t fakeMicroseconds = 0;
uint64_t fakeClock(void) { return fakeMicroseconds; }

// The clock moves before each recording, so every interval measured is exactly ms long.
void recordFrames(int count, uint32_t ms)
{
    for (int i = 0; i < count; ++i) {
        fakeMicroseconds += (uint64_t)ms * 1000u;
        system_recordFrameTime();
    }
}

TEST_F(SystemStep, FrameRateOverTheLastThirtyFrames)
{
    uint32_t realNow = platform_getCurrentTimeMilliseconds();
    fakeMicroseconds = 5000000;
    platform_setSteadyClockSource(fakeClock);
    platform_setCurrentTimeMilliseconds(1000);
    // Sets the starting point, so that the first of the next 30 recordings measures a full
    // interval.
    system_recordFrameTime();
    // 33 ms gives 30.3, shown as "30"; 200 is capped at "99" to fit two characters; 8 is padded
    // with a blank. Frames that take no time give 0 instead of a division by zero.
    struct Case {
        uint32_t ms;
        float fps;
        const char* text;
    } cases[] = {{33, 1000.0f / 33.0f, "30"}, {5, 200.0f, "99"}, {125, 8.0f, " 8"}, {0, 0.0f, " 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        // Thirty recordings fill the whole window, so nothing of the previous case remains in the
        // average.
        recordFrames(30, c.ms);
        EXPECT_FLOAT_EQ(system_getFPS(), c.fps);
        char text[3];
        system_formatFPS(text);
        EXPECT_STREQ(text, c.text);
    }
    // The clock source goes back first, because the time set next is kept relative to it.
    platform_setSteadyClockSource(nullptr);
    platform_setCurrentTimeMilliseconds(realNow);
}

TEST_F(SystemStep, CrankChangeAndItsSounds)
{
    using E = vxh::InputEvent;
    // A docked frame comes first, so that the next one sees the crank change from docked to
    // undocked.
    sim_setCrankDocked(1);
    f.rt.runFrames(1);
    sim_setCrankDocked(0);
    sim_setCrankAngle(350.0f);
    f.rt.runFrames(1);
    EXPECT_EQ(systemSounds_current(), 20) << "undocking plays crank-out";
    // From 350 to 10 the change is taken the short way across zero: 10 - 350 = -340, plus 360
    // gives 20. The way back gives -20.
    std::vector<E> script = {{E::Crank, 0, 0, 0, 10.0f, 0, 0}};
    f.rt.runFrames(1, script);
    EXPECT_FLOAT_EQ(system_getCrankChange(), 20.0f);
    EXPECT_FLOAT_EQ(system_getCrankAngle(), 10.0f);
    script = {{E::Crank, 0, 0, 0, 350.0f, 0, 0}};
    f.rt.runFrames(1, script);
    EXPECT_FLOAT_EQ(system_getCrankChange(), -20.0f);

    // A flipped crank reads 180 minus the angle, wrapped into one turn: 200 gives -20, so 340, and
    // 10 gives 170.
    system_setCrankFlipped(1);
    script = {{E::Crank, 0, 0, 0, 200.0f, 0, 0}};
    f.rt.runFrames(1, script);
    EXPECT_FLOAT_EQ(system_getCrankAngle(), 340.0f);
    script = {{E::Crank, 0, 0, 0, 10.0f, 0, 0}};
    f.rt.runFrames(1, script);
    EXPECT_FLOAT_EQ(system_getCrankAngle(), 170.0f);
    system_setCrankFlipped(0);

    script = {{E::Docked, 0, 1, 0, 0, 0, 0}};
    f.rt.runFrames(1, script);
    EXPECT_FLOAT_EQ(system_getCrankChange(), 0.0f) << "a docked crank reports no change";
    EXPECT_EQ(systemSounds_current(), 21);
}

// The crank is already out at launch, which is no change and so plays nothing. The sound files are
// on the disk, so the silence is not due to a missing file.
TEST(SystemStepStart, TheFirstFrameIsSilent)
{
    SystemFixture f;
    CGame game;
    f.addCGame("/Games/Quiet.vxx", "", &game);
    sim_setCrankDocked(0);
    systest::writeSystemSounds(f.rt);
    ASSERT_EQ(f.launch("/Games/Quiet.vxx"), 0);
    f.rt.runFrames(1);
    EXPECT_EQ(systemSounds_current(), -1);
    sim_setCrankDocked(1);
}

int constantSound(void*, int16_t* left, int16_t* right, int frames)
{
    for (int i = 0; i < frames; ++i) left[i] = right[i] = 1000;
    return 1;
}

// One block as the audio thread mixes it: is the game's channel heard?
bool gameSoundHeard()
{
    int32_t out[2 * kSoundBlockFrames] = {};
    // The mixer scales 16-bit samples by 256, so 1000 comes out as 256000. The exact match also
    // rules out another sound mixed on top.
    return SoundLib_mix(out, kSoundBlockFrames) != 0 && out[0] == 1000 * 256;
}

TEST_F(SystemStep, SuspensionsNestAndFreezeTheClocks)
{
    // Restores the clock from a destructor, so it also happens when an ASSERT ends the test early.
    // The time is read when the object is made, before the fake clock goes in.
    struct RealClockAtEnd {
        uint32_t realNow = platform_getCurrentTimeMilliseconds();
        ~RealClockAtEnd()
        {
            platform_setSteadyClockSource(nullptr);
            platform_setCurrentTimeMilliseconds(realNow);
        }
    } restore;
    fakeMicroseconds = 50000000;  // not 5 s: a base of 0 means "unset"
    platform_setSteadyClockSource(fakeClock);
    CallbackSource* sound = SoundLib_addCallbackSource(constantSound, nullptr, 0);
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(gameSoundHeard());
    // The fake clock stands at 50 s, so a time of 5 s gives a base of 45 s, clear of the 0 that
    // means unset.
    platform_setCurrentTimeMilliseconds(5000);
    system_setGamePaused(1);
    EXPECT_EQ(game.events.back(), std::make_pair((int)kEventPause, 0u));
    EXPECT_FALSE(gameSoundHeard()) << "the system's own channel is mixed alone";
    // Pausing already counted as one suspension, so this one makes two, and the first resume below
    // must leave the game suspended.
    EXPECT_EQ(system_suspend(1), 2);
    fakeMicroseconds += 7000000;  // seven seconds pass while suspended
    platform_setCurrentTimeMilliseconds(9000);
    EXPECT_EQ(system_suspend(0), 1);
    EXPECT_EQ(platform_getCurrentTimeMilliseconds(), 9000u) << "still suspended";
    EXPECT_FALSE(gameSoundHeard());
    // Ending the last suspension puts the time back to the 5000 it had at the first one. Both the
    // seven seconds and the 9000 set meanwhile are dropped.
    system_setGamePaused(0);
    EXPECT_EQ(game.events.back(), std::make_pair((int)kEventResume, 0u));
    EXPECT_EQ(system_getSuspendCount(), 0);
    EXPECT_TRUE(gameSoundHeard()) << "the game's context is back";
    SoundLib_removeSource(&sound->source);
    SoundSource_release(&sound->source);
    EXPECT_EQ(platform_getCurrentTimeMilliseconds(), 5000u) << "the clock did not advance while suspended";
    EXPECT_EQ(system_suspend(0), 0) << "ending at 0 does nothing";
}

TEST_F(SystemStep, LockEventsKeysAndTheStatusLight)
{
    system_setStatusLightFlags(1 | 2 | 4);
    EXPECT_EQ(system_notificationFlags, 7u);
    game.events.clear();
    EXPECT_EQ(system_setDeviceLocked(1), 1);
    EXPECT_TRUE(system_isDeviceLocked());
    EXPECT_EQ(system_getSuspendCount(), 1);
    system_setDeviceLocked(0);
    // 7 without bits 1 and 4 leaves 2, which the next line clears so that no flag stays set.
    EXPECT_EQ(system_notificationFlags, 2u) << "unlocking clears the new-game and catalog bits";
    system_clearStatusLightFlags(2);
    sim_keyEvent('q', 1);
    sim_keyEvent('q', 0);
    // Compares the whole list: locking suspends the game but tells it so with lock and unlock
    // events, without a pause or resume beside them.
    EXPECT_EQ(game.events, (std::vector<std::pair<int, uint32_t>>{
                               {kEventLock, 0}, {kEventUnlock, 0}, {kEventKeyPressed, 'q'}, {kEventKeyReleased, 'q'}}));
}

// ---- Lua games ----

int abortLock(lua_State*)
{
    system_abortDeviceLock();
    return 0;
}

TEST(SystemStepLua, ALockAbortedByTheGameLeavesItRunning)
{
    SystemFixture f;
    f.addLuaGame("/Games/Abort.vxx", "vxxversion=20000\n",
                 "function vantorix.deviceWillLock() abortLock() end\n"
                 "frames = 0\nfunction vantorix.update() frames = frames + 1 end\n");
    ASSERT_EQ(f.launch("/Games/Abort.vxx"), 0);
    f.rt.runFrames(1);
    // Lua looks the global up when deviceWillLock runs, so registering it after the main chunk is
    // early enough.
    lua_register(gameLuaState, "abortLock", abortLock);
    LCDFrame* working = LCD_getFrame();
    // A white 16 by 4 block on black gives one pixel of each colour to test, so a screen left
    // blank in either colour would be noticed.
    LCD_fillRect(working, 0, 0, 400, 240, kColorBlack);
    LCD_fillRect(working, 0, 0, 16, 4, kColorWhite);
    LCD_commitFrame();
    f.rt.copyRows(true);
    EXPECT_EQ(system_setDeviceLocked(1), 0);
    EXPECT_FALSE(system_isDeviceLocked());
    EXPECT_EQ(system_getSuspendCount(), 0);
    f.rt.copyRows(true);
    EXPECT_EQ(f.rt.pixel(3, 2), 1) << "the display is as it was";
    EXPECT_EQ(f.rt.pixel(20, 2), 0);
    EXPECT_EQ(f.rt.runFrames(2), 2);
    lua_getglobal(gameLuaState, "frames");
    // The first frame ran the main chunk, which set the counter to 0; the two frames after the
    // aborted lock bring it to 2.
    EXPECT_EQ(lua_tointeger(gameLuaState, -1), 2);
    lua_pop(gameLuaState, 1);
}

TEST(SystemStepLua, AFailingUpdateStopsTheGameWithItsText)
{
    SystemFixture f;
    // Level 0 keeps Lua from putting the chunk name and line before the message, so the checks
    // below can match its beginning. They match no more than that, as a traceback may follow.
    f.addLuaGame("/Games/Err.vxx", "vxxversion=20000\n",
                 "n = 0\nfunction vantorix.update() n = n + 1 if n == 2 then error('bad update', 0) end end\n");
    ASSERT_EQ(f.launch("/Games/Err.vxx"), 0);
    EXPECT_EQ(f.rt.runFrames(2), 2) << "main chunk, then the first update";
    EXPECT_EQ(f.rt.runFrames(1), 0);
    ASSERT_NE(system_getErrorMessage(), nullptr);
    EXPECT_EQ(std::string(system_getErrorMessage()).rfind("bad update", 0), 0u) << system_getErrorMessage();
    EXPECT_TRUE(systest::logStartsWith(f.rt, 4, "Update error: bad update"));
    EXPECT_EQ(f.rt.runFrames(1), 0) << "the error stands until the next launch";
    ASSERT_EQ(f.launch("/Games/Err.vxx"), 0);
    EXPECT_EQ(system_getErrorMessage(), nullptr);
}

TEST(SystemStepLua, SpareTimeCollectionRunsAtLeastTheMinimumTime)
{
    SystemFixture f;
    f.addLuaGame("/Games/Gc.vxx", "vxxversion=20000\n", "function vantorix.update() local t = {} end\n");
    ASSERT_EQ(f.launch("/Games/Gc.vxx"), 0);
    f.rt.runFrames(1);
    system_setMinimumGCTime(1);
    // Neither budget leaves spare time, so the time spent comes from the minimum of 1 ms. The
    // check asks for 900 microseconds, a little less than that.
    for (int budget : {0, -5}) {
        // Enough garbage that one cycle outlasts the minimum time.
        ASSERT_EQ(luaL_dostring(gameLuaState, "local t = {} for i = 1, 200000 do t[i] = {} end"), 0);
        uint64_t before = platform_getSteadyMicroseconds();
        system_collectGarbage(gameLuaState, budget);
        EXPECT_GE(platform_getSteadyMicroseconds() - before, 900u) << "budget " << budget;
        EXPECT_EQ(system_isCollecting, 0);
    }
    // No collection lasts -1, so the value serves as a marker: it is replaced if collection ran
    // and stays if it did not.
    system_lastGCDuration = -1.0f;
    display_setRefreshRate(0.0f);
    EXPECT_EQ(f.rt.runFrames(1), 1);
    EXPECT_GE(system_lastGCDuration, 0.0f) << "a successful Lua update is followed by collection";
    system_setCollectsGarbage(0);
    system_lastGCDuration = -1.0f;
    EXPECT_EQ(f.rt.runFrames(1), 1);
    EXPECT_EQ(system_lastGCDuration, -1.0f);
    system_setCollectsGarbage(1);
    display_resetRefreshRate();
}

}  // namespace
