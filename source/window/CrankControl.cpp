// Crank and accelerometer: the strip shows every change first, then the
// runtime or the controlled device receives it. The device is told crank
// changes, not angles, so its own crank position is kept.
#include "window/CrankControl.h"
#include "window/ButtonRouting.h"
#include "window/KeyInput.h"
#include "RuntimeSeam.h"
#include <cmath>
#include <cstdio>
#include <wx/checkbox.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>

namespace {

// Thousandths for "accel", truncated toward zero; a value no int can hold
// (or not a number) cannot come from a dial or a controller and sends 0.
int Thousandths(double v)
{
    // The range is checked before the cast because converting an out-of-range double to int is
    // undefined. 0.9999 becomes 999.9 and is sent as 999.
    const double t = v * 1000.0;
    return std::isfinite(t) && std::fabs(t) < 2.0e9 ? int(t) : 0;
}

// The whole degree the angle field shows: rounded, so steps that add up to a
// whole angle (five of 10.8) show it and not the degree below; 359.5 and up
// is 0 again.
int SpinDegrees(double degrees)
{
    if (!std::isfinite(degrees))
        return 0;
    const long whole = std::lround(std::fmod(degrees, 360.0));
    // fmod and % keep the sign, so 360 is added before the last %: -10 becomes 350, and 359.5
    // rounds to 360 and becomes 0.
    return int(((whole % 360) + 360) % 360);
}

} // namespace

// Gives the shorter signed turn, above -180 and up to 180. From 350 to 10 the difference is -340,
// which becomes +20; a half turn either way comes out as +180.
double CrankChange(double before, double after)
{
    double d = std::fmod(after - before, 360.0);
    if (d > 180.0)
        d -= 360.0;
    else if (d <= -180.0)
        d += 360.0;
    return d;
}

CrankControl::CrankControl()
{
    crankState.style = 1;
    accelerometerState.style = 0;
    accelerometerState.SetAngle(180.0);
}

void CrankControl::Attach(const Widgets& w)
{
    // Any widget may be null. The setters keep a stored copy of each value and the getters fall
    // back to it, so the class works without widgets, and state set earlier is shown once they are
    // attached.
    widgets = w;
    if (widgets.crankDial)
        widgets.crankDial->SetAngle(crankState.angle);
    // By angle, not by vector: a round trip through single precision would
    // move the accelerometer dial off its 180 degrees.
    if (widgets.accelerometerDial)
        widgets.accelerometerDial->SetAngle(accelerometerState.angle);
    SetAngleSpin(spinValue);
    SetDockedBox(dockedChecked);
    SetSpeedSlider(sliderValue);
}

// ---- widget state ----

double CrankControl::CrankDialAngle() const
{
    return widgets.crankDial ? widgets.crankDial->GetAngle() : crankState.angle;
}

double CrankControl::CrankDialPreviousAngle() const
{
    return widgets.crankDial ? widgets.crankDial->GetPreviousAngle() : crankState.previousAngle;
}

void CrankControl::SetCrankDial(double degrees)
{
    crankState.SetAngle(degrees);
    if (widgets.crankDial)
        widgets.crankDial->SetAngle(degrees);
}

int CrankControl::AngleSpinValue() const { return widgets.angleSpin ? widgets.angleSpin->GetValue() : spinValue; }

void CrankControl::SetAngleSpin(int value)
{
    spinValue = value;
    if (widgets.angleSpin)
        widgets.angleSpin->SetValue(value);
}

bool CrankControl::DockedBox() const { return widgets.docked ? widgets.docked->GetValue() : dockedChecked; }

void CrankControl::SetDockedBox(bool checked)
{
    dockedChecked = checked;
    if (widgets.docked)
        widgets.docked->SetValue(checked);
}

int CrankControl::SpeedSliderValue() const { return widgets.speedSlider ? widgets.speedSlider->GetValue() : sliderValue; }

void CrankControl::SetSpeedSlider(int value)
{
    sliderValue = value;
    if (widgets.speedSlider)
        widgets.speedSlider->SetValue(value);
}

void CrankControl::GetAccelerometerVector(float& x, float& y) const
{
    if (widgets.accelerometerDial)
        widgets.accelerometerDial->GetVector(x, y);
    else
        accelerometerState.GetVector(x, y);
}

// ---- crank ----

bool CrankControl::SetCrankAngle(double degrees, bool toDevice, bool fromDrag)
{
    // In a drag the dial already holds the new angle, so its previous one is the start of the
    // change. This must be read before SetCrankDial overwrites the dial.
    const double before = fromDrag ? CrankDialPreviousAngle() : CrankDialAngle();
    SetCrankDial(degrees);
    SetAngleSpin(SpinDegrees(degrees));
    if (toDevice) {
        // Going from 350 to 10 sends "changecrank 20.000000". Angles that differ by a full turn,
        // such as 0 and 360, give 0 and send nothing.
        const double change = degrees != before ? CrankChange(before, degrees) : 0.0;
        if (change != 0.0) {
            char text[64];
            std::snprintf(text, sizeof text, "changecrank %f", change);
            SendDeviceCommand(text);
        }
        return false;
    }
    sim_setCrankAngle(float(degrees));
    // A nonzero angle takes a docked crank out, and the true result reports that. Zero leaves it
    // docked, so setting the angle to zero does not undo docking.
    if (degrees != 0.0 && sim_isCrankDocked()) {
        sim_setCrankDocked(0);
        SetDockedBox(false);
        return true;
    }
    return false;
}

