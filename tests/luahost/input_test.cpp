// Input dispatch through the runtime's frames: crank motion and docking,
// button down/up order within a frame, the held rule of A and B, the
// handler stack with masking, the button queue and broken handler stacks.
#include <gtest/gtest.h>

#include <string>

#include "foundation/platform.h"
#include "host_runtime.h"
#include "luahost/lua_host.h"

// Each test launches a small Lua game through the HostRuntime fixture, changes the simulated
// crank, buttons or clock between calls to runFrames, and then reads back what the game's handlers
// left in Lua globals. Tests that need the order of calls load kRecorder, whose handlers append to
// the global log. Where start-up events could get in the way, a frame or two runs first and the
// log is emptied before the part under test.
float lua_acceleratedCrankChange(float c);

namespace {

using Input = lht::HostRuntime;

// A call without arguments is logged as the bare name, one with arguments as name(a,b), so a
// queued press at 700 reads AButtonDown(700). The handlers look up the global log at each call,
// which is why assigning a new table to it is enough to empty it.
const char* kRecorder =
    "log = {}\n"
    "local function rec(name) return function(...) log[#log + 1] = name .. (select('#', ...) > 0 and "
    "('(' .. table.concat({...}, ',') .. ')') or '') end end\n"
    "for _, n in ipairs({'AButtonDown', 'AButtonUp', 'AButtonHeld', 'BButtonDown', 'BButtonUp', 'BButtonHeld', "
    "'upButtonDown', 'upButtonUp', 'crankDocked', 'crankUndocked'}) do vantorix[n] = rec(n) end\n"
    "function vantorix.update() end\n";

TEST_F(Input, CrankChangesAreSentWithTheirAcceleratedForm)
{
    EXPECT_NEAR(lua_acceleratedCrankChange(20.0f), 20.0f / 1.2f, 1e-5);
    EXPECT_EQ(lua_acceleratedCrankChange(0.0f), 0.0f);
    ASSERT_EQ(launchSource("n = 0; function vantorix.cranked(c, a) n += 1; cc, ac = c, a end\n"
                           "function vantorix.update() end"),
              0);
    sim_setCrankDocked(0);
    sim_setCrankAngle(10.0f);
    ASSERT_EQ(rt->runFrames(2), 2);
    // Undocking and the first angle may already have called the handler, so the count is compared
    // with this value and not with a fixed number.
    int before = std::stoi(global("n"));
    // From 10 to 30 degrees is a change of 20, and 20 / 1.2 gives the 16.6667 checked below.
    sim_setCrankAngle(30.0f);
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(global("n"), std::to_string(before + 1));
    EXPECT_EQ(global("cc"), "20.0");
    EXPECT_EQ(eval("string.format('%.4f', ac)"), "16.6667");
    ASSERT_EQ(rt->runFrames(2), 2);  // no change, no call
    EXPECT_EQ(global("n"), std::to_string(before + 1));
}

TEST_F(Input, DockingChangesAreSentOnce)
{
    ASSERT_EQ(launchSource(kRecorder), 0);
    // Starts from a known docked state; whatever this logs is thrown away. Each later change gets
    // two frames, so a repeated call would show up in the log.
    sim_setCrankDocked(1);
    ASSERT_EQ(rt->runFrames(2), 2);
    run("log = {}");
    sim_setCrankDocked(0);
    ASSERT_EQ(rt->runFrames(2), 2);
    sim_setCrankDocked(1);
    ASSERT_EQ(rt->runFrames(2), 2);
    EXPECT_EQ(eval("table.concat(log, ' ')"), "crankUndocked crankDocked");
}

TEST_F(Input, DownAndUpWithinOneFrame)
{
    ASSERT_EQ(launchSource(kRecorder), 0);
    ASSERT_EQ(rt->runFrames(1), 1);
    // The button is up before and after these two events, so comparing its state from frame to
    // frame would miss the press.
    sim_buttonEvent(32, 1);
    sim_buttonEvent(32, 0);
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(eval("table.concat(log, ' ')"), "AButtonDown AButtonUp");
    run("log = {}");
    sim_buttonEvent(4, 1);
    ASSERT_EQ(rt->runFrames(1), 1);
    // Here the button is down at both ends of the frame, and the release must still come before
    // the new press.
    sim_buttonEvent(4, 0);
    sim_buttonEvent(4, 1);
    ASSERT_EQ(rt->runFrames(1), 1);
    sim_buttonEvent(4, 0);
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(eval("table.concat(log, ' ')"), "upButtonDown upButtonUp upButtonDown upButtonUp");
}

TEST_F(Input, HeldIsSentOnceAfterMoreThan1000Milliseconds)
{
    ASSERT_EQ(launchSource(kRecorder), 0);
    ASSERT_EQ(rt->runFrames(1), 1);
    const uint32_t t = 5000;
    platform_setCurrentTimeMilliseconds(t);
    sim_buttonEvent(32, 1);
    ASSERT_EQ(rt->runFrames(1), 1);
    // 999 ms after the press is too early for the held call; 1002 ms is past the limit. The later
    // jump to t + 5000 shows that it isn't sent again.
    platform_setCurrentTimeMilliseconds(t + 999);
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(eval("table.concat(log, ' ')"), "AButtonDown");
    platform_setCurrentTimeMilliseconds(t + 1002);
    ASSERT_EQ(rt->runFrames(1), 1);
    platform_setCurrentTimeMilliseconds(t + 5000);
    ASSERT_EQ(rt->runFrames(2), 2);
    sim_buttonEvent(32, 0);
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(eval("table.concat(log, ' ')"), "AButtonDown AButtonHeld AButtonUp");
}

// A press the game saw but whose release it never did (it stopped in
// between) is not timed on into the next game: no held call there.
TEST_F(Input, HeldTimingEndsWithItsGame)
{
    ASSERT_EQ(launchSource("function vantorix.AButtonDown() end\n"
                           "function vantorix.update() if STOP then error('stopped', 0) end end"),
              0);
    ASSERT_EQ(rt->runFrames(1), 1);
    platform_setCurrentTimeMilliseconds(5000);
    sim_buttonEvent(32, 1);
    ASSERT_EQ(rt->runFrames(1), 1);  // the press is timed
    run("STOP = true");
    // runFrames returns the number of frames that succeeded, so 0 means the game has stopped.
    EXPECT_EQ(rt->runFrames(1), 0);
    sim_buttonEvent(32, 0);
    EXPECT_EQ(rt->runFrames(1), 0);  // released while stopped: never seen
    ASSERT_EQ(launchSource(kRecorder), 0);
    ASSERT_EQ(rt->runFrames(1), 1);
    // This is 4000 ms after the press, so a press time left over from the first game would log
    // AButtonHeld here.
    platform_setCurrentTimeMilliseconds(9000);
    ASSERT_EQ(rt->runFrames(2), 2);
    EXPECT_EQ(eval("table.concat(log, ' ')"), "");
}

TEST_F(Input, MaskedHandlerTablesHideEventsFromTheTablesBelow)
{
    ASSERT_EQ(launchSource(std::string(kRecorder) +
                           "vantorix.inputHandlers.push({AButtonDown = function() log[#log + 1] = 'top' end}, true)"),
              0);
    ASSERT_EQ(rt->runFrames(1), 1);
    // Undocks first, so that docking again further down is a real change.
    sim_setCrankDocked(0);
    ASSERT_EQ(rt->runFrames(1), 1);
    run("log = {}");
    sim_buttonEvent(32, 1);
    sim_buttonEvent(16, 1);
    sim_setCrankDocked(1);
    ASSERT_EQ(rt->runFrames(1), 1);
    // The pushed table has no handler for button 16, and masking keeps that press from the
    // recorder. The crank call still arrives, ahead of the button although it was simulated after
    // it.
    EXPECT_EQ(eval("table.concat(log, ' ')"), "crankDocked top");
    // The second pop finds only the base table and must leave it in place.
    run("vantorix.inputHandlers.pop(); vantorix.inputHandlers.pop(); log = {}");
    sim_buttonEvent(32, 0);
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(eval("table.concat(log, ' ')"), "AButtonUp");  // the base table stays
    sim_buttonEvent(16, 0);
}

TEST_F(Input, QueuedButtonEventsAreDeliveredInOrderWithTheirTimes)
{
    ASSERT_EQ(launchSource(std::string(kRecorder) + "vantorix.setButtonQueueSize(4)"), 0);
    ASSERT_EQ(rt->runFrames(1), 1);
    run("log = {}");
    // The clock stands still, so the first event's time is exactly 700.
    static uint64_t frozenMicroseconds = 0;
    // Reads the time before the clock is frozen, and restores it in the destructor so that a
    // failed ASSERT, which returns early, can't leave the clock frozen for later tests.
    struct RealClockAtEnd {
        uint32_t realNow = platform_getCurrentTimeMilliseconds();
        ~RealClockAtEnd()
        {
            platform_setSteadyClockSource(nullptr);
            platform_setCurrentTimeMilliseconds(realNow);
        }
    } restore;
    frozenMicroseconds = 123456789;
    platform_setSteadyClockSource([] { return frozenMicroseconds; });
    platform_setCurrentTimeMilliseconds(700);
    sim_buttonEvent(32, 1);
    sim_buttonEvent(32, 0);
    sim_buttonEvent(32, 1);
    ASSERT_EQ(rt->runFrames(1), 1);
    std::string log = eval("table.concat(log, ' ')");
    EXPECT_EQ(log.substr(0, 16), "AButtonDown(700)") << log;
    EXPECT_NE(log.find("AButtonUp("), std::string::npos) << log;
    EXPECT_EQ(eval("#log"), "3");
    EXPECT_EQ(eval("log[3]:sub(1, 12)"), "AButtonDown(");
    sim_buttonEvent(32, 0);
    EXPECT_EQ(lua_buttonQueueCallback(64, 1, 0, nullptr), 5);  // not one of the six buttons
}

TEST_F(Input, BrokenHandlerStacksFailTheFrame)
{
    struct Case {
        const char* breakIt;
        const char* error;
    };
    const Case cases[] = {
        {"vantorix.inputHandlers = 5", "input handlers not found"},
        {"rawset(vantorix.inputHandlers, 2, 5)", "input handler not table"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(launchSource("function vantorix.update() end"), 0);
        ASSERT_EQ(rt->runFrames(1), 1);
        run(c.breakIt);
        // Gives the frame an event to send through the broken stack.
        sim_buttonEvent(32, 1);
        EXPECT_EQ(rt->runFrames(1), 0);
        EXPECT_EQ(errorText(), c.error);
        // Releases the button so that the next case's press is a change again.
        sim_buttonEvent(32, 0);
    }
}

}  // namespace
