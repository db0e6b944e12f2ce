// System menu logic: opening and closing with their animators, input while
// open, the Menu-button gestures while closed, the exits, screenshots and
// the screen save and restore. Saves nest (the menu may open over an access
// prompt), so the saved screens are a stack; the menu always closes before
// the prompt below it can run again.
#include "system/system_menu.h"
#include "system/system_menu_internal.h"

#include "system/access_prompt.h"
#include "system/settings.h"
#include "system/system.h"
#include "system/system_internal.h"
#include "system/system_overlay.h"
#include "system/system_sounds.h"
#include "system/system_status.h"
#include "system/system_files.h"

#include "foundation/allocator.h"
#include "foundation/buttons.h"
#include "foundation/datetime.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDFrame.h"
#include "graphics/bitmap_file.h"
#include "luahost/menu_items.h"

#include <errno.h>
#include <initializer_list>
#include <stdio.h>
#include <string.h>

// Runs the menu as a small state machine that systemMenu_step advances: with the menu closed it
// watches the Menu button, with it open it handles input and draws. M holds the shared state;
// M.animation is 0 at rest, 1 while opening and 2 while closing, and input is ignored unless it is
// 0. Closing is done in two parts: startClosing runs the animations, whose end sets M.closedReady,
// and the next step restores the game's screen, runs the changed items and then carries out
// M.exit. Every screen saved by systemMenu_saveFrame is meant for one systemMenu_restoreFrame,
// last in, first out.
SystemMenuState systemMenuState;

