// The system menu in whole frames on a driven clock: Menu opens it over a
// paused game with the rows of the running bundle, the crank and the
// directions move the selection, items are chosen and stepped and their
// callbacks run once after the close, exits switch games, Menu held 1.6 s
// goes home (not in the launcher), Menu with a direction changes the
// volume, screenshots get safe names, and the menu image must be 400 x 240.
#include "foundation/buttons.h"
#include "foundation/datetime.h"
#include "foundation/platform.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDFrame.h"
#include "luahost/game_lua_state.h"
#include "luahost/menu_items.h"
#include "sim/sim.h"
#include "system/localization.h"
#include "system/settings.h"
#include "system/system_menu.h"
#include "system/system_sounds.h"
#include "system_test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using systest::CGame;
using systest::SystemFixture;

// Drives the system menu frame by frame: each test sets up a running game, injects button or crank
// input, advances this fake microsecond clock by 20 ms per frame, and then reads the menu's rows,
// sounds, pixels or the game path. Waiting is therefore counted in frames, and 50 of them make one
// second. The clock, the callback counters and the button state live outside the fixture and carry
// over from test to test, so tests reset what they depend on.
uint64_t nowUs = 7000000000ull;
uint64_t testClock(void) { return nowUs; }

// Paints the whole frame black, so any white pixel found later must come from the menu or its
// image.
int drawGame(void*)
{
    LCD_fillRect(LCD_getFrame(), 0, 0, 400, 240, kColorBlack);
    return 1;
}

// Launches one C game on the fake clock and offers the input and waiting helpers. The ASSERT
// checks inside the helpers return only from the helper itself; the calling test carries on after
// a failure.
struct MenuFixture : SystemFixture {
    CGame game;
    explicit MenuFixture(const std::string& path = "/Games/M.vxx", const std::string& info = "name=Menu Game\n")
    {
        // Installed before the launch, so the game and the menu see the fake time from their first
        // frame.
        platform_setSteadyClockSource(testClock);
        systest::writeSystemSounds(rt);
        game.installUpdateOnInit = drawGame;
        addCGame(path, info, &game);
        // EXPECT, since gtest's ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(launch(path), 0);
        frames(2);  // Menu has been seen up: the menu is armed
    }
    ~MenuFixture()
    {
        // A test may end with a button still down, as the hold that goes home does, and the next
        // fixture would start with it pressed.
        for (uint32_t b : {kButtonMenu, kButtonA, kButtonB, kButtonLeft, kButtonRight, kButtonUp, kButtonDown})
            vx_releaseButton(b);
        platform_setSteadyClockSource(nullptr);
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Time moves before the frame runs, so the frame already sees the new time: after n
            // calls exactly n * 20 ms have passed.
            nowUs += 20000;
            rt.runFrames(1);
        }
    }
    // A press and release between two frames.
    void tap(uint32_t button)
    {
        // Both edges arrive before the frame, so the press has to be remembered even though the
        // button is already up when the frame looks.
        vx_pressButton(button);
        vx_releaseButton(button);
        frames(1);
    }
    void openStill()
    {
        tap(kButtonMenu);
        ASSERT_TRUE(systemMenu_isOpen());
        // 400 ms is enough for the opening animation to end. In these tests state 0 means still, 1
        // opening and 2 closing.
        frames(20);
        ASSERT_EQ(systemMenu_animationState(), 0);
    }
    void closeAndWait()
    {
        tap(kButtonB);
        waitClosed();
    }
    // Frames until the menu has closed (the frame that acts on the exit).
    void waitClosed()
    {
        // The limit of 40 frames, 800 ms, turns a menu that does not close into a failure instead
        // of an endless loop.
        for (int i = 0; i < 40 && systemMenu_isOpen(); ++i) frames(1);
        ASSERT_FALSE(systemMenu_isOpen());
    }
    std::vector<std::string> rows()
    {
        std::vector<std::string> r;
        for (int i = 0; i < systemMenu_rowCount(); ++i) r.push_back(systemMenu_rowTitle(i));
        return r;
    }
    int events(int kind) const
    {
        int n = 0;
        for (auto& e : game.events) n += e.first == kind;
        return n;
    }
};

