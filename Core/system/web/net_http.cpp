// HTTPConnection, request side: the record, queued requests, connecting,
// writing the request and ending a query. Requests are set up on the game
// thread; everything after runs on the network thread. The device token is
// only sent by trusted connections (the runtime's own, a system game's) to
// the service host, and only over TLS, which is always verified.
#include "system/web/net_internal.h"
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "system/device_identity.h"
#include "foundation/allocator.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

// Builds an HTTP/1.1 request from a record, sends it over a host connection and winds the query
// down when sending fails or the connection closes. HTTPConnection_query fills the record and
// queues startQuery, which leads through http_sendQuery and sendRequest to state 4, where the
// response code takes over; a close comes back through onTCPClosed to finishRequest. This mutex is
// held while the current or the waiting request is filled or swapped, since both threads reach
// them. Two references keep the connection alive meanwhile: one for the query, marked by
// queryHeld, and one for the open host connection.
std::mutex httpRequestMutex;

namespace {
// Copies exactly n bytes, embedded zeros included, so a binary body survives; the added terminator
// is not part of the length the record stores.
char* copyText(const char* s, size_t n)
{
    char* t = (char*)vx_malloc(n + 1);
    if (t == nullptr) return nullptr;
    if (n) memcpy(t, s, n);
    t[n] = '\0';
    return t;
}

void freeRequest(HTTPRequest* r)
{
    vx_free(r->method);
    vx_free(r->path);
    // Header blocks may hold the device token.
    if (r->headers) vx_secureZero(r->headers, (size_t)r->headersLength);
    vx_free(r->headers);
    vx_free(r->body);
    // The byte range outlives the wipe because it is set before the query, and fillRequest clears
    // the record first; without this the range would be lost before it is sent.
    int32_t start = r->rangeStart, end = r->rangeEnd;
    memset(r, 0, sizeof *r);
    r->rangeStart = start;
    r->rangeEnd = end;
}

// 0, or -22 when a copy fails (the record is then empty).
int fillRequest(HTTPRequest* r, const char* method, const char* path, const char* headers, uint64_t headersLength,
                const char* body, uint64_t bodyLength)
{
    freeRequest(r);
    // A filled record therefore has a path that is not null, and that is how a waiting request is
    // told from an empty slot.
    if (path == nullptr || path[0] == '\0') path = "/";
    if (headers == nullptr) headersLength = 0;
    r->method = vx_strdup(method ? method : "GET");
    r->path = vx_strdup(path);
    r->headers = headersLength ? copyText(headers, (size_t)headersLength) : nullptr;
    r->headersLength = headersLength;
    r->body = bodyLength && body ? copyText(body, (size_t)bodyLength) : nullptr;
    // The length is kept even when body is null: sendRequest then announces it and asks the body
    // provider for the bytes. That is also why the check below treats a null body as a failure
    // only if one was passed in.
    r->bodyLength = bodyLength;
    if (!r->method || !r->path || (headersLength && !r->headers) || (bodyLength && body && !r->body)) {
        freeRequest(r);
        return kNetOutOfMemory;
    }
    return 0;
}

// Frees what the HTTP part owns once the last reference is gone. The cast, like the one in
// HTTPConnection_retain, relies on tcp being the first member of HTTPConnection.
void finalize(TCPConnection* tcp)
{
    HTTPConnection* c = (HTTPConnection*)tcp;
    network_log(1, "freeing connection %p\n", (void*)c);
    freeRequest(&c->request);
    freeRequest(&c->waitingRequest);
    vx_free(c->location);
    http_freeResponseHeaders(c);
}

HTTPConnection* make(const char* server, int port, int useTLS, int trusted)
{
    HTTPConnection* c = (HTTPConnection*)vx_calloc(1, sizeof(HTTPConnection));
    if (c == nullptr) return nullptr;
    TCPConnection_init(&c->tcp, server, port, useTLS);
    if (c->tcp.host == nullptr) {
        vx_free(c);
        return nullptr;
    }
    c->tcp.finalize = finalize;
    c->trusted = trusted ? 1 : 0;
    return c;
}

// States: 0 no query, 1 queued or connecting, 2 host connection open, 3 sending, 4 awaiting the
// response head, 5 reading the body, 6 response over.
int state(HTTPConnection* c) { return netLoad(c->state); }
void setState(HTTPConnection* c, int s) { netStore(c->state, (int32_t)s); }

void runComplete(HTTPConnection* c)
{
    if (c->requestCompleteCallback) c->requestCompleteCallback(c);
}

// First step on the network thread. If the network cannot come up there is no host connection
// whose close could end the query, so the completion callback, the return to state 0 and the
// release of the query's reference all happen here.
void startQuery(void* data)
{
    HTTPConnection* c = (HTTPConnection*)data;
    network_log(2, "--> startQuery\n");
    int up = network_bringUp();
    if (up != 0) {
        netStore(c->tcp.lastError, (int32_t)up);
        netStore(c->aborted, (uint8_t)1);
        TCPConnection_close(&c->tcp);
        runComplete(c);
        setState(c, 0);
        http_dropQueryReference(c);
        return;
    }
    if (c->tcp.useTLS) network_beforeTLSQuery();
    http_sendQuery(c);
}

// Stands in for startQuery when the queued command is dropped: it frees the connection for another
// query and gives back the reference, without calling the game.
void dropStart(void* data)
{
    HTTPConnection* c = (HTTPConnection*)data;
    setState(c, 0);
    http_dropQueryReference(c);
}

// Appends printf output to a growing text; false when memory ran out.
struct Text {
    char* data = nullptr;
    size_t length = 0, capacity = 0;
    ~Text() { vx_free(data); }
    bool add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, fmt);
        va_list copy;
        va_copy(copy, args);
        // The first pass only measures. It runs on a copy because vsnprintf uses up the argument
        // list, which the second pass needs again.
        int n = vsnprintf(nullptr, 0, fmt, copy);
        va_end(copy);
        // One byte more than the text, for the terminator vsnprintf writes; length leaves it out,
        // so the next add overwrites it.
        bool ok = n >= 0 && reserve(length + (size_t)n + 1);
        if (ok) {
            vsnprintf(data + length, (size_t)n + 1, fmt, args);
            length += (size_t)n;
        }
        va_end(args);
        return ok;
    }
    bool reserve(size_t n)
    {
        if (n <= capacity) return true;
        // Doubles from 256: an empty text that needs 600 bytes goes 256, 512, 1024. A failed
        // realloc leaves the old data and capacity in place.
        size_t cap = capacity ? capacity * 2 : 256;
        while (cap < n) cap *= 2;
        char* p = (char*)vx_realloc(data, cap);
        if (p == nullptr) return false;
        data = p;
        capacity = cap;
        return true;
    }
};

