// Ending the process on SIGTERM or SIGHUP (kill, a closed terminal, an IDE's
// stop button): as closing the main window does, in whatever state the
// window is. Open modal dialogs are ended first (innermost first, each
// answered Cancel, no new one is shown), a debugger stop is ended, then the
// window closes. When the window's thread cannot answer (a C game's native
// code that does not return) the settings file is written without it and the
// process ends at once with 128 + the signal's number.
#pragma once

// On the GUI thread, once the toolkit runs. closeMainWindow closes the main
// window (or ends the main loop when there is none); the ending calls it
// once no modal dialog is open.
void ProcessEnding_Start(void (*closeMainWindow)());
// On the GUI thread in OnExit: a signal from now on ends the process within
// the grace time whatever the teardown does.
void ProcessEnding_Stop();
// What ends a debugger stop and keeps later ones from waiting (any thread;
// set by the room that owns the debugger, null: none).
void ProcessEnding_SetStopEnder(void (*endStops)());