// Globals, because the menu takes plain function pointers and these tests pass null as userdata.
// The start value -1 is one a checkmark does not take, so it shows that onCheck has not run.
int checkCalls = 0, checkValue = -1, plainCalls = 0;
SystemMenuItem* checkItem = nullptr;
// Reads the value inside the callback, which proves that the item already holds its final value
// when it is told.
void onCheck(void*)
{
    ++checkCalls;
    checkValue = vx_getMenuItemValue(checkItem);
}
void onPlain(void*) { ++plainCalls; }
// Counts without touching an item, since removeAll may have removed them by the time this runs.
void onCount(void*) { ++checkCalls; }
void removeAll(void*)
{
    ++plainCalls;
    vx_removeAllMenuItems();
}

TEST(SystemMenu, OpensOnMenuOverAPausedGameWithItsRowsAndClosesOnB)
{
    MenuFixture f;
    const char* options[] = {"a", "b", "c"};
    ASSERT_NE(vx_addMenuItem("Restart", onPlain, nullptr), nullptr);
    ASSERT_NE(vx_addCheckmarkMenuItem("Sound", 1, nullptr, nullptr), nullptr);
    ASSERT_NE(vx_addOptionsMenuItem("Level", options, 3, nullptr, nullptr), nullptr);
    EXPECT_EQ(vx_addMenuItem("Fourth", nullptr, nullptr), nullptr) << "three items at most";

    f.tap(kButtonMenu);
    ASSERT_TRUE(systemMenu_isOpen());
    EXPECT_EQ(systemMenu_animationState(), 1);
    EXPECT_EQ(f.events(kEventPause), 1);
    EXPECT_EQ(systemSounds_current(), 6);
    EXPECT_FLOAT_EQ(display_getRefreshRate(), 50.0f);
    // The game's items come first, in the order they were added and in lower case, followed by the
    // system's rows.
    EXPECT_EQ(f.rows(), (std::vector<std::string>{"restart", "sound", "level", "volume", "home", "screenshot"}));
    // Three game items take rows 0 to 2, so volume is row 3.
    EXPECT_EQ(systemMenu_selectedRow(), 3) << "volume is selected";
    f.frames(20);
    EXPECT_EQ(systemMenu_animationState(), 0);
    f.rt.copyRows(true);
    int white = 0;
    // Looks at the right half of one line, 200 pixels, and wants more than half of them white.
    for (int x = 200; x < 400; ++x) white += f.rt.pixel(x, 200);
    EXPECT_GT(white, 100) << "the white panel on the right";

    f.closeAndWait();
    EXPECT_EQ(f.events(kEventResume), 1);
    EXPECT_EQ(plainCalls, 0) << "nothing was chosen";
    EXPECT_FLOAT_EQ(display_getRefreshRate(), 30.0f);
    // One more frame lets the game draw again before its picture is checked.
    f.frames(1);
    f.rt.copyRows(true);
    white = 0;
    for (int x = 200; x < 400; ++x) white += f.rt.pixel(x, 200);
    EXPECT_EQ(white, 0) << "the game's picture is back";
}

TEST(SystemMenu, TheRowsFollowTheRunningBundleAndTheLanguage)
{
    struct Case {
        const char* path;
        const char* info;
        bool catalog;
        bool launchAnimation;
        std::vector<std::string> rows;
    };
    // The rows depend on the bundle id, compared without regard to case, on whether the catalog is
    // installed, and on the launch animation. While that animation is active, even the launcher
    // and the setup intro get the ordinary game's rows.
    const std::vector<Case> cases = {
        {"/Games/G.vxx", "", false, false, {"volume", "home", "screenshot"}},
        {"/System/Launcher.vxx", "bundleid=com.ormel.launcher\n", false, false, {"volume", "settings", "screenshot"}},
        {"/System/Launcher.vxx", "bundleid=COM.ORMEL.LAUNCHER\n", true, false,
         {"volume", "settings", "catalog\xE2\x9C\xA8", "screenshot"}},
        {"/System/Launcher.vxx", "bundleid=com.ormel.launcher\n", true, true, {"volume", "home", "screenshot"}},
        {"/System/Setup.vxx", "bundleid=com.ormel.setup\n", false, false, {"volume", "screenshot"}},
        {"/System/SetupIntro.vxx", "bundleid=com.ormel.setupintro\n", false, true, {"volume", "home", "screenshot"}},
    };
    for (const Case& c : cases) {
        MenuFixture f(c.path, c.info);
        // Both the catalog and the animation flag are set after the launch, so the menu has to
        // look at them when it opens.
        if (c.catalog) f.rt.addBundle("/System/Catalog.vxx");
        systemMenu_setLaunchAnimationActive(c.launchAnimation);
        f.tap(kButtonMenu);
        EXPECT_EQ(f.rows(), c.rows) << c.path << " " << c.info;
        systemMenu_close(0);
    }
    MenuFixture f;
    system_setLanguage(1);
    f.tap(kButtonMenu);
    EXPECT_STREQ(systemMenu_rowTitle(0), "\xE3\x83\x9C\xE3\x83\xAA\xE3\x83\xA5\xE3\x83\xBC\xE3\x83\xA0");
    systemMenu_close(0);
    // The language is not part of the fixture, and other tests compare English titles.
    system_setLanguage(0);
}

