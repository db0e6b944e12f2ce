// The main window's rules that need no window: bundle paths and dropped
// files, failed-load texts, restart keys, the first game at start, menu
// update rules, button looks, accelerator matching, and the geometry of the
// segmented control and the icon button.
#include "window/MainFrame.h"
#include "window/MainWindowRules.h"
#include "kit/VXBitmapButton.h"
#include "kit/VXSegmentedControl.h"
#include <gtest/gtest.h>
#include <wx/accel.h>

using namespace MainWindowRules;

// A bundle directory is checked with its closing slash in place. BundleDirectoryPath adds that
// slash only when it is absent, so applying it twice gives the same path. The suffix must stand
// directly before the slash, which is why ".vxx.bak/" fails although ".vxx" occurs in it.
TEST(GameLoadingRules, BundlesAreDirectoriesEndingInLowerCaseVxx)
{
    EXPECT_EQ(BundleDirectoryPath("/games/Ball.vxx"), "/games/Ball.vxx/");
    EXPECT_EQ(BundleDirectoryPath("/games/Ball.vxx/"), "/games/Ball.vxx/");
    EXPECT_TRUE(IsBundleDirectory("/games/Ball.vxx/"));
    EXPECT_FALSE(IsBundleDirectory("/games/Ball.VXX/"));
    EXPECT_FALSE(IsBundleDirectory("/games/Ball.vxx.bak/"));
    EXPECT_FALSE(IsBundleDirectory("/games/Ball/"));
    EXPECT_EQ(BundleName("/games/Ball.vxx/"), "Ball.vxx");
    EXPECT_EQ(BundleName(""), "");
}

TEST(GameLoadingRules, SystemBundlesStayOutOfTheRecentFiles)
{
    // The disk root counts with or without its closing slash, so callers need not normalise it
    // first.
    EXPECT_TRUE(IsSystemBundle("/sdk/Disk/System/Launcher.vxx/", "/sdk/Disk/"));
    EXPECT_TRUE(IsSystemBundle("/sdk/Disk/System/Launcher.vxx/", "/sdk/Disk"));
    EXPECT_FALSE(IsSystemBundle("/sdk/Disk/Games/Ball.vxx/", "/sdk/Disk/"));
    EXPECT_FALSE(IsSystemBundle("/sdk/Disk/system/Launcher.vxx/", "/sdk/Disk/")); // case-sensitive
}

TEST(GameLoadingRules, DroppedPathsLoadBundlesSendImagesOrRing)
{
    // The loop prints the path of a row that fails, so a new row needs no message of its own.
    struct Case { const char* path; DropAction action; } cases[] = {
        {"", DropAction::Bell},
        {"/a/Game.vxx", DropAction::LoadBundle},
        {"/a/Game.VXX", DropAction::Bell},      // neither a bundle nor an image
        {"/a/picture.PNG", DropAction::SendImage}, // the image match ignores case
        {"/a/picture.jpeg", DropAction::SendImage},
        {"/a/picture.bmp", DropAction::SendImage},
        {"/a/notes.txt", DropAction::Bell},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ActionForPath(c.path), c.action) << c.path;
}

TEST(GameLoadingRules, FailedLoadMessageDependsOnTheStatus)
{
    // The status picks the wording: 6 puts "Error: " before the detail, while 2 puts a general
    // sentence and a blank line before it. A null detail under status 6 gets a default text, so
    // the caller may pass on a missing message.
    EXPECT_EQ(LoadFailureMessage(6, "no main.vxz"), "Error: no main.vxz");
    EXPECT_EQ(LoadFailureMessage(2, "bad"), "The file could not be loaded.\n\nbad");
    EXPECT_EQ(LoadFailureMessage(6, nullptr), "Error: The game could not be loaded.");
}

TEST(GameLoadingRules, RestartKeys)
{
    // Neither flag alone tells the outcome. The second alone reloads paused, both together also
    // drop the arguments, and the first alone goes to the launcher instead of reloading the game.
    EXPECT_EQ(ResetActionForKeys(false, false), ResetAction::Reload);
    EXPECT_EQ(ResetActionForKeys(false, true), ResetAction::ReloadPaused);
    EXPECT_EQ(ResetActionForKeys(true, true), ResetAction::ReloadPausedWithoutArguments);
    EXPECT_EQ(ResetActionForKeys(true, false), ResetAction::Launcher);
}

