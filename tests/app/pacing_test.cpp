// Frame pacing: the render thread's frame wait (as plans, no clock) and the frame
// tick's period and GIF delay formulas.
#include "window/FrameTiming.h"
#include "kit/FramePacing.h"
#include <gtest/gtest.h>
#include <vector>

// The frame wait as a plan: one sleep to an absolute deadline, and where
// the next period counts from.
TEST(FramePacing, OneSleepToTheDeadlineAndTheNextPeriodFollowsOnFromIt)
{
    const VWX::FrameWait w = VWX::PlanFrameWait(33.0f, 1'000'000, 1'010'000);
    EXPECT_TRUE(w.sleep);
    EXPECT_EQ(w.until, 1'033'000);
    EXPECT_EQ(w.nextStart, 1'033'000); // not the moment the sleep ended
}

TEST(FramePacing, ShortOrLateFramesDoNotSleep)
{
    struct Case {
        float period;
        int64_t frameUs;
        int64_t nextStart; // relative to the frame's start
    } cases[] = {
        {20.0f, 19'600, 20'000}, // less than half a millisecond left: on, chained
        {20.0f, 21'500, 20'000}, // a little late: the next period is shortened
        {20.0f, 25'000, 25'000}, // far too late: the count starts again now
        {0.0f, 0, 0},            // rate 0 with nothing painted
        {0.0f, 5'000, 5'000},
    };
    for (const Case& c : cases) {
        const VWX::FrameWait w = VWX::PlanFrameWait(c.period, 0, c.frameUs);
        EXPECT_FALSE(w.sleep) << c.period << " " << c.frameUs;
        EXPECT_EQ(w.nextStart, c.nextStart) << c.period << " " << c.frameUs;
    }
}

// Frames of uneven length at a period that is not whole milliseconds: the
// deadlines keep the exact rate however late each wake-up comes.
TEST(FramePacing, TheMeanPeriodIsThePeriod)
{
    int64_t start = 0, now = 0;
    const int frames = 300;
    for (int i = 0; i < frames; ++i) {
        now = start + 3'000 + (i * 7919) % 20'000; // the frame's own work
        const VWX::FrameWait w = VWX::PlanFrameWait(33.333f, start, now);
        ASSERT_TRUE(w.sleep);
        now = w.until + 80 + (i % 5) * 40; // the wake-up comes a little late
        start = w.nextStart;
    }
    EXPECT_NEAR(double(start) / frames, 33'333.0, 1.0);
}

TEST(FrameTick, PeriodAndRecordingDelayFollowTheRate)
{
    struct Case { float rate; int rows; float period; uint16_t delay; } cases[] = {
        {30.0f, 240, 1000.0f / 30.0f, 4},
        {30.0f, 0, 1000.0f / 30.0f, 4},   // a paused frame still sets the period
        {50.0f, 17, 20.0f, 2},
        {20.0f, 5, 50.0f, 5},
        {0.0f, 240, 20.0f, 2},
        {0.0f, 121, float(121 * 0.02 / 240 * 1000), 2},
        {0.0f, 120, 10.0f, 1},
        {0.0f, 60, 5.0f, 1},
        {0.0f, 1, float(1 * 0.02 / 240 * 1000), 1},
        {0.0f, 0, 0.0f, 0},
        {60.0f, 240, 1000.0f / 60.0f, 2},  // above 50 every frame counts 2
        {100.0f, 240, 10.0f, 2},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(NextFramePeriod(c.rate, c.rows), c.period) << c.rate << "/" << c.rows;
        EXPECT_EQ(RecordingFrameDelay(c.rate, c.rows), c.delay) << c.rate << "/" << c.rows;
    }
    EXPECT_FLOAT_EQ(FrameIntervalForRate(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(FrameIntervalForRate(50.0f), 20.0f);
}
