// SegmentedControl: segment layout, hit testing, painting and selection events.
#include "kit/VXSegmentedControl.h"
#include "kit/Theme.h"
#include <algorithm>
#include <memory>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/settings.h>

namespace VWX {

// Lays out a row of segments once from text and icon sizes, then answers the mouse and the painter
// from that stored geometry. LayOut measures the labels and source bitmaps and must run again when
// the font or the icons change, because HitSegment, OnPaint and DoGetBestSize read only its
// result. Mouse handlers turn an x position into an index, store it as the selection or the hover,
// and ask for a repaint. A click also queues a button event, while SetSelection changes the same
// state silently.
wxBEGIN_EVENT_TABLE(SegmentedControl, wxControl)
    EVT_PAINT(SegmentedControl::OnPaint)
    EVT_LEFT_DOWN(SegmentedControl::OnLeftDown)
    EVT_LEFT_UP(SegmentedControl::OnLeftUp)
    EVT_MOTION(SegmentedControl::OnMotion)
    EVT_LEAVE_WINDOW(SegmentedControl::OnLeave)
wxEND_EVENT_TABLE()

SegmentGeometry LayOutSegments(const std::vector<wxSize>& textSizes, const std::vector<wxSize>& iconSizes,
                               int clientHeight)
{
    SegmentGeometry g;
    int height = clientHeight, x = 0;
    for (size_t i = 0; i < textSizes.size(); ++i) {
        const wxSize t = textSizes[i];
        // The first 12 is the left margin and the second is added to the rectangle below. A 30x14
        // label without icon in a client height of 20 gives a segment 54 wide and 30 high, with
        // the label at (12, 8).
        int width = t.x + 12;
        height = std::max(height, t.y + 16);
        int labelOffset = 12;
        wxRect icon;
        const wxSize b = i < iconSizes.size() ? iconSizes[i] : wxSize();
        if (b.x > 0 && b.y > 0) {
            // The icon takes its own width plus a gap of 6. With a 16x16 icon the 30-pixel label
            // starts at 12 + 16 + 6 = 34 and ends at 64, leaving 12 on the right of the 76-pixel
            // segment.
            width += b.x + 6;
            height = std::max(height, b.y + 16);
            icon = wxRect(x + 12, (height - b.y) / 2, b.x, b.y);
            labelOffset = b.x + 18;
        }
        g.segmentRects.emplace_back(x, 0, width + 12, height);
        g.bitmapRects.push_back(icon);
        g.labelPositions.emplace_back(x + labelOffset, (height - t.y) / 2, 0, 0);
        x += width + 12;
    }
    return g;
}

int HitSegment(const std::vector<wxRect>& segments, int x)
{
    int hit = -1;
    // The edges belong to no segment: with neighbours at 0 to 54 and 54 to 130, x = 54 returns -1,
    // which callers treat as no hit.
    for (size_t i = 0; i < segments.size(); ++i)
        if (x > segments[i].x && x < segments[i].x + segments[i].width)
            hit = int(i);
    return hit;
}

SegmentedControl::SegmentedControl(wxWindow* parent, wxWindowID id, const std::vector<wxString>& l,
                                   const wxPoint& pos, const wxSize& size, long /* style: borderless always */,
                                   const wxString& name)
    : labels(l)
{
    // The buffered paint DC used in OnPaint needs this style, since OnPaint clears the background
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &SegmentedControl::OnSysColourChanged, this);
    LayOut();
}

SegmentedControl::~SegmentedControl() = default;

void SegmentedControl::LayOut()
{
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    std::vector<wxSize> text, icons;
    for (const wxString& label : labels)
        text.push_back(dc.GetTextExtent(label));
    for (const wxBitmap& b : sourceBitmaps)
        icons.push_back(b.IsOk() ? LogicalBitmapSize(b) : wxSize());
    geometry = LayOutSegments(text, icons, GetClientSize().y);
}

