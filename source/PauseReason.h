// Why the simulator is paused: one bit per reason, paused while any is set.
// The GUI thread changes the mask; the sampler thread reads it, so the mask
// is atomic.
#pragma once

enum PauseReason : int {
    User = 2,        // user, error, Lua memory window
    Modal = 4,       // a modal dialog, or controlling a device
    Background = 8,  // application inactive with PauseInBackground on
    Debugger = 16,   // a debugger client stopped the game
};

bool IsSimulatorPaused();
bool HasPauseReason(int bits);
// Both hand the resulting state to the runtime (sim_setPaused).
void AddPauseReason(int bits);
void RemovePauseReason(int bits);
// The raw mask, for tests and diagnostics.
unsigned GetPauseMask();
