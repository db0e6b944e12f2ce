// Tidings stand-in: a request ends at once with "nothing new".
#include "kit/Tidings_standin.h"

namespace VWX {

wxDEFINE_EVENT(EVT_TIDINGS_RESULT, wxThreadEvent);
wxDEFINE_EVENT(EVT_TIDINGS_CHECK, wxCommandEvent);
wxDEFINE_EVENT(EVT_TIDINGS_CHECK_REPORT, wxCommandEvent);

int Tidings::StartRequest(wxEvtHandler* h, bool report)
{
    handler = h;
    interactive = report;
    running = true;
    if (handler) {
        auto* event = new wxThreadEvent(EVT_TIDINGS_RESULT);
        event->SetPayload(this);
        event->SetInt(1); // no notice
        handler->QueueEvent(event);
    }
    return 0;
}

void Tidings::CancelAndDelete()
{
    handler = nullptr;
    delete this;
}

} // namespace VWX
