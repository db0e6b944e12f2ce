// The main window's input: keys and wheel (KeyInput), button routing and the
// device-control modes (ButtonRouting), the crank and accelerometer strip
// (CrankControl), the face's volume control and the Device menu commands.
// Everything runs on the GUI thread in event handlers; the rules themselves
// live in the files named, these bodies only read the toolkit's state.
#include "window/ButtonRouting.h"
#include "window/KeyInput.h"
#include "window/MainFrame.h"
#include "memory/MallocFrame.h"
#include "shared/PauseReason.h"
#include "RuntimeSeam.h"
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/power.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/utils.h>

// ---- keys and wheel ----

void MainFrame::OnKeyDown(wxKeyEvent& event)
{
    // A key ends in one of three ways: menu accelerators are left to the menu, keys that HandleKey
    // uses stop here, and the rest are skipped on to the toolkit.
    const int modifiers = event.GetModifiers();
    UpdateTitleAndMenus(modifiers);
    if (IsMenuAcceleratorKey(event.GetKeyCode(), modifiers)) {
        // A greyed command's key is used up here: passed on, GTK would take
        // Alt+D for the Device menu's mnemonic and drop that menu open.
        if (!IsDisabledMenuAccelerator(event.GetKeyCode(), modifiers))
            event.Skip(); // Ctrl+Right rotates; it is not also the D-pad
        return;
    }
    // A key down that is not skipped produces no character event, so a key used by the game does
    // not also act as typing or navigation.
    if (HandleKey(event.GetKeyCode(), true, modifiers))
        NoteKeyConsumed(event.GetKeyCode(), modifiers);
    else
        event.Skip();
}

void MainFrame::OnKeyUp(wxKeyEvent& event)
{
    const int modifiers = event.GetModifiers();
    // The accelerator test comes first, so the release of such a key does not reach HandleKey
    // while its modifiers are still held.
    const bool consumed =
        !IsMenuAcceleratorKey(event.GetKeyCode(), modifiers) && HandleKey(event.GetKeyCode(), false, modifiers);
    UpdateTitleAndMenus(modifiers);
    if (!consumed)
        event.Skip();
}

bool MainFrame::HandleKey(int keyCode, bool pressed, int modifiers)
{
    // RouteKey only chooses the action; the switch carries it out. The result says whether the key
    // was used. One-shot actions act on the press alone but return true for the release as well,
    // so the toolkit sees neither half of the keystroke.
    const KeyRoute route = RouteKey(keyLayout, keyCode, modifiers);
    switch (route.action) {
    case KeyAction::Button:
        HandleButton(route.value, pressed);
        return true;
    case KeyAction::Swallow:
        return true;
    case KeyAction::TogglePause:
        if (pressed) {
            // Only the User reason is toggled, so a Modal or Background hold is left as it is.
            SetPaused(!HasPauseReason(User), User);
            UpdateTitleAndMenus(0);
        }
        return true;
    case KeyAction::VolumeDown:
    case KeyAction::VolumeUp:
        if (pressed) {
            // The step starts from the runtime's current volume. The result is also kept in
            // userVolume, which OnVolumeButton reads later.
            const int volume = VolumeAfterKey(sim_getVolume(), route.action == KeyAction::VolumeUp);
            userVolume = uint8_t(volume);
            sim_setVolume(volume);
        }
        return true;
    case KeyAction::CrankBack:
        if (pressed)
            StepCrank(VWX::GamePadActionCrankBack,
                      CrankKeyStep((modifiers & ModShift) != 0, wxGetKeyState(WXK_ALT)));
        return true;
    case KeyAction::CrankForward:
        if (pressed)
            StepCrank(VWX::GamePadActionCrankForward, CrankKeyStep(wxGetKeyState(WXK_SHIFT), wxGetKeyState(WXK_ALT)));
        return true;
    case KeyAction::Skip:
        // False makes both key handlers skip the event, so the toolkit gets its turn.
        return false;
    case KeyAction::SendToGame:
        SendKeyToGame(route.value, pressed);
        return true;
    }
    return false;
}

