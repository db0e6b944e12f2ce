// The vantorix core functions from a running game: button names and masks
// with scripted input, SDK-gated entries, calendar conversions, the menu
// image argument rule, fixed values, the server-time callback (answered by
// the stand-in web service) and the console hook.
#include <gtest/gtest.h>

#include <string>

#include "sim/sim.h"
#include "gfx_test_support.h"
#include "system/lua_vantorix.h"

namespace {

// Each test starts a game on the simulator, runs Lua in it and compares the results as text. Input
// events and callbacks pass through runFrames, so a test must run a frame between causing
// something and checking it. The fixture adds nothing to its base; it only gives the tests their
// suite name.
class CoreFunctions : public lht::GfxGame {};

TEST_F(CoreFunctions, ButtonsByNameOrMask)
{
    start();
    // 32 is the mask of the A button; the 1 after it means down, and the release event below has 0
    // there.
    vxh::InputEvent press{vxh::InputEvent::Button, 0, 32, 1, 0, 0, 0};
    ASSERT_EQ(rt->runFrames(1, {press}), 1);
    EXPECT_EQ(eval("vantorix.buttonIsPressed('a')"), "true");
    EXPECT_EQ(eval("vantorix.buttonIsPressed(32)"), "true");
    // Names ignore case, and the press still counts as new because no further frame has run.
    EXPECT_EQ(eval("vantorix.buttonIsPressed('A') and vantorix.buttonJustPressed('a')"), "true");
    EXPECT_EQ(eval("vantorix.buttonIsPressed('select')"), "false");
    // An argument of the wrong type reads as not pressed and raises no error.
    EXPECT_EQ(eval("vantorix.buttonIsPressed({})"), "false");
    EXPECT_EQ(eval("vantorix.buttonIsPressed('b')"), "false");
    EXPECT_EQ(eval("select(1, vantorix.getButtonState())"), "32");
    vxh::InputEvent release{vxh::InputEvent::Button, 0, 32, 0, 0, 0, 0};
    ASSERT_EQ(rt->runFrames(1, {release}), 1);
    EXPECT_EQ(eval("vantorix.buttonJustReleased('a')"), "true");
    EXPECT_EQ(eval("vantorix.buttonIsPressed('a')"), "false");
}

TEST_F(CoreFunctions, EntriesFollowTheSDKVersion)
{
    // The versions sit on both sides of each gate: setButtonQueueSize appears between 20300 and
    // 20400, the other two between 30000 and 30100.
    struct Case {
        int sdk;
        const char* present;
    } cases[] = {{20300, "false,false,false"}, {20400, "true,false,false"}, {30000, "true,false,false"},
                 {30100, "true,true,true"}};
    for (const Case& c : cases) {
        start(c.sdk);
        EXPECT_EQ(eval("tostring(vantorix.setButtonQueueSize ~= nil) .. ',' .. tostring(vantorix.getLocalizedText ~= "
                       "nil) .. ',' .. tostring(vantorix.getSystemVolume ~= nil)"),
                  c.present)
            << c.sdk;
        // The function of the same name in vantorix.graphics is not gated and is there for every
        // version tried.
        EXPECT_EQ(eval("vantorix.graphics.getLocalizedText ~= nil"), "true") << c.sdk;
        // Each version needs a fresh game, so the fixture is rebuilt by hand. The order matters:
        // the last SetUp is matched by the TearDown that gtest runs itself.
        TearDown();
        SetUp();
    }
}

TEST_F(CoreFunctions, CalendarConversions)
{
    start();
    // Seconds count from the start of 2000 in GMT, and the fields left out of the table count as
    // zero.
    EXPECT_EQ(eval("table.concat({vantorix.epochFromGMTTime({year = 2000, month = 1, day = 1})}, ',')"), "0,0");
    // One day and one hour make 86400 + 3600 = 90000 seconds; milliseconds are a separate second
    // result.
    EXPECT_EQ(eval("table.concat({vantorix.epochFromGMTTime({year = 2000, month = 1, day = 2, hour = 1, millisecond "
                   "= 250})}, ',')"),
              "90000,250");
    EXPECT_NE(error("vantorix.epochFromTime(5)").find("Time table required."), std::string::npos);
    // 3661 seconds are 1:01:01 on the second day. That day, 2 January 2000, was a Sunday, so
    // weekday 7 means weeks start with Monday as 1.
    run("t = vantorix.GMTTimeFromEpoch(86400 + 3661, 7)");
    EXPECT_EQ(eval("t.year .. '-' .. t.month .. '-' .. t.day .. ' ' .. t.hour .. ':' .. t.minute .. ':' .. t.second .. "
                   "'.' .. t.millisecond .. ' ' .. t.weekday"),
              "2000-1-2 1:1:1.7 7");
    // Local time is tested as a round trip, which leaves the machine's time zone out of the
    // expected value.
    EXPECT_EQ(eval("table.concat({vantorix.epochFromTime(vantorix.timeFromEpoch(5000, 3))}, ',')"), "5000,3");
    EXPECT_EQ(eval("type(vantorix.getTime().year) .. type(vantorix.getGMTTime().weekday)"), "numbernumber");
    EXPECT_EQ(eval("select('#', vantorix.getSecondsSinceEpoch())"), "2");
    EXPECT_EQ(eval("math.type(vantorix.getCurrentTimeMilliseconds())"), "integer");
}

TEST_F(CoreFunctions, FixedValuesAndArgumentRules)
{
    start();
    EXPECT_EQ(eval("table.concat({vantorix.apiVersion()}, ',')"), "30101,10000");
    EXPECT_EQ(eval("tostring(vantorix.getPowerStatus().charging) .. tostring(vantorix.getPowerStatus().USB) .. "
                   "tostring(vantorix.getPowerStatus().screws)"),
              "truetruefalse");
    EXPECT_EQ(eval("vantorix.getStats()"), "nil");
    EXPECT_EQ(eval("vantorix.sendMirrorData()"), "false");
    // Counting with select tells no result at all from a returned nil.
    EXPECT_EQ(eval("select('#', vantorix.setAutoLockDisabled(true))"), "0");
    // A missing argument is an error while an explicit nil is accepted, so the two must stay
    // distinct.
    EXPECT_NE(error("vantorix.setMenuImage()").find("vantorix.graphics.image or nil"), std::string::npos);
    EXPECT_EQ(error("vantorix.setMenuImage(nil)"), "");
    EXPECT_EQ(error("vantorix.setMenuImage(vantorix.graphics.image.new(400, 240), 10)"), "");
    EXPECT_EQ(eval("vantorix.readAccelerometer()"), "nil");
    run("vantorix.startAccelerometer()");
    // Lua's and yields its second operand, so "3" shows both that the accelerometer runs and that
    // it gives three values. Before the start the read gives nil.
    EXPECT_EQ(eval("vantorix.accelerometerIsRunning() and select('#', vantorix.readAccelerometer())"), "3");
    run("vantorix.stopAccelerometer()");
    EXPECT_EQ(eval("vantorix.accelerometerIsRunning()"), "false");
    EXPECT_EQ(eval("select('#', vantorix.getCrankChange())"), "2");
    EXPECT_EQ(eval("vantorix.getSystemVolume() >= 0 and vantorix.getSystemVolume() <= 1"), "true");
    EXPECT_EQ(eval("vantorix.getFPS() <= 99"), "true");
    run("vantorix.setDebugDrawColor(0, 1, 0, 1)");
    EXPECT_NE(sim_getDebugDrawColor(), 0u);
    EXPECT_NE(error("vantorix.setMinimumGCTime('x')").find("number expected"), std::string::npos);
}

// The hook lambda captures nothing, so its counter has to live outside the test body.
int consoleClears = 0;

TEST_F(CoreFunctions, ServerTimeAndConsoleHook)
{
    start();
    // The callback stores its arguments in a global, since the answer arrives only when a frame
    // runs. A failure comes as a nil time with the error text second.
    run("vantorix.getServerTime(function(t, e) got = tostring(t) .. '|' .. tostring(e) end)");
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(global("got"), "nil|Internal Error: -20") << "no device token";
    run("got = nil vantorix.getServerTime(5)");  // not a function: no callback kept
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(global("got"), "nil");

    // The first call runs with no hook installed and must do nothing, so only the second one is
    // counted.
    run("vantorix.clearConsole()");
    lua_setClearConsoleCallback([] { consoleClears++; });
    run("vantorix.clearConsole()");
    // The hook outlives the game, so it is removed before other tests can trigger it.
    lua_setClearConsoleCallback(nullptr);
    EXPECT_EQ(consoleClears, 1);
}

}  // namespace
