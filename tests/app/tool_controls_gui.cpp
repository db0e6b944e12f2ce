// The tool windows' controls with a real toolkit under Xvfb: the icon button's
// press, release and hover rules, the segmented control's selection and
// events, the crank picture and the plain device panel.
#include "kit/VXBitmapButton.h"
#include "kit/VXCrank.h"
#include "kit/VXSegmentedControl.h"
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>

namespace {

// Each test keeps one on its stack and creates its controls with new as children of frame. The
// toolkit deletes children with their parent, so no test deletes a control itself.
struct Window {
    wxFrame* frame;
    Window() : frame(new wxFrame(nullptr, wxID_ANY, "controls test")) { frame->Show(); }
    ~Window()
    {
        // Destroy() only queues a top-level window for deletion; the idle pass after it does the
        // deleting. Without that pass the frame and its controls would live on into the next test.
        frame->Destroy();
        wxTheApp->ProcessIdle();
    }
};

// Hands the event straight to the window's handlers, which have run by the time this returns. The
// real pointer takes no part, and the position is in the window's own client coordinates.
void Mouse(wxWindow* w, wxEventType type, wxPoint at = wxPoint(5, 5))
{
    wxMouseEvent e(type);
    e.SetPosition(at);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
}

// Counts the button events the control posts (they arrive once pending events run).
struct Clicks {
    std::vector<int> ints;
    // The handler holds this object's address and is not unbound, so a Clicks must stay where it
    // was made, and posted events should be flushed while it still exists.
    explicit Clicks(wxWindow* w)
    {
        w->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { ints.push_back(e.GetInt()); });
    }
};

// No main loop runs during a test, so posted events wait until this call delivers them.
void Flush() { wxTheApp->ProcessPendingEvents(); }

} // namespace

TEST(BitmapButtonGui, ReleaseOverTheButtonPostsOneEvent)
{
    Window w;
    auto* b = new vxButton(w.frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 2, wxDefaultValidator, "button");
    Clicks clicks(b);
    Mouse(b, wxEVT_ENTER_WINDOW);
    EXPECT_TRUE(b->IsHovered());
    Mouse(b, wxEVT_LEFT_DOWN);
    EXPECT_TRUE(b->IsPressed());
    EXPECT_TRUE(clicks.ints.empty());
    Mouse(b, wxEVT_LEFT_UP);
    EXPECT_FALSE(b->IsPressed());
    EXPECT_TRUE(clicks.ints.empty()); // posted, not sent
    Flush();
    EXPECT_EQ(clicks.ints.size(), 1u);
    // A double click counts as a press; its release posts one more event.
    Mouse(b, wxEVT_LEFT_DCLICK);
    Mouse(b, wxEVT_LEFT_UP);
    Flush();
    EXPECT_EQ(clicks.ints.size(), 2u);
}

// No release is sent at all: one made elsewhere goes to another window, and the button hears
// nothing of it.
TEST(BitmapButtonGui, PressMoveOutAndReleaseElsewhereStaysPressed)
{
    Window w;
    auto* b = new vxButton(w.frame, wxID_ANY);
    Clicks clicks(b);
    Mouse(b, wxEVT_ENTER_WINDOW);
    Mouse(b, wxEVT_LEFT_DOWN);
    Mouse(b, wxEVT_LEAVE_WINDOW);
    EXPECT_FALSE(b->IsHovered());
    EXPECT_TRUE(b->IsPressed()); // until the next release on the button
    Flush();
    EXPECT_TRUE(clicks.ints.empty());
}

TEST(BitmapButtonGui, TintFollowsTheFlagAndBestSizeTheBitmap)
{
    Window w;
    auto* b = new vxButton(w.frame, wxID_ANY);
    wxImage red(24, 24);
    red.SetRGB(wxRect(0, 0, 24, 24), 255, 0, 0);
    // Adds an opaque alpha channel, so the whole square is visible when it is tinted.
    red.InitAlpha();
    b->sourceBitmap = wxBitmap(red);
    b->UpdateTint();
    EXPECT_EQ(&b->ShownBitmap(), &b->sourceBitmap); // without tinting, the template's own colours
    EXPECT_FALSE(b->tintedBitmap.IsOk());
    // The 24 pixel bitmap gets 16 more in both directions: 24 + 16 = 40.
    EXPECT_EQ(b->GetBestSize(), wxSize(40, 40));
    b->tintSource = true;
    b->tintColour = wxColour(0, 0, 255);
    b->UpdateTint();
    ASSERT_TRUE(b->tintedBitmap.IsOk());
    EXPECT_EQ(&b->ShownBitmap(), &b->tintedBitmap);
    const wxImage tinted = b->tintedBitmap.ConvertToImage();
    // Pure red became pure blue, so the tint replaces the colour. Multiplying (255,0,0) by
    // (0,0,255) would have given black.
    EXPECT_EQ(tinted.GetBlue(3, 3), 255);
    EXPECT_EQ(tinted.GetRed(3, 3), 0);
}

