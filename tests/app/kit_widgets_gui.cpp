// Kit widgets with a real toolkit under Xvfb: the device button's press and
// click logic, the slider's geometry and values, the face's volume, and the
// screen's partial repaints against whole ones.
#include "kit/DeviceButton.h"
#include "kit/DeviceInterfacePanel.h"
#include "kit/DeviceSlider.h"
#include "kit/FaceArtwork.h"
#include "kit/Theme.h"
#include "kit/VXBox.h"
#include "kit/VXLCDBox.h"
#include "window_pixels.h"
#include <random>
#include <wx/dcclient.h>
#include <gtest/gtest.h>
#include <vector>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>

namespace {

struct Window {
    wxFrame* frame;
    Window() : frame(new wxFrame(nullptr, wxID_ANY, "kit test")) { frame->Show(); }
    ~Window() { frame->Destroy(); wxTheApp->ProcessIdle(); }
};

void Mouse(wxWindow* w, wxEventType type, wxPoint at = wxPoint(5, 5))
{
    wxMouseEvent e(type);
    e.SetPosition(at);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
}

// Records the pressed state of every button event of a device button.
std::vector<bool>* Record(VWX::DeviceButton* b)
{
    auto* events = new std::vector<bool>;
    b->Bind(wxEVT_BUTTON, [events, b](wxCommandEvent& e) {
        EXPECT_EQ(e.GetEventObject(), b);
        events->push_back(b->IsPressed());
    });
    return events;
}

} // namespace

TEST(DeviceButton, DeviceButtonReportsPressAndReleaseWhenDraggedOff)
{
    Window w;
    auto* b = new VWX::DeviceButton(w.frame, wxID_ANY, "A", wxDefaultPosition, wxSize(40, 40), 1);
    b->SetMask(32);
    std::unique_ptr<std::vector<bool>> events(Record(b));
    Mouse(b, wxEVT_LEFT_DOWN);
    EXPECT_TRUE(b->IsLit());
    Mouse(b, wxEVT_LEAVE_WINDOW);
    ASSERT_EQ(events->size(), 2u);
    EXPECT_TRUE((*events)[0]);
    EXPECT_FALSE((*events)[1]);
    EXPECT_FALSE(b->IsLit());
    EXPECT_EQ(b->GetMask(), 32);
}

TEST(DeviceButton, ClickButtonReportsOnlyACompletedClick)
{
    Window w;
    auto* b = new VWX::DeviceButton(w.frame, wxID_ANY, "Lock", wxDefaultPosition, wxSize(32, 20), 2);
    std::unique_ptr<std::vector<bool>> events(Record(b));
    Mouse(b, wxEVT_ENTER_WINDOW);
    Mouse(b, wxEVT_LEFT_DOWN);
    Mouse(b, wxEVT_LEAVE_WINDOW);
    EXPECT_TRUE(events->empty()); // dragged off: the click is cancelled
    Mouse(b, wxEVT_ENTER_WINDOW);
    Mouse(b, wxEVT_LEFT_DOWN);
    Mouse(b, wxEVT_LEFT_UP);
    EXPECT_EQ(events->size(), 1u);
}

TEST(DeviceButton, LitWithoutLitPictureShowsNothingAndDisablingReleases)
{
    Window w;
    auto* b = new VWX::DeviceButton(w.frame, wxID_ANY, "Up", wxDefaultPosition, wxDefaultSize, 1);
    b->SetPictures(VWX::FaceArtwork("up_normal"), wxBitmap());
    EXPECT_TRUE(b->CurrentPicture().IsOk());
    b->SetLit(true);
    EXPECT_FALSE(b->CurrentPicture().IsOk());
    b->SetLit(false);
    EXPECT_TRUE(b->CurrentPicture().IsOk());
    EXPECT_EQ(b->GetBestSize(), wxSize(42, 44));

    std::unique_ptr<std::vector<bool>> events(Record(b));
    Mouse(b, wxEVT_LEFT_DOWN);
    b->Enable(false);
    EXPECT_FALSE(b->IsPressed());
    ASSERT_EQ(events->size(), 2u);
    EXPECT_FALSE(events->back());
    // Alternate pictures switch only when present.
    b->SetAlternate(true);
    EXPECT_FALSE(b->IsAlternate());
    b->SetAlternatePictures(VWX::FaceArtwork("up_alt"), VWX::FaceArtwork("up_alt_lit"));
    b->SetAlternate(true);
    EXPECT_TRUE(b->IsAlternate());
}

