// Why the simulator is paused: one bit per reason, paused while any is set.
// The mask is the runtime's (sim_getPauseReasons): the GUI thread changes
// it, any thread may read it.
#pragma once

enum PauseReason : int {
    User = 2,        // user, error, Lua memory window
    Modal = 4,       // a modal dialog, or controlling a device
    Background = 8,  // application inactive with PauseInBackground on
    Debugger = 16,   // a debugger client stopped the game
};

bool IsSimulatorPaused();
bool HasPauseReason(int bits);
// The runtime pauses when the first reason is set and resumes when the last goes.
void AddPauseReason(int bits);
void RemovePauseReason(int bits);
// The raw mask, for tests and diagnostics.
unsigned GetPauseMask();
