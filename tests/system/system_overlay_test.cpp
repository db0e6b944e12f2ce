// The system overlay on a driven clock: it opens at the next frame and
// pauses the game, cannot be closed while it opens, closes on Menu and then
// restores the game's screen, refresh rate and play; its text is broken
// into at most five lines of at most 215 pixels; two shows in a frame give
// one overlay with the second text; the low-battery notice shows once.
#include "foundation/buttons.h"
#include "foundation/platform.h"
#include "sim/sim.h"
#include "graphics/LCDFont.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDText.h"
#include "system/localization.h"
#include "system/settings.h"
#include "system/system_assets.h"
#include "system/system_overlay.h"
#include "system/system_sounds.h"
#include "system_test_support.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

using systest::CGame;
using systest::SystemFixture;

// Time in microseconds that the overlay tests move by hand. testClock() hands it to the platform
// and frames() adds 20 ms before running a frame, so animations advance by exact amounts whatever
// the host's speed. OverlayFixture launches a C game that paints black, the tests show alerts over
// it, and they read the outcome from the overlay's state, the game's event list and the pixels.
// The value is not reset between tests; it just goes on rising.
uint64_t nowUs = 5000000000ull;
uint64_t testClock(void) { return nowUs; }

// An all-black picture means that a white pixel found by whiteInPanel() comes from the overlay and
// not from the game.
int drawGame(void*)
{
    LCDFrame* frame = LCD_getFrame();
    LCD_fillRect(frame, 0, 0, 400, 240, kColorBlack);  // the game's picture: all black
    return 1;
}

struct OverlayFixture : SystemFixture {
    CGame game;
    // The clock source goes in before the launch, so the game's frames run on test time from the
    // start. The update function has to be set before addCGame(), which otherwise installs an idle
    // one that draws nothing.
    OverlayFixture()
    {
        platform_setSteadyClockSource(testClock);
        systest::writeSystemSounds(rt);
        game.installUpdateOnInit = drawGame;
        addCGame("/Games/O.vxx", "", &game);
        EXPECT_EQ(launch("/Games/O.vxx"), 0);
        rt.runFrames(2);
    }
    // Runs before the members and the base are torn down, so neither a held Menu button nor the
    // test clock is left for the next test. The game goes next; the base destructor then clears
    // the pointer to it before shutting the runtime down.
    ~OverlayFixture()
    {
        vx_releaseButton(kButtonMenu);
        platform_setSteadyClockSource(nullptr);
    }
    // Frames of 20 ms each.
    void frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            nowUs += 20000;
            rt.runFrames(1);
        }
    }
    // Walks the events from the newest back and lets the first pause or resume decide, passing
    // over other kinds. With neither in the list the game counts as running.
    bool paused() const
    {
        for (auto it = game.events.rbegin(); it != game.events.rend(); ++it) {
            if (it->first == kEventPause) return true;
            if (it->first == kEventResume) return false;
        }
        return false;
    }
    // Counts along row 120 over the right half of the screen, so the result lies between 0 and
    // 200.
    int whiteInPanel()
    {
        rt.copyRows(true);
        int n = 0;
        for (int x = 200; x < 400; ++x) n += rt.pixel(x, 120);
        return n;
    }
};

TEST(SystemOverlay, OpensNextFrameAndClosesOnMenuAfterItsAnimation)
{
    OverlayFixture f;
    // Makes the settings dirty beforehand; otherwise the check after closing would pass without a
    // save.
    settings_markDirty();
    systemAlert_show("Title", "Some text", nullptr);
    EXPECT_FALSE(systemOverlay_isActive()) << "opening waits for the next frame";
    f.frames(1);
    EXPECT_TRUE(systemOverlay_isActive());
    EXPECT_TRUE(f.paused());
    EXPECT_EQ(systemSounds_current(), 6) << "menu-open sound";
    EXPECT_FLOAT_EQ(display_getRefreshRate(), 50.0f);

    // Menu goes down while the opening animation runs and is released before it ends, so the press
    // further down is a fresh one.
    vx_pressButton(kButtonMenu);
    f.frames(5);  // 100 ms: still opening
    EXPECT_TRUE(systemOverlay_isAnimating());
    EXPECT_TRUE(systemOverlay_isActive()) << "Menu does nothing while the overlay opens";
    vx_releaseButton(kButtonMenu);
    // One, five and fifteen frames make 21, or 420 ms since the show, by which time the opening is
    // over.
    f.frames(15);
    EXPECT_FALSE(systemOverlay_isAnimating());
    EXPECT_GT(f.whiteInPanel(), 150) << "the white panel covers the right of the screen";

    vx_pressButton(kButtonMenu);
    f.frames(1);
    vx_releaseButton(kButtonMenu);
    EXPECT_TRUE(systemOverlay_isAnimating());
    EXPECT_EQ(systemSounds_current(), 7) << "menu-close sound";
    f.frames(30);
    EXPECT_FALSE(systemOverlay_isActive());
    EXPECT_FALSE(f.paused()) << "the game runs again";
    EXPECT_FALSE(settings_isDirty()) << "closing saves the settings";
    EXPECT_FLOAT_EQ(display_getRefreshRate(), 30.0f);
    f.frames(1);
    EXPECT_EQ(f.whiteInPanel(), 0) << "the game's own picture is back";
}

