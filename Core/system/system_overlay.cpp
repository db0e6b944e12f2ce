// System overlay. Opening waits for the deferred-callback queue, so a show
// from inside a game's update takes effect at the next frame; while open it
// is the frame override, and the game, its clocks, buttons and sound context
// are frozen by the pause. Texts are host memory; the icon copy lives on the
// game heap and is dropped by the immediate close before any launch.
#include "system/system_overlay.h"
#include "system/animator.h"
#include "system/localization.h"
#include "system/settings.h"
#include "system/system.h"
#include "system/system_assets.h"
#include "system/system_internal.h"
#include "system/system_sounds.h"
#include "system/system_status.h"

#include "foundation/buttons.h"
#include "foundation/platform.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDFont.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDText.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Shows one dialog at a time over the paused game. systemAlert_show stores the content and queues
// openOverlay, which saves the screen and frame settings and installs overlayFrame as the frame
// override. From then on overlayFrame draws each frame and watches for the Menu button;
// startClosing runs the panel out, and the panel's finish callback sets a flag that the next
// overlayFrame turns into restore and resume. The state is in O, with the moving positions in
// panelX, lineX and dimLevel, which the animators write and draw reads.
const char kHint[] = "Press \xE2\x8A\x99 Menu to close.";

struct Overlay {
    char* title = nullptr;
    LCDBitmap* icon = nullptr;
    char* lines[kOverlayMaxLines] = {};
    int lineCount = 0;
    bool active = false;
    // Set by the closing panel's finish callback and acted on by the next overlayFrame.
    bool closed = false;
    // While set, further low-battery notices are ignored, and connecting power closes the overlay
    // by itself.
    bool lowBatteryShown = false;
    int running = 0;  // animators of the current opening or closing
    Animator* panel = nullptr;
    Animator* line = nullptr;
    Animator* dim = nullptr;
    LCDBitmap* picture = nullptr;  // the game's screen when the overlay opened
    LCDFrameState frameState;
    float refreshRate = 30.0f;
    int crankSounds = 0;
    VXFrameOverride previousOverride = nullptr;
    int frames = 0;
    float battery = 1.0f;
};

Overlay O;

// Copies n bytes and adds the terminator, so s may be a slice of a longer text. The caller owns
// the result, which is null when memory runs out.
char* copyText(const char* s, size_t n)
{
    char* c = (char*)malloc(n + 1);
    if (c) {
        memcpy(c, s, n);
        c[n] = '\0';
    }
    return c;
}

void clearLines(void)
{
    for (char*& l : O.lines) {
        free(l);
        l = nullptr;
    }
    O.lineCount = 0;
}

// Without a font each byte counts as 8 pixels, so 26 bytes (208) fit the 215-pixel line and 27
// (216) do not.
int textWidth(LCDFont* font, const char* s, size_t n)
{
    return font ? LCDFont_getTextWidth(font, s, (int)n, kUTF8Encoding, 0, 0, nullptr) : (int)n * 8;
}

