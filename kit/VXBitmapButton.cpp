// vxButton: tinting the template bitmap and painting the hover highlight.
#include "kit/VXBitmapButton.h"
#include "kit/Theme.h"
#include <algorithm>
#include <memory>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/settings.h>

// Shows an icon over an optional background and a hover highlight, and turns a left release into a
// button event. The mouse handlers only change hovered and pressed and ask for a repaint; OnPaint
// derives the whole look from those flags, the colours and the margin. The icon comes from
// ShownBitmap, so with tintSource set UpdateTint must run after sourceBitmap or tintColour
// changes.
wxBEGIN_EVENT_TABLE(vxButton, wxControl)
    EVT_PAINT(vxButton::OnPaint)
    EVT_LEFT_DOWN(vxButton::OnLeftDown)
    EVT_LEFT_DCLICK(vxButton::OnLeftDown)
    EVT_LEFT_UP(vxButton::OnLeftUp)
    EVT_ENTER_WINDOW(vxButton::OnEnter)
    EVT_LEAVE_WINDOW(vxButton::OnLeave)
wxEND_EVENT_TABLE()

vxButton::vxButton(wxWindow* parent, wxWindowID id, const wxString&, const wxPoint& pos, const wxSize& size, long s,
                   const wxValidator& validator, const wxString& name)
    : style(s)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE, validator, name);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &vxButton::OnSysColourChanged, this);
}

vxButton::~vxButton() = default;

void vxButton::UpdateTint()
{
    if (tintSource && sourceBitmap.IsOk()) {
        // The theme's text colour is read afresh at each call, which is how an icon without its
        // own tintColour follows a theme change.
        const wxColour tint = tintColour.IsOk() ? tintColour : wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
        tintedBitmap = VWX::TintBitmap(sourceBitmap, tint);
    }
    Refresh();
}

void vxButton::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    UpdateTint();
    event.Skip();
}

wxSize vxButton::BestSizeFor(const wxSize& logical, bool valid, double margin)
{
    // The button is square, on the longer side of the bitmap but at least 16. With margin 8 a
    // 20x12 bitmap gives 20 + 2 * 8 = 36 each way, and no bitmap gives 32.
    const int side = valid ? std::max({logical.x, logical.y, 16}) : 16;
    const int m = int(margin);
    return wxSize(side + 2 * m, side + 2 * m);
}

wxSize vxButton::DoGetBestSize() const
{
    return BestSizeFor(VWX::LogicalBitmapSize(sourceBitmap), sourceBitmap.IsOk(), margin);
}

void vxButton::OnLeftDown(wxMouseEvent&)
{
    pressed = true;
    Refresh();
}

void vxButton::OnLeftUp(wxMouseEvent&)
{
    pressed = false;
    if (HoverStyle() && !hovered)
        hovered = true; // released over the button: the pointer is on it
    Refresh();
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    // Queued rather than handled here, so the click's handler runs after this mouse handler has
    // returned.
    GetEventHandler()->AddPendingEvent(click);
}

void vxButton::OnEnter(wxMouseEvent&)
{
    if (HoverStyle() && !hovered) {
        hovered = true;
        Refresh();
    }
}

void vxButton::OnLeave(wxMouseEvent&)
{
    if (HoverStyle() && hovered) {
        hovered = false;
        Refresh();
    }
}

void vxButton::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    // The parent's colour goes under everything, so the corners outside the rounded shapes blend
    // with the surroundings.
    dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour()));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc)
        return;
    const wxSize size = GetClientSize();
    const double radius = int(margin);
    wxColour base;
    if (backgroundColour.IsOk()) {
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(backgroundColour));
        gc->DrawRoundedRectangle(0, 0, size.x, size.y, radius);
        base = backgroundColour;
    } else {
        // This faint base is not painted by itself; it only feeds the highlight below.
        base = wxSystemSettings::GetAppearance().IsDark() ? wxColour(255, 255, 255, 10) : wxColour(0, 0, 0, 8);
    }
    // A press shows only while hovered is set, which needs style bit 2; without that bit the
    // button paints no highlight.
    if (hovered) {
        const wxColour highlight = pressed ? VWX::StateColour(base, 1) : HoverStyle() ? VWX::StateColour(base, 2) : base;
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(highlight));
        gc->DrawRoundedRectangle(0, 0, size.x, size.y, radius);
    }
    const wxBitmap& shown = ShownBitmap();
    if (shown.IsOk()) {
        // Placed by the source bitmap's logical size, whichever of the two bitmaps is drawn.
        const wxRect r = VWX::CentreInRect(VWX::LogicalBitmapSize(sourceBitmap), wxRect(size));
        gc->DrawBitmap(shown, r.x, r.y, r.width, r.height);
    }
}
