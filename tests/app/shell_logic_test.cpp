// Command-line joining, pause-mask rules and the colour helpers.
#include "app/CommandLine.h"
#include "shared/PauseReason.h"
#include "kit/Theme.h"
#include <gtest/gtest.h>

TEST(CommandLine, JoinsWithEscapedBlanks)
{
    // The first entry, the program itself, is left out. A plain blank separates parameters and
    // every blank inside one gets its own backslash, so "two  blanks" with two blanks yields two
    // escaped ones.
    struct Case { std::vector<const char*> params; const char* joined; } cases[] = {
        {{"game.vxx"}, ""},
        {{"game.vxx", "one"}, "one"},
        {{"game.vxx", "a b", "c"}, "a\\ b c"},
        {{"game.vxx", "x", "two  blanks"}, "x two\\ \\ blanks"},
        {{"game.vxx", "end "}, "end\\ "}, // the escaped blank of the last parameter stays
    };
    for (const Case& c : cases) {
        wxArrayString a;
        for (const char* p : c.params) a.Add(p);
        EXPECT_EQ(JoinLaunchArguments(a), wxString(c.joined));
    }
}

TEST(PauseReason, ReasonsAreIndependentBits)
{
    // The mask is shared by the whole process, so the test needs it empty at the start and leaves
    // it empty at the end.
    ASSERT_EQ(GetPauseMask(), 0u);
    AddPauseReason(User);
    AddPauseReason(Debugger);
    RemovePauseReason(User);
    EXPECT_TRUE(IsSimulatorPaused());
    EXPECT_FALSE(HasPauseReason(User));
    EXPECT_TRUE(HasPauseReason(Debugger));
    RemovePauseReason(Debugger);
    EXPECT_FALSE(IsSimulatorPaused());

    AddPauseReason(User);
    AddPauseReason(Debugger);
    RemovePauseReason(User | Debugger); // 18 clears both in one step
    EXPECT_FALSE(IsSimulatorPaused());

    AddPauseReason(Modal);
    EXPECT_FALSE(HasPauseReason(User));
    EXPECT_TRUE(IsSimulatorPaused());
    // Removing must clear the bit and not toggle it; a toggle would set Background here.
    RemovePauseReason(Background); // not set: no change
    EXPECT_EQ(GetPauseMask(), unsigned(Modal));
    RemovePauseReason(Modal);
    EXPECT_EQ(GetPauseMask(), 0u);
}

TEST(KitColour, IsDark)
{
    // Fully transparent black does not count as dark, so alpha takes part in the decision.
    EXPECT_FALSE(VWX::IsDark(wxColour(0, 0, 0, 0)));
    EXPECT_TRUE(VWX::IsDark(wxColour(0, 0, 0, 255)));
    // Pure green and pure blue have the same HSL lightness, 0.5, so the channels must be weighted
    // differently to tell them apart.
    EXPECT_FALSE(VWX::IsDark(wxColour(0, 255, 0, 255)));
    EXPECT_TRUE(VWX::IsDark(wxColour(0, 0, 255, 255)));
}

TEST(KitColour, CentreInRect)
{
    // The spare space of 7 is halved and rounded down: 3.5 becomes 3.
    EXPECT_EQ(VWX::CentreInRect(wxSize(3, 3), wxRect(0, 0, 10, 10)), wxRect(3, 3, 3, 3));
    // A size larger than the rectangle is neither clipped nor shrunk; it hangs over evenly, here
    // (10 - 12) / 2 = -1 on each side.
    EXPECT_EQ(VWX::CentreInRect(wxSize(12, 12), wxRect(0, 0, 10, 10)), wxRect(-1, -1, 12, 12));
    EXPECT_EQ(VWX::CentreInRect(wxSize(720, 432), wxRect(0, 0, 700, 420)), wxRect(-10, -6, 720, 432));
}