bool MainFrame::MapKeyToButton(int keyCode, int* mask) const { return MapKeyToButtonInLayout(keyLayout, keyCode, mask); }

void MainFrame::SendKeyToGame(int keyCode, bool pressed) { DeliverKey(keyCode, pressed, controlDevice); }

void MainFrame::SetKeyLayout(int layout)
{
    // The converted value is what gets stored, not the raw argument. The face labels depend on the
    // layout and have to be refreshed after it changes.
    keyLayout = KeyLayoutFromSetting(layout);
    wxConfigBase* config = wxConfigBase::Get();
    config->Write("KeyLayout", long(keyLayout));
    config->Flush();
    UpdateTitleAndMenus(0);
    UpdateFaceKeyLabels();
}

wxString MainFrame::KeyLabelForButton(int mask) const { return KeyLabelForButtonInLayout(keyLayout, mask); }

void MainFrame::UpdateFaceKeyLabels()
{
    if (!face)
        return;
    // Each mask is a single bit: 1 left, 2 right, 4 up, 8 down, and below 16 for the B caption and
    // 32 for the A caption. They must agree with the masks the key layouts use.
    const struct { VWX::DeviceButton* button; int mask; } buttons[] = {
        {face->upButton, 4}, {face->rightButton, 2}, {face->downButton, 8}, {face->leftButton, 1},
    };
    for (const auto& b : buttons)
        if (b.button)
            b.button->SetKeyLabel(KeyLabelForButton(b.mask));
    if (face->aCaption)
        face->aCaption->SetLabel(KeyLabelForButton(32));
    if (face->bCaption)
        face->bCaption->SetLabel(KeyLabelForButton(16));
    // New captions can differ in width, so the face is laid out again.
    face->Layout();
}

// The menu ids must run without gaps from ID_KeyLayout0, because the layout number is the distance
// from it: ID_KeyLayout0 + 2 selects layout 2. OnUpdateKeyLayout relies on the same rule.
void MainFrame::OnKeyLayout(wxCommandEvent& event) { SetKeyLayout(event.GetId() - ID_KeyLayout0); }

void MainFrame::OnUpdateKeyLayout(wxUpdateUIEvent& event) { event.Check(event.GetId() - ID_KeyLayout0 == keyLayout); }

void MainFrame::OnMouseWheel(wxMouseEvent& event)
{
    // wxWidgets reports -1 lines per action when the system is set to scroll a page at a time.
    const double step = WheelStep(event.GetLinesPerAction() == -1, wxGetKeyState(WXK_SHIFT), wxGetKeyState(WXK_ALT));
    // The turn is worked out from the dial's present angle and goes through SetCrankAngle, so it
    // honours device control like other crank input.
    SetCrankAngle(WheelTurn(crank.CrankDialAngle(), step, event.GetWheelRotation()));
}

void MainFrame::OnLeftDown(wxMouseEvent& event)
{
    // A click hands the keyboard focus to the face; skipping the event keeps the normal click
    // handling alive.
    if (face)
        face->SetFocus();
    event.Skip();
}

void MainFrame::OnChar(wxKeyEvent& event) { event.Skip(); }

void MainFrame::OnSetFocus(wxFocusEvent& event) { event.Skip(); }

void MainFrame::OnKillFocus(wxFocusEvent& event) { event.Skip(); }

// ---- buttons and device control ----

void MainFrame::HandleButton(int mask, bool pressed)
{
    // RouteButton does the delivery, choosing by controlDevice and gameRunning. The bell is the
    // one result that needs something done here.
    if (RouteButton(mask, pressed, controlDevice, gameRunning) == ButtonRoute::Bell)
        wxBell();
    UpdateTitleAndMenus(0);
}

