// Controller actions: what one input of a host game controller does on the
// simulated device. Each binding owns an action object of its own; the type
// id is also the stored form. Input leaves through GamePadHandler, which the
// main window implements; every call runs on the GUI thread and takes effect
// at once.
#pragma once
#include <cstdint>
#include <wx/clntdata.h>
#include <wx/object.h>
#include <wx/string.h>

namespace VWX {

// The type ids of the actions (10, 11 and 17 belong to none; the directional
// stick uses 17 for "no direction").
enum GamePadActionType {
    GamePadActionNone = 0, GamePadActionDPad = 1, GamePadActionA = 2, GamePadActionB = 3, GamePadActionUp = 4,
    GamePadActionDown = 5, GamePadActionLeft = 6, GamePadActionRight = 7, GamePadActionPause = 8,
    GamePadActionMenu = 9, GamePadActionCrankStick = 12, GamePadActionAccelerometerStick = 13,
    GamePadActionDirectionalStick = 14, GamePadActionCrankBack = 15, GamePadActionCrankForward = 16,
    GamePadActionNoDirection = 17, GamePadActionDockCrank = 18, GamePadActionCrankLock = 19,
    GamePadActionAccelerometerLock = 20,
};

// Receives controller input; every operation does nothing by default.
class GamePadHandler : public wxObject {
public:
    // The crank at this fraction of a turn, clockwise from straight up.
    virtual void SetCrankPosition(float turns);
    // Type 16 turns the crank forward by step turns, 15 back.
    virtual void StepCrank(int actionType, float step);
    virtual void SetAccelerometer(float x, float y, float z);
    // A device input (types 2 to 9 and 18) was pressed or released.
    virtual void HandleAction(int actionType, bool pressed);
};

// The steady clock in whole milliseconds the repeating actions read; tests
// install their own (null restores the real one).
using GamePadClock = int64_t (*)();
void SetGamePadClock(GamePadClock clock);
int64_t GamePadNow();

class GamePadAction : public wxClientData {
public:
    ~GamePadAction() override;
    virtual wxString Name() const;
    virtual int TypeId() const;
    // The stored form: the type id in decimal.
    virtual wxString Serialize() const;
};

class GamePadButtonAction : public GamePadAction {
public:
    virtual void Apply(bool pressed, GamePadHandler* handler);
    virtual bool IsRepeating() const;
};

// A crank button: steps at the press and about every 55 ms while held; a
// tap within 150 ms of the release raises the step 0.03 -> 0.06 -> 0.12 -> 0.03.
class GamePadRepeatingButtonAction : public GamePadButtonAction {
public:
    void Apply(bool pressed, GamePadHandler* handler) override;
    bool IsRepeating() const override;
    virtual float SmallStep() const;
    virtual float MediumStep() const;
    virtual float LargeStep() const;
    // Apply at a given time (milliseconds of the steady clock).
    void ApplyAt(bool pressed, GamePadHandler* handler, int64_t now);

    int64_t _lastStepTime = 0;
    int64_t _releaseTime = -1;
    float _step = 0.0f;
};

class GamePadDPadAction : public GamePadAction {
public:
    wxString Name() const override;
    int TypeId() const override;
    // The four D-pad buttons (SDL 11 to 14) press Up, Down, Left and Right.
    virtual void Apply(int button, bool pressed, GamePadHandler* handler);
};

// x and y after the dead zone, -1 to 1, y growing downwards.
class GamePadStickAction : public GamePadAction {
public:
    virtual void Apply(GamePadHandler* handler, float x, float y) = 0;
};

class GamePadAccelerometerStickAction : public GamePadStickAction {
public:
    wxString Name() const override;
    int TypeId() const override;
    void Apply(GamePadHandler* handler, float x, float y) override;
};

class GamePadCrankStickAction : public GamePadStickAction {
public:
    wxString Name() const override;
    int TypeId() const override;
    void Apply(GamePadHandler* handler, float x, float y) override;
};

// Any value outside the dead zone is a full press of its direction.
class GamePadDirectionalStickAction : public GamePadStickAction {
public:
    wxString Name() const override;
    int TypeId() const override;
    void Apply(GamePadHandler* handler, float x, float y) override;

    int _horizontal = GamePadActionNoDirection;
    int _vertical = GamePadActionNoDirection;
};

// Offered by the preference page to clear a binding; never bound.
class GamePadNoneAction : public GamePadAction {
public:
    wxString Name() const override;
    int TypeId() const override;
};

#define VWX_GAMEPAD_ACTION(Class, Base, Id)                                                                    \
    class Class : public Base {                                                                                \
    public:                                                                                                    \
        wxString Name() const override;                                                                        \
        int TypeId() const override { return Id; }                                                             \
    };
VWX_GAMEPAD_ACTION(GamePadAButtonAction, GamePadButtonAction, GamePadActionA)
VWX_GAMEPAD_ACTION(GamePadBButtonAction, GamePadButtonAction, GamePadActionB)
VWX_GAMEPAD_ACTION(GamePadUpButtonAction, GamePadButtonAction, GamePadActionUp)
VWX_GAMEPAD_ACTION(GamePadDownButtonAction, GamePadButtonAction, GamePadActionDown)
VWX_GAMEPAD_ACTION(GamePadLeftButtonAction, GamePadButtonAction, GamePadActionLeft)
VWX_GAMEPAD_ACTION(GamePadRightButtonAction, GamePadButtonAction, GamePadActionRight)
VWX_GAMEPAD_ACTION(GamePadPauseButtonAction, GamePadButtonAction, GamePadActionPause)
VWX_GAMEPAD_ACTION(GamePadMenuButtonAction, GamePadButtonAction, GamePadActionMenu)
VWX_GAMEPAD_ACTION(GamePadDockCrankButtonAction, GamePadButtonAction, GamePadActionDockCrank)
VWX_GAMEPAD_ACTION(GamePadCrankLockButtonAction, GamePadButtonAction, GamePadActionCrankLock)
VWX_GAMEPAD_ACTION(GamePadAccelerometerLockButtonAction, GamePadButtonAction, GamePadActionAccelerometerLock)
VWX_GAMEPAD_ACTION(GamePadCrankCounterClockwiseButtonAction, GamePadRepeatingButtonAction, GamePadActionCrankBack)
VWX_GAMEPAD_ACTION(GamePadCrankClockwiseButtonAction, GamePadRepeatingButtonAction, GamePadActionCrankForward)
#undef VWX_GAMEPAD_ACTION

} // namespace VWX
