// TCPConnection: a game's TCP connection. The game thread creates, opens,
// writes, reads and closes; opening, writing and closing the host side run
// as commands on the network thread. Receive buffers are pooled by exact
// size. Every host callback that names a connection runs on the network
// thread, so the last release hands the record to a command there and no
// callback can reach a freed record.
#include "system/web/net_internal.h"
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "system/permissions.h"
#include "system/system.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"

#include <stdio.h>
#include <string.h>

namespace {
// Recursive because TCPConnection_closeAll runs closed callbacks with it held, and a callback that
// closes or releases a connection comes back to unlink and netpool_put on the same thread.
std::recursive_mutex listMutex;  // the open list and the pool
TCPConnection* openList = nullptr;
NetReceiveBuffer* pool = nullptr;
void (*enableCallback)(int) = nullptr;

// One pending open, holding a reference on conn until the answer is delivered or cannot be queued.
// It is allocated zeroed, so result 0 means no error so far.
struct OpenRequest {
    TCPConnection* conn;
    TCPOpenCallback callback;
    int32_t connectTimeout;
    void* userdata;
    int32_t result;
};

// Header and payload share one allocation: bytes[1] marks where the copied data starts, and the
// block is allocated large enough for length bytes from there.
struct WriteCommand {
    TCPConnection* conn;
    int32_t length;
    uint8_t bytes[1];
};

struct CloseCommand {
    TCPConnection* conn;  // retained: its closed handler runs when the host closes
    int32_t slot;
    NetReceiveBuffer* buffer;
};

// Walks the links rather than the nodes, so head and middle need no separate cases: with A, B, C
// and c = B, p ends at A's next field, which then points to C. A connection that is not listed is
// left alone, so close, release and the closed handler can each call this.
void unlink(TCPConnection* c)
{
    std::lock_guard<std::recursive_mutex> lock(listMutex);
    for (TCPConnection** p = &openList; *p; p = &(*p)->next) {
        if (*p == c) {
            *p = c->next;
            c->next = nullptr;
            return;
        }
    }
}

// Finalize comes first, while the host name and the buffer are still there for it to use. The
// record goes to vx_free, so it must come from the matching allocator.
void freeRecord(TCPConnection* c)
{
    if (c->finalize) c->finalize(c);
    netpool_put(tcp_buffer(c));
    vx_free(c->host);
    vx_free(c);
}

// The last reference of a connection that still has a host connection:
// detached and closed on the network thread, then freed there.
void disposeOnNetworkThread(void* data)
{
    TCPConnection* c = (TCPConnection*)data;
    int slot = netLoad(c->hostSlot);
    if (slot >= 0) {
        // Both callbacks are detached before the close, because the reference count is already
        // zero and closing must not call back into a record about to be freed.
        network_setClosedCallback(slot, nullptr, nullptr);
        network_setDataCallback(slot, nullptr, nullptr);
        network_closeConnection(slot);
    }
    freeRecord(c);
}

// The host connection is closed before its buffer is pooled. In the other order, another
// connection could take the buffer while this one can still fill it. The release comes after the
// close because the closed handler needs the record.
void runClose(void* data)
{
    CloseCommand* cmd = (CloseCommand*)data;
    network_closeConnection(cmd->slot);
    netpool_put(cmd->buffer);
    TCPConnection_release(cmd->conn);
    vx_free(cmd);
}

// Gives back the buffer and the reference that the command owned, without touching the host slot.
void dropClose(void* data)
{
    CloseCommand* cmd = (CloseCommand*)data;
    netpool_put(cmd->buffer);
    TCPConnection_release(cmd->conn);
    vx_free(cmd);
}

// Ends the request: runs the game's callback, then drops the reference taken in
// TCPConnection_open. The connection therefore stays valid throughout the callback, even if the
// callback releases the game's own reference.
int deliverOpen(void* data)
{
    OpenRequest* r = (OpenRequest*)data;
    if (r->callback) r->callback(r->conn, r->result, r->userdata);
    TCPConnection_release(r->conn);
    vx_free(r);
    return 0;
}

void runOpen(void* data)
{
    OpenRequest* r = (OpenRequest*)data;
    TCPConnection* c = r->conn;
    // The buffer must exist before the host connection opens, since network_openConnection is
    // handed it. A buffer left from an earlier open is used again.
    if (tcp_buffer(c) == nullptr) {
        NetReceiveBuffer* b = netpool_take(c->readBufferSize);
        if (b == nullptr) r->result = kNetOutOfMemory;
        else tcp_setBuffer(c, b);
    }
    // With a slot already held, nothing is opened and result stays 0, so opening an open
    // connection reports success.
    if (r->result == 0 && netLoad(c->hostSlot) < 0) {
        network_bringUp();
        int slot = network_openConnection(c->host, c->port, c->useTLS, r->connectTimeout, tcp_buffer(c));
        if (slot >= 0) {
            // The closing flag is cleared before the slot is published, so a thread that sees the
            // new slot does not find the flag of an earlier close still set.
            netStore(c->closing, (uint8_t)0);
            netStore(c->hostSlot, (int32_t)slot);
            tcp_addToOpenList(c);
            network_setClosedCallback(slot, tcp_onHostClosed, c);
        } else {
            r->result = slot;
            tcp_noteConnectFailure(c);
        }
    }
    netStore(c->lastError, r->result);
    // On success the request now belongs to deliverOpen. On failure nobody else will free it, so
    // it ends here and the outcome can be read from lastError alone.
    if (system_queueCallback(deliverOpen, r) < 0) {
        TCPConnection_release(c);
        vx_free(r);
    }
}

// A switch-off drops the open before it ran: the game still gets its answer.
void dropOpen(void* data)
{
    OpenRequest* r = (OpenRequest*)data;
    r->result = kNetConnectionFailed;
    netStore(r->conn->lastError, r->result);
    if (system_queueCallback(deliverOpen, r) < 0) {
        TCPConnection_release(r->conn);
        vx_free(r);
    }
}

void runWrite(void* data)
{
    WriteCommand* w = (WriteCommand*)data;
    TCPConnection* c = w->conn;
    int slot = netLoad(c->hostSlot);
    // The slot is looked up when the command runs, not when it was queued, so a write overtaken by
    // a close ends as kNetConnectionClosed.
    int n = slot < 0 ? kNetConnectionClosed : network_write(slot, w->bytes, w->length);
    // Falls by what the host reports as written: with 300 pending and n = 100, 200 remain.
    if (n >= 0) __atomic_sub_fetch(&c->bytesPendingSend, n, __ATOMIC_ACQ_REL);
    else netStore(c->lastError, (int32_t)n);
    TCPConnection_release(c);
    vx_free(w);
}

void dropWrite(void* data)
{
    WriteCommand* w = (WriteCommand*)data;
    TCPConnection_release(w->conn);
    vx_free(w);
}

// The result code travels inside the pointer itself, so there is nothing to free. The callback is
// looked up at delivery, so a later net_setHostCallback decides who receives it.
int deliverEnable(void* data)
{
    void (*cb)(int) = __atomic_load_n(&enableCallback, __ATOMIC_ACQUIRE);
    if (cb) cb((int)(intptr_t)data);
    return 0;
}

// The data pointer is just a flag: non-null brings the network up and reports the code, null
// switches it off without a report.
void runSwitch(void* data)
{
    if (data != nullptr) {
        int code = network_bringUp();
        system_queueCallback(deliverEnable, (void*)(intptr_t)code);
    } else {
        network_switchOff();
    }
}
}  // namespace

