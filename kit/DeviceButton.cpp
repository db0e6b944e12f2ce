// DeviceButton: picture selection, painting and the press and click event rules.
#include "kit/DeviceButton.h"
#include "kit/Theme.h"
#include <memory>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>

namespace VWX {

// Keeps the button's look and its press state in a handful of flags, which OnPaint turns into a
// picture. Setters and mouse handlers change the flags and ask for a repaint; painting itself
// changes nothing. A press goes through SetPressed, as do presses set by the program and the
// release on disabling, whereas OnLeftUp and OnLeave clear the press themselves. All of them
// report through SendButtonEvent, which reads the pressed flag, so the flag must be updated before
// the call.
DeviceButton::DeviceButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                           const wxSize& size, int opts, const wxString& name)
    : options(opts)
{
    // wxAutoBufferedPaintDC in OnPaint requires this background style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxControl::Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
    SetLabel(label);
    // A copy taken once the window exists; a later SetFont changes the label but not the key
    // label.
    keyLabelFont = GetFont();
    Bind(wxEVT_PAINT, &DeviceButton::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &DeviceButton::OnLeftDown, this);
    // The second press of a quick pair arrives as a double click instead of a button-down, and
    // would be lost without this.
    Bind(wxEVT_LEFT_DCLICK, &DeviceButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &DeviceButton::OnLeftUp, this);
    Bind(wxEVT_ENTER_WINDOW, &DeviceButton::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &DeviceButton::OnLeave, this);
}

wxSize DeviceButton::DoGetBestSize() const
{
    if (normalPic.IsOk())
        return LogicalBitmapSize(normalPic);
    return wxSize(30, 30);
}

void DeviceButton::SetPictures(const wxBitmap& normal, const wxBitmap& litPicture)
{
    normalPic = normal;
    litPic = litPicture;
    // Drops the cached best size, which depends on the normal picture.
    InvalidateBestSize();
    Refresh();
}

void DeviceButton::SetAlternatePictures(const wxBitmap& normal, const wxBitmap& litPicture)
{
    altNormalPic = normal;
    altLitPic = litPicture;
}

void DeviceButton::SetAlternate(bool on)
{
    // Without a valid alternate normal picture the switch is ignored.
    if (on == alternate || !altNormalPic.IsOk())
        return;
    alternate = on;
    Refresh();
    // Paints at once instead of waiting for the event loop.
    Update();
}

void DeviceButton::SetIcon(const wxBitmap& icon)
{
    // Compares the shared bitmap data, not pixels: an equal picture loaded a second time still
    // repaints.
    if (icon.IsSameAs(icon1))
        return;
    icon1 = icon;
    Refresh();
}

void DeviceButton::SetSecondIcon(const wxBitmap& icon)
{
    if (icon.IsSameAs(icon2))
        return;
    icon2 = icon;
    Refresh();
}

void DeviceButton::SetDisabledIcon(const wxBitmap& icon)
{
    if (icon.IsSameAs(disabledIcon))
        return;
    disabledIcon = icon;
    // This icon is drawn only while the button is disabled.
    if (!IsEnabled())
        Refresh();
}

void DeviceButton::ShowSecondIcon(bool show)
{
    if (!icon2.IsOk())
        return;
    secondIcon = show;
    Refresh();
    Update();
}

void DeviceButton::SetKeyLabel(const wxString& text)
{
    if (text == keyLabel)
        return;
    keyLabel = text;
    Refresh();
    Update();
}

void DeviceButton::SetLit(bool on)
{
    if (on == lit)
        return;
    lit = on;
    Refresh();
}

void DeviceButton::SetHighlighted(bool on)
{
    lit = false;
    if (on != highlighted) {
        highlighted = on;
        Refresh();
    }
}

void DeviceButton::SendButtonEvent()
{
    wxCommandEvent event(wxEVT_BUTTON, GetId());
    event.SetEventObject(this);
    // Handlers read 1 for a press and 0 for a release. They run before HandleWindowEvent returns,
    // so they may already see or change this button's state.
    event.SetInt(pressed ? 1 : 0);
    HandleWindowEvent(event);
}

void DeviceButton::SetPressed(bool p)
{
    if (p == pressed)
        return;
    const bool was = pressed;
    pressed = p;
    if (p != lit) {
        lit = p;
        Refresh();
    }
    // Outside click mode both changes are reported: down sends 1, up sends 0. In click mode
    // pressing is silent, and only a release with the pointer over the button sends an event.
    if (!ClickMode() || (inside && was && !p))
        SendButtonEvent();
}

