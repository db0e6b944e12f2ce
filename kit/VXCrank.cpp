// CrankInput and DevicePanel: painting the crank at its angle and the stretched background.
#include "kit/VXCrank.h"
#include "kit/DevicePalette.h"
#include <cmath>
#include <memory>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>

namespace VWX {

// Draws the crank from an angle and a few public dimensions, and the panel from a background
// bitmap. SetAngle stores the angle and asks for a repaint, and OnPaint rebuilds the picture from
// the fields, so a changed dimension needs a Refresh of its own. The panel likewise reads its
// bitmap and focusable at the time of each event.
CrankInput::CrankInput(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, "control");
    SetBackgroundColour(FaceYellow);
    Bind(wxEVT_PAINT, &CrankInput::OnPaint, this);
}

void CrankInput::SetAngle(double degrees)
{
    // Setting the same angle again costs no repaint. The angle is kept as given, without wrapping
    // at 360.
    if (degrees == angle)
        return;
    angle = degrees;
    Refresh(false);
}

void CrankInput::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc)
        return;
    // At the default 85x85 with a knob 25 long, d is 60. A client area no larger than the knob
    // leaves only the background.
    const double d = Diameter(GetClientSize(), knobLength);
    if (d <= 0)
        return;
    // Moves the origin to the rim's centre, (31, 39) with the defaults, so the rotation below
    // turns about it.
    gc->Translate(penWidth + d / 2, knobHeight / 2.0 + d / 2);
    gc->SetPen(wxPen(*wxWHITE, penWidth));
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->DrawEllipse(-d / 2, -d / 2, d, d);
    // Comes after the rim, so only the arm and knob turn. At 0 the arm points up; y runs down, so
    // positive angles turn clockwise.
    gc->Rotate(angle * M_PI / 180.0);
    // The arm: from the top of the rim down to just below the centre.
    gc->SetPen(wxPen(wxColour(126, 123, 117)));
    gc->SetBrush(wxBrush(FaceLight));
    gc->DrawRoundedRectangle(-armWidth / 2.0, -d / 2, armWidth, d / 2 + 5, 5);
    // The knob at the arm's outer end, with its ridge near the far end.
    const double reach = d / 2 - 4;
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(wxColour(255, 208, 105)));
    gc->DrawRoundedRectangle(-knobLength / 2.0, -reach - knobHeight / 2.0, knobLength, knobHeight, 2);
    gc->SetBrush(wxBrush(wxColour(193, 145, 39)));
    // With the defaults the ridge spans x 8.5 to 10.5, ending 2 short of the knob's edge at 12.5.
    gc->DrawRoundedRectangle(knobLength / 2.0 - 2 - 2, -reach - 15 / 2.0, 2, 15, 1);
}

DevicePanel::DevicePanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                         const wxString& name)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, style, wxDefaultValidator, name);
    Bind(wxEVT_PAINT, &DevicePanel::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &DevicePanel::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &DevicePanel::OnLeftUp, this);
    Bind(wxEVT_SET_FOCUS, &DevicePanel::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &DevicePanel::OnFocus, this);
}

void DevicePanel::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (background.IsOk()) {
        const wxSize size = GetClientSize();
        // Scaling works on a copy, so background keeps its full detail however often the panel is
        // resized.
        wxImage image = background.ConvertToImage();
        if (image.GetWidth() != size.x || image.GetHeight() != size.y)
            image.Rescale(std::max(1, size.x), std::max(1, size.y), wxIMAGE_QUALITY_HIGH);
        dc.DrawBitmap(wxBitmap(image), 0, 0, true);
    }
}

void DevicePanel::OnLeftDown(wxMouseEvent& event)
{
    if (focusable)
        SetFocus();
    event.Skip();
}

} // namespace VWX
