// The pie and the colour swatch of the device statistics page.
#include "kit/PieControl.h"
#include "kit/Theme.h"
#include <cmath>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>

namespace VWX {

namespace PieGeometry {

// Dropping the odd pixel keeps side even and so radius whole. For 101 by 80 the side is 80 - 0 - 2
// = 78, at x = 23 / 2 = 11 and y = 1, with radius 39. A smaller side under 4 gives a side of 0 or
// less, which the caller has to check for.
Square Fit(int width, int height)
{
    int side = std::min(width, height);
    side = side - side % 2 - 2;
    Square s;
    s.side = side;
    s.x = (width - side) / 2;
    s.y = (height - side) / 2;
    s.radius = side * 0.5;
    s.cx = s.x + s.radius;
    s.cy = s.y + side * 0.5;
    return s;
}

std::vector<Slice> Slices(const std::vector<double>& values, size_t colours, double total)
{
    std::vector<Slice> slices;
    if (!(total > 0) || !std::isfinite(total))
        return slices;
    double start = 0;
    for (size_t i = 0; i < values.size() && i < colours; i++) {
        const double v = values[i];
        // Written as a negation so that NaN, which fails every comparison, is skipped too.
        if (!(v > 0) || !std::isfinite(v))
            continue;
        const double end = start + v / total;
        slices.push_back({i, start, end});
        start = end;
    }
    return slices;
}

// The test against 0 protects the division in RingEndAngle. A value of 0 hides the track along
// with the arc.
bool RingShown(double maximum, double value, bool coloursSet)
{
    return maximum != 0 && value > 0 && std::isfinite(value) && std::isfinite(maximum) && coloursSet;
}

// Angles grow clockwise because y points down. Value 25 of 100 ends at pi / 2 + pi / 2 = pi, which
// is 9 o'clock.
double RingEndAngle(double maximum, double value) { return M_PI / 2 + 2 * M_PI * value / maximum; }

} // namespace PieGeometry

// ---- the pie ----

wxBEGIN_EVENT_TABLE(PieControl, wxControl)
    EVT_PAINT(PieControl::OnPaint)
    EVT_ENTER_WINDOW(PieControl::OnEnter)
    EVT_LEAVE_WINDOW(PieControl::OnLeave)
wxEND_EVENT_TABLE()

PieControl::PieControl(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos, const wxSize& size,
                       long, const wxString& name)
{
    // wxAutoBufferedPaintDC requires this style; nothing is erased beforehand, so painting has to
    // cover the whole client area.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
    SetToolTip(label);
}

PieControl::~PieControl() = default;

void PieControl::SetValues(const std::vector<double>& v)
{
    values = v;
    Refresh(false);
}

void PieControl::SetColors(const std::vector<wxColour*>& list)
{
    // Deletes the colours held so far. Each pointer passed in must be a heap object that nobody
    // else deletes, and must not appear twice. Position pairs a colour with its value.
    colours.clear();
    for (wxColour* c : list)
        colours.emplace_back(c);
    Refresh(false);
}

void PieControl::SetTotal(double t)
{
    total = t;
    Refresh(false);
}

void PieControl::SetRingTrackColor(wxColour* c)
{
    // Frees the previous colour, so the pointer passed must not be the one already held. Null is
    // accepted and hides the whole ring.
    ringTrack.reset(c);
    Refresh(false);
}

void PieControl::SetRingColor(wxColour* c)
{
    ring.reset(c);
    Refresh(false);
}

void PieControl::SetRingMaximum(double m)
{
    ringMaximum = m;
    Refresh(false);
}

void PieControl::SetRingValue(double v)
{
    ringValue = v;
    Refresh(false);
}

void PieControl::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    Draw(dc, GetClientSize());
}