void MainFrame::OnDeviceButton(wxCommandEvent& event)
{
    // One handler serves both press and release, and the button's own state tells which it was.
    // Events from other kinds of sender are ignored.
    if (auto* button = dynamic_cast<VWX::DeviceButton*>(event.GetEventObject()))
        HandleButton(button->GetMask(), button->IsPressed());
}

void MainFrame::OnControlDevice(wxCommandEvent& event)
{
    if (!VantorixSerialIsOpen()) {
        wxBell();
        return;
    }
    controlDevice = event.IsChecked();
    // The simulated game waits while the device is played from here.
    SetPaused(controlDevice, Modal);
    // Taking control of the device ends its use as a controller. OnUseDeviceAsController does the
    // reverse, and ConnectionChanged counts on the two not being on together.
    if (controlDevice && deviceConnection && deviceConnection->IsControllerMode()) {
        deviceConnection->SetControllerMode(false, false);
        HoldControllerScreenBlock(false);
    }
}

void MainFrame::OnUseDeviceAsController(wxCommandEvent& event)
{
    if (!VantorixSerialIsOpen()) {
        wxBell();
        return;
    }
    const bool checked = event.IsChecked();
    // Device control held the simulated game paused. It has to run again now, since the device's
    // buttons are about to play it.
    if (checked && controlDevice) {
        controlDevice = false;
        SetPaused(false, Modal);
    }
    // The mode is set before the screen block is requested, because HoldControllerScreenBlock asks
    // IsControllerMode before it acquires anything.
    if (deviceConnection)
        deviceConnection->SetControllerMode(checked, false);
    HoldControllerScreenBlock(checked);
}

void MainFrame::OnUpdateUseDeviceAsController(wxUpdateUIEvent& event)
{
    event.Enable(deviceConnection && deviceConnection->IsConnected(false));
    event.Check(deviceConnection && deviceConnection->IsControllerMode());
}

void MainFrame::OnUpdateControlDevice(wxUpdateUIEvent& event)
{
    event.Enable(VantorixSerialIsOpen());
    event.Check(controlDevice);
}

void MainFrame::HoldControllerScreenBlock(bool on)
{
    // screenBlockHeld takes the result of Acquire, so a refused request is not released later.
    // Repeated calls with the same value neither acquire nor release twice.
    if (on) {
        // GTK grants only the system kind, so here this is normally refused.
        if (deviceConnection && deviceConnection->IsControllerMode() && !screenBlockHeld)
            screenBlockHeld = wxPowerResource::Acquire(wxPOWER_RESOURCE_SCREEN, "Device Controller Mode");
    } else if (screenBlockHeld) {
        wxPowerResource::Release(wxPOWER_RESOURCE_SCREEN);
        screenBlockHeld = false;
    }
}

void MainFrame::OnAppActivate(wxActivateEvent& event)
{
    if (!event.GetActive()) {
        // The option governs only the pausing of the game and the game pads. The screen block is
        // let go in either case when the application loses focus.
        if (pauseInBackground) {
            VWX::GamePadControlManager::Get().SetPaused(true);
            SetPaused(true, Background);
            UpdateTitleAndMenus(0);
        }
        HoldControllerScreenBlock(false);
    } else if (HasPauseReason(Background)) {
        // Coming back is decided by the Background reason, not by pauseInBackground, so switching
        // that option off in the meantime cannot leave the game paused.
        VWX::GamePadControlManager::Get().SetPaused(false);
        SetPaused(false, Background);
        UpdateTitleAndMenus(0);
    }
    event.Skip();
}

// ---- the face's volume control ----

void MainFrame::OnVolumeSlider(wxCommandEvent& event)
{
    auto* slider = dynamic_cast<VWX::DeviceSlider*>(event.GetEventObject());
    if (!slider)
        return;
    const int volume = VolumeFromSlider(slider->GetValue());
    // Remembered apart from the runtime's volume, so the speaker button can work from the level
    // the user last chose.
    userVolume = uint8_t(volume);
    sim_setVolume(volume);
}

