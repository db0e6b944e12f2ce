// The event that carries a request from the server thread to the session on
// the GUI thread. The event owns the request until a handler takes it, so a
// request whose event is never handled (the session closing) is still freed.
#pragma once
#include "debugger/DebugAdapterMessage.h"
#include <memory>
#include <wx/event.h>

class DebuggerRequestEvent : public wxThreadEvent {
public:
    DebuggerRequestEvent(wxEventType type, std::unique_ptr<DebugAdapterRequest> request, int value = 0)
        : wxThreadEvent(type), request(std::move(request)), value(value)
    {
    }
    wxEvent* Clone() const override
    {
        auto copy = request ? std::make_unique<DebugAdapterRequest>(*request) : nullptr;
        return new DebuggerRequestEvent(GetEventType(), std::move(copy), value);
    }
    std::unique_ptr<DebugAdapterRequest> TakeRequest() { return std::move(request); }
    int GetValue() const { return value; }

private:
    std::unique_ptr<DebugAdapterRequest> request;
    int value;
};

wxDECLARE_EVENT(EVT_DEBUGGER_DISCONNECT, DebuggerRequestEvent);
wxDECLARE_EVENT(EVT_DEBUGGER_LAUNCH, DebuggerRequestEvent);
wxDECLARE_EVENT(EVT_DEBUGGER_ATTACH, DebuggerRequestEvent);
wxDECLARE_EVENT(EVT_DEBUGGER_RESTART, DebuggerRequestEvent);
wxDECLARE_EVENT(EVT_DEBUGGER_PAUSE, DebuggerRequestEvent);
wxDECLARE_EVENT(EVT_DEBUGGER_CONTINUED, DebuggerRequestEvent);
wxDECLARE_EVENT(EVT_DEBUGGER_CONFIGURATION_DONE, DebuggerRequestEvent);
wxDECLARE_EVENT(EVT_DEBUGGER_NEXT, DebuggerRequestEvent);
wxDECLARE_EVENT(EVT_DEBUGGER_STEP_IN, DebuggerRequestEvent);
wxDECLARE_EVENT(EVT_DEBUGGER_STEP_OUT, DebuggerRequestEvent);