TEST(SegmentedControlGui, ClicksSelectOtherSegmentsOnly)
{
    Window w;
    auto* c = new VWX::SegmentedControl(w.frame, wxID_ANY, {"Memory", "Status"});
    Clicks clicks(c);
    const auto& rects = c->Geometry().segmentRects;
    ASSERT_EQ(rects.size(), 2u);
    // The best width ends at the right edge of the last segment.
    EXPECT_EQ(c->GetBestSize(), wxSize(rects[1].x + rects[1].width, rects[1].height));
    // The result tells whether the selection changed. Choosing 0 again, 2 (one past the end) or -1
    // therefore gives false.
    EXPECT_TRUE(c->SetSelection(0));
    EXPECT_FALSE(c->SetSelection(0));
    EXPECT_FALSE(c->SetSelection(2));
    EXPECT_FALSE(c->SetSelection(-1));
    Flush();
    EXPECT_TRUE(clicks.ints.empty()); // SetSelection posts nothing
    // Clicking the selected segment does nothing; another posts its index.
    c->ReleaseAt(rects[0].x + 5);
    c->ReleaseAt(rects[1].x + 5);
    Flush();
    ASSERT_EQ(clicks.ints.size(), 1u);
    // Both releases were flushed together, so a single event with index 1 shows that the one on
    // segment 0 posted nothing.
    EXPECT_EQ(clicks.ints[0], 1);
    EXPECT_EQ(c->GetSelection(), 1);
    // Outside every segment: nothing.
    c->ReleaseAt(rects[1].x + rects[1].width + 50);
    Flush();
    EXPECT_EQ(clicks.ints.size(), 1u);
}

TEST(SegmentedControlGui, HoverStaysUntilThePointerLeaves)
{
    Window w;
    auto* c = new VWX::SegmentedControl(w.frame, wxID_ANY, {"List", "Map"});
    const auto& rects = c->Geometry().segmentRects;
    c->MoveTo(rects[1].x + 3);
    EXPECT_EQ(c->GetHoverIndex(), 1);
    c->MoveTo(rects[1].x + rects[1].width + 40); // the empty area to the right
    EXPECT_EQ(c->GetHoverIndex(), 1);
    c->Leave();
    EXPECT_EQ(c->GetHoverIndex(), -1);
}

TEST(CrankAndPanelGui, CrankPaintsAndPanelTakesFocusOnlyWhenAsked)
{
    Window w;
    auto* crank = new VWX::CrankInput(w.frame);
    EXPECT_EQ(crank->GetName(), "control");
    EXPECT_FALSE(crank->AcceptsFocus());
    crank->SetAngle(90);
    EXPECT_EQ(crank->GetAngle(), 90);
    // 85 less 25 gives 60. The sides are equal, so this does not show which of them counts.
    EXPECT_EQ(VWX::CrankInput::Diameter(wxSize(85, 85), 25), 60);
    crank->Update();
    auto* panel = new VWX::DevicePanel(w.frame, wxID_ANY, wxDefaultPosition, wxSize(40, 40));
    EXPECT_FALSE(panel->AcceptsFocus());
    panel->focusable = true;
    EXPECT_TRUE(panel->AcceptsFocus());
    EXPECT_TRUE(panel->AcceptsFocusFromKeyboard());
    panel->background = wxBitmap(wxImage(8, 8));
    // Refresh marks the panel as needing paint and Update asks for that paint now, without waiting
    // for an event loop.
    panel->Refresh();
    panel->Update();
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The application object must exist before wxEntryStart, which would otherwise create one of
    // its own.
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 1;
    wxInitAllImageHandlers();
    // The result is kept because the toolkit has to stay up until the last test is done and be
    // cleaned up before main returns.
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
