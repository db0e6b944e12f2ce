// The statistics timeline: geometry first (plain code), then the control.
#include "device/StatsTimeline.h"
#include <cmath>
#include <memory>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/settings.h>
#include "kit/Theme.h"

namespace StatsTimelineGeometry {

// Maps device samples to pixels and paints them as three stacked area graphs with a cursor and
// value labels. The geometry functions hold no state; the control keeps the samples, the colours
// and the mouse position. New samples, colours and mouse moves only change that state and ask for
// a repaint, and Draw then works everything out afresh, including which sample is hovered. LayOut
// gives the frame rate a sixth of the height and halves the rest: at height 300, f is 50 and g is
// 125, so the separators lie at y 0, 50 and 175.
Lanes LayOut(int width, int height)
{
    Lanes lanes;
    lanes.f = height / 6;
    lanes.g = int(std::lround((height - lanes.f) * 0.5));
    lanes.frameRate = wxRect(0, 0, width, lanes.f);
    lanes.cpu = wxRect(0, lanes.f + 1, width, lanes.g - 1);
    lanes.memory = wxRect(0, lanes.f + lanes.g + 1, width, height - lanes.f - lanes.g);
    return lanes;
}

bool FrameRate(const DeviceStats& older, const DeviceStats& newer, double* rate)
{
    // Widened to signed 64 bits first, so a counter that went back gives a negative difference
    // instead of a huge one. For example, 25 frames in 500 ms give 25 * 1000 / 500 = 50.
    const int64_t frames = int64_t(newer.frameCount) - older.frameCount;
    const int64_t ms = int64_t(newer.currentTime) - older.currentTime;
    if (ms == 0)
        return false;
    *rate = double(frames) * 1000.0 / double(ms);
    return true;
}

bool TimelineRate(const DeviceStats& older, const DeviceStats& newer, double* rate)
{
    if (!FrameRate(older, newer, rate))
        return false;
    // A negative rate, from a frame count or time that went back, would draw below the bottom of
    // the lane.
    if (!(*rate > 0))
        *rate = 0;
    return true;
}

// With 121 samples kept this is 1, so sample 0 only serves as a predecessor. With 120 or fewer it
// is 0 and the graph fills from the left.
size_t FirstShown(size_t count) { return count > kVisible ? count - kVisible : 0; }

// 120 slots have 119 gaps between them: in a lane 238 wide at x 0, slot 1 lies at 2 and slot 119
// at 238.
double SlotX(const wxRect& lane, size_t slot) { return lane.x + double(slot) * lane.width / double(kVisible - 1); }

int SampleIndexAt(int x, int width, size_t count)
{
    if (width <= 0 || x < 0)
        return -1;
    // Here the width is cut into 120 equal cells. At width 240, x 3 gives 1.5 and so cell 1, which
    // is sample 2 when 121 are kept. Cells beyond the newest sample give -1.
    size_t k = size_t(double(x) / width * kVisible);
    if (kVisible < count)
        k += count - kVisible;
    return k < count ? int(k) : -1;
}

std::vector<wxPoint2DDouble> Area(const wxRect& lane, double scale, const std::vector<Point>& points, size_t first)
{
    const double bottom = lane.y + lane.height;
    std::vector<wxPoint2DDouble> path{{double(lane.x), bottom}};
    double lastX = lane.x;
    for (const Point& p : points) {
        // Both are unsigned, so no point may have a sample below first. Positions come from the
        // sample number, so a sample left out is bridged by a straight line.
        lastX = SlotX(lane, p.sample - first);
        path.push_back({lastX, bottom - p.value * scale});
    }
    // Without points this repeats the bottom-left corner, so the path always has at least two
    // points and encloses nothing.
    path.push_back({lastX, bottom});
    return path;
}

} // namespace StatsTimelineGeometry

using namespace StatsTimelineGeometry;

wxBEGIN_EVENT_TABLE(StatsTimeline, wxControl)
    EVT_PAINT(StatsTimeline::OnPaint)
    EVT_MOTION(StatsTimeline::OnMotion)
    EVT_LEAVE_WINDOW(StatsTimeline::OnLeaveWindow)
wxEND_EVENT_TABLE()

