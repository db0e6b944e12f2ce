// Date and time conversions and the date text parsers.
#include "foundation/datetime.h"

#include <gtest/gtest.h>

// Checks the conversion between seconds since 1 January 2000 and calendar fields in both
// directions, with and without a local offset in minutes, then date comparison and the parsers for
// asctime and ISO 8601 text. Table rows hold the expected fields, and expectDate compares them
// with a converted or parsed DateTime. Weekdays run from 1 for Monday to 7 for Sunday. The time
// zone offset is global state: the local time test changes it through the function declared here,
// and the fixture sets it back to 0 after each test.
extern "C" void settings_setTimezoneOffset(int32_t minutes);

namespace {

// The tables fill these by position, so the order of the members must stay year to millisecond,
// with the weekday after the day.
struct Fields {
    int year, month, day, weekday, hour, minute, second, millisecond;
};

Fields fieldsOf(const DateTime& d)
{
    return { d.year, d.month, d.day, d.weekday, d.hour, d.minute, d.second, d.millisecond };
}

// Uses EXPECT rather than ASSERT, so one run reports every field that differs.
void expectDate(const DateTime& d, Fields f)
{
    Fields g = fieldsOf(d);
    EXPECT_EQ(g.year, f.year);
    EXPECT_EQ(g.month, f.month);
    EXPECT_EQ(g.day, f.day);
    EXPECT_EQ(g.weekday, f.weekday);
    EXPECT_EQ(g.hour, f.hour);
    EXPECT_EQ(g.minute, f.minute);
    EXPECT_EQ(g.second, f.second);
    EXPECT_EQ(g.millisecond, f.millisecond);
}

class DateTimeTest : public ::testing::Test {
protected:
    void TearDown() override { settings_setTimezoneOffset(0); }
};

TEST_F(DateTimeTest, EpochToDateTime)
{
    // Unix times are turned into this epoch by subtracting 946684800, the Unix time of 1 January
    // 2000. That year is a leap year: day 59 is 29 February, day 60 = 31 + 29 is 1 March, and day
    // 366 starts 2001. One second before that, 999999 microseconds give 999 milliseconds, cut and
    // not rounded up.
    struct { uint32_t seconds; int64_t micro; Fields f; } cases[] = {
        { 0, 0, { 2000, 1, 1, 6, 0, 0, 0, 0 } },
        { 60 * 86400, 0, { 2000, 3, 1, 3, 0, 0, 0, 0 } },
        { 59 * 86400, 0, { 2000, 2, 29, 2, 0, 0, 0, 0 } },
        { 86400 * 366, 0, { 2001, 1, 1, 1, 0, 0, 0, 0 } },
        { 86400 * 366 - 1, 999999, { 2000, 12, 31, 7, 23, 59, 59, 999 } },
        { 1700000000u - 946684800u, 0, { 2023, 11, 14, 2, 22, 13, 20, 0 } },
        { 4102444800u - 946684800u - 1, 0, { 2099, 12, 31, 4, 23, 59, 59, 0 } },
    };
    for (auto& c : cases) {
        DateTime d;
        vx_epochToDateTime(c.seconds, c.micro, &d);
        SCOPED_TRACE(c.seconds);
        expectDate(d, c.f);
    }
}

TEST_F(DateTimeTest, RoundTripOverTheCentury)
{
    // The step is a week plus 3607 seconds, so the time of day drifts by an hour and 7 seconds
    // each round and the weekdays get their turn as well. The bound is the start of 2100.
    for (uint64_t s = 0; s < 4102444800u - 946684800u; s += 86400 * 7 + 3607) {
        DateTime d;
        vx_epochToDateTime((uint32_t)s, 0, &d);
        EpochTime t = vx_dateTimeToEpoch(&d);
        ASSERT_EQ(t.seconds, s);
        // The weekday worked out from the seconds must match the one worked out from the date
        // alone.
        ASSERT_EQ(d.weekday, vx_weekdayOfDate(d.year, d.month, d.day));
    }
}

TEST_F(DateTimeTest, ToEpoch)
{
    DateTime d = { 1999, 12, 31, 5, 23, 59, 59, 0 };
    EpochTime t = vx_dateTimeToEpoch(&d);
    // A date before 2000 cannot be expressed as unsigned seconds and becomes 0.
    EXPECT_EQ(t.seconds, 0u);
    EXPECT_EQ(t.microseconds, 0);
    d = { 2000, 1, 2, 0, 1, 2, 3, 456 };
    t = vx_dateTimeToEpoch(&d);
    // One whole day plus 01:02:03. The weekday passed in is 0, which is no valid weekday, and has
    // no effect on the result.
    EXPECT_EQ(t.seconds, 86400u + 3600 + 120 + 3);
    EXPECT_EQ(t.microseconds, 456000);
    // Fields are not checked: out-of-range values add in.
    t = vx_dateFieldsToEpoch(2000, 1, 1, 25, 0, 0, 0, 0);
    EXPECT_EQ(t.seconds, 25u * 3600);
    // The last argument is a number of minutes added to the result: 90 gives 5400 seconds.
    t = vx_dateFieldsToEpoch(2000, 1, 1, 0, 0, 0, 0, 90);
    EXPECT_EQ(t.seconds, 90u * 60);
    // January and February have 31 + 29 = 60 days in 2000 and 59 in 2001. Months outside 1 to 12
    // give 0.
    EXPECT_EQ(vx_daysBeforeMonth(3, 2000), 60);
    EXPECT_EQ(vx_daysBeforeMonth(3, 2001), 59);
    EXPECT_EQ(vx_daysBeforeMonth(13, 2000), 0);
    EXPECT_EQ(vx_daysBeforeMonth(0, 2000), 0);
    EXPECT_EQ(vx_daysBeforeYear(2001), 366u);
    // The leap year 2000, three common years, then the leap year 2004.
    EXPECT_EQ(vx_daysBeforeYear(2005), 366u + 3 * 365 + 366);
}

TEST_F(DateTimeTest, LocalTimeUsesTheOffsetButNeverGoesBeforeTheEpoch)
{
    settings_setTimezoneOffset(-60);
    DateTime d;
    vx_epochToLocalDateTime(100, 0, &d);
    // 100 - 3600 seconds would fall before the epoch, so the offset is not applied and the time
    // stays 00:01:40. With 3700 seconds the offset fits and leads to the same time.
    expectDate(d, { 2000, 1, 1, 6, 0, 1, 40, 0 });
    vx_epochToLocalDateTime(3700, 0, &d);
    expectDate(d, { 2000, 1, 1, 6, 0, 1, 40, 0 });
    settings_setTimezoneOffset(120);
    vx_epochToLocalDateTime(0, 0, &d);
    expectDate(d, { 2000, 1, 1, 6, 2, 0, 0, 0 });
    // The way back takes the offset off again: 02:00 local at +120 minutes is second 0.
    EpochTime t = vx_localDateTimeToEpoch(&d);
    EXPECT_EQ(t.seconds, 0u);
    d.year = 1999;
    EXPECT_EQ(vx_localDateTimeToEpoch(&d).seconds, 0u);
}

TEST_F(DateTimeTest, CompareIgnoresWeekdayAndMilliseconds)
{
    DateTime a = { 2020, 5, 6, 3, 7, 8, 9, 100 };
    DateTime b = a;
    b.weekday = 1, b.millisecond = 999;
    EXPECT_EQ(vx_compareDateTime(a, b), 0);
    struct { int field; } fields[] = { { 0 }, { 1 }, { 2 }, { 3 }, { 4 }, { 5 } };
    // Raises one field at a time and compares both ways round, so a field left out of the
    // comparison would show up as 0.
    for (auto f : fields) {
        DateTime later = a;
        switch (f.field) {
        case 0: later.year++; break;
        case 1: later.month++; break;
        case 2: later.day++; break;
        case 3: later.hour++; break;
        case 4: later.minute++; break;
        case 5: later.second++; break;
        }
        EXPECT_EQ(vx_compareDateTime(later, a), 1) << f.field;
        EXPECT_EQ(vx_compareDateTime(a, later), -1) << f.field;
    }
    DateTime c = a;
    c.year = 2021, c.month = 1; // the year decides before the month
    EXPECT_EQ(vx_compareDateTime(c, a), 1);
}

TEST_F(DateTimeTest, AsctimeParser)
{
    DateTime d;
    ASSERT_EQ(vx_parseAsctimeDate("Sat Jan  1 00:00:00 2000", &d), 1);
    expectDate(d, { 2000, 1, 1, 6, 0, 0, 0, 0 });
    ASSERT_EQ(vx_parseAsctimeDate("Mon Dec 25 13:14:15 2023", &d), 1);
    expectDate(d, { 2023, 12, 25, 1, 13, 14, 15, 0 });
    // The weekday comes from the text, not from the date.
    ASSERT_EQ(vx_parseAsctimeDate("Sun Jan  1 00:00:00 2000", &d), 1);
    EXPECT_EQ(d.weekday, 7);

    // A refused text must leave the caller's DateTime as it was, so d is compared byte for byte
    // with this copy after each failure.
    const DateTime before = d;
    const char* bad[] = {
        "sat Jan  1 00:00:00 2000", "Sat jan  1 00:00:00 2000", "Sat Jax  1 00:00:00 2000",
        "Sat Jan  1 00:00:00", "Sat Jan  1 00:00", "", "Saturday Jan 1 00:00:00 2000",
        "Sat Jan x1 00:00:00 2000", "Sat Jan 1 00-00-00 2000",
    };
    for (const char* text : bad) {
        EXPECT_EQ(vx_parseAsctimeDate(text, &d), 0) << text;
        EXPECT_EQ(memcmp(&d, &before, sizeof d), 0) << text;
    }
}

TEST_F(DateTimeTest, ISO8601Parser)
{
    // The fraction is scaled by its number of digits: .5 is 500 milliseconds, .05 is 50, and
    // digits past the third are cut, so .1234 is 123. The text carries no weekday, so the parser
    // has to work it out from the date.
    struct { const char* text; int result; Fields f; } cases[] = {
        { "2021-03-04T05:06:07.5Z", 1, { 2021, 3, 4, 4, 5, 6, 7, 500 } },
        { "2021-03-04T05:06:07.05Z", 1, { 2021, 3, 4, 4, 5, 6, 7, 50 } },
        { "2021-03-04T05:06:07.123Z", 1, { 2021, 3, 4, 4, 5, 6, 7, 123 } },
        { "2021-03-04T05:06:07.1234Z", 1, { 2021, 3, 4, 4, 5, 6, 7, 123 } },
        { "2021-03-04T05:06:07.123456Z", 1, { 2021, 3, 4, 4, 5, 6, 7, 123 } },
        { "2021-03-04T05:06:07Z", 1, { 2021, 3, 4, 4, 5, 6, 7, 0 } },
        { "2000-01-01T00:00:00", 1, { 2000, 1, 1, 6, 0, 0, 0, 0 } },
        { "2024-02-29T23:59:59.999Z", 1, { 2024, 2, 29, 4, 23, 59, 59, 999 } },
    };
    for (auto& c : cases) {
        DateTime d = {};
        ASSERT_EQ(vx_parseISO8601DateTime(c.text, &d), c.result) << c.text;
        SCOPED_TRACE(c.text);
        expectDate(d, c.f);
    }
}

TEST_F(DateTimeTest, ISO8601ParserRefusesBadTextAndMonthsOutsideTheYear)
{
    // Whole seconds may end without a Z, but a fraction may not. Months 0, 13, 99 and -1 are
    // refused even though the rest of the text is well formed.
    const char* bad[] = {
        "2021-03-04T05:06", "2021-03-04", "", "garbage", "2021-03-04T05:06:07.5", // fraction without Z
        "2021-00-04T05:06:07Z", "2021-13-04T05:06:07Z", "2021-99-04T05:06:07.5Z", "2021--1-04T05:06:07Z",
    };
    DateTime d = { 2010, 2, 3, 3, 4, 5, 6, 7 };
    const DateTime before = d;
    for (const char* text : bad) {
        EXPECT_EQ(vx_parseISO8601DateTime(text, &d), 0) << text;
        EXPECT_EQ(memcmp(&d, &before, sizeof d), 0) << text;
    }
    // The other fields are not checked, but the weekday stays a weekday.
    ASSERT_EQ(vx_parseISO8601DateTime("2021-02-31T25:61:61Z", &d), 1);
    // Day 31 of February and hour 25 are kept as written, not carried into the next month or day.
    EXPECT_EQ(d.day, 31);
    EXPECT_EQ(d.hour, 25);
    // Reads as year 0, month 3, day -4, far before the epoch. A plain remainder of a negative day
    // count could be negative, so the weekday is checked to lie within 1 to 7.
    ASSERT_EQ(vx_parseISO8601DateTime("0-3--4T5:6:4", &d), 1);
    EXPECT_GE(d.weekday, 1);
    EXPECT_LE(d.weekday, 7);
}

} // namespace