void MainFrame::OnVolumeButton(wxCommandEvent& event)
{
    auto* slider = dynamic_cast<VWX::DeviceSlider*>(event.GetEventObject());
    if (!slider)
        return;
    // userVolume goes in but is not changed here, so the chosen level is still there for the next
    // press.
    sim_setVolume(VolumeAfterSpeakerButton(slider->GetValue(), userVolume));
    // The volume is read back so that the face shows what the runtime really applied. Comparing
    // with shownVolume avoids setting the slider when nothing changed.
    const int volume = sim_getVolume();
    if (volume != shownVolume && face) {
        face->SetVolume(volume);
        shownVolume = uint8_t(volume);
    }
}

// ---- the Device menu ----

void MainFrame::OnBootDataDisk(wxCommandEvent&)
{
    if (VantorixSerialIsOpen() && deviceConnection)
        deviceConnection->ShowDataDisk();
    else
        wxBell();
}

void MainFrame::OnBootRecoveryDisk(wxCommandEvent&)
{
    if (VantorixSerialIsOpen() && deviceConnection)
        deviceConnection->ShowBootDisk();
    else
        wxBell();
}

void MainFrame::OnGetDeviceScreenshot(wxCommandEvent&)
{
    if (VantorixSerialIsOpen() && deviceConnection)
        deviceConnection->RequestScreenshot();
    else
        wxBell();
}

void MainFrame::OnEjectDisk(wxCommandEvent&)
{
    if (deviceConnection)
        deviceConnection->EjectDisk();
}

void MainFrame::OnUpdateEjectDisk(wxUpdateUIEvent& event)
{
    // The command depends on a mounted disk of either kind, not on the serial connection, which is
    // why OnEjectDisk does not test the port either.
    event.Enable(deviceConnection && (deviceConnection->IsDataDiskMounted() || deviceConnection->IsBootDiskMounted()));
}

void MainFrame::OnShowDeviceInfo(wxCommandEvent&)
{
    // The command is a toggle. Close sends the close event to OnToolWindowClosed, which destroys
    // the window and clears the pointer.
    if (deviceInfoFrame) {
        deviceInfoFrame->Close(false);
        return;
    }
    auto* info = new DeviceInfoFrame(this, deviceConnection);
    // Without this binding the default handling would destroy the frame and leave deviceInfoFrame
    // pointing at freed memory.
    info->Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnToolWindowClosed, this);
    deviceInfoFrame = info;
    info->Show();
}

void MainFrame::OnUpdateShowDeviceInfo(wxUpdateUIEvent& event)
{
    const bool shown = deviceInfoFrame && deviceInfoFrame->IsShown();
    event.Check(shown);
    // An open window keeps the command enabled after a disconnect, so it can still be closed from
    // the menu.
    event.Enable(shown || (deviceConnection && deviceConnection->IsConnected(false)));
}

void MainFrame::OnUpdateDeviceCommand(wxUpdateUIEvent& event)
{
    event.Enable(deviceConnection && deviceConnection->IsConnected(false));
}

void MainFrame::OnToolWindowClosed(wxCloseEvent& event)
{
    // Destroy defers the deletion of a top-level window, so it can be called from the window's own
    // close event. Clearing the pointer lets the next command open a new window. Closes from other
    // windows are skipped on to the default handling.
    if (deviceInfoFrame && event.GetEventObject() == deviceInfoFrame) {
        deviceInfoFrame->Destroy();
        deviceInfoFrame = nullptr;
        return;
    }
    if (mallocFrame && event.GetEventObject() == mallocFrame) {
        mallocFrame->Destroy();
        mallocFrame = nullptr;
        UpdateTitleAndMenus(0);
        return;
    }
    event.Skip();
}

// ---- crank, accelerometer, rotation ----