void CrankControl::StopAutoSpin()
{
    autoSpinSpeed = 0;
    SetSpeedSlider(0);
}

void CrankControl::ReceiveCrankAngle(double degrees)
{
    // While the crank is docked the angle is dropped, but the automatic spin still stops;
    // otherwise its next step could move the crank on from the received angle.
    if (!sim_isCrankDocked()) {
        SetCrankDial(degrees);
        SetAngleSpin(SpinDegrees(degrees));
        sim_setCrankAngle(float(degrees));
    }
    StopAutoSpin();
}

void CrankControl::ReceiveCrankDock(bool docked)
{
    // Docking returns the crank to zero first; undocking leaves the angle as it was.
    if (docked) {
        SetCrankDial(0.0);
        SetAngleSpin(0);
        sim_setCrankAngle(0.0f);
    }
    sim_setCrankDocked(docked ? 1 : 0);
    StopAutoSpin();
}

void CrankControl::ReceiveAccelerometer(double x, double y, double z)
{
    sim_setAccelerometer(float(x), float(y), float(z));
    // The dial holds only x and y; z goes to the runtime alone.
    accelerometerState.SetVector(float(x), float(y));
    if (widgets.accelerometerDial)
        widgets.accelerometerDial->SetVector(float(x), float(y));
}

void CrankControl::SetCrankDocked(bool docked, bool toDevice)
{
    // The order matters: the spin stops, the crank turns to zero, and only then is it docked. On
    // the device, a crank at 90 is sent "changecrank -90.000000" before "dockcrank 1".
    if (docked) {
        StopAutoSpin();
        SetCrankAngle(0.0, toDevice);
    }
    if (toDevice)
        SendDeviceCommand(docked ? "dockcrank 1" : "dockcrank 0");
    else
        sim_setCrankDocked(docked ? 1 : 0);
}

bool CrankControl::StepAutoSpin(bool toDevice)
{
    // Docking in the runtime pauses the spin without clearing its speed. This test also applies
    // when the steps go to the device.
    if (autoSpinSpeed == 0 || sim_isCrankDocked())
        return false;
    // The step grows by half with each slider notch: speed 1 turns 1.5 degrees per call, speed 3
    // turns 3.375, and the sign gives the direction.
    double step = std::pow(1.5, std::abs(autoSpinSpeed));
    if (autoSpinSpeed < 0)
        step = -step;
    double angle = CrankDialAngle() + step;
    // Brings the angle back into 0 up to but not including 360, so 359 + 1.5 becomes 0.5.
    while (angle >= 360.0)
        angle -= 360.0;
    while (angle < 0.0)
        angle += 360.0;
    return SetCrankAngle(angle, toDevice);
}

bool CrankControl::StepCrank(int actionType, float amount, bool toDevice)
{
    return SetCrankAngle(StepCrankAngle(CrankDialAngle(), actionType, amount), toDevice);
}

bool CrankControl::OnCrankDial(bool toDevice)
{
    StopAutoSpin();
    // The dial has already moved, so the last argument makes SetCrankAngle measure the change from
    // its previous angle.
    return SetCrankAngle(CrankDialAngle(), toDevice, true);
}

bool CrankControl::OnCrankAngleSpin(int value, bool toDevice)
{
    StopAutoSpin();
    return SetCrankAngle(double(value), toDevice);
}

void CrankControl::OnCrankSpeedSlider(int value)
{
    autoSpinSpeed = value;
    sliderValue = value;
    // StepAutoSpin does nothing while the crank is docked, so choosing a speed undocks it, even
    // when the value is 0.
    sim_setCrankDocked(0);
}

// ---- accelerometer ----

void CrankControl::ApplyAccelerometer(double x, double y, double z, bool toDevice)
{
    // The stored state and the dial are updated on both paths; after that either the device or the
    // runtime gets the values, not both.
    accelerometerState.SetVector(float(x), float(y));
    if (widgets.accelerometerDial)
        widgets.accelerometerDial->SetVector(float(x), float(y));
    if (toDevice) {
        char text[64];
        // 0.5, -0.25 and 0.75 are sent as "accel 500 -250 750".
        std::snprintf(text, sizeof text, "accel %i %i %i", Thousandths(x), Thousandths(y), Thousandths(z));
        SendDeviceCommand(text);
        return;
    }
    sim_setAccelerometer(float(x), float(y), float(z));
}

void CrankControl::UpdateAccelerometerFromDial(bool toDevice)
{
    float x, y;
    GetAccelerometerVector(x, y);
    // The dial gives only x and y, so z is chosen to make the vector one unit long: x 0.6 and y 0
    // leave 0.64, so z is 0.8. If x and y alone reach length one or more, z is 0, which also keeps
    // a negative number out of sqrt.
    const float rest = float(1.0 - (double(x) * x + double(y) * y));
    const double z = rest > 0.0f ? std::sqrt(double(rest)) : 0.0;
    ApplyAccelerometer(x, y, z, toDevice);
}
