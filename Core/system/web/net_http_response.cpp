// HTTPConnection, response side: status and header lines read in place from
// the receive ring, bounded redirects, body delivery to the consumer, the
// end of a response, chunked decoding for the game's reads, and the URL
// parser. All but HTTPConnection_read run on the network thread.
#include "system/web/net_internal.h"
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

namespace {
char lineBuffer[4096];  // header lines that wrap around the ring's end (network thread only)
// `remaining` while a chunk's closing CR LF is still to be read, and after
// the last chunk (the trailer is not read).
const int32_t kChunkEnd = -2;
const int32_t kChunksDone = -3;

int state(HTTPConnection* c) { return netLoad(c->state); }
void setState(HTTPConnection* c, int s) { netStore(c->state, (int32_t)s); }

void sleepMs(int ms)
{
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

bool startsWithNoCase(const char* line, int length, const char* word)
{
    int n = (int)strlen(word);
    return length >= n && strncasecmp(line, word, (size_t)n) == 0;
}

const char* skipBlanks(const char* s, const char* end)
{
    while (s < end && (*s == ' ' || *s == '\t')) ++s;
    return s;
}

// A decimal number at s (after blanks); false when no digit follows.
bool readNumber(const char* s, const char* end, int32_t* out)
{
    s = skipBlanks(s, end);
    if (s >= end || !isdigit((unsigned char)*s)) return false;
    int64_t v = 0;
    while (s < end && isdigit((unsigned char)*s) && v < 0x7FFFFFFF) v = v * 10 + (*s++ - '0');
    *out = (int32_t)(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
    return true;
}

bool isPrefixOf(const char* value, int length, const char* word)
{
    return length <= (int)strlen(word) && strncasecmp(value, word, (size_t)length) == 0;
}

void keepHeader(HTTPConnection* c, const char* line, int length)
{
    const char* colon = (const char*)memchr(line, ':', (size_t)length);
    if (colon == nullptr || (c->headerReceivedCallback == nullptr && !c->keepResponseHeaders)) return;
    char* copy = (char*)vx_malloc((size_t)length + 1);
    if (copy == nullptr) return;
    memcpy(copy, line, (size_t)length);
    copy[length] = '\0';
    size_t at = (size_t)(colon - line);
    copy[at] = '\0';
    char* value = copy + at + 1;
    while (*value == ' ') ++value;
    if (c->headerReceivedCallback) c->headerReceivedCallback(c, copy, value);
    if (c->keepResponseHeaders) {
        char** list = (char**)vx_realloc(c->responseHeaders, sizeof(char*) * (size_t)(c->responseHeaderCount + 3));
        if (list != nullptr) {
            list[c->responseHeaderCount++] = copy;
            list[c->responseHeaderCount++] = value;
            list[c->responseHeaderCount] = nullptr;
            c->responseHeaders = list;
            return;
        }
    }
    memset(copy, 0, (size_t)length);
    vx_free(copy);
}

void examineLine(HTTPConnection* c, const char* line, int length)
{
    const char* end = line + length;
    if (startsWithNoCase(line, length, "HTTP") && memchr(line, ' ', (size_t)length)) {
        const char* blank = (const char*)memchr(line, ' ', (size_t)length);
        int32_t status;
        if (readNumber(blank + 1, end, &status)) netStore(c->status, status);
        return;
    }
    keepHeader(c, line, length);
    int32_t v;
    if (length > 7 && startsWithNoCase(line, length, "status:")) {
        if (readNumber(line + 7, end, &v)) netStore(c->status, v);
    } else if (length > 15 && startsWithNoCase(line, length, "content-length:")) {
        if (readNumber(line + 15, end, &v)) {
            netStore(c->contentLength, v);
            c->hasContentLength = 1;
            if (c->transferMode == 0) c->transferMode = 1;
        }
    } else if (length > 9 && startsWithNoCase(line, length, "location:")) {
        const char* s = skipBlanks(line + 9, end);
        vx_free(c->location);
        c->location = (char*)vx_malloc((size_t)(end - s) + 1);
        if (c->location) {
            memcpy(c->location, s, (size_t)(end - s));
            c->location[end - s] = '\0';
        }
    } else if (length > 18 && startsWithNoCase(line, length, "transfer-encoding:")) {
        const char* s = skipBlanks(line + 18, end);
        int n = (int)(end - s);
        if (n == 0 || isPrefixOf(s, n, "chunked")) c->transferMode = 2;
        else if (isPrefixOf(s, n, "identity")) c->transferMode = 1;
        else c->transferMode = -1;
    }
    if (isPrefixOf(line, length, "connection: keep-alive")) netStore(c->responseKeepAlive, (uint8_t)1);
}

// True when the headers are over (an empty line, or the peer closed).
bool readHeaders(HTTPConnection* c)
{
    TCPConnection* t = &c->tcp;
    for (;;) {
        int lf = TCPConnection_findByte(t, '\n');
        if (lf < 0) {
            if (netLoad(t->hostSlot) < 0) return true;
            // A header line longer than the ring can hold would stall for ever.
            NetReceiveBuffer* b = tcp_buffer(t);
            if (b && NetReceiveBuffer_getBytesAvailable(b) >= (int)sizeof lineBuffer) return true;
            return false;
        }
        int contiguous = TCPConnection_getContiguousBytesAvailable(t);
        const char* line;
        bool inPlace = lf < contiguous;
        int length = lf;
        if (inPlace) {
            line = (const char*)TCPConnection_getReadPointer(t);
        } else {
            // Wrapped: assembled in the line buffer, cut to its size.
            int keep = lf < (int)sizeof lineBuffer ? lf : (int)sizeof lineBuffer;
            TCPConnection_read(t, lineBuffer, keep);
            if (lf > keep) TCPConnection_read(t, nullptr, lf - keep);
            TCPConnection_read(t, nullptr, 1);
            line = lineBuffer;
            length = keep;
        }
        if (length > 0 && line[length - 1] == '\r') --length;
        bool over = length == 0;
        if (!over) examineLine(c, line, length);
        if (inPlace) TCPConnection_consume(t, lf + 1);
        if (over) return true;
    }
}

bool sameText(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// Follows a redirect; false when the response is to be taken as final.
bool followRedirect(HTTPConnection* c)
{
    if (c->location == nullptr) return false;
    HTTPURL* url = HTTP_parseURL(c->location);
    if (url == nullptr) return false;
    TCPConnection* t = &c->tcp;
    int port = t->port != 0 ? t->port : (t->useTLS ? 443 : 80);
    if (++c->redirects > HTTP_MAX_REDIRECTS) {
        HTTPURL_free(url);
        http_queryError(c, kNetBadResponse, 10);
        return true;
    }
    bool relative = url->host == nullptr;
    if (!relative && t->useTLS && !url->useTLS) {  // never from https down to http
        HTTPURL_free(url);
        http_queryError(c, kNetPermissionDenied, 11);
        return true;
    }
    bool sameHost = relative || (sameText(url->host, t->host) && url->port == port && !!url->useTLS == !!t->useTLS);
    if (!sameHost && !c->trusted && !net_mayConnect(url->host, url->port, url->useTLS)) {
        // The game's permission holds per host and port.
        HTTPURL_free(url);
        http_queryError(c, kNetPermissionDenied, 12);
        return true;
    }
    if (!relative && !sameText(url->host, t->host)) {
        // Its own Authorization must not travel to someone else.
        HTTPRequest* r = &c->request;
        if (r->headers) {
            uint64_t w = 0;
            const char* h = r->headers;
            for (uint64_t i = 0; i < r->headersLength;) {
                uint64_t j = i;
                while (j < r->headersLength && h[j] != '\n') ++j;
                if (j < r->headersLength) ++j;
                if (!(j - i >= 14 && strncasecmp(h + i, "Authorization:", 14) == 0)) {
                    memmove(r->headers + w, h + i, (size_t)(j - i));
                    w += j - i;
                }
                i = j;
            }
            r->headersLength = w;
        }
        c->trusted = c->trusted && kova_isServiceHost(url->host, url->path);
    }
    if (!(netLoad(c->responseKeepAlive) && sameHost)) {
        c->reconnecting = 1;
        int slot = __atomic_exchange_n(&t->hostSlot, -1, __ATOMIC_ACQ_REL);
        if (slot >= 0) network_closeConnection(slot);
        if (NetReceiveBuffer* b = tcp_buffer(t)) NetReceiveBuffer_clear(b);
        if (!relative) {
            char* host = vx_strdup(url->host);
            if (host) {
                vx_free(t->host);
                t->host = host;
                t->port = url->port;
                t->useTLS = url->useTLS ? 1 : 0;
            }
        }
    }
    vx_free(c->request.path);
    c->request.path = url->path;
    url->path = nullptr;
    HTTPURL_free(url);
    http_sendQuery(c);
    return true;
}

void queryOver(HTTPConnection* c)
{
    network_log(2, "%p (%i): http query done\n", (void*)c, state(c));
    // Closing the host may finish the request at once (while networking is
    // switched off) and drop every other reference.
    HTTPConnection_retain(c);
    if (netLoad(c->tcp.hostSlot) >= 0) TCPConnection_closeHostNow(&c->tcp);
    http_dropQueryReference(c);
    HTTPConnection_release(c);
}

// The waiting request becomes the current one, on the same connection.
void sendWaiting(HTTPConnection* c)
{
    std::unique_lock<std::mutex> lock(httpRequestMutex);
    if (c->waitingRequest.path == nullptr) {
        lock.unlock();
        queryOver(c);
        return;
    }
    HTTPRequest old = c->request;
    c->request = c->waitingRequest;
    memset(&c->waitingRequest, 0, sizeof c->waitingRequest);
    c->redirects = 0;
    lock.unlock();
    vx_free(old.method);
    vx_free(old.path);
    vx_free(old.headers);
    vx_free(old.body);
    http_sendQuery(c);
}

void complete(HTTPConnection* c)
{
    network_log(2, "%p (%i): body read, calling request complete callback\n", (void*)c, state(c));
    setState(c, 6);
    if (c->transferMode == 1 && netLoad(c->tcp.lastError) == 0 && netLoad(c->tcp.hostSlot) < 0 &&
        netLoad(c->remaining) > TCPConnection_getBytesAvailable(&c->tcp))
        netStore(c->tcp.lastError, (int32_t)kNetConnectionClosed);  // cut short
    if (c->requestCompleteCallback && !c->requestCompleteCallback(c)) return;
    std::unique_lock<std::mutex> lock(httpRequestMutex);
    if (c->aborted || c->waitingRequest.path == nullptr) {
        lock.unlock();
        queryOver(c);
        return;
    }
    lock.unlock();
    // Body bytes still unread would be taken for the next response's head:
    // the game's read that takes the last of them sends the waiting request.
    netStore(c->sendWaitingOnRead, (uint8_t)1);
    if (c->transferMode == 1 && netLoad(c->remaining) > 0) return;
    if (__atomic_exchange_n(&c->sendWaitingOnRead, (uint8_t)0, __ATOMIC_ACQ_REL)) sendWaiting(c);
}

void sendWaitingCommand(void* data)
{
    HTTPConnection* c = (HTTPConnection*)data;
    if (state(c) == 6 && !c->aborted) sendWaiting(c);
    HTTPConnection_release(c);
}

void dropWaitingCommand(void* data) { HTTPConnection_release((HTTPConnection*)data); }

// False when the consumer aborted.
bool provide(HTTPConnection* c, const uint8_t* data, int* length)
{
    if (c->requestCallback == nullptr || netLoad(c->responseCallbackPaused)) {
        *length = 0;
        return true;
    }
    int r = c->requestCallback(c, netLoad(c->status), data, *length, netLoad(c->contentLength));
    if (r < 0) {
        network_log(1, "Client aborted\n");
        c->aborted = 1;
        *length = 0;
        return false;
    }
    *length = r > *length ? *length : r;
    return true;
}

void readBody(HTTPConnection* c)
{
    TCPConnection* t = &c->tcp;
    network_log(2, "%p (%i): receiving body\n", (void*)c, state(c));
    if (c->transferMode == 1 && netLoad(c->remaining) == 0) {
        // Nothing to wait for: an empty body is complete at once.
        int zero = 0;
        provide(c, nullptr, &zero);
        return complete(c);
    }
    for (;;) {
        int n = TCPConnection_getContiguousBytesAvailable(t);
        bool consumerActive = c->requestCallback != nullptr && !netLoad(c->responseCallbackPaused);
        if (c->transferMode == 1 && !consumerActive) {
            // Complete once every remaining byte is buffered.
            if (netLoad(c->remaining) <= TCPConnection_getBytesAvailable(t)) return complete(c);
            return;
        }
        if (n == 0) {
            if (netLoad(t->hostSlot) < 0 || c->aborted) return complete(c);
            return;
        }
        if (c->aborted) return complete(c);
        const uint8_t* p = TCPConnection_getReadPointer(t);
        int offered = n;
        if (c->transferMode == 1 && offered > netLoad(c->remaining)) offered = netLoad(c->remaining);
        int taken = offered;
        if (!provide(c, p, &taken)) return complete(c);
        // A consumer that paused itself (the Lua binding) is not asked again.
        for (int tries = 0; taken == 0 && c->requestCallback && !netLoad(c->responseCallbackPaused) && tries < 4;
             ++tries) {
            sleepMs(100);
            taken = offered;
            if (!provide(c, p, &taken)) return complete(c);
        }
        if (taken == 0) {
            // A consumer that paused itself reads on the game thread: the body is
            // complete once the rest of it is buffered.
            if (c->transferMode == 1 && netLoad(c->responseCallbackPaused)) continue;
            return;
        }
        TCPConnection_consume(t, taken);
        __atomic_add_fetch(&c->bytesRead, taken, __ATOMIC_ACQ_REL);
        __atomic_sub_fetch(&c->remaining, taken, __ATOMIC_ACQ_REL);
        if (c->transferMode == 1 && netLoad(c->remaining) <= 0) return complete(c);
    }
}

// Chunked reads: false with *error set when more data is needed (0) or the
// data is malformed (-15).
bool readChunkSize(HTTPConnection* c, int* error)
{
    TCPConnection* t = &c->tcp;
    int lf = TCPConnection_findByte(t, '\n');
    if (lf < 0) {
        // A size line still arriving waits; a long run without one is malformed.
        *error = TCPConnection_getBytesAvailable(t) > 64 ? kNetUnexpectedResponse : 0;
        return false;
    }
    char line[72];
    if (lf >= (int)sizeof line) {
        *error = kNetUnexpectedResponse;
        return false;
    }
    TCPConnection_read(t, line, lf + 1);
    line[lf] = '\0';
    char* end;
    unsigned long size = strtoul(line, &end, 16);
    if (end == line || size > 0x7FFFFFFF) {
        *error = kNetUnexpectedResponse;
        return false;
    }
    netStore(c->remaining, (int32_t)(size == 0 ? kChunksDone : size));
    if (size == 0) {
        *error = 1;  // the last chunk
        return false;
    }
    __atomic_add_fetch(&c->contentLength, (int32_t)size, __ATOMIC_ACQ_REL);
    return true;
}
}  // namespace

void http_freeResponseHeaders(HTTPConnection* c)
{
    if (c->responseHeaders) {
        for (int i = 0; i < c->responseHeaderCount; i += 2) vx_free(c->responseHeaders[i]);
        vx_free(c->responseHeaders);
    }
    c->responseHeaders = nullptr;
    c->responseHeaderCount = 0;
}

void http_onDataAvailable(void* arg)
{
    HTTPConnection* c = (HTTPConnection*)arg;
    if (state(c) == 6) return;
    http_handleBody(c);
}

void http_handleBody(HTTPConnection* c)
{
    network_log(2, "%p (%i): data\n", (void*)c, state(c));
    int s = state(c);
    if (s != 4 && s != 5) return;
    if (s == 4) {
        if (!readHeaders(c)) return;
        network_log(2, "%p (%i): headers read\n", (void*)c, s);
        int status = netLoad(c->status);
        if ((status == 301 || status == 302 || status == 303 || status == 307) && followRedirect(c))
            return;
        if (c->headersReadCallback) c->headersReadCallback(c, status);
        if (c->transferMode == 1 && !c->hasContentLength) c->transferMode = 0;
        else if (c->transferMode == 0 && c->hasContentLength) c->transferMode = 1;
        if (c->transferMode == 1) netStore(c->remaining, netLoad(c->contentLength));
        setState(c, 5);
    }
    readBody(c);
}

int HTTPConnection_read(HTTPConnection* c, void* destination, int length)
{
    int s = state(c);
    if (s != 0 && s != 5 && s != 6) return 0;
    TCPConnection* t = &c->tcp;
    if (c->transferMode != 2) {
        int n = TCPConnection_read(t, destination, length);
        if (n > 0) {
            __atomic_add_fetch(&c->bytesRead, n, __ATOMIC_ACQ_REL);
            if (c->transferMode == 1 && __atomic_sub_fetch(&c->remaining, n, __ATOMIC_ACQ_REL) <= 0 &&
                __atomic_exchange_n(&c->sendWaitingOnRead, (uint8_t)0, __ATOMIC_ACQ_REL)) {
                HTTPConnection_retain(c);
                if (net_runOwnedCommand(sendWaitingCommand, dropWaitingCommand, c) != 0) HTTPConnection_release(c);
            }
        }
        return n;
    }
    int taken = 0;
    uint8_t* out = (uint8_t*)destination;
    while (taken < length && TCPConnection_getBytesAvailable(t) > 0) {
        int remaining = netLoad(c->remaining);
        if (remaining == kChunksDone) {
            // The trailer is not read: what follows the last chunk is dropped.
            TCPConnection_read(t, nullptr, TCPConnection_getBytesAvailable(t));
            break;
        }
        if (remaining == kChunkEnd) {
            // The CR LF after a chunk; when it has not fully arrived the next read takes it.
            if (TCPConnection_getBytesAvailable(t) < 2) break;
            uint8_t crlf[2];
            TCPConnection_read(t, crlf, 2);
            if (crlf[0] != '\r' || crlf[1] != '\n') return kNetUnexpectedResponse;
            netStore(c->remaining, (int32_t)0);
            continue;
        }
        if (remaining == 0) {
            int error = 0;
            if (!readChunkSize(c, &error)) {
                if (error < 0) return error;
                break;
            }
            continue;
        }
        int want = length - taken;
        if (want > remaining) want = remaining;
        int n = TCPConnection_read(t, out ? out + taken : nullptr, want);
        if (n < 0) return n;
        if (n == 0) break;
        taken += n;
        __atomic_add_fetch(&c->bytesRead, n, __ATOMIC_ACQ_REL);
        if (__atomic_sub_fetch(&c->remaining, n, __ATOMIC_ACQ_REL) == 0) netStore(c->remaining, (int32_t)kChunkEnd);
    }
    return taken;
}

HTTPURL* HTTP_parseURL(const char* url)
{
    if (url == nullptr) return nullptr;
    HTTPURL* u = (HTTPURL*)vx_calloc(1, sizeof(HTTPURL));
    if (u == nullptr) return nullptr;
    const char* rest = url;
    const char* scheme = strstr(url, "://");
    u->useTLS = 1;
    if (scheme != nullptr) {
        size_t n = (size_t)(scheme - url);
        if (n == 4 && strncasecmp(url, "http", 4) == 0) u->useTLS = 0;
        else if (!(n == 5 && strncasecmp(url, "https", 5) == 0)) return HTTPURL_free(u), nullptr;
        rest = scheme + 3;
    }
    if (rest[0] == '/') {
        u->path = vx_strdup(rest);
        u->port = u->useTLS ? 443 : 80;
        if (u->path == nullptr) return HTTPURL_free(u), nullptr;
        return u;
    }
    const char* slash = strchr(rest, '/');
    const char* authorityEnd = slash ? slash : rest + strlen(rest);
    const char* colon = (const char*)memchr(rest, ':', (size_t)(authorityEnd - rest));
    const char* hostEnd = colon ? colon : authorityEnd;
    if (hostEnd == rest) return HTTPURL_free(u), nullptr;
    u->host = (char*)vx_malloc((size_t)(hostEnd - rest) + 1);
    if (u->host == nullptr) return HTTPURL_free(u), nullptr;
    memcpy(u->host, rest, (size_t)(hostEnd - rest));
    u->host[hostEnd - rest] = '\0';
    if (colon) {
        const char* p = colon + 1;
        if (p >= authorityEnd) return HTTPURL_free(u), nullptr;
        long port = 0;
        for (; p < authorityEnd; ++p) {
            if (!isdigit((unsigned char)*p) || port > 65535) return HTTPURL_free(u), nullptr;
            port = port * 10 + (*p - '0');
        }
        if (port <= 0 || port > 65535) return HTTPURL_free(u), nullptr;
        u->port = (int32_t)port;
    } else {
        u->port = u->useTLS ? 443 : 80;
    }
    u->path = vx_strdup(slash ? slash : "/");
    if (u->path == nullptr) return HTTPURL_free(u), nullptr;
    return u;
}

void HTTPURL_free(HTTPURL* u)
{
    if (u == nullptr) return;
    vx_free(u->host);
    vx_free(u->path);
    vx_free(u);
}
