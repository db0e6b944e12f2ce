// VCCapsuleControl: a small label drawn as a capsule (a rounded rectangle
// with half-circle ends) lightly tinted against the window background, its
// text centred. The owner sets the text with SetLabelText. Never takes focus.
#pragma once
#include <wx/colour.h>
#include <wx/control.h>

namespace VWX {

class VCCapsuleControl : public wxControl {
public:
    VCCapsuleControl(wxWindow* parent, wxWindowID id, const wxString& label);
    ~VCCapsuleControl() override;

    void UpdateColours();
    const wxColour& FillColour() const { return m_fill; }

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent& event);
    void OnSysColourChanged(wxSysColourChangedEvent& event);

    wxColour m_fill;
};
} // namespace VWX
