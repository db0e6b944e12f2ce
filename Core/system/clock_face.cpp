// The lock-screen clock. Angles turn clockwise from 12 o'clock around the
// face's centre (236, 121); rotated points are rounded to whole pixels.
#include "system/clock_face.h"
#include "system/settings.h"
#include "system/system_assets.h"
#include "system/system_menu_internal.h"
#include "system/system_status.h"

#include "foundation/datetime.h"
#include "foundation/platform.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDFont.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDText.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// Draws the current local time on the 400 by 240 frame as digits, hands or a sentence.
// clockFace_draw reads the time once, updates the battery level in systemMenuState and passes the
// time to the style the settings name. Each style repaints the whole screen first and draws the
// status line last, in a mode that suits its background. The word style takes its text from
// clockFace_sentence and wraps it into a centred box. The clock keeps nothing of its own between
// frames.
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char* const kWeekdays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kHours[12] = {"midnight", "one", "two", "three", "four", "five",
                                "six",      "seven", "eight", "nine", "ten", "eleven"};

// Noon is tested before the table lookup because 12 % 12 would otherwise pick "midnight"; 0 and 24
// do give "midnight", and 13 gives "one". h must not be negative, since % keeps the sign.
const char* hourWord(int h)
{
    h %= 24;
    if (h == 12) return "noon";
    return kHours[h % 12];
}

// A month outside 1 to 12 falls through to 31, so nextDay checks the range before it relies on
// this.
int monthLength(int month, int year)
{
    if (month == 2) return year % 4 == 0 ? 29 : 28;
    return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

// Weekdays run from 1 (Monday) to 7 (Sunday), so 7 % 7 + 1 wraps to 1; a weekday out of range is
// left as it is. June 30 becomes July 1 and December 31 also raises the year, while an invalid
// month only has its day counted up.
void nextDay(DateTime* t)
{
    if (t->weekday >= 1 && t->weekday <= 7) t->weekday = (uint8_t)(t->weekday % 7 + 1);
    if (t->month >= 1 && t->month <= 12 && t->day >= monthLength(t->month, t->year)) {
        t->day = 1;
        if (t->month == 12) {
            t->month = 1;
            ++t->year;
        } else {
            ++t->month;
        }
    } else {
        ++t->day;
    }
}

void ordinal(int day, char* out, size_t size)
{
    const char* suffix = "th";
    // Whole day numbers are compared, not last digits, so 11, 12 and 13 keep "th".
    if (day == 1 || day == 21 || day == 31) suffix = "st";
    else if (day == 2 || day == 22) suffix = "nd";
    else if (day == 3 || day == 23) suffix = "rd";
    snprintf(out, size, "%i%s", day, suffix);
}

int drawTextWidth(LCDFont* font, const char* s, int n, int tracking)
{
    return font ? LCDFont_getTextWidth(font, s, n, kUTF8Encoding, tracking, 0, nullptr) : 0;
}

// A point of a hand rotated by degrees around the centre.
void rotate(int x, int y, double degrees, int* outX, int* outY)
{
    // Screen y grows downwards, so this matrix turns clockwise for positive degrees. The point
    // (236, 31) at 90 degrees has dx 0 and dy -90 and lands on (326, 121), which is 3 o'clock.
    double r = degrees * M_PI / 180.0;
    double dx = x - 236, dy = y - 121;
    double c = cos(r), s = sin(r);
    *outX = (int)lround(236 + dx * c - dy * s);
    *outY = (int)lround(121 + dx * s + dy * c);
}

void drawHand(LCDFrame* frame, int tip, int shoulder, double degrees, LCDColorValue colour)
{
    // The hand pointing at 12: 6 pixels wide from the centre up to the shoulder, then narrowing to
    // 4 at the tip. A smaller tip value makes a longer hand: 31 reaches 90 pixels from the centre,
    // 54 reaches 67. The last point repeats the first to close the outline.
    const int shape[8][2] = {{233, shoulder}, {234, tip}, {236, tip}, {238, tip},
                             {239, shoulder}, {239, 121}, {233, 121}, {233, shoulder}};
    int coords[16];
    for (int i = 0; i < 8; ++i) rotate(shape[i][0], shape[i][1], degrees, &coords[2 * i], &coords[2 * i + 1]);
    LCD_fillPolygon(frame, 8, coords, colour, kPolygonFillNonZero);
}

void fillScreen(LCDFrame* frame, bool black)
{
    LCDFrame_setBackgroundColor(frame, black ? kColorBlack : kColorWhite);
    LCD_fillRect(frame, 0, 0, 400, 240, black ? kColorBlack : kColorWhite);
}

}  // namespace

