// DeviceSlider: track and knob geometry, painting, dragging and the icon button.
#include "kit/DeviceSlider.h"
#include "kit/DevicePalette.h"
#include "kit/Theme.h"
#include <algorithm>
#include <memory>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>

namespace VWX {

// Draws a vertical slider and turns mouse input into value changes and events. Painting and hit
// tests share the same geometry methods, which work from the current client size and icon, so what
// is drawn is also what can be clicked. A press on the knob starts a captured drag, motion moves
// the value, and release or loss of the capture ends it. The owner's SetValue sends no event.
DeviceSlider::DeviceSlider(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                           const wxString& name)
{
    // wxAutoBufferedPaintDC in OnPaint requires this background style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxControl::Create(parent, id, pos, size, style | wxBORDER_NONE, wxDefaultValidator, name);
    SetForegroundColour(FaceInk);
    SetBackgroundColour(FaceYellow);
    Bind(wxEVT_PAINT, &DeviceSlider::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { PressAt(e.GetPosition()); });
    // The second press of a double-click arrives as this event instead of a left-down, so a drag
    // must be able to start here too.
    Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) {
        if (KnobRect().Contains(e.GetPosition()) && !HasCapture()) {
            dragStart = e.GetPosition();
            dragging = true;
            CaptureMouse();
        }
    });
    Bind(wxEVT_MOTION, [this](wxMouseEvent& e) { DragTo(e.GetPosition()); });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { Release(); });
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &DeviceSlider::OnCaptureLost, this);
    Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent&) { mouseInside = true; });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent&) { mouseInside = false; });
}

int DeviceSlider::TrackTop() const { return knobRadius + margin; }

// The track ends high enough to leave room for the knob's radius, the icon and a margin on either
// side of it. At height 130 without an icon the track runs from 15 to 107, and value 0.5 puts the
// knob at 61.
int DeviceSlider::TrackBottom() const
{
    const int iconHeight = icon.IsOk() ? icon.GetHeight() : 0; // device pixels
    return GetClientSize().y - knobRadius - iconHeight - 2 * margin;
}

wxRect DeviceSlider::TrackRect() const
{
    const int w = GetClientSize().x;
    return wxRect(int(w / 2 - 1.5), TrackTop(), 3, TrackBottom() - TrackTop());
}

wxPoint DeviceSlider::KnobCentre() const
{
    const int bottom = TrackBottom(), top = TrackTop();
    return wxPoint(GetClientSize().x / 2, int(bottom - (bottom - top) * value));
}

wxRect DeviceSlider::KnobRect() const
{
    const wxPoint c = KnobCentre();
    return wxRect(c.x - knobRadius, c.y - knobRadius, 2 * knobRadius, 2 * knobRadius);
}

wxRect DeviceSlider::IconRect() const
{
    // Without an icon the rectangle is empty, so no press can hit it.
    const wxSize logical = icon.IsOk() ? LogicalBitmapSize(icon) : wxSize(0, 0);
    return wxRect(GetClientSize().x / 2 - logical.x / 2, TrackBottom() + knobRadius + margin, logical.x, logical.y);
}

float DeviceSlider::ValueAt(int y) const
{
    const int top = TrackTop(), bottom = TrackBottom();
    // These two tests also cover a window too short for a track: when bottom is not below top, one
    // of them returns before the division.
    if (y <= top)
        return 1.0f;
    if (y >= bottom)
        return 0.0f;
    return float(bottom - y) / float(bottom - top);
}

void DeviceSlider::SetValue(float v)
{
    // The user's drag wins over values set by the owner.
    if (dragging)
        return;
    value = std::clamp(v, 0.0f, 1.0f);
    Refresh();
    Update();
}

void DeviceSlider::SetIcon(const wxBitmap& bitmap)
{
    icon = bitmap;
    Refresh();
}

void DeviceSlider::SetColours(const wxColour& a, const wxColour& b, const wxColour& fill, const wxColour& outline)
{
    above = a;
    below = b;
    knobFill = fill;
    knobOutline = outline;
}

// The event's integer is always 0; handlers read the new value with GetValue, as it is stored
// before the event goes out.
void DeviceSlider::MoveValueTo(int y)
{
    value = ValueAt(y);
    Refresh();
    wxCommandEvent event(wxEVT_SLIDER, GetId());
    event.SetEventObject(this);
    event.SetInt(0);
    HandleWindowEvent(event);
}

void DeviceSlider::PressAt(const wxPoint& p)
{
    // The knob lies over the track, so it is tested first: pressing it leaves the value alone
    // until the mouse moves. A press elsewhere on the track jumps there but starts no drag.
    if (KnobRect().Contains(p)) {
        dragStart = p;
        dragging = true;
        if (!HasCapture())
            CaptureMouse();
    } else if (TrackRect().Contains(p)) {
        MoveValueTo(p.y);
    }
    if (IconRect().Contains(p)) {
        wxCommandEvent event(wxEVT_BUTTON, GetId());
        event.SetEventObject(this);
        HandleWindowEvent(event);
    }
}

void DeviceSlider::DragTo(const wxPoint& p)
{
    if (dragging)
        MoveValueTo(p.y);
}

void DeviceSlider::Release()
{
    if (!dragging)
        return;
    dragging = false;
    // The capture may already be gone, and ReleaseMouse must not be called without it.
    if (HasCapture())
        ReleaseMouse();
}

void DeviceSlider::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc)
        return;
    const int cx = GetClientSize().x / 2;
    const wxPoint knob = KnobCentre();
    gc->SetPen(wxPen(above, 3));
    gc->StrokeLine(cx, TrackTop(), knob.x, knob.y);
    gc->SetPen(wxPen(below, 3));
    gc->StrokeLine(knob.x, knob.y, cx, TrackBottom());
    // The knob is drawn after both lines so that it covers the point where they meet.
    gc->SetPen(wxPen(knobOutline, 1));
    gc->SetBrush(wxBrush(knobFill));
    gc->DrawEllipse(knob.x - knobRadius, knob.y - knobRadius, 2 * knobRadius, 2 * knobRadius);
    if (icon.IsOk()) {
        const wxRect r = IconRect();
        gc->DrawBitmap(icon, r.x, r.y, r.width, r.height);
    }
}

} // namespace VWX
