// The device searches on a thread of their own. One full search at start,
// then another only when the discovery backend's monitor says a tty or block
// device came or went or the mount table changed (or once a second when no
// monitor can be had). A search takes tens of milliseconds of udev reads, so
// it never runs on the thread that paints frames: that thread gets the result
// through a callback and, when it must know the state right now, asks for a
// fresh search and waits for it.
#pragma once
#include "VantorixSerial.h"
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <wx/string.h>

// What one search found; generation orders the results of one watcher.
struct VantorixDeviceScan {
    wxString port, diskPath, diskLabel;
    uint64_t generation = 0;
    bool SameDevices(const VantorixDeviceScan& o) const
    {
        return port == o.port && diskPath == o.diskPath && diskLabel == o.diskLabel;
    }
};

// The current backend's monitor, or null.
std::unique_ptr<VantorixDeviceMonitor> OpenVantorixDeviceMonitor();

class VantorixDeviceWatcher {
public:
    // changed runs on the watcher's thread after a search whose result
    // differs from the one before (and after the first); it must only hand
    // the news on (queue an event) and then read Latest on its own thread.
    explicit VantorixDeviceWatcher(std::function<void()> changed);
    ~VantorixDeviceWatcher();
    VantorixDeviceWatcher(const VantorixDeviceWatcher&) = delete;
    VantorixDeviceWatcher& operator=(const VantorixDeviceWatcher&) = delete;

    // A search that starts after this call, waited for.
    VantorixDeviceScan ScanNow();
    VantorixDeviceScan Latest();

    // Every watcher reopens its monitor and searches again: the discovery
    // backend was replaced.
    static void BackendChanged();

private:
    void Run();
    VantorixDeviceScan Search();
    void Wake();

    std::function<void()> changed;
    std::mutex mutex;
    std::condition_variable served;
    VantorixDeviceScan latest;
    uint64_t requested = 0, completed = 0; // ScanNow tickets
    bool stop = false, backendChanged = false, searched = false;
    int wakeFd = -1;
    std::thread thread;
};
