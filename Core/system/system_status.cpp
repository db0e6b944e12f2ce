// The shared status line and the dimming dither. The clock and battery
// texts are short; their buffers are sized for any value they can hold.
#include "system/system_status.h"
#include "system/settings.h"
#include "system/system_assets.h"

#include "foundation/datetime.h"
#include "foundation/platform.h"
#include "graphics/LCDFont.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDText.h"

#include <stdio.h>
#include <string.h>

extern "C" {

// Draws the clock and the battery line into the given frame and builds the pattern used for
// dimming. Clock and battery percentage share one font; when it is null, the clock returns 0 and
// the battery leaves its text out. Both drawing functions return a horizontal measure to lay out
// from: the clock its width, the battery its left end. Nothing is kept between calls.
int systemStatus_drawClock(LCDFrame* frame, int x, int y, int colon, LCDDrawMode mode)
{
    LCDFont* font = systemAssets_getFont(kSystemFontClock);
    if (font == nullptr) return 0;
    DateTime t;
    platform_getLocalDateTime(&t);
    char text[16];
    if (settings_get24HourTime()) snprintf(text, sizeof text, "%02d%c%02d", t.hour, colon ? ':' : ' ', t.minute);
    else snprintf(text, sizeof text, "%d%c%02d", t.hour % 12 == 0 ? 12 : t.hour % 12, colon ? ':' : ' ', t.minute);
    int n = (int)strlen(text);
    LCD_drawText(frame, font, text, n, kASCIIEncoding, x, y, mode, 0, 0);
    return LCDFont_getTextWidth(font, text, n, kASCIIEncoding, 0, 0, nullptr);
}

// Works leftwards from right: the icon and then the percentage each move left by their width, and
// a missing picture takes no room. While charging, neither the level nor the percentage is drawn.
int systemStatus_drawBattery(LCDFrame* frame, int right, int y, float level, int charging, LCDDrawMode mode)
{
    LCDBitmap* icon = systemAssets_getPicture(charging ? kPictureCharging : kPictureBattery);
    int left = right;
    if (icon != nullptr) {
        left -= icon->width;
        LCD_drawBitmap(frame, icon, left, y, mode, kImageUnflipped, 1);
        if (!charging) {
            // The level: the inner bar cut back from the right.
            const int full = 14;
            // Rounds to whole columns: level 0.5 gives (int)7.5 = 7 columns kept and 7 painted
            // over. From 14 up nothing is painted.
            int shown = (int)(level * full + 0.5f);
            if (shown < 0) shown = 0;
            if (shown < full)
                LCD_fillRect(frame, left + 2 + shown, y + 2, full - shown, 7,
                             mode == kDrawModeInverted ? kColorBlack : kColorWhite);
        }
    }
    if (!charging) {
        char text[16];
        int percent = (int)(level * 100.0f + 0.5f);
        snprintf(text, sizeof text, "%i%%", percent < 0 ? 0 : percent > 100 ? 100 : percent);
        if (LCDFont* font = systemAssets_getFont(kSystemFontClock)) {
            int n = (int)strlen(text);
            int w = LCDFont_getTextWidth(font, text, n, kASCIIEncoding, 0, 0, nullptr);
            left -= w + 3;
            LCD_drawText(frame, font, text, n, kASCIIEncoding, left, y - 2, mode, 0, 0);
        }
    }
    // left is not moved for this icon, so the returned end does not include it.
    if (network_getStatus() == 1)
        if (LCDBitmap* wifi = systemAssets_getPicture(kPictureWifi))
            LCD_drawBitmap(frame, wifi, left - 25, y, kDrawModeXOR, kImageUnflipped, 1);
    return left;
}

void system_ditherPattern(double level, LCDPatternData out)
{
    static const uint8_t kBayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    // Turns the level into a count of the 64 cells: 0.25 gives 16, so the cells holding 0 to 15
    // are drawn. Each value from 0 to 63 occurs once, so level 0 draws none and level 1 draws all.
    int threshold = (int)(level * 64.0 + 0.5);
    for (int y = 0; y < 8; ++y) {
        uint8_t mask = 0;
        for (int x = 0; x < 8; ++x)
            if (kBayer[y][x] < threshold) mask |= (uint8_t)(0x80 >> x);
        out[y] = 0;        // black where drawn
        out[8 + y] = mask;  // drawn only at the dither points
    }
}

}  // extern "C"