// Lines end at a line feed or before the word that would pass the width;
// the blank or line feed at a break is dropped, text past the fifth line too.
// A word wider than a whole line is cut between characters.
void breakText(const char* text)
{
    clearLines();
    if (text == nullptr) return;
    LCDFont* font = systemAssets_getFont(kSystemFontText);
    const char* p = text;
    while (*p != '\0' && O.lineCount < kOverlayMaxLines) {
        size_t end = 0;  // length of the line so far
        size_t i = 0;
        for (;;) {
            size_t wordEnd = i;
            while (p[wordEnd] != '\0' && p[wordEnd] != ' ' && p[wordEnd] != '\n') ++wordEnd;
            // Measures the whole line up to this word, not the word alone. At 8 pixels a byte, a
            // 20-letter word fits (160); with a blank and 10 more letters it is 248, so the line
            // ends at 20 and the second word starts the next one.
            if (textWidth(font, p, wordEnd) > kOverlayLineWidth) {
                if (end > 0) break;  // the word moves down
                // One word wider than a line (Japanese has no blanks): break
                // it before the first character that does not fit.
                size_t cut = 0;
                for (size_t c = 1; c <= wordEnd; ++c) {
                    // Bytes of the form 10xxxxxx continue a UTF-8 character, so a cut there would
                    // split it. The word's end is always a valid place to cut.
                    if (c < wordEnd && ((unsigned char)p[c] & 0xC0) == 0x80) continue;
                    // Needs cut above 0, so at least one character is taken even if it is too
                    // wide. Otherwise the outer loop would add empty lines without moving on.
                    if (cut > 0 && textWidth(font, p, c) > kOverlayLineWidth) break;
                    cut = c;
                }
                end = cut;
                break;
            }
            end = wordEnd;
            if (p[wordEnd] != ' ') break;
            i = wordEnd + 1;
        }
        // A failed copy leaves a null line that still counts; drawRightAligned skips it.
        O.lines[O.lineCount++] = copyText(p, end);
        p += end;
        // Drops just one blank or line feed, so an empty line survives: "a\n\nb" gives "a", "" and
        // "b".
        if (*p == ' ' || *p == '\n') ++p;
    }
}

// Also zeroes the count, because the Menu button and openOverlay are ignored while it is above
// zero.
void freeAnimators(void)
{
    Animator_free(O.panel);
    Animator_free(O.line);
    Animator_free(O.dim);
    O.panel = O.line = O.dim = nullptr;
    O.running = 0;
}

// Clears the pointer of the animator that ended, so that a later freeAnimators does not pass it to
// Animator_free.
void onFinish(Animator* a, int, int, double, double)
{
    if (a == O.panel) O.panel = nullptr;
    if (a == O.line) O.line = nullptr;
    if (a == O.dim) O.dim = nullptr;
    if (O.running > 0) --O.running;
}

// Only sets the flag. The screen is restored from overlayFrame, not from inside an animator's
// callback.
void onPanelClosed(Animator* a, int elapsed, int end, double value, double duration)
{
    onFinish(a, elapsed, end, value, duration);
    O.closed = true;
}

// Panel and line edge positions, the dimming level.
double panelX = 400, lineX = 400, dimLevel = 0;

// Copies the value out of the animator, so draw still has the last position once the animator is
// gone.
void onStep(Animator* a)
{
    if (a == O.panel) panelX = Animator_getValue(a);
    else if (a == O.line) lineX = Animator_getValue(a);
    else if (a == O.dim) dimLevel = Animator_getValue(a);
}

Animator* start(AnimatorEasing easing, AnimatorFinish finish, double from, double to, double ms, int delay)
{
    Animator* a = Animator_new(easing, onStep, finish, from, to, ms, delay);
    // Only an animator that exists is counted, since only that one can count down again in
    // onFinish.
    if (a) ++O.running;
    return a;
}

