// vxButton: the small borderless icon button of the tool windows. It paints a
// template bitmap (tinted with the theme's text colour when tintSource is set)
// on a rounded highlight shown while the mouse is over it, darker or lighter
// while pressed. A release over it posts an ordinary button event.
#pragma once
#include <wx/bitmap.h>
#include <wx/control.h>

class vxButton : public wxControl {
public:
    vxButton(wxWindow* parent, wxWindowID id, const wxString& label = wxEmptyString,
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 2,
             const wxValidator& validator = wxDefaultValidator, const wxString& name = "button");
    ~vxButton() override;

    // Rebuilds the tinted bitmap (when tintSource) and repaints.
    void UpdateTint();
    // The best size for a bitmap of the given logical size (valid false: none).
    static wxSize BestSizeFor(const wxSize& logicalBitmapSize, bool valid, double margin);
    const wxBitmap& ShownBitmap() const { return tintSource ? tintedBitmap : sourceBitmap; }
    bool IsHovered() const { return hovered; }
    bool IsPressed() const { return pressed; }

    bool AcceptsFocus() const override { return false; }

    wxBitmap sourceBitmap;
    bool tintSource = false;
    wxBitmap tintedBitmap;
    long style;
    double margin = 8.0;
    wxColour backgroundColour;
    wxColour tintColour;

protected:
    wxSize DoGetBestSize() const override;

private:
    bool HoverStyle() const { return (style & 2) != 0; }
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnSysColourChanged(wxSysColourChangedEvent& event);

    bool hovered = false;
    bool pressed = false;
    wxDECLARE_EVENT_TABLE();
};
