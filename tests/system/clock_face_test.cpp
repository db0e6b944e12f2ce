// The lock-screen clock: the word clock's sentences at the edges of hours,
// days, months and leap years, the analog face at noon and the digital
// clock's colours, and the locked device drawing the clock instead of the game.
#include "foundation/datetime.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDFrame.h"
#include "system/clock_face.h"
#include "system/settings.h"
#include "system_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using systest::SystemFixture;

// Weekdays run from 1 for Monday to 7 for Sunday. Nothing is checked against the date, so a case
// can pass month 0 or weekday 0 to reach the dashes in the sentence.
DateTime at(int year, int month, int day, int weekday, int hour, int minute)
{
    DateTime t{};
    t.year = (uint16_t)year;
    t.month = (uint8_t)month;
    t.day = (uint8_t)day;
    t.weekday = (uint8_t)weekday;
    t.hour = (uint8_t)hour;
    t.minute = (uint8_t)minute;
    return t;
}

// Reads one bit of the frame, 1 for white. The leftmost pixel is a byte's highest bit: x = 10 is
// byte 1, bit 5. Coordinates must lie inside the frame.
int pixel(int x, int y)
{
    LCDBitmap* b = LCD_getFrame()->bitmap;
    return (LCDBitmap_getPixelPlane(b)[y * b->rowbytes + x / 8] >> (7 - x % 8)) & 1;
}

TEST(ClockFace, TheWordClockSaysTheTimeInWords)
{
    // Minutes go to the nearest five, so 0:02 is still midnight and 9:26 is twenty-five past.
    // Rounding up can change the date: 23:58 on April 30th names May 1st, and February 28th leads
    // to the 29th in 2024 but to March 1st in 2023.
    struct Case {
        DateTime t;
        const char* sentence;
    } cases[] = {
        {at(2024, 6, 3, 1, 0, 2), "It's midnight on Monday, June 3rd."},
        {at(2024, 6, 3, 1, 12, 31), "It's half past noon on Monday, June 3rd."},
        {at(2024, 6, 3, 1, 13, 0), "It's one o'clock on Monday, June 3rd."},
        {at(2024, 6, 11, 2, 10, 45), "It's quarter to eleven on Tuesday, June 11th."},
        {at(2024, 6, 12, 3, 9, 26), "It's twenty-five minutes past nine on Wednesday, June 12th."},
        {at(2024, 6, 13, 4, 23, 40), "It's twenty to midnight on Thursday, June 13th."},
        {at(2024, 6, 22, 6, 11, 58), "It's noon on Saturday, June 22nd."},
        {at(2024, 2, 28, 3, 23, 59), "It's midnight on Thursday, February 29th."},
        {at(2023, 2, 28, 2, 23, 58), "It's midnight on Wednesday, March 1st."},
        {at(2023, 12, 31, 7, 23, 59), "It's midnight on Monday, January 1st."},
        {at(2024, 4, 30, 2, 23, 58), "It's midnight on Wednesday, May 1st."},
        {at(2024, 0, 21, 0, 7, 5), "It's five past seven on --, ------ 21st."},
    };
    char out[160];
    for (const Case& c : cases) EXPECT_STREQ(clockFace_sentence(&c.t, out, sizeof out), c.sentence);
}

TEST(ClockFace, NoonOnTheAnalogFaceHasTheHandsUpInBlackOnWhite)
{
    SystemFixture f;
    DateTime t = at(2024, 6, 3, 1, 12, 0);
    clockFace_drawAnalog(&t);
    EXPECT_EQ(pixel(10, 10), 1) << "white around the face from noon on";
    EXPECT_EQ(pixel(180, 121), 0) << "the face is black";
    EXPECT_EQ(pixel(236, 40), 1) << "the minute hand points up";
    EXPECT_EQ(pixel(236, 200), 0) << "and not down";
    // At noon no hand points right, so this spot shows the plain black face; the same spot is read
    // again at three o'clock.
    EXPECT_EQ(pixel(300, 121), 0);
    DateTime morning = at(2024, 6, 3, 1, 3, 0);
    clockFace_drawAnalog(&morning);
    EXPECT_EQ(pixel(10, 10), 0) << "black around the face before noon";
    EXPECT_EQ(pixel(236, 40), 0) << "the minute hand still points up, now black";
    EXPECT_EQ(pixel(300, 121), 0) << "the hour hand points at three";
    // The face itself is now white, which makes the black readings above the hands and not the
    // background.
    EXPECT_EQ(pixel(180, 121), 1);
}

TEST(ClockFace, TheDigitalClockIsWhiteOnBlackFromNoon)
{
    SystemFixture f;
    // Fixed here so that the drawing doesn't depend on the setting's default.
    settings_set24HourTime(0);
    DateTime t = at(2024, 6, 3, 1, 13, 5);
    clockFace_drawDigital(&t);
    EXPECT_EQ(pixel(5, 5), 0);
    // Counts over a box of 200 by 120 pixels in the middle. The low bound of 100 asks only that
    // something white was drawn, not for particular digits.
    int white = 0;
    for (int y = 60; y < 180; ++y)
        for (int x = 100; x < 300; ++x) white += pixel(x, y);
    EXPECT_GT(white, 100) << "the time drawn in white";
    DateTime morning = at(2024, 6, 3, 1, 9, 5);
    clockFace_drawDigital(&morning);
    EXPECT_EQ(pixel(5, 5), 1);
}

TEST(ClockFace, ALockedDeviceDrawsTheClockInsteadOfTheGame)
{
    SystemFixture f;
    systest::CGame game;
    // Static, so that the lambda can count without a capture.
    static int updates = 0;
    game.installUpdateOnInit = [](void*) {
        ++updates;
        return 1;
    };
    f.addCGame("/Games/L.vxx", "", &game);
    ASSERT_EQ(f.launch("/Games/L.vxx"), 0);
    settings_setLockScreenStyle(2);
    f.rt.runFrames(1);
    // Taken after a frame has run unlocked, so the checks below compare against a game that was
    // already updating.
    int before = updates;
    system_setDeviceLocked(1);
    // Three locked frames must add no update at all.
    f.rt.runFrames(3);
    EXPECT_EQ(updates, before);
    EXPECT_EQ(pixel(2, 2), 0) << "the word clock's black screen";
    system_setDeviceLocked(0);
    f.rt.runFrames(1);
    // Exactly one more: the frames spent locked are not made up for afterwards.
    EXPECT_EQ(updates, before + 1);
}

}  // namespace
