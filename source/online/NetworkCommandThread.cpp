// The network command thread and the host side of the runtime's network
// seam. Lock order: the command-thread mutex, then the thread's own mutex;
// commands run with no lock held. Host connections are destroyed on the
// network thread (their closed callbacks run there), except at switch-off,
// which clears every callback first.
#include "online/NetworkCommandThread.h"

#include "RuntimeSeam.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <wx/config.h>
#include <wx/log.h>

#include <chrono>
#include <vector>

namespace {
// Recursive because runCommand holds it while threadForCommand locks it again.
std::recursive_mutex commandThreadMutex;  // guards theThread
NetworkCommandThread* theThread = nullptr;
// Raised by bringUp on the network thread and lowered by switchOff. While it is raised,
// threadForCommand does not create a thread.
std::atomic<bool> networkEnabled{false};
std::atomic<int> wifiConnected{0};
// Held here and not in the scan request, so a newer scanWifi replaces the callback of a scan still
// waiting, and switchOff can cancel it by storing null.
std::atomic<network_ScanCallback> scanCallback{nullptr};
std::atomic<bool> offFlag{false};  // raised while a switch-off runs: every wait ends

std::mutex settingsMutex;
NetworkSettings settings;

// Hands out a copy, so callers can wait or do network work with the values without holding
// settingsMutex.
NetworkSettings currentSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return settings;
}

struct SimulatedNetwork {
    const char* ssid;
    int rssi, channel, sectype;
};
// The order matters: passwordOf pairs the first two entries with the configured passwords by
// index.
const SimulatedNetwork kNetworks[] = {{"test1", -74, 11, 3}, {"test2", -88, 6, 4}, {"test3", -91, 4, 1}};

std::string passwordOf(int index)
{
    NetworkSettings s = currentSettings();
    return index == 0 ? s.password1 : index == 1 ? s.password2 : std::string();
}

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sleeps, ending early at switch-off; false when it was cut short.
bool pause(int ms)
{
    // waitClock, when set, replaces the steady clock for measuring the wait, though the sleeps
    // themselves stay real.
    long long (*const clock)() = currentSettings().waitClock;
    auto now = [clock] { return clock ? clock() : nowMs(); };
    long long end = now() + ms;
    while (now() < end) {
        if (offFlag.load()) return false;
        // Short slices let a switch-off be noticed within about 10 ms. A pause of 25 ms sleeps
        // roughly 10, 10 and 5.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(10, end - now())));
    }
    return !offFlag.load();
}

// ---- reachability probe: cached; refreshed off the asking thread ----
std::atomic<int> reachable{0};  // 0 reachable, 1 not
// Time of the last finished probe; 0 means none yet, which makes the cached answer stale.
std::atomic<long long> probedAt{0};
// Raised while a background probe runs, so repeated questions do not start more threads.
std::atomic<bool> probing{false};

// Reachable means that the host name resolves; no connection is made to it. A failure is cached
// like a success, for the same time, and an empty host counts as unreachable without a lookup.
int probeHost(const std::string& host)
{
    int result = 1;
    if (!host.empty()) {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        asio::error_code ec;
        auto found = resolver.resolve(host, "80", ec);
        result = !ec && !found.empty() ? 0 : 1;
    }
    reachable.store(result);
    probedAt.store(nowMs());
    return result;
}

int probeNow() { return probeHost(currentSettings().probeHost); }

bool probeStale() { return probedAt.load() == 0 || nowMs() - probedAt.load() > currentSettings().probeCacheMs; }

// Answers at once from the cache and renews a stale value in the background. The first call
// therefore returns the initial 0, reachable, unless the lookup has already finished; later calls
// see its result.
int isInternetReachable()
{
    // The order of the tests matters: probing is raised only when a probe will really start, since
    // only that probe's thread lowers it again.
    if (probeStale() && !probing.exchange(true)) {
        // Detached: a slow name lookup must not hold up the shutdown; it
        // touches only its own copy of the host and the atomics above.
        std::thread([host = currentSettings().probeHost] {
            probeHost(host);
            probing.store(false);
        }).detach();
    }
    return reachable.load();
}

// ---- the thread ----

