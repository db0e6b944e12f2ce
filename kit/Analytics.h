// Usage signals: anonymous signals to the TelemetryDeck collector, sent by a
// worker thread as one HTTPS POST each, newest first; nobody waits for or
// reads the answer. Switched off by "Analytics/AllowDataConnection", and by
// an empty collector address or application identifier.
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>
#include <wx/string.h>

namespace VWX {
namespace Analytics {

using Parameters = std::map<wxString, wxString>;

// GUI thread: identifiers, the collector's address and the default payload.
void Initialize(const wxString& appID, const wxString& version, const wxString& build);
// GUI thread: queues one signal unless the user switched signals off.
void SendSignal(const wxString& name, const Parameters& parameters);
// 64 lower-case hexadecimal digits of the SHA-256 digest of text.
std::string SHA256Hex(const std::string& text);
wxString CountBucket(unsigned count);
// A new random version 4 UUID in lower case.
std::string NewUUID();

class TelemetryDeck {
public:
    static TelemetryDeck& Get();
    ~TelemetryDeck();

    void LogEvent(const wxString& name, const Parameters& parameters);
    // Ends a transfer under way and waits for the worker (program exit, tests).
    void Shutdown();
    // Waits until every queued signal went out (tests).
    void WaitUntilIdle();

    // The worker reads the address under the queue lock.
    void SetCollectorURL(const std::string& url);

    // Set by Initialize (GUI thread).
    bool testMode = false;
    std::string appID, installationID, sessionID;
    Parameters defaultPayload;

    // The request body of one signal: an array holding the signal object.
    Json::Value BuildSignal(const wxString& name, const Parameters& parameters) const;

private:
    void Entry();
    std::mutex queueLock;           // guards queue, running and worker
    std::vector<std::string> queue; // styled request bodies, oldest first
    std::string collectorURL;       // base address and "/v2/"; empty: off
    bool running = false;
    std::thread worker;
    std::atomic<bool> aborting{false};
};

} // namespace Analytics
} // namespace VWX
