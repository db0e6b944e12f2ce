// The usage-signal client. The worker takes one signal at a time out of the
// queue and sends it without holding the queue lock, so queueing never waits
// for the network; the collector's answers are discarded, not printed.
#include "kit/Analytics.h"
#include "kit/ServiceHosts.h"

#include <curl/curl.h>
#include <openssl/sha.h>
#include <random>
#include <wx/config.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/platinfo.h>

namespace VWX {
namespace Analytics {

namespace {

// Collects identifiers and platform facts once, then turns each signal into a JSON body and posts
// it from a background thread. Initialize has to run first, because LogEvent drops signals while
// appID is empty. SendSignal checks the user's switch and hands over to LogEvent, which builds the
// body on the calling thread, queues it and starts a worker if none is running; Entry drains the
// queue and ends when it is empty. The queue, the running flag, the thread object and the address
// are shared under queueLock, while the atomic aborting flag reaches a transfer in progress
// through Progress. Discard reports every byte as taken, since libcurl treats a smaller count as a
// write error.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Lets Shutdown end a transfer that would otherwise run into its time-out.
int Progress(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Any value but 0 makes libcurl end the transfer.
    return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

std::string Narrow(const wxString& text) { return std::string(text.mb_str()); }

} // namespace

std::string NewUUID()
{
    // One device per thread, because a random_device must not be used by two threads at once.
    thread_local std::random_device device("default");
    std::uniform_int_distribution<uint64_t> all;
    uint64_t a = all(device), b = all(device);
    // Bits 12 to 15 become the version digit 4. They are hex digit 12 of a, which positionsA puts
    // at index 14 of the text, right after the second dash.
    a = (a & ~uint64_t(0xF000)) | uint64_t(0x4000);
    // Sets the top two bits to binary 10, the UUID variant, so the digit at index 19 is 8, 9, a or
    // b.
    b = (b | (uint64_t(1) << 63)) & ~(uint64_t(1) << 62);
    static const char hex[] = "0123456789abcdef";
    // Prefilled with dashes; the position tables skip 8, 13, 18 and 23, so the dashes stay there.
    std::string out(36, '-');
    const int positionsA[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15, 16, 17};
    const int positionsB[] = {19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
    for (int i = 0; i < 16; ++i) {
        out[size_t(positionsA[i])] = hex[(a >> (60 - 4 * i)) & 15];
        out[size_t(positionsB[i])] = hex[(b >> (60 - 4 * i)) & 15];
    }
    return out;
}

std::string SHA256Hex(const std::string& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : digest) {
        // High half first, and a leading zero is kept: byte 0x0f gives "0f".
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

wxString CountBucket(unsigned count)
{
    if (count == 0)
        return "0";
    if (count <= 5)
        return "1-5";
    if (count <= 10)
        return "6-10";
    if (count <= 15)
        return "11-15";
    return "20+";
}

void Initialize(const wxString& appID, const wxString& version, const wxString& build)
{
    TelemetryDeck& client = TelemetryDeck::Get();
    const wxPlatformInfo& platform = wxPlatformInfo::Get();
    client.sessionID = NewUUID();
    wxString stored;
    // Passing false avoids creating a configuration object, so config may be null. The new
    // installation identifier is then not stored and lasts for this run only.
    wxConfigBase* config = wxConfigBase::Get(false);
    if (config)
        config->Read("Analytics/UUID", &stored, wxString());
    if (!stored.empty()) {
        client.installationID = Narrow(stored);
    } else {
        client.installationID = NewUUID();
        if (config)
            config->Write("Analytics/UUID", wxString::FromUTF8(client.installationID));
    }
    const wxString major = wxString::Format("%i", platform.GetOSMajorVersion());
    const wxString minor = wxString::Format("%i", platform.GetOSMinorVersion());
    const wxString micro = wxString::Format("%i", platform.GetOSMicroVersion());
    const int language = wxLocale::GetSystemLanguage();
    // An unknown language becomes an empty string, which BuildSignal leaves out of the payload.
    const wxString languageName =
        language == wxLANGUAGE_UNKNOWN || language == wxLANGUAGE_DEFAULT ? wxString() : wxLocale::GetLanguageName(language);
    client.appID = Narrow(appID);
    client.SetCollectorURL(Narrow(OnlineServiceURL(OnlineService::Collector, "/v2/")));

    Parameters& p = client.defaultPayload;
    const wxString architecture = platform.GetCpuArchitectureName();
    // Most values go out under two keys, a prefixed one and a short one; keep both in step when
    // changing either.
    p["TelemetryDeck.Device.architecture"] = p["architecture"] = architecture;
    p["TelemetryDeck.Device.operatingSystem"] = p["operatingSystem"] = wxPlatformInfo::GetOperatingSystemIdName(platform.GetOperatingSystemId());
    p["TelemetryDeck.Device.platform"] = p["platform"] =
        wxPlatformInfo::GetOperatingSystemFamilyName(platform.GetOperatingSystemId());
    p["TelemetryDeck.Device.systemMajorVersion"] = p["majorSystemVersion"] = major;
    for (const char* key : {"TelemetryDeck.UserPreference.language", "TelemetryDeck.RunContext.language", "appLanguate",
                            "preferredLanguage"})
        p[key] = languageName;
    p["TelemetryDeck.AppInfo.version"] = p["appVersion"] = version;
    p["TelemetryDeck.AppInfo.buildNumber"] = p["buildNumber"] = build;
    // Version "1.2" with build "34" gives "1.2(34)".
    p["TelemetryDeck.AppInfo.versionAndBuildNumber"] = version + "(" + build + ")";
    if (!major.empty() && !minor.empty())
        p["TelemetryDeck.Device.systemMajorMinorVersion"] = p["majorMinorSystemVersion"] = major + "." + minor;
    if (!major.empty() && !minor.empty() && !micro.empty())
        p["TelemetryDeck.Device.systemVersion"] = p["systemVersion"] = major + "." + minor + "." + micro;
}

void SendSignal(const wxString& name, const Parameters& parameters)
{
    // Signals are allowed unless the configuration says otherwise. The setting is read for each
    // call, so a change takes effect with the next signal, but bodies already queued still go out.
    bool allowed = true;
    if (wxConfigBase* config = wxConfigBase::Get(false))
        config->Read("Analytics/AllowDataConnection", &allowed, true);
    if (!allowed)
        return;
    TelemetryDeck::Get().LogEvent(name, parameters);
}

TelemetryDeck& TelemetryDeck::Get()
{
    // Created on first use and destroyed at program exit, where the destructor stops the worker.
    static TelemetryDeck instance;
    return instance;
}

// Destroying a std::thread that is still joinable would terminate the program, so the worker has
// to be joined here.
TelemetryDeck::~TelemetryDeck() { Shutdown(); }

Json::Value TelemetryDeck::BuildSignal(const wxString& name, const Parameters& parameters) const
{
    Json::Value payload(Json::objectValue);
    // Defaults first, so a parameter with the same key replaces the default. An empty parameter
    // value is skipped and does not erase the default.
    for (const Parameters* source : {&defaultPayload, &parameters})
        for (const auto& [key, value] : *source)
            if (!value.empty())
                payload[Narrow(key)] = Narrow(value);
    Json::Value signal(Json::objectValue);
    signal["appID"] = appID;
    // Only the hash of the installation identifier goes into the signal, not the identifier
    // itself.
    signal["clientUser"] = SHA256Hex(installationID);
    signal["isTestMode"] = testMode;
    signal["payload"] = payload;
    signal["sessionID"] = sessionID;
    signal["telemetryClientVersion"] = "Ormel 1.0";
    signal["type"] = Narrow(name);
    Json::Value body(Json::arrayValue);
    body.append(signal);
    return body;
}

void TelemetryDeck::SetCollectorURL(const std::string& url)
{
    std::lock_guard<std::mutex> hold(queueLock);
    // Entry copies the address for each signal, so signals already queued go to the new address
    // too.
    collectorURL = url;
}

void TelemetryDeck::LogEvent(const wxString& name, const Parameters& parameters)
{
    // No identifier to send under: nothing goes out.
    if (appID.empty())
        return;
    // Built before the lock is taken, which keeps the locked part short. It reads defaultPayload
    // and the identifiers without a lock, so those must not change during the call.
    const std::string body = BuildSignal(name, parameters).toStyledString();
    std::lock_guard<std::mutex> hold(queueLock);
    if (collectorURL.empty())
        return; // no collector configured
    queue.push_back(body);
    // No signal is stranded here: Entry clears running under the same lock in which it finds the
    // queue empty, so a worker still marked as running will look at the queue again.
    if (running)
        return; // the worker under way sends this one too
    // Assigning to a joinable std::thread would terminate the program. Joining with the lock held
    // cannot deadlock, because a worker that has cleared running does not take the lock again.
    if (worker.joinable())
        worker.join(); // a worker that has finished its drain
    // Lets the client send again after an earlier Shutdown.
    aborting = false;
    try {
        worker = std::thread([this] { Entry(); });
        // The new thread blocks on queueLock until this method returns, so it cannot clear running
        // before it is set here.
        running = true;
    } catch (const std::system_error&) {
        // The body stays queued and running stays false, so the next LogEvent tries again to start
        // a worker.
        wxLogError("Analytics: Could not create the worker thread!");
    }
}

void TelemetryDeck::Entry()
{
    while (true) {
        std::string body;
        std::string url;
        {
            std::lock_guard<std::mutex> hold(queueLock);
            // Testing the queue and clearing running must happen under one lock. Otherwise
            // LogEvent could add a signal in between and rely on a worker that is about to end.
            if (queue.empty() || aborting) {
                running = false;
                return;
            }
            body = std::move(queue.back()); // newest first
            queue.pop_back();
            url = collectorURL;
        }
        CURL* curl = curl_easy_init();
        // The body has already left the queue, so this signal is lost and the loop goes on with
        // the next.
        if (!curl)
            continue;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 102400L);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Keeps libcurl from using signals for time-outs, which is not safe with several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Without this libcurl does not call Progress, and Shutdown could not cut a transfer
        // short.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &aborting);
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "curl/8.7.1");
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 50L);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_2TLS);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
        // Limits the whole transfer to 45 seconds, of which connecting may take 15.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 45L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NATIVE_CA);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
        curl_easy_perform(curl); // the answer does not matter: a failed signal is dropped
        curl_easy_cleanup(curl);
        // libcurl does not copy the header list, so it can be freed only after the transfer.
        curl_slist_free_all(headers);
    }
}

void TelemetryDeck::WaitUntilIdle()
{
    std::thread finished;
    {
        std::lock_guard<std::mutex> hold(queueLock);
        // Takes the thread out under the lock but joins it without: the worker needs the lock for
        // each signal, so joining while holding it would deadlock. With no worker the call returns
        // at once.
        finished = std::move(worker);
    }
    if (finished.joinable())
        finished.join();
}

void TelemetryDeck::Shutdown()
{
    // Must be set before waiting. The transfer under way then ends through Progress and Entry
    // stops at its next check; otherwise the wait would last until the whole queue was sent. What
    // is left is cleared below, and a second call finds nothing to do.
    aborting = true;
    WaitUntilIdle();
    std::lock_guard<std::mutex> hold(queueLock);
    queue.clear();
}

} // namespace Analytics
} // namespace VWX
