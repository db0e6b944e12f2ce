// Drawing of the system menu into the working frame, every frame while it
// is open: the dimmed game picture (or the game's menu image) on the left,
// the white panel with its slanted edge while animating, the rows sliding in
// at that slant, the XOR highlight, the volume bars, the screenshot iris and
// the status line.
#include "system/system_menu.h"
#include "system/system_menu_internal.h"

#include "system/system_assets.h"
#include "system/system_status.h"

#include "graphics/LCDBitmap.h"
#include "graphics/LCDFont.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDText.h"
#include "luahost/menu_items.h"

#include <string.h>

namespace {

// Paints one frame of the open menu from back to front: the left half, the iris, the white panel,
// the rows, the highlight and last the status line. systemMenu_draw reads everything from the
// shared state M and writes nothing back to it. The panel's position comes from two values, one
// for its top corner and one for its bottom corner, and whatever sits on the panel takes a
// horizontal offset from them. That is how text and highlight follow the slanted edge while it
// moves.
SystemMenuState& M = systemMenuState;

int roundi(double v) { return (int)(v < 0 ? v - 0.5 : v + 0.5); }

// Cuts long titles at the given width in a box 31 pixels high. The clip is cleared afterwards, not
// put back, so a clip set by the caller does not survive this call.
void drawClipped(LCDFrame* frame, LCDFont* font, const char* text, int x, int y, int width)
{
    if (font == nullptr || text == nullptr) return;
    LCDFrame_setScreenClipRect(frame, LCDIntRect{x, x + width, y, y + 31});
    LCD_drawText(frame, font, text, (int)strlen(text), kUTF8Encoding, x, y, kDrawModeCopy, 0, 0);
    LCDFrame_clearClipRect(frame);
}

void drawLeft(LCDFrame* frame, bool animating)
{
    LCDBitmap* picture = systemMenu_savedPicture();
    if (M.image != nullptr) {
        // The game picture is needed under the image only while things move. At rest an image
        // shifted left by 0 to 200 still covers columns 0 to 199, and the panel covers the rest.
        if (picture != nullptr && animating) LCD_drawBitmap(frame, picture, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
        LCD_drawBitmap(frame, M.image, -roundi(M.imageSlide.value), 0, kDrawModeCopy, kImageUnflipped, 1);
        return;
    }
    if (picture != nullptr) LCD_drawBitmap(frame, picture, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
    // At rest the level is fixed at one half and only the left 200 columns are filled, as the
    // panel hides the others. While animating, the panel may leave more of the screen open, so the
    // whole width is dimmed.
    double level = animating ? M.dim.value : 0.5;
    if (level <= 0.0) return;
    LCDPatternData pattern;
    system_ditherPattern(level, pattern);
    LCD_fillRect(frame, 0, 0, animating ? LCD_COLUMNS : 200, LCD_ROWS, (LCDColorValue)(uintptr_t)pattern);
}

// Bar i is 4 + 2 * i pixels high and all bars stand on the same bottom line. Level 0 draws none;
// level 11 draws heights 4 to 24, the last one ending at x + 174, the right edge of the row's
// text.
void drawVolume(LCDFrame* frame, int x, int y)
{
    if (LCDBitmap* icon = systemAssets_getPicture(kPictureVolume))
        LCD_drawBitmap(frame, icon, x + 100, y + 6, kDrawModeCopy, kImageUnflipped, 1);
    int bottom = y + 26;
    for (int i = 0; i < M.volume && i < kVolumeLevels; ++i) {
        int h = 4 + 2 * i;
        // Only the bar that is being animated is scaled, and only while its animator exists: bar
        // 3, 10 pixels high, is drawn 5 high at 0.5.
        if (i == M.barIndex && M.bar.a != nullptr) h = roundi(h * M.bar.value);
        if (h > 0) LCD_fillRect(frame, x + 120 + 5 * i, bottom - h, 4, h, kColorBlack);
    }
}

void drawItem(LCDFrame* frame, const SystemMenuItem* item, int x, int y)
{
    LCDFont* title = systemMenu_getTitleFont();
    if (item->kind == kMenuItemCheckmark) {
        // The title is clipped at 150 instead of 174 so that it stops short of the checkbox at x +
        // 154.
        drawClipped(frame, title, item->lowerTitle, x, y + 4, 150);
        LCDBitmap* box = systemAssets_getPicture(item->value ? kPictureCheckboxOn : kPictureCheckboxOff);
        if (box != nullptr) LCD_drawBitmap(frame, box, x + 154, y + 3 + 4, kDrawModeCopy, kImageUnflipped, 1);
        return;
    }
    drawClipped(frame, title, item->lowerTitle, x, y + 4, 174);
    if (item->kind == kMenuItemOptions) {
        const char* option = SystemMenuItem_optionTitle(item, item->value);
        LCDFont* font = systemMenu_getMessageFont();
        if (option != nullptr && font != nullptr) {
            int n = (int)strlen(option);
            // The width is measured first so that the option's text ends at x + 174 whatever its
            // length.
            int w = LCDFont_getTextWidth(font, option, n, kUTF8Encoding, 0, 0, nullptr);
            LCD_drawText(frame, font, option, n, kUTF8Encoding, x + 174 - w, y + 7, kDrawModeCopy, 0, 0);
        }
    }
}

void drawIris(LCDFrame* frame)
{
    double v = M.shot.value;
    // The closing fraction over the animator's run: 0 to 1 from 15 to 27, full until 73, back to 0
    // at 85, and 0 outside. At 21 it is 0.5, which gives a 200 x 120 ellipse around (100, 120),
    // the middle of the left half.
    double t = v >= 15 && v <= 27 ? (v - 15) / 12 : v > 27 && v < 73 ? 1 : v >= 73 && v <= 85 ? (85 - v) / 12 : 0;
    if (t <= 0) return;
    int w = roundi(400 * (1 - t)), h = roundi(240 * (1 - t));
    LCD_drawEllipseInRect(frame, 100 - w / 2, 120 - h / 2, w, h, 3, 0, 360, kColorBlack);
    // Fully closed, the ellipse has shrunk to nothing, so the left half is filled instead.
    if (t >= 1) LCD_fillRect(frame, 0, 0, 200, LCD_ROWS, kColorBlack);
}

}  // namespace

void systemMenu_draw(void)
{
    LCDFrame* frame = LCD_getFrame();
    bool animating = M.animation != 0;
    drawLeft(frame, animating);
    if (M.screenshotRunning) drawIris(frame);

    double panelOffset = M.panel.value;             // 0 when in place
    // M.panel already holds an offset, but M.line holds a screen position, so the resting place of
    // 200 is taken off.
    double lineOffset = M.line.value - 200.0;        // the bottom edge's offset
    int px = 200 + roundi(panelOffset), lx = 200 + roundi(lineOffset);
    int coords[8] = {px, 0, LCD_COLUMNS, 0, LCD_COLUMNS, LCD_ROWS, lx, LCD_ROWS};
    LCD_fillPolygon(frame, 4, coords, kColorWhite, kPolygonFillNonZero);
    LCD_drawLine(frame, px, 0, lx, LCD_ROWS, 2, kColorBlack, kLineCapStyleButt);

    PointerArray* items = systemMenu_peekGameItems();
    LCDFont* systemFont = systemAssets_getFont(kSystemFontMenuTitle);
    for (int r = 0; r < M.rowCount; ++r) {
        int y = systemMenu_rowY(r) + 1;
        // Interpolates between the top and bottom offsets by height. With 100 at the top and 200
        // at the bottom, a row at y = 120 moves by 150.
        int offset = roundi(panelOffset + (lineOffset - panelOffset) * (double)y / (double)LCD_ROWS);
        int x = 214 + offset;
        // The game's items come first, so the row number is also the index into the item list. The
        // count is checked because the list is read afresh each frame.
        if (M.rows[r] == kRowItem && items != nullptr && r < (int)items->count) {
            drawItem(frame, (const SystemMenuItem*)items->items[r], x, y);
            if (r == M.itemCount - 1) LCD_fillRect(frame, x, y + 33, 178, 2, kColorXOR);
        } else {
            drawClipped(frame, systemFont, M.titles[r], x, y + 4, 174);
            if (M.rows[r] == kRowVolume) drawVolume(frame, x, y);
        }
    }

    // Hidden while closing. It must come after the rows, since XOR inverts the text already drawn
    // under it.
    if (!animating || M.animation == 1) {
        int y = roundi(M.highlight.value);
        int offset = roundi(panelOffset + (lineOffset - panelOffset) * (double)y / (double)LCD_ROWS);
        int x = 206 + offset, w = 189, h = M.bouncing ? 31 : 33;
        // While A is held the box loses one pixel at the left, right and top and two at the
        // bottom.
        if (M.aHeld) {
            x += 1;
            y += 1;
            w = 187;
            h -= 3;
        }
        LCD_fillRoundRect(frame, x, y, w, h, 5, kColorXOR);
    }

    // The status line.
    int offset = roundi(lineOffset);
    // The status line lies near the bottom, so it takes the bottom edge's offset without
    // interpolation.
    systemStatus_drawClock(frame, 214 + offset, 215, M.frames % 50 < 25, kDrawModeCopy);
    systemStatus_drawBattery(frame, 398 + offset, 217, M.battery, M.charging, kDrawModeCopy);
}