TEST(KitColour, LightnessAndStateColours)
{
    double l = 0;
    // The colour starts at lightness (255 + 153) / 2 / 255 = 0.8, so raising it by 0.5 would pass
    // 1 and is held there. Outputs that are not wanted may be null.
    VWX::ColourToHSL(VWX::AdjustLightness(wxColour(255, 153, 153), 0.5, 0), nullptr, nullptr, &l, nullptr);
    EXPECT_DOUBLE_EQ(l, 1.0);
    EXPECT_EQ(VWX::AdjustLightness(wxColour(153, 255, 153), 0.5, 0), wxColour(255, 255, 255));
    // The last argument is a floor: -1 would drive the lightness to 0, but it stops at 0.2. The
    // tolerance covers rounding to 8-bit channels.
    VWX::ColourToHSL(VWX::AdjustLightness(wxColour(255, 153, 153), -1, 0.2), nullptr, nullptr, &l, nullptr);
    EXPECT_NEAR(l, 0.2, 0.005);

    EXPECT_EQ(VWX::StateColour(wxColour(255, 255, 255, 255), 1), wxColour(221, 221, 221, 255));
    // Black cannot get darker, so the state shows in the alpha alone, 100 to 112. State 0 below
    // returns the colour untouched.
    EXPECT_EQ(VWX::StateColour(wxColour(0, 0, 0, 100), 2), wxColour(0, 0, 0, 112));
    EXPECT_EQ(VWX::StateColour(wxColour(1, 2, 3, 4), 0), wxColour(1, 2, 3, 4));
    EXPECT_EQ(VWX::StateColour(wxColour(0, 0, 0, 250), 1).Alpha(), 255); // capped, not wrapped
}

TEST(KitColour, HSLRoundTripAndGrey)
{
    const wxColour colours[] = {wxColour(255, 192, 50), wxColour(50, 47, 41), wxColour(10, 200, 90), wxColour(0, 0, 255)};
    for (const wxColour& c : colours) {
        double h, s, l, a;
        VWX::ColourToHSL(c, &h, &s, &l, &a);
        wxColour back = VWX::ColourFromHSL(h, s, l, a);
        // Channels go back to whole bytes, which can cost one step.
        EXPECT_NEAR(back.Red(), c.Red(), 1);
        EXPECT_NEAR(back.Green(), c.Green(), 1);
        EXPECT_NEAR(back.Blue(), c.Blue(), 1);
        EXPECT_EQ(back.Alpha(), 255);
    }
    // With no saturation the hue has no effect, and 0.5 * 255 = 127.5 is cut to 127, for alpha as
    // well.
    EXPECT_EQ(VWX::ColourFromHSL(0.3, 0, 0.5, 0.5), wxColour(127, 127, 127, 127));
}

TEST(KitNames, MakeUniqueName)
{
    // A free name is kept, and numbering starts at 2. A number at the end is counted on from,
    // without its leading zeros: "Pad 007" becomes "Pad 7", which is not in the list and so is not
    // raised to 8.
    struct Case { const char* name; std::vector<wxString> list; const char* result; } cases[] = {
        {"Pad", {}, "Pad"},
        {"Pad", {"Pad"}, "Pad 2"},
        {"Pad", {"Pad", "Pad 2"}, "Pad 3"},
        {"Pad 3", {"Pad 3"}, "Pad 4"},
        {"Pad 007", {"Pad 007"}, "Pad 7"},
        {"My Pad", {"My Pad"}, "My Pad 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VWX::MakeUniqueName(c.name, c.list), wxString(c.result)) << c.name;
    // The tolerance lies somewhere between the two differences, 0.0005 and 0.002.
    EXPECT_TRUE(VWX::NearlyEqual(1.0f, 1.0005f));
    EXPECT_FALSE(VWX::NearlyEqual(1.0f, 1.002f));
}

TEST(KitBitmaps, TwoTimesArtworkFollowsTheScreenDensity)
{
    // The artwork is drawn for a scale of 2, so 1.5 gives 100 * 1.5 / 2 = 75 and 60 * 1.5 / 2 =
    // 45. A scale of 1.0 is a case apart: the full size comes back, not 50 x 30.
    EXPECT_EQ(VWX::BitmapSizeForScale(wxSize(100, 60), 1.5), wxSize(75, 45));
    EXPECT_EQ(VWX::BitmapSizeForScale(wxSize(100, 60), 2.0), wxSize(100, 60));
    EXPECT_EQ(VWX::BitmapSizeForScale(wxSize(100, 60), 1.0), wxSize(100, 60));
}
