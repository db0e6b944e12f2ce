// The runtime's side of the network seam: forwards to the installed host
// table, the locked receive ring shared with the network thread, and the
// switch-off that ends with every runtime connection closed once.
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "system/web/net_internal.h"
#include "system/settings.h"
#include "system/web/sysweb.h"
#include "system/system.h"
#include "foundation/allocator.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

// Set to 1 only while network_switchOff closes the connections. Other threads may read it, so it
// is accessed with atomic operations.
int net_switchingOff = 0;

namespace {
std::mutex hostMutex;  // guards the table copy against install/remove
NetworkHost host = {};
bool hostInstalled = false;

// Returns a copy, so host functions are called without hostMutex held and may themselves reach
// network_setHost without a deadlock.
NetworkHost current()
{
    std::lock_guard<std::mutex> lock(hostMutex);
    return host;
}
}  // namespace

void network_setHost(const NetworkHost* table)
{
    std::lock_guard<std::mutex> lock(hostMutex);
    // Null empties the table, and each forward below then takes its own fallback.
    host = table ? *table : NetworkHost{};
    hostInstalled = table != nullptr;
}

// ---- receive buffers ----

NetReceiveBuffer* netbuf_new(int32_t size)
{
    NetReceiveBuffer* b = (NetReceiveBuffer*)vx_calloc(1, sizeof(NetReceiveBuffer));
    if (b == nullptr) return nullptr;
    // The memory comes from vx_calloc, so the mutex is constructed in place and netbuf_free
    // destroys it by hand. Lock and ring are both set up before the size is tried, because a
    // failure there goes through netbuf_free.
    new (&b->lock) std::mutex();
    RingBuffer_init(&b->ring);
    if (!RingBuffer_setSize(&b->ring, size, 1)) {
        netbuf_free(b);
        return nullptr;
    }
    return b;
}

void netbuf_free(NetReceiveBuffer* b)
{
    if (b == nullptr) return;
    RingBuffer_deinit(&b->ring);
    b->lock.~mutex();
    vx_free(b);
}

// Returns with the lock held. NetReceiveBuffer_endWrite must follow on the same thread, even when
// nothing was written, and the other buffer calls would deadlock in between.
uint8_t* NetReceiveBuffer_beginWrite(NetReceiveBuffer* b, int32_t* capacity)
{
    b->lock.lock();
    // Offers no room until at least half the ring is free: of 1000 bytes, 400 free gives 0, while
    // 500 free gives the contiguous part.
    int32_t size = RingBuffer_getSize(&b->ring);
    *capacity = RingBuffer_getFreeSpace(&b->ring) * 2 < size ? 0 : RingBuffer_getContiguousFreeSpace(&b->ring);
    return RingBuffer_getWritePointer(&b->ring);
}

void NetReceiveBuffer_endWrite(NetReceiveBuffer* b, int32_t written)
{
    // Zero or a negative error result commits nothing, but the lock is still released.
    if (written > 0) RingBuffer_advanceWrite(&b->ring, written);
    b->lock.unlock();
}

void NetReceiveBuffer_clear(NetReceiveBuffer* b)
{
    std::lock_guard<std::mutex> lock(b->lock);
    RingBuffer_clear(&b->ring);
}

int32_t NetReceiveBuffer_getBytesAvailable(NetReceiveBuffer* b)
{
    std::lock_guard<std::mutex> lock(b->lock);
    return RingBuffer_getBytesAvailable(&b->ring);
}

// ---- forwards ----

int vx_network_runCommand(NetworkCommand command, void* data) { return net_runOwnedCommand(command, nullptr, data); }

// On a refusal made here neither command nor discard runs, so data stays with the caller.
int net_runOwnedCommand(NetworkCommand command, NetworkCommand discard, void* data)
{
    // What the closing connections' callbacks ask for must not start a new thread.
    if (__atomic_load_n(&net_switchingOff, __ATOMIC_ACQUIRE)) return -1;
    NetworkHost h = current();
    return h.runCommand ? h.runCommand(command, discard, data) : -1;
}

int network_bringUp(void)
{
    NetworkHost h = current();
    return h.bringUp ? h.bringUp() : kNetNoDevice;
}

namespace {
// One per thread: the reason must be read on the thread that tried to connect. Longer texts are
// cut to 95 characters.
thread_local char connectFailure[96];
}