TEST(DeviceSlider, FaceGeometryClicksAndClamping)
{
    Window w;
    auto* s = new VWX::DeviceSlider(w.frame, wxID_ANY, wxDefaultPosition, wxSize(20, 130));
    s->SetSize(20, 130);
    s->SetIcon(VWX::FaceArtwork("speaker"));
    EXPECT_EQ(s->TrackTop(), 15);
    EXPECT_EQ(s->TrackBottom(), 91);
    EXPECT_EQ(s->IconRect().y, 106);
    int sliderEvents = 0, buttonEvents = 0;
    s->Bind(wxEVT_SLIDER, [&](wxCommandEvent&) { ++sliderEvents; });
    s->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++buttonEvents; });
    s->SetValue(1.0f);
    s->PressAt(wxPoint(9, 53)); // on the track, below the knob
    EXPECT_FLOAT_EQ(s->GetValue(), 0.5f);
    EXPECT_EQ(sliderEvents, 1);
    s->PressAt(wxPoint(10, s->IconRect().y + 2));
    EXPECT_EQ(buttonEvents, 1);
    EXPECT_FLOAT_EQ(s->GetValue(), 0.5f);
    s->SetValue(1.7f);
    EXPECT_FLOAT_EQ(s->GetValue(), 1.0f);
    s->SetValue(-0.2f);
    EXPECT_FLOAT_EQ(s->GetValue(), 0.0f);
    EXPECT_FLOAT_EQ(s->ValueAt(10), 1.0f);
    EXPECT_FLOAT_EQ(s->ValueAt(200), 0.0f);

    // Dragging the knob: SetValue is ignored meanwhile; above the track gives 1.
    s->SetValue(0.5f);
    const int before = sliderEvents;
    s->PressAt(s->KnobCentre());
    ASSERT_TRUE(s->IsDragging());
    s->SetValue(0.9f);
    EXPECT_FLOAT_EQ(s->GetValue(), 0.5f);
    s->DragTo(wxPoint(10, 5));
    EXPECT_FLOAT_EQ(s->GetValue(), 1.0f);
    EXPECT_EQ(sliderEvents, before + 1);
    // Losing the capture ends the drag without an event.
    wxMouseCaptureLostEvent lost(s->GetId());
    s->GetEventHandler()->ProcessEvent(lost);
    EXPECT_FALSE(s->IsDragging());
    EXPECT_EQ(sliderEvents, before + 1);
    if (s->HasCapture())
        s->ReleaseMouse();
}

TEST(DeviceFace, VolumeShowsTheKnobAndTheMutedIcon)
{
    Window w;
    VWX::DeviceAppearance look;
    auto* face = new VWX::DeviceInterfacePanel();
    ASSERT_TRUE(face->Create(w.frame, wxSize(400, 240), 1, &look));
    face->SetVolume(0);
    EXPECT_FLOAT_EQ(face->volumeSlider->GetValue(), 0.0f);
    face->SetVolume(255);
    EXPECT_FLOAT_EQ(face->volumeSlider->GetValue(), 1.0f);
    EXPECT_EQ(face->screenBox->GetMinSize(), wxSize(418, 258));
    face->zoom = 2;
    face->SetScreenSize(wxSize(400, 240));
    EXPECT_EQ(face->screenBox->GetMinSize(), wxSize(818, 498));
    for (int i = 0; i < 7; ++i)
        EXPECT_NE(face->DeviceButtonAt(i)->GetMask(), 0);
    EXPECT_FALSE(face->centrePiece->IsEnabled());

    // The theme: the screen frame is the dark pixel colour shifted by the
    // lighting factor; a dark theme switches the buttons that have alternates.
    EXPECT_EQ(face->screenBox->boxColour, VWX::AdjustLightness(look.darkPixel, look.lighting, 0));
    EXPECT_FALSE(face->upButton->IsAlternate());
    look.dark = true;
    face->ApplyTheme();
    EXPECT_TRUE(face->upButton->IsAlternate());
    EXPECT_TRUE(face->centrePiece->IsAlternate());
    EXPECT_FALSE(face->aButton->IsAlternate()); // no alternate artwork
}

