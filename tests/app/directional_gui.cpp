// The direction dial with a real toolkit under Xvfb: drags tell the owner,
// a vector beyond the ring turns the needle red and snaps back on release,
// changes from the owner tell nobody.
#include "kit/DeviceDirectional.h"
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/panel.h>

namespace {

// Drives the direction dial with made-up mouse events and checks its angle, its length, its
// colours and how often it tells its owner. Each test builds a Dial, which owns a shown frame with
// the control in it and counts the slider events. Mouse hands an event straight to the control and
// then runs pending events, so the count is current when it returns. Pixel has the control paint
// itself into a bitmap. The main function starts the toolkit by hand and enters no main loop, so
// events run only where the tests pump them.
struct Dial {
    wxFrame* frame;
    DeviceDirectional* dial;
    int events = 0;
    explicit Dial(int64_t style) : frame(new wxFrame(nullptr, wxID_ANY, "dial test", wxDefaultPosition, wxSize(300, 300)))
    {
        auto* panel = new wxPanel(frame);
        dial = new DeviceDirectional(panel, wxID_ANY, "Dial", wxPoint(10, 10), wxSize(146, 146), style);
        dial->SetBackgroundColour(*wxBLACK);
        dial->SetForegroundColour(*wxWHITE);
        // The handler captures this, so a Dial must stay where it was built and not be copied.
        dial->Bind(wxEVT_SLIDER, [this](wxCommandEvent& e) {
            EXPECT_EQ(e.GetEventObject(), dial);
            ++events;
        });
        frame->Show();
        wxTheApp->ProcessIdle();
    }
    ~Dial()
    {
        // Destroy only schedules a top-level window for deletion. The idle pass that follows
        // really deletes it, so no frame is left over for the next test.
        frame->Destroy();
        wxTheApp->ProcessIdle();
    }
    void Mouse(wxEventType type, wxPoint at)
    {
        wxMouseEvent e(type);
        e.SetPosition(at);
        e.SetEventObject(dial);
        dial->GetEventHandler()->ProcessEvent(e);
        wxTheApp->ProcessPendingEvents();
    }
    // The dial's pixel at p as it paints itself.
    wxColour Pixel(wxPoint p)
    {
        wxBitmap bitmap(146, 146, 24);
        {
            // The inner block ends the memory DC first, because a bitmap should not be read while
            // it is still selected into a DC.
            wxMemoryDC memory(bitmap);
            dial->Draw(memory);
        }
        const wxImage image = bitmap.ConvertToImage();
        return wxColour(image.GetRed(p.x, p.y), image.GetGreen(p.x, p.y), image.GetBlue(p.x, p.y));
    }
};

// The centre is (73, 73); the ring's radius 68.
const wxPoint kCentre(73, 73);

} // namespace

TEST(DirectionDial, DragBeyondTheRingSnapsBack)
{
    Dial d(0);
    // The offset from the centre is (136, 0). Angles run clockwise from straight up, so this is 90
    // degrees, and 136 / 68 gives length 2.
    d.Mouse(wxEVT_LEFT_DOWN, wxPoint(73 + 136, 73)); // right, twice the radius
    EXPECT_TRUE(d.dial->IsDragging());
    EXPECT_EQ(d.events, 1);
    EXPECT_NEAR(d.dial->GetAngle(), 90.0, 1e-9);
    EXPECT_NEAR(d.dial->GetLength(), 2.0, 1e-9);
    // The sample lies 27 pixels right of the centre, on the needle. The colour limits are loose to
    // allow for smoothed edges.
    const wxColour red = d.Pixel(wxPoint(100, 73));
    EXPECT_GT(red.Red(), 180) << red.GetAsString().ToStdString();
    EXPECT_LT(red.Green(), 130) << red.GetAsString().ToStdString();

    d.Mouse(wxEVT_MOTION, wxPoint(73, 73 - 34)); // up, half the radius
    EXPECT_EQ(d.events, 2);
    EXPECT_NEAR(d.dial->GetAngle(), 0.0, 1e-9);
    EXPECT_EQ(d.dial->GetPreviousAngle(), 90.0);
    EXPECT_NEAR(d.dial->GetLength(), 0.5, 1e-9);
    d.Mouse(wxEVT_MOTION, wxPoint(73, 73 - 200)); // beyond, same angle: nothing to tell
    // The length went from 0.5 to about 2.9 while the angle stayed 0, and that alone raises no
    // event.
    EXPECT_EQ(d.events, 2);
    d.Mouse(wxEVT_LEFT_UP, wxPoint(73, 73 - 200));
    EXPECT_FALSE(d.dial->IsDragging());
    EXPECT_EQ(d.events, 3) << "the snap back is told too";
    EXPECT_EQ(d.dial->GetLength(), 1.0);
    // The needle now points up, and this sample is 23 pixels above the centre. High green tells
    // white from the red seen before.
    const wxColour white = d.Pixel(wxPoint(73, 50));
    EXPECT_GT(white.Green(), 200) << white.GetAsString().ToStdString();

    d.Mouse(wxEVT_MOTION, wxPoint(73, 140)); // not dragging: ignored
    EXPECT_EQ(d.events, 3);
    EXPECT_NEAR(d.dial->GetAngle(), 0.0, 1e-9);
}

TEST(DirectionDial, AngleModeKeepsTheLengthAndOwnerChangesTellNobody)
{
    // Style 1 selects angle mode: a press 300 pixels out, more than four radii, still leaves the
    // length at 1.
    Dial d(1);
    d.Mouse(wxEVT_LEFT_DOWN, wxPoint(73 - 300, 73)); // far left
    EXPECT_NEAR(d.dial->GetAngle(), 270.0, 1e-9);
    EXPECT_EQ(d.dial->GetLength(), 1.0);
    wxMouseCaptureLostEvent lost(d.dial->GetId());
    lost.SetEventObject(d.dial);
    // ReleaseMouse asserts when the window has no capture, hence the check. The event is then sent
    // by hand and must end the drag without telling the owner.
    if (d.dial->HasCapture())
        d.dial->ReleaseMouse();
    d.dial->GetEventHandler()->ProcessEvent(lost);
    EXPECT_FALSE(d.dial->IsDragging());
    EXPECT_EQ(d.events, 1);

    d.dial->SetAngle(45.0);
    // Y grows downwards, so (0, 1) points down, which is 180 degrees. The wider tolerance below
    // allows for the float arguments.
    d.dial->SetVector(0.0f, 1.0f);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(d.events, 1);
    EXPECT_NEAR(d.dial->GetAngle(), 180.0, 1e-4);
    EXPECT_EQ(d.dial->GetPreviousAngle(), 45.0);
    d.Mouse(wxEVT_LEFT_DCLICK, kCentre); // the centre: angle 0
    EXPECT_EQ(d.dial->GetAngle(), 0.0);
    EXPECT_EQ(d.events, 2);
    d.Mouse(wxEVT_LEFT_UP, kCentre);
    EXPECT_EQ(d.events, 2) << "no snap back in angle mode";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // A null handler turns toolkit assertions off, so none can open a dialog and stall the run.
    wxSetAssertHandler(nullptr);
    // The application object must be set before wxEntryStart, which then uses it. OnInit and
    // OnExit are called by hand because wxEntry is not used.
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "direction dial: no display\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