bool hasAuthorization(const HTTPRequest* r)
{
    if (r->headers == nullptr || r->headersLength < 14) return false;
    const char* h = r->headers;
    // Matches only at the start of a line, so "X-Authorization:" does not count. The bound keeps
    // the 14 compared bytes inside the block, which is measured by its length and not by a
    // terminator.
    for (uint64_t i = 0; i + 14 <= r->headersLength; ++i)
        if ((i == 0 || h[i - 1] == '\n') && strncasecmp(h + i, "Authorization:", 14) == 0) return true;
    return false;
}

// Writes the opening lines, the caller's header block as it stands, the closing lines and then the
// body. Returns 0 or a negative error; a body provider that gives up also yields 0, with aborted
// set for http_sendQuery to find.
int sendRequest(HTTPConnection* c)
{
    netStore(c->responseKeepAlive, (uint8_t)0);
    setState(c, 3);
    int slot = netLoad(c->tcp.hostSlot);
    HTTPRequest* r = &c->request;
    int defaultPort = c->tcp.useTLS ? 443 : 80;
    Text t;
    bool ok = t.add("%s %s HTTP/1.1\r\n", r->method, r->path);
    // The port is named only when it is not the scheme's default: with TLS, 443 gives just the
    // host, while 8443 gives "host:8443".
    if (ok && (c->tcp.port == 0 || c->tcp.port == defaultPort)) ok = t.add("Host: %s\r\n", c->tcp.host);
    else if (ok) ok = t.add("Host: %s:%d\r\n", c->tcp.host, c->tcp.port);
    ok = ok && t.add("User-Agent: Vantorix/%s\r\n", "Sim");
    // An Authorization line in the request's own headers takes precedence. The trusted flag is
    // read at each sending because a redirect to another host may have cleared it.
    if (ok && c->trusted && c->tcp.useTLS && kova_isServiceHost(c->tcp.host, r->path) && !hasAuthorization(r)) {
        char* token = system_copyAccessToken();
        if (token != nullptr) {
            ok = t.add("Authorization: Token %s\r\n", token);
            memset(token, 0, strlen(token));
            free(token);
        }
    }
    if (!ok) return kNetOutOfMemory;
    int n = network_write(slot, t.data, (int32_t)t.length);
    if (t.data) memset(t.data, 0, t.length);  // it may hold the token
    // The same buffer is filled again from its start with the closing lines.
    t.length = 0;
    if (n < 0) return n;
    if (r->headersLength) {
        n = network_write(slot, r->headers, (int32_t)r->headersLength);
        if (n < 0) return n;
    }
    if (r->bodyLength) ok = t.add("Content-Length: %llu\r\n", (unsigned long long)r->bodyLength);
    else ok = t.add(c->keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
    {
        // HTTPConnection_setByteRange may write both ends from the game thread, so they are read
        // as a pair. Start 100 and end 199 ask for 100 bytes, as both ends count; clearing the end
        // makes the range serve one sending only.
        std::lock_guard<std::mutex> lock(httpRequestMutex);
        if (ok && r->rangeEnd > 0) ok = t.add("Range: bytes=%i-%i\r\n", r->rangeStart, r->rangeEnd);
        r->rangeEnd = 0;
    }
    ok = ok && t.add("\r\n");
    if (!ok) return kNetOutOfMemory;
    n = network_write(slot, t.data, (int32_t)t.length);
    if (n < 0) return n;
    if (r->bodyLength == 0) return 0;
    if (r->body != nullptr) {
        n = network_write(slot, r->body, (int32_t)r->bodyLength);
        return n < 0 ? n : 0;
    }
    // One buffer for all connections, which works because requests are sent on the network thread
    // alone.
    static uint8_t part[4096];
    for (uint64_t sent = 0; sent < r->bodyLength;) {
        int got = c->bodyProvider ? c->bodyProvider(c, part, (int)sizeof part, (int)sent) : 0;
        if (got <= 0) {
            netStore(c->aborted, (uint8_t)1);
            return 0;
        }
        // The provider is always offered the full 4096 bytes, so its last piece may overshoot the
        // announced length: of a 5000-byte body 904 remain after the first full piece, and the
        // rest is cut off.
        if ((uint64_t)got > r->bodyLength - sent) got = (int)(r->bodyLength - sent);
        n = network_write(slot, part, got);
        if (n < 0) return n;
        sent += (uint64_t)got;
    }
    return 0;
}

void finishRequest(void* data)
{
    HTTPConnection* c = (HTTPConnection*)data;
    int s = state(c);
    network_log(2, "finishHTTPRequest %p, state=%i\n", (void*)c, s);
    // Bytes that arrived before the close still count, and a body without a length ends just here.
    // The call can change the state, so the code below loads it afresh instead of using s.
    if (s == 4 || s == 5) http_handleBody(c);
    if (c->reconnecting || netLoad(c->tcp.hostSlot) >= 0) {
        // A redirect dropped this host connection, or the last of its
        // response started the waiting request on a new one: only the old
        // connection's reference goes.
        c->reconnecting = 0;
        HTTPConnection_release(c);
        return;
    }
    if (state(c) == 6) {
        // The response ended before the close: a waiting request goes on a
        // new connection once the body is taken, and the query holds on.
        std::unique_lock<std::mutex> lock(httpRequestMutex);
        if (!netLoad(c->aborted) && c->waitingRequest.path != nullptr) {
            // http_followResponse takes the same mutex, which is not recursive.
            lock.unlock();
            // A request the game made after the response had ended is due too,
            // as a query of its own.
            if (!c->waitingFollows) {
                // A 0 from the exchange means the query's reference was already given up, so a new
                // one is taken; a 1 means the old one carries over to the waiting request.
                if (!__atomic_exchange_n(&c->queryHeld, (uint8_t)1, __ATOMIC_ACQ_REL)) HTTPConnection_retain(c);
                http_followResponse(c);
            }
            HTTPConnection_release(c);
            return;
        }
    }
    if (state(c) == 5 && c->requestCompleteCallback) {
        // Bytes taken and bytes still buffered both count as received: with 600 read and 300
        // waiting, a length of 1000 was cut short and becomes an error before the callback looks.
        if (netLoad(c->tcp.lastError) == 0 && c->hasContentLength &&
            c->bytesRead + TCPConnection_getBytesAvailable(&c->tcp) < c->contentLength)
            netStore(c->tcp.lastError, (int32_t)kNetConnectionClosed);
        runComplete(c);
    }
    setState(c, 0);
    HTTPConnection_retain(c);  // the callbacks below may drop the last other reference
    http_dropQueryReference(c);  // a body read to the close ends its query here
    if (c->connectionClosedCallback) c->connectionClosedCallback(c);
    HTTPConnection_release(c);  // the host connection's reference
    HTTPConnection_release(c);
}

// A finish dropped by the switch-off: the references go, no callback runs.
void dropFinish(void* data)
{
    HTTPConnection* c = (HTTPConnection*)data;
    if (c->reconnecting) {
        c->reconnecting = 0;
        HTTPConnection_release(c);
        return;
    }
    setState(c, 0);
    sysweb_finishDropped(c);
    HTTPConnection_retain(c);
    http_dropQueryReference(c);
    HTTPConnection_release(c);
    HTTPConnection_release(c);
}

void onTCPClosed(void* arg)
{
    HTTPConnection* c = (HTTPConnection*)arg;
    // In state 0 the query has already been ended, unless a host connection was dropped for a new
    // one and its reference is still to be released.
    if (state(c) == 0 && !c->reconnecting) return;
    // The finish normally runs as a network command; during a switch-off, or when it cannot be
    // queued, it runs right here so that the references still go.
    if (__atomic_load_n(&net_switchingOff, __ATOMIC_ACQUIRE) || net_runOwnedCommand(finishRequest, dropFinish, c) != 0)
        finishRequest(c);
}
}  // namespace

