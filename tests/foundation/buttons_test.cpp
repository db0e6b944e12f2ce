// Button state: opposites, flip, menu hiding, suspension and the C-game queue.
#include "foundation/buttons.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Button state lives outside the fixture and outlasts a test, so it is reset both before and after
// each one.
class Buttons : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        // Flipping is switched off before the releases, so that they are not mapped to the
        // opposite direction. The loop walks the single-bit masks from 1 up to kButtonLock.
        vx_setButtonFlip(0, 0);
        for (uint32_t b = 1; b <= kButtonLock; b <<= 1) vx_buttonUp(b);
        vx_freeButtonQueue();
        vx_resetButtons();
        // Latched twice: the first call takes over events still pending, the second replaces them
        // with an empty set.
        vx_latchButtonEvents();
        vx_latchButtonEvents();
    }
    // The buttons down as the game sees them, after flipping, suppression and menu hiding. Outputs
    // that are not wanted may be null.
    static uint32_t current() { uint32_t c; vx_getButtonState(&c, nullptr, nullptr); return c; }
    // Plays one frame: pending events are latched, then read. Without the latch the events of the
    // frame before would be read again.
    static void frame(uint32_t* pushed, uint32_t* released)
    {
        vx_latchButtonEvents();
        vx_getButtonState(nullptr, pushed, released);
    }
};

// Of two opposite directions the later one wins. Left is reported as released although it is still
// held, and as pressed again in the same frame that releases right.
TEST_F(Buttons, OppositeDirectionSuppressesAndReturns)
{
    vx_pressButton(kButtonLeft);
    frame(nullptr, nullptr);
    vx_pressButton(kButtonRight);
    uint32_t p, r;
    frame(&p, &r);
    EXPECT_EQ(current(), (uint32_t)kButtonRight);
    EXPECT_EQ(p, (uint32_t)kButtonRight);
    EXPECT_EQ(r, (uint32_t)kButtonLeft);
    vx_releaseButton(kButtonRight);
    frame(&p, &r);
    EXPECT_EQ(current(), (uint32_t)kButtonLeft) << "left is pressed again";
    EXPECT_EQ(p, (uint32_t)kButtonLeft);
    EXPECT_EQ(r, (uint32_t)kButtonRight);
}

TEST_F(Buttons, FlipMapsDirections)
{
    vx_setButtonFlip(1, 0);
    vx_pressButton(kButtonLeft);
    EXPECT_EQ(current(), (uint32_t)kButtonRight);
    // The question is put for the physical button, so left counts as down while the state shows
    // right.
    EXPECT_TRUE(vx_isButtonDown(kButtonLeft));
    vx_pressButton(kButtonRight);  // physical right: holds left, suppresses right
    EXPECT_EQ(current(), (uint32_t)kButtonLeft);
    vx_releaseButton(kButtonRight);
    EXPECT_EQ(current(), (uint32_t)kButtonRight) << "held again";
    // Left is let go under the same flip it was pressed with, before the flip changes to the
    // vertical axis.
    vx_releaseButton(kButtonLeft);
    vx_setButtonFlip(0, 1);
    vx_pressButton(kButtonUp);
    EXPECT_EQ(current(), (uint32_t)kButtonDown);
    vx_pressButton(kButtonA);
    EXPECT_TRUE(vx_isButtonDown(kButtonA));
}

// While menu is held, other buttons go to the system's events instead of the game's state. A press
// and a release between two takes are both reported, and taking them empties them.
TEST_F(Buttons, MenuHidesGameButtons)
{
    vx_pressButton(kButtonMenu);
    frame(nullptr, nullptr);
    vx_pressButton(kButtonA);
    EXPECT_EQ(current(), (uint32_t)kButtonMenu);
    vx_releaseButton(kButtonA);
    uint32_t sp, sr;
    vx_takeSystemButtonEvents(&sp, &sr);
    EXPECT_EQ(sp, (uint32_t)kButtonA);
    EXPECT_EQ(sr, (uint32_t)kButtonA);
    vx_takeSystemButtonEvents(&sp, &sr);
    EXPECT_EQ(sp | sr, 0u);
    vx_releaseButton(kButtonMenu);
    uint32_t p, r;
    frame(&p, &r);
    // Just the menu button: the release of A, made while menu was held, is not passed on to the
    // game.
    EXPECT_EQ(r, (uint32_t)kButtonMenu);
    EXPECT_EQ(current(), 0u);
}

