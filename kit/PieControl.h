// PieControl: a pie chart of a few values, one colour each, slices from 12
// o'clock clockwise, with an optional 6-pixel ring around its edge showing one
// more value against a maximum. ColorSwatch: the small rounded colour square
// of a legend line. Both paint every pixel themselves and take no input. The
// pie's geometry is plain code in PieGeometry. GUI thread only.
#pragma once
#include <memory>
#include <vector>
#include <wx/control.h>

namespace VWX {

namespace PieGeometry {
struct Square {
    double x, y, side, radius, cx, cy;
};
// The even square two or three pixels inside the smaller side, centred.
Square Fit(int width, int height);

struct Slice {
    size_t index;       // of the value (and its colour)
    double start, end;  // fractions of a turn from 12 o'clock
};
// The slices drawn: values not above 0 are left out, and so are values
// without a colour; a total that is not above 0 (or not finite) draws none
// rather than dividing by it.
std::vector<Slice> Slices(const std::vector<double>& values, size_t colours, double total);

// Whether the ring is drawn, and its end angle (radians, from 6 o'clock).
bool RingShown(double maximum, double value, bool coloursSet);
double RingEndAngle(double maximum, double value);
} // namespace PieGeometry

class PieControl : public wxControl {
public:
    PieControl(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = wxEmptyString);
    ~PieControl() override;

    void SetValues(const std::vector<double>& values);
    // The colours pass to the control.
    void SetColors(const std::vector<wxColour*>& colours);
    void SetTotal(double total);
    void SetRingTrackColor(wxColour* colour);
    void SetRingColor(wxColour* colour);
    void SetRingMaximum(double maximum);
    void SetRingValue(double value);

    const std::vector<double>& GetValues() const { return values; }
    double GetTotal() const { return total; }
    double GetRingValue() const { return ringValue; }

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    void Draw(wxDC& dc, const wxSize& client);

private:
    void OnPaint(wxPaintEvent& event);
    void OnEnter(wxMouseEvent&) {}
    void OnLeave(wxMouseEvent&) {}

    std::vector<std::unique_ptr<wxColour>> colours;
    std::vector<double> values;
    double total = 100;
    double ringMaximum = 100;
    std::unique_ptr<wxColour> ringTrack, ring;
    double ringValue = 0;

    wxDECLARE_EVENT_TABLE();
};

class ColorSwatch : public wxControl {
public:
    ColorSwatch(wxWindow* parent, wxWindowID id, const wxString& label = wxEmptyString,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                const wxString& name = wxEmptyString);
    void SetColour(const wxColour& c)
    {
        colour = c;
        Refresh(false);
    }
    const wxColour& GetColour() const { return colour; }
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnEnter(wxMouseEvent&) {}
    void OnLeave(wxMouseEvent&) {}

    wxColour colour;

    wxDECLARE_EVENT_TABLE();
};
} // namespace VWX
