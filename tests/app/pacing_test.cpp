// Frame pacing: the render thread's sleep schedule (fake clock) and the frame
// tick's period and GIF delay formulas.
#include "FrameTiming.h"
#include "kit/FramePacing.h"
#include <gtest/gtest.h>
#include <vector>

namespace {
// A clock that only moves when the pacing code sleeps.
struct FakeClock {
    int64_t us = 0;
    std::vector<int> millisSleeps;
    int microSleeps = 0;
    int run(float period, int64_t frameUs)
    {
        us = frameUs;
        return VWX::SleepOutFramePeriod(
            period, [&] { return us; }, [&](int ms) { millisSleeps.push_back(ms); us += int64_t(ms) * 1000; },
            [&](int u) { ++microSleeps; us += u; });
    }
};
}

TEST(FramePacing, SleepsCoarselyThenInSmallStepsUpToTheDeadline)
{
    FakeClock clock;
    clock.run(33.0f, 10'000);
    ASSERT_EQ(clock.millisSleeps.size(), 1u);
    EXPECT_EQ(clock.millisSleeps[0], 18); // remaining 22, minus 4
    // Fine steps until whole milliseconds reach 33 (period - 33 <= 0.5).
    EXPECT_EQ(clock.us / 1000, 33);
    EXPECT_GE(clock.us, 33'000);
    EXPECT_LT(clock.us, 33'100);
}

TEST(FramePacing, LateOrShortFramesDoNotSleep)
{
    struct Case { float period; int64_t frameUs; } cases[] = {
        {20.0f, 25'000}, // longer than the period: next frame at once
        {20.0f, 30'000},
        {0.0f, 0},       // rate 0 with nothing painted
        {1.4f, 0},       // remaining truncates to 0
    };
    for (const Case& c : cases) {
        FakeClock clock;
        clock.run(c.period, c.frameUs);
        EXPECT_TRUE(clock.millisSleeps.empty()) << c.period;
        EXPECT_EQ(clock.microSleeps, 0) << c.period;
    }
}

TEST(FramePacing, NoCoarseSleepWithinFourMilliseconds)
{
    FakeClock clock;
    clock.run(5.0f, 1'000); // remaining 3
    EXPECT_TRUE(clock.millisSleeps.empty());
    EXPECT_EQ(clock.us / 1000, 5);
}

TEST(FramePacing, RemainingIsTruncatedTowardZero)
{
    EXPECT_EQ(VWX::FrameRemainingMilliseconds(33.0f, 10), 22);
    EXPECT_EQ(VWX::FrameRemainingMilliseconds(33.333f, 0), 32);
    EXPECT_EQ(VWX::FrameRemainingMilliseconds(20.0f, 25), -5);
    EXPECT_EQ(VWX::FrameRemainingMilliseconds(1.2f, 1), 0);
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
