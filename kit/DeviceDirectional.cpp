// The direction dial. The centre is taken from the client height for both
// coordinates, so a dial wider than high stays anchored to its left part.
#include "kit/DeviceDirectional.h"
#include <cfloat>
#include <cmath>
#include <memory>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>

namespace {
// Turns mouse positions into an angle and a length, and draws them as a needle inside a ring.
// DirectionalState holds the numbers: degrees clockwise from straight up, and a length where 1
// means on the ring. The control feeds it offsets from the centre, and repaints and notifies the
// owner when it reports a change. Angles and vectors set by the program take another path that
// repaints but sends no event. Releasing the button pulls an overlong needle back to the ring.
constexpr double kPi = 3.14159265358979323846;
const wxColour kBeyondRing("#ed5353");
}

// ---- state ----

bool DirectionalState::SetAngle(double degrees)
{
    // An exact comparison: setting the same value again leaves previousAngle alone and causes no
    // repaint.
    if (degrees == angle)
        return false;
    previousAngle = angle;
    angle = degrees;
    return true;
}

bool DirectionalState::SetVector(float x, float y)
{
    // y grows downwards, so swapping the arguments and negating y makes up 0 and turns clockwise:
    // (0, -1) gives 0 degrees, (1, 0) gives 90 and (0, 1) gives 180. Left-hand directions come out
    // negative and are moved up by a full turn, so (-1, 0) gives 270.
    float a = atan2f(x, -y);
    if (a < 0.0f)
        a += float(2.0 * kPi);
    length = AngleMode() ? 1.0 : double(sqrtf(x * x + y * y));
    return SetAngle(double(a) * 180.0 / kPi);
}

void DirectionalState::GetVector(float& x, float& y) const
{
    // The inverse of SetVector: 90 degrees with length 0.5 gives x = 0.5 and y close to 0.
    const double t = angle * kPi / 180.0;
    x = float(std::sin(t) * length);
    y = float(-std::cos(t) * length);
}

bool DirectionalState::UpdateFromOffset(double dx, double dy, int radius)
{
    // Here dy grows upwards, unlike y in SetVector, so it is not negated. With dx = 30, dy = 0 and
    // radius 60 the angle is 90 and the length 0.5.
    double a = std::atan2(dx, dy);
    if (a < 0.0)
        a += 2.0 * kPi;
    // A dial too small for a ring has no radius to measure by.
    const double r = radius > 0 ? radius : 1;
    // Stored before the angle test, so SnapBack judges the latest distance even after a move that
    // returns false.
    length = AngleMode() ? 1.0 : std::sqrt(dx * dx + dy * dy) / r;
    const double d = a * 180.0 / kPi;
    // Moves below a hundredth of a degree are not worth telling the owner.
    if (!(std::fabs(double(float(std::round(d * 100.0) / 100.0)) - angle) > DBL_EPSILON))
        return false;
    SetAngle(d);
    return true;
}

bool DirectionalState::SnapBack()
{
    // A needle inside the ring keeps its length. One of length 1.4 is cut to 1 with its angle
    // unchanged, and the caller learns that it must repaint.
    if (length <= 1.0)
        return false;
    length = 1.0;
    return true;
}

// ---- control ----

wxBEGIN_EVENT_TABLE(DeviceDirectional, wxControl)
    EVT_PAINT(DeviceDirectional::OnPaint)
    EVT_LEFT_DOWN(DeviceDirectional::OnLeftDown)
    EVT_LEFT_UP(DeviceDirectional::OnLeftUp)
    EVT_LEFT_DCLICK(DeviceDirectional::OnLeftDClick)
    EVT_MOTION(DeviceDirectional::OnMotion)
    EVT_MOUSE_CAPTURE_LOST(DeviceDirectional::OnCaptureLost)
    EVT_ENTER_WINDOW(DeviceDirectional::OnEnterOrLeave)
    EVT_LEAVE_WINDOW(DeviceDirectional::OnEnterOrLeave)
wxEND_EVENT_TABLE()

DeviceDirectional::DeviceDirectional(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                                     const wxSize& size, int64_t style, const wxString& name)
{
    // The dial's own style goes into the state and not into the window style, which is just
    // wxBORDER_NONE.
    state.style = style;
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
    SetLabel(label);
    lineWidth = 2;
}

void DeviceDirectional::SetAngle(double degrees)
{
    if (state.SetAngle(degrees))
        Refresh(false);
}

void DeviceDirectional::SetVector(float x, float y)
{
    if (state.SetVector(x, y))
        Refresh(false);
}

void DeviceDirectional::Notify()
{
    // The event carries neither the window's id nor a value: handlers have to identify the dial by
    // its event object and read the angle from it.
    wxCommandEvent event(wxEVT_SLIDER, 0);
    event.SetEventObject(this);
    // Queued, so the handler runs later from the event loop and sees the state as it is then,
    // perhaps after further moves.
    AddPendingEvent(event);
}

