// The simulated device in the main window: the screen (VXLCDBox) in a 9-pixel
// frame and the face controls drawn from the embedded artwork: lock and menu
// buttons, the volume slider, the D-pad and the B and A buttons. The main
// window binds the buttons' events and drives theme, zoom and screen size.
#pragma once
#include "kit/DeviceButton.h"
#include "kit/DevicePalette.h"
#include "kit/DeviceSlider.h"
#include "kit/VXLCDBox.h"
#include <wx/control.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace VWX {

class DeviceInterfacePanel : public wxControl {
public:
    DeviceInterfacePanel() = default;
    // Option bit 1: lettered A and B artwork; bit 4: compact spacing for a crank widget.
    bool Create(wxWindow* parent, const wxSize& screenSize, int options, DeviceAppearance* appearance);

    void SetScreenSize(const wxSize& size);
    wxSize GetScreenSize() const { return screenSize; }
    void ApplyTheme();
    void SetVolume(int volume);
    // The screen box's minimum size for a screen size and zoom (border included).
    static wxSize ScreenBoxSize(const wxSize& screen, double zoom);

    DeviceAppearance* appearance = nullptr;
    VXLCDBox* screenBox = nullptr;
    double zoom = 1.0;

    DeviceButton *lockButton = nullptr, *menuButton = nullptr;
    wxStaticText *lockCaption = nullptr, *menuCaption = nullptr, *bCaption = nullptr, *aCaption = nullptr;
    DeviceSlider* volumeSlider = nullptr;
    DeviceButton *bButton = nullptr, *aButton = nullptr;
    DeviceButton *upButton = nullptr, *leftButton = nullptr, *rightButton = nullptr, *downButton = nullptr;
    DeviceButton* centrePiece = nullptr;
    wxBitmap speakerIcon, mutedIcon;

    // The seven device buttons in the order menu, B, A, Up, Left, Right, Down.
    DeviceButton* DeviceButtonAt(int i) const;

private:
    wxSize screenSize{400, 240};
    wxFlexGridSizer* mainGrid = nullptr;
    wxBitmap speakerArt, mutedArt;
    bool volumeMuted = false;
};

} // namespace VWX