// ---- record ----

HTTPConnection* HTTPConnection_new(const char* server, int port, int useTLS)
{
    // The default port is worked out for the permission check only; the record keeps 0 and
    // http_sendQuery resolves it again when connecting.
    int p = port != 0 ? port : (useTLS ? 443 : 80);
    if (!net_mayConnect(server, p, useTLS)) return nullptr;
    return make(server, port, useTLS, net_isSystemGame());
}

HTTPConnection* HTTPConnection_newTrusted(const char* server, int port, int useTLS)
{
    return make(server, port, useTLS, 1);
}

HTTPConnection* HTTPConnection_retain(HTTPConnection* c) { return (HTTPConnection*)TCPConnection_retain(&c->tcp); }
void HTTPConnection_release(HTTPConnection* c)
{
    if (c) TCPConnection_release(&c->tcp);
}
void* HTTPConnection_getUserdata(HTTPConnection* c) { return c->tcp.userdata; }
void HTTPConnection_setUserdata(HTTPConnection* c, void* userdata) { c->tcp.userdata = userdata; }
void HTTPConnection_setConnectTimeout(HTTPConnection* c, int ms) { TCPConnection_setConnectTimeout(&c->tcp, ms); }
void HTTPConnection_setReadTimeout(HTTPConnection* c, int ms) { TCPConnection_setReadTimeout(&c->tcp, ms); }
void HTTPConnection_setReadBufferSize(HTTPConnection* c, int bytes) { TCPConnection_setReadBufferSize(&c->tcp, bytes); }
int  HTTPConnection_getBytesAvailable(HTTPConnection* c) { return TCPConnection_getBytesAvailable(&c->tcp); }
int  HTTPConnection_getError(HTTPConnection* c) { return TCPConnection_getError(&c->tcp); }
void HTTPConnection_setKeepAlive(HTTPConnection* c, int flag) { c->keepAlive = flag ? 1 : 0; }
void HTTPConnection_setByteRange(HTTPConnection* c, int start, int end)
{
    std::lock_guard<std::mutex> lock(httpRequestMutex);
    c->request.rangeStart = start;
    c->request.rangeEnd = end;
}
void HTTPConnection_setKeepResponseHeaders(HTTPConnection* c, int flag) { c->keepResponseHeaders = flag ? 1 : 0; }
int  HTTPConnection_getResponseStatus(HTTPConnection* c) { return netLoad(c->status); }
// A list of alternating names and values ending in null. The connection owns it, and the next
// request sent frees it, so a caller must copy what it wants to keep.
char** HTTPConnection_getResponseHeaders(HTTPConnection* c) { return c->responseHeaders; }
// Either pointer may be null. For a chunked body the content length grows with each chunk size
// seen, so it is no total until the last chunk.
void HTTPConnection_getProgress(HTTPConnection* c, int* bytesRead, int* contentLength)
{
    if (bytesRead) *bytesRead = netLoad(c->bytesRead);
    if (contentLength) *contentLength = netLoad(c->contentLength);
}
void HTTPConnection_setRequestCallback(HTTPConnection* c, HTTPRequestCallback cb) { c->requestCallback = cb; }
void HTTPConnection_setRequestCompleteCallback(HTTPConnection* c, HTTPCompleteCallback cb) { c->requestCompleteCallback = cb; }
void HTTPConnection_setHeaderReceivedCallback(HTTPConnection* c, HTTPHeaderCallback cb) { c->headerReceivedCallback = cb; }
void HTTPConnection_setHeadersReadCallback(HTTPConnection* c, HTTPHeadersReadCallback cb) { c->headersReadCallback = cb; }
void HTTPConnection_setConnectionClosedCallback(HTTPConnection* c, HTTPClosedCallback cb)
{
    c->connectionClosedCallback = cb;
    TCPConnection_setConnectionClosedCallback(&c->tcp, onTCPClosed, c);
}
void HTTPConnection_setBodyProvider(HTTPConnection* c, HTTPBodyProvider provider) { c->bodyProvider = provider; }
void setResponseCallbackPaused(HTTPConnection* c, int paused)
{
    network_log(1, "setResponseCallbackPaused: %i\n", paused);
    netStore(c->responseCallbackPaused, (uint8_t)(paused ? 1 : 0));
}

