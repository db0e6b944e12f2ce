// The network layer as the rest of the application sees it: its settings,
// installing it behind the runtime's network seam and removing it.
#pragma once
#include <string>

struct NetworkSettings {
    std::string probeHost = "www.example.com";  // resolved to decide reachability
    std::string caBundle;                       // empty: the system CA store
    std::string password1 = "vx4t1";            // the passwords of "test1" and "test2"
    std::string password2 = "vx4t2";
    int associationMs = 3000;  // first bring-up (simulated association)
    int scanMs = 2000;
    int joinMs = 3000;
    int probeCacheMs = 30000;  // a probe result is used this long
    int writeTimeoutMs = 10000;  // a write without progress for this long fails
    // Milliseconds of the simulated waits (association, scan, join); null: the
    // steady clock. Tests step their own.
    long long (*waitClock)() = nullptr;
    // Tests: run by a switch-off once it took the queue and asked the thread
    // to stop, before it waits for the thread's end.
    void (*switchOffTaken)() = nullptr;
};

// Registers the layer with the runtime (NetworkHost) / removes it after a
// switch-off. Settings may be replaced while no thread runs.
void NetworkLayer_Install(const NetworkSettings& settings);
void NetworkLayer_Uninstall();
// The reachability probe now, on the calling thread (tests, start-up).
void NetworkLayer_RefreshReachability();
// The main window's start: the simulated networks and the layer's settings
// ("NetworkProbeHost", "NetworkCABundle", "WifiPasswordTest1"/"2"), installed.
extern "C" void network_buildSimulatedWifiList(void);
