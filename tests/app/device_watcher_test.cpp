// The device searches off the GUI thread: the watcher's first search, a
// search after each change its monitor reports and none on the caller's
// thread; a refresh that waits for a fresh search; the once-a-second search
// when no monitor can be had; and a plug and an unplug reaching the
// connection's listeners through its event queue alone.
#include "device_test_support.h"
#include "kit/linux/DeviceWatcher.h"
#include <condition_variable>

using namespace vxtest;

namespace {

// Counts the watcher's change callbacks and lets a test wait for the next.
class ChangeCounter {
public:
    // The returned lambda keeps a pointer to this counter, so the counter must outlive whatever
    // holds the callback. The tests declare the counter before the watcher, so the watcher is
    // destroyed first.
    std::function<void()> Callback()
    {
        return [this] {
            std::lock_guard<std::mutex> guard(mutex);
            count++;
            threads.push_back(std::this_thread::get_id());
            arrived.notify_all();
        };
    }
    // Waits until at least n callbacks came (false after a generous bound).
    bool WaitFor(int n)
    {
        // The wait is on the running total, not on the next notification. A callback that came
        // before the wait began is therefore already counted and cannot be missed.
        std::unique_lock<std::mutex> guard(mutex);
        return arrived.wait_for(guard, std::chrono::seconds(10), [&] { return count >= n; });
    }
    int Count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return count;
    }
    // Returns true on an empty list too, so it proves something only after a WaitFor has
    // succeeded.
    bool AllOffThread(std::thread::id caller)
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (std::thread::id t : threads)
            if (t == caller)
                return false;
        return true;
    }

private:
    // Guards count and threads, which the callback writes on the thread that calls it while the
    // test reads them on its own.
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    std::vector<std::thread::id> threads;
};

class DeviceWatcherThreads : public DeviceTest {};

} // namespace

TEST_F(DeviceWatcherThreads, TheWatcherSearchesAtStartAndAfterEachChangeOffTheCallersThread)
{
    // Declared before the watcher, so the bus exists when the first search starts and is still
    // there while the watcher is being destroyed.
    FakeDeviceBus bus;
    ChangeCounter changes;
    VantorixDeviceWatcher watcher(changes.Callback());
    ASSERT_TRUE(changes.WaitFor(1)) << "the first search is always told";
    EXPECT_TRUE(watcher.Latest().port.empty());
    EXPECT_TRUE(watcher.Latest().diskPath.empty());

    bus.PlugSerial("/dev/ttyACM3");
    // WaitFor takes a total, so 2 means the first search plus the one that found the port.
    ASSERT_TRUE(changes.WaitFor(2));
    EXPECT_EQ(watcher.Latest().port, "/dev/ttyACM3");

    const std::string folder = bus.AddDisk("VANTORIX", true);
    ASSERT_TRUE(changes.WaitFor(3));
    EXPECT_EQ(watcher.Latest().diskPath, folder);
    EXPECT_EQ(watcher.Latest().diskLabel, "VANTORIX");

    bus.RemoveDisks();
    bus.UnplugSerial();
    ASSERT_TRUE(changes.WaitFor(4));
    // Both changes may fall into one search or two; the last one shows both.
    VantorixDeviceScan scan = watcher.ScanNow();
    // These checks use the refresh's own result, because the fourth callback may have come after
    // just one of the two removals.
    EXPECT_TRUE(scan.port.empty());
    EXPECT_TRUE(scan.diskPath.empty() && scan.diskLabel.empty());

    // Nothing on the bus changes between these two baselines and the next refresh, so the
    // generation has to rise while the callback count stays put.
    const uint64_t before = scan.generation;
    const int told = changes.Count();
    scan = watcher.ScanNow();
    EXPECT_GT(scan.generation, before) << "a refresh is a new search";
    EXPECT_EQ(changes.Count(), told) << "an unchanged result is not told";

    // Without at least one counted search, the zero expected on the next line would hold for
    // nothing.
    EXPECT_GT(bus.Searches(), 0);
    EXPECT_EQ(bus.OwnerThreadSearches(), 0) << "no search on the caller's thread";
    EXPECT_TRUE(changes.AllOffThread(std::this_thread::get_id()));
}

