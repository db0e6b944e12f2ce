// The interface through which the debug session drives the main window: load a
// game (an empty path loads the launcher), pause for a stop, run one frame.
#pragma once
#include <wx/string.h>

class DebuggerConnectionHandler {
public:
    virtual ~DebuggerConnectionHandler() = default;
    virtual bool LoadGame(const wxString&) { return false; } // true when that game runs
    virtual void SetDebuggerPaused(bool) {}
    virtual void StepFrame() {}
    virtual bool IsDebuggerPaused() { return false; }
    // Why the last LoadGame failed (empty when unknown); the launch reply carries it.
    virtual wxString GetLoadError() { return wxString(); }
};