namespace {

SystemMenuState& M = systemMenuState;

// The first index is the language chosen by systemMenu_setLabels, the second the enum below, so
// both rows must keep the enum's order.
const char* const kLabels[2][6] = {
    {"volume", "home", "settings", "catalog\xE2\x9C\xA8", "screenshot", "saved"},
    {"\xE3\x83\x9C\xE3\x83\xAA\xE3\x83\xA5\xE3\x83\xBC\xE3\x83\xA0", "\xE3\x83\x9B\xE3\x83\xBC\xE3\x83\xA0",
     "\xE8\xA8\xAD\xE5\xAE\x9A", "catalog\xE2\x9C\xA8",
     "\xE7\x94\xBB\xE9\x9D\xA2\xE3\x82\xB7\xE3\x83\xA7\xE3\x83\x83\xE3\x83\x88",
     "\xE4\xBF\x9D\xE5\xAD\x98\xE3\x81\x95\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F"},
};
enum { kLabelVolume, kLabelHome, kLabelSettings, kLabelCatalog, kLabelScreenshot, kLabelSaved };
int language = 0;

// ---- saved screens ----

struct SavedScreen {
    // Null means that no override was in place, so this save paused the game and its restore may
    // resume it.
    VXFrameOverride previousOverride;
    int crankSounds;
    float refreshRate;
    LCDFrameState frameState;
    LCDBitmap* display;  // the display image (the game's picture)
    LCDBitmap* working;  // the working frame's image, copied back whole
};
// systemMenu_saveFrame ignores a save beyond this depth.
enum { kMaxSaved = 4 };
SavedScreen saved[kMaxSaved];
int savedCount = 0;

void freeSaved(SavedScreen& s)
{
    LCDBitmap_free(s.display);
    LCDBitmap_free(s.working);
    s.display = s.working = nullptr;
}

// ---- animated values ----

void animUpdate(Animator* a) { ((MenuAnim*)a->userdata)->value = a->value; }

// The handle is cleared before onEnd runs, so a callback may start the same value again without
// stop freeing the finished animator.
void animFinish(Animator* a, int, int, double endValue, double)
{
    MenuAnim* m = (MenuAnim*)a->userdata;
    m->value = endValue;
    m->a = nullptr;
    if (m->onEnd) m->onEnd();
}

// Leaves the value where it is and does not itself call onEnd.
void stop(MenuAnim& m)
{
    Animator_free(m.a);
    m.a = nullptr;
}

// Replaces an animation already running on the value. The value takes its start at once, so a draw
// before the first update does not show the old one.
void start(MenuAnim& m, AnimatorEasing easing, double from, double to, double ms, int delay, void (*onEnd)(void) = nullptr)
{
    stop(m);
    m.value = from;
    m.onEnd = onEnd;
    m.a = Animator_new(easing, animUpdate, animFinish, from, to, ms, delay);
    if (m.a != nullptr) m.a->userdata = &m;
    else m.value = to;  // no memory: jump to the end, still act on it
    if (m.a == nullptr && onEnd) onEnd();
}

// M.hold is left out because it times the Menu button while the menu is closed; systemMenu_reset
// stops it separately.
void stopAll(void)
{
    for (MenuAnim* m : {&M.highlight, &M.panel, &M.line, &M.dim, &M.imageSlide, &M.bar, &M.shot}) stop(*m);
}

// ---- rows ----

bool bundleIs(const char* id)
{
    const char* b = vx_getCurrentBundleID();
    return b != nullptr && strcasecmp(b, id) == 0;
}

void addRow(MenuRow row, const char* title)
{
    // Rows past the limit are dropped. Only the title's pointer is kept, so a game item's title
    // must live as long as the menu shows it.
    if (M.rowCount >= kMenuMaxRows) return;
    M.rows[M.rowCount] = row;
    M.titles[M.rowCount] = title;
    ++M.rowCount;
}

// The game's items come first, so that a row number below M.itemCount is also the item's index;
// itemAt relies on this.
void buildRows(void)
{
    M.rowCount = 0;
    PointerArray* items = systemMenu_peekGameItems();
    M.itemCount = items ? (int)items->count : 0;
    if (M.itemCount > kMaxGameMenuItems) M.itemCount = kMaxGameMenuItems;
    for (int i = 0; i < M.itemCount; ++i) addRow(kRowItem, ((SystemMenuItem*)items->items[i])->lowerTitle);
    const char* const* L = kLabels[language];
    addRow(kRowVolume, L[kLabelVolume]);
    if (bundleIs("com.ormel.launcher")) {
        // While the launch animation is active the launcher's menu offers home in place of
        // settings and catalog.
        if (M.launchAnimation) {
            addRow(kRowHome, L[kLabelHome]);
        } else {
            addRow(kRowSettings, L[kLabelSettings]);
            if (system_isCatalogInstalled()) addRow(kRowCatalog, L[kLabelCatalog]);
        }
    } else if (bundleIs("com.ormel.setupintro") || bundleIs("com.ormel.setup")) {
        if (M.launchAnimation) addRow(kRowHome, L[kLabelHome]);
    } else {
        addRow(kRowHome, L[kLabelHome]);
    }
    addRow(kRowScreenshot, L[kLabelScreenshot]);
}

// Maps the setting's 0 to 255 onto levels 0 to 11, rounding to the nearest: 128 gives 5.52 and so
// level 6.
int volumeLevel(void) { return (int)((double)settings_getVolume() * 11.0 / 255.0 + 0.5); }
// The division rounds down by less than one unit, about 0.04 of a level, so volumeLevel finds the
// same level again: 6 is stored as 139, which reads as 5.996 and rounds to 6.
void setVolumeLevel(int level) { settings_setVolume(level * 255 / 11); }

void requestSwitch(const char* path)
{
    if (system_simHooks.requestGameSwitch) system_simHooks.requestGameSwitch(path, nullptr);
}

// ---- opening and closing ----

void lineDone(void) { M.animation = 0; }
// Only sets a flag. The real close waits for systemMenu_step, so no frame is restored and no item
// runs inside an animator's callback.
void panelClosed(void) { M.closedReady = true; }

void openMenu(void)
{
    if (M.open || M.animation != 0) return;
    // Must come before the refresh rate is changed, because it records the game's own rate for the
    // restore.
    systemMenu_saveFrame(nullptr);
    display_setRefreshRate(50.0f);
    M.volume = volumeLevel();
    buildRows();
    M.selected = 0;
    // The volume row starts out selected, wherever the game's items have pushed it.
    for (int i = 0; i < M.rowCount; ++i)
        if (M.rows[i] == kRowVolume) M.selected = i;
    M.exit = kExitNone;
    M.open = true;
    M.animation = 1;
    M.closedReady = false;
    M.pendingClose = false;
    M.resumeOnClose = true;
    M.crank = 0;
    M.sideDirection = 0;
    M.bouncing = false;
    M.screenshotSaved = false;
    M.frames = 0;
    M.barIndex = -1;
    M.highlight.value = systemMenu_rowY(M.selected);
    start(M.panel, Easing_backOut, 200, 0, 260, -50);
    // The end of this animation ends the opening: lineDone sets M.animation to 0, and until then
    // handleInput acts on nothing.
    start(M.line, Easing_backOut, 400, 200, 260, 60, lineDone);
    start(M.dim, Easing_quadOut, 0, 0.5, 210, 0);
    start(M.imageSlide, Easing_backOut, 0, M.imageOffset, 260, 60);
    loadSoundData(6);
    M.battery = platform_getBatteryPercentage() / 100.0f;
}

// Closes at once, without animation. It leaves M.exit and the changed items alone; systemMenu_step
// deals with those after its own call. The settings are saved here, so volume changes made in the
// menu are kept.
void closeNow(void)
{
    if (!M.open) return;
    M.open = false;
    M.animation = 0;
    M.closedReady = false;
    M.screenshotRunning = false;
    stopAll();
    systemMenu_restoreFrame(M.resumeOnClose ? 1 : 0);
    settings_save();
}

void startClosing(void)
{
    // Refused during an animation or a screenshot. The callers that set M.exit or M.pendingClose
    // are reached from handleInput, which has already ruled both out.
    if (!M.open || M.animation != 0 || M.screenshotRunning) return;
    M.animation = 2;
    start(M.panel, Easing_backOut, 0, 201, 260, 0, panelClosed);
    // No end callback here, so M.animation stays 2 and input stays blocked until closeNow resets
    // it.
    start(M.line, Easing_backOut, 200, 400, 260, 60);
    start(M.dim, Easing_quadOut, 0.5, 0, 210, 0);
    start(M.imageSlide, Easing_backOut, M.imageSlide.value, 0, 250, -120);
    // A chosen row has already played its own sound, which M.pendingClose marks.
    if (!M.pendingClose) loadSoundData(7);
}

// ---- input while open ----

void moveSelection(int delta)
{
    int next = M.selected + delta;
    // The selection does not wrap. Past either end the highlight starts 4 pixels beyond its row
    // and eases back: moving up from row 0 it runs from y - 4 to y.
    if (next < 0 || next >= M.rowCount) {
        loadSoundData(3);
        M.bouncing = true;
        double y = systemMenu_rowY(M.selected);
        start(M.highlight, Easing_backOut, y + 4 * delta, y, 100, 0, [] { M.bouncing = false; });
        return;
    }
    loadSoundData(delta > 0 ? 0 : 1);
    M.selected = next;
    // Starts from the highlight's present position, so a quick second move carries on from there
    // instead of jumping.
    start(M.highlight, Easing_backOut, M.highlight.value, systemMenu_rowY(next), 100, -50);
}

void changeVolume(int level)
{
    if (level < 0) level = 0;
    if (level > kVolumeLevels) level = kVolumeLevels;
    if (level == M.volume) return;
    // The bar that appears or disappears, counted from 0: going from 3 to 4 and from 4 to 3 both
    // give index 3. A jump from 3 to 11 animates only the last one, index 10.
    M.barIndex = level > M.volume ? level - 1 : M.volume - 1;
    M.volume = level;
    setVolumeLevel(level);
    if (level > 0) loadSoundData(7 + level);
    start(M.bar, Easing_backOut, 0, 1, 120, 0);
}

// Checks the list's present count as well as the one taken at opening, so a row whose item has
// since gone gives null.
SystemMenuItem* itemAt(int row)
{
    PointerArray* items = systemMenu_peekGameItems();
    if (items == nullptr || row < 0 || row >= (int)items->count || row >= M.itemCount) return nullptr;
    return (SystemMenuItem*)items->items[row];
}

void chooseItem(SystemMenuItem* item)
{
    loadSoundData(2);
    switch (item->kind) {
    case kMenuItemCheckmark: item->value = 1 - item->value; break;
    case kMenuItemOptions: {
        int n = SystemMenuItem_optionCount(item);
        // Steps to the next option and wraps: with 3 options, 2 becomes 0. An item without options
        // stays at 0 instead of dividing by zero.
        item->value = n > 0 ? (item->value + 1) % n : 0;
        break;
    }
    default: break;
    }
    // Only marks the item; systemMenu_runChangedItems is called once the menu has closed and the
    // game's screen is back.
    item->changed = 1;
    if (item->kind == kMenuItemPlain) {
        M.pendingClose = true;
        startClosing();
    }
}

void stepItem(SystemMenuItem* item, int delta)
{
    loadSoundData(delta < 0 ? 1 : 0);
    if (item->kind == kMenuItemCheckmark) {
        item->value = item->value ? 0 : 1;
        item->changed = 1;
    } else if (item->kind == kMenuItemOptions) {
        int n = SystemMenuItem_optionCount(item);
        // The remainder of a negative number is negative in C++, so n is added before the second
        // remainder: with n 3, value 0 and delta -1, -1 becomes 2.
        if (n > 0) item->value = ((item->value + delta) % n + n) % n;
        item->changed = 1;
    }
}

void screenshotStep(void)
{
    double v = M.shot.value;
    // Halfway through the animation the row turns into the saved label. As kRowNothing it no
    // longer reacts to A, so another screenshot from the menu needs it reopened.
    if (v >= 50 && !M.screenshotSaved) {
        M.screenshotSaved = true;
        for (int i = 0; i < M.rowCount; ++i)
            if (M.rows[i] == kRowScreenshot) {
                M.rows[i] = kRowNothing;
                M.titles[i] = kLabels[language][kLabelSaved];
            }
    }
}

void screenshotDone(void) { M.screenshotRunning = false; }

void startScreenshot(void)
{
    loadSoundData(19);
    // Set before start, which calls screenshotDone directly when it gets no animator; set
    // afterwards, the flag would stay on and block input and closing.
    M.screenshotRunning = true;
    M.screenshotSaved = false;
    start(M.shot, Easing_linear, 0, 100, 1400, -50, screenshotDone);
    // Takes the game's picture saved at opening, not the screen with the menu on it.
    if (LCDBitmap* picture = systemMenu_savedPicture()) systemMenu_takeScreenshot(picture);
}

void act(int row)
{
    if (row < 0 || row >= M.rowCount) return;
    switch (M.rows[row]) {
    case kRowItem:
        if (SystemMenuItem* item = itemAt(row)) chooseItem(item);
        break;
    case kRowHome:
    case kRowSettings:
    case kRowCatalog:
        loadSoundData(2);
        // Only records the destination; systemMenu_step switches once the closing animation is
        // over.
        M.exit = M.rows[row] == kRowHome ? kExitHome : M.rows[row] == kRowSettings ? kExitSettings : kExitCatalog;
        M.pendingClose = true;
        startClosing();
        break;
    case kRowScreenshot: startScreenshot(); break;
    default: break;
    }
}

void handleInput(void)
{
    uint32_t current = 0, pushed = 0, released = 0;
    vx_getButtonState(&current, &pushed, &released);
    M.aHeld = (current & kButtonA) != 0;
    if (M.animation != 0 || M.screenshotRunning) return;

    // Crank movement adds up, and more than 36 either way counts as one press. The rest is
    // dropped: 20 and then 20 make 40, one step down, and the sum starts again at 0.
    M.crank += system_getCrankChange();
    if (M.crank > 36.0f) {
        M.crank = 0;
        pushed |= kButtonDown;
    } else if (M.crank < -36.0f) {
        M.crank = 0;
        pushed |= kButtonUp;
    }
    if (pushed & kButtonDown) moveSelection(1);
    else if (pushed & kButtonUp) moveSelection(-1);

    // Read after the move, so a side button pushed in the same step acts on the newly selected
    // row.
    MenuRow row = M.selected < M.rowCount ? M.rows[M.selected] : kRowNothing;
    if (row == kRowVolume) {
        if (pushed & (kButtonLeft | kButtonRight)) {
            M.sideDirection = (pushed & kButtonRight) ? 1 : -1;
            M.sideSince = animators_now();
            changeVolume(M.volume + M.sideDirection);
        } else if (M.sideDirection != 0) {
            uint32_t button = M.sideDirection > 0 ? kButtonRight : kButtonLeft;
            // Letting go of the button ends the hold. After 300 on the animators' clock the volume
            // jumps to full or to 0; further steps change nothing, because changeVolume returns
            // when the level is the same.
            if (!(current & button)) M.sideDirection = 0;
            else if (animators_now() - M.sideSince >= 300) changeVolume(M.sideDirection > 0 ? kVolumeLevels : 0);
        }
    } else if (row == kRowItem) {
        if (SystemMenuItem* item = itemAt(M.selected)) {
            if (released & kButtonLeft) stepItem(item, -1);
            else if (released & kButtonRight) stepItem(item, 1);
        }
    }
    if (released & kButtonA) act(M.selected);
    else if ((released & kButtonB) || (pushed & kButtonMenu)) startClosing();
}

// ---- gestures while closed ----

void holdDone(void)
{
    // Marks the press as used before going home, so the later release does not open the menu.
    M.pressState = 2;
    systemMenu_goHome();
}

// 1 when the menu should open.
int handleMenuButton(void)
{
    // M.pressState follows one press: 0 before it, 1 while held with nothing done, 2 once a
    // gesture has used it. Only a release from 1, or a push noticed at the release, opens the
    // menu.
    bool held = vx_isButtonDown(kButtonMenu) != 0;
    // After a reset the button must be seen up once, so a press carried over from before does not
    // count.
    if (!M.armed) {
        if (!held) M.armed = true;
        return 0;
    }
    if (!held) {
        bool open = vx_buttonWasPushed(kButtonMenu) || M.pressState == 1;
        stop(M.hold);
        M.pressState = 0;
        return open ? 1 : 0;
    }
    uint32_t pushed = 0, released = 0;
    vx_takeSystemButtonEvents(&pushed, &released);
    int level = volumeLevel();
    if (pushed & (kButtonUp | kButtonRight)) {
        if (level < kVolumeLevels) setVolumeLevel(level + 1);
        stop(M.hold);
        M.pressState = 2;
    } else if (pushed & (kButtonDown | kButtonLeft)) {
        if (level > 0) setVolumeLevel(level - 1);
        stop(M.hold);
        M.pressState = 2;
    } else if (released & kButtonLock) {
        loadSoundData(19);
        // Commits first, so the copy also holds what was drawn since the last commit.
        LCD_commitFrame();
        if (LCDBitmap* shot = LCDFrame_copyDisplayBitmap(LCD_getDisplayFrame())) {
            systemMenu_takeScreenshot(shot);
            LCDBitmap_free(shot);
        }
        stop(M.hold);
        M.pressState = 2;
    } else if (M.pressState == 0) {
        M.pressState = 1;
        // The value stays at 0; the animator serves only as a timer that ends in holdDone.
        if (!M.open) start(M.hold, nullptr, 0, 0, 1600, 0, holdDone);
    }
    return 0;
}

// Characters a file name may not hold, and leading dots: '-' instead.
void safeComponent(char* s)
{
    // Leading lasts until the first character that is kept, so "..a.b" becomes "--a.b". Bytes from
    // 0x80 up pass, which leaves UTF-8 names whole.
    bool leading = true;
    for (unsigned char* p = (unsigned char*)s; *p; ++p) {
        if (*p == ':' || *p == '/' || *p == '\\' || *p < 0x20 || *p == 0x7F || (leading && *p == '.')) *p = '-';
        else leading = false;
    }
}

}  // namespace

