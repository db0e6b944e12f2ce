// Date and time conversions and the two date text parsers. All arithmetic
// on seconds is unsigned 32-bit (wrapping), as the device does it; the
// parsers read outside text (HTTP headers, service answers) and never read
// past its terminator.
#include "foundation/datetime.h"

#include <string.h>

// The device's time zone setting, in minutes east of UTC (installed at start; unset, UTC).
static int32_t (*timezoneOffsetHook)(void) = nullptr;

extern "C" void vx_setTimezoneOffsetHook(int32_t (*hook)(void)) { timezoneOffsetHook = hook; }

static int32_t timezoneOffset(void) { return timezoneOffsetHook ? timezoneOffsetHook() : 0; }

int vx_isLeapYear(int year) { return (year % 4) == 0; }

int vx_daysBeforeMonth(int month, int year)
{
    static const int before[12] = { 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334 };
    if (month < 1 || month > 12)
        return 0;
    return before[month - 1] + ((month >= 3 && vx_isLeapYear(year)) ? 1 : 0);
}

uint32_t vx_daysBeforeYear(int year)
{
    if (year <= 2000)
        return 0;
    uint32_t y = (uint32_t)(year - 2000);
    return 365u * y + (uint32_t)((year - 2001) / 4) + 1u;
}

EpochTime vx_dateFieldsToEpoch(int year, int month, int day, int hour, int minute, int second,
                               int millisecond, int offsetMinutes)
{
    EpochTime t = { 0, 0 };
    if (year < 2000)
        return t;
    uint32_t days = vx_daysBeforeYear(year) + (uint32_t)vx_daysBeforeMonth(month, year) + (uint32_t)day - 1u;
    t.seconds = days * 86400u + (uint32_t)hour * 3600u + (uint32_t)minute * 60u + (uint32_t)second
              + (uint32_t)offsetMinutes * 60u;
    t.microseconds = (int64_t)millisecond * 1000;
    return t;
}

EpochTime vx_dateTimeToEpoch(const DateTime* d)
{
    return vx_dateFieldsToEpoch(d->year, d->month, d->day, d->hour, d->minute, d->second, d->millisecond, 0);
}

EpochTime vx_localDateTimeToEpoch(const DateTime* d)
{
    EpochTime t = vx_dateTimeToEpoch(d);
    if (d->year < 2000)
        return t;
    t.seconds -= (uint32_t)timezoneOffset() * 60u;
    return t;
}

int vx_weekdayOfDate(int year, int month, int day)
{
    static const int table[12] = { 0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4 };
    int y = month <= 2 ? year - 1 : year;
    // Unchecked fields (a negative day from a parsed text) must still give
    // a weekday of 1 to 7: callers index weekday names with it.
    int w = ((y + y / 4 - y / 100 + y / 400 + table[month - 1] + day) % 7 + 7) % 7;
    return w == 0 ? 7 : w;
}

void vx_epochToDateTime(uint32_t seconds, int64_t microseconds, DateTime* out)
{
    int64_t days = (int64_t)seconds / 86400;
    int64_t secondsOfDay = (int64_t)seconds % 86400;
    out->hour = (uint8_t)(secondsOfDay / 3600);
    out->minute = (uint8_t)((secondsOfDay % 3600) / 60);
    out->second = (uint8_t)(secondsOfDay % 60);
    out->millisecond = (uint16_t)(microseconds / 1000);

    // The float estimate lands on the right year for 2000..2099: every leap
    // year's January 1st is an exact multiple of 365.25 days after the epoch.
    int year = (int)((float)days / 365.25f + 2000.0f);
    int64_t d = days;
    if (year > 2000)
        d -= vx_daysBeforeYear(year);
    int month = 12;
    for (int m = 1; m <= 11; ++m) {
        if (d < vx_daysBeforeMonth(m + 1, year)) {
            month = m;
            break;
        }
    }
    int day = (int)(d - vx_daysBeforeMonth(month, year) + 1);
    out->year = (uint16_t)year;
    out->month = (uint8_t)month;
    out->day = (uint8_t)day;
    out->weekday = (uint8_t)vx_weekdayOfDate(year, month, day);
}

void vx_epochToLocalDateTime(uint32_t seconds, int64_t microseconds, DateTime* out)
{
    int64_t shifted = (int64_t)seconds + (int64_t)timezoneOffset() * 60;
    // No times before the epoch: a negative offset larger than the time is ignored.
    uint32_t s = shifted < 0 ? seconds : (uint32_t)shifted;
    vx_epochToDateTime(s, microseconds, out);
}

