// The seam to the application's network layer: one command thread, up to
// four host connections by slot, the simulated Wi-Fi and the reachability
// probe. The application installs a NetworkHost table at start and clears it
// at shutdown; tests install their own. Without a table every command is
// refused (-1) and the status is "not available".
#pragma once
#include <stdint.h>

#include "system/system_api_services.h"

#ifdef __cplusplus
extern "C" {
#endif

// A connection's receive ring: the network thread writes, the game thread
// (and the HTTP layer on the network thread) read; every access is under the
// buffer's own lock.
typedef struct NetReceiveBuffer NetReceiveBuffer;
// Network thread: the contiguous free run at the write position, locked
// until endWrite; capacity 0 (and still locked) when less than half is free.
uint8_t* NetReceiveBuffer_beginWrite(NetReceiveBuffer* b, int32_t* capacity);
void     NetReceiveBuffer_endWrite(NetReceiveBuffer* b, int32_t written);
void     NetReceiveBuffer_clear(NetReceiveBuffer* b);
int32_t  NetReceiveBuffer_getBytesAvailable(NetReceiveBuffer* b);

typedef void (*NetworkCommand)(void* data);
typedef void (*NetworkCallback)(void* arg);

typedef struct NetworkHost {
    // 0 queued, -1 no thread and none can be made. A command that is
    // dropped unrun gets discard(data) (when not null) after the thread ended.
    int  (*runCommand)(NetworkCommand command, NetworkCommand discard, void* data);
    int  (*bringUp)(void);
    // Stops the thread: queued commands dropped, host connections closed
    // without callbacks. Returns once the thread has ended (or, on the
    // network thread itself, once the stop is requested).
    void (*switchOff)(void);
    int  (*openConnection)(const char* host, int port, int useTLS, int connectTimeoutMs, NetReceiveBuffer* buffer);
    int  (*closeConnection)(int slot);
    int  (*write)(int slot, const void* bytes, int32_t length);
    void (*setDataCallback)(int slot, NetworkCallback callback, void* arg);
    void (*setClosedCallback)(int slot, NetworkCallback callback, void* arg);
    int  (*scanWifi)(int maxResults, network_ScanCallback callback, void* userdata);
    int  (*connectToSSID)(const char* ssid, const char* password, network_JoinCallback callback);
    int  (*disconnectWifi)(void);
    int  (*isWifiConnected)(void);
    int  (*isInternetReachable)(void);  // 0 reachable, 1 not
} NetworkHost;

// Copies the table; null removes it.
void network_setHost(const NetworkHost* host);

// The runtime's calls (forwards to the table).
int  vx_network_runCommand(NetworkCommand command, void* data);
int  network_bringUp(void);
int  network_openConnection(const char* host, int port, int useTLS, int connectTimeoutMs, NetReceiveBuffer* buffer);
int  network_closeConnection(int slot);
int  network_write(int slot, const void* bytes, int32_t length);
void network_setDataCallback(int slot, NetworkCallback callback, void* arg);
void network_setClosedCallback(int slot, NetworkCallback callback, void* arg);
// Why the last openConnection on this thread failed, when the layer can
// say more than its code (a certificate the TLS check refused); the layer
// sets it before it returns the failure, the runtime reads it right after.
void network_setConnectFailure(const char* reason);
const char* network_getConnectFailure(void);
void network_receiveSpaceFreed(void);
void network_beforeTLSQuery(void);
int  network_getStatus(void);  // 0 not connected, 1 connected, 2 not available
const char* network_getIPAddress(void);
const char* network_getMACAddress(void);
// Trace output: level 0 or less to standard output, the rest dropped.
void network_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The system step's half of the Wi-Fi join: stores the password of a
// matched network and saves the settings (game thread; queued by the host).
void network_rememberJoinedNetwork(const char* ssid, const char* password);

#ifdef __cplusplus
}
#endif