void MainFrame::SetCrankAngle(double degrees)
{
    // CrankControl's result decides whether the title and menus need refreshing; the stepping,
    // dial and spin handlers below follow the same pattern.
    if (crank.SetCrankAngle(degrees, controlDevice))
        UpdateTitleAndMenus(0);
}

void MainFrame::SetCrankDocked(bool docked) { crank.SetCrankDocked(docked, controlDevice); }

void MainFrame::StepCrankAutoSpin()
{
    if (crank.StepAutoSpin(controlDevice))
        UpdateTitleAndMenus(0);
}

void MainFrame::StepCrank(int actionType, float amount)
{
    if (crank.StepCrank(actionType, amount, controlDevice))
        UpdateTitleAndMenus(0);
}

void MainFrame::ApplyAccelerometer(double x, double y, double z) { crank.ApplyAccelerometer(x, y, z, controlDevice); }

void MainFrame::UpdateAccelerometerFromDial() { crank.UpdateAccelerometerFromDial(controlDevice); }

void MainFrame::RotateScreen(bool clockwise)
{
    if (recording)
        CancelRecording(); // the screen changes its size
    // The rotation comes first because everything after it uses the new orientation: the value
    // saved is read back from the runtime, then the face and the display images are rebuilt.
    sim_rotate(clockwise ? 1 : 0);
    wxConfigBase* config = wxConfigBase::Get();
    config->Write("Rotation", long(sim_getOrientation()));
    config->Flush();
    RelayoutDeviceFace();
    CreateDisplayImages();
    // The runtime turns the accelerometer by the orientation: send it again.
    UpdateAccelerometerFromDial();
}

void MainFrame::OnRotateRight(wxCommandEvent&) { RotateScreen(true); }

void MainFrame::OnRotateLeft(wxCommandEvent&) { RotateScreen(false); }

void MainFrame::OnCrankDial(wxCommandEvent&)
{
    if (crank.OnCrankDial(controlDevice))
        UpdateTitleAndMenus(0);
}

void MainFrame::OnCrankAngleSpin(wxSpinEvent& event)
{
    if (crank.OnCrankAngleSpin(event.GetPosition(), controlDevice))
        UpdateTitleAndMenus(0);
}

void MainFrame::OnCrankDocked(wxCommandEvent& event) { SetCrankDocked(event.IsChecked()); }

void MainFrame::OnCrankSpeedSlider(wxCommandEvent& event)
{
    // Without a slider control the value is taken from the event itself.
    crank.OnCrankSpeedSlider(crankSpeedSlider ? crankSpeedSlider->GetValue() : event.GetInt());
    UpdateTitleAndMenus(0);
}

void MainFrame::OnAccelerometerDial(wxCommandEvent&) { UpdateAccelerometerFromDial(); }

void MainFrame::BindDeviceControls()
{
    // CrankControl gets its controls before the events are bound, so no handler can reach it
    // unattached. Any of the controls may be null, and only those present are bound.
    crank.Attach({crankDial, accelerometerDial, dockedCheck, crankAngleSpin, crankSpeedSlider});
    if (dockedCheck)
        dockedCheck->Bind(wxEVT_CHECKBOX, &MainFrame::OnCrankDocked, this);
    if (crankAngleSpin)
        crankAngleSpin->Bind(wxEVT_SPINCTRL, &MainFrame::OnCrankAngleSpin, this);
    // Both dials report movement with the slider event, just as the real speed slider does.
    if (accelerometerDial)
        accelerometerDial->Bind(wxEVT_SLIDER, &MainFrame::OnAccelerometerDial, this);
    if (crankSpeedSlider)
        crankSpeedSlider->Bind(wxEVT_SLIDER, &MainFrame::OnCrankSpeedSlider, this);
    if (crankDial)
        crankDial->Bind(wxEVT_SLIDER, &MainFrame::OnCrankDial, this);
}
