// Date and time: seconds since 2000-01-01 00:00:00 UTC (the device epoch)
// to and from broken-down DateTime records, in UTC or in local time (the
// time-zone offset of the device settings), plus two date text parsers.
// Leap years are every fourth year: exact for 2000 to 2099, which is all the
// device cares about. Conversions keep 32-bit unsigned seconds.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The first eight bytes (year to second) are what C games exchange.
typedef struct DateTime {
    uint16_t year;       // 2000 or later
    uint8_t  month;      // 1 January .. 12
    uint8_t  day;        // from 1
    uint8_t  weekday;    // 1 Monday .. 7 Sunday
    uint8_t  hour;
    uint8_t  minute;
    uint8_t  second;
    uint16_t millisecond;
} DateTime;

// A point in time: whole seconds since 2000 plus the sub-second part.
typedef struct EpochTime {
    uint32_t seconds;
    int64_t  microseconds;
} EpochTime;

int vx_isLeapYear(int year);
// Days in the year before the first of the month; 0 for a month outside 1..12.
int vx_daysBeforeMonth(int month, int year);
// Days from 2000-01-01 to the first of January of the year (0 up to 2000).
uint32_t vx_daysBeforeYear(int year);

// No field is checked: out-of-range values add in. Years before 2000 give (0, 0).
EpochTime vx_dateFieldsToEpoch(int year, int month, int day, int hour, int minute, int second,
                               int millisecond, int offsetMinutes);
EpochTime vx_dateTimeToEpoch(const DateTime* utc);
EpochTime vx_localDateTimeToEpoch(const DateTime* local);
void vx_epochToDateTime(uint32_t seconds, int64_t microseconds, DateTime* out);
void vx_epochToLocalDateTime(uint32_t seconds, int64_t microseconds, DateTime* out);
// Local time follows this offset in minutes east of UTC (the device's time
// zone setting, installed at program start); unset, local time is UTC.
void vx_setTimezoneOffsetHook(int32_t (*hook)(void));

// 1 when a is later, -1 when earlier, 0 when equal (weekday and millisecond ignored).
int vx_compareDateTime(DateTime a, DateTime b);
// 1 to 7 (Monday to Sunday) for a date; the month must be 1..12.
int vx_weekdayOfDate(int year, int month, int day);

// "Sat Jan  1 00:00:00 2000"; 1 on success, 0 with the record untouched.
int vx_parseAsctimeDate(const char* text, DateTime* out);
// "2021-03-04T05:06:07.5Z" or without the fraction; 1 on success, 0 with the record untouched.
int vx_parseISO8601DateTime(const char* text, DateTime* out);

#ifdef __cplusplus
}
#endif
