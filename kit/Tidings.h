// Tidings: one request to the makers' notice service on a worker thread. The
// result code reaches the handler as an EVT_TIDINGS_RESULT thread event
// (0 a notice, 1 nothing new, -1 failure); the getters then read the answer.
// CancelAndDelete never waits for the network: it detaches the handler, asks
// a transfer under way to end and lets the worker finish on its own.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>
#include <wx/event.h>
#include <wx/string.h>

namespace VWX {

class Tidings;

wxDECLARE_EVENT(EVT_TIDINGS_RESULT, wxThreadEvent);       // object: the Tidings; int: the code
wxDECLARE_EVENT(EVT_TIDINGS_CHECK, wxCommandEvent);        // a check the user asked for
wxDECLARE_EVENT(EVT_TIDINGS_CHECK_QUIETLY, wxCommandEvent); // the start-up check

class Tidings : public wxObject {
public:
    Tidings(const wxString& version, const wxString& build);

    // 0 when the worker runs, -1 when it could not be started.
    int StartRequest(wxEvtHandler* handler, bool userInitiated);
    void CancelAndDelete();

    bool IsUserInitiated() const { return userInitiated; }
    const wxString& GetRequestURL() const { return requestURL; }
    // Members of the answer, read after the result event; empty unless a string.
    wxString GetString(const wxString& key) const;
    wxString GetID() const { return GetString("ID"); }
    // The page and the button's link only when they are https addresses on an
    // allowed host; otherwise empty.
    wxString GetURL() const;
    wxString GetButtonCaption() const { return GetString("buttonCaption"); }
    wxString GetButtonURL() const;
    wxString GetAction() const { return GetString("action"); }

    // The request URL for a service base address (empty base: none).
    static wxString BuildRequestURL(const wxString& base, const wxString& version, const wxString& build);
    // The code for a finished transfer: its libcurl result, status and body.
    // Parses body into *answer; allowedHosts as IsNoticeURLAllowed takes them.
    static int ResultCode(int curlResult, long status, const std::string& body, const wxString& allowedHosts,
                          Json::Value* answer);

private:
    ~Tidings() override = default; // through CancelAndDelete only

    // What the worker shares with the object; it outlives a cancelled object.
    struct Request {
        std::mutex handlerLock;
        wxEvtHandler* handler = nullptr; // cleared by CancelAndDelete
        Tidings* owner = nullptr;        // the event object while a handler is set
        std::atomic<bool> cancelled{false};
        std::string url;
        wxString allowedHosts;           // read on the GUI thread: the settings are not thread-safe
        Json::Value answer;              // written by the worker before it posts
    };
    static void Entry(std::shared_ptr<Request> request);
    static void PostResult(Request& request, int code);

    bool userInitiated = false;
    wxString requestURL, version, build;
    std::shared_ptr<Request> request;
};

} // namespace VWX
