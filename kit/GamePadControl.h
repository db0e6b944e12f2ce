// Stand-in for the game-controller manager: the handler interface the main
// window implements, the action ids, and a process-wide manager that keeps
// its handler and paused state but polls no devices (so no controller input
// arrives).
#pragma once
#include <wx/object.h>

namespace VWX {

enum GamePadAction {
    GamePadActionNone = 0, GamePadActionDPad = 1, GamePadActionA = 2, GamePadActionB = 3, GamePadActionUp = 4,
    GamePadActionDown = 5, GamePadActionLeft = 6, GamePadActionRight = 7, GamePadActionPause = 8,
    GamePadActionMenu = 9, GamePadActionCrankStick = 12, GamePadActionAccelerometerStick = 13,
    GamePadActionDirectionalStick = 14, GamePadActionCrankBack = 15, GamePadActionCrankForward = 16,
    GamePadActionDockCrank = 18, GamePadActionCrankLock = 19, GamePadActionAccelerometerLock = 20,
};

class GamePadHandler : public wxObject {
public:
    virtual void SetCrankPosition(float fractionOfTurn) = 0;
    virtual void StepCrank(int actionType, float amount) = 0;
    virtual void SetAccelerometer(float x, float y, float z) = 0;
    virtual void HandleAction(int actionType, bool pressed) = 0;
};

class GamePadControlManager {
public:
    // The one manager, made on first use.
    static GamePadControlManager& Get();
    // Sets the receiver of controller input; null stops polling.
    void SetHandler(GamePadHandler* h) { handler = h; }
    GamePadHandler* GetHandler() const { return handler; }
    void SetPaused(bool p) { paused = p; }
    bool IsPaused() const { return paused; }

private:
    GamePadControlManager() = default;
    GamePadHandler* handler = nullptr;
    bool paused = false;
};

} // namespace VWX