// ---- queries ----

int HTTPConnection_query(HTTPConnection* c, const char* method, const char* path, const char* headers,
                         uint64_t headersLength, const char* body, uint64_t bodyLength)
{
    std::unique_lock<std::mutex> lock(httpRequestMutex);
    // One request may wait behind the running one; another gets kNetBusy. A waiting request
    // returns 0 without queuing a command, since the end of the current response sends it.
    if (state(c) != 0) {
        if (c->waitingRequest.path != nullptr) return kNetBusy;
        return fillRequest(&c->waitingRequest, method, path, headers, headersLength, body, bodyLength);
    }
    int r = fillRequest(&c->request, method, path, headers, headersLength, body, bodyLength);
    if (r != 0) return r;
    c->redirects = 0;
    // The reference and its mark come before the command is queued, because the network thread may
    // end the query before this function returns.
    HTTPConnection_retain(c);
    netStore(c->queryHeld, (uint8_t)1);
    setState(c, 1);
    lock.unlock();
    int queued = net_runOwnedCommand(startQuery, dropStart, c);
    if (queued != 0) {
        setState(c, 0);
        http_dropQueryReference(c);
    }
    return queued;
}

void HTTPConnection_close(HTTPConnection* c)
{
    // Set before the close, so whatever the close sets off already sees it; an aborted query does
    // not go on to its waiting request.
    netStore(c->aborted, (uint8_t)1);
    TCPConnection_close(&c->tcp);
}

