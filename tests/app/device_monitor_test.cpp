// The device monitors' plain rules: the timeline's lanes, slots, hovered
// sample, frame rate and areas; the pie's square, slices and ring; the
// statistics page's legend texts.
#include "device/DeviceStatsWindow.h"
#include "kit/PieControl.h"
#include "device/StatsTimeline.h"
#include <cmath>
#include <gtest/gtest.h>

using namespace StatsTimelineGeometry;

namespace {
// Fills only the two fields a frame rate is computed from: a frame counter and a device time in
// milliseconds.
DeviceStats Sample(int frames, int ms)
{
    DeviceStats s;
    s.frameCount = frames;
    s.currentTime = ms;
    return s;
}
} // namespace

TEST(StatsTimelineGeometry, LanesSlotsAndTheHoveredSample)
{
    // The two lower lanes share what is left under the first: (250 - 41) / 2 = 104.5, so each
    // takes 105 rows. One of these is the gap, which leaves a height of 104. The memory lane
    // starts at 42 + 105 = 147 and ends one row past the window height.
    const Lanes lanes = LayOut(400, 250);
    EXPECT_EQ(lanes.f, 41);
    EXPECT_EQ(lanes.g, 105); // 104.5 rounds away from zero
    EXPECT_EQ(lanes.frameRate, wxRect(0, 0, 400, 41));
    EXPECT_EQ(lanes.cpu, wxRect(0, 42, 400, 104));
    EXPECT_EQ(lanes.memory, wxRect(0, 147, 400, 104));

    // 120 slots have 119 gaps between them, so a width of 238 gives steps of exactly 2 pixels.
    const wxRect lane(10, 0, 238, 50);
    EXPECT_DOUBLE_EQ(SlotX(lane, 0), 10);
    EXPECT_DOUBLE_EQ(SlotX(lane, 1), 12);
    EXPECT_DOUBLE_EQ(SlotX(lane, 119), 248); // the last slot on the right edge

    // The timeline holds 120 samples. From the 121st on, the oldest one drops out on the left.
    EXPECT_EQ(FirstShown(0), 0u);
    EXPECT_EQ(FirstShown(120), 0u);
    EXPECT_EQ(FirstShown(121), 1u);
    // The expected index is the slot under x, x * 120 / width rounded down, plus the first shown
    // sample. At x 239 of 240 with 121 samples that is 119 + 1 = 120. Slots without a sample, a
    // zero width and a negative x give -1.
    const struct {
        int x, width;
        size_t count;
        int index;
    } hits[] = {
        {0, 120, 0, -1},    {0, 120, 1, 0},      {1, 120, 1, -1},   // one sample: only the first 1/120
        {0, 240, 121, 1},   {239, 240, 121, 120}, {60, 120, 60, -1}, // 121: the leftmost slot is sample 1
        {59, 120, 60, 59},  {5, 0, 10, -1},       {-1, 120, 10, -1},
    };
    for (const auto& h : hits)
        EXPECT_EQ(SampleIndexAt(h.x, h.width, h.count), h.index) << h.x << " " << h.width << " " << h.count;
}

TEST(StatsTimelineGeometry, FrameRatesAndAreas)
{
    double rate = -1;
    // 30 frames in 1000 ms make 30 per second.
    EXPECT_TRUE(FrameRate(Sample(10, 1000), Sample(40, 2000), &rate));
    EXPECT_DOUBLE_EQ(rate, 30);
    EXPECT_TRUE(FrameRate(Sample(40, 1000), Sample(10, 1500), &rate)); // a device restart
    EXPECT_DOUBLE_EQ(rate, -60);
    // The same pair as above, but the timeline draws a falling counter as 0 instead of -60.
    EXPECT_TRUE(TimelineRate(Sample(40, 1000), Sample(10, 1500), &rate));
    EXPECT_DOUBLE_EQ(rate, 0);
    // A marker value: a refused call must leave the caller's rate untouched, which is checked
    // after both calls.
    rate = 7;
    EXPECT_FALSE(FrameRate(Sample(10, 1000), Sample(20, 1000), &rate)) << "same device time: no rate";
    EXPECT_FALSE(TimelineRate(Sample(10, 1000), Sample(20, 1000), &rate));
    EXPECT_EQ(rate, 7);
    // Counters far apart do not overflow.
    EXPECT_TRUE(FrameRate(Sample(INT32_MIN, INT32_MIN), Sample(INT32_MAX, INT32_MAX), &rate));
    // Both differences are 2^32 - 1, too large for 32 bits. Being equal, they give one frame per
    // millisecond.
    EXPECT_DOUBLE_EQ(rate, 1000);

    // A width of 119 puts the slots one pixel apart, so x equals the sample index here. Heights
    // count up from the bottom edge: 53 - 30 = 23, and 53 - 60 = -7 lies above the lane. The first
    // and last points on the bottom edge close the shape.
    const wxRect lane(0, 0, 119, 53);
    const std::vector<wxPoint2DDouble> area = Area(lane, 1.0, {{1, 30}, {2, 0}, {3, 60}}, 0);
    const std::vector<wxPoint2DDouble> expected{{0, 53}, {1, 23}, {2, 53}, {3, -7}, {3, 53}};
    EXPECT_EQ(area, expected) << "rates above the scale are not clipped";
    EXPECT_EQ(Area(lane, 1.0, {}, 0), (std::vector<wxPoint2DDouble>{{0, 53}, {0, 53}}));
    // Shown from sample 5 on: sample 5 sits in slot 0.
    EXPECT_EQ(Area(lane, 0.5, {{5, 10}}, 5), (std::vector<wxPoint2DDouble>{{0, 53}, {0, 48}, {0, 53}}));
}