TEST(GameLoadingRules, FirstGameAtStart)
{
    // First start: no stored release; the last game may be tried.
    EXPECT_TRUE(PlanFirstGame("", "3.1.2", false).tryLastGame);
    EXPECT_TRUE(PlanFirstGame("3.1.2", "3.1.2", false).tryLastGame);
    // A new release never reloads the last game.
    EXPECT_FALSE(PlanFirstGame("3.0.0", "3.1.2", false).tryLastGame);
    // A changed release and a held Shift both skip the last game, but only Shift sets
    // launcherOnly. The two results must stay distinct.
    EXPECT_FALSE(PlanFirstGame("3.0.0", "3.1.2", false).launcherOnly);
    // Shift: the launcher only.
    EXPECT_TRUE(PlanFirstGame("3.1.2", "3.1.2", true).launcherOnly);
    EXPECT_FALSE(PlanFirstGame("3.1.2", "3.1.2", true).tryLastGame);
}

TEST(MenuRules, ZoomAndMallocPool)
{
    EXPECT_EQ(ZoomForCommand(ID_ZoomDefault), 1);
    EXPECT_EQ(ZoomForCommand(ID_Zoom2x), 2);
    EXPECT_EQ(ZoomForCommand(ID_Zoom3x), 3);
    // An id that is no zoom command falls back to 1 and never yields a scale of 0.
    EXPECT_EQ(ZoomForCommand(0), 1);
    // The pool is 131532 bytes smaller than 16 MiB (16777216 - 16645684). An item is checked only
    // on an exact match of the size, so a rounded value would leave both items unchecked.
    EXPECT_EQ(MallocPoolSizeForCommand(ID_MallocPool16MB), 16645684);
    EXPECT_EQ(MallocPoolSizeForCommand(ID_MallocPoolDisabled), 0);
    EXPECT_TRUE(MallocPoolItemChecked(ID_MallocPoolDisabled, 0));
    EXPECT_TRUE(MallocPoolItemChecked(ID_MallocPool16MB, 16645684));
    // 16 MiB exactly is neither of the two items.
    EXPECT_FALSE(MallocPoolItemChecked(ID_MallocPoolDisabled, 16777216));
    EXPECT_FALSE(MallocPoolItemChecked(ID_MallocPool16MB, 16777216));
}

TEST(MenuRules, WrapCurrentGame)
{
    // All conditions must hold at once: the first flag is set, the path is neither null nor empty,
    // it lies outside /System/, and the last argument is 1. Unlike IsSystemBundle, this test of
    // the system folder ignores letter case.
    EXPECT_TRUE(WrapCommandEnabled(true, "/Games/Ball.vxx", 1));
    EXPECT_FALSE(WrapCommandEnabled(false, "/Games/Ball.vxx", 1));
    EXPECT_FALSE(WrapCommandEnabled(true, "", 1));
    EXPECT_FALSE(WrapCommandEnabled(true, nullptr, 1));
    EXPECT_FALSE(WrapCommandEnabled(true, "/System/Settings.vxx", 1));
    EXPECT_FALSE(WrapCommandEnabled(true, "/sYsTeM/Settings.vxx", 1)); // any letter case
    EXPECT_FALSE(WrapCommandEnabled(true, "/Games/Ball.vxx", 2));      // wrapped already
}

TEST(ControlStripRules, PauseAndRestartLooks)
{
    EXPECT_EQ(PauseButtonLook(false, false).icon, MainFrame::PauseIcon);
    // The second flag matters only when the first is set: (false, true) still looks like plain
    // Pause.
    EXPECT_STREQ(PauseButtonLook(false, true).tooltip, "Pause");
    EXPECT_EQ(PauseButtonLook(true, false).icon, MainFrame::ResumeIcon);
    EXPECT_STREQ(PauseButtonLook(true, false).tooltip, "Resume");
    EXPECT_EQ(PauseButtonLook(true, true).icon, MainFrame::StepIcon);
    EXPECT_STREQ(PauseButtonLook(true, true).tooltip, "Resume One Frame");
    // As with the pause button, the second flag changes nothing by itself. It needs the first one
    // to turn "Restart & Pause" into the clearing variant.
    EXPECT_STREQ(RestartButtonLook(false, true).tooltip, "Restart");
    EXPECT_EQ(RestartButtonLook(true, false).icon, MainFrame::RestartPauseIcon);
    EXPECT_STREQ(RestartButtonLook(true, false).tooltip, "Restart & Pause");
    EXPECT_EQ(RestartButtonLook(true, true).icon, MainFrame::RestartClearIcon);
    EXPECT_STREQ(RestartButtonLook(true, true).tooltip, "Clear Launch Args & Restart");
    // The result is cut down, not rounded, so 137.8 gives 137. A channel of 75 stays put because
    // its distance from the base of 75 is zero.
    EXPECT_EQ(DimmedChannel(232), 137); // 75 + 157 * 0.4 = 137.8
    EXPECT_EQ(DimmedChannel(75), 75);
}

