// The access prompt. It is a frame override over the screen the system
// menu's save keeps; its answer is reported on the frame after the exit
// animation ends, from the system step, like the overlay's close.
#include "system/access_prompt.h"
#include "system/animator.h"
#include "system/system.h"
#include "system/system_assets.h"
#include "system/system_menu.h"
#include "system/system_menu_internal.h"
#include "system/system_sounds.h"

#include "foundation/buttons.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDFont.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDText.h"

#include <stdlib.h>
#include <string.h>

namespace {

// State of the single prompt. active holds from accessPrompt_show until finish or a reset; exiting
// is set when A is pressed, and closed when the exit move has ended. promptFrame sees closed on
// its next call and runs finish, which reports the answer. move is non-null only while the panel
// slides, and input waits for it to become null.
struct Prompt {
    bool active = false;
    bool exiting = false;
    bool closed = false;
    char* title = nullptr;
    char* message = nullptr;
    char* ok = nullptr;
    char* cancel = nullptr;
    AccessPromptCallback callback = nullptr;
    void* userdata = nullptr;
    bool selectedOK = true;
    int width = 256, height = 0, titleHeight = 0, messageHeight = 0, wrapWidth = 234;
    // The rate in force before the prompt opened, put back by finish.
    int refreshRate = 30;
    int openedAt = 0;
    // Top edge of the white panel in screen pixels; the start value of 270 lies below the
    // 240-pixel screen.
    double top = 270;
    Animator* move = nullptr;
};

Prompt P;

char* copy(const char* s) { return s ? strdup(s) : nullptr; }

void freeTexts(void)
{
    free(P.title);
    free(P.message);
    free(P.ok);
    free(P.cancel);
    P.title = P.message = P.ok = P.cancel = nullptr;
}

// Starts slowly and speeds up: halfway through the time only a quarter of the way is done. From 50
// to 260 over 240 ms, the value at 120 ms is 210 * 0.25 + 50 = 102.5.
double quadIn(double t, double b, double c, double d)
{
    double p = t / d;
    return c * p * p + b;
}

void onMove(Animator* a) { P.top = a->value; }
void onMoveDone(Animator* a, int, int, double endValue, double)
{
    // The last step of an animator calls only the finish callback and not the update, so the end
    // position has to be taken here.
    P.top = endValue;
    // The animator is freed as soon as this returns. A pointer kept in P.move would be freed a
    // second time by the next startMove, and promptFrame would go on ignoring the buttons.
    if (a == P.move) P.move = nullptr;
    if (P.exiting) P.closed = true;
}

// Replaces a running move with one that starts at the current position, so the panel does not
// jump.
void startMove(AnimatorEasing easing, double to, double ms)
{
    Animator_free(P.move);
    P.move = Animator_new(easing, onMove, onMoveDone, P.top, to, ms, 0);
    // Without an animator no finish callback will come. The panel goes straight to its target, and
    // an exit is marked closed at once, as the prompt would otherwise stay up for good.
    if (P.move == nullptr) {
        P.top = to;
        if (P.exiting) P.closed = true;
    }
}

int textHeight(LCDFont* font, const char* text, int width)
{
    if (font == nullptr || text == nullptr) return 0;
    return LCDFont_getTextHeightForMaxWidth(font, text, (int)strlen(text), kUTF8Encoding, width, kTextWrapWord, 0, 0);
}

// Sizes the panel from its texts. A title 100 wide gives the minimum width of 256 with the message
// wrapped at 234; a title 300 wide gives 322 and 300. The title is capped at 368, so the panel is
// at most 390 wide.
void layout(void)
{
    LCDFont* bold = systemAssets_getFont(kSystemFontBold);
    LCDFont* text = systemAssets_getFont(kSystemFontText);
    int titleWidth = 0;
    if (bold != nullptr && P.title != nullptr) {
        // The widest line of the title.
        for (const char* line = P.title; *line;) {
            const char* end = strchr(line, '\n');
            int n = end ? (int)(end - line) : (int)strlen(line);
            int w = LCDFont_getTextWidth(bold, line, n, kUTF8Encoding, 0, 0, nullptr);
            if (w > titleWidth) titleWidth = w;
            line += n + (end ? 1 : 0);
        }
    }
    if (titleWidth > 368) titleWidth = 368;
    P.width = titleWidth < 234 ? 256 : titleWidth + 22;
    P.wrapWidth = titleWidth > 234 ? titleWidth : 234;
    P.titleHeight = textHeight(bold, P.title, 368);
    P.messageHeight = textHeight(text, P.message, P.wrapWidth);
    // The 99 has to match the offsets in draw: the buttons end 89 pixels below the two text
    // heights, which leaves 10 beneath them.
    P.height = P.messageHeight + P.titleHeight + 99;
}

void drawCentred(LCDFrame* frame, LCDFont* font, const char* text, int left, int right, int top, int bottom,
                 LCDDrawMode mode)
{
    if (font == nullptr || text == nullptr) return;
    LCDFrame_drawText(frame, font, text, (int)strlen(text), kUTF8Encoding, mode, LCDIntRect_make(left, right, top, bottom),
                      0, 0, kTextWrapWord, kTextAlignCenter);
}

void drawButton(LCDFrame* frame, const char* label, int left, int right, int top, int bottom, bool selected)
{
    int w = right - left, h = bottom - top;
    LCD_fillRect(frame, left - 2, top - 2, w + 4, h + 4, kColorWhite);
    LCDFont* font = systemAssets_getFont(kSystemFontText);
    int lineHeight = font ? LCDFont_getHeight(font) : 0;
    int textTop = top + (h - lineHeight) / 2;
    if (selected) {
        // Blinks: 2 pixels larger during the second half of every 800 ms.
        int grow = (animators_now() - P.openedAt) % 800 >= 400 ? 2 : 0;
        LCD_fillRoundRect(frame, left - grow, top - grow, w + 2 * grow, h + 2 * grow, 4, kColorBlack);
        drawCentred(frame, font, label, left, right, textTop, bottom, kDrawModeNXOR);
    } else {
        // A black shape with a white one inset by 3 pixels leaves a 3-pixel outline.
        LCD_fillRoundRect(frame, left, top, w, h, 4, kColorBlack);
        LCD_fillRoundRect(frame, left + 3, top + 3, w - 6, h - 6, 2, kColorWhite);
        drawCentred(frame, font, label, left, right, textTop, bottom, kDrawModeCopy);
    }
}

void draw(void)
{
    LCDFrame* frame = LCD_getFrame();
    if (LCDBitmap* picture = systemMenu_savedPicture())
        LCD_drawBitmap(frame, picture, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
    int W = P.width, H = P.height;
    // x and y allow for the 3-pixel black border: at width 256 the border starts at 69 and the
    // white panel at 72. The half is added away from zero because the cast truncates, so 52.6
    // becomes 53 and -4.6 becomes -5.
    int x = (400 - W) / 2 - 3, y = (int)(P.top + (P.top < 0 ? -0.5 : 0.5));
    LCD_fillRoundRect(frame, x, y - 3, W + 6, H + 6, 4, kColorBlack);
    LCD_fillRoundRect(frame, x + 3, y, W, H, 4, kColorWhite);
    drawCentred(frame, systemAssets_getFont(kSystemFontBold), P.title, x + 14, x + W - 8, y + 18,
                y + P.titleHeight + 18, kDrawModeCopy);
    int mt = y + P.titleHeight + 29;
    drawCentred(frame, systemAssets_getFont(kSystemFontText), P.message, x + 14, x + W - 8, mt, mt + P.messageHeight,
                kDrawModeCopy);
    int A = P.titleHeight + P.messageHeight + 29;
    // Centres the pair of buttons. At width 256 this is 12, so cancel spans x + 16 to x + 127 and
    // OK x + 135 to x + 246, each 13 pixels from its side of the white panel.
    int E = (W - 232) / 2;
    if (P.cancel != nullptr) {
        drawButton(frame, P.cancel, x + E + 4, x + E + 115, y + A + 18, y + A + 60, !P.selectedOK);
        drawButton(frame, P.ok, x + E + 123, x + E + 234, y + A + 18, y + A + 60, P.selectedOK);
    } else {
        drawButton(frame, P.ok, x + 144, x + 256, y + A + 18, y + A + 60, true);
    }
}

// Takes what the callback needs, clears the prompt and gives back the screen and refresh rate, and
// only then calls back. The callback can therefore open another prompt, which starts afresh and
// records the restored rate.
void finish(void)
{
    AccessPromptCallback callback = P.callback;
    void* userdata = P.userdata;
    int answer = P.selectedOK ? 1 : 0;
    P.active = P.exiting = P.closed = false;
    P.callback = nullptr;
    freeTexts();
    systemMenu_restoreFrame(1);
    display_setRefreshRate((float)P.refreshRate);
    if (callback) callback(answer, userdata);
}

int promptFrame(void)
{
    if (P.closed) {
        finish();
        return 1;
    }
    // Buttons are ignored while the panel slides in or out, so a press cannot change the answer
    // once the exit has begun.
    if (P.move == nullptr && !P.exiting) {
        uint32_t current = 0, pushed = 0, released = 0;
        vx_getButtonState(&current, &pushed, &released);
        // Acts only when the selection really changes, so pressing Left on cancel makes no sound.
        // Without a cancel button the selection stays on OK.
        if (P.cancel != nullptr && (pushed & kButtonLeft) && P.selectedOK) {
            P.selectedOK = false;
            loadSoundData(1);
        } else if (P.cancel != nullptr && (pushed & kButtonRight) && !P.selectedOK) {
            P.selectedOK = true;
            loadSoundData(1);
        } else if (pushed & kButtonA) {
            loadSoundData(2);
            P.exiting = true;
            startMove(quadIn, 260, 240);
        }
    }
    draw();
    return 1;
}

}  // namespace

extern "C" {

void accessPrompt_show(const char* title, const char* message, const char* ok, const char* cancel,
                       AccessPromptCallback callback, void* userdata)
{
    // The old strings go before the new ones are copied, so the arguments must not point into the
    // prompt's own texts, such as the result of accessPrompt_message.
    freeTexts();
    P.title = copy(title);
    P.message = copy(message);
    P.ok = copy(ok ? ok : "OK");
    P.cancel = copy(cancel);
    P.callback = callback;
    P.userdata = userdata;
    P.selectedOK = true;
    layout();
    if (P.active) return;  // a newer request takes over the shown prompt
    P.active = true;
    P.exiting = P.closed = false;
    // Read only when a prompt opens. A request that takes over a shown prompt has returned by now,
    // so the 50 set below is never saved as the rate to restore.
    P.refreshRate = (int)display_getRefreshRate();
    display_setRefreshRate(50.0f);
    systemMenu_saveFrame(promptFrame);
    P.openedAt = animators_now();
    P.top = 270;
    // Centres the panel: at height 140 it travels from 270 to 50, and the easing carries it about
    // 22 pixels past that before it settles.
    startMove(Easing_backOut, (240 - P.height) / 2, 320);
    loadSoundData(4);
}

int accessPrompt_isActive(void) { return P.active ? 1 : 0; }

void accessPrompt_reset(void)
{
    // Left in the list, the animator would go on moving P.top and could mark a later prompt
    // closed.
    Animator_free(P.move);
    P.move = nullptr;
    P.active = P.exiting = P.closed = false;
    P.callback = nullptr;
    P.userdata = nullptr;
    freeTexts();
}

// The prompt owns the string. It is valid until the next show, the close or a reset, and null when
// there is no message.
const char* accessPrompt_message(void) { return P.message; }
int accessPrompt_selectedOK(void) { return P.selectedOK ? 1 : 0; }

}  // extern "C"