TEST(SystemOverlay, TextIsBrokenIntoFiveLinesOfAtMost215Pixels)
{
    OverlayFixture f;
    // No frame runs before the lines are read: the show itself breaks the text. Six lines go in
    // and the sixth is dropped, leaving indexes 0 to 4.
    systemAlert_show("T", "one\ntwo\nthree\nfour\nfive\nsix", nullptr);
    ASSERT_EQ(systemOverlay_lineCount(), 5);
    EXPECT_STREQ(systemOverlay_line(4), "five");

    const char* longText = "Vantorix is low on power and will shut down soon. Please plug in to charge.";
    systemAlert_show("T", longText, nullptr);
    LCDFont* font = systemAssets_getFont(kSystemFontText);
    std::string joined;
    for (int i = 0; i < systemOverlay_lineCount(); ++i) {
        const char* l = systemOverlay_line(i);
        EXPECT_LE(LCDFont_getTextWidth(font, l, (int)strlen(l), kUTF8Encoding, 0, 0, nullptr), 215) << l;
        EXPECT_NE(l[0], ' ') << "the blank at a break is dropped";
        // Puts back one blank per break, so the joined text equals the original just when no word
        // was lost, cut or pushed past the fifth line.
        joined.append(i ? " " : "").append(l);
    }
    EXPECT_GT(systemOverlay_lineCount(), 1);
    EXPECT_EQ(joined, longText);

    // Japanese has no blanks: a line too wide is cut between characters.
    const char* jp = "Vantorixは間も無くシャットダウンします。充電してください。";
    systemAlert_show("T", jp, nullptr);
    joined.clear();
    ASSERT_GT(systemOverlay_lineCount(), 1);
    for (int i = 0; i < systemOverlay_lineCount(); ++i) {
        const char* l = systemOverlay_line(i);
        EXPECT_LE(LCDFont_getTextWidth(font, l, (int)strlen(l), kUTF8Encoding, 0, 0, nullptr), 215) << l;
        // Joined without a separator, unlike the English text, because these breaks drop no
        // character.
        joined += l;
    }
    EXPECT_EQ(joined, jp) << "nothing lost, no character split";
    systemOverlay_close(0);
}

TEST(SystemOverlay, TwoShowsInOneFrameOpenOneOverlayWithTheSecondText)
{
    OverlayFixture f;
    systemAlert_show("First", "a", nullptr);
    systemAlert_show("Second", "b", nullptr);
    f.frames(1);
    EXPECT_TRUE(systemOverlay_isActive());
    EXPECT_STREQ(systemOverlay_title(), "Second");
    // Counts over the game's whole event list, so a second pause from the first, replaced alert
    // would show up here.
    int pauses = 0;
    for (auto& e : f.game.events) pauses += e.first == kEventPause;
    EXPECT_EQ(pauses, 1);
    // Closing with 0 skips the animation: the overlay is gone at once, with no frame run in
    // between and though it was still opening. The suspend count of 0 shows that the pause was
    // undone too.
    systemOverlay_close(0);
    EXPECT_FALSE(systemOverlay_isActive());
    EXPECT_EQ(system_getSuspendCount(), 0);
}

TEST(SystemOverlay, TheLowBatteryNoticeShowsOnceInTheSystemLanguage)
{
    OverlayFixture f;
    system_setLanguage(1);
    system_lowPowerAlert();
    system_lowPowerAlert();
    EXPECT_STREQ(systemOverlay_title(), "10%のバッテリー残量");
    f.frames(1);
    EXPECT_TRUE(systemOverlay_isActive());
    // The close has to come before the third alert, since a notice that is still up keeps another
    // from showing. The title then follows the language set at the time of the new call.
    systemOverlay_close(0);
    system_setLanguage(0);
    system_lowPowerAlert();
    EXPECT_STREQ(systemOverlay_title(), "10% Battery") << "shown again once the last one closed";
    systemOverlay_close(0);
}

}  // namespace
