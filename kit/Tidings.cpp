// The notice request. Its worker holds only the shared request record, so a
// cancelled check ends in the background: the GUI thread never waits for the
// service. Results are queued under the handler lock, so none reaches a
// handler after CancelAndDelete returned.
#include "kit/Tidings.h"
#include "kit/ServiceHosts.h"

#include <curl/curl.h>
#include <json/reader.h>
#include <thread>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/platinfo.h>

namespace VWX {

wxDEFINE_EVENT(EVT_TIDINGS_RESULT, wxThreadEvent);
wxDEFINE_EVENT(EVT_TIDINGS_CHECK, wxCommandEvent);
wxDEFINE_EVENT(EVT_TIDINGS_CHECK_QUIETLY, wxCommandEvent);

namespace {

// An answer is a small JSON document; anything past this is not one.
const size_t kMaxAnswer = 1 << 20;

// The user pointer of both libcurl callbacks. cancelled points into the shared request, which the
// worker keeps alive for the whole transfer.
struct Transfer {
    std::string body;
    std::atomic<bool>* cancelled;
};

// libcurl goes on only when the full byte count is returned. The limit is tested before the
// append, so body never grows past kMaxAnswer.
size_t tidings_curl_write_callback(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer)
        return 0;
    const size_t n = size * count;
    if (transfer->body.size() + n > kMaxAnswer)
        return 0; // ends the transfer with a write error
    transfer->body.append(data, n);
    return n;
}

// A nonzero return makes libcurl abort. It calls this even while no data arrives, so a cancelled
// check can end early.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

// Percent-encodes what may not stand in a URI's query (a blank becomes %20);
// what may, "&" and "=" among it, stays.
wxString EncodeForQuery(const wxString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    static const std::string allowed = "-._~!$&'()*+,;=:@/?";
    // Encoding goes by UTF-8 byte, so "é" becomes %C3%A9; "%" itself becomes %25.
    const std::string bytes = text.utf8_string();
    std::string out;
    for (unsigned char c : bytes) {
        if (isalnum(c) || allowed.find(char(c)) != std::string::npos) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return wxString::FromUTF8(out);
}

} // namespace

Tidings::Tidings(const wxString& version, const wxString& build)
    : version(version), build(build), request(std::make_shared<Request>())
{
    requestURL = BuildRequestURL(OnlineServiceBase(OnlineService::Notices), version, build);
}

wxString Tidings::BuildRequestURL(const wxString& base, const wxString& version, const wxString& build)
{
    wxString b = base;
    // With trailing slashes gone, the path added below starts with exactly one. An empty URL
    // returned from here makes Entry post -1 without a transfer.
    while (b.EndsWith("/"))
        b.RemoveLast();
    if (b.empty() || !IsServiceURLAllowed(b))
        return wxString();
    const wxPlatformInfo& platform = wxPlatformInfo::Get();
    wxAppConsole* application = wxAppConsole::GetInstance();
    const wxString app = application ? application->GetAppName() : wxString("Vantorix Simulator");
    wxString url = b + "/updates/tidings.php";
    url += wxString::Format("?app=%s", EncodeForQuery(app));
    url += wxString::Format("&appver=%s", EncodeForQuery(version));
    url += wxString::Format("&appbuild=%s", EncodeForQuery(build));
    url += wxString::Format("&platform=%s", "linux");
    url += wxString::Format("&os=%i.%i.%i", platform.GetOSMajorVersion(), platform.GetOSMinorVersion(),
                            platform.GetOSMicroVersion());
    url += wxString::Format("&mas=%i", 0);
    return url;
}

// What the worker reads is set before the thread starts, so url and allowedHosts need no lock.
// This holds for one request at a time: a second call would change them under a running worker.
// After a return of -1 no result event follows.
int Tidings::StartRequest(wxEvtHandler* handler, bool initiated)
{
    {
        std::lock_guard<std::mutex> hold(request->handlerLock);
        request->handler = handler;
        request->owner = this;
    }
    userInitiated = initiated;
    request->url = requestURL.utf8_string();
    // Clone makes a deep copy, so the worker shares no string data with the GUI thread.
    request->allowedHosts = NoticeAllowedHosts().Clone();
    try {
        // The thread gets its own shared_ptr, so the record stays valid when the Tidings is
        // deleted first.
        std::thread(Entry, request).detach();
    } catch (const std::system_error&) {
        wxLogError("Tidings: Could not create the worker thread!");
        return -1;
    }
    return 0;
}

int Tidings::ResultCode(int curlResult, long status, const std::string& body, const wxString& allowedHosts,
                        Json::Value* answer)
{
    // Cancelled, timed-out and oversized transfers end here too, each with its libcurl error.
    if (curlResult != CURLE_OK || status != 200) {
        wxLogMessage("Tidings: error: %i, http code: %ld", curlResult, status);
        return -1;
    }
    if (body.empty())
        return 1;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(body.data(), body.data() + body.size(), answer, &errors)) {
        wxLogMessage("Tidings: JSON parse error: %s", wxString::FromUTF8(errors));
        return -1;
    }
    // isObject comes first because JsonCpp's lookup by name does not accept arrays, strings or
    // numbers. An answer such as {} is valid and means nothing new, not a failure.
    if (!answer->isObject() || !(*answer)["URL"].isString() || (*answer)["URL"].asString().empty())
        return 1;
    if (!IsNoticeURLAllowed(wxString::FromUTF8((*answer)["URL"].asString()), allowedHosts)) {
        wxLogMessage("Tidings: the notice page is not an allowed https address.");
        return -1;
    }
    return 0;
}

