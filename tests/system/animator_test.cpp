// Animators and easing curves on a driven clock: delays (positive and
// negative), timers, repeats, callbacks that free or create animators, and
// the curves' values.
#include "foundation/platform.h"
#include "system/animator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Microseconds, moved only by advance(). It is not set back between tests, so a test needing an
// absolute time reads animators_now() first.
uint64_t clockUs = 1000000000ull;
uint64_t testClock(void) { return clockUs; }

struct Clocked : ::testing::Test {
    void SetUp() override { platform_setSteadyClockSource(testClock); }
    void TearDown() override
    {
        // Frees what a test left running, such as the repeating animator, while the driven clock
        // is still in place. A leftover callback would write through current into a Record that
        // ended with its test.
        animators_freeAll();
        platform_setSteadyClockSource(nullptr);
    }
    void advance(int ms)
    {
        // One call is one animation step however many milliseconds it covers, so a test picks
        // exactly which moments the animators see.
        clockUs += (uint64_t)ms * 1000u;
        animators_step();
    }
};

struct Record {
    std::vector<double> updates;
    int finishes = 0;
    double finishValue = 0;
    int finishEnd = 0;
};
// The callbacks are plain functions without captures, so each test points this at its own Record
// before it creates an animator that reports there.
Record* current = nullptr;
void onUpdate(Animator* a) { current->updates.push_back(Animator_getValue(a)); }
void onFinish(Animator*, int, int endTime, double endValue, double)
{
    current->finishes++;
    current->finishValue = endValue;
    current->finishEnd = endTime;
}

TEST(Easing, CurveValues)
{
    // The arguments are time, start value, change and duration: 10 + 100 * 25 / 100 = 35.
    EXPECT_DOUBLE_EQ(Easing_linear(25, 10, 100, 100), 35);
    EXPECT_DOUBLE_EQ(Easing_quadOut(50, 0, 1, 100), 0.75);
    EXPECT_DOUBLE_EQ(Easing_quadOut(100, 0, 1, 100), 1);
    EXPECT_GT(Easing_backOut(80, 0, 1, 100), 1.0) << "back out overshoots before the end";
    EXPECT_NEAR(Easing_backOut(100, 0, 1, 100), 1.0, 1e-12);
    EXPECT_NEAR(Easing_backOut(0, 5, 1, 100), 5.0, 1e-12);
    // The same curve written out: ((s + 1) p + s) p^2 + 1 with p = t/d - 1.
    double p = 0.3 - 1;
    // With p = -0.7 the bracket is about 0.9071; times the change of 4 plus the start of 2 gives
    // about 5.6285.
    EXPECT_NEAR(Easing_backOut(30, 2, 4, 100), ((2.70158 * p + 1.70158) * p * p + 1) * 4 + 2, 1e-12);
}

TEST_F(Clocked, ADelayedAnimatorWaitsWithItsStartValue)
{
    Record r;
    current = &r;
    // Runs from 0 to 100 in 100 ms after a delay of 60. The first two steps add up to 59 ms, one
    // short of the start, so no update may come yet.
    Animator* a = Animator_new(nullptr, onUpdate, onFinish, 0, 100, 100, 60);
    advance(30);
    advance(29);
    EXPECT_TRUE(r.updates.empty());
    EXPECT_EQ(Animator_getValue(a), 0);
    advance(21);  // 20 ms into its run
    ASSERT_EQ(r.updates.size(), 1u);
    EXPECT_DOUBLE_EQ(r.updates[0], 20);
    // 180 ms have now passed, beyond the end at 160, yet the finish reports exactly 100 and not an
    // overshot value.
    advance(100);
    EXPECT_EQ(r.finishes, 1);
    EXPECT_EQ(r.finishValue, 100);
    EXPECT_EQ(animators_count(), 0) << "a finished animator leaves the list";
}

TEST_F(Clocked, ANegativeDelayStartsPartWayIn)
{
    Record r;
    current = &r;
    Animator_new(nullptr, onUpdate, nullptr, 0, 100, 100, -50);
    // No time passes, so the value of 50 comes from the negative delay alone: half of the 100 ms
    // run counts as done.
    advance(0);
    ASSERT_EQ(r.updates.size(), 1u);
    EXPECT_DOUBLE_EQ(r.updates[0], 50);
}

TEST_F(Clocked, ATimerOnlyFinishesOnce)
{
    Record r;
    current = &r;
    int start = animators_now();
    // Start and end are equal and there is no update callback, which leaves a plain 200 ms timer.
    // The loop covers 500 ms, so a second finish would show.
    Animator_new(nullptr, nullptr, onFinish, 1, 1, 200, 0);
    for (int i = 0; i < 10; ++i) advance(50);
    EXPECT_EQ(r.finishes, 1);
    EXPECT_EQ(r.finishEnd, start + 200);
}

TEST_F(Clocked, ARepeatingAnimatorNeverFinishes)
{
    Record r;
    current = &r;
    Animator* a = Animator_new(nullptr, onUpdate, onFinish, 0, 10, 100, 0);
    Animator_setRepeat(a, 1);
    // 1500 ms make fifteen rounds of the 100 ms run, and the 30 ms steps cross its end at
    // differing points; no update may go past 10.
    for (int i = 0; i < 50; ++i) advance(30);
    EXPECT_EQ(r.finishes, 0);
    EXPECT_TRUE(Animator_isRunning(a));
    for (double v : r.updates) EXPECT_LE(v, 10.0);
}

Animator* other = nullptr;
int created = 0;
// Runs at every update of its animator, so other is cleared after the first free and later calls
// pass null, which Animator_free accepts.
void freeOther(Animator*)
{
    Animator_free(other);
    other = nullptr;
}
void freeSelf(Animator* a, int, int, double, double) { Animator_free(a); }
// Chains to itself: calls one to three each make a successor and the fourth makes none, leaving
// created at 4.
void startNext(Animator*, int, int, double, double)
{
    if (created++ < 3) Animator_new(nullptr, nullptr, startNext, 0, 0, 10, 0);
}
void freeAllFromFinish(Animator*, int, int, double, double) { animators_freeAll(); }

TEST_F(Clocked, CallbacksMayFreeAndCreateAnimators)
{
    other = Animator_new(nullptr, nullptr, nullptr, 0, 1, 1000, 0);
    Animator_new(nullptr, freeOther, nullptr, 0, 1, 1000, 0);
    advance(10);
    EXPECT_EQ(animators_count(), 1) << "the earlier animator was freed from a later one's update";

    Animator_new(nullptr, nullptr, freeSelf, 0, 0, 5, 0);
    advance(10);
    EXPECT_EQ(animators_count(), 1) << "freeing itself from its finish callback is safe";

    created = 0;
    Animator_new(nullptr, nullptr, startNext, 0, 0, 10, 0);
    advance(20);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(animators_count(), 2) << "made in a callback: stepped from the next frame";
    // Each step finishes one link of the chain, so three of the five steps bring created from 1 to
    // 4 and the other two show that it stays there.
    for (int i = 0; i < 5; ++i) advance(20);
    EXPECT_EQ(created, 4);

    Animator_new(nullptr, nullptr, freeAllFromFinish, 0, 0, 5, 0);
    // Made after the animator whose finish frees them all, and far from its own end, so the count
    // of zero shows that it went too.
    Animator_new(nullptr, nullptr, nullptr, 0, 0, 5000, 0);
    advance(10);
    EXPECT_EQ(animators_count(), 0);
    Animator_free(nullptr);
}

}  // namespace
