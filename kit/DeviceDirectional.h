// DeviceDirectional: the round dial of the device-controls strip. It shows a
// direction (degrees, 0 up, growing clockwise) and, in vector mode, a length
// (1 reaches the ring). The user drags the needle; the dial then queues a
// slider event to itself. Changes made by the owner send nothing.
// The direction and length rules live in DirectionalState so that they can be
// checked without a window.
#pragma once
#include <cstdint>
#include <wx/control.h>
#include <wx/dc.h>

struct DirectionalState {
    // Bit 0 set: angle mode (length always 1, hub and knob); clear: vector mode.
    int64_t style = 0;
    double previousAngle = 0.0, angle = 0.0; // degrees
    double length = 1.0;                     // fraction of the ring's radius

    bool AngleMode() const { return (style & 1) != 0; }
    // Stores a new angle, keeping the old one as the previous angle; false
    // (and nothing changed) when the angle is the current one.
    bool SetAngle(double degrees);
    // Angle from the vector, length from its size (1 in angle mode). True
    // when the angle changed (the dial repaints only then).
    bool SetVector(float x, float y);
    void GetVector(float& x, float& y) const;
    // A drag to (dx, dy) from the centre, dy growing upwards, with the
    // dial's integer radius: true when the owner is to be told.
    bool UpdateFromOffset(double dx, double dy, int radius);
    // End of a drag: a vector beyond the ring snaps back to it. True when it
    // did (repaint and tell the owner).
    bool SnapBack();
};

class DeviceDirectional : public wxControl {
public:
    DeviceDirectional(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                      const wxSize& size, int64_t style, const wxString& name = "directional");

    void SetAngle(double degrees);
    double GetAngle() const { return state.angle; }
    double GetPreviousAngle() const { return state.previousAngle; }
    void SetVector(float x, float y);
    void GetVector(float& x, float& y) const { state.GetVector(x, y); }
    double GetLength() const { return state.length; }
    void SetRingColour(const wxColour& c) { ringColour = c; Refresh(false); }
    const wxColour& GetRingColour() const { return ringColour; }
    bool IsDragging() const { return dragging; }
    const DirectionalState& GetState() const { return state; }

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // A drag to p (client coordinates); the mouse handlers call it.
    void UpdateFromMouse(const wxPoint& p);
    // Paints the dial at its client size on dc (the paint handler's body).
    void Draw(wxDC& dc);

protected:
    wxSize DoGetBestSize() const override { return wxSize(146, 146); }

private:
    void Notify();
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnLeftDClick(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnEnterOrLeave(wxMouseEvent&) {}

    DirectionalState state;
    wxColour ringColour{0, 0, 0};
    bool dragging = false;
    int lineWidth = 2;

    wxDECLARE_EVENT_TABLE();
};