// Runs on the worker thread and reads only the request record, as the Tidings may be gone. Each
// path tries to post one result, except after a cancelled transfer.
void Tidings::Entry(std::shared_ptr<Request> request)
{
    if (request->url.empty()) { // no notice service configured
        PostResult(*request, -1);
        return;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        PostResult(*request, -1);
        return;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    Transfer transfer{std::string(), &request->cancelled};
    transfer.body.reserve(1024);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, request->url.c_str());
    // Keeps libcurl to these two schemes. Redirects are not followed, which is its default, so a
    // 302 ends as -1 in ResultCode.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Otherwise libcurl may use signals for its timeouts, which does not suit a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, tidings_curl_write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress callbacks are off by default; without this line Progress would never run and a
    // cancelled transfer would go on to its end or timeout.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // 30 seconds for the whole transfer and 4 for connecting bound how long a detached worker can
    // stay in it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 4L);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NATIVE_CA);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "identity");
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, (long)CURLAUTH_ANY);
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, (long)CURLAUTH_ANY);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (request->cancelled)
        return; // nobody listens any more
    // The answer is filled before the event is queued, so the getters can read it without a lock
    // once the event has arrived.
    const int code = ResultCode(result, status, transfer.body, request->allowedHosts, &request->answer);
    PostResult(*request, code);
}

// The handler is tested and the event queued under one lock, so CancelAndDelete cannot slip in
// between. QueueEvent may be called from any thread and takes ownership of the event.
void Tidings::PostResult(Request& request, int code)
{
    std::lock_guard<std::mutex> hold(request.handlerLock);
    if (!request.handler)
        return;
    auto* event = new wxThreadEvent(EVT_TIDINGS_RESULT, wxID_ANY);
    event->SetEventObject(request.owner);
    event->SetInt(code);
    request.handler->QueueEvent(event);
}

// Needs an object made with new, and nothing may use it afterwards. The handler is detached before
// the flag is set, so a worker that finishes in between finds nobody to post to. It also works
// when no request was started.
void Tidings::CancelAndDelete()
{
    {
        std::lock_guard<std::mutex> hold(request->handlerLock);
        request->handler = nullptr;
        request->owner = nullptr;
    }
    request->cancelled = true;
    delete this;
}

wxString Tidings::GetString(const wxString& key) const
{
    const Json::Value& answer = request->answer;
    if (!answer.isObject())
        return wxString();
    // The reference is const, so a missing key gives a null value and adds nothing to the answer.
    const Json::Value& member = answer[std::string(key.utf8_string())];
    return member.isString() ? wxString::FromUTF8(member.asString()) : wxString();
}

wxString Tidings::GetURL() const
{
    const wxString url = GetString("URL");
    return IsNoticeURLAllowed(url, request->allowedHosts) ? url : wxString();
}

wxString Tidings::GetButtonURL() const
{
    // ResultCode checks only "URL", so the button's link gets its first check here.
    const wxString url = GetString("buttonURL");
    return IsNoticeURLAllowed(url, request->allowedHosts) ? url : wxString();
}

} // namespace VWX
