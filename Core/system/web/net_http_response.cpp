// HTTPConnection, response side: status and header lines read in place from
// the receive ring, bounded redirects, body delivery to the consumer, the
// end of a response, chunked decoding for the game's reads, and the URL
// parser. All but HTTPConnection_read run on the network thread.
#include "system/web/net_internal.h"
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "system/system.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

namespace {
char lineBuffer[4096];  // header lines that wrap around the ring's end (network thread only)
// Phases of a chunk frame.
enum : uint8_t { kSize, kSizeRest, kData, kDataCR, kDataLF, kTrailer, kChunksDone, kChunksBad };
const int kMaxSizeLine = 71;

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

// A Content-Length value: digits between blanks, at most 2^31 - 1.
bool readLength(const char* s, const char* end, int32_t* out)
{
    s = skipBlanks(s, end);
    while (end > s && (end[-1] == ' ' || end[-1] == '\t')) --end;
    if (s >= end) return false;
    int64_t v = 0;
    for (; s < end; ++s) {
        if (!isdigit((unsigned char)*s)) return false;
        v = v * 10 + (*s - '0');
        if (v > 0x7FFFFFFF) return false;
    }
    *out = (int32_t)v;
    return true;
}

// "HTTP/d.d ddd", then a blank and the reason or nothing.
bool readStatusLine(const char* line, int length, int32_t* status)
{
    if (length < 12 || strncasecmp(line, "HTTP/", 5) != 0 || !isdigit((unsigned char)line[5]) || line[6] != '.' ||
        !isdigit((unsigned char)line[7]) || line[8] != ' ')
        return false;
    for (int i = 9; i < 12; ++i)
        if (!isdigit((unsigned char)line[i])) return false;
    if (length > 12 && line[12] != ' ') return false;
    *status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    return *status >= 100;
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

// 0, or kNetBadResponse for a line no response may hold.
int examineLine(HTTPConnection* c, const char* line, int length)
{
    const char* end = line + length;
    if (!c->headStarted) {
        int32_t status;
        if (!readStatusLine(line, length, &status)) return kNetBadResponse;
        netStore(c->status, status);
        c->headStarted = 1;
        return 0;
    }
    keepHeader(c, line, length);
    int32_t v;
    if (length > 7 && startsWithNoCase(line, length, "status:")) {
        if (readNumber(line + 7, end, &v)) netStore(c->status, v);
    } else if (length >= 15 && startsWithNoCase(line, length, "content-length:")) {
        if (!readLength(line + 15, end, &v)) return kNetBadResponse;
        if (c->hasContentLength && netLoad(c->contentLength) != v) return kNetBadResponse;
        netStore(c->contentLength, v);
        c->hasContentLength = 1;
        if (c->transferMode == 0) c->transferMode = 1;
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
    } else if (length > 11 && startsWithNoCase(line, length, "connection:")) {
        const char* s = skipBlanks(line + 11, end);
        if (end - s == 5 && strncasecmp(s, "close", 5) == 0) c->responseClose = 1;
    }
    if (isPrefixOf(line, length, "connection: keep-alive")) netStore(c->responseKeepAlive, (uint8_t)1);
    return 0;
}

bool bufferFull(NetReceiveBuffer* b)
{
    std::lock_guard<std::mutex> lock(b->lock);
    return RingBuffer_getFreeSpace(&b->ring) * 2 < RingBuffer_getSize(&b->ring);
}

// 1 when the head is over (an empty line), 0 while it is still arriving, or
// the error that ends the response: a line longer than the line buffer or
// one no response holds (-11), the peer closing within the head (-19).
int readHeaders(HTTPConnection* c)
{
    TCPConnection* t = &c->tcp;
    for (;;) {
        int lf = TCPConnection_findByte(t, '\n');
        if (lf >= (int)sizeof lineBuffer) return kNetBadResponse;
        if (lf < 0) {
            // A line the buffer cannot hold whole (the host stops reading into
            // a buffer more than half full) would stall for ever.
            NetReceiveBuffer* b = tcp_buffer(t);
            if (b && (NetReceiveBuffer_getBytesAvailable(b) >= (int)sizeof lineBuffer || bufferFull(b)))
                return kNetBadResponse;
            if (netLoad(t->hostSlot) < 0) return kNetConnectionClosed;
            return 0;
        }
        int contiguous = TCPConnection_getContiguousBytesAvailable(t);
        const char* line;
        bool inPlace = lf < contiguous;
        int length = lf;
        if (inPlace) {
            line = (const char*)TCPConnection_getReadPointer(t);
        } else {
            // Wrapped: assembled in the line buffer, which holds it whole.
            TCPConnection_read(t, lineBuffer, lf + 1);
            line = lineBuffer;
        }
        if (length > 0 && line[length - 1] == '\r') --length;
        bool over = length == 0;
        if (over && !c->headStarted) {
            // Blank lines before the status line (after a previous body) are skipped.
            if (inPlace) TCPConnection_consume(t, lf + 1);
            continue;
        }
        int error = over ? 0 : examineLine(c, line, length);
        if (inPlace) TCPConnection_consume(t, lf + 1);
        if (error != 0) return error;
        if (over) return 1;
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
    // A redirect's body would be read as the next head: only a bodiless one keeps the connection.
    bool bodiless = c->hasContentLength && netLoad(c->contentLength) == 0 && c->transferMode == 1;
    if (!(netLoad(c->responseKeepAlive) && sameHost && bodiless)) {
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

// ---- chunked framing ----

int hexValue(uint8_t b)
{
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

bool badFrame(HTTPChunkFrame* f)
{
    f->phase = kChunksBad;
    return false;
}

// One byte of framing (anything but chunk data); false when it is malformed.
bool frameByte(HTTPChunkFrame* f, uint8_t byte)
{
    switch (f->phase) {
    case kSize:
    case kSizeRest:
        if (++f->line > kMaxSizeLine) return badFrame(f);
        if (byte == '\n') {
            if (f->digits == 0) return badFrame(f);
            f->phase = f->left == 0 ? kTrailer : kData;
            f->line = 0;
            return true;
        }
        if (f->phase == kSizeRest) return true;  // extensions are ignored
        if (int h = hexValue(byte); h >= 0) {
            f->left = f->left * 16 + h;
            f->digits = 1;
            return f->left <= 0x7FFFFFFF || badFrame(f);
        }
        if (f->digits == 0 && (byte == ' ' || byte == '\t')) return true;
        if (f->digits == 0) return badFrame(f);
        f->phase = kSizeRest;
        return true;
    case kDataCR:
        if (byte != '\r') return badFrame(f);
        f->phase = kDataLF;
        return true;
    case kDataLF:
        if (byte != '\n') return badFrame(f);
        *f = HTTPChunkFrame{};
        return true;
    case kTrailer:
        if (byte == '\n') {
            if (f->line == 0) f->phase = kChunksDone;
            f->line = 0;
            return true;
        }
        if (byte != '\r' && ++f->line >= (int)sizeof lineBuffer) return badFrame(f);
        return true;
    default:
        return false;
    }
}

// The network thread frames what arrived past its scan; returns the scan's
// phase. Chunk sizes add up in contentLength as they are seen.
uint8_t scanChunks(HTTPConnection* c)
{
    NetReceiveBuffer* b = tcp_buffer(&c->tcp);
    HTTPChunkFrame* f = &c->chunkScan;
    if (b == nullptr) return f->phase;
    std::lock_guard<std::mutex> lock(b->lock);
    RingBuffer* r = &b->ring;
    int available = RingBuffer_getBytesAvailable(r);
    while (c->chunkScanned < available && f->phase != kChunksDone && f->phase != kChunksBad) {
        if (f->phase == kData) {
            int64_t k = available - c->chunkScanned;
            if (k > f->left) k = f->left;
            c->chunkScanned += (int32_t)k;
            f->left -= k;
            if (f->left == 0) f->phase = kDataCR;
            continue;
        }
        uint8_t byte = r->data[(r->readPos + c->chunkScanned) % r->size];
        ++c->chunkScanned;
        if (frameByte(f, byte) && f->phase == kData)
            __atomic_add_fetch(&c->contentLength, (int32_t)f->left, __ATOMIC_ACQ_REL);
    }
    return f->phase;
}

// Takes the framing at the read position, never past the scan (under the
// buffer's lock); false when it is malformed.
bool passFraming(HTTPConnection* c, RingBuffer* r, int* taken)
{
    HTTPChunkFrame* f = &c->chunkRead;
    while (c->chunkScanned > 0 && f->phase != kData && f->phase != kChunksDone && f->phase != kChunksBad) {
        uint8_t byte = r->data[r->readPos];
        RingBuffer_advanceRead(r, 1);
        --c->chunkScanned;
        ++*taken;
        frameByte(f, byte);
    }
    return f->phase != kChunksBad;
}

// Chunk data readable at the read position (under the buffer's lock).
int dataAhead(HTTPConnection* c)
{
    if (c->chunkRead.phase != kData) return 0;
    return c->chunkRead.left < c->chunkScanned ? (int)c->chunkRead.left : c->chunkScanned;
}

void dataTaken(HTTPConnection* c, int n)
{
    c->chunkScanned -= n;
    c->chunkRead.left -= n;
    if (c->chunkRead.left == 0) c->chunkRead.phase = kDataCR;
}

// Whoever reads the body has taken all of it: what follows in the buffer
// (nothing, or the next response) is not this response's.
bool bodyTaken(HTTPConnection* c)
{
    if (c->transferMode == 1) return netLoad(c->remaining) <= 0;
    if (c->transferMode == 2) {
        NetReceiveBuffer* b = tcp_buffer(&c->tcp);
        if (b == nullptr) return true;
        std::lock_guard<std::mutex> lock(b->lock);
        return c->chunkRead.phase == kChunksDone || c->chunkRead.phase == kChunksBad ||
               RingBuffer_getBytesAvailable(&b->ring) == 0;
    }
    return TCPConnection_getBytesAvailable(&c->tcp) == 0;
}

// The waiting request becomes the current one; false when none waits.
bool promoteWaiting(HTTPConnection* c)
{
    std::unique_lock<std::mutex> lock(httpRequestMutex);
    if (c->waitingRequest.path == nullptr) return false;
    HTTPRequest old = c->request;
    c->request = c->waitingRequest;
    memset(&c->waitingRequest, 0, sizeof c->waitingRequest);
    c->redirects = 0;
    lock.unlock();
    vx_free(old.method);
    vx_free(old.path);
    if (old.headers) vx_secureZero(old.headers, (size_t)old.headersLength);
    vx_free(old.headers);
    vx_free(old.body);
    return true;
}

// The waiting request goes on the same host connection only when both
// sides kept it open and the response ended cleanly; otherwise on a new one.
void sendWaiting(HTTPConnection* c)
{
    if (!promoteWaiting(c)) return queryOver(c);
    bool reuse = c->keepAlive && !c->responseClose && netLoad(c->tcp.lastError) == 0 &&
                 (c->transferMode == 1 || c->transferMode == 2);
    if (!reuse && netLoad(c->tcp.hostSlot) >= 0) HTTPConnection_dropHost(c);
    http_sendQuery(c);
}

void sendWaitingCommand(void* data)
{
    HTTPConnection* c = (HTTPConnection*)data;
    if (state(c) == 6 && !netLoad(c->aborted)) sendWaiting(c);
    HTTPConnection_release(c);
}

// No network thread sends the waiting request (none can start, or a switch-off
// dropped the command): it fails as an open does, which ends the query; else
// the query's reference would hold the connection, busy, for good.
void dropWaitingCommand(void* data)
{
    HTTPConnection* c = (HTTPConnection*)data;
    if (state(c) == 6 && !netLoad(c->aborted) && promoteWaiting(c)) http_queryError(c, kNetConnectionFailed, 4);
    HTTPConnection_release(c);
}

void queueSendWaiting(HTTPConnection* c)
{
    HTTPConnection_retain(c);
    if (net_runOwnedCommand(sendWaitingCommand, dropWaitingCommand, c) != 0) dropWaitingCommand(c);
}

// Game thread, after the game's callbacks for the response ran.
int afterResponseCallbacks(void* data)
{
    HTTPConnection* c = (HTTPConnection*)data;
    if (__atomic_exchange_n(&c->sendWaitingOnRead, (uint8_t)0, __ATOMIC_ACQ_REL)) queueSendWaiting(c);
    HTTPConnection_release(c);
    return 0;
}

int sendAfterCallbacks(void* data)
{
    HTTPConnection* c = (HTTPConnection*)data;
    queueSendWaiting(c);
    HTTPConnection_release(c);
    return 0;
}

// The game's read took the last of the body: the waiting request goes once
// the callback that read runs to its end, so that it still sees this response.
void sendAfterRead(HTTPConnection* c)
{
    HTTPConnection_retain(c);
    if (system_queueCallback(sendAfterCallbacks, c) < 0) {
        HTTPConnection_release(c);
        queueSendWaiting(c);
    }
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
    if (netLoad(c->aborted) || c->waitingRequest.path == nullptr) {
        lock.unlock();
        queryOver(c);
        return;
    }
    lock.unlock();
    // Body bytes still unread would be taken for the next response's head:
    // the game's read that takes the last of them sends the waiting request.
    // A failed response, or one with nothing left to read, is followed once
    // the game's callbacks for it have run, so that they see only it.
    if (netLoad(c->tcp.lastError) != 0 || bodyTaken(c)) {
        http_followResponse(c);
        return;
    }
    c->waitingFollows = 1;
    netStore(c->sendWaitingOnRead, (uint8_t)1);
    if (bodyTaken(c) && __atomic_exchange_n(&c->sendWaitingOnRead, (uint8_t)0, __ATOMIC_ACQ_REL))
        http_followResponse(c);  // the game read the last of it meanwhile
}

// The response cannot go on; a head's bytes are dropped, never read as a body.
void failResponse(HTTPConnection* c, int code, bool dropBuffered)
{
    network_log(1, "%p: response failed: %s\n", (void*)c, net_getErrorString(code));
    netStore(c->tcp.lastError, (int32_t)code);
    // Nothing more of it is wanted, and the connection cannot carry another;
    // past the response, the close that follows does not parse it again.
    HTTPConnection_retain(c);
    setState(c, 6);
    if (netLoad(c->tcp.hostSlot) >= 0) TCPConnection_closeHostNow(&c->tcp);
    if (dropBuffered) {
        if (NetReceiveBuffer* b = tcp_buffer(&c->tcp)) NetReceiveBuffer_clear(b);
        c->transferMode = 1;
        netStore(c->remaining, (int32_t)0);
    }
    complete(c);
    HTTPConnection_release(c);
}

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
        netStore(c->aborted, (uint8_t)1);
        *length = 0;
        return false;
    }
    *length = r > *length ? *length : r;
    return true;
}

// Offers p[0..offered) until the consumer takes some, pauses itself or has
// been asked five times; false when it aborted.
bool offer(HTTPConnection* c, const uint8_t* p, int offered, int* taken)
{
    *taken = offered;
    if (!provide(c, p, taken)) return false;
    // A consumer that paused itself (the Lua binding) is not asked again.
    for (int tries = 0; *taken == 0 && c->requestCallback && !netLoad(c->responseCallbackPaused) && tries < 4;
         ++tries) {
        sleepMs(100);
        *taken = offered;
        if (!provide(c, p, taken)) return false;
    }
    return true;
}

// A consumer on the network thread gets the chunk data, without framing,
// as far as the scan reached; false when it aborted.
bool offerChunks(HTTPConnection* c)
{
    NetReceiveBuffer* b = tcp_buffer(&c->tcp);
    while (b != nullptr && c->requestCallback != nullptr && !netLoad(c->responseCallbackPaused)) {
        const uint8_t* p;
        int n, framing = 0;
        {
            std::lock_guard<std::mutex> lock(b->lock);
            passFraming(c, &b->ring, &framing);
            n = dataAhead(c);
            int contiguous = RingBuffer_getContiguousBytesAvailable(&b->ring);
            if (n > contiguous) n = contiguous;
            p = RingBuffer_getReadPointer(&b->ring);
        }
        if (framing > 0 && netLoad(c->tcp.hostSlot) >= 0) network_receiveSpaceFreed();
        if (n == 0) return true;
        int taken;
        if (!offer(c, p, n, &taken)) return false;
        if (taken == 0) return true;
        {
            std::lock_guard<std::mutex> lock(b->lock);
            RingBuffer_advanceRead(&b->ring, taken);
            dataTaken(c, taken);
        }
        if (netLoad(c->tcp.hostSlot) >= 0) network_receiveSpaceFreed();
        __atomic_add_fetch(&c->bytesRead, taken, __ATOMIC_ACQ_REL);
    }
    return true;
}

// A chunked body is complete once its last chunk and trailer arrived,
// whether or not the server then closes.
void readChunked(HTTPConnection* c)
{
    uint8_t phase = scanChunks(c);
    if (!offerChunks(c) || netLoad(c->aborted)) return complete(c);
    if (phase == kChunksBad) return failResponse(c, kNetUnexpectedResponse, false);
    if (phase == kChunksDone) return complete(c);
    if (netLoad(c->tcp.hostSlot) < 0) return failResponse(c, kNetConnectionClosed, false);  // cut short
}

void readBody(HTTPConnection* c)
{
    TCPConnection* t = &c->tcp;
    network_log(2, "%p (%i): receiving body\n", (void*)c, state(c));
    if (c->transferMode == 2) return readChunked(c);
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
            if (netLoad(t->hostSlot) < 0) return complete(c);  // cut short
            return;
        }
        if (n == 0) {
            if (netLoad(t->hostSlot) < 0 || netLoad(c->aborted)) return complete(c);
            return;
        }
        if (netLoad(c->aborted)) return complete(c);
        const uint8_t* p = TCPConnection_getReadPointer(t);
        int offered = n;
        if (c->transferMode == 1 && offered > netLoad(c->remaining)) offered = netLoad(c->remaining);
        int taken;
        if (!offer(c, p, offered, &taken)) return complete(c);
        if (taken == 0) {
            // A consumer that paused itself reads on the game thread: the body is
            // complete once the rest of it is buffered, or once the peer closed.
            if (c->transferMode == 1 && netLoad(c->responseCallbackPaused)) continue;
            if (c->transferMode != 1 && netLoad(t->hostSlot) < 0) return complete(c);
            return;
        }
        TCPConnection_consume(t, taken);
        __atomic_add_fetch(&c->bytesRead, taken, __ATOMIC_ACQ_REL);
        __atomic_sub_fetch(&c->remaining, taken, __ATOMIC_ACQ_REL);
        if (c->transferMode == 1 && netLoad(c->remaining) <= 0) return complete(c);
    }
}

// Takes what a response head holds that no body follows: an interim 1xx
// answer is dropped and the real head read after it.
void forgetHead(HTTPConnection* c)
{
    netStore(c->status, (int32_t)0);
    netStore(c->contentLength, (int32_t)0);
    c->hasContentLength = 0;
    c->transferMode = 0;
    c->headStarted = 0;
    c->responseClose = 0;
    vx_free(c->location);
    c->location = nullptr;
    http_freeResponseHeaders(c);
}
}  // namespace

bool http_followResponse(HTTPConnection* c)
{
    {
        std::lock_guard<std::mutex> lock(httpRequestMutex);
        if (netLoad(c->aborted) || c->waitingRequest.path == nullptr) return false;
    }
    c->waitingFollows = 1;
    // The deferred queue runs in order: this runs after the game's callbacks
    // for the response, and sends the waiting request.
    netStore(c->sendWaitingOnRead, (uint8_t)1);
    HTTPConnection_retain(c);
    if (system_queueCallback(afterResponseCallbacks, c) < 0) {
        HTTPConnection_release(c);
        if (__atomic_exchange_n(&c->sendWaitingOnRead, (uint8_t)0, __ATOMIC_ACQ_REL)) queueSendWaiting(c);
    }
    return true;
}

void http_resetResponse(HTTPConnection* c)
{
    forgetHead(c);
    netStore(c->responseKeepAlive, (uint8_t)0);
    netStore(c->remaining, (int32_t)0);
    netStore(c->bytesRead, (int32_t)0);
    NetReceiveBuffer* b = tcp_buffer(&c->tcp);
    std::unique_lock<std::mutex> lock;
    if (b) lock = std::unique_lock<std::mutex>(b->lock);
    c->chunkScan = HTTPChunkFrame{};
    c->chunkRead = HTTPChunkFrame{};
    c->chunkScanned = 0;
}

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
        int status;
        for (;;) {
            int r = readHeaders(c);
            if (r == 0) return;
            if (r < 0) return failResponse(c, r, true);
            status = netLoad(c->status);
            if (status >= 200) break;
            forgetHead(c);  // 100 Continue and other interim answers
        }
        network_log(2, "%p (%i): headers read\n", (void*)c, s);
        if ((status == 301 || status == 302 || status == 303 || status == 307) && followRedirect(c))
            return;
        if (c->headersReadCallback) c->headersReadCallback(c, status);
        if (c->transferMode == 1 && !c->hasContentLength) c->transferMode = 0;
        else if (c->transferMode == 0 && c->hasContentLength) c->transferMode = 1;
        if (status == 204 || status == 304 || (c->request.method && strcasecmp(c->request.method, "HEAD") == 0)) {
            // No body, whatever the head announced.
            c->transferMode = 1;
            netStore(c->remaining, (int32_t)0);
        } else if (c->transferMode == 1) {
            netStore(c->remaining, netLoad(c->contentLength));
        } else if (c->transferMode == 2) {
            netStore(c->contentLength, (int32_t)0);
        }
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
        // Past a whole body there is nothing more, which is no error; past a
        // failed one, the failure.
        if (n == kNetConnectionClosed && (s == 0 || s == 6) && bodyTaken(c)) n = netLoad(t->lastError);
        if (n > 0) {
            __atomic_add_fetch(&c->bytesRead, n, __ATOMIC_ACQ_REL);
            if (c->transferMode == 1) __atomic_sub_fetch(&c->remaining, n, __ATOMIC_ACQ_REL);
            if (s == 6 && bodyTaken(c) && __atomic_exchange_n(&c->sendWaitingOnRead, (uint8_t)0, __ATOMIC_ACQ_REL))
                sendAfterRead(c);
        }
        return n;
    }
    NetReceiveBuffer* b = tcp_buffer(t);
    if (b == nullptr || length <= 0) return 0;
    int taken = 0, consumed = 0;
    bool bad, done;
    uint8_t* out = (uint8_t*)destination;
    {
        std::lock_guard<std::mutex> lock(b->lock);
        for (;;) {
            bad = !passFraming(c, &b->ring, &consumed);
            if (bad || taken == length) break;
            int n = dataAhead(c);
            if (n > length - taken) n = length - taken;
            if (n == 0) break;
            if (out) RingBuffer_read(&b->ring, out + taken, n);
            else RingBuffer_advanceRead(&b->ring, n);
            dataTaken(c, n);
            taken += n;
        }
        done = c->chunkRead.phase == kChunksDone;
    }
    consumed += taken;
    if (consumed > 0 && netLoad(t->hostSlot) >= 0) network_receiveSpaceFreed();
    __atomic_add_fetch(&c->bytesRead, taken, __ATOMIC_ACQ_REL);
    if (bad) {
        int32_t none = 0;
        __atomic_compare_exchange_n(&t->lastError, &none, (int32_t)kNetUnexpectedResponse, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
        return kNetUnexpectedResponse;
    }
    if (taken == 0 && !done && (s == 0 || s == 6) && netLoad(t->lastError) != 0) return netLoad(t->lastError);
    if (done && s == 6 && __atomic_exchange_n(&c->sendWaitingOnRead, (uint8_t)0, __ATOMIC_ACQ_REL))
        sendAfterRead(c);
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
