// The one place where the simulator's crank and accelerometer change, from
// keys, wheel, dials, spin control, check box, controllers or auto-spin. Each
// change is shown on the device-controls strip, then goes to the runtime or,
// while the simulator controls a device (toDevice), to the device as
// "changecrank", "dockcrank" or "accel" commands. The strip's widgets are
// optional: until they are attached the same state is kept here, so the
// crank keys work without the strip and the rules can be tested headless.
#pragma once
#include "kit/DeviceDirectional.h"

class wxCheckBox;
class wxSlider;
class wxSpinCtrl;

class CrankControl {
public:
    struct Widgets {
        DeviceDirectional* crankDial = nullptr;         // angle mode
        DeviceDirectional* accelerometerDial = nullptr; // vector mode
        wxCheckBox* docked = nullptr;
        wxSpinCtrl* angleSpin = nullptr; // 0 to 359
        wxSlider* speedSlider = nullptr; // -10 to 10
    };

    CrankControl();
    // Takes the widgets (any may be null) and shows the current state on them.
    void Attach(const Widgets& widgets);
    const Widgets& GetWidgets() const { return widgets; }

    // Each returns true when the runtime's crank was undocked on the way, so
    // the caller brings the title and the "Docked" box up to date.
    // fromDrag: the crank dial has already moved to the angle by a drag, so
    // its previous angle is the angle before the change.
    bool SetCrankAngle(double degrees, bool toDevice, bool fromDrag = false);
    void SetCrankDocked(bool docked, bool toDevice);
    bool StepAutoSpin(bool toDevice);
    bool StepCrank(int actionType, float amount, bool toDevice);
    // The strip's handlers.
    bool OnCrankDial(bool toDevice);
    bool OnCrankAngleSpin(int value, bool toDevice);
    void OnCrankSpeedSlider(int value);
    void StopAutoSpin();

    void ApplyAccelerometer(double x, double y, double z, bool toDevice);

    // Reports of a device used as a controller: straight to the runtime and
    // the strip, never back to a device. A docked crank ignores angles; both
    // stop the auto-spin.
    void ReceiveCrankAngle(double degrees);
    void ReceiveCrankDock(bool docked);
    void ReceiveAccelerometer(double x, double y, double z);
    void UpdateAccelerometerFromDial(bool toDevice);

    double CrankDialAngle() const;
    double CrankDialPreviousAngle() const;
    int AngleSpinValue() const;
    bool DockedBox() const;
    void SetDockedBox(bool checked);
    int SpeedSliderValue() const;
    int AutoSpinSpeed() const { return autoSpinSpeed; }
    void GetAccelerometerVector(float& x, float& y) const;

private:
    void SetCrankDial(double degrees);
    void SetAngleSpin(int value);
    void SetSpeedSlider(int value);

    Widgets widgets;
    // Used while the matching widget is not attached.
    DirectionalState crankState, accelerometerState;
    bool dockedChecked = false;
    int spinValue = 0, sliderValue = 0;
    int autoSpinSpeed = 0;
};

// The difference sent as "changecrank": new minus old, wrapped into
// (-180, 180], so a turn across 0 degrees is the short way round.
double CrankChange(double before, double after);
