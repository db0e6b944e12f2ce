// Keyboard, wheel, button routing, crank and accelerometer rules, checked
// against the runtime's input state and the scripted device on a
// pseudo-terminal as the device's serial line.
#include "window/ButtonRouting.h"
#include "window/CrankControl.h"
#include "serial_peer.h"
#include "window/KeyInput.h"
#include "shared/PauseReason.h"
#include "window/RuntimeSeam.h"
#include "kit/DeviceDirectional.h"
#include "kit/GamePadAction.h"
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Opens the serial port on the scripted device for a test and records every
// line written to it.
class SerialRecorder {
public:
    SerialRecorder() { EXPECT_TRUE(VantorixSerialOpen(device.Path())); }
    ~SerialRecorder() { VantorixSerialClose(); }
    // The lines so far, without their "\n"; clears the record.
    std::vector<std::string> Take()
    {
        EXPECT_TRUE(device.Settle());
        std::vector<std::string> lines = device.CommandLines();
        device.ClearCommands();
        return lines;
    }

private:
    vxtest::ScriptedDevice device;
};

using Lines = std::vector<std::string>;

// The runtime's crank as the tests leave it: undocked at 0.
void ResetRuntimeCrank()
{
    sim_setCrankDocked(0);
    sim_setCrankAngle(0.0f);
}

} // namespace

// ---- key layouts ----