// Rows are 31 pixels apart from 4 down, with a gap of 8 after the game's items: with two items,
// row 1 is at 35 and row 2 at 74.
int systemMenu_rowY(int row) { return 31 * row + 4 + (M.itemCount > 0 && row >= M.itemCount ? 8 : 0); }

// The picture still belongs to the stack, so callers must not free it. It is null when nothing is
// saved.
LCDBitmap* systemMenu_savedPicture(void) { return savedCount > 0 ? saved[savedCount - 1].display : nullptr; }

extern "C" {

int systemMenu_step(void)
{
    if (M.closedReady) {
        M.closedReady = false;
        MenuExit exit = M.exit;
        // On the way to the launcher the screen is restored without resuming the game; the other
        // exits resume it first.
        M.resumeOnClose = exit != kExitHome;
        closeNow();
        systemMenu_runChangedItems(systemMenu_peekGameItems());
        switch (exit) {
        case kExitHome: system_switchToLauncher(); break;
        case kExitSettings: requestSwitch("/System/Settings.vxx"); break;
        case kExitCatalog:
            if (system_hasCatalogInfo()) requestSwitch("/System/Catalog.vxx");
            else system_sendLuaEvent("catalogLaunchError");
            break;
        default: break;
        }
        return 1;
    }
    if (!M.open) {
        // Returns 0 when the menu has no part in this step; the Menu button is not looked at while
        // an overlay is active.
        if (systemOverlay_isActive()) return 0;
        if (!handleMenuButton()) return 0;
        openMenu();
        if (!M.open) return 0;
    }
    handleInput();
    if (M.screenshotRunning) screenshotStep();
    // Battery and power are read on the first of every 20 steps with the menu open.
    if (M.frames++ % 20 == 0) {
        M.battery = platform_getBatteryPercentage() / 100.0f;
        int power = platform_getPowerFlags();
        // Bit 0 counts as charging at once, bits 1 and 2 only from 95 percent up.
        M.charging = (power & 1) != 0 || ((power & 6) != 0 && M.battery >= 0.95f);
    }
    systemMenu_draw();
    return 1;
}

int systemMenu_isOpen(void) { return M.open ? 1 : 0; }
int systemMenu_animationState(void) { return M.animation; }
int systemMenu_rowCount(void) { return M.open ? M.rowCount : 0; }
const char* systemMenu_rowTitle(int row) { return M.open && row >= 0 && row < M.rowCount ? M.titles[row] : nullptr; }
int systemMenu_selectedRow(void) { return M.selected; }

void systemMenu_close(int animated)
{
    if (animated) {
        startClosing();
        return;
    }
    // The immediate close runs neither the changed items nor the chosen exit, and it also drops
    // the game's menu image.
    closeNow();
    LCDBitmap_free(M.image);
    M.image = nullptr;
}

void systemMenu_reset(void)
{
    if (!M.screenshotRunning) closeNow();
    // Repeats what closeNow clears, for the case where a running screenshot kept it from being
    // called.
    M.open = false;
    M.animation = 0;
    M.closedReady = false;
    M.screenshotRunning = false;
    stopAll();
    stop(M.hold);
    M.armed = false;
    M.pressState = 0;
    M.launchAnimation = false;
    LCDBitmap_free(M.image);
    M.image = nullptr;
    M.imageOffset = 0;
    accessPrompt_reset();
    while (savedCount > 0) freeSaved(saved[--savedCount]);
    // Comes after the menu is marked closed, since M.titles may still point into these items and
    // systemMenu_rowTitle gives them out only while it is open.
    systemMenu_freeGameItems();
}

void systemMenu_setLabels(int lang) { language = lang == 1 ? 1 : 0; }
void systemMenu_setLaunchAnimationActive(int flag) { M.launchAnimation = flag != 0; }

void vx_setMenuImage(LCDBitmap* bitmap, int xOffset)
{
    static bool warned = false;  // once per run
    // A picture of the wrong size is refused and the current image stays in place; null removes
    // the image.
    if (bitmap != nullptr && (bitmap->width != LCD_COLUMNS || bitmap->height != LCD_ROWS)) {
        if (!warned) system_sendHostMessage("Error: The image passed to setMenuImage() must be 400 x 240 pixels.\n");
        warned = true;
        return;
    }
    LCDBitmap* copy = bitmap ? LCDBitmap_copy(bitmap) : nullptr;
    LCDBitmap_free(M.image);
    M.image = copy;
    // Held within 0 to 200: -10 becomes 0 and 250 becomes 200. Without an image it is 0, so the
    // slide at opening moves nothing.
    M.imageOffset = xOffset < 0 ? 0 : xOffset > 200 ? 200 : xOffset;
    if (copy == nullptr) M.imageOffset = 0;
}

void systemMenu_saveFrame(VXFrameOverride override)
{
    if (savedCount >= kMaxSaved) return;
    SavedScreen& s = saved[savedCount++];
    s.previousOverride = system_setFrameOverride(override);
    // Only the outermost save pauses the game. This comes before the commit and the copies, so
    // whatever the pause handlers draw is part of the saved picture.
    if (s.previousOverride == nullptr) system_setGamePaused(1);
    s.crankSounds = system_setCrankSoundsDisabled(0);
    s.refreshRate = display_getRefreshRate();
    LCDFrame* frame = LCD_getFrame();
    LCD_commitFrame();
    s.display = LCDFrame_copyDisplayBitmap(LCD_getDisplayFrame());
    s.working = LCDBitmap_copy(frame->bitmap);
    LCDFrame_saveState(frame, &s.frameState);
    // The state is saved first; the reset then gives the menu or prompt a fresh drawing state
    // instead of the game's.
    LCDFrame_reset(frame);
}

void systemMenu_restoreFrame(int resume)
{
    if (savedCount <= 0) return;
    // The slot is already popped but still read below, so nothing may save another screen before
    // the last use of s.
    SavedScreen& s = saved[--savedCount];
    LCDFrame* frame = LCD_getFrame();
    LCDFrame_restoreState(frame, &s.frameState);
    if (s.working != nullptr)
        memcpy(LCDBitmap_getPixelPlane(frame->bitmap), LCDBitmap_getPixelPlane(s.working),
               (size_t)LCD_ROWSIZE * LCD_ROWS);
    // The pixels were copied in without a drawing call, so every row is marked as changed by hand.
    LCDFrame_markRowsDirty(frame, 0, LCD_ROWS);
    freeSaved(s);
    system_setCrankSoundsDisabled(s.crankSounds);
    display_setRefreshRate(s.refreshRate);
    system_setFrameOverride(s.previousOverride);
    // Comes last, so the game's resume handlers find their own frame, refresh rate and crank
    // setting in place.
    if (resume && s.previousOverride == nullptr) system_setGamePaused(0);
}

const char* systemMenu_screenshotPath(const char* gameName, const DateTime* t, char* out, int size)
{
    char name[256];
    snprintf(name, sizeof name, "%s", gameName ? gameName : "");
    safeComponent(name);
    char date[64];
    snprintf(date, sizeof date, " %d-%02d-%02d %02d.%02d.%02d.gif", t->year, t->month, t->day, t->hour, t->minute,
             t->second);
    // At most 255 characters in all; a cut name never ends inside a character.
    int room = 255 - (int)strlen("/Screenshots/") - (int)strlen(date);
    int n = (int)strlen(name);
    if (n > room) {
        // With a four-digit year, room is 255 - 13 - 24 = 218. The loop below steps back over
        // UTF-8 continuation bytes: if a three-byte character starts at 217, byte 218 is a
        // continuation and the cut moves to 217.
        n = room;
        while (n > 0 && ((unsigned char)name[n] & 0xC0) == 0x80) --n;
        name[n] = '\0';
    }
    snprintf(out, (size_t)size, "/Screenshots/%s%s", name, date);
    return out;
}

void systemMenu_takeScreenshot(LCDBitmap* bitmap)
{
    if (bitmap == nullptr) return;
    const char* name = system_getGameName();
    // A missing, empty or "(null)" name falls back to the bundle ID.
    if (name == nullptr || strcmp(name, "(null)") == 0 || name[0] == '\0') name = vx_getCurrentBundleID();
    DateTime t;
    platform_getLocalDateTime(&t);
    char path[300];
    systemMenu_screenshotPath(name ? name : "(null)", &t, path, sizeof path);
    SystemAccess scope;
    int result = vx_saveBitmap(bitmap, path, 1);
    FileStat st;
    const FileBackend* backend = vx_fileGetBackend();
    // The check is whether the file exists afterwards; the save's result is only printed.
    if (backend == nullptr || backend->stat(path, &st) != 0) printf("%d:%d, %s\n", result, vx_fileGetErrno(), path);
}

void systemMenu_goHome(void)
{
    if (bundleIs("com.ormel.launcher")) return;
    if (M.open) {
        M.resumeOnClose = true;
        closeNow();
    }
    system_setGamePaused(0);
    LCDFrame* frame = LCD_getFrame();
    for (int i = 0; i < 10; ++i) {
        double x = i / 10.0;
        LCDPatternData pattern;
        // Squaring makes the fade start slowly: 0, 0.01, 0.04 and so on to 0.81, with solid black
        // after the loop. Each pass commits and displays by itself, because the loop does not
        // return between passes.
        system_ditherPattern(x * x, pattern);
        LCD_fillRect(frame, 0, 0, LCD_COLUMNS, LCD_ROWS, (LCDColorValue)(uintptr_t)pattern);
        LCD_commitFrame();
        platform_display();
    }
    LCD_fillRect(frame, 0, 0, LCD_COLUMNS, LCD_ROWS, kColorBlack);
    LCD_commitFrame();
    platform_display();
    requestSwitch("/System/Launcher.vxx");
}

}  // extern "C"