TEST(SystemMenu, TheCrankMovesTheSelectionBy36DegreeSteps)
{
    MenuFixture f;
    platform_setCrankDocked(0);
    // The angle is set and two frames run before the menu opens, so 90 degrees is the resting
    // position and does not count as a turn.
    platform_setCrankAngle(90);
    f.frames(2);
    f.openStill();
    ASSERT_EQ(f.rows(), (std::vector<std::string>{"volume", "home", "screenshot"}));
    float angle = 90;
    // The platform takes an absolute angle, so the helper adds up the turns and gives each one its
    // own frame.
    auto crank = [&](float d) {
        angle += d;
        platform_setCrankAngle(angle);
        f.frames(1);
    };
    crank(30);
    EXPECT_EQ(systemMenu_selectedRow(), 0) << "30 degrees move nothing";
    // 30 + 10 = 40 degrees in total, past the 36 needed for one row.
    crank(10);
    EXPECT_EQ(systemMenu_selectedRow(), 1) << "a further 10 moves one row";
    EXPECT_EQ(systemSounds_current(), 0);
    crank(-37);
    EXPECT_EQ(systemMenu_selectedRow(), 0);
    f.tap(kButtonUp);
    EXPECT_EQ(systemMenu_selectedRow(), 0) << "the first row bounces";
    EXPECT_EQ(systemSounds_current(), 3) << "denial sound";
    // Three presses from row 0 give 1, 2 and 2 again: the last row does not wrap round either.
    f.tap(kButtonDown);
    f.tap(kButtonDown);
    f.tap(kButtonDown);
    EXPECT_EQ(systemMenu_selectedRow(), 2);
    systemMenu_close(0);
}

TEST(SystemMenu, ItemCallbacksRunOnceAfterTheCloseWithTheFinalValue)
{
    MenuFixture f;
    checkCalls = plainCalls = 0;
    checkItem = vx_addCheckmarkMenuItem("Music", 0, onCheck, nullptr);
    const char* options[] = {"easy", "normal", "hard"};
    SystemMenuItem* level = vx_addOptionsMenuItem("Level", options, 3, nullptr, nullptr);
    // Set by the game before the menu opens, so 2 is the value that later steps start from.
    vx_setMenuItemValue(level, 2);
    f.openStill();
    // Music is row 0, Level row 1 and volume, the selected row, is 2, so two presses up reach the
    // checkmark.
    f.tap(kButtonUp);  // the options item
    f.tap(kButtonUp);  // the checkmark
    ASSERT_EQ(systemMenu_selectedRow(), 0);
    // Three presses give 1, 0, 1. The value ends up changed, yet the callback must run once, not
    // three times.
    f.tap(kButtonA);
    f.tap(kButtonA);
    f.tap(kButtonA);
    EXPECT_EQ(vx_getMenuItemValue(checkItem), 1);
    EXPECT_EQ(checkCalls, 0) << "not while the menu is open";
    f.tap(kButtonDown);
    f.tap(kButtonRight);
    EXPECT_EQ(vx_getMenuItemValue(level), 0) << "2 stepped by +1 wraps to 0";
    f.tap(kButtonLeft);
    f.tap(kButtonLeft);
    EXPECT_EQ(vx_getMenuItemValue(level), 1) << "0 stepped by -1 wraps to 2, then 1";
    // Level has changed as well, from 2 to 1, but has no callback; the close must cope with that.
    f.closeAndWait();
    EXPECT_EQ(checkCalls, 1);
    EXPECT_EQ(checkValue, 1);
    // Opening again starts a new comparison: Music is still 1, but it has not changed since this
    // opening.
    f.openStill();
    f.closeAndWait();
    EXPECT_EQ(checkCalls, 1) << "unchanged items run nothing";
}