TEST_F(Buttons, SuspendAndResumeReportWhatHappened)
{
    vx_pressButton(kButtonA);
    vx_pressButton(kButtonMenu);
    frame(nullptr, nullptr);
    EXPECT_EQ(vx_suspendButtons(), (uint32_t)kButtonMenu);
    EXPECT_EQ(current(), (uint32_t)kButtonMenu);
    vx_releaseButton(kButtonMenu);
    vx_pressButton(kButtonB);
    vx_releaseButton(kButtonA);
    // A frame goes by while suspended, yet it does not use up the changes: the first frame after
    // the resume still reports B pressed and A released.
    frame(nullptr, nullptr);
    vx_resumeButtons();
    uint32_t p, r;
    frame(&p, &r);
    EXPECT_EQ(p, (uint32_t)kButtonB);
    EXPECT_EQ(r, (uint32_t)kButtonA);
    EXPECT_EQ(current(), (uint32_t)kButtonB);
}

TEST_F(Buttons, LatchUnlatchAndWasPushed)
{
    vx_pressButton(kButtonB);
    EXPECT_TRUE(vx_buttonWasPushed(kButtonB)) << "pushed, not yet latched";
    vx_latchButtonEvents();
    EXPECT_TRUE(vx_buttonWasPushed(kButtonB));
    // Puts the latched events back among the pending ones, so a skipped update does not lose a
    // press. The next latch delivers it once, and the frame after that has none.
    vx_unlatchButtonEvents();  // the frame's update did not run
    uint32_t p;
    frame(&p, nullptr);
    EXPECT_EQ(p, (uint32_t)kButtonB) << "kept for the next frame";
    frame(&p, nullptr);
    EXPECT_EQ(p, 0u);
}

TEST_F(Buttons, RepressHeldButtonsOnGameLoad)
{
    vx_pressButton(kButtonA);
    vx_pressButton(kButtonUp);
    frame(nullptr, nullptr);
    vx_resetButtons();
    // Works from the current state, which the reset has emptied, so A and up do not come back
    // although they were not released.
    vx_repressHeldButtons();  // nothing held any more in current after reset
    EXPECT_EQ(current(), 0u);
    vx_pressButton(kButtonA);
    vx_repressHeldButtons();
    uint32_t p;
    frame(&p, nullptr);
    EXPECT_EQ(current(), (uint32_t)kButtonA);
    EXPECT_EQ(p, (uint32_t)kButtonA);
}

// One event as it reached the queue callback. The list and the refusal code are at file scope
// because the callback is a plain function; a test must clear the list itself.
struct Seen {
    uint32_t button;
    int pressed;
};
std::vector<Seen> seen;
int refuse = 0;
// A nonzero refuse is returned to the drain without recording the event, which plays a consumer
// that fails.
int record(uint32_t button, int pressed, uint32_t, void*)
{
    if (refuse) return refuse;
    seen.push_back({button, pressed});
    return 0;
}

TEST_F(Buttons, QueueKeepsCapacityAndAlternatesHalves)
{
    seen.clear();
    vx_setButtonCallback(record, nullptr, 100);
    // A request for 100 is capped at 30.
    EXPECT_EQ(vx_getButtonQueueSize(), 30);
    vx_setButtonCallback(record, nullptr, 2);
    vx_pressButton(kButtonA);
    vx_pressButton(kButtonMenu);  // never queued
    vx_releaseButton(kButtonMenu);
    vx_releaseButton(kButtonA);
    vx_pressButton(kButtonB);     // beyond the capacity
    refuse = 9;
    // The drain hands back the callback's code and keeps the refused event: the next drain still
    // delivers the press and release of A.
    EXPECT_EQ(vx_drainButtonQueue(), 9);
    refuse = 0;
    EXPECT_EQ(vx_drainButtonQueue(), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].button, (uint32_t)kButtonA);
    EXPECT_EQ(seen[0].pressed, 1);
    EXPECT_EQ(seen[1].pressed, 0);
    EXPECT_EQ(vx_drainButtonQueue(), 0) << "empty now";
    // There is room again after the drain, so this release is queued although its press was
    // dropped. A consumer can thus see a release without a press.
    vx_releaseButton(kButtonB);
    EXPECT_EQ(vx_drainButtonQueue(), 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].button, (uint32_t)kButtonB);
    EXPECT_EQ(seen[2].pressed, 0);
}

}  // namespace