NetworkCommandThread* threadForCommand()
{
    // Creates the thread on first use. Starting a std::thread can throw, in which case null is
    // returned and runCommand reports -1.
    std::lock_guard<std::recursive_mutex> lock(commandThreadMutex);
    if (theThread == nullptr && !networkEnabled.load()) {
        try {
            theThread = new NetworkCommandThread();
        } catch (const std::exception&) {
            wxLogMessage("Can't create network thread!");
            theThread = nullptr;
        }
    }
    return theThread;
}

// After a return of 0, data belongs to the queue: run gets it, or discard does if a switch-off
// drops the command. After -1 it still belongs to the caller.
int runCommand(NetworkCommand run, NetworkCommand discard, void* data)
{
    // Held until the command is queued, so switchOff cannot take and delete the thread between
    // finding it and using it.
    std::lock_guard<std::recursive_mutex> lock(commandThreadMutex);
    NetworkCommandThread* t = threadForCommand();
    if (t == nullptr) return -1;
    t->Enqueue({run, discard, data});
    return 0;
}

// Unlike threadForCommand, this does not create a thread; null means that there is none at the
// moment.
NetworkCommandThread* currentThread()
{
    std::lock_guard<std::recursive_mutex> lock(commandThreadMutex);
    return theThread;
}

// The returned reference keeps the connection alive for the caller even if its slot is emptied
// meanwhile.
std::shared_ptr<NetworkConnection> connectionAt(int slot)
{
    NetworkCommandThread* t = currentThread();
    if (t == nullptr || slot < 0 || slot > 3) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(t->mutex);
    return t->slots[slot];
}

int bringUp()
{
    if (!wifiConnected.load()) {
        // A wait cut short by a switch-off leaves the Wi-Fi marked as disconnected.
        if (pause(currentSettings().associationMs)) wifiConnected.store(1);
    }
    // Not for a thread that a switch-off has already let go.
    std::lock_guard<std::recursive_mutex> lock(commandThreadMutex);
    if (theThread != nullptr && theThread->IsCurrent()) networkEnabled.store(true);
    return 0;
}

// Takes the thread, its queue and its connections out of reach under the locks, then destroys and
// waits with the locks released. It may be called from the network thread itself or from another
// one.
void switchOff()
{
    networkEnabled.store(false);
    wifiConnected.store(0);
    scanCallback.store(nullptr);
    // Raised before any lock is taken, so that a command now in a pause, a connect or a write
    // gives up early and the join below is short.
    offFlag.store(true);
    NetworkCommandThread* t;
    std::deque<NetworkCommandThread::Command> dropped;
    std::vector<std::shared_ptr<NetworkConnection>> closing;
    {
        std::lock_guard<std::recursive_mutex> lock(commandThreadMutex);
        t = theThread;
        theThread = nullptr;
        if (t != nullptr) {
            std::lock_guard<std::recursive_mutex> inner(t->mutex);
            dropped.swap(t->queue);
            for (auto& slot : t->slots) {
                if (!slot) continue;
                // Both callbacks are cleared before the connection is destroyed, so the game hears
                // nothing from connections closed by a switch-off.
                slot->dataCallback = nullptr;
                slot->closedCallback = nullptr;
                closing.push_back(std::move(slot));
                slot.reset();
            }
            // Set under the thread's mutex, the one Entry holds from its check of this flag until
            // it waits, so the wake-up cannot fall between the two.
            t->stopRequested.store(true);
            t->wake.notify_all();
        }
    }
    // Drops the slots' references outside both locks. A connection that a poll or a write still
    // holds lives until that lets go.
    closing.clear();
    if (void (*taken)() = currentSettings().switchOffTaken) taken();
    if (t != nullptr) {
        if (t->IsCurrent()) {
            // The thread cannot wait for its own end: it ends after this command.
            t->deletesItself.store(true);
            // Once detached, worker is no longer joinable, so the destructor run at the end of
            // Entry does not try to join its own thread.
            t->worker.detach();
        } else {
            // Must come after commandThreadMutex is released: the running command may need that
            // mutex, as bringUp does, and the join would then never return.
            t->worker.join();
            delete t;
        }
    }
    // These commands never ran, so discard is what frees their data.
    for (auto& c : dropped)
        if (c.discard) c.discard(c.data);
    offFlag.store(false);
}