TEST(VXBox, ReportsAHeightOfOneAndNeverTakesTheFocus)
{
    Window w;
    auto* box = new VWX::VXBox(w.frame, 2);
    EXPECT_EQ(box->GetBestSize().y, 1);
    EXPECT_FALSE(box->AcceptsFocus());
    EXPECT_FALSE(box->colour.IsOk()); // fill mode 2 without a colour fills nothing
}

TEST(KitTheme, ThemeColoursAreCachedWhateverTheFallback)
{
    Window w;
    const wxColour first = VWX::ThemeColour(w.frame, *wxRED, "vx_no_such_colour", "dark");
    EXPECT_EQ(first, *wxRED); // the theme does not define it: the fallback
    EXPECT_EQ(VWX::ThemeColour(w.frame, *wxBLUE, "vx_no_such_colour", "dark"), *wxRED);
    EXPECT_EQ(VWX::ThemeColour(w.frame, *wxBLUE, "vx_no_such_colour", ""), *wxBLUE); // another key
}

TEST(KitTheme, TintKeepsShapeAndScalesAlpha)
{
    wxImage img(4, 1);
    img.InitAlpha();
    for (int x = 0; x < 4; ++x) {
        img.SetRGB(x, 0, 10, 20, 30);
        img.SetAlpha(x, 0, (unsigned char)(x * 85));
    }
    const wxImage tinted = VWX::TintBitmap(wxBitmap(img), wxColour(0, 0, 0, 120)).ConvertToImage();
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(tinted.GetRed(x, 0), 0);
        EXPECT_EQ(tinted.GetAlpha(x, 0), int((x * 85 / 255.0) * 120));
    }
}

TEST(KitTheme, FontShrinksToFitAndStopsForImpossibleWidths)
{
    Window w;
    wxClientDC dc(w.frame);
    wxFont font(wxFontInfo(40));
    const wxSize fitted = VWX::FitFontToWidth(dc, "Vantorix", font, 60);
    EXPECT_LE(fitted.x, 60);
    EXPECT_LT(font.GetFractionalPointSize(), 40.0);
    wxFont tiny(wxFontInfo(12));
    VWX::FitFontToWidth(dc, "Vantorix", tiny, 0); // returns instead of looping
    EXPECT_GT(tiny.GetFractionalPointSize(), 0.0);
    // It stops at the minimum size: just at or under one point, whatever the width.
    EXPECT_LE(tiny.GetFractionalPointSize(), 1.0);
    wxFont negative(wxFontInfo(12));
    VWX::FitFontToWidth(dc, "Vantorix", negative, -5);
    EXPECT_GT(negative.GetFractionalPointSize(), 0.8);
    EXPECT_LE(negative.GetFractionalPointSize(), 1.0);
}