TEST(SystemMenu, ChoosingAPlainItemClosesTheMenuAndACallbackMayRemoveEveryItem)
{
    MenuFixture f;
    checkCalls = plainCalls = 0;
    // Two callbacks are due after this close, and one of them removes both items, so the menu
    // cannot rely on the item list while it runs them.
    vx_addMenuItem("Clear", removeAll, nullptr);
    vx_addCheckmarkMenuItem("Music", 0, onCount, nullptr);
    f.openStill();
    f.tap(kButtonUp);
    f.tap(kButtonA);  // the checkmark: changed
    f.tap(kButtonUp);
    f.tap(kButtonA);  // the plain item: closes
    EXPECT_EQ(systemMenu_animationState(), 2);
    EXPECT_NE(systemSounds_current(), 7) << "an action's close plays no close sound";
    f.waitClosed();
    EXPECT_EQ(plainCalls, 1);
    EXPECT_EQ(checkCalls, 1) << "the removal does not disturb the other changed item";
    EXPECT_EQ(systemMenu_getGameItems()->count, 0u);
}

TEST(SystemMenu, ExitsSwitchGamesAfterTheClose)
{
    {
        MenuFixture f;
        f.openStill();
        // Volume is selected at the opening, and one step down is home for a game but settings for
        // the launcher.
        f.tap(kButtonDown);
        f.tap(kButtonA);  // home
        f.waitClosed();
        EXPECT_STREQ(sim_getGamePath(), "/System/Launcher.vxx");
        EXPECT_EQ(f.events(kEventResume), 0) << "home does not resume the game";
    }
    {
        MenuFixture f("/System/Launcher.vxx", "bundleid=com.ormel.launcher\n");
        f.openStill();
        f.tap(kButtonDown);
        f.tap(kButtonA);  // settings
        f.waitClosed();
        EXPECT_STREQ(sim_getGamePath(), "/System/Settings.vxx");
    }
}

TEST(SystemMenu, CatalogWithoutItsInfoFileRaisesCatalogLaunchErrorAfterTheClose)
{
    // Uses the plain fixture because the error goes to a Lua function, while MenuFixture launches
    // a C game. The clock and the frame helper are therefore set up by hand here.
    SystemFixture f;
    platform_setSteadyClockSource(testClock);
    f.addLuaGame("/System/Launcher.vxx", "bundleid=com.ormel.launcher\nvxxversion=20000\n",
                 "failed = 0\n"
                 "function vantorix.update() end\n"
                 "function vantorix.catalogLaunchError() failed = failed + 1 end\n");
    // The directory alone is enough for the catalog row to appear, which makes four rows; the
    // failure comes only when the row is acted on.
    f.rt.temp().mkdirs("Disk/System/Catalog.vxx");  // installed, but no info file
    ASSERT_EQ(f.launch("/System/Launcher.vxx"), 0);
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            nowUs += 20000;
            f.rt.runFrames(1);
        }
    };
    frames(2);
    vx_pressButton(kButtonMenu);
    vx_releaseButton(kButtonMenu);
    // One frame to open and 20 for the animation, as in openStill.
    frames(21);
    ASSERT_EQ(systemMenu_rowCount(), 4);
    vx_pressButton(kButtonDown);
    vx_releaseButton(kButtonDown);
    frames(1);
    vx_pressButton(kButtonDown);
    vx_releaseButton(kButtonDown);
    frames(1);
    vx_pressButton(kButtonA);
    vx_releaseButton(kButtonA);
    // 600 ms covers the closing animation and the frame that then tries the launch.
    frames(30);
    EXPECT_FALSE(systemMenu_isOpen());
    lua_getglobal(gameLuaState, "failed");
    EXPECT_EQ(lua_tointeger(gameLuaState, -1), 1);
    // Pops the value that lua_getglobal pushed, leaving the Lua stack as it was.
    lua_pop(gameLuaState, 1);
    EXPECT_STREQ(sim_getGamePath(), "/System/Launcher.vxx") << "no switch";
    platform_setSteadyClockSource(nullptr);
}