void PieControl::Draw(wxDC& dc, const wxSize& client)
{
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc)
        return;
    using namespace PieGeometry;
    const Square sq = PieGeometry::Fit(client.x, client.y);
    if (sq.side <= 0)
        return;
    const wxColour b = GetBackgroundColour();
    const bool dark = VWX::IsDark(b);
    gc->SetPen(*wxTRANSPARENT_PEN);
    // The disc under the slices shows wherever they leave part of the turn uncovered; it is
    // lighter than a dark background and darker than a light one.
    gc->SetBrush(wxBrush(b.ChangeLightness(dark ? 115 : 85)));
    gc->DrawEllipse(sq.x, sq.y, sq.side, sq.side);

    for (const Slice& s : Slices(values, colours.size(), total)) {
        // A null colour leaves its slice undrawn, but the slice keeps its share of the turn, so
        // the following ones do not move.
        if (!colours[s.index])
            continue;
        wxGraphicsPath path = gc->CreatePath();
        path.MoveToPoint(sq.cx, sq.cy);
        // Sine for x and minus cosine for y turn a clockwise fraction from 12 o'clock into a
        // point: 0.25 gives the rightmost point, at 3 o'clock.
        path.AddLineToPoint(sq.cx + sq.radius * std::sin(2 * M_PI * s.start),
                            sq.cy - sq.radius * std::cos(2 * M_PI * s.start));
        // AddArc counts from 3 o'clock, hence the quarter turn taken off.
        path.AddArc(sq.cx, sq.cy, sq.radius, 2 * M_PI * s.start - M_PI / 2, 2 * M_PI * s.end - M_PI / 2, true);
        path.CloseSubpath();
        gc->SetBrush(wxBrush(*colours[s.index]));
        gc->FillPath(path, wxODDEVEN_RULE);
    }

    if (RingShown(ringMaximum, ringValue, ringTrack && ring)) {
        wxGraphicsPenInfo info(*ringTrack, 6);
        info.Cap(wxCAP_ROUND);
        gc->SetBrush(*wxTRANSPARENT_BRUSH);
        gc->SetPen(gc->CreatePen(info));
        wxGraphicsPath track = gc->CreatePath();
        // The stroke is centred on its path, so a radius 3 less puts the outer edge of the 6-pixel
        // pen on the edge of the disc.
        track.AddCircle(sq.cx, sq.cy, sq.radius - 3);
        gc->StrokePath(track);
        info.Colour(*ring);
        gc->SetPen(gc->CreatePen(info));
        wxGraphicsPath arc = gc->CreatePath();
        arc.AddArc(sq.cx, sq.cy, sq.radius - 3, M_PI / 2, RingEndAngle(ringMaximum, ringValue), true);
        gc->StrokePath(arc);
    }

    // Drawn last so that slices and ring do not cover it; the empty brush leaves them visible
    // inside.
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->SetPen(wxPen(wxColour(0, 0, 0, dark ? 60 : 10), 1));
    gc->DrawEllipse(sq.x, sq.y, sq.side, sq.side);
}

// ---- the swatch ----

wxBEGIN_EVENT_TABLE(ColorSwatch, wxControl)
    EVT_PAINT(ColorSwatch::OnPaint)
    EVT_ENTER_WINDOW(ColorSwatch::OnEnter)
    EVT_LEAVE_WINDOW(ColorSwatch::OnLeave)
wxEND_EVENT_TABLE()

ColorSwatch::ColorSwatch(wxWindow* parent, wxWindowID id, const wxString&, const wxPoint& pos, const wxSize& size,
                         long, const wxString& name)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
}

void ColorSwatch::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize client = GetClientSize();
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    // Until a valid colour is set, only the background shows.
    if (!gc || !colour.IsOk())
        return;
    gc->SetPen(wxPen(colour.ChangeLightness(88), 1));
    gc->SetBrush(wxBrush(colour));
    gc->DrawRoundedRectangle(1, 1, int(client.x - 2), int(client.y - 2), 3);
}
} // namespace VWX