TEST(PieGeometry, SquareSlicesAndRing)
{
    // The side is the smaller dimension less 2, rounded down to an even number so that the radius
    // is whole: 111 gives 109 and then 108.
    const VWX::PieGeometry::Square s = VWX::PieGeometry::Fit(110, 110);
    EXPECT_EQ(s.side, 108);
    EXPECT_EQ(s.radius, 54);
    EXPECT_EQ(s.x, 1);
    EXPECT_EQ(s.cx, 55);
    EXPECT_EQ(VWX::PieGeometry::Fit(111, 300).side, 108);
    EXPECT_EQ(VWX::PieGeometry::Fit(300, 113).side, 110);

    using Slices = std::vector<VWX::PieGeometry::Slice>;
    // Compares with a tolerance because the bounds are running sums of fractions, such as 0.1 +
    // 0.2, which are not exact in binary.
    auto same = [](const Slices& a, const Slices& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); i++)
            if (a[i].index != b[i].index || std::fabs(a[i].start - b[i].start) > 1e-12 ||
                std::fabs(a[i].end - b[i].end) > 1e-12)
                return false;
        return true;
    };
    // Empty values are skipped, but a slice keeps the index of its value, so it also keeps its
    // colour.
    EXPECT_TRUE(same(VWX::PieGeometry::Slices({0, 0, 0, 0, 100}, 5, 100), Slices{{4, 0, 1}}));
    // A negative value does not move the running start: the third slice begins at 0.25, where the
    // first ended.
    EXPECT_TRUE(same(VWX::PieGeometry::Slices({25, -5, 50}, 3, 100), Slices{{0, 0, 0.25}, {2, 0.25, 0.75}}));
    EXPECT_TRUE(same(VWX::PieGeometry::Slices({60, 60}, 2, 100), Slices{{0, 0, 0.6}, {1, 0.6, 1.2}})) << "overlaps";
    EXPECT_TRUE(same(VWX::PieGeometry::Slices({10, 20, 30}, 2, 100), Slices{{0, 0, 0.1}, {1, 0.1, 0.3}}))
        << "a value without a colour is not drawn";
    EXPECT_TRUE(VWX::PieGeometry::Slices({10, 20}, 2, 0).empty()) << "a total of 0 draws no slice";
    EXPECT_TRUE(VWX::PieGeometry::Slices({10, 20}, 2, NAN).empty());
    EXPECT_TRUE(same(VWX::PieGeometry::Slices({NAN, 50}, 2, 100), Slices{{1, 0, 0.5}}));

    // The first argument is the full turn and the second the part of it to draw. Both must be
    // above 0 and the part finite, but the part may exceed the whole.
    EXPECT_FALSE(VWX::PieGeometry::RingShown(52, 0, true));
    EXPECT_FALSE(VWX::PieGeometry::RingShown(52, -3, true));
    EXPECT_FALSE(VWX::PieGeometry::RingShown(0, 10, true));
    EXPECT_FALSE(VWX::PieGeometry::RingShown(52, 10, false));
    EXPECT_FALSE(VWX::PieGeometry::RingShown(52, INFINITY, true));
    EXPECT_TRUE(VWX::PieGeometry::RingShown(52, 60, true));
    // The ring starts at a quarter turn, and 26 of 52 adds half a turn.
    EXPECT_NEAR(VWX::PieGeometry::RingEndAngle(52, 26), M_PI / 2 + M_PI, 1e-12);
    EXPECT_GT(VWX::PieGeometry::RingEndAngle(52, 60), M_PI / 2 + 2 * M_PI) << "more than one turn";
}

TEST(DeviceStatsText, LegendLines)
{
    using namespace DeviceStatsText;
    DeviceStats s;
    s.kernel = 1;
    s.serial = 2;
    s.wifi = 3;
    s.trace = 4;
    s.game = 50;
    // 5.25 and 4.75 are exact in binary, so both are true ties at one decimal and round to the
    // even digit: 5.2 and 4.8.
    s.audio = 5.25;
    s.gc = 4.75;
    s.memAlloced = 100 * 1024;
    s.memReserved = 1536 + 200 * 1024;
    // System is the sum 1 + 2 + 3 + 4, and Idle is 100 less all seven shares, which add up to 70.
    // Free is 16384 KB less the 100 KB allocated; the reserved amount only feeds Max Used.
    const std::pair<Row, const char*> lines[] = {
        {System, "System: 10.0%"},      {Game, "Game: 50.0%"},          {Audio, "Audio: 5.2%"},
        {GC, "GC: 4.8%"},               {Idle, "Idle: 30.0%"},          {InUse, "In Use: 100.00 KB"},
        {MaxUsed, "Max Used: 201.50 KB"}, {Free, "Free: 16284.00 KB"},
    };
    for (const auto& [row, text] : lines)
        EXPECT_EQ(Legend(row, s), text);
    // The other shares still add up to 20, so the sum is 115 and Idle goes below zero instead of
    // stopping at 0.
    s.game = 95; // busier than the whole
    EXPECT_EQ(Legend(Idle, s), "Idle: -15.0%");
    EXPECT_EQ(FrameRateText(29.96), "FPS: 30.0");
    EXPECT_EQ(FrameRateText(-60), "FPS: -60.0");
    EXPECT_STREQ(kInitial[FPS], "FPS: -");
    EXPECT_STREQ(kColours[Free], "#a56de2");
}