// The kept picture surface draws what a bitmap of the image draws (the
// toolkit's general path), at any scale and position, clipped or not, also
// after being brought up to date rectangle by rectangle.
TEST(ImageWindow, ThePictureSurfaceDrawsAsABitmapOfTheImage)
{
    std::mt19937 random(7);
    wxImage image(240, 160);
    for (int i = 0; i < 240 * 160 * 3; ++i)
        image.GetData()[i] = uint8_t(random());
    VWX::PictureSurface picture;
    picture.Update(image, wxRect(0, 0, 1, 1)); // made anew: all of it
    struct Case { double scale; int x, y; bool clip; } cases[] = {
        {1.0, 0, 0, false}, {3.0, 0, 0, false}, {1.8, -5, -3, false}, {0.6, 7, 2, false}, {2.5, 3, 1, true},
        {1.3, -2, 4, true}, {1.0, 11, 13, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " at " << c.x << "," << c.y);
        // A few rectangles change first: the surface follows them.
        for (int n = 0; n < 4; ++n) {
            const wxRect r(int(random() % 200), int(random() % 120), 1 + int(random() % 40), 1 + int(random() % 40));
            for (int y = r.y; y < r.GetBottom() + 1; ++y)
                for (int x = r.x; x < r.GetRight() + 1; ++x)
                    image.GetData()[(y * 240 + x) * 3] = uint8_t(random());
            picture.Update(image, r);
        }
        wxImage drawn[2];
        for (int way = 0; way < 2; ++way) {
            wxBitmap target(760, 500);
            {
                wxMemoryDC dc(target);
                dc.SetBackground(*wxWHITE_BRUSH);
                dc.Clear();
                if (c.clip) {
                    wxRegion clip(30, 20, 200, 90);
                    clip.Union(300, 200, 120, 60);
                    dc.SetDeviceClippingRegion(clip);
                }
                dc.SetUserScale(c.scale, c.scale);
                if (way == 0)
                    dc.DrawBitmap(wxBitmap(image), c.x, c.y, false);
                else
                    picture.Draw(dc, c.x, c.y);
            }
            drawn[way] = target.ConvertToImage();
        }
        ASSERT_EQ(DifferingPixels(std::vector<uint8_t>(drawn[0].GetData(), drawn[0].GetData() + 760 * 500 * 3),
                                  std::vector<uint8_t>(drawn[1].GetData(), drawn[1].GetData() + 760 * 500 * 3)),
                  0u);
    }
}

// Seeded random frames: the parts of the picture that changed are painted
// alone, straight onto the window (several rectangles at once); the window
// must then show what a repaint of the whole window shows, at 1x, 3x, a
// fractional scale and quarter-turned.
TEST(ImageWindow, PartialRepaintsShowWhatAWholeRepaintShows)
{
    struct Case { wxSize client, image; } cases[] = {
        {{400, 240}, {400, 240}}, {{1200, 720}, {400, 240}}, {{700, 420}, {400, 240}}, {{500, 800}, {240, 400}},
    };
    std::mt19937 random(2212);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.x << "x" << c.client.y << " showing " << c.image.x << "x" << c.image.y);
        Window w;
        w.frame->SetPosition(wxPoint(0, 0));
        w.frame->SetClientSize(c.client + wxSize(20, 20));
        auto* window = new VWX::VXImageWindow(new wxPanel(w.frame)); // the frame's only child fills it
        window->SetSize(10, 10, c.client.x, c.client.y);
        window->SetBackgroundColour(wxColour(40, 90, 160));
        wxImage image(c.image);
        for (int i = 0; i < c.image.x * c.image.y * 3; ++i)
            image.GetData()[i] = uint8_t(random());
        window->image = image;
        ASSERT_TRUE(ShowAndPaintWhole(window));
        if (c.client == c.image) { // 1:1: the window shows the very pixels
            const std::vector<uint8_t> shown = WindowPixels(window);
            ASSERT_EQ(shown.size(), size_t(c.image.x * c.image.y * 3));
            EXPECT_EQ(DifferingPixels(shown, std::vector<uint8_t>(image.GetData(), image.GetData() + shown.size())), 0u);
        }
        for (int frame = 0; frame < 12; ++frame) {
            const int rects = 1 + int(random() % 5);
            for (int r = 0; r < rects; ++r) {
                const int x = int(random() % c.image.x), y = int(random() % c.image.y);
                const wxRect area(x, y, 1 + int(random() % std::min(60, c.image.x - x)),
                                  1 + int(random() % std::min(60, c.image.y - y)));
                const bool solid = random() % 2 != 0;
                const uint8_t colour[3] = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
                for (int yy = area.y; yy < area.GetBottom() + 1; ++yy)
                    for (int xx = area.x; xx < area.GetRight() + 1; ++xx)
                        for (int k = 0; k < 3; ++k)
                            image.GetData()[(yy * c.image.x + xx) * 3 + k] = solid ? colour[k] : uint8_t(random());
                window->ImageChanged(area);
            }
            const unsigned long direct = window->DirectPaints();
            window->PaintNow();
            ASSERT_EQ(window->DirectPaints(), direct + 1); // drawn straight onto the window
            const std::vector<uint8_t> partial = WindowPixels(window);
            window->Refresh();
            window->PaintNow();
            const std::vector<uint8_t> whole = WindowPixels(window);
            ASSERT_FALSE(whole.empty());
            ASSERT_EQ(DifferingPixels(partial, whole), 0u) << "frame " << frame;
            if (c.client == c.image) {
                ASSERT_EQ(DifferingPixels(whole, std::vector<uint8_t>(image.GetData(), image.GetData() + whole.size())), 0u);
            }
        }
    }
}

