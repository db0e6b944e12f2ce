// VXBox: filling by mode, or painting through the callback or DrawContents.
#include "kit/VXBox.h"
#include "kit/Theme.h"
#include <memory>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/sizer.h>

namespace VWX {

// Paints a box whose look is picked at each repaint, so a change to drawCallback, colour or
// fillMode shows only after a Refresh. Paint events go through OnPaint to the virtual
// DrawContents, where a callback comes before the fill modes. Focus events are skipped on to the
// toolkit.
wxBEGIN_EVENT_TABLE(VXBox, wxControl)
    EVT_PAINT(VXBox::OnPaint)
    EVT_SET_FOCUS(VXBox::OnFocus)
    EVT_KILL_FOCUS(VXBox::OnFocus)
wxEND_EVENT_TABLE()

VXBox::VXBox(wxWindow* parent, int mode, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : fillMode(mode)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT); // we always cover the whole client area
    wxControl::Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, "box");
    Bind(wxEVT_SYS_COLOUR_CHANGED, &VXBox::OnSysColourChanged, this);
}

VXBox::~VXBox() = default;

// An empty box is a one-pixel divider; one holding a sizer is as big as it.
wxSize VXBox::DoGetBestClientSize() const
{
    // Only the height is fixed for an empty box; it keeps the width it has now.
    if (wxSizer* sizer = GetSizer())
        return sizer->GetMinSize();
    return wxSize(GetClientSize().x, 1);
}

void VXBox::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    Refresh(true);
    event.Skip();
}

void VXBox::DrawContents(wxPaintEvent&)
{
    const wxSize sz = GetClientSize();
    const wxPoint origin = GetClientAreaOrigin();
    if (drawCallback) {
        // The callback replaces the painting below entirely, background included, and is handed no
        // drawing context.
        drawCallback(this, wxRect(origin, sz));
        return;
    }
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    wxColour fill;
    if (fillMode == 2)
        fill = colour;
    else if (fillMode != 1)
        fill = ShadedBackgroundColour();
    // Reached with no valid fill in mode 1, or in mode 2 while colour is unset: the cleared
    // background is then the whole picture.
    if (!fill.IsOk())
        return;
    // Alpha 255 takes the plain path; a fill with alpha 40 goes to the graphics context and blends
    // with the background just cleared.
    if (FillsWithPlainContext(fill)) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(fill));
        dc.DrawRectangle(0, 0, sz.x, sz.y);
    } else {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        if (!gc)
            return;
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(fill));
        gc->DrawRectangle(0, 0, sz.x, sz.y);
    }
}

} // namespace VWX