// Undoes what openOverlay changed except the pause, which each caller lifts in its own way.
void restore(void)
{
    LCDFrame* frame = LCD_getFrame();
    LCDFrame_restoreState(frame, &O.frameState);
    // The game's screen goes into both the working and the displayed frame, so a game that redraws
    // only parts of its screen finds the rest in place.
    if (O.picture) {
        LCD_drawBitmap(frame, O.picture, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
        LCD_drawBitmap(LCD_getDisplayFrame(), O.picture, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
        LCDBitmap_free(O.picture);
        O.picture = nullptr;
    }
    display_setRefreshRate(O.refreshRate);
    system_setCrankSoundsDisabled(O.crankSounds);
    system_setFrameOverride(O.previousOverride);
    O.previousOverride = nullptr;
    O.active = false;
    O.closed = false;
}

// Starts the panel and the dimming from their current values. The delays stagger the movement: the
// dimming starts at once, the panel after 100 ms and the line after 160 ms.
void startClosing(void)
{
    freeAnimators();
    O.panel = start(Easing_backOut, onPanelClosed, panelX, 240, 260, 100);
    O.line = start(Easing_backOut, onFinish, 160, 400, 260, 160);
    O.dim = start(Easing_quadOut, onFinish, dimLevel, 0, 310, 0);
    loadSoundData(7);
}

void drawRightAligned(LCDFrame* frame, LCDFont* font, const char* text, int right, int y)
{
    if (font == nullptr || text == nullptr) return;
    int n = (int)strlen(text);
    int w = LCDFont_getTextWidth(font, text, n, kUTF8Encoding, 0, 0, nullptr);
    LCD_drawText(frame, font, text, n, kUTF8Encoding, right - w, y, kDrawModeCopy, 0, 0);
}

void drawStatus(LCDFrame* frame, int offset)
{
    // The clock moves with the panel while the battery stays in place. At the 50 frames a second
    // set by openOverlay, the flag flips every half second.
    systemStatus_drawClock(frame, 170 + offset, 215, O.frames % 50 < 25, kDrawModeCopy);
    systemStatus_drawBattery(frame, 398, 217, O.battery, platform_getPowerFlags() != 0, kDrawModeCopy);
}

void draw(void)
{
    LCDFrame* frame = LCD_getFrame();
    // Repainted each frame, because the dimming and the panel are drawn over it and would
    // otherwise pile up.
    if (O.picture) LCD_drawBitmap(frame, O.picture, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
    if (dimLevel > 0.0) {
        LCDPatternData pattern;
        system_ditherPattern(dimLevel, pattern);
        LCD_fillRect(frame, 0, 0, 400, 240, (LCDColorValue)(uintptr_t)pattern);
    }
    int px = (int)(panelX + 0.5), lx = (int)(lineX + 0.5);
    int coords[8] = {px, 0, 400, 0, 400, 240, lx, 240};
    LCD_fillPolygon(frame, 4, coords, kColorWhite, kPolygonFillNonZero);
    LCD_drawLine(frame, px, 0, lx, 240, 2, kColorBlack, kLineCapStyleButt);
    // 160 is the panel's resting place. At the start panelX is 400, so the offset is 240 and text
    // that ends at 389 ends at 629, off the screen.
    int offset = px - 160;
    bool animating = O.running > 0;
    int textOffset = animating ? offset : 0;
    if (O.icon) LCD_drawBitmap(frame, O.icon, 349 + offset, 10, kDrawModeCopy, kImageUnflipped, 1);
    // With an icon the title ends at 338, 11 pixels before the icon's left edge at 349.
    drawRightAligned(frame, systemAssets_getFont(kSystemFontMenuTitle), O.title, (O.icon ? 338 : 389) + offset, 18);
    LCDFont* text = systemAssets_getFont(kSystemFontText);
    int lineHeight = text ? LCDFont_getHeight(text) : 14;
    for (int i = 0; i < O.lineCount; ++i) drawRightAligned(frame, text, O.lines[i], 389 + textOffset, 60 + i * lineHeight);
    drawRightAligned(frame, systemAssets_getFont(kSystemFontSmall), kHint, 389 + textOffset, 186);
    drawStatus(frame, offset);
}

int overlayFrame(void)
{
    // Tested first, so nothing of the overlay is drawn over the restored screen.
    if (O.closed) {
        restore();
        settings_save();
        O.lowBatteryShown = false;
        system_setGamePaused(0);
        return 1;
    }
    // Reads the battery on the first frame and then every 20 frames, or 0.4 seconds at 50 frames a
    // second.
    if (O.frames++ % 20 == 0) {
        O.battery = platform_getBatteryPercentage() / 100.0f;
        if (O.lowBatteryShown && platform_getPowerFlags() != 0 && O.running == 0) startClosing();
    }
    // Tests the button's state, not a new press, so Menu held during the opening closes the
    // overlay as soon as that ends. The running check also stops a second start if connecting
    // power has just begun the closing.
    if (vx_isButtonDown(kButtonMenu) && O.running == 0) startClosing();
    draw();
    return 1;
}

int openOverlay(void*)
{
    // A show while the overlay is open needs no second opening: systemAlert_show has already
    // replaced the content, which the next frame draws. Going on would save the overlay's own
    // screen and settings as the game's.
    if (O.active || O.running > 0) return 0;
    system_setGamePaused(1);
    O.crankSounds = system_setCrankSoundsDisabled(0);
    LCD_commitFrame();
    O.picture = LCDFrame_copyDisplayBitmap(LCD_getDisplayFrame());
    LCDFrame* frame = LCD_getFrame();
    // The game's state must be saved before the reset that gives the overlay a fresh one.
    LCDFrame_saveState(frame, &O.frameState);
    LCDFrame_reset(frame);
    O.refreshRate = display_getRefreshRate();
    display_setRefreshRate(50.0f);
    O.previousOverride = system_setFrameOverride(overlayFrame);
    O.active = true;
    O.closed = false;
    O.frames = 0;
    panelX = lineX = 400;
    dimLevel = 0;
    freeAnimators();
    O.panel = start(Easing_backOut, onFinish, 400, 160, 260, 0);
    O.line = start(Easing_backOut, onFinish, 400, 160, 260, 60);
    O.dim = start(Easing_quadOut, onFinish, 0, 0.5, 210, 0);
    loadSoundData(6);
    return 0;
}

}  // namespace

extern "C" {

// The content is replaced at once; only the opening waits in the queue. The old title is freed
// before the new one is copied, so title must not be the pointer from systemOverlay_title.
void systemAlert_show(const char* title, const char* text, LCDBitmap* icon)
{
    free(O.title);
    O.title = title ? copyText(title, strlen(title)) : nullptr;
    LCDBitmap_free(O.icon);
    O.icon = icon ? LCDBitmap_copy(icon) : nullptr;
    breakText(text);
    system_queueCallback(openOverlay, nullptr);
}

int systemOverlay_isActive(void) { return O.active ? 1 : 0; }
int systemOverlay_isAnimating(void) { return O.running > 0 ? 1 : 0; }

// The animated form only starts the closing and leaves the rest to overlayFrame. The immediate
// form restores the screen before it returns, and drops the content even if the overlay was not
// open.
void systemOverlay_close(int animated)
{
    if (animated) {
        if (O.active && O.running == 0) startClosing();
        return;
    }
    freeAnimators();
    if (O.active) {
        restore();
        if (system_getSuspendCount() > 0) system_suspend(0);
    }
    O.lowBatteryShown = false;
    free(O.title);
    O.title = nullptr;
    LCDBitmap_free(O.icon);
    O.icon = nullptr;
    clearLines();
}

void system_lowPowerAlert(void)
{
    // The flag is cleared when the overlay closes, so the notice cannot repeat while it is up but
    // can come again later.
    if (O.lowBatteryShown) return;
    O.lowBatteryShown = true;
    bool jp = system_getLanguage() == 1;
    systemAlert_show(jp ? "10%のバッテリー残量" : "10% Battery",
                     jp ? "Vantorixは間も無くシャットダウンします。充電してください。"
                        : "Vantorix is low on power and will shut down soon. Please plug in to charge.",
                     systemAssets_getPicture(kPictureLowBattery1));
}

void system_lowPowerCallback(void*) { system_lowPowerAlert(); }

int systemOverlay_lineCount(void) { return O.lineCount; }
const char* systemOverlay_line(int index) { return index >= 0 && index < O.lineCount ? O.lines[index] : nullptr; }
const char* systemOverlay_title(void) { return O.title; }

}  // extern "C"
