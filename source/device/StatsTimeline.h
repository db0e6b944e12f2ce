// StatsTimeline: the rolling graph of the device statistics page. It keeps
// the last 121 samples (120 shown; the oldest serves as the predecessor of the
// first shown one for its frame rate) and draws three stacked lanes of area
// graphs: frame rate, CPU shares, memory. The mouse shows a cursor and the
// values under it. The geometry is plain code in StatsTimelineGeometry, so
// that it can be checked without a window. GUI thread only.
#pragma once
#include "device/DeviceStats.h"
#include <vector>
#include <wx/control.h>
#include <wx/geometry.h>

class wxGraphicsContext;

namespace StatsTimelineGeometry {
constexpr size_t kVisible = 120;          // sample slots across the width
constexpr size_t kKept = kVisible + 1;    // samples kept
constexpr int kFrameRateFullScale = 53;   // frames per second at the top of its lane
constexpr double kDeviceMemory = 16777216; // bytes: the memory lane's full scale

struct Lanes {
    wxRect frameRate, cpu, memory;
    int f = 0, g = 0; // the frame-rate lane's height and that of each other lane
};
Lanes LayOut(int width, int height);

// The frame rate between two samples in frames per second. False (and rate
// untouched) when both have the same device time: there is no rate, and the
// sample is left out rather than dividing by zero. Not clamped.
bool FrameRate(const DeviceStats& older, const DeviceStats& newer, double* rate);
// The timeline's rate: as FrameRate, with anything not above 0 taken as 0.
bool TimelineRate(const DeviceStats& older, const DeviceStats& newer, double* rate);

// The first shown sample of count kept ones.
size_t FirstShown(size_t count);
// The x of slot k (0..119) in a lane: the first and last lie on its edges.
double SlotX(const wxRect& lane, size_t slot);
// The sample under x in a control of this width, or -1.
int SampleIndexAt(int x, int width, size_t count);

// One filled area: the lane's bottom-left corner, a point per value (slot of
// the sample, height value x scale), then down to the bottom at the last x.
struct Point {
    size_t sample;
    double value;
};
std::vector<wxPoint2DDouble> Area(const wxRect& lane, double scale, const std::vector<Point>& points, size_t first);
} // namespace StatsTimelineGeometry

class StatsTimeline : public wxControl {
public:
    enum Series { FrameRateColour, SystemColour, GameColour, AudioColour, GCColour, InUseColour, MaxUsedColour,
                  SeriesCount };

    StatsTimeline(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, const wxString& name = wxEmptyString);

    void AddItem(DeviceStats sample);
    const std::vector<DeviceStats>& Samples() const { return samples; }
    void SetColour(Series series, const wxColour& colour);
    int GetHoveredIndex() const { return hoveredIndex; }
    int GetMouseX() const { return mouseX; }

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // The paint handler's body (tests draw into a memory context).
    void Draw(wxDC& dc, const wxSize& client);
    // Mouse handling (the handlers call these).
    void MouseAt(int x);
    void MouseLeft();

private:
    void OnPaint(wxPaintEvent& event);
    void OnMotion(wxMouseEvent& event) { MouseAt(event.GetX()); }
    void OnLeaveWindow(wxMouseEvent&) { MouseLeft(); }
    void OnSysColourChanged(wxSysColourChangedEvent& event);
    void DrawLabel(wxGraphicsContext* gc, wxDC& dc, const wxString& text, int x, int y, bool rightSide,
                   int alignment);
    bool LabelOnRight(int laneWidth) const { return mouseX < laneWidth / 2; }

    int mouseX = -1;
    int hoveredIndex = -1;
    wxColour colours[SeriesCount];
    std::vector<DeviceStats> samples;

    wxDECLARE_EVENT_TABLE();
};
