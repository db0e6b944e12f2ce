// DeviceSlider: vertical slider with an icon button under its track (the
// face's volume control). Value 0..1, 1 at the top. Dragging the knob or
// clicking the track sends a slider event; clicking the icon a button event.
#pragma once
#include <wx/bitmap.h>
#include <wx/control.h>

namespace VWX {

class DeviceSlider : public wxControl {
public:
    DeviceSlider(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "slider");

    void SetValue(float v);
    float GetValue() const { return value; }
    void SetIcon(const wxBitmap& icon);
    void SetColours(const wxColour& above, const wxColour& below, const wxColour& fill, const wxColour& outline);
    bool IsDragging() const { return dragging; }

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // Geometry for the current client size (public for tests and painting).
    int TrackTop() const;
    int TrackBottom() const;
    wxRect TrackRect() const;
    wxPoint KnobCentre() const;
    wxRect KnobRect() const;
    wxRect IconRect() const;
    // Value for a point at height y on the track.
    float ValueAt(int y) const;

    // Mouse entry points, used by the event table and by tests.
    void PressAt(const wxPoint& p);
    void DragTo(const wxPoint& p);
    void Release();

protected:
    wxSize DoGetBestSize() const override { return wxSize(20, 130); }

private:
    void MoveValueTo(int y);
    void OnPaint(wxPaintEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent&) { dragging = false; }

    float value = 0.0f;
    int knobRadius = 7, margin = 8;
    bool dragging = false, mouseInside = false;
    wxPoint dragStart;
    wxColour above, below, knobFill, knobOutline;
    wxBitmap icon;
};

} // namespace VWX