TEST(KeyLayout, EveryLayoutMapsItsKeys)
{
    struct Case { int layout; int up, down, left, right, b, a; } cases[] = {
        {0, KeyUp, KeyDown, KeyLeft, KeyRight, 'A', 'S'},
        {1, KeyUp, KeyDown, KeyLeft, KeyRight, 'B', 'A'},
        {2, 'W', 'S', 'A', 'D', ',', '.'},
        {3, ',', 'O', 'A', 'E', 'V', 'S'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const int keys[] = {c.up, c.down, c.left, c.right, c.b, c.a, KeyEscape};
        const int masks[] = {4, 8, 1, 2, 16, 32, 64};
        for (int i = 0; i < 7; ++i) {
            int mask = -1;
            EXPECT_TRUE(MapKeyToButtonInLayout(c.layout, keys[i], &mask)) << keys[i];
            EXPECT_EQ(mask, masks[i]) << keys[i];
        }
        // The other layouts' keys that this one does not use map to nothing.
        for (int key : std::initializer_list<int>{KeyUp, KeyLeft, 'W', 'D', 'B', 'V', 'O', 'E', '.', 'X', 'M', KeySpace, KeyTab}) {
            bool used = false;
            for (int k : keys)
                used = used || k == key;
            int mask = -1;
            EXPECT_EQ(MapKeyToButtonInLayout(c.layout, key, &mask), used) << key;
        }
    }
    int mask = 0;
    EXPECT_TRUE(MapKeyToButtonInLayout(7, KeyEscape, &mask)); // Escape is Menu in any layout
    EXPECT_FALSE(MapKeyToButtonInLayout(7, KeyUp, &mask));
}

TEST(KeyLayout, FaceLabelsFollowTheKeyMap)
{
    const wxString left = L"\u25C2", right = L"\u25B8", up = L"\u25B4", down = L"\u25BE";
    // Left, Right, Up, Down, B, A.
    struct Case { int layout; wxString labels[6]; } cases[] = {
        {0, {left, right, up, down, "A", "S"}},
        {1, {left, right, up, down, "B", "A"}},
        {2, {"A", "D", "W", "S", ",", "."}},
        {3, {"A", "E", ",", "O", "V", "S"}},
    };
    const int masks[] = {1, 2, 4, 8, 16, 32};
    for (const Case& c : cases)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(KeyLabelForButtonInLayout(c.layout, masks[i]), c.labels[i]) << c.layout << " " << masks[i];
    for (int mask : {0, 3, 64, 128})
        EXPECT_TRUE(KeyLabelForButtonInLayout(0, mask).empty()) << mask;
}

TEST(KeyLayout, StoredValuesOutsideTheRangeAreLayoutZero)
{
    const struct { long stored; int layout; } cases[] = {{0, 0}, {1, 1}, {3, 3}, {4, 0}, {-1, 0}, {-4, 0}, {1000, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(KeyLayoutFromSetting(c.stored), c.layout) << c.stored;
}

TEST(KeyRouting, FixedKeysAndModifiers)
{
    const struct { int layout, key, modifiers; KeyAction action; int value; } cases[] = {
        {0, KeyLeft, ModControl, KeyAction::Button, 1}, // mapped keys ignore modifiers
        {1, KeyLeft, ModControl, KeyAction::Button, 1},
        {2, KeyLeft, 0, KeyAction::SendToGame, KeyLeft}, // too wide for the game; the runtime drops it
        {0, 'X', ModControl, KeyAction::Skip, 0},        // left to the menus
        {0, KeyTab, 0, KeyAction::Swallow, 0},
        {0, KeySpace, ModShift, KeyAction::TogglePause, 0},
        {0, '-', ModAlt, KeyAction::VolumeDown, 0},
        {0, '=', ModControl, KeyAction::VolumeUp, 0},
        {0, '[', ModShift, KeyAction::CrankBack, 0},
        {0, ']', ModMeta, KeyAction::CrankForward, 0},
        {0, 'D', 0, KeyAction::SendToGame, 'd'}, // lower-cased
        {0, 'A', 0, KeyAction::Button, 16},
        {0, 'S', 0, KeyAction::Button, 32},
        {2, 'W', 0, KeyAction::Button, 4},
        {2, ',', 0, KeyAction::Button, 16},
        {2, '.', 0, KeyAction::Button, 32},
        {2, 'Q', 0, KeyAction::SendToGame, 'q'},
        {3, ',', 0, KeyAction::Button, 4},
        {0, '1', 0, KeyAction::SendToGame, '1'},
        {0, 340, 0, KeyAction::SendToGame, 340}, // F1 keeps its code
    };
    for (const auto& c : cases) {
        const KeyRoute r = RouteKey(c.layout, c.key, c.modifiers);
        EXPECT_EQ(int(r.action), int(c.action)) << c.layout << " " << c.key;
        EXPECT_EQ(r.value, c.value) << c.layout << " " << c.key;
    }
}

// ---- volume, crank and wheel steps ----

TEST(KeySteps, VolumeKeys)
{
    const struct { int volume; bool louder; int result; } cases[] = {
        {250, true, 255}, {20, false, 0}, {128, false, 102}, {128, true, 153}, {0, false, 0}, {255, true, 255},
        {26, false, 0}, {51, false, 25},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumeAfterKey(c.volume, c.louder), c.result) << c.volume << (c.louder ? " up" : " down");
}

TEST(KeySteps, FaceVolumeControl)
{
    EXPECT_EQ(VolumeFromSlider(0.0f), 0);
    EXPECT_EQ(VolumeFromSlider(0.5f), 127);
    EXPECT_EQ(VolumeFromSlider(1.0f), 255);
    EXPECT_EQ(VolumeAfterSpeakerButton(0.0f, 180), 180); // at 0: the user's volume back
    EXPECT_EQ(VolumeAfterSpeakerButton(0.002f, 180), 180); // below one step counts as 0
    EXPECT_EQ(VolumeAfterSpeakerButton(0.5f, 180), 0);     // anywhere else: mute
    EXPECT_EQ(VolumeAfterSpeakerButton(1.0f, 180), 0);
}

TEST(KeySteps, CrankKeys)
{
    EXPECT_FLOAT_EQ(CrankKeyStep(false, false), 0.03f);
    EXPECT_FLOAT_EQ(CrankKeyStep(true, false), 0.06f);
    EXPECT_FLOAT_EQ(CrankKeyStep(false, true), 0.015f);
    EXPECT_FLOAT_EQ(CrankKeyStep(true, true), 0.03f);
    const struct { double from; int type; float amount; double to; } cases[] = {
        {5.0, 15, 0.03f, 354.2},   // back across 0
        {355.0, 16, 0.03f, 5.8},   // forward across 0
        {359.0, 16, 0.03f, 9.8},   // a controller's crank button
        {100.0, 16, 0.03f, 110.8},
        {180.0, 16, 0.5f, 360.0},           // exactly one turn stays 360
        {90.0, 17, 0.5f, 90.0},             // another action does not move
    };
    for (const auto& c : cases)
        EXPECT_NEAR(StepCrankAngle(c.from, c.type, c.amount), c.to, 1e-4) << c.from << " " << c.type;
}

TEST(KeySteps, Wheel)
{
    const struct { bool pages, shift, alt; double step; } steps[] = {
        {false, false, false, 4}, {true, false, false, 18}, {false, true, false, 8},
        {false, false, true, 2},  {true, true, true, 18},
    };
    for (const auto& s : steps)
        EXPECT_DOUBLE_EQ(WheelStep(s.pages, s.shift, s.alt), s.step);
    const struct { double from, step; int rotation; double to; } turns[] = {
        {10, 4, 120, 14}, {10, 4, 0, 14}, {10, 4, 960, 14}, {358, 4, 120, 2}, {2, 4, -120, 358}, {0, 18, -1, 342},
    };
    for (const auto& t : turns)
        EXPECT_DOUBLE_EQ(WheelTurn(t.from, t.step, t.rotation), t.to) << t.from << " " << t.rotation;
}

// ---- the direction dial's rules ----

TEST(DirectionalDial, AnglesAndVectors)
{
    DirectionalState dial; // vector mode
    EXPECT_FALSE(dial.SetAngle(0.0)); // already there: no repaint
    EXPECT_TRUE(dial.SetAngle(90.0));
    EXPECT_EQ(dial.previousAngle, 0.0);
    float x, y;
    dial.GetVector(x, y);
    EXPECT_NEAR(x, 1.0f, 1e-6);
    EXPECT_NEAR(y, 0.0f, 1e-6);

    EXPECT_TRUE(dial.SetVector(0.0f, 0.0f)); // atan2(0, -0): pointing down
    EXPECT_NEAR(dial.angle, 180.0, 1e-4);
    EXPECT_EQ(dial.length, 0.0);
    EXPECT_FALSE(dial.SetVector(0.0f, 0.5f)); // same direction, other length: no repaint
    EXPECT_DOUBLE_EQ(dial.length, 0.5);
    dial.SetVector(-0.3f, -0.4f); // up and left
    EXPECT_NEAR(dial.length, 0.5, 1e-6);
    dial.GetVector(x, y);
    EXPECT_NEAR(x, -0.3f, 1e-5);
    EXPECT_NEAR(y, -0.4f, 1e-5);

    DirectionalState crank;
    crank.style = 1; // angle mode: the length stays 1
    crank.SetVector(0.0f, -0.2f);
    EXPECT_NEAR(crank.angle, 0.0, 1e-9);
    EXPECT_EQ(crank.length, 1.0);
    EXPECT_TRUE(crank.UpdateFromOffset(0, -500, 68));
    EXPECT_NEAR(crank.angle, 180.0, 1e-9);
    EXPECT_EQ(crank.length, 1.0);
}

TEST(DirectionalDial, Drags)
{
    DirectionalState dial;
    EXPECT_FALSE(dial.UpdateFromOffset(0, 0, 68)); // the centre: angle 0, length 0, no change to tell
    EXPECT_EQ(dial.length, 0.0);
    EXPECT_TRUE(dial.UpdateFromOffset(68, 0, 68)); // right, on the ring
    EXPECT_NEAR(dial.angle, 90.0, 1e-9);
    EXPECT_NEAR(dial.length, 1.0, 1e-9);
    EXPECT_FALSE(dial.UpdateFromOffset(68, 0.0001, 68)); // below a hundredth of a degree
    EXPECT_TRUE(dial.UpdateFromOffset(0, -136, 68));     // beyond the ring
    EXPECT_NEAR(dial.length, 2.0, 1e-9);
    EXPECT_EQ(dial.previousAngle, 90.0);
    EXPECT_TRUE(dial.SnapBack());
    EXPECT_EQ(dial.length, 1.0);
    EXPECT_FALSE(dial.SnapBack());
    EXPECT_TRUE(dial.UpdateFromOffset(-1, -1, 0)); // a dial without a radius does not divide by 0
    EXPECT_TRUE(std::isfinite(dial.length));
}

// ---- crank control ----

TEST(CrankControl, RuntimeCrankAndDocking)
{
    ResetRuntimeCrank();
    CrankControl crank;
    crank.SetCrankAngle(359.9, false);
    EXPECT_EQ(crank.AngleSpinValue(), 0); // rounded, and 360 is 0
    EXPECT_NEAR(sim_getCrankAngle(), 359.9f, 1e-4);

    crank.SetDockedBox(true);
    crank.SetCrankDocked(true, false);
    EXPECT_TRUE(sim_isCrankDocked());
    EXPECT_EQ(sim_getCrankAngle(), 0.0f);
    EXPECT_FALSE(crank.SetCrankAngle(0.0, false)); // 0 keeps it docked
    EXPECT_TRUE(sim_isCrankDocked());
    EXPECT_TRUE(crank.SetCrankAngle(0.5, false)); // any other angle undocks
    EXPECT_FALSE(sim_isCrankDocked());
    EXPECT_FALSE(crank.DockedBox());
    ResetRuntimeCrank();
}

TEST(CrankControl, AutoSpin)
{
    ResetRuntimeCrank();
    CrankControl crank;
    crank.SetCrankAngle(1.0, false);
    crank.OnCrankSpeedSlider(-2);
    crank.StepAutoSpin(false);
    EXPECT_NEAR(crank.CrankDialAngle(), 358.75, 1e-9); // 1 - 1.5^2, wrapped
    EXPECT_NEAR(sim_getCrankAngle(), 358.75f, 1e-3);
    crank.OnCrankSpeedSlider(10);
    crank.StepAutoSpin(false);
    EXPECT_NEAR(crank.CrankDialAngle(), 358.75 + 57.6650390625 - 360.0, 1e-9);

    sim_setCrankDocked(1); // a docked crank does not spin
    const double before = crank.CrankDialAngle();
    crank.StepAutoSpin(false);
    EXPECT_EQ(crank.CrankDialAngle(), before);
    crank.OnCrankAngleSpin(30, false); // the spin control stops auto-spin
    EXPECT_EQ(crank.AutoSpinSpeed(), 0);
    EXPECT_EQ(crank.SpeedSliderValue(), 0);
    EXPECT_EQ(crank.CrankDialAngle(), 30.0);
    ResetRuntimeCrank();
}

TEST(CrankControl, CrankChangesWrapTheShortWayRound)
{
    const struct { double before, after, change; } cases[] = {
        {90, 100, 10}, {355, 5.8, 10.8}, {5.8, 355, -10.8}, {0, 180, 180}, {180, 0, 180},
        {10, 190.5, -179.5}, {0, 360, 0}, {350, 10, 20},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(CrankChange(c.before, c.after), c.change, 1e-9) << c.before << " -> " << c.after;
}

TEST(CrankControl, ControlledDeviceGetsCommands)
{
    ResetRuntimeCrank();
    SerialRecorder serial;
    CrankControl crank;
    crank.SetCrankAngle(90.0, true);
    serial.Take();
    EXPECT_EQ(sim_getCrankAngle(), 0.0f) << "the runtime's crank is not touched";

    crank.SetCrankAngle(100.0, true); // as a drag would: the dial moves first
    EXPECT_EQ(serial.Take(), Lines{"changecrank 10.000000"});
    crank.StepCrank(16, CrankKeyStep(false, false), true); // one ']'
    EXPECT_EQ(serial.Take(), Lines{"changecrank 10.800000"});
    crank.SetCrankAngle(crank.CrankDialAngle(), true); // the same angle sends nothing
    EXPECT_EQ(serial.Take(), Lines{});

    crank.SetCrankAngle(355.0, true);
    serial.Take();
    crank.StepCrank(16, 0.03f, true); // across 0: the short way, not -349.2
    EXPECT_EQ(serial.Take(), Lines{"changecrank 10.800000"});
    crank.StepCrank(15, 0.03f, true);
    EXPECT_EQ(serial.Take(), Lines{"changecrank -10.800000"});

    crank.OnCrankSpeedSlider(3);
    crank.SetCrankDocked(true, true);
    EXPECT_EQ(serial.Take(), (Lines{"changecrank 5.000000", "dockcrank 1"}));
    EXPECT_EQ(crank.AutoSpinSpeed(), 0);
    crank.SetCrankDocked(false, true);
    EXPECT_EQ(serial.Take(), Lines{"dockcrank 0"});
    EXPECT_FALSE(sim_isCrankDocked()) << "docking the device leaves the runtime alone";
    EXPECT_EQ(sim_getCrankAngle(), 0.0f);
    ResetRuntimeCrank();
}

TEST(CrankControl, DragOfTheDialUsesItsPreviousAngle)
{
    ResetRuntimeCrank();
    SerialRecorder serial;
    CrankControl crank;
    crank.SetCrankAngle(90.0, true);
    serial.Take();
    // Without widgets the dial state is the control's own: move it as a drag does.
    crank.SetCrankAngle(100.0, false);
    serial.Take();
    EXPECT_EQ(crank.CrankDialPreviousAngle(), 90.0);
    crank.OnCrankSpeedSlider(4);
    crank.OnCrankDial(true);
    EXPECT_EQ(serial.Take(), Lines{"changecrank 10.000000"});
    EXPECT_EQ(crank.AutoSpinSpeed(), 0);
    ResetRuntimeCrank();
}

TEST(CrankControl, Accelerometer)
{
    platform_startAccelerometer();
    CrankControl crank; // the dial starts at 180 degrees, length 1
    crank.UpdateAccelerometerFromDial(false);
    float x, y, z;
    platform_readAccelerometer(&x, &y, &z);
    EXPECT_NEAR(x, 0.0f, 1e-6);
    EXPECT_NEAR(y, 1.0f, 1e-6);
    EXPECT_EQ(z, 0.0f);

    crank.ApplyAccelerometer(0.6, 0.0, 0.8, false);
    platform_readAccelerometer(&x, &y, &z);
    EXPECT_NEAR(x, 0.6f, 1e-6);
    EXPECT_NEAR(z, 0.8f, 1e-6);
    float dx, dy;
    crank.GetAccelerometerVector(dx, dy); // the dial shows direction and length
    EXPECT_NEAR(dx, 0.6f, 1e-6);
    EXPECT_NEAR(dy, 0.0f, 1e-6);
    crank.UpdateAccelerometerFromDial(false); // z from the rest of a unit vector
    platform_readAccelerometer(&x, &y, &z);
    EXPECT_NEAR(z, 0.8f, 1e-6);

    sim_setOrientation(1); // the runtime turns the vector by the screen's orientation
    crank.ApplyAccelerometer(0.6, 0.0, 0.8, false);
    platform_readAccelerometer(&x, &y, &z);
    EXPECT_NEAR(x, 0.0f, 1e-6);
    EXPECT_NEAR(y, -0.6f, 1e-6);
    sim_setOrientation(0);

    SerialRecorder serial;
    crank.ApplyAccelerometer(0, 0, 1, true);
    crank.ApplyAccelerometer(-0.0005, 0.25, -0.9999, true); // truncated toward zero
    crank.ApplyAccelerometer(1e300, -HUGE_VAL, NAN, true);
    EXPECT_EQ(serial.Take(), (Lines{"accel 0 0 1000", "accel 0 250 -999", "accel 0 0 0"}));
    platform_stopAccelerometer();
}

// ---- button and key routing ----

TEST(ButtonRouting, RuntimeDeviceOrBell)
{
    sim_buttonEvent(32, 0);
    EXPECT_EQ(RouteButton(32, true, false, true), ButtonRoute::Runtime);
    EXPECT_TRUE(sim_isButtonPressed(32));
    EXPECT_EQ(RouteButton(32, false, false, true), ButtonRoute::Runtime);
    EXPECT_FALSE(sim_isButtonPressed(32));

    // No game: a press rings, a release is dropped.
    EXPECT_EQ(RouteButton(32, true, false, false), ButtonRoute::Bell);
    EXPECT_EQ(RouteButton(32, false, false, false), ButtonRoute::Dropped);

    // Paused: the runtime sees neither the press nor the release.
    AddPauseReason(User);
    EXPECT_EQ(RouteButton(32, true, false, true), ButtonRoute::Bell);
    EXPECT_EQ(RouteButton(32, false, false, true), ButtonRoute::Dropped);
    RemovePauseReason(User);
    EXPECT_FALSE(sim_isButtonPressed(32));

    // Controlling a device with the port closed: nothing sent, no bell.
    EXPECT_EQ(RouteButton(32, true, true, true), ButtonRoute::Device);
    EXPECT_FALSE(sim_isButtonPressed(32));

    SerialRecorder serial;
    for (int mask : {1, 2, 4, 8, 16, 32, 64}) {
        EXPECT_EQ(RouteButton(mask, true, true, true), ButtonRoute::Device);
        RouteButton(mask, false, true, false);
    }
    RouteButton(3, true, true, true); // not one button: nothing
    EXPECT_EQ(serial.Take(), (Lines{"btn +l", "btn -l", "btn +r", "btn -r", "btn +u", "btn -u", "btn +d",
                                    "btn -d", "btn +b", "btn -b", "btn +a", "btn -a", "btn +m", "btn -m"}));
    EXPECT_FALSE(sim_isButtonPressed(127));
}

TEST(ButtonRouting, KeysToTheDeviceArePrintableCharacters)
{
    SerialRecorder serial;
    EXPECT_TRUE(DeliverKey('a', true, true));
    EXPECT_TRUE(DeliverKey('a', false, true));
    EXPECT_TRUE(DeliverKey(' ', true, true));
    EXPECT_TRUE(DeliverKey('~', true, true));
    // F1 (340) would become 'T' as one byte, Left (314) ':'; control and
    // upper-half codes are not keys the device's game can take either.
    for (int code : {340, 314, 255 + 'a', 0, 10, 13, 27, 127, 128, 200, 254, 255, -1, -100})
        EXPECT_FALSE(DeliverKey(code, true, true)) << code;
    EXPECT_EQ(serial.Take(), (Lines{"btn va", "btn ^a", "btn v ", "btn v~"}));
    EXPECT_FALSE(DeliverKey('a', true, false)) << "the runtime path sends the device nothing";
    EXPECT_EQ(serial.Take(), Lines{});
}

TEST(ButtonRouting, CommandLinesCarryNoControlCharacters)
{
    EXPECT_FALSE(SendDeviceCommand("btn +a")) << "port closed";
    SerialRecorder serial;
    using namespace std::string_literals;
    for (const std::string& text : {"run /Games/x\n"s, "run a\rb"s, "run a\0b"s, ""s, "\x7F"s, "tab\there"s})
        EXPECT_FALSE(SendDeviceCommand(text)) << text;
    EXPECT_TRUE(SendDeviceCommand("run /Games/My Game.vxx"));
    EXPECT_EQ(serial.Take(), Lines{"run /Games/My Game.vxx"});
    // The line writer itself refuses breaks and lines longer than its buffer.
    EXPECT_EQ(VantorixSerialWriteLine("a\nb"), 0);
    EXPECT_EQ(VantorixSerialWriteLine(std::string(1022, 'x').c_str()), 1023);
    EXPECT_EQ(VantorixSerialWriteLine(std::string(1023, 'x').c_str()), 0);
    EXPECT_EQ(serial.Take().size(), 1u);
}


// The angle field shows the whole degree nearest the angle the game sees:
// steps of 10.8 degrees (a key press) that add up to 54 show 54, not 53.
TEST(CrankControl, AngleFieldShowsTheNearestWholeDegree)
{
    ResetRuntimeCrank();
    CrankControl crank;
    for (int press = 1; press <= 5; ++press) {
        crank.StepCrank(VWX::GamePadActionCrankForward, CrankKeyStep(false, false), false);
        EXPECT_EQ(crank.AngleSpinValue(), int(std::lround(sim_getCrankAngle()))) << "press " << press;
    }
    EXPECT_EQ(crank.AngleSpinValue(), 54);
    const struct {
        double degrees;
        int shown;
    } cases[] = {{0.4, 0}, {0.5, 1}, {44.5, 45}, {45.49, 45}, {359.4, 359}, {359.5, 0}, {359.99, 0}};
    for (const auto& c : cases) {
        crank.ReceiveCrankAngle(c.degrees);
        EXPECT_EQ(crank.AngleSpinValue(), c.shown) << c.degrees << " from a controlling device";
        crank.SetCrankAngle(c.degrees, false);
        EXPECT_EQ(crank.AngleSpinValue(), c.shown) << c.degrees;
    }
}

// A device used as a controller reports its crank and accelerometer: they go
// to the runtime and the strip, a docked crank ignores angles, both stop the
// auto-spin, and nothing is sent back.
TEST(CrankControl, ReportsOfADeviceUsedAsAController)
{
    ResetRuntimeCrank();
    SerialRecorder serial;
    CrankControl crank;
    crank.OnCrankSpeedSlider(4);
    crank.ReceiveCrankAngle(45.7);
    EXPECT_NEAR(sim_getCrankAngle(), 45.7f, 1e-4);
    EXPECT_EQ(crank.AngleSpinValue(), 46);
    EXPECT_NEAR(crank.CrankDialAngle(), 45.7, 1e-9);
    EXPECT_EQ(crank.AutoSpinSpeed(), 0);
    EXPECT_EQ(crank.SpeedSliderValue(), 0);

    crank.OnCrankSpeedSlider(3);
    crank.ReceiveCrankDock(true);
    EXPECT_TRUE(sim_isCrankDocked());
    EXPECT_EQ(sim_getCrankAngle(), 0.0f);
    EXPECT_EQ(crank.AngleSpinValue(), 0);
    EXPECT_EQ(crank.AutoSpinSpeed(), 0);
    crank.OnCrankSpeedSlider(2); // the slider undocks: dock again under it
    sim_setCrankDocked(1);
    crank.ReceiveCrankAngle(90.0);
    EXPECT_TRUE(sim_isCrankDocked()) << "a docked crank is not undocked";
    EXPECT_EQ(sim_getCrankAngle(), 0.0f);
    EXPECT_EQ(crank.AutoSpinSpeed(), 0) << "but the auto-spin stops";
    crank.ReceiveCrankDock(false);
    EXPECT_FALSE(sim_isCrankDocked());

    crank.ReceiveAccelerometer(0.5, -0.5, 0.7);
    float x = 0, y = 0;
    crank.GetAccelerometerVector(x, y);
    EXPECT_NEAR(x, 0.5f, 1e-5);
    EXPECT_NEAR(y, -0.5f, 1e-5);
    EXPECT_EQ(serial.Take(), Lines{}) << "reports are not echoed to the device";
    ResetRuntimeCrank();
}