int vx_compareDateTime(DateTime a, DateTime b)
{
    const unsigned av[6] = { a.year, a.month, a.day, a.hour, a.minute, a.second };
    const unsigned bv[6] = { b.year, b.month, b.day, b.hour, b.minute, b.second };
    for (int i = 0; i < 6; ++i) {
        if (av[i] != bv[i])
            return av[i] > bv[i] ? 1 : -1;
    }
    return 0;
}

// A small scanf for the two fixed formats: a blank matches any run of
// white space, "%Ns" and "%Nd" skip leading white space and read at most N
// characters (N 0: no limit), integers wrap at 32 bits. Returns the number
// of fields stored; stops at the first mismatch like sscanf.
static int isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

static int scanFields(const char* text, const char* format, void** fields)
{
    const char* s = text;
    int stored = 0;
    for (const char* f = format; *f; ++f) {
        if (isBlank(*f)) {
            while (isBlank(*s))
                ++s;
            continue;
        }
        if (*f != '%') {
            if (*s != *f)
                return stored;
            ++s;
            continue;
        }
        ++f;
        int width = 0;
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (*f++ - '0');
        while (isBlank(*s))
            ++s;
        if (*s == 0)
            return stored;
        if (*f == 's') {
            char* out = (char*)fields[stored];
            int n = 0;
            while (*s && !isBlank(*s) && (width == 0 || n < width))
                out[n++] = *s++;
            out[n] = 0;
        } else { // 'd'
            int n = 0;
            int negative = 0;
            if (*s == '-' || *s == '+') {
                negative = *s == '-';
                ++s;
                ++n;
            }
            if ((width != 0 && n >= width) || !(*s >= '0' && *s <= '9'))
                return stored;
            uint32_t v = 0;
            while (*s >= '0' && *s <= '9' && (width == 0 || n < width)) {
                v = v * 10u + (uint32_t)(*s++ - '0');
                ++n;
            }
            *(int*)fields[stored] = (int)(negative ? 0u - v : v);
        }
        ++stored;
    }
    return stored;
}

int vx_parseAsctimeDate(const char* text, DateTime* out)
{
    static const char* const months[12] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    static const char* const weekdays[7] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
    if (text == nullptr || out == nullptr)
        return 0;
    char weekdayName[4], monthName[4];
    int day, hour, minute, second, year;
    void* fields[7] = { weekdayName, monthName, &day, &hour, &minute, &second, &year };
    if (scanFields(text, "%3s %3s %d %d:%d:%d %d", fields) != 7)
        return 0;
    int month = 0, weekday = 0;
    for (int i = 0; i < 12; ++i)
        if (strcmp(monthName, months[i]) == 0)
            month = i + 1;
    for (int i = 0; i < 7; ++i)
        if (strcmp(weekdayName, weekdays[i]) == 0)
            weekday = i + 1;
    if (month == 0 || weekday == 0)
        return 0;
    out->year = (uint16_t)year;
    out->month = (uint8_t)month;
    out->day = (uint8_t)day;
    out->weekday = (uint8_t)weekday;
    out->hour = (uint8_t)hour;
    out->minute = (uint8_t)minute;
    out->second = (uint8_t)second;
    out->millisecond = 0;
    return 1;
}

int vx_parseISO8601DateTime(const char* text, DateTime* out)
{
    if (text == nullptr || out == nullptr)
        return 0;
    int year, month, day, hour, minute, second, fraction = 0;
    void* fields[7] = { &year, &month, &day, &hour, &minute, &second, &fraction };
    int n = scanFields(text, "%4d-%2d-%2dT%2d:%2d:%2d.%dZ", fields);
    if (n < 6)
        return 0;
    int millisecond = 0;
    if (n == 7) {
        const char* z = strchr(text, 'Z');
        if (z == nullptr)
            return 0;
        const char* dot = nullptr;
        for (const char* p = text; p < z; ++p)
            if (*p == '.')
                dot = p;
        if (dot == nullptr)
            return 0;
        long digits = (long)(z - dot - 1);
        if (digits == 1)
            millisecond = (int)((uint32_t)fraction * 100u);
        else if (digits == 2)
            millisecond = (int)((uint32_t)fraction * 10u);
        else {
            millisecond = fraction;
            for (long i = 3; i < digits; ++i)
                millisecond /= 10;
        }
    }
    // The month indexes the weekday table: anything outside 1..12 is refused.
    if (month < 1 || month > 12)
        return 0;
    out->year = (uint16_t)year;
    out->month = (uint8_t)month;
    out->day = (uint8_t)day;
    out->weekday = (uint8_t)vx_weekdayOfDate(year, month, day);
    out->hour = (uint8_t)hour;
    out->minute = (uint8_t)minute;
    out->second = (uint8_t)second;
    out->millisecond = (uint16_t)millisecond;
    return 1;
}