TEST_F(DeviceWatcherThreads, ARefreshSeesAChangeNoMonitorReported)
{
    // Guards port, which the test writes while a search may be reading it in enumerate.
    std::mutex mutex;
    std::string port;
    VantorixDiscoveryBackend backend;
    const VantorixDeviceIds ids = GetVantorixDeviceIds();
    backend.mountTable = "/nonexistent/vx-mtab";
    // The lambda refers to this test's locals, so the backend has to be reset before they go.
    // Until port is filled in, a search succeeds with no devices.
    backend.enumerate = [&](const char* subsystem, std::vector<VantorixUdevDevice>& out) {
        std::lock_guard<std::mutex> guard(mutex);
        if (std::string(subsystem) == "tty" && !port.empty())
            out.push_back({ids.vendor, ids.serialProduct, port, "", ""});
        return true;
    };
    // A monitor that never fires: only a refresh can see the change.
    struct Silent : VantorixDeviceMonitor {
        int fds[2] = {-1, -1};
        // The write end stays open and nothing is written to it, so the read end never becomes
        // readable. Closing the write end early would signal a hang-up and wake a poller.
        Silent() { (void)!pipe(fds); }
        ~Silent() override
        {
            close(fds[0]);
            close(fds[1]);
        }
        int Fd() const override { return fds[0]; }
        void Drain() override {}
    };
    backend.openMonitor = [] { return std::make_unique<Silent>(); };
    SetVantorixDiscoveryBackend(backend);
    {
        // The inner block ends the watcher before the backend is reset and before the locals its
        // lambdas refer to are destroyed.
        ChangeCounter changes;
        VantorixDeviceWatcher watcher(changes.Callback());
        // The first search must be over before port is set. Otherwise it could find the port
        // itself and the refresh would prove nothing.
        ASSERT_TRUE(changes.WaitFor(1));
        {
            // The lock is dropped before ScanNow. That call waits for a search, and the search
            // takes the same mutex in enumerate, so holding it here would deadlock.
            std::lock_guard<std::mutex> guard(mutex);
            port = "/dev/ttyACM9";
        }
        EXPECT_EQ(watcher.ScanNow().port, "/dev/ttyACM9");
    }
    ResetVantorixDiscoveryBackend();
}

TEST_F(DeviceWatcherThreads, WithoutAMonitorTheWatcherSearchesOnItsOwn)
{
    // These values are atomic because enumerate uses them on the searching thread while the test
    // sets or reads them.
    std::atomic<int> searches{0};
    std::atomic<bool> plugged{false};
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> onCaller{false};
    VantorixDiscoveryBackend backend;
    const VantorixDeviceIds ids = GetVantorixDeviceIds();
    backend.mountTable = "/nonexistent/vx-mtab";
    backend.enumerate = [&](const char* subsystem, std::vector<VantorixUdevDevice>& out) {
        // Once true it stays true, so a single search on the test's thread is remembered whatever
        // the later ones do.
        onCaller = onCaller || std::this_thread::get_id() == caller;
        if (std::string(subsystem) == "tty") {
            searches++;
            if (plugged)
                out.push_back({ids.vendor, ids.serialProduct, "/dev/ttyACM4", "", ""});
        }
        return true;
    };
    SetVantorixDiscoveryBackend(backend); // openMonitor left empty
    {
        ChangeCounter changes;
        VantorixDeviceWatcher watcher(changes.Callback());
        ASSERT_TRUE(changes.WaitFor(1));
        // Set after the first search has reported, and no refresh is requested, so the second
        // callback must come from a search the watcher started by itself.
        plugged = true;
        ASSERT_TRUE(changes.WaitFor(2)) << "found by a later search nobody asked for";
        EXPECT_EQ(watcher.Latest().port, "/dev/ttyACM4");
        // At least two tty searches are certain here: the first, which found nothing, and the one
        // that found the port.
        EXPECT_GE(searches.load(), 2);
    }
    EXPECT_FALSE(onCaller.load());
    ResetVantorixDiscoveryBackend();
}

TEST_F(DeviceWatcherThreads, APlugAndAnUnplugReachTheConnectionsListenersWithoutARefresh)
{
    // Bus, device and listener are declared outside the connection's block, so they outlive the
    // connection that uses them.
    FakeDeviceBus bus;
    ScriptedDevice device;
    ASSERT_TRUE(device.IsOpen());
    RecordingListener listener;
    {
        DeviceConnection connection(nullptr);
        listener.Attach(connection);
        bus.PlugSerial(device.Path());
        // The test's thread has to run the queued events itself, and RunUntil does so between
        // checks. A plain sleep would leave the connection unaware of the plug.
        ASSERT_TRUE(RunUntil(connection, [&] { return !connection.serialNumber.empty(); }));
        EXPECT_TRUE(connection.IsConnected(false));
        EXPECT_TRUE(connection.IsDeviceAvailable(false));
        // Attach registers the same object in four roles, and its one ConnectionChanged serves
        // them all, so a single connection leaves four entries.
        EXPECT_EQ(listener.changes, std::vector<bool>(4, true));

        const std::string folder = bus.AddDisk("VANTORIX", true);
        ASSERT_TRUE(RunUntil(connection, [&] { return connection.GetDiskPath(false) == wxString(folder); }));
        EXPECT_EQ(connection.GetDiskLabel(false), "VANTORIX");

        bus.RemoveDisks();
        bus.UnplugSerial();
        ASSERT_TRUE(RunUntil(connection, [&] { return !connection.IsDeviceAvailable(false); }));
        EXPECT_FALSE(connection.IsConnected(false));
        EXPECT_TRUE(connection.GetDiskPath(false).empty());
        EXPECT_TRUE(connection.serialNumber.empty());
        EXPECT_EQ(listener.changes.back(), false);
    }
    // Checked after the connection is gone, so searches made during its shutdown count as well.
    EXPECT_EQ(bus.OwnerThreadSearches(), 0) << "every search ran on the watcher's thread";
    EXPECT_TRUE(log.Has("Device Connected: " + device.Path()));
    EXPECT_TRUE(log.Has("Device Disconnected: " + device.Path()));
}