void SegmentedControl::SetBitmaps(const std::vector<wxBitmap>& bitmaps)
{
    sourceBitmaps = bitmaps;
    UpdateBitmaps();
    LayOut();
    InvalidateBestSize();
}

void SegmentedControl::UpdateBitmaps()
{
    // OnPaint draws from the tinted list whenever tintSource is set, so set the flag before
    // SetBitmaps or call this after changing it; otherwise that list is still empty and no icons
    // appear.
    tintedBitmaps.clear();
    if (!tintSource)
        return;
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    for (const wxBitmap& b : sourceBitmaps) {
        const wxBitmap tinted = TintBitmap(b, text);
        if (tinted.IsOk())
            tintedBitmaps.push_back(tinted);
    }
}

void SegmentedControl::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    // The tint is baked into the bitmaps from the window text colour, so they must be rebuilt;
    // icon sizes stay the same and need no new layout.
    UpdateBitmaps();
    Refresh();
    event.Skip();
}

bool SegmentedControl::SetSelection(int index)
{
    // The cast turns a negative index into a huge number, so one comparison rejects both ends, and
    // -1 cannot be used to clear a selection.
    if (index == selection || unsigned(index) >= labels.size())
        return false;
    selection = index;
    Refresh();
    return true;
}

bool SegmentedControl::SetFont(const wxFont& font)
{
    wxControl::SetFont(font);
    LayOut();
    InvalidateBestSize();
    return true;
}

wxSize SegmentedControl::DoGetBestSize() const
{
    if (geometry.segmentRects.empty())
        return wxSize(0, 0);
    // Segments run left to right and the height only grows during layout, so the last rectangle
    // holds both the total width and the greatest height.
    const wxRect& last = geometry.segmentRects.back();
    return wxSize(last.x + last.width, last.height);
}

void SegmentedControl::ReleaseAt(int x)
{
    const int hit = HitSegment(geometry.segmentRects, x);
    if (hit < 0 || hit == selection)
        return;
    selection = hit;
    Refresh();
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    click.SetInt(hit);
    // The event is queued rather than handled here, so its handler runs later and already finds
    // the new selection.
    GetEventHandler()->AddPendingEvent(click);
}

void SegmentedControl::MoveTo(int x)
{
    const int hit = HitSegment(geometry.segmentRects, x);
    // A position between segments keeps the previous hover; only Leave clears it.
    if (hit >= 0 && hit != hoverIndex) {
        hoverIndex = hit;
        Refresh();
    }
}

void SegmentedControl::Leave()
{
    hoverIndex = -1;
    Refresh();
}

void SegmentedControl::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    // Declared after the DC so that it is destroyed first and its drawing reaches the DC before
    // that is shown.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc)
        return;
    const std::vector<wxBitmap>& icons = tintSource ? tintedBitmaps : sourceBitmaps;
    for (size_t i = 0; i < geometry.segmentRects.size(); ++i) {
        const wxRect& r = geometry.segmentRects[i];
        gc->SetFont(GetFont(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
        // A colour left invalid means no bar; selection is tested first, so a segment both
        // selected and hovered gets the highlight.
        wxColour bar;
        if (int(i) == selection)
            bar = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
        else if (int(i) == hoverIndex)
            bar = ShadedBackgroundColour();
        if (bar.IsOk()) {
            gc->SetPen(*wxTRANSPARENT_PEN);
            gc->SetBrush(wxBrush(bar));
            gc->DrawRectangle(r.x + 2, r.height - 2, r.width - 4, 2);
        }
        if (i < icons.size() && icons[i].IsOk() && i < geometry.bitmapRects.size()) {
            const wxRect& b = geometry.bitmapRects[i];
            gc->DrawBitmap(icons[i], b.x, b.y, b.width, b.height);
        }
        gc->DrawText(labels[i], geometry.labelPositions[i].x, geometry.labelPositions[i].y);
    }
}

} // namespace VWX
