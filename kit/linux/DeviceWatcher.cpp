// The watcher's thread: search, then sleep on the monitor and the wake-up
// descriptor until a change, a ScanNow ticket, a new backend or the end.
#include "DeviceWatcher.h"
#include <algorithm>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
std::mutex gWatchersMutex;
std::vector<VantorixDeviceWatcher*> gWatchers;
// Without a monitor the search runs this often, as it always did.
constexpr int kFallbackPeriodMs = 1000;
// A plug is a burst of events (the port, the disk, its partitions, the
// mount): one search after the burst instead of one per event.
constexpr int kSettleMs = 100;
} // namespace

VantorixDeviceWatcher::VantorixDeviceWatcher(std::function<void()> onChange) : changed(std::move(onChange))
{
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard<std::mutex> lock(gWatchersMutex);
        gWatchers.push_back(this);
    }
    if (wakeFd < 0)
        return; // ScanNow searches on the caller's thread
    try {
        thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
    }
}

VantorixDeviceWatcher::~VantorixDeviceWatcher()
{
    {
        std::lock_guard<std::mutex> lock(gWatchersMutex);
        gWatchers.erase(std::remove(gWatchers.begin(), gWatchers.end(), this), gWatchers.end());
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    Wake();
    if (thread.joinable())
        thread.join();
    if (wakeFd >= 0)
        close(wakeFd);
}

void VantorixDeviceWatcher::BackendChanged()
{
    std::lock_guard<std::mutex> lock(gWatchersMutex);
    for (VantorixDeviceWatcher* watcher : gWatchers) {
        {
            std::lock_guard<std::mutex> own(watcher->mutex);
            watcher->backendChanged = true;
        }
        watcher->Wake();
    }
}

void VantorixDeviceWatcher::Wake()
{
    const uint64_t one = 1;
    if (wakeFd >= 0 && write(wakeFd, &one, sizeof one) < 0) {
        // already pending: the counter is far from full
    }
}

VantorixDeviceScan VantorixDeviceWatcher::Search()
{
    VantorixDeviceScan scan;
    scan.port = FindVantorixSerialPort();
    scan.diskPath = FindVantorixDiskPath();
    scan.diskLabel = GetVantorixDiskLabel();
    return scan;
}

VantorixDeviceScan VantorixDeviceWatcher::ScanNow()
{
    if (!thread.joinable()) {
        VantorixDeviceScan scan = Search();
        std::lock_guard<std::mutex> lock(mutex);
        scan.generation = latest.generation + 1;
        latest = scan;
        return scan;
    }
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t ticket = ++requested;
    Wake();
    served.wait(lock, [&] { return completed >= ticket || stop; });
    return latest;
}

VantorixDeviceScan VantorixDeviceWatcher::Latest()
{
    std::lock_guard<std::mutex> lock(mutex);
    return latest;
}

void VantorixDeviceWatcher::Run()
{
    pthread_setname_np(pthread_self(), "vx-devices");
    std::unique_ptr<VantorixDeviceMonitor> monitor = OpenVantorixDeviceMonitor();
    bool due = true; // the full search at start
    for (;;) {
        uint64_t ticket;
        bool reopen;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stop)
                return;
            ticket = requested;
            due |= ticket > completed;
            reopen = std::exchange(backendChanged, false);
        }
        if (reopen) {
            // Listening before the search, so no change falls between them.
            monitor = OpenVantorixDeviceMonitor();
            due = true;
        }
        if (due) {
            VantorixDeviceScan scan = Search();
            bool tell;
            {
                std::lock_guard<std::mutex> lock(mutex);
                scan.generation = latest.generation + 1;
                tell = !searched || !scan.SameDevices(latest);
                searched = true;
                latest = scan;
                completed = ticket;
            }
            served.notify_all();
            if (tell && changed)
                changed();
            due = false;
            continue; // a ticket or a new backend may have come meanwhile
        }

        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {monitor ? monitor->Fd() : -1, POLLIN | POLLPRI, 0}};
        const int n = poll(fds, monitor ? 2 : 1, monitor ? -1 : kFallbackPeriodMs);
        if (n == 0) {
            due = true;
            continue;
        }
        if (n < 0)
            continue; // EINTR
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            if (read(wakeFd, &count, sizeof count) < 0) {
            }
        }
        if (monitor && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            monitor.reset(); // broken: search once a second from now on
            due = true;
        } else if (monitor && fds[1].revents) {
            poll(fds, 1, kSettleMs); // the rest of the burst; a wake-up cuts it short
            monitor->Drain();
            due = true;
        }
    }
}