// Returns the slot number, 0 to 3, or one of the kNet error codes. The slot is reserved before
// connecting, so that requests cannot overrun the limits while a connect is under way.
int openConnection(const char* host, int port, int useTLS, int timeoutMs, NetReceiveBuffer* buffer)
{
    // A stale cache is renewed right here, blocking for the lookup, while isInternetReachable
    // would answer with the old value.
    if (probeStale() ? probeNow() != 0 : reachable.load() != 0) return kNetNotConnectedToAP;
    NetworkCommandThread* t = currentThread();
    if (t == nullptr) return kNetConnectionFailed;
    auto conn = NetworkConnection::Create(buffer, useTLS != 0);
    int slot = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(t->mutex);
        int tls = 0;
        for (int i = 0; i < 4; ++i) {
            if (!t->slots[i]) {
                if (slot < 0) slot = i;
            } else if (t->slots[i]->useTLS) {
                ++tls;
            }
        }
        // At most four connections, two of them TLS. With TLS in slots 0 and 2, a plain one in 1
        // and slot 3 free, a plain request gets 3 and a TLS request is told busy.
        if (slot < 0 || (useTLS && tls >= 2)) return kNetBusy;
        t->slots[slot] = conn;  // reserved; polled once connected
    }
    NetReceiveBuffer_clear(buffer);
    NetworkTLSSettings tls;
    tls.caBundle = currentSettings().caBundle;
    // Runs without the slot lock because it can take as long as timeoutMs; offFlag lets a
    // switch-off end it sooner.
    int r = conn->Connect(host ? host : "", port, timeoutMs, tls, offFlag);
    if (r != 0) {
        if (conn->Failure().empty()) {
            wxLogMessage("Network connection failed.");
        } else {
            wxLogMessage("Network connection failed: %s.", conn->Failure().c_str());
            network_setConnectFailure(conn->Failure().c_str());
        }
        std::lock_guard<std::recursive_mutex> lock(t->mutex);
        // The slot may have been emptied while connecting, so it is cleared only if it still holds
        // this connection.
        if (t->slots[slot] == conn) t->slots[slot].reset();
        return r == -18 ? kNetConnectionTimedOut : kNetConnectionFailed;
    }
    return slot;
}

int closeConnection(int slot)
{
    NetworkCommandThread* t = currentThread();
    if (t == nullptr || slot < 0 || slot > 3) return kNetConnectionClosed;
    std::shared_ptr<NetworkConnection> conn;
    {
        std::lock_guard<std::recursive_mutex> lock(t->mutex);
        // Swapped out under the lock but released after it, so the closed callback does not run
        // with the thread's mutex held.
        conn.swap(t->slots[slot]);
    }
    return conn ? 0 : kNetConnectionClosed;  // destroyed here unless a poll still holds it
}

int writeSlot(int slot, const void* bytes, int32_t length)
{
    // Checked first, so after a disconnect the caller gets this error even for a slot that is
    // empty.
    if (!wifiConnected.load()) return kNetNotConnectedToAP;
    if (length < 0) return kNetWriteError;
    auto conn = connectionAt(slot);
    if (!conn) return kNetConnectionClosed;
    return conn->Write((const uint8_t*)bytes, length, currentSettings().writeTimeoutMs, offFlag);
}

void setDataCallback(int slot, NetworkCallback callback, void* arg)
{
    NetworkCommandThread* t = currentThread();
    if (t == nullptr || slot < 0 || slot > 3) return;
    // Callback and argument change together under the mutex that notify holds while copying them,
    // so a callback is not paired with another one's argument. An empty slot is ignored.
    std::lock_guard<std::recursive_mutex> lock(t->mutex);
    if (t->slots[slot]) {
        t->slots[slot]->dataCallback = callback;
        t->slots[slot]->dataCallbackArg = arg;
    }
}

void setClosedCallback(int slot, NetworkCallback callback, void* arg)
{
    NetworkCommandThread* t = currentThread();
    if (t == nullptr || slot < 0 || slot > 3) return;
    std::lock_guard<std::recursive_mutex> lock(t->mutex);
    if (t->slots[slot]) {
        t->slots[slot]->closedCallback = callback;
        t->slots[slot]->closedCallbackArg = arg;
    }
}

// ---- simulated Wi-Fi ----

struct ScanRequest {
    void* userdata;
};