void HTTPConnection_dropHost(HTTPConnection* c)
{
    // Marks the coming close as a change of connection, so that finishRequest only releases the
    // old connection's reference. The exchange below hands the slot to one closer, and clearing
    // the buffer keeps old bytes from being parsed as the next response's head.
    c->reconnecting = 1;
    int slot = __atomic_exchange_n(&c->tcp.hostSlot, -1, __ATOMIC_ACQ_REL);
    if (slot >= 0) network_closeConnection(slot);
    if (NetReceiveBuffer* b = tcp_buffer(&c->tcp)) NetReceiveBuffer_clear(b);
}

// ---- network thread ----

// Once per query, whichever end of it comes first.
void http_dropQueryReference(HTTPConnection* c)
{
    // Several paths can end the same query; the exchange lets only the first of them find 1 and
    // release.
    if (__atomic_exchange_n(&c->queryHeld, (uint8_t)0, __ATOMIC_ACQ_REL)) HTTPConnection_release(c);
}

void http_sendQuery(HTTPConnection* c)
{
    netStore(c->aborted, (uint8_t)0);
    // Past the last response before anything of it is forgotten: the game's
    // reads stop first.
    setState(c, 3);
    c->waitingFollows = 0;
    netStore(c->sendWaitingOnRead, (uint8_t)0);
    netStore(c->tcp.lastError, (int32_t)0);
    http_resetResponse(c);
    // A slot still open, after a redirect or a kept-alive response, is used again and the
    // connecting part is skipped.
    if (netLoad(c->tcp.hostSlot) < 0) {
        network_log(2, "Connecting to %s\n", c->tcp.host);
        setState(c, 1);
        int port = c->tcp.port != 0 ? c->tcp.port : (c->tcp.useTLS ? 443 : 80);
        if (tcp_buffer(&c->tcp) == nullptr) {
            NetReceiveBuffer* b = netpool_take(c->tcp.readBufferSize);
            if (b == nullptr) return http_queryError(c, kNetOutOfMemory, 1);
            tcp_setBuffer(&c->tcp, b);
        }
        int slot = network_openConnection(c->tcp.host, port, c->tcp.useTLS, c->tcp.connectTimeout, tcp_buffer(&c->tcp));
        if (slot < 0) {
            tcp_noteConnectFailure(&c->tcp);
            return http_queryError(c, slot, 2);
        }
        netStore(c->tcp.closing, (uint8_t)0);
        netStore(c->tcp.hostSlot, (int32_t)slot);
        setState(c, 2);
        HTTPConnection_retain(c);  // for the host connection's lifetime
        tcp_addToOpenList(&c->tcp);
        TCPConnection_setConnectionClosedCallback(&c->tcp, onTCPClosed, c);
        TCPConnection_setDataAvailableCallback(&c->tcp, http_onDataAvailable, c);
    }
    int r = sendRequest(c);
    if (r != 0) {
        network_log(1, "prv_http_send_request_headers failed: %i\n", r);
        return http_queryError(c, r, 3);
    }
    // Aborted by the game or by its body provider. The state stays 3, so the finish after the
    // close neither parses a response nor calls the completion callback a second time.
    if (netLoad(c->aborted)) {
        netStore(c->status, (int32_t)0);
        TCPConnection_closeHostNow(&c->tcp);
        runComplete(c);
        http_dropQueryReference(c);
        return;
    }
    setState(c, 4);
}

// Ends a query that failed, or passes the connection on to the waiting request, in which case the
// query's reference stays held. The where number only marks the failing step in the printed line,
// such as 1 for the buffer, 2 for connecting and 3 for sending.
void http_queryError(HTTPConnection* c, int code, int where)
{
    printf("query error line %d,%d: %s\n", where, state(c), net_getErrorString(code));
    netStore(c->tcp.lastError, (int32_t)code);
    // Past the response: the host close that follows must not parse it again.
    setState(c, 6);
    runComplete(c);
    if (http_followResponse(c)) {
        if (netLoad(c->tcp.hostSlot) >= 0) HTTPConnection_dropHost(c);
        return;
    }
    if (netLoad(c->tcp.hostSlot) >= 0) {
        TCPConnection_closeHostNow(&c->tcp);
    } else {
        // Without a host connection no close will follow to do this.
        setState(c, 0);
        if (c->connectionClosedCallback) c->connectionClosedCallback(c);
    }
    http_dropQueryReference(c);
}
