// Stand-in for the notice service client: the request object and its three
// events with the interface the main window uses. No notice host is configured here, so a request ends at once with the
// answer "nothing new" (result 1), queued to the handler like a real result.
#pragma once
#include <wx/event.h>
#include <wx/string.h>

namespace VWX {

wxDECLARE_EVENT(EVT_TIDINGS_RESULT, wxThreadEvent);
wxDECLARE_EVENT(EVT_TIDINGS_CHECK, wxCommandEvent);         // start-up check: quiet when nothing is new
wxDECLARE_EVENT(EVT_TIDINGS_CHECK_REPORT, wxCommandEvent);  // asked for: reports "up to date"

class Tidings {
public:
    Tidings(const wxString& version, const wxString& build) : version(version), build(build) {}
    // 0 when the request started; its result event follows on the handler's queue.
    int StartRequest(wxEvtHandler* handler, bool interactive);
    bool IsInteractive() const { return interactive; }
    bool IsRunning() const { return running; }
    wxString GetID() const { return wxString(); }
    void CancelAndDelete();
    // Called by the handler when the result arrived.
    void Finished() { running = false; }

private:
    wxString version, build;
    wxEvtHandler* handler = nullptr;
    bool interactive = false;
    bool running = false;
};

} // namespace VWX
