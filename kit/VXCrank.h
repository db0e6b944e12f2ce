// CrankInput: the kit's picture of the device's crank, a rim with an arm and
// a knob turned to an angle. It paints only: no mouse handling, no events.
// DevicePanel: a plain control that paints a background picture stretched
// over its area and, when focusable, takes the keyboard focus on a click.
#pragma once
#include <algorithm>
#include <wx/bitmap.h>
#include <wx/control.h>

namespace VWX {

class CrankInput : public wxControl {
public:
    CrankInput(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxSize(85, 85));
    void SetAngle(double degrees);
    double GetAngle() const { return angle; }
    bool AcceptsFocus() const override { return false; }

    // The rim's diameter and the origin for a client size.
    static double Diameter(const wxSize& client, int knobLength) { return std::min(client.x, client.y) - knobLength; }

    int penWidth = 1;
    int armWidth = 10;
    int knobLength = 25;
    int knobHeight = 18;

private:
    void OnPaint(wxPaintEvent& event);
    double angle = 0.0;
};

class DevicePanel : public wxControl {
public:
    DevicePanel() = default;
    DevicePanel(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "devicePanel");

    bool AcceptsFocus() const override { return focusable; }
    bool AcceptsFocusFromKeyboard() const override { return focusable; }

    bool focusable = false;
    wxColour colour;
    wxBitmap background;

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent&) {}
    void OnFocus(wxFocusEvent& event) { event.Skip(); }
};

} // namespace VWX
