// The capsule label; see the header.
#include "kit/VCCapsuleControl.h"
#include "kit/Theme.h"
#include <memory>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>

namespace VWX {

// Paints a label as a tinted capsule and sizes the control to its text. The constructor computes
// the tint through UpdateColours, which a system colour change runs again, and OnPaint only reads
// the stored m_fill. After changing the background colour, call UpdateColours, or the tint stays
// that of the old one.
VCCapsuleControl::VCCapsuleControl(wxWindow* parent, wxWindowID id, const wxString&)
    : wxControl(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, wxDefaultValidator, "control")
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &VCCapsuleControl::OnPaint, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &VCCapsuleControl::OnSysColourChanged, this);
    UpdateColours();
}

VCCapsuleControl::~VCCapsuleControl() = default;

wxSize VCCapsuleControl::DoGetBestSize() const
{
    const wxSize text = GetTextExtent(GetLabelText());
    // Room around the text: a 40x16 label asks for 52x20, and OnPaint then rounds its ends with
    // radius 10.
    return wxSize(text.x + 12, text.y + 4);
}

void VCCapsuleControl::UpdateColours()
{
    m_fill = VWX::IsDark(GetBackgroundColour()) ? wxColour(255, 255, 255, 40) : wxColour(0, 0, 0, 25);
    Refresh();
}

void VCCapsuleControl::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    UpdateColours();
    event.Skip();
}

void VCCapsuleControl::OnPaint(wxPaintEvent&)
{
    const wxSize size = GetClientSize();
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    {
        // The context lives only in this block, so its drawing is finished before the dc draws the
        // text on top.
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        if (gc) {
            gc->SetPen(*wxTRANSPARENT_PEN);
            gc->SetBrush(wxBrush(m_fill));
            gc->DrawRoundedRectangle(0, 0, size.x, size.y, size.y / 2.0);
        }
    }
    const wxString text = GetLabelText();
    dc.SetFont(GetFont());
    const wxRect place = VWX::CentreInRect(dc.GetTextExtent(text), wxRect(wxPoint(0, 0), size));
    dc.SetTextForeground(GetForegroundColour());
    dc.DrawText(text, place.GetTopLeft());
}
} // namespace VWX
