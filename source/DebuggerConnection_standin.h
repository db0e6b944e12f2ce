// Stand-in for the debug adapter server until the debugging tools land: the
// object the main window owns and asks, with no server behind it, so no
// client is ever attached.
#pragma once
#include <wx/string.h>

class DebuggerConnectionHandler;

class DebuggerConnection {
public:
    explicit DebuggerConnection(DebuggerConnectionHandler* handler) : handler(handler) {}
    bool IsAttached() const { return false; }
    void OnGameLoad(const wxString&) {}
    void OnGameDidLoad(const wxString&) {}
    void SendOutput(const char*, int) {}
    DebuggerConnectionHandler* GetHandler() const { return handler; }

private:
    DebuggerConnectionHandler* handler;
};