// The screen box around the image window: a repaint of the picture alone
// leaves the box's frame as it was, and a repaint that reaches past the
// picture draws the frame again.
TEST(ImageWindow, TheScreenBoxDrawsItsFrameAroundThePicture)
{
    Window w;
    w.frame->SetPosition(wxPoint(0, 0));
    auto* box = new VWX::VXLCDBox(w.frame);
    box->boxColour = wxColour(200, 30, 60);
    VWX::VXImageWindow* window = box->GetImageWindow();
    window->SetMinSize(wxSize(400, 240));
    window->SetBackgroundColour(wxColour(40, 90, 160));
    wxImage image(400, 240);
    std::mt19937 random(66);
    for (int i = 0; i < 400 * 240 * 3; ++i)
        image.GetData()[i] = uint8_t(random());
    window->image = image;
    w.frame->SetClientSize(box->GetBestSize());
    box->SetSize(box->GetBestSize());
    box->Layout();
    ASSERT_TRUE(ShowAndPaintWhole(box));
    ASSERT_TRUE(ShowAndPaintWhole(window));
    const wxRect inner = window->GetRect();
    ASSERT_GT(inner.x, 2);
    const auto frameShown = [&] {
        const std::vector<uint8_t> shown = WindowPixels(box);
        const int y = box->GetClientSize().y / 2, stride = box->GetClientSize().x * 3;
        const uint8_t* at = shown.data() + size_t(y) * stride + 3 * (inner.x / 2);
        return !shown.empty() && at[0] == 200 && at[1] == 30 && at[2] == 60;
    };
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        const wxRect area(int(random() % 300), int(random() % 200), 1 + int(random() % 90), 1 + int(random() % 40));
        for (int y = area.y; y < area.GetBottom() + 1; ++y)
            for (int x = area.x; x < area.GetRight() + 1; ++x)
                image.GetData()[(y * 400 + x) * 3 + 1] = uint8_t(random());
        window->ImageChanged(area);
        window->PaintNow();
        if (way > 0) { // the whole box, or a strip across its frame and the picture
            box->RefreshRect(way == 1 ? wxRect(box->GetClientSize()) : wxRect(0, inner.y + area.y, box->GetClientSize().x, 8));
            gdk_display_flush(gdk_window_get_display(box->GTKGetDrawingWindow()));
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_window_process_updates(box->GTKGetDrawingWindow(), true);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        EXPECT_TRUE(frameShown());
        const std::vector<uint8_t> shown = WindowPixels(window);
        ASSERT_EQ(DifferingPixels(shown, std::vector<uint8_t>(image.GetData(), image.GetData() + 400 * 240 * 3)), 0u);
    }
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxSetAssertHandler(nullptr);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "kit widgets: no display\n");
        return 1;
    }
    wxInitAllImageHandlers();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
