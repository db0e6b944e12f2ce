// VXBox: the kit's plain drawing surface. It fills itself by fill mode (0
// shaded background, 1 none, 2 its own colour) or hands painting to a
// callback; derived boxes override DrawContents. It never takes the focus, so
// keys keep going to the main window.
#pragma once
#include <functional>
#include <wx/control.h>

namespace VWX {

class VXBox : public wxControl {
public:
    VXBox(wxWindow* parent, int fillMode, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
          const wxSize& size = wxDefaultSize);
    ~VXBox() override;

    // Paint handler; the event table routes paint events here.
    virtual void DrawContents(wxPaintEvent& event);

    // Opaque fills go through the plain drawing context; anything with
    // transparency through a graphics context, so it blends.
    static bool FillsWithPlainContext(const wxColour& fill) { return fill.IsOk() && fill.Alpha() == 255; }

    bool AcceptsFocus() const override { return acceptsFocus; }
    bool AcceptsFocusFromKeyboard() const override { return acceptsFocus; }

    std::function<void(VXBox*, const wxRect&)> drawCallback;
    wxColour colour;
    int fillMode;
    bool rounded = false;
    bool acceptsFocus = false;

protected:
    wxSize DoGetBestClientSize() const override;
    void OnSysColourChanged(wxSysColourChangedEvent& event);

private:
    void OnPaint(wxPaintEvent& event) { DrawContents(event); }
    void OnFocus(wxFocusEvent& event) { event.Skip(); }
    wxDECLARE_EVENT_TABLE();
};

} // namespace VWX