void network_setConnectFailure(const char* reason)
{
    snprintf(connectFailure, sizeof connectFailure, "%s", reason ? reason : "");
}

const char* network_getConnectFailure(void) { return connectFailure; }

int network_openConnection(const char* name, int port, int useTLS, int connectTimeoutMs, NetReceiveBuffer* buffer)
{
    // Cleared first, so a failure without a reason does not show that of an earlier attempt.
    connectFailure[0] = '\0';
    if (__atomic_load_n(&net_switchingOff, __ATOMIC_ACQUIRE)) return kNetConnectionFailed;
    NetworkHost h = current();
    return h.openConnection ? h.openConnection(name, port, useTLS, connectTimeoutMs, buffer) : kNetConnectionFailed;
}

int network_closeConnection(int slot)
{
    NetworkHost h = current();
    return h.closeConnection ? h.closeConnection(slot) : kNetConnectionClosed;
}

int network_write(int slot, const void* bytes, int32_t length)
{
    NetworkHost h = current();
    return h.write ? h.write(slot, bytes, length) : kNetConnectionClosed;
}

void network_setDataCallback(int slot, NetworkCallback callback, void* arg)
{
    NetworkHost h = current();
    if (h.setDataCallback) h.setDataCallback(slot, callback, arg);
}

void network_setClosedCallback(int slot, NetworkCallback callback, void* arg)
{
    NetworkHost h = current();
    if (h.setClosedCallback) h.setClosedCallback(slot, callback, arg);
}

void network_receiveSpaceFreed(void) {}
void network_beforeTLSQuery(void) {}

// The flag goes up before the connections close, so that their callbacks cannot open new ones. It
// comes down only after the queue is reset, and networking can then be used again.
void network_switchOff(void)
{
    NetworkHost h = current();
    if (h.switchOff) h.switchOff();
    __atomic_store_n(&net_switchingOff, 1, __ATOMIC_RELEASE);
    TCPConnection_closeAll();
    // What the closing connections delivered is dropped with the queue.
    sysweb_reset();
    __atomic_store_n(&net_switchingOff, 0, __ATOMIC_RELEASE);
}

int network_scanWifi(int maxResults, network_ScanCallback callback, void* userdata)
{
    NetworkHost h = current();
    if (h.scanWifi) return h.scanWifi(maxResults, callback, userdata);
    // Without a host function the callback still runs, with null results, before -1 is returned.
    if (callback) callback(nullptr, userdata);
    return -1;
}

int network_connectToSSID(const char* ssid, const char* password, network_JoinCallback callback)
{
    NetworkHost h = current();
    if (h.connectToSSID) return h.connectToSSID(ssid, password, callback);
    if (callback) callback(0);
    return -1;
}

int network_disconnectWifi(void)
{
    NetworkHost h = current();
    return h.disconnectWifi ? h.disconnectWifi() : 0;
}

int network_isWifiConnected(void)
{
    NetworkHost h = current();
    return h.isWifiConnected ? h.isWifiConnected() : 0;
}

int network_isInternetReachable(void)
{
    NetworkHost h = current();
    // Without a host function the internet counts as reachable, so network_getStatus gives 2.
    return h.isInternetReachable ? h.isInternetReachable() : 1;
}

int network_getStatus(void)
{
    // 2 means the internet is reachable, 1 only Wi-Fi, 0 neither. Reachability is asked first, so
    // a device online without Wi-Fi also gives 2.
    if (network_isInternetReachable() != 0) return 2;
    return network_isWifiConnected() ? 1 : 0;
}

const char* network_getIPAddress(void) { return "0.0.0.0"; }
const char* network_getMACAddress(void) { return "00:00:00:00:00:00"; }

void network_log(int level, const char* fmt, ...)
{
    // Levels above 0 print only when VX_NET_TRACE is set in the environment; 0 and below always
    // print.
    if (level > 0 && !getenv("VX_NET_TRACE")) return;
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
}

void network_rememberJoinedNetwork(const char* ssid, const char* password)
{
    // The result of storing the password selects the entry to move, and the save comes last to
    // cover both changes.
    settings_moveSSIDToFront(settings_setWifiPassword(ssid, password));
    settings_save();
}