extern "C" {

const char* clockFace_sentence(const DateTime* time, char* out, int size)
{
    // Works on a copy, so that rolling over to the next day leaves the caller's time alone.
    DateTime t = *time;
    int h = t.hour % 24, m = t.minute;
    const char *a = "", *gap = "", *b = "";
    // The last two minutes count as the next full hour. 23:58 on June 30 reads as midnight on July
    // 1, so the date has to move with the hour.
    if (m >= 58) {
        if (h == 23) nextDay(&t);
        h = (h + 1) % 24;
        m = 0;
    }
    if (m <= 3) {
        a = hourWord(h);
        // "midnight" and "noon" stand alone; the other hours take "o'clock".
        if (h != 0 && h != 12) {
            gap = " ";
            b = "o'clock";
        }
    } else if (m <= 33) {
        // Each phrase covers the minutes around its mark: 4 to 7 is "five past", 13 to 18 "quarter
        // past", 29 to 33 "half past".
        a = m <= 7 ? "five past" : m <= 12 ? "ten past" : m <= 18 ? "quarter past" : m <= 23 ? "twenty past"
          : m <= 28 ? "twenty-five minutes past" : "half past";
        gap = " ";
        b = hourWord(h);
    } else {
        a = m <= 38 ? "twenty-five minutes to" : m <= 42 ? "twenty to" : m <= 47 ? "quarter to" : m <= 52 ? "ten to"
                                                                                                       : "five to";
        gap = " ";
        // From minute 34 on the coming hour is named, but the date stays: 23:45 on a Monday is
        // "quarter to midnight on Monday".
        b = hourWord((h + 1) % 24);
    }
    const char* weekday = t.weekday >= 1 && t.weekday <= 7 ? kWeekdays[t.weekday - 1] : "--";
    const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "------";
    char day[16];
    ordinal(t.day, day, sizeof day);
    snprintf(out, (size_t)size, "It's %s%s%s on %s, %s %s.", a, gap, b, weekday, month, day);
    return out;
}

void clockFace_drawStatus(int mode)
{
    float level = platform_getBatteryPercentage() / 100.0f;
    systemStatus_drawBattery(LCD_getFrame(), 402, 217, level, platform_getPowerFlags() != 0, (LCDDrawMode)mode);
}

void clockFace_drawDigital(const DateTime* t)
{
    LCDFrame* frame = LCD_getFrame();
    bool afternoon = t->hour >= 12;
    fillScreen(frame, afternoon);
    char text[16];
    // The 12-hour form shows hours 0 and 12 as 12 and has no leading zero: 13:05 becomes "1:05".
    // Only the background, black from noon on, tells the halves of the day apart.
    if (settings_get24HourTime()) snprintf(text, sizeof text, "%02i:%02i", t->hour, t->minute);
    else snprintf(text, sizeof text, "%i:%02i", t->hour % 12 == 0 ? 12 : t->hour % 12, t->minute);
    if (LCDFont* font = systemAssets_getFont(kSystemFontDigital)) {
        int n = (int)strlen(text);
        int w = drawTextWidth(font, text, n, 0);
        int h = LCDFont_getHeight(font);
        LCD_drawText(frame, font, text, n, kUTF8Encoding, (400 - w) / 2, (240 - h) / 2, kDrawModeNXOR, 0, 0);
    }
    clockFace_drawStatus(afternoon ? kDrawModeInverted : kDrawModeCopy);
}

void clockFace_drawAnalog(const DateTime* t)
{
    LCDFrame* frame = LCD_getFrame();
    bool afternoon = t->hour >= 12;
    // Screen and face have opposite colours: a white face on black before noon, a black face on
    // white after it.
    fillScreen(frame, !afternoon);
    LCDColorValue face = afternoon ? kColorBlack : kColorWhite;
    LCDColorValue hands = afternoon ? kColorWhite : kColorBlack;
    // The disc's radius is 103, which puts its middle at (236, 121), the point the hands turn
    // around.
    LCD_fillEllipseInRect(frame, 133, 18, 206, 206, face, 0, 360);
    static const LCDPatternData kStripes = {0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00,
                                            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // The hour hand moves 30 degrees an hour plus half a degree a minute, so 3:30 gives 105. Its
    // colour argument carries the address of the pattern instead of a solid colour.
    drawHand(frame, 54, 57, (t->hour % 12) * 30.0 + t->minute * 0.5, (LCDColorValue)(uintptr_t)kStripes);
    drawHand(frame, 31, 34, t->minute * 6.0 + t->second * 0.1, hands);
    LCD_fillEllipseInRect(frame, 233, 118, 6, 6, hands, 0, 360);
    // The date and the status line follow the screen's colour, not the face's, hence the opposite
    // choice to the digital style.
    LCDDrawMode mode = afternoon ? kDrawModeCopy : kDrawModeInverted;
    if (LCDFont* font = systemAssets_getFont(kSystemFontText)) {
        char date[32];
        snprintf(date, sizeof date, "%s %02i", t->month >= 1 && t->month <= 12 ? kMonths[t->month - 1] : "------",
                 t->day);
        LCD_drawText(frame, font, date, (int)strlen(date), kUTF8Encoding, 12, 215, mode, 0, 0);
    }
    clockFace_drawStatus(mode);
}

void clockFace_drawWords(const DateTime* t)
{
    LCDFrame* frame = LCD_getFrame();
    fillScreen(frame, true);
    char sentence[160];
    clockFace_sentence(t, sentence, sizeof sentence);
    LCDFont* font = systemAssets_getFont(kSystemFontBold);
    if (font != nullptr) {
        // At most 4 lines of at most 300 pixels, broken between words.
        const char* starts[4];
        int lengths[4], count = 0, widest = 0;
        const char* p = sentence;
        // Greedy wrapping: each pass takes as many whole words as fit and then skips the spaces at
        // the break. Text left after the fourth line is not drawn.
        while (*p && count < 4) {
            int n = 0, fit = 0;
            for (;;) {
                int end = n;
                while (p[end] && p[end] != ' ') ++end;
                // Measures from the line's start to the end of the next word. The first word is
                // accepted whatever its width, so every line takes some text and the outer loop
                // moves on. The tracking of -1 must match the one used for drawing.
                if (fit > 0 && drawTextWidth(font, p, end, -1) > 300) break;
                fit = end;
                if (!p[end]) break;
                n = end + 1;
            }
            // Lines are pointers into sentence with a length, not copies, so the buffer must stay
            // unchanged until they are drawn.
            starts[count] = p;
            lengths[count] = fit;
            int w = drawTextWidth(font, p, fit, -1);
            if (w > widest) widest = w;
            ++count;
            p += fit;
            while (*p == ' ') ++p;
        }
        int lineHeight = LCDFont_getHeight(font);
        int height = lineHeight * count;
        // The box leaves 28 pixels at each side of the widest line and 18 above and below the
        // text.
        int bx = (400 - widest) / 2 - 28, by = (240 - height) / 2 - 18;
        int bw = widest + 56, bh = height + 36;
        LCD_fillRect(frame, bx, by, bw, bh, kColorWhite);
        const int corners[4] = {kPictureCornerTopLeft, kPictureCornerTopRight, kPictureCornerBottomLeft,
                                kPictureCornerBottomRight};
        // The order of corners matters: odd indices go to the right edge, indices 2 and 3 to the
        // bottom. A missing picture leaves its corner square.
        for (int i = 0; i < 4; ++i) {
            LCDBitmap* c = systemAssets_getPicture(corners[i]);
            if (c == nullptr) continue;
            int cx = i % 2 == 0 ? bx : bx + bw - c->width;
            int cy = i < 2 ? by : by + bh - c->height;
            LCD_drawBitmap(frame, c, cx, cy, kDrawModeCopy, kImageUnflipped, 1);
        }
        // All lines share one left edge; only the block as a whole is centred.
        int x = (400 - widest) / 2, y = (240 - height) / 2 + 2;
        for (int i = 0; i < count; ++i)
            LCD_drawText(frame, font, starts[i], lengths[i], kUTF8Encoding, x, y + i * lineHeight, kDrawModeCopy, -1, 0);
    }
    clockFace_drawStatus(kDrawModeInverted);
}

void clockFace_draw(void)
{
    DateTime t;
    platform_getLocalDateTime(&t);
    systemMenuState.battery = platform_getBatteryPercentage() / 100.0f;
    switch (settings_getLockScreenStyle()) {
    case 1: clockFace_drawDigital(&t); break;
    case 2: clockFace_drawWords(&t); break;
    // Any other setting value falls back to the analog face.
    default: clockFace_drawAnalog(&t); break;
    }
}

}  // extern "C"
