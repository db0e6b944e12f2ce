// The interface through which the debugger drives the main window. Stand-in
// until the debugger lands: the main window implements it; nothing calls it yet.
#pragma once
#include <wx/string.h>

class DebuggerConnectionHandler {
public:
    virtual ~DebuggerConnectionHandler() = default;
    virtual bool LoadGame(const wxString& gamePath) = 0; // empty: the launcher; true when a game runs
    virtual void SetDebuggerPaused(bool paused) = 0;
    virtual void StepFrame() = 0;
    virtual bool IsDebuggerPaused() = 0;
};