TEST(SystemMenu, HoldingMenuGoesHomeReleasingEarlierOpensTheMenu)
{
    {
        MenuFixture f;
        vx_pressButton(kButtonMenu);
        f.frames(60);  // 1.2 s
        EXPECT_FALSE(systemMenu_isOpen());
        // The menu opens on the release, not on the press, because until then the press may still
        // become a hold.
        vx_releaseButton(kButtonMenu);
        f.frames(1);
        EXPECT_TRUE(systemMenu_isOpen()) << "released before the hold completed";
        systemMenu_close(0);
    }
    {
        MenuFixture f;
        vx_pressButton(kButtonMenu);
        // 82 * 20 ms = 1.64 s, just past the 1.6 s hold. Menu stays down here, and the fixture's
        // destructor releases it.
        f.frames(82);  // 1.64 s
        EXPECT_STREQ(sim_getGamePath(), "/System/Launcher.vxx");
    }
    {
        MenuFixture f("/System/Launcher.vxx", "bundleid=com.ormel.launcher\n");
        vx_pressButton(kButtonMenu);
        f.frames(100);
        EXPECT_EQ(f.events(kEventTerminate), 0) << "no switch was asked for";
        vx_releaseButton(kButtonMenu);
        f.frames(1);
        EXPECT_FALSE(systemMenu_isOpen()) << "a completed hold does not open the menu";
    }
}

TEST(SystemMenu, MenuWithADirectionChangesTheVolumeWithoutOpening)
{
    MenuFixture f;
    // Volume has levels 0 to 11, stored as 255 * level / 11 with the fraction dropped: level 4 is
    // 92, level 5 is 115 and level 6 is 139.
    settings_setVolume(255 * 5 / 11);
    vx_pressButton(kButtonMenu);
    f.frames(1);
    vx_pressButton(kButtonUp);
    f.frames(1);
    vx_releaseButton(kButtonUp);
    EXPECT_EQ(settings_getVolume(), 255 * 6 / 11);
    // Left lowers the volume during the gesture. Two separate presses take it from level 6 to 4,
    // one step each.
    vx_pressButton(kButtonLeft);
    f.frames(1);
    vx_releaseButton(kButtonLeft);
    vx_pressButton(kButtonLeft);
    f.frames(1);
    vx_releaseButton(kButtonLeft);
    EXPECT_EQ(settings_getVolume(), 255 * 4 / 11);
    vx_releaseButton(kButtonMenu);
    f.frames(1);
    EXPECT_FALSE(systemMenu_isOpen());
    // 1.8 s, longer than a whole hold, so a hold that was still pending would have switched games
    // by now.
    f.frames(90);
    EXPECT_STREQ(sim_getGamePath(), "/Games/M.vxx") << "the gesture cancelled the hold";
}

TEST(SystemMenu, TheVolumeRowStepsAndHoldsToTheEnds)
{
    MenuFixture f;
    settings_setVolume(255 * 5 / 11);
    f.openStill();
    f.tap(kButtonRight);
    EXPECT_EQ(settings_getVolume(), 255 * 6 / 11);
    // The volume sounds follow each other from index 7 for level 0, so level 6 plays 13.
    EXPECT_EQ(systemSounds_current(), 7 + 6) << "the volume sound of level 6";
    vx_pressButton(kButtonLeft);
    // 20 frames are 400 ms, past the 300 ms after which the held direction jumps to the end.
    f.frames(20);
    EXPECT_EQ(settings_getVolume(), 0) << "held 300 ms it goes to 0";
    vx_releaseButton(kButtonLeft);
    systemMenu_close(0);
}