StatsTimeline::StatsTimeline(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                             const wxSize& size, const wxString& name)
{
    // wxAutoBufferedPaintDC needs this style, which leaves the background to the paint handler.
    // The base is default-constructed so that the style is set before Create makes the window.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
    SetLabel(label);
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetNumericWeight(500);
    SetFont(font);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &StatsTimeline::OnSysColourChanged, this);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
}

void StatsTimeline::AddItem(DeviceStats sample)
{
    samples.push_back(sample);
    // Samples come in one at a time, so removing one is enough to stay at kKept. This shifts the
    // indices by one, and hoveredIndex catches up at the next Draw.
    if (samples.size() > kKept)
        samples.erase(samples.begin());
    Refresh(false);
}

void StatsTimeline::SetColour(Series series, const wxColour& colour)
{
    colours[series] = colour;
    Refresh(false);
}

void StatsTimeline::MouseAt(int x)
{
    // Purely vertical movement changes nothing on screen, so it causes no repaint.
    if (x == mouseX)
        return;
    mouseX = x;
    Refresh(false);
}

void StatsTimeline::MouseLeft()
{
    // -1 stands for no mouse: Draw then shows neither cursor nor values.
    mouseX = -1;
    Refresh(false);
}

void StatsTimeline::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    // Skipped so that other handlers of the colour change still run.
    event.Skip();
}

void StatsTimeline::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    Draw(dc, GetClientSize());
}

namespace {
void FillArea(wxGraphicsContext* gc, const std::vector<wxPoint2DDouble>& points, const wxColour& colour)
{
    wxGraphicsPath path = gc->CreatePath();
    // Needs at least one point, which Area guarantees.
    path.MoveToPoint(points[0]);
    for (size_t i = 1; i < points.size(); i++)
        path.AddLineToPoint(points[i]);
    path.CloseSubpath();
    gc->SetBrush(wxBrush(colour));
    gc->FillPath(path, wxODDEVEN_RULE);
}
} // namespace