TEST(MenuRules, AcceleratorMatchesOnlyTheSameKeyAndModifiers)
{
    // Modifiers must be equal as a set: an extra Shift fails just as a missing Control does.
    EXPECT_TRUE(AcceleratorMatchesKey(wxACCEL_NORMAL, WXK_SPACE, WXK_SPACE, 0));
    EXPECT_FALSE(AcceleratorMatchesKey(wxACCEL_NORMAL, WXK_SPACE, WXK_SPACE, wxMOD_SHIFT));
    EXPECT_TRUE(AcceleratorMatchesKey(wxACCEL_CTRL, WXK_LEFT, WXK_LEFT, wxMOD_CONTROL));
    EXPECT_FALSE(AcceleratorMatchesKey(wxACCEL_CTRL, WXK_LEFT, WXK_LEFT, 0));
    EXPECT_TRUE(AcceleratorMatchesKey(wxACCEL_ALT, 'S', 'S', wxMOD_ALT));
    // Letters compare without regard to case, so an accelerator stored as 'w' matches the key code
    // 'W'.
    EXPECT_TRUE(AcceleratorMatchesKey(wxACCEL_CTRL, 'w', 'W', wxMOD_CONTROL));
    EXPECT_FALSE(AcceleratorMatchesKey(wxACCEL_CTRL | wxACCEL_SHIFT, 'C', 'C', wxMOD_CONTROL));
}

TEST(SegmentedControl, SegmentsGrowWithLabelsAndIcons)
{
    // Two labels, 40 and 30 wide, 15 high, in a 20-pixel-high control.
    VWX::SegmentGeometry g = VWX::LayOutSegments({{40, 15}, {30, 15}}, {}, 20);
    ASSERT_EQ(g.segmentRects.size(), 2u);
    // Each label has 12 pixels on either side and 8 above and below: 12 + 40 + 12 = 64 wide and 8
    // + 15 + 8 = 31 high. That exceeds the 20 asked for, so the content decides the height. The
    // second segment starts where the first ends, which puts its label at 64 + 12 = 76.
    EXPECT_EQ(g.segmentRects[0], wxRect(0, 0, 64, 31));
    EXPECT_EQ(g.segmentRects[1], wxRect(64, 0, 54, 31));
    EXPECT_EQ(g.labelPositions[0].GetPosition(), wxPoint(12, 8));
    EXPECT_EQ(g.labelPositions[1].GetPosition(), wxPoint(76, 8));
    // A 16 by 16 icon in the first segment.
    g = VWX::LayOutSegments({{40, 15}, {30, 15}}, {{16, 16}}, 20);
    // The icon and a gap of 6 go before the label: 12 + 16 + 6 + 40 + 12 = 86, and the label
    // starts at 12 + 16 + 6 = 34.
    EXPECT_EQ(g.segmentRects[0].width, 86);
    EXPECT_EQ(g.labelPositions[0].x, 34);
    EXPECT_EQ(g.bitmapRects[0], wxRect(12, 8, 16, 16)); // the icon raises the height to 32
    EXPECT_EQ(g.segmentRects[1].height, 32);         // and no later segment is lower
}

TEST(SegmentedControl, HitTestIsStrictAndTheLastMatchWins)
{
    const std::vector<wxRect> segments = {{0, 0, 64, 31}, {64, 0, 54, 31}};
    // A hit needs x strictly between the left edge and left plus width, so 0 and 64 miss while 1
    // and 65 hit.
    EXPECT_EQ(VWX::HitSegment(segments, 0), -1);  // on the left edge: outside
    EXPECT_EQ(VWX::HitSegment(segments, 1), 0);
    EXPECT_EQ(VWX::HitSegment(segments, 64), -1); // the shared edge belongs to neither
    EXPECT_EQ(VWX::HitSegment(segments, 65), 1);
    EXPECT_EQ(VWX::HitSegment(segments, 200), -1);
    // These segments overlap, and x = 20 lies inside both (0 to 50 and 10 to 60). The later index
    // is returned.
    EXPECT_EQ(VWX::HitSegment({{0, 0, 50, 10}, {10, 0, 50, 10}}, 20), 1);
}

TEST(BitmapButton, BestSizeIsTheBitmapSideAtLeast16PlusMargins)
{
    // The side is the larger of width, height and 16, with the margin added twice: max(12, 16) + 2
    // * 8 = 32.
    EXPECT_EQ(vxButton::BestSizeFor(wxSize(12, 12), true, 8.0), wxSize(32, 32)); // 24 px at scale 2
    EXPECT_EQ(vxButton::BestSizeFor(wxSize(24, 24), true, 8.0), wxSize(40, 40));
    // The margin is truncated before it is doubled: 30 + 2 * 8 = 46, whereas doubling 8.7 first
    // would give 47. The result is square even for a 30 by 20 bitmap.
    EXPECT_EQ(vxButton::BestSizeFor(wxSize(30, 20), true, 8.7), wxSize(46, 46)); // margin truncated
    // Without a bitmap the minimum side of 16 still applies.
    EXPECT_EQ(vxButton::BestSizeFor(wxSize(), false, 8.0), wxSize(32, 32));
}