void runScan(void* data)
{
    ScanRequest* r = (ScanRequest*)data;
    // A scan cut short by a switch-off reports nothing and just frees its request.
    if (pause(currentSettings().scanMs)) {
        network_ScanCallback cb = scanCallback.load();
        if (cb != nullptr) {
            // Four zeroed entries for three networks leave a blank one at the end. If the
            // allocation fails, the callback gets null. The list and its strings are not freed
            // here; they are left to the callback.
            WifiScanResult* list = (WifiScanResult*)vx_calloc(4, sizeof(WifiScanResult));
            for (int i = 0; list && i < 3; ++i) {
                list[i].ssid = vx_strdup(kNetworks[i].ssid);
                list[i].rssi = kNetworks[i].rssi;
                list[i].channel = kNetworks[i].channel;
                list[i].sectype = kNetworks[i].sectype;
            }
            cb(list, r->userdata);
        }
    }
    delete r;
}

int scanWifi(int, network_ScanCallback callback, void* userdata)
{
    // Stored before the command is queued, so runScan cannot finish its wait and find the previous
    // callback.
    scanCallback.store(callback);
    ScanRequest* r = new ScanRequest{userdata};
    int queued = runCommand(runScan, [](void* d) { delete (ScanRequest*)d; }, r);
    if (queued != 0) delete r;
    return 0;
}

// Passed by pointer from connectToSSID to runJoin to finishJoin; whichever step ends the chain
// deletes it.
struct JoinRequest {
    std::string ssid, password;
    network_JoinCallback callback;
    int joined;
};

// The settings belong to the game thread: the match is remembered there.
int finishJoin(void* data)
{
    JoinRequest* r = (JoinRequest*)data;
    if (r->joined) network_rememberJoinedNetwork(r->ssid.c_str(), r->password.c_str());
    if (r->callback) r->callback(r->joined);
    delete r;
    return 0;
}

void runJoin(void* data)
{
    JoinRequest* r = (JoinRequest*)data;
    // Cut short by a switch-off, the join ends without calling the callback and leaves
    // wifiConnected alone.
    if (!pause(currentSettings().joinMs)) {
        delete r;
        return;
    }
    r->joined = 0;
    // Name and password must match the same entry: "test2" joins with password2, not with
    // password1.
    for (int i = 0; i < 3; ++i)
        if (r->ssid == kNetworks[i].ssid && r->password == passwordOf(i)) r->joined = 1;
    // A failed join also ends an existing Wi-Fi connection, since 0 is stored as well.
    wifiConnected.store(r->joined);
    // A negative result means that finishJoin will not run, so the request is freed here.
    if (system_queueCallback(finishJoin, r) < 0) delete r;
}

int connectToSSID(const char* ssid, const char* password, network_JoinCallback callback)
{
    if (ssid == nullptr || password == nullptr) {
        // Missing arguments are answered at once on the calling thread, without the join delay.
        if (callback) callback(0);
        return -1;
    }
    JoinRequest* r = new JoinRequest{ssid, password, callback, 0};
    int queued = runCommand(runJoin, [](void* d) { delete (JoinRequest*)d; }, r);
    if (queued != 0) delete r;
    return queued;
}

int disconnectWifi()
{
    // Only the flag changes: open connections keep their slots, but writeSlot refuses to write
    // until the Wi-Fi is back.
    wifiConnected.store(0);
    return 0;
}

int isWifiConnected() { return wifiConnected.load(); }

// ---- data notifications ----

void notify(void* data)
{
    // A weak reference, so a queued notification does not keep a closed connection alive; if it is
    // gone by now, nothing is called.
    std::weak_ptr<NetworkConnection>* weak = (std::weak_ptr<NetworkConnection>*)data;
    NetworkCallback cb = nullptr;
    void* arg = nullptr;
    if (auto conn = weak->lock()) {
        NetworkCommandThread* t = currentThread();
        if (t != nullptr) {
            std::lock_guard<std::recursive_mutex> lock(t->mutex);
            cb = conn->dataCallback;
            arg = conn->dataCallbackArg;
        }
    }
    // No reference is held while the callback runs: when it closes the
    // connection, the closed callback runs inside that close, not after it.
    if (cb != nullptr) {
        cb(arg);
        // Lowered after the callback, which allows the next poll with data to queue another
        // notification. The lock fails if the callback closed the connection.
        if (auto conn = weak->lock()) conn->notificationPending.store(false);
    }
    delete weak;
}
}  // namespace

// The thread is started in the body, not in the initialiser list, so the other members exist
// before Entry uses them.
NetworkCommandThread::NetworkCommandThread() { worker = std::thread([this] { Entry(); }); }

