// Controller actions: see GamePadAction.h. The stick arithmetic is done in
// single precision where the stored behaviour depends on it (the crank
// angle's rounding, the accelerometer's z).
#include "kit/GamePadAction.h"
#include <chrono>
#include <cmath>
#include <wx/intl.h>

namespace VWX {

// Translates button presses and stick positions into GamePadHandler calls. Plain buttons and the
// D-pad forward an action id with the pressed state, crank buttons send timed steps, and the
// sticks send a crank position, an acceleration vector or direction presses. The repeating and
// directional actions keep state between calls, so each binding needs its own object and must also
// be told of releases or of the stick's return to centre. Time comes through a replaceable clock
// function.
void GamePadHandler::SetCrankPosition(float) {}
void GamePadHandler::StepCrank(int, float) {}
void GamePadHandler::SetAccelerometer(float, float, float) {}
void GamePadHandler::HandleAction(int, bool) {}

namespace {
int64_t SteadyNow()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 1000000;
}
GamePadClock gClock = SteadyNow;
} // namespace

void SetGamePadClock(GamePadClock clock) { gClock = clock ? clock : SteadyNow; }
int64_t GamePadNow() { return gClock(); }

GamePadAction::~GamePadAction() = default;
wxString GamePadAction::Name() const { return "<<fix me, name not set>>"; }
int GamePadAction::TypeId() const { return -1; }
wxString GamePadAction::Serialize() const { return wxString::Format("%i", TypeId()); }

void GamePadButtonAction::Apply(bool pressed, GamePadHandler* handler)
{
    // The id comes from the derived class, so this one method serves the plain buttons.
    if (handler)
        handler->HandleAction(TypeId(), pressed);
}
bool GamePadButtonAction::IsRepeating() const { return false; }

bool GamePadRepeatingButtonAction::IsRepeating() const { return true; }
float GamePadRepeatingButtonAction::SmallStep() const { return 0.03f; }
float GamePadRepeatingButtonAction::MediumStep() const { return 0.06f; }
float GamePadRepeatingButtonAction::LargeStep() const { return 0.12f; }

void GamePadRepeatingButtonAction::Apply(bool pressed, GamePadHandler* handler)
{
    ApplyAt(pressed, handler, GamePadNow());
}

void GamePadRepeatingButtonAction::ApplyAt(bool pressed, GamePadHandler* handler, int64_t now)
{
    if (!pressed) {
        // Clearing the last step time lets the next press step at once instead of waiting out the
        // 50 ms gap.
        _releaseTime = now;
        _lastStepTime = 0;
        return;
    }
    // A press at 10000 steps by 0.03; after a release at 10100, a press at 10180 is only 80 ms
    // later and picks 0.06. The release time then becomes 0, which marks the step as chosen, so
    // further calls while the button is held leave it at 0.06. The initial -1 is not 0, so a first
    // press takes the small step.
    if (now - _releaseTime >= 150) {
        if (_releaseTime != 0)
            _step = SmallStep();
    } else {
        // Tapped again soon after the release: a bigger step.
        _releaseTime = 0;
        // Exact float comparison works because _step is only ever assigned from these same
        // functions.
        if (_step == SmallStep())
            _step = MediumStep();
        else if (_step == MediumStep())
            _step = LargeStep();
        else
            _step = SmallStep();
    }
    // Steps happen only inside a call, so holding the button repeats only if the caller keeps
    // applying pressed = true. A call exactly 50 ms after the last step does nothing.
    if (now - _lastStepTime > 50) {
        _lastStepTime = now;
        if (handler)
            handler->StepCrank(TypeId(), _step);
    }
}

wxString GamePadDPadAction::Name() const { return _("D-Pad"); }
int GamePadDPadAction::TypeId() const { return GamePadActionDPad; }

void GamePadDPadAction::Apply(int button, bool pressed, GamePadHandler* handler)
{
    // The order must follow SDL's numbering from 11: button 13 gives index 2, which is Left.
    static const int directions[] = {GamePadActionUp, GamePadActionDown, GamePadActionLeft, GamePadActionRight};
    if (handler && button >= 11 && button <= 14)
        handler->HandleAction(directions[button - 11], pressed);
}

wxString GamePadAccelerometerStickAction::Name() const { return _("Accelerometer"); }
int GamePadAccelerometerStickAction::TypeId() const { return GamePadActionAccelerometerStick; }