void StatsTimeline::Draw(wxDC& dc, const wxSize& client)
{
    const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    wxColour lane, cursor;
    // The separators and the cursor are moved away from the background, lighter on a dark theme
    // and darker on a light one.
    if (VWX::IsDark(background)) {
        lane = background.ChangeLightness(110);
        cursor = lane.ChangeLightness(125);
    } else {
        lane = background.ChangeLightness(85);
        cursor = lane.ChangeLightness(70);
    }
    SetBackgroundColour(background);
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    const int W = client.x, H = client.y;
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    // The background is already cleared by now, so without a graphics context the control is
    // simply blank.
    if (!gc)
        return;
    const Lanes lanes = LayOut(W, H);
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(lane));
    for (int y : {0, lanes.f, lanes.f + lanes.g})
        gc->DrawRectangle(0, y, W, 1);

    // Worked out at each paint because new samples move the graph under a resting mouse.
    hoveredIndex = mouseX < 0 || mouseX >= W ? -1 : SampleIndexAt(mouseX, W, samples.size());
    const size_t count = samples.size(), first = FirstShown(count);

    // Frame rate.
    {
        const wxRect& r = lanes.frameRate;
        std::vector<Point> points;
        // A rate needs a predecessor, so sample 0 never gets a point.
        for (size_t i = std::max<size_t>(first, 1); i < count; i++) {
            double rate;
            if (TimelineRate(samples[i - 1], samples[i], &rate))
                points.push_back({i, rate});
        }
        // A lane 106 high gives 2 pixels per frame per second, so a rate of 30 stands 60 pixels
        // high.
        FillArea(gc.get(), Area(r, double(r.height) / kFrameRateFullScale, points, first), colours[FrameRateColour]);
        double rate;
        if (hoveredIndex >= 1 && TimelineRate(samples[hoveredIndex - 1], samples[hoveredIndex], &rate))
            DrawLabel(gc.get(), dc, wxString::Format("FPS: %.01f", rate), mouseX, r.y + r.height,
                      LabelOnRight(r.width), wxALIGN_BOTTOM);
    }
    // CPU: cumulative bands, garbage collector at the bottom.
    {
        const wxRect& r = lanes.cpu;
        std::vector<Point> curves[4];
        for (size_t i = first; i < count; i++) {
            const DeviceStats& s = samples[i];
            // Each curve is the sum of the shares below it: GC 5, game 20 and audio 10 give
            // heights of 5, 25 and 35, with the system share on top.
            const double gcShare = s.gc, game = gcShare + s.game, audio = game + s.audio;
            curves[0].push_back({i, gcShare});
            curves[1].push_back({i, game});
            curves[2].push_back({i, audio});
            curves[3].push_back({i, audio + s.GetSystemPercent()});
        }
        const double scale = r.height / 100.0;
        const Series fills[4] = {GCColour, GameColour, AudioColour, SystemColour};
        // Painted from the tallest sum to the lowest, so each area covers the lower part of the
        // one before and leaves just its own band visible. The other order would hide the lower
        // bands.
        for (int c = 3; c >= 0; c--)
            FillArea(gc.get(), Area(r, scale, curves[c], first), colours[fills[c]]);
        if (hoveredIndex >= 1) {
            const DeviceStats& s = samples[hoveredIndex];
            DrawLabel(gc.get(), dc,
                      wxString::Format("System: %.01f%%\nGame: %.01f%%\nAudio: %.01f%%\nGC: %.01f%%",
                                       s.GetSystemPercent(), s.game, s.audio, s.gc),
                      mouseX, r.y + r.height, LabelOnRight(r.width), wxALIGN_BOTTOM);
        }
    }
    // Memory: the maximum used behind what is in use.
    {
        const wxRect& r = lanes.memory;
        std::vector<Point> reserved, alloced;
        for (size_t i = first; i < count; i++) {
            reserved.push_back({i, double(samples[i].memReserved)});
            alloced.push_back({i, double(samples[i].memAlloced)});
        }
        // kDeviceMemory is a double, so this is no integer division. In a lane 128 high, 8388608
        // bytes reach 64 pixels.
        const double scale = r.height / kDeviceMemory;
        FillArea(gc.get(), Area(r, scale, reserved, first), colours[MaxUsedColour]);
        FillArea(gc.get(), Area(r, scale, alloced, first), colours[InUseColour]);
        if (hoveredIndex >= 0) {
            const DeviceStats& s = samples[hoveredIndex];
            DrawLabel(gc.get(), dc,
                      wxString::Format("In Use: %.02f KB\nMax Used: %.02f KB", s.memAlloced / 1024.0,
                                       s.memReserved / 1024.0),
                      mouseX, r.y + r.height, LabelOnRight(r.width), wxALIGN_BOTTOM);
        }
    }
    // The last mouse position can lie outside if the control has become narrower since.
    if (mouseX >= 0 && mouseX < W) {
        gc->SetBrush(wxBrush(cursor));
        gc->DrawRectangle(mouseX, 1, 1, H - 1);
    }
    DrawLabel(gc.get(), dc, "FPS", 4, 5, true, wxALIGN_TOP);
    DrawLabel(gc.get(), dc, "CPU", 4, lanes.f + 5, true, wxALIGN_TOP);
    DrawLabel(gc.get(), dc, "Memory", 4, lanes.f + lanes.g + 5, true, wxALIGN_TOP);
}

void StatsTimeline::DrawLabel(wxGraphicsContext* gc, wxDC& dc, const wxString& text, int x, int y, bool rightSide,
                              int alignment)
{
    gc->SetFont(GetFont(), *wxWHITE);
    dc.SetFont(GetFont());
    dc.SetTextForeground(*wxWHITE);
    wxCoord tw = 0, th = 0;
    dc.GetMultiLineTextExtent(text, &tw, &th);
    int top = y;
    // The box is th + 4 high but starts th + 8 above y, which leaves 4 pixels under it.
    if (alignment == wxALIGN_BOTTOM)
        top = y - (th + 8);
    else if (alignment == wxALIGN_CENTRE_VERTICAL)
        top = y - int(th * 0.5);
    // The box keeps 4 pixels from x on either side and the text sits 4 pixels inside it. With x
    // 200 and tw 40 on the left side, the box runs from 148 to 196 and the text starts at 152.
    const int boxX = rightSide ? x + 4 : x - 4 - (tw + 8);
    const int textX = rightSide ? x + 8 : x - (tw + 8);
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(wxColour(0, 0, 0, 150)));
    gc->DrawRoundedRectangle(boxX, top, tw + 8, th + 4, 3);
    // The graphics context draws on the same surface only when it is flushed
    // before the DC's text.
    gc->Flush();
    dc.DrawText(text, textX, top + 2);
    gc->SetPen(*wxTRANSPARENT_PEN);
}