bool DeviceButton::Enable(bool enable)
{
    bool changed = wxControl::Enable(enable);
    // Releases a held button, so an owner that was told of the press is also told of its end.
    if (!enable)
        SetPressed(false);
    Refresh();
    return changed;
}

void DeviceButton::OnLeftDown(wxMouseEvent&)
{
    inside = true;
    SetPressed(true);
}

void DeviceButton::OnLeftUp(wxMouseEvent&)
{
    // False if the pointer left while the button was held, since OnLeave has already ended that
    // press; such a release sends nothing.
    if (pressed) {
        pressed = false;
        if (lit) {
            lit = false;
            Refresh();
        }
        if (!ClickMode() || inside)
            SendButtonEvent();
    }
    // The release switched the light off; a hover button gets it back until the pointer leaves.
    if (Hover() && !lit) {
        lit = true;
        Refresh();
    }
}

void DeviceButton::OnEnter(wxMouseEvent&)
{
    inside = true;
    if (Hover() && !lit) {
        lit = true;
        Refresh();
    }
}

void DeviceButton::OnLeave(wxMouseEvent&)
{
    inside = false;
    // The mouse is not captured, so a release outside would not arrive here and the press has to
    // end now. Click mode treats this as a cancelled click and sends nothing.
    if (pressed) {
        pressed = false;
        if (lit) {
            lit = false;
            Refresh();
        }
        if (!ClickMode())
            SendButtonEvent();
    }
    if (Hover() && lit) {
        lit = false;
        Refresh();
    }
}

const wxBitmap& DeviceButton::CurrentPicture() const
{
    if (alternate)
        return lit ? altLitPic : altNormalPic;
    return lit ? litPic : normalPic;
}

static wxPoint Align(const wxSize& item, const wxSize& area, int alignment)
{
    // Without a matching flag the item stays at the left or top. An item 20 wide in an area of 50
    // gets x = 15 centred and 30 at the right; one 60 wide gets -5 centred and is cut on both
    // sides.
    int x = 0, y = 0;
    if (alignment & wxALIGN_CENTER_HORIZONTAL)
        x = (area.x - item.x) / 2;
    else if (alignment & wxALIGN_RIGHT)
        x = area.x - item.x;
    if (alignment & wxALIGN_CENTER_VERTICAL)
        y = (area.y - item.y) / 2;
    else if (alignment & wxALIGN_BOTTOM)
        y = area.y - item.y;
    return wxPoint(x, y);
}

void DeviceButton::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize sz = GetClientSize();
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (Hover() && (highlighted || lit)) {
        // The context lives only in this block, so the highlight is finished before dc draws the
        // picture over it.
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        if (gc) {
            const unsigned char a = pressed ? 50 : 25;
            gc->SetPen(*wxTRANSPARENT_PEN);
            // A dark foreground suggests a light background, which is tinted black; otherwise the
            // tint is white. Holding the button doubles the opacity from 25 to 50.
            gc->SetBrush(wxBrush(IsDark(GetForegroundColour()) ? wxColour(0, 0, 0, a) : wxColour(255, 255, 255, a)));
            gc->DrawRoundedRectangle(0, 0, sz.x, sz.y, 6);
        }
    }
    const wxBitmap& pic = CurrentPicture();
    if (pic.IsOk())
        dc.DrawBitmap(pic, Align(LogicalBitmapSize(pic), sz, pictureAlignment), true);
    const wxBitmap* icon = secondIcon ? &icon2 : &icon1;
    // Takes precedence over both other icons; without a valid one the normal choice stays.
    if (!IsEnabled() && disabledIcon.IsOk())
        icon = &disabledIcon;
    if (icon->IsOk())
        dc.DrawBitmap(*icon, Align(LogicalBitmapSize(*icon), sz, wxALIGN_CENTER), true);
    dc.SetTextForeground(GetForegroundColour());
    // Both bits 1 and 4 are needed: the default options value 1 draws no label, 5 or 7 does.
    if ((options & 5) == 5) {
        dc.SetFont(GetFont());
        dc.DrawLabel(GetLabel(), wxRect(sz), labelAlignment);
    }
    if (!keyLabel.empty()) {
        dc.SetFont(keyLabelFont);
        dc.DrawLabel(keyLabel, wxRect(sz), wxALIGN_CENTER);
    }
}

} // namespace VWX