TEST(SystemMenu, ScreenshotNamesAreOneSafePathComponent)
{
    DateTime t{};
    t.year = 2024;
    t.month = 3;
    t.day = 7;
    t.hour = 9;
    t.minute = 5;
    t.second = 1;
    // Each slash, backslash, colon, control character or dot in these names becomes one dash, so
    // "../../" turns into six dashes and the name cannot leave the folder or be hidden.
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"Game: The Sequel", "/Screenshots/Game- The Sequel 2024-03-07 09.05.01.gif"},
        {"../../etc/passwd", "/Screenshots/------etc-passwd 2024-03-07 09.05.01.gif"},
        {"a\\b\nc", "/Screenshots/a-b-c 2024-03-07 09.05.01.gif"},
        {".hidden", "/Screenshots/-hidden 2024-03-07 09.05.01.gif"},
    };
    char out[300];
    for (const Case& c : cases) EXPECT_STREQ(systemMenu_screenshotPath(c.name, &t, out, sizeof out), c.path) << c.name;
    std::string longName(400, 'x');
    longName[250] = '\xE3';  // a character the cut must not split
    longName[251] = '\x81';
    longName[252] = '\x82';
    systemMenu_screenshotPath(longName.c_str(), &t, out, sizeof out);
    EXPECT_LE(strlen(out), 255u);
    // The long name is shortened, not the ending: a space, 10 for the date, a space, 8 for the
    // time and 4 for the extension make 24.
    EXPECT_STREQ(out + strlen(out) - 24, " 2024-03-07 09.05.01.gif");
}

TEST(SystemMenu, TheScreenshotRowWritesAGifAndShowsSaved)
{
    MenuFixture f("/Games/S.vxx", "name=Shot: One\n");
    f.openStill();
    f.tap(kButtonDown);
    f.tap(kButtonDown);
    ASSERT_STREQ(systemMenu_rowTitle(2), "screenshot");
    f.tap(kButtonA);
    EXPECT_EQ(systemSounds_current(), 19);
    std::vector<std::string> names;
    // If the folder was not created, the list stays empty and the size check below reports it.
    if (DIR* d = opendir((f.rt.diskRoot() + "/Screenshots").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    ASSERT_EQ(names.size(), 1u);
    // Only the start and the extension are compared, because the time in between depends on when
    // the test runs.
    EXPECT_EQ(names[0].rfind("Shot- One ", 0), 0u) << names[0];
    EXPECT_EQ(names[0].substr(names[0].size() - 4), ".gif");
    f.frames(50);
    EXPECT_STREQ(systemMenu_rowTitle(2), "saved");
    f.tap(kButtonB);
    EXPECT_TRUE(systemMenu_isOpen());
    f.frames(30);
    systemMenu_close(0);
}

std::vector<std::string> hostMessages;
// Copies each message into a string, so the test can compare it after the call has returned.
void collect(const char* text, void*) { hostMessages.push_back(text); }

TEST(SystemMenu, AMenuImageMustBe400By240AndIsRefusedOnce)
{
    MenuFixture f;
    hostMessages.clear();
    system_setHostMessageCallback(collect, nullptr);
    LCDBitmap* small = LCDBitmap_new(399, 240, 0);
    vx_setMenuImage(small, 50);
    vx_setMenuImage(small, 50);
    EXPECT_EQ(hostMessages.size(), 1u);
    // EXPECT does not stop the test, so this guards the access to the first message when none
    // arrived.
    if (!hostMessages.empty()) {
        EXPECT_EQ(hostMessages[0], "Error: The image passed to setMenuImage() must be 400 x 240 pixels.\n");
    }
    f.openStill();
    f.rt.copyRows(true);
    EXPECT_EQ(f.rt.pixel(50, 100), 0) << "the dimmed game picture";
    systemMenu_close(1);
    f.frames(30);

    LCDBitmap* image = LCDBitmap_new(400, 240, 0);
    // White against the game's black, so the one pixel read below tells the image from the game's
    // picture.
    LCDBitmap_clear(image, kColorWhite);
    vx_setMenuImage(image, 500);
    // Freed before the menu opens, so the menu must not need the caller's bitmap after
    // vx_setMenuImage returns.
    LCDBitmap_free(image);
    f.openStill();
    f.rt.copyRows(true);
    EXPECT_EQ(f.rt.pixel(50, 100), 1) << "the game's image instead";
    systemMenu_close(0);
    LCDBitmap_free(small);
    system_setHostMessageCallback(nullptr, nullptr);
}

}  // namespace
