// DeviceButton: the kit's picture button. Paints one of four pictures (normal,
// lit, alternate normal, alternate lit), an icon, a label and a key label;
// reports presses as button events. Option bit 2: click mode (an event only
// for a release over the button); bits 2|8: hover highlight; bits 1|4: label.
// It never takes the keyboard focus.
#pragma once
#include <wx/bitmap.h>
#include <wx/control.h>

namespace VWX {

class DeviceButton : public wxControl {
public:
    DeviceButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, int options = 1, const wxString& name = "button");

    void SetMask(int mask) { buttonMask = mask; }
    int GetMask() const { return buttonMask; }
    bool IsPressed() const { return pressed; }
    bool IsLit() const { return lit; }
    bool IsAlternate() const { return alternate; }

    void SetPictures(const wxBitmap& normal, const wxBitmap& litPicture);
    void SetAlternatePictures(const wxBitmap& normal, const wxBitmap& litPicture);
    void SetAlternate(bool on);
    void SetIcon(const wxBitmap& icon);
    void SetSecondIcon(const wxBitmap& icon);
    void SetDisabledIcon(const wxBitmap& icon);
    void ShowSecondIcon(bool show);
    bool IsSecondIconShown() const { return secondIcon; }
    void SetKeyLabel(const wxString& text);
    void SetKeyLabelFont(const wxFont& font) { keyLabelFont = font; }
    void SetLit(bool on);
    void SetHighlighted(bool on);
    void SetPressed(bool p);
    bool Enable(bool enable = true) override;

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // The picture a paint would draw now (for tests); may be invalid.
    const wxBitmap& CurrentPicture() const;

    int labelAlignment = wxALIGN_CENTER_HORIZONTAL | wxALIGN_BOTTOM;
    int pictureAlignment = wxALIGN_CENTER;

protected:
    wxSize DoGetBestSize() const override;

private:
    bool ClickMode() const { return (options & 2) != 0; }
    bool Hover() const { return (options & 10) == 10; }
    void SendButtonEvent();
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);

    int options;
    bool highlighted = false, lit = false, secondIcon = false, alternate = false, pressed = false, inside = false;
    int buttonMask = 0;
    wxString keyLabel;
    wxFont keyLabelFont;
    wxBitmap normalPic, litPic, altNormalPic, altLitPic;
    wxBitmap icon1, icon2, disabledIcon;
};

} // namespace VWX