void GamePadAccelerometerStickAction::Apply(GamePadHandler* handler, float x, float y)
{
    const float l = x * x + y * y;
    // Completes a vector of length 1: x 0.6 and y 0 give z 0.8. In a corner such as (1, 1) the
    // squares add up to 2, and the test avoids the root of a negative number.
    const float z = l < 1.0f ? std::sqrt(1.0f - l) : 0.0f;
    if (handler)
        handler->SetAccelerometer(x, y, z);
}

wxString GamePadCrankStickAction::Name() const { return _("Crank"); }
int GamePadCrankStickAction::TypeId() const { return GamePadActionCrankStick; }

void GamePadCrankStickAction::Apply(GamePadHandler* handler, float x, float y)
{
    if (!handler)
        return;
    // Without this case atan2f(0, 0) would give 0, which the formula below turns into 0.25, a
    // crank pointing right.
    if (x == 0.0f && y == 0.0f) {
        handler->SetCrankPosition(1.0f); // centred: straight up
        return;
    }
    // Rounding to hundredths of a radian hides small jitter of the stick.
    const float a = ::roundf(::atan2f(y, x) * 100.0f) / 100.0f;
    const float halfPi = 1.5707964f;
    // Moves the zero angle from right to up and keeps the sum from going negative. Right has angle
    // 0 and gives 0.25; down has 1.57 and gives about 0.5. Up and left (-1, -1) has -2.36, below
    // -halfPi, so a full turn is added as well: 5.49 / 6.28 is about 0.87.
    const float sum = a >= -halfPi ? a + halfPi : a + 7.853982f;
    handler->SetCrankPosition(float(double(sum) / (2.0 * M_PI)));
}

wxString GamePadDirectionalStickAction::Name() const { return _("D-Pad"); }
int GamePadDirectionalStickAction::TypeId() const { return GamePadActionDirectionalStick; }

void GamePadDirectionalStickAction::Apply(GamePadHandler* handler, float x, float y)
{
    // Values that round to 0.000, such as 0.0004, count as centred.
    x = ::roundf(x * 1000.0f) / 1000.0f;
    y = ::roundf(y * 1000.0f) / 1000.0f;
    const int horizontal = x < 0 ? GamePadActionLeft : x > 0 ? GamePadActionRight : GamePadActionNoDirection;
    const int vertical = y < 0 ? GamePadActionUp : y > 0 ? GamePadActionDown : GamePadActionNoDirection;
    // Leave the old direction before entering the new one.
    auto move = [handler](int& held, int now) {
        if (now == held)
            return;
        if (handler && held != GamePadActionNoDirection)
            handler->HandleAction(held, false);
        if (handler && now != GamePadActionNoDirection)
            handler->HandleAction(now, true);
        held = now;
    };
    // The axes are tracked separately, so a diagonal holds two directions: (-0.7, 0.7) presses
    // Left and Down.
    move(_horizontal, horizontal);
    move(_vertical, vertical);
}

wxString GamePadNoneAction::Name() const { return _("None"); }
int GamePadNoneAction::TypeId() const { return GamePadActionNone; }

wxString GamePadAButtonAction::Name() const { return _("A"); }
wxString GamePadBButtonAction::Name() const { return _("B"); }
wxString GamePadUpButtonAction::Name() const { return _("Up"); }
wxString GamePadDownButtonAction::Name() const { return _("Down"); }
wxString GamePadLeftButtonAction::Name() const { return _("Left"); }
wxString GamePadRightButtonAction::Name() const { return _("Right"); }
wxString GamePadPauseButtonAction::Name() const { return _("Pause"); }
wxString GamePadMenuButtonAction::Name() const { return _("Menu"); }
wxString GamePadDockCrankButtonAction::Name() const { return _("Dock Crank"); }
wxString GamePadCrankLockButtonAction::Name() const { return _("Lock Crank Stick"); }
wxString GamePadAccelerometerLockButtonAction::Name() const { return _("Lock Accelerometer Stick"); }
wxString GamePadCrankCounterClockwiseButtonAction::Name() const { return _("Crank Counterclockwise"); }
wxString GamePadCrankClockwiseButtonAction::Name() const { return _("Crank Clockwise"); }

} // namespace VWX
