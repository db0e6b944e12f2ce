// SegmentedControl: the page switcher of the tabbed tool windows, a row of
// segments each with an optional icon and a label. The selected segment has a
// highlight bar, the hovered one a fainter bar; clicking another segment
// selects it and posts a button event whose integer is its index.
// The geometry lives in LayOutSegments so that it can be checked headless.
#pragma once
#include <vector>
#include <wx/bitmap.h>
#include <wx/control.h>

namespace VWX {

struct SegmentGeometry {
    std::vector<wxRect> segmentRects, bitmapRects, labelPositions;
};
// textSizes: each label's extent; iconSizes: each segment's icon in
// device-independent pixels, (0, 0) or missing for none.
SegmentGeometry LayOutSegments(const std::vector<wxSize>& textSizes, const std::vector<wxSize>& iconSizes,
                               int clientHeight);
// The segment under x (strictly inside; the last match wins), or -1.
int HitSegment(const std::vector<wxRect>& segments, int x);

class SegmentedControl : public wxControl {
public:
    SegmentedControl(wxWindow* parent, wxWindowID id, const std::vector<wxString>& labels,
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                     const wxString& name = "segmentedControl");
    ~SegmentedControl() override;

    void SetBitmaps(const std::vector<wxBitmap>& bitmaps);
    void UpdateBitmaps();
    bool SetSelection(int index);
    int GetSelection() const { return selection; }
    int GetHoverIndex() const { return hoverIndex; }
    bool SetFont(const wxFont& font) override;
    const SegmentGeometry& Geometry() const { return geometry; }

    // Mouse handling, called by the event handlers (and tests).
    void ReleaseAt(int x);
    void MoveTo(int x);
    void Leave();

    bool tintSource = false;

protected:
    wxSize DoGetBestSize() const override;

private:
    void LayOut();
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent&) {}
    void OnLeftUp(wxMouseEvent& event) { ReleaseAt(event.GetX()); }
    void OnMotion(wxMouseEvent& event) { MoveTo(event.GetX()); }
    void OnLeave(wxMouseEvent&) { Leave(); }
    void OnSysColourChanged(wxSysColourChangedEvent& event);

    std::vector<wxString> labels;
    std::vector<wxBitmap> sourceBitmaps, tintedBitmaps;
    SegmentGeometry geometry;
    int hoverIndex = -1;
    int selection = -1;
    wxDECLARE_EVENT_TABLE();
};

} // namespace VWX
