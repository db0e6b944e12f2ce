// Internals shared by the runtime's network files: the receive buffer
// record, the buffer pool, the owned-command queueing and atomic field access.
#pragma once
#include "foundation/RingBuffer.h"
#include "system/web/network.h"
#include "system/web/network_host.h"

#include <mutex>

struct NetReceiveBuffer {
    RingBuffer ring;
    std::mutex lock;
    NetReceiveBuffer* poolNext;  // only while pooled
};

NetReceiveBuffer* netbuf_new(int32_t size);
void netbuf_free(NetReceiveBuffer* b);

// A buffer of the connection's size, from the pool or new (emptied); null
// when it cannot be allocated. Returns a buffer to the pool.
NetReceiveBuffer* netpool_take(int32_t size);
void netpool_put(NetReceiveBuffer* b);

// Queues command(data); when the command is dropped unrun (switch-off),
// discard(data) runs instead once the network thread has ended.
int net_runOwnedCommand(NetworkCommand command, NetworkCommand discard, void* data);

// The connection's receive buffer as the game thread sees it.
NetReceiveBuffer* tcp_buffer(TCPConnection* c);
void tcp_setBuffer(TCPConnection* c, NetReceiveBuffer* b);
// Puts c on the open list when it is not on it.
void tcp_addToOpenList(TCPConnection* c);
// Keeps why the open that just failed on this thread was refused.
void tcp_noteConnectFailure(TCPConnection* c);
// The core closed handler for host connections.
void tcp_onHostClosed(void* arg);
// Whether the running game may use a host (system games always may).
int net_mayConnect(const char* host, int port, int useTLS);
int net_isSystemGame(void);

template <typename T> inline T netLoad(const T& v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
template <typename T> inline void netStore(T& v, T x) { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }

// HTTP internals (network thread unless said).
void http_sendQuery(HTTPConnection* c);
void http_queryError(HTTPConnection* c, int code, int where);
void http_handleBody(HTTPConnection* c);
void http_onDataAvailable(void* arg);
void http_dropQueryReference(HTTPConnection* c);
void http_freeResponseHeaders(HTTPConnection* c);
// Schedules the waiting request to go once the game's callbacks for the
// response (or the failed query) have run; false when none waits.
bool http_followResponse(HTTPConnection* c);
// Forgets the last response (head, body framing, counts) before a request is sent.
void http_resetResponse(HTTPConnection* c);
// The system web queue forgets c, whose finish the switch-off dropped, and
// frees what its request owned (nothing for connections outside the queue).
void sysweb_finishDropped(HTTPConnection* c);
// Guards the two request records and the idle/started step of `state`.
extern std::mutex httpRequestMutex;
// Set while the switch-off closes every connection (no thread to queue on).
extern int net_switchingOff;