void DeviceDirectional::UpdateFromMouse(const wxPoint& p)
{
    const int h = GetClientSize().y;
    const int cx = h / 2, cy = h / 2;
    const double before = state.angle;
    // The 5 is the ring's margin in Draw. At height 100 the centre is (50, 50) and the radius 45,
    // so a pointer at (95, 50) gives 90 degrees and length 1. At height 10 the radius is 0, which
    // UpdateFromOffset replaces by 1.
    if (!state.UpdateFromOffset(double(p.x - cx), double(cy - p.y), int(h * 0.5 - 5)))
        return;
    if (state.angle != before)
        Refresh(false);
    Refresh(false);
    Notify();
}

void DeviceDirectional::OnLeftDown(wxMouseEvent& event)
{
    dragging = true;
    // Keeps motion and the release coming here while the pointer is outside the window.
    CaptureMouse();
    UpdateFromMouse(event.GetPosition());
}

void DeviceDirectional::OnLeftDClick(wxMouseEvent& event)
{
    dragging = true;
    // A double click replaces the second button-down and must start a drag too. wxWidgets does not
    // allow capturing twice, hence the test.
    if (GetCapture() != this)
        CaptureMouse();
    UpdateFromMouse(event.GetPosition());
}

void DeviceDirectional::OnMotion(wxMouseEvent& event)
{
    if (dragging)
        UpdateFromMouse(event.GetPosition());
}

void DeviceDirectional::OnLeftUp(wxMouseEvent&)
{
    if (dragging) {
        dragging = false;
        // The capture may already be gone, and ReleaseMouse must not be called without it.
        if (HasCapture())
            ReleaseMouse();
    }
    if (state.SnapBack()) {
        Refresh(false);
        Notify();
    }
}

// wxWidgets requires a window that captures the mouse to handle this event. The capture is already
// gone, so nothing is released here.
void DeviceDirectional::OnCaptureLost(wxMouseCaptureLostEvent&) { dragging = false; }

void DeviceDirectional::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    Draw(dc);
}

void DeviceDirectional::Draw(wxDC& dc)
{
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    // Accepts any kind of wxDC, so Draw is not tied to paint events. If no context can be made,
    // only the background is drawn.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc)
        return;
    const wxSize size = GetClientSize();
    const wxColour needle = state.length > 1.0 ? kBeyondRing : GetForegroundColour();

    gc->SetPen(wxPen(ringColour, lineWidth, wxPENSTYLE_SOLID));
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->DrawEllipse(5, 5, size.x - 10, size.y - 10);

    // The same whole-number halving as in UpdateFromMouse, so the needle points at the pointer for
    // odd heights too: 101 gives 50 in both.
    const double cx = size.y / 2, cy = size.y / 2;
    const double radius = size.y * 0.5 - 5;
    const double t = state.angle * kPi / 180.0;
    const double ux = std::sin(t), uy = -std::cos(t), m = state.length, lw = lineWidth;
    // At height 100, line width 2 and length 1 the radius is 45. The tip then lies at 43 for style
    // 0 and at 45 for the others; the line runs to 45 for style 1 and stops at 41 otherwise,
    // leaving room for the mark at the tip.
    const double tip = state.style == 0 ? (radius - lw) * m : radius * m;
    const double line = state.style == 1 ? tip : (radius - 2 * lw) * m;
    const double px = cx + tip * ux, py = cy + tip * uy;
    gc->SetPen(wxPen(needle, lineWidth + 1, wxPENSTYLE_SOLID));
    gc->StrokeLine(cx, cy, cx + line * ux, cy + line * uy);

    gc->SetBrush(wxBrush(needle));
    if (!state.AngleMode()) {
        gc->DrawEllipse(cx - 3, cy - 3, 6, 6);
        const int rx = int(std::lround(px)), ry = int(std::lround(py));
        const int dotX = int(cx - 3), dotY = int(cy - 3);
        // A tip within the 6 by 6 box of the centre dot gets no arrow head. With the centre at 50
        // the box covers 47 to 52.
        const bool insideDot = rx >= dotX && rx < dotX + 6 && ry >= dotY && ry < dotY + 6;
        if (!insideDot) {
            const double c = std::cos(t), s = std::sin(t);
            const double head[3][2] = {{0, -3}, {-6, 6}, {6, 6}};
            wxGraphicsPath path = gc->CreatePath();
            for (int i = 0; i < 3; ++i) {
                // Rotates the head, drawn pointing up, by the needle's angle and moves it to the
                // tip. At 90 degrees its point (0, -3) lands 3 to the right of the tip and its
                // base corners 6 to the left.
                const double x = head[i][0] * c - head[i][1] * s + px;
                const double y = head[i][0] * s + head[i][1] * c + py;
                if (i == 0)
                    path.MoveToPoint(x, y);
                else
                    path.AddLineToPoint(x, y);
            }
            path.CloseSubpath();
            gc->FillPath(path, wxODDEVEN_RULE);
        }
    } else {
        gc->DrawEllipse(cx - 6, cy - 6, 12, 12);
        gc->DrawEllipse(px - 3, py - 3, 6, 6);
    }
}