NetworkCommandThread::~NetworkCommandThread()
{
    if (worker.joinable()) worker.join();
}

void NetworkCommandThread::Enqueue(const Command& command)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    queue.push_back(command);
    wake.notify_all();
}

// Each turn runs one command or, when the queue is empty, one round of polling, so commands go
// ahead of polling. When idle, it polls about every 10 ms.
void NetworkCommandThread::Entry()
{
    pthread_setname_np(pthread_self(), "Network Command");
    // A peer that went away must not end the process through SIGPIPE.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    while (!stopRequested.load()) {
        Command command = {};
        {
            std::unique_lock<std::recursive_mutex> lock(mutex);
            if (!queue.empty()) {
                command = queue.front();
                queue.pop_front();
            }
        }
        if (command.run != nullptr) command.run(command.data);
        else PollConnections();
        std::unique_lock<std::recursive_mutex> lock(mutex);
        // The queue is checked again under the lock, so a command added since the last look is run
        // without waiting.
        if (!stopRequested.load() && queue.empty())
            wake.wait_for(lock, std::chrono::milliseconds(10));
    }
    // A switch-off that ran here detached the thread: nobody else frees it.
    if (deletesItself.load()) delete this;
}

void NetworkCommandThread::PollConnections()
{
    for (int i = 0; i < 4 && !stopRequested.load(); ++i) {
        std::shared_ptr<NetworkConnection> conn;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            // The copy keeps the connection alive through Poll even if its slot is closed
            // meanwhile.
            conn = slots[i];
        }
        // Skips slots that openConnection has reserved but not yet connected.
        if (!conn || !conn->IsConnected()) continue;
        int n = conn->Poll();
        if (n > 0) {
            // Keeps at most one notification queued per connection, however many polls find data
            // before it runs.
            if (!conn->notificationPending.exchange(true)) {
                auto* weak = new std::weak_ptr<NetworkConnection>(conn);
                std::lock_guard<std::recursive_mutex> lock(mutex);
                // No wake-up is needed: this is the network thread itself, and Entry does not wait
                // while the queue holds something.
                queue.push_back({notify, [](void* d) { delete (std::weak_ptr<NetworkConnection>*)d; }, weak});
            }
        } else if (n < 0) {
            std::shared_ptr<NetworkConnection> gone;
            {
                std::lock_guard<std::recursive_mutex> lock(mutex);
                // The slot may have been closed and taken by a new connection during the poll,
                // which must not be dropped by mistake.
                if (slots[i] == conn) gone.swap(slots[i]);
            }
            // Both references are given up with the mutex released, so the closed callback does
            // not run under it.
            gone.reset();
            conn.reset();  // the closed callback runs here
        }
    }
}

void NetworkLayer_Install(const NetworkSettings& s)
{
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings = s;
    }
    // Makes the cached answer stale, so the next question probes the newly set host.
    probedAt.store(0);
    NetworkHost host = {};
    host.runCommand = runCommand;
    host.bringUp = bringUp;
    host.switchOff = switchOff;
    host.openConnection = openConnection;
    host.closeConnection = closeConnection;
    host.write = writeSlot;
    host.setDataCallback = setDataCallback;
    host.setClosedCallback = setClosedCallback;
    host.scanWifi = scanWifi;
    host.connectToSSID = connectToSSID;
    host.disconnectWifi = disconnectWifi;
    host.isWifiConnected = isWifiConnected;
    host.isInternetReachable = isInternetReachable;
    network_setHost(&host);
}

void NetworkLayer_Uninstall() { network_setHost(nullptr); }

// Reads the settings and installs the network layer with them. Get(false) does not create a
// configuration object; without one, or for a missing key, the NetworkSettings defaults stay.
void network_buildSimulatedWifiList(void)
{
    NetworkSettings s;
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
        wxString text;
        if (config->Read("NetworkProbeHost", &text)) s.probeHost = text.utf8_str().data();
        if (config->Read("NetworkCABundle", &text)) s.caBundle = text.utf8_str().data();
        if (config->Read("WifiPasswordTest1", &text)) s.password1 = text.utf8_str().data();
        if (config->Read("WifiPasswordTest2", &text)) s.password2 = text.utf8_str().data();
    }
    NetworkLayer_Install(s);
}

// Blocks the caller for the name lookup and renews the cache even when it is still fresh.
void NetworkLayer_RefreshReachability() { probeNow(); }
