// The process-wide owner of the connected host game controllers. It polls
// SDL's event queue on the GUI thread, every 5 ms while a pad is current or a
// crank button repeats and every 100 ms otherwise (it is the queue's only
// reader; a poll that finds nothing to do wakes nothing else), wraps each
// controller that arrives in a GamePad with its model's
// bindings, remembers the current pad ("ControllerVendor", "ControllerID")
// and turns that pad's input into GamePadHandler calls; every other pad's
// input is dropped. Held crank buttons repeat from the poll; they are let go
// whenever the pad, the current pad or the bindings change, so no poll ever
// uses an action that is gone.
#pragma once
#include "kit/GamePad.h"
#include "kit/GamePadAction.h"
#include <SDL.h>
#include <cstdint>
#include <vector>
#include <wx/event.h>

namespace VWX {

// Queued to the manager itself with the pad as event object (id 0). The pad
// of a removal is destroyed right after: compare it by address only.
wxDECLARE_EVENT(EVT_GAMEPAD_ADDED, wxCommandEvent);
wxDECLARE_EVENT(EVT_GAMEPAD_REMOVED, wxCommandEvent);

class GamePadControlManager : public wxEvtHandler {
public:
    static GamePadControlManager& Get();
    // Tests make managers of their own; the program uses Get alone.
    GamePadControlManager();
    ~GamePadControlManager() override;

    // With a handler the 5 ms poll runs; with none it stops.
    void SetHandler(GamePadHandler* handler);
    // True stops the poll; false restarts it when a handler is set.
    void SetPaused(bool paused);
    bool IsPolling() const { return _pollSource != 0; }
    // The running poll's period in ms (0: not polling).
    int PollPeriod() const { return _pollSource ? _pollPeriod : 0; }
    GamePad* FindGamePad(SDL_GameController* controller) const;
    // Makes the pad (or none) current; with save the choice is stored.
    void SelectGamePad(GamePad* pad, bool save);
    // Stores the pad's bindings under its model's key.
    void SaveConfiguration(GamePad* pad);
    // Reads "gamecontrollerdb.txt" beside the program, when there is one.
    void AddSupplementalSDLControllerMappings();
    void AddControllerMappingsFrom(const wxString& path);
    // Closes every pad (before SDL shuts down) and stops polling.
    void Shutdown();
    // Shutdown of the manager Get made, when it made one.
    static void ShutdownProcessManager();

    // One poll: held crank buttons, then every queued SDL event. True when
    // it did anything (a held button repeated, an event came).
    bool Poll();
    void OnAxisMotion(int axis, int16_t value);
    void OnButton(bool pressed, int button);
    void OnControllerAdded(SDL_GameController* controller);
    void OnControllerRemoved(SDL_GameController* controller);

    std::vector<GamePad*> _gamePads;
    SDL_GameController* _currentController = nullptr;
    GamePadHandler* _handler = nullptr;
    std::vector<GamePadRepeatingButtonAction*> _heldRepeatingActions;

private:
    void StartPolling();
    void StopPolling();
    static int OnPollTimer(void* manager);
    int WantedPollPeriod() const;
    // Restarts a running poll whose period no longer fits.
    void UpdatePollPeriod();
    GamePad* CurrentPad() const;
    void ReleaseHeldActions();
    // Releases what the current pad holds (buttons, D-pad, directional
    // sticks) to the handler, and the held crank buttons.
    void LetGoOfCurrentPad();
    wxString MakeGamePadName(SDL_GameController* controller) const;
    void LoadConfiguration(GamePad* pad);

    // The bindings version of the current pad when the held list was filled.
    uint64_t _heldVersion = 0;
    // The current pad's buttons down, by SDL button index.
    uint64_t _heldButtons = 0;
    // The main loop's timeout source of the poll (0: not polling). Not a
    // toolkit timer: that one runs the toolkit's idle pass over every window
    // after each tick, 200 times a second, mostly for nothing.
    unsigned _pollSource = 0;
    int _pollPeriod = 0;
};

} // namespace VWX
