// The network record of the C game interface with its HTTP and TCP tables.
// Each connection carries a game record (its userdata) holding the game's
// userdata and callbacks. The connection layer calls the runtime's adapters
// on the network thread; they only queue a deferred callback, so the game's
// callbacks run on the game thread before its next update. Header lines are
// collected on the network thread into the record's list under a lock; the
// game thread takes the whole list over before calling the game.
#include "gameapi/gameapi_internal.h"

#include "foundation/allocator.h"
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "system/permissions.h"

#include <mutex>

namespace {

// Allocated by gameapi_newRecord, so it lives until the next launch or shutdown and not merely as
// long as its connection. Since the record takes the connection's userdata slot, the game's own
// userdata is kept inside it.
struct TCPGameRecord {
    void* userdata;
    VXTCPClosedCallback closed;
};

// Both strings are heap copies owned by the line and neither is null once the line is in a list.
struct HeaderLine {
    char* name;
    char* value;
};

struct HTTPGameRecord {
    void* userdata;
    VXHTTPClosedCallback closed;
    VXHTTPHeaderCallback headerReceived;
    VXHTTPConnectionCallback headersRead;
    VXHTTPConnectionCallback requestData;
    VXHTTPConnectionCallback requestComplete;
    void* reserved;
    int32_t lineCount;   // under headerLock
    HeaderLine* lines;   // under headerLock
};
// With 8-byte pointers the seven leading pointers take 56 bytes, the count and its padding 8, and
// the list pointer 8, which makes 72. Adding or removing a field breaks the build here.
static_assert(sizeof(HTTPGameRecord) == 72, "the record games were built against");

// Guards every record's header list: written by the network thread,
// taken over by the game thread.
std::mutex headerLock;

// Answers null for a null connection as well as for one without a record, so callers need a single
// test.
TCPGameRecord* tcpRecord(TCPConnection* c) { return c ? (TCPGameRecord*)TCPConnection_getUserdata(c) : nullptr; }
HTTPGameRecord* httpRecord(HTTPConnection* c) { return c ? (HTTPGameRecord*)HTTPConnection_getUserdata(c) : nullptr; }

// ---- delivery on the game thread ----

enum EventKind { kTCPClosed, kHTTPClosed, kHTTPHeaders, kHTTPData, kHTTPComplete };
// The kind also tells which type the untyped connection pointer has: TCP for kTCPClosed, HTTP for
// the others.
struct Event {
    EventKind kind;
    void* connection;
};

// Frees the strings first, then the array that holds them. With a count of 0 the loop is skipped
// and the array pointer, possibly null, goes straight to vx_free.
void freeLines(HeaderLine* lines, int count)
{
    for (int i = 0; i < count; ++i) {
        vx_free(lines[i].name);
        vx_free(lines[i].value);
    }
    vx_free(lines);
}

// Lines still collected when the record goes (the game never got them).
void freeRecordLines(void* p)
{
    HTTPGameRecord* r = (HTTPGameRecord*)p;
    // The lock is needed here too, since the network thread may be adding a line. The list is then
    // reset, so a later look at it finds it empty.
    std::lock_guard<std::mutex> g(headerLock);
    freeLines(r->lines, r->lineCount);
    r->lines = nullptr;
    r->lineCount = 0;
}

void deliverHeaders(HTTPConnection* c, HTTPGameRecord* r)
{
    HeaderLine* lines;
    int count;
    {
        // Only the pointer swap happens under the lock. The mutex is not recursive and is shared
        // by all records, so holding it during the game's callbacks would stall the network thread
        // for as long as they run. Lines that arrive meanwhile start a new list.
        std::lock_guard<std::mutex> g(headerLock);
        lines = r->lines;
        count = r->lineCount;
        r->lines = nullptr;
        r->lineCount = 0;
    }
    for (int i = 0; i < count; ++i)
        if (r->headerReceived) r->headerReceived(c, lines[i].name, lines[i].value);
    // The game's name and value pointers end here, so a callback that wants to keep a text must
    // copy it. headersRead is called afterwards, once each taken line has been handed over.
    freeLines(lines, count);
    if (r->headersRead) r->headersRead(c);
}

void deliverEvent(const Event& e)
{
    if (e.kind == kTCPClosed) {
        TCPConnection* c = (TCPConnection*)e.connection;
        TCPGameRecord* r = tcpRecord(c);
        // The error is read at delivery, so it is the connection's state at that moment and not a
        // value saved when the event was queued.
        if (r && r->closed) r->closed(c, TCPConnection_getError(c));
        return;
    }
    HTTPConnection* c = (HTTPConnection*)e.connection;
    HTTPGameRecord* r = httpRecord(c);
    // Without a record there are no callbacks to find, so the event is dropped; deliver still
    // gives up its reference.
    if (r == nullptr) return;
    switch (e.kind) {
    case kHTTPClosed: if (r->closed) r->closed(c, HTTPConnection_getError(c)); break;
    case kHTTPHeaders: deliverHeaders(c, r); break;
    case kHTTPData: if (r->requestData) r->requestData(c); break;
    case kHTTPComplete: if (r->requestComplete) r->requestComplete(c); break;
    default: break;
    }
}

// Each queued event holds a reference, so a game that releases the
// connection before the queue runs still gets a live one (and its last
// callback).
int deliver(void* p)
{
    // The event is copied out and its memory freed before the game runs, which leaves just the
    // reference to settle afterwards.
    Event e = *(Event*)p;
    vx_free(p);
    deliverEvent(e);
    // Pairs with the retain in post, which uses the TCP call for HTTP connections too. It has to
    // come after the callback, as it may drop the last reference.
    TCPConnection_release((TCPConnection*)e.connection);
    return 0;
}

// Queues one event for the game thread. If memory runs out the event is lost without a word to the
// game.
void post(void* connection, EventKind kind)
{
    Event* e = (Event*)vx_malloc(sizeof(Event));
    if (e == nullptr) return;
    e->kind = kind;
    // Retained before queueing, because the game thread may run the callback, and release the
    // reference, before system_queueCallback has even returned here.
    e->connection = TCPConnection_retain((TCPConnection*)connection);
    // A negative result means the callback was not queued and deliver will not run, so the
    // reference and the event are given back here.
    if (system_queueCallback(deliver, e) < 0) {
        TCPConnection_release((TCPConnection*)connection);
        vx_free(e);
    }
}

// ---- adapters (network thread) ----

void tcpClosed(void* connection) { post(connection, kTCPClosed); }
void httpClosed(HTTPConnection* c) { post(c, kHTTPClosed); }

void headerReceived(HTTPConnection* c, const char* name, const char* value)
{
    HTTPGameRecord* r = httpRecord(c);
    if (r == nullptr) return;
    // The copies are made before taking the lock, to keep it short. A null name or value becomes
    // an empty string, so the game's callback does not receive null.
    char* n = vx_strdup(name ? name : "");
    char* v = vx_strdup(value ? value : "");
    std::lock_guard<std::mutex> g(headerLock);
    // Grows the list by one record: with two lines collected, room for three is requested. If a
    // copy or the growth fails, this line is dropped and the lines gathered so far stay valid,
    // since r->lines changes only on success.
    HeaderLine* grown = n && v ? (HeaderLine*)vx_realloc(r->lines, sizeof(HeaderLine) * (size_t)(r->lineCount + 1)) : nullptr;
    if (grown == nullptr) {
        vx_free(n);
        vx_free(v);
        return;
    }
    grown[r->lineCount++] = {n, v};
    r->lines = grown;
}

void headersRead(HTTPConnection* c, int)
{
    HTTPGameRecord* r = httpRecord(c);
    // Either callback is reason enough to post: the lines and the end of the headers are delivered
    // by the same event.
    if (r && (r->headerReceived || r->headersRead)) post(c, kHTTPHeaders);
}

int requestData(HTTPConnection* c, int, const uint8_t*, int, int)
{
    // Pausing before the post keeps one batch of data from queueing a stream of events. httpRead
    // lifts the pause, so a game that does not read is not called again for data.
    setResponseCallbackPaused(c, 1);  // told again once the game has read
    post(c, kHTTPData);
    return 0;
}

int requestComplete(HTTPConnection* c)
{
    post(c, kHTTPComplete);
    return 1;
}

// ---- TCP ----

int tcpRequestAccess(const char* server, int port, int useTLS, const char* purpose, VXAccessCallback callback,
                     void* userdata)
{
    return vx_requestTCPAccess(server, port, useTLS, purpose, callback, userdata);
}

TCPConnection* tcpNew(const char* server, int port, int useTLS)
{
    TCPConnection* c = TCPConnection_new(server, port, useTLS);
    if (c == nullptr) return nullptr;
    // No finalizer is given, as a TCP record owns no further memory. If the record cannot be
    // allocated the new connection is released, so the game gets both or null.
    TCPGameRecord* r = (TCPGameRecord*)gameapi_newRecord(sizeof(TCPGameRecord), nullptr);
    if (r == nullptr) {
        TCPConnection_release(c);
        return nullptr;
    }
    TCPConnection_setUserdata(c, r);
    return c;
}

void tcpSetUserdata(TCPConnection* c, void* userdata) { if (TCPGameRecord* r = tcpRecord(c)) r->userdata = userdata; }
void* tcpGetUserdata(TCPConnection* c) { TCPGameRecord* r = tcpRecord(c); return r ? r->userdata : nullptr; }
void tcpSetClosedCallback(TCPConnection* c, VXTCPClosedCallback callback)
{
    TCPGameRecord* r = tcpRecord(c);
    if (r == nullptr) return;
    r->closed = callback;
    // The connection is passed as the callback's own argument, because tcpClosed receives nothing
    // but that pointer.
    TCPConnection_setConnectionClosedCallback(c, tcpClosed, c);
}
size_t tcpBytesAvailable(TCPConnection* c)
{
    int n = c ? TCPConnection_getBytesAvailable(c) : 0;
    // A negative count would turn into a huge size_t, for example -1 into 18446744073709551615
    // with 64 bits, so it is reported as 0.
    return n > 0 ? (size_t)n : 0;
}
int tcpRead(TCPConnection* c, void* buffer, size_t length)
{
    // The layer takes an int. A request for 3000000000 bytes is cut to 2147483647 where a bare
    // cast would make it negative, so the game must expect less than it asked for.
    return TCPConnection_read(c, buffer, length > 0x7FFFFFFF ? 0x7FFFFFFF : (int)length);
}
int tcpWrite(TCPConnection* c, const void* buffer, size_t length) { return TCPConnection_write(c, buffer, (int64_t)length); }
size_t tcpSentBytesPending(TCPConnection* c)
{
    int n = c ? TCPConnection_getSentBytesPending(c) : 0;
    return n > 0 ? (size_t)n : 0;  // negative: an error
}

// ---- HTTP ----

int httpRequestAccess(const char* server, int port, int useTLS, const char* purpose, VXAccessCallback callback,
                      void* userdata)
{
    return vx_requestHTTPAccess(server, port, useTLS, purpose, callback, userdata);
}

HTTPConnection* httpNew(const char* server, int port, int useTLS)
{
    HTTPConnection* c = HTTPConnection_new(server, port, useTLS);
    if (c == nullptr) return nullptr;
    // The finalizer frees header lines that were collected but not delivered; the record's own
    // memory is freed by gameapi_freeRecords.
    HTTPGameRecord* r = (HTTPGameRecord*)gameapi_newRecord(sizeof(HTTPGameRecord), freeRecordLines);
    if (r == nullptr) {
        HTTPConnection_release(c);
        return nullptr;
    }
    HTTPConnection_setUserdata(c, r);
    // Installed for each new connection, and not when the game sets a callback, because header
    // lines too are delivered through this event.
    HTTPConnection_setHeadersReadCallback(c, headersRead);
    return c;
}

void httpSetUserdata(HTTPConnection* c, void* userdata) { if (HTTPGameRecord* r = httpRecord(c)) r->userdata = userdata; }
void* httpGetUserdata(HTTPConnection* c) { HTTPGameRecord* r = httpRecord(c); return r ? r->userdata : nullptr; }

int httpQuery(HTTPConnection* c, const char* method, const char* path, const char* headers, size_t headerLength,
              const char* body, size_t bodyLength)
{
    return HTTPConnection_query(c, method, path, headers, headerLength, body, bodyLength);
}
int httpGet(HTTPConnection* c, const char* path, const char* headers, size_t headerLength)
{
    // Goes through httpQuery with a null body of length 0.
    return httpQuery(c, "GET", path, headers, headerLength, nullptr, 0);
}
int httpPost(HTTPConnection* c, const char* path, const char* headers, size_t headerLength, const char* body,
             size_t bodyLength)
{
    return httpQuery(c, "POST", path, headers, headerLength, body, bodyLength);
}
size_t httpBytesAvailable(HTTPConnection* c)
{
    int n = c ? HTTPConnection_getBytesAvailable(c) : 0;
    return n > 0 ? (size_t)n : 0;
}
int httpRead(HTTPConnection* c, void* buffer, unsigned int length)
{
    int n = HTTPConnection_read(c, buffer, length > 0x7FFFFFFF ? 0x7FFFFFFF : (int)length);
    // Resumed after the read, whatever it returned, so that a failed or empty read does not leave
    // the connection paused for good.
    if (c) setResponseCallbackPaused(c, 0);
    return n;
}

void httpSetHeaderReceivedCallback(HTTPConnection* c, VXHTTPHeaderCallback callback)
{
    HTTPGameRecord* r = httpRecord(c);
    if (r == nullptr) return;
    r->headerReceived = callback;
    // From here on lines are collected. The game's function is looked up only at delivery, so a
    // null callback means the lines are gathered and freed unreported.
    HTTPConnection_setHeaderReceivedCallback(c, headerReceived);
}
void httpSetHeadersReadCallback(HTTPConnection* c, VXHTTPConnectionCallback callback)
{
    // Storing the function is enough, as httpNew has already installed the adapter.
    if (HTTPGameRecord* r = httpRecord(c)) r->headersRead = callback;
}
void httpSetRequestCallback(HTTPConnection* c, VXHTTPConnectionCallback callback)
{
    HTTPGameRecord* r = httpRecord(c);
    if (r == nullptr) return;
    // The game's callback is stored before the adapter is installed, so an event raised at once
    // already finds it. The setters around this one keep the same order.
    r->requestData = callback;
    HTTPConnection_setRequestCallback(c, requestData);
}
void httpSetRequestCompleteCallback(HTTPConnection* c, VXHTTPConnectionCallback callback)
{
    HTTPGameRecord* r = httpRecord(c);
    if (r == nullptr) return;
    r->requestComplete = callback;
    HTTPConnection_setRequestCompleteCallback(c, requestComplete);
}
void httpSetClosedCallback(HTTPConnection* c, VXHTTPClosedCallback callback)
{
    HTTPGameRecord* r = httpRecord(c);
    if (r == nullptr) return;
    r->closed = callback;
    HTTPConnection_setConnectionClosedCallback(c, httpClosed);
}

void setEnabled(int flag, void (*callback)(int error)) { net_setHostCallback(flag ? 1 : 0, callback); }

// Filled by position. The setters for headers read, request data and request complete share one
// signature, so swapping them compiles and the game's callbacks would then fire at the wrong
// moments.
const VXApiHTTP http = {
    httpRequestAccess,
    httpNew,
    HTTPConnection_retain,
    HTTPConnection_release,
    HTTPConnection_setConnectTimeout,
    HTTPConnection_setKeepAlive,
    HTTPConnection_setByteRange,
    httpSetUserdata,
    httpGetUserdata,
    httpGet,
    httpPost,
    httpQuery,
    HTTPConnection_getError,
    HTTPConnection_getProgress,
    HTTPConnection_getResponseStatus,
    httpBytesAvailable,
    HTTPConnection_setReadTimeout,
    HTTPConnection_setReadBufferSize,
    httpRead,
    HTTPConnection_close,
    httpSetHeaderReceivedCallback,
    httpSetHeadersReadCallback,
    httpSetRequestCallback,
    httpSetRequestCompleteCallback,
    httpSetClosedCallback,
};

// tcpBytesAvailable and tcpSentBytesPending also have the same signature, so their places need
// checking by eye against VXApiTCP.
const VXApiTCP tcp = {
    tcpRequestAccess,
    tcpNew,
    TCPConnection_retain,
    TCPConnection_release,
    TCPConnection_getError,
    TCPConnection_setConnectTimeout,
    tcpSetUserdata,
    tcpGetUserdata,
    TCPConnection_open,
    TCPConnection_close,
    tcpSetClosedCallback,
    TCPConnection_setReadTimeout,
    TCPConnection_setReadBufferSize,
    tcpBytesAvailable,
    tcpRead,
    tcpWrite,
    tcpSentBytesPending,
};

}  // namespace

// Slots 4 to 6 are filled for system games at every launch.
VXApiNetwork gameapi_network = {&http, &tcp, network_getStatus, setEnabled, nullptr, nullptr, nullptr};

// Test access to a record's collected header lines (count only).
int gameapi_pendingHeaderLines(HTTPConnection* c)
{
    HTTPGameRecord* r = httpRecord(c);
    if (r == nullptr) return 0;
    // Locked even for a plain read, as the network thread may be changing the count.
    std::lock_guard<std::mutex> g(headerLock);
    return r->lineCount;
}