// ---- pool ----

NetReceiveBuffer* netpool_take(int32_t size)
{
    {
        std::lock_guard<std::recursive_mutex> lock(listMutex);
        for (NetReceiveBuffer** p = &pool; *p; p = &(*p)->poolNext) {
            // The size is read from the ring itself, so a buffer resized by
            // TCPConnection_setReadBufferSize is found under its new size. With 4096 and 65536
            // pooled, a request for 65536 skips the first, and one for 8192 gets a new buffer.
            if (RingBuffer_getSize(&(*p)->ring) == size) {
                NetReceiveBuffer* b = *p;
                *p = b->poolNext;
                b->poolNext = nullptr;
                RingBuffer_clear(&b->ring);
                return b;
            }
        }
    }
    // The inner block has ended, so the allocation happens without holding the list lock.
    return netbuf_new(size);
}

// Takes ownership; the caller must not use the buffer afterwards. Old contents stay in it until
// netpool_take clears them. Null is ignored, so connections that never had a buffer need no check.
void netpool_put(NetReceiveBuffer* b)
{
    if (b == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(listMutex);
    b->poolNext = pool;
    pool = b;
}

NetReceiveBuffer* tcp_buffer(TCPConnection* c) { return netLoad(c->receiveBuffer); }
void tcp_setBuffer(TCPConnection* c, NetReceiveBuffer* b) { netStore(c->receiveBuffer, b); }

void tcp_addToOpenList(TCPConnection* c)
{
    std::lock_guard<std::recursive_mutex> lock(listMutex);
    TCPConnection** p = &openList;
    for (; *p; p = &(*p)->next)
        if (*p == c) return;
    // The loop has stopped at the empty link at the end, so c is appended there. Its own next must
    // be null first, or the list would run on into stale links.
    c->next = nullptr;
    *p = c;
}

void tcp_onHostClosed(void* arg)
{
    TCPConnection* c = (TCPConnection*)arg;
    // The slot and the pending count are reset before the game's callback, so the callback already
    // sees the connection as closed.
    netStore(c->hostSlot, (int32_t)-1);
    netStore(c->bytesPendingSend, (int32_t)0);
    if (c->closedCallback) c->closedCallback(c->closedCallbackArg);
    unlink(c);
}

namespace {
int (*systemGameCheck)(void) = nullptr;
}

void net_setSystemGameCheck(int (*check)(void)) { __atomic_store_n(&systemGameCheck, check, __ATOMIC_RELEASE); }

int net_isSystemGame(void)
{
    if (int (*check)(void) = __atomic_load_n(&systemGameCheck, __ATOMIC_ACQUIRE)) return check();
    const char* p = system_getGamePath();
    // An installed check decides first; the path is the fallback. The trailing slash is part of
    // the eight compared characters, so "/System/A" matches and "/Systems/A" does not. Having no
    // game path counts as a system game.
    return p == nullptr || strncmp(p, "/System/", 8) == 0;
}

int net_mayConnect(const char* host, int port, int useTLS)
{
    return net_isSystemGame() || permissions_checkNetworkAccess(kPermissionNetwork, host, port, useTLS) == kPermissionAllowed;
}

// ---- creation and references ----

void TCPConnection_init(TCPConnection* c, const char* host, int port, int useTLS)
{
    // Sets just the fields whose start value is not zero, so the record must arrive zeroed. A
    // failed host copy is not reported here; the caller has to check c->host.
    c->refcount = 1;
    // Slot 0 is a valid host slot, so -1 stands for none.
    c->hostSlot = -1;
    c->host = vx_strdup(host ? host : "");
    c->port = port;
    c->useTLS = useTLS ? 1 : 0;
    c->connectTimeout = 5000;
    c->readTimeout = 1000;
    c->readBufferSize = 65536;
}

TCPConnection* TCPConnection_new(const char* host, int port, int useTLS)
{
    TCPConnection* c = (TCPConnection*)vx_calloc(1, sizeof(TCPConnection));
    if (c == nullptr) return nullptr;
    TCPConnection_init(c, host, port, useTLS);
    if (c->host == nullptr) {
        vx_free(c);
        return nullptr;
    }
    return c;
}

TCPConnection* TCPConnection_retain(TCPConnection* c)
{
    if (c) __atomic_add_fetch(&c->refcount, 1, __ATOMIC_ACQ_REL);
    return c;
}

// The atomic decrement returns the new count, so exactly one caller sees zero and goes on to
// dispose of the record.
void TCPConnection_release(TCPConnection* c)
{
    if (c == nullptr || __atomic_sub_fetch(&c->refcount, 1, __ATOMIC_ACQ_REL) != 0) return;
    unlink(c);
    // A live host connection can still call back with c, so the record goes to the network thread.
    // If the command is refused or dropped, the record is freed without closing the slot.
    if (netLoad(c->hostSlot) >= 0 &&
        net_runOwnedCommand(disposeOnNetworkThread, [](void* d) { freeRecord((TCPConnection*)d); }, c) == 0)
        return;
    freeRecord(c);
}

// ---- settings and queries ----

int TCPConnection_getError(TCPConnection* c) { return netLoad(c->lastError); }

namespace {
std::mutex failureMutex;  // the failure texts: written on the network thread, read on the game's
}

void tcp_noteConnectFailure(TCPConnection* c)
{
    std::lock_guard<std::mutex> lock(failureMutex);
    snprintf(c->failure, sizeof c->failure, "%s", network_getConnectFailure());
}

const char* TCPConnection_describeError(TCPConnection* c, int code, char* buffer, int size)
{
    // Without room for even the terminator, a constant empty string is returned instead of the
    // buffer. Longer texts are cut to size by snprintf.
    if (buffer == nullptr || size <= 0) return "";
    std::lock_guard<std::mutex> lock(failureMutex);
    // The stored reason is added for kNetConnectionFailed alone, and then only if one was
    // recorded; other codes give the plain error string.
    if (code == kNetConnectionFailed && c != nullptr && c->failure[0] != '\0')
        snprintf(buffer, (size_t)size, "%s: %s", net_getErrorString(code), c->failure);
    else
        snprintf(buffer, (size_t)size, "%s", net_getErrorString(code));
    return buffer;
}
// Copied into the request by TCPConnection_open, so a change affects later opens and not one
// already queued.
void TCPConnection_setConnectTimeout(TCPConnection* c, int ms) { c->connectTimeout = ms; }
void TCPConnection_setReadTimeout(TCPConnection* c, int ms) { c->readTimeout = ms; }

// Unread bytes are discarded when a buffer exists. Without one, the size is used when the next
// open takes a buffer. Zero and negative sizes are ignored.
void TCPConnection_setReadBufferSize(TCPConnection* c, int bytes)
{
    if (bytes <= 0) return;
    c->readBufferSize = bytes;
    NetReceiveBuffer* b = tcp_buffer(c);
    if (b) {
        std::lock_guard<std::mutex> lock(b->lock);
        RingBuffer_setSize(&b->ring, bytes, 1);
        RingBuffer_clear(&b->ring);
    }
}

int TCPConnection_getBytesAvailable(TCPConnection* c)
{
    NetReceiveBuffer* b = tcp_buffer(c);
    return b ? NetReceiveBuffer_getBytesAvailable(b) : 0;
}

int TCPConnection_getSentBytesPending(TCPConnection* c) { return netLoad(c->bytesPendingSend); }
void* TCPConnection_getUserdata(TCPConnection* c) { return c->userdata; }
void TCPConnection_setUserdata(TCPConnection* c, void* userdata) { c->userdata = userdata; }

void TCPConnection_setConnectionClosedCallback(TCPConnection* c, TCPCallback callback, void* arg)
{
    c->closedCallback = callback;
    c->closedCallbackArg = arg;
    int slot = netLoad(c->hostSlot);
    // The host is given tcp_onHostClosed, not the game's callback, so that the slot and open list
    // are updated too. Before an open the callback is just stored, and runOpen registers the
    // handler.
    if (slot >= 0) network_setClosedCallback(slot, tcp_onHostClosed, c);
}

// The callback goes straight to the host slot and is not kept in the record, so a call made while
// there is no slot has no effect.
void TCPConnection_setDataAvailableCallback(TCPConnection* c, TCPCallback callback, void* arg)
{
    int slot = netLoad(c->hostSlot);
    if (slot >= 0) network_setDataCallback(slot, callback, arg);
}

// ---- open, write, read, close ----

int TCPConnection_open(TCPConnection* c, TCPOpenCallback callback, void* userdata)
{
    if (!net_mayConnect(c->host, c->port, c->useTLS)) return kNetPermissionDenied;
    OpenRequest* r = (OpenRequest*)vx_calloc(1, sizeof(OpenRequest));
    if (r == nullptr) return kNetOutOfMemory;
    r->conn = TCPConnection_retain(c);
    r->callback = callback;
    r->connectTimeout = c->connectTimeout;
    r->userdata = userdata;
    int queued = net_runOwnedCommand(runOpen, dropOpen, r);
    if (queued != 0) {
        TCPConnection_release(c);
        vx_free(r);
    }
    return queued;
}

int TCPConnection_write(TCPConnection* c, const void* bytes, int64_t length)
{
    if (netLoad(c->hostSlot) < 0) return kNetConnectionClosed;
    // Keeps header plus payload within a signed 32-bit size. With a 16-byte WriteCommand the
    // largest length is 2147483631.
    if (length < 0 || length > 2147483647 - (int64_t)sizeof(WriteCommand)) return kNetWriteError;
    WriteCommand* w = (WriteCommand*)vx_malloc(sizeof(WriteCommand) + (size_t)length);
    if (w == nullptr) return kNetOutOfMemory;
    w->conn = TCPConnection_retain(c);
    w->length = (int32_t)length;
    if (length > 0) memcpy(w->bytes, bytes, (size_t)length);
    // Counted before queueing, because the network thread may run the write and subtract its bytes
    // before this function continues. A refused command takes the count back below.
    __atomic_add_fetch(&c->bytesPendingSend, (int32_t)length, __ATOMIC_ACQ_REL);
    int queued = net_runOwnedCommand(runWrite, dropWrite, w);
    if (queued != 0) {
        __atomic_sub_fetch(&c->bytesPendingSend, (int32_t)length, __ATOMIC_ACQ_REL);
        TCPConnection_release(c);
        vx_free(w);
        return queued;
    }
    // This is the number of bytes queued, not sent; a later failure shows up in lastError. The
    // data was copied, so the caller may reuse its memory at once.
    return (int)length;
}

int TCPConnection_read(TCPConnection* c, void* destination, int length)
{
    NetReceiveBuffer* b = tcp_buffer(c);
    int n = 0;
    if (b != nullptr && length > 0) {
        std::lock_guard<std::mutex> lock(b->lock);
        int available = RingBuffer_getBytesAvailable(&b->ring);
        // A short read is normal: asking for 100 with 40 buffered returns 40. A null destination
        // discards that many bytes instead.
        n = length < available ? length : available;
        if (n > 0) {
            if (destination == nullptr) RingBuffer_advanceRead(&b->ring, n);
            else RingBuffer_read(&b->ring, destination, n);
        }
    }
    // The closed state is checked only when nothing was read, so bytes that arrived before the
    // host closed can still be drained before kNetConnectionClosed is returned.
    if (n == 0) return netLoad(c->hostSlot) < 0 ? kNetConnectionClosed : 0;
    if (netLoad(c->hostSlot) >= 0) network_receiveSpaceFreed();
    return n;
}

int TCPConnection_close(TCPConnection* c)
{
    netStore(c->closing, (uint8_t)1);
    netStore(c->bytesPendingSend, (int32_t)0);
    NetReceiveBuffer* b = tcp_buffer(c);
    tcp_setBuffer(c, nullptr);
    // The exchange takes the slot in one step, so of two concurrent closes only one gets it and
    // queues the host close.
    int slot = __atomic_exchange_n(&c->hostSlot, -1, __ATOMIC_ACQ_REL);
    bool handed = false;
    if (slot >= 0) {
        // The buffer stays with the host connection until it is closed.
        CloseCommand* cmd = (CloseCommand*)vx_malloc(sizeof(CloseCommand));
        if (cmd != nullptr) {
            cmd->conn = TCPConnection_retain(c);
            cmd->slot = slot;
            cmd->buffer = b;
            handed = net_runOwnedCommand(runClose, dropClose, cmd) == 0;
            if (!handed) {
                // Undoes the retain above without the disposal path; the caller's own reference
                // keeps the count above zero.
                __atomic_sub_fetch(&c->refcount, 1, __ATOMIC_ACQ_REL);
                vx_free(cmd);
            }
        }
    }
    // Without a queued command the buffer is still owned here. Otherwise runClose or dropClose
    // pools it.
    if (!handed) netpool_put(b);
    unlink(c);
    return 0;
}

// Leaves the slot, buffer and list entry alone; tcp_onHostClosed updates the connection when the
// host reports the close. Once TCPConnection_close has begun, there is nothing to do and 0 is
// returned.
int TCPConnection_closeHostNow(TCPConnection* c)
{
    if (netLoad(c->closing)) return 0;
    int slot = netLoad(c->hostSlot);
    return slot < 0 ? kNetConnectionClosed : network_closeConnection(slot);
}

// ---- in-place access for the HTTP layer ----

int TCPConnection_findByte(TCPConnection* c, uint8_t byte)
{
    NetReceiveBuffer* b = tcp_buffer(c);
    if (b == nullptr) return -1;
    std::lock_guard<std::mutex> lock(b->lock);
    return RingBuffer_findByte(&b->ring, byte);
}

// The lock covers the lookup but not the use of the pointer. Read no more than
// TCPConnection_getContiguousBytesAvailable reports, and finish with the bytes before
// TCPConnection_consume releases their space.
const uint8_t* TCPConnection_getReadPointer(TCPConnection* c)
{
    NetReceiveBuffer* b = tcp_buffer(c);
    if (b == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(b->lock);
    return RingBuffer_getReadPointer(&b->ring);
}

int TCPConnection_getContiguousBytesAvailable(TCPConnection* c)
{
    NetReceiveBuffer* b = tcp_buffer(c);
    if (b == nullptr) return 0;
    std::lock_guard<std::mutex> lock(b->lock);
    return RingBuffer_getContiguousBytesAvailable(&b->ring);
}

// Passes n on without limiting it to what is buffered, unlike TCPConnection_read, so callers must
// consume only bytes they have seen.
void TCPConnection_consume(TCPConnection* c, int n)
{
    NetReceiveBuffer* b = tcp_buffer(c);
    if (b == nullptr || n <= 0) return;
    {
        std::lock_guard<std::mutex> lock(b->lock);
        RingBuffer_advanceRead(&b->ring, n);
    }
    // Told after the ring lock is released, so that the host can take the lock to refill the freed
    // space.
    if (netLoad(c->hostSlot) >= 0) network_receiveSpaceFreed();
}

// ---- switch and teardown ----

void TCPConnection_closeAll(void)
{
    std::lock_guard<std::recursive_mutex> lock(listMutex);
    while (openList != nullptr) {
        TCPConnection* c = openList;
        // Each connection is taken off before its callback, and the head is read afresh every
        // round, so callbacks may close or release other listed connections without upsetting the
        // loop.
        openList = c->next;
        c->next = nullptr;
        netStore(c->hostSlot, (int32_t)-1);
        netStore(c->bytesPendingSend, (int32_t)0);
        if (c->closedCallback) c->closedCallback(c->closedCallbackArg);
    }
    // The pool is emptied last because the callbacks above can still return buffers to it.
    while (pool != nullptr) {
        NetReceiveBuffer* b = pool;
        pool = b->poolNext;
        netbuf_free(b);
    }
}

int TCPConnection_openCount(void)
{
    std::lock_guard<std::recursive_mutex> lock(listMutex);
    int n = 0;
    for (TCPConnection* c = openList; c; c = c->next) ++n;
    return n;
}

int net_setHostCallback(int enable, void (*callback)(int code))
{
    // Stored before the command is queued, so that deliverEnable finds this callback however soon
    // it runs.
    __atomic_store_n(&enableCallback, callback, __ATOMIC_RELEASE);
    return vx_network_runCommand(runSwitch, enable ? (void*)1 : nullptr);
}
