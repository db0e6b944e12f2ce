// Game networking in the runtime: TCP connections (with optional TLS) and
// the HTTP/1.1 client built on them. Nothing here touches a socket: work
// that can block is queued to the application's network command thread
// (network_host.h) and results reach the game through the deferred-callback
// queue. Fields shared with the network thread are read and written with
// atomic builtins; the receive ring has its own lock (one writer, readers on
// both threads).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- error codes (0 or negative) ----
enum {
    kNetOK = 0, kNetNoDevice = -1, kNetBusy = -2, kNetWriteError = -3, kNetWriteBusy = -4,
    kNetWriteTimeout = -5, kNetReadError = -6, kNetReadBusy = -7, kNetReadTimeout = -8,
    kNetReadOverflow = -9, kNetFrameError = -10, kNetBadResponse = -11, kNetErrorResponse = -12,
    kNetResetTimeout = -13, kNetBufferTooSmall = -14, kNetUnexpectedResponse = -15,
    kNetNotConnectedToAP = -16, kNetNotImplemented = -17, kNetConnectionTimedOut = -18,
    kNetConnectionClosed = -19, kNetPermissionDenied = -20, kNetConnectionFailed = -21,
    kNetOutOfMemory = -22,
};
const char* net_getErrorString(int code);

struct NetReceiveBuffer;
typedef void (*TCPCallback)(void* arg);

typedef struct TCPConnection {
    struct TCPConnection* next;  // open list
    int32_t refcount;
    int32_t hostSlot;            // 0..3, -1 without a host connection (atomic)
    char* host;
    int32_t port;
    uint8_t useTLS;
    void* userdata;
    int32_t connectTimeout;      // ms
    int32_t readTimeout;         // ms
    int32_t lastError;           // atomic
    int32_t bytesPendingSend;    // atomic
    uint8_t closing;             // atomic
    TCPCallback closedCallback;
    void* closedCallbackArg;
    int32_t readBufferSize;
    struct NetReceiveBuffer* receiveBuffer;  // atomic
    // Frees what an embedding record (the HTTP connection) owns, just
    // before the record itself is freed; null for a plain connection.
    void (*finalize)(struct TCPConnection* conn);
    char failure[96];            // why the last open failed, when known (under its own lock)
} TCPConnection;

typedef void (*TCPOpenCallback)(TCPConnection* conn, int code, void* userdata);

TCPConnection* TCPConnection_new(const char* host, int port, int useTLS);
void TCPConnection_init(TCPConnection* conn, const char* host, int port, int useTLS);
TCPConnection* TCPConnection_retain(TCPConnection* conn);
void TCPConnection_release(TCPConnection* conn);
int  TCPConnection_getError(TCPConnection* conn);
// The text of code for the game: the code's own, with the reason a failed
// open was refused for when the layer gave one. Returns buffer.
const char* TCPConnection_describeError(TCPConnection* conn, int code, char* buffer, int size);
void TCPConnection_setConnectTimeout(TCPConnection* conn, int ms);
void TCPConnection_setReadTimeout(TCPConnection* conn, int ms);
void TCPConnection_setReadBufferSize(TCPConnection* conn, int bytes);
int  TCPConnection_getBytesAvailable(TCPConnection* conn);
int  TCPConnection_getSentBytesPending(TCPConnection* conn);
void* TCPConnection_getUserdata(TCPConnection* conn);
void TCPConnection_setUserdata(TCPConnection* conn, void* userdata);
void TCPConnection_setConnectionClosedCallback(TCPConnection* conn, TCPCallback callback, void* arg);
void TCPConnection_setDataAvailableCallback(TCPConnection* conn, TCPCallback callback, void* arg);
int  TCPConnection_open(TCPConnection* conn, TCPOpenCallback callback, void* userdata);
int  TCPConnection_write(TCPConnection* conn, const void* bytes, int64_t length);
int  TCPConnection_read(TCPConnection* conn, void* destination, int length);
int  TCPConnection_close(TCPConnection* conn);
int  TCPConnection_closeHostNow(TCPConnection* conn);  // network thread
// For the HTTP layer (in-place access to the waiting bytes).
int  TCPConnection_findByte(TCPConnection* conn, uint8_t byte);
const uint8_t* TCPConnection_getReadPointer(TCPConnection* conn);
int  TCPConnection_getContiguousBytesAvailable(TCPConnection* conn);
void TCPConnection_consume(TCPConnection* conn, int n);
// Runs after the network thread ended: every open connection gets its
// closed callback once, the pool is freed.
void TCPConnection_closeAll(void);
int  TCPConnection_openCount(void);
// Whether the running game is a system game (its path under "/System/");
// tests install their own answer, null restores the path rule.
void net_setSystemGameCheck(int (*check)(void));

// Stores the enable callback and queues the switch. 0 queued, -1 no thread.
int net_setHostCallback(int enable, void (*callback)(int code));

// ---- HTTP/1.1 ----
typedef struct HTTPRequest {
    char* method;
    char* path;
    char* headers;
    uint64_t headersLength;
    char* body;
    uint64_t bodyLength;
    int32_t rangeStart;
    int32_t rangeEnd;
} HTTPRequest;

// Where a chunked body's framing is: in a size line, in chunk data, at the
// CR LF after it, in the trailer, past the end, or malformed.
typedef struct HTTPChunkFrame {
    uint8_t phase;
    uint8_t digits;  // hexadecimal digits of the size line so far
    int32_t line;    // bytes of the current size or trailer line
    int64_t left;    // size, then data bytes still to come
} HTTPChunkFrame;

struct HTTPConnection;
typedef int  (*HTTPBodyProvider)(struct HTTPConnection* c, uint8_t* buffer, int capacity, int offset);
typedef int  (*HTTPRequestCallback)(struct HTTPConnection* c, int status, const uint8_t* data, int length, int contentLength);
typedef int  (*HTTPCompleteCallback)(struct HTTPConnection* c);
typedef void (*HTTPHeaderCallback)(struct HTTPConnection* c, const char* name, const char* value);
typedef void (*HTTPHeadersReadCallback)(struct HTTPConnection* c, int status);
typedef void (*HTTPClosedCallback)(struct HTTPConnection* c);

typedef struct HTTPConnection {
    TCPConnection tcp;  // first: every TCP operation applies to the HTTP connection
    struct HTTPConnection* queueNext;
    // The system web queue's: frees what a request dropped unrun or
    // undelivered owns (null for requests outside the queue).
    void (*queueDiscard)(struct HTTPConnection* c);
    // A streamed request's owner's: frees its userdata when the request
    // is dropped before its completion set the userdata to null.
    void (*userdataDiscard)(void* userdata);
    HTTPRequest request;
    HTTPRequest waitingRequest;  // empty while its path is null
    uint8_t keepAlive;
    uint8_t responseKeepAlive;
    uint8_t keepResponseHeaders;
    uint8_t aborted;
    uint8_t reconnecting;
    uint8_t trusted;        // the runtime's own request or a system game's: may carry the device token
    uint8_t queryHeld;      // the running query holds a reference (atomic)
    char** responseHeaders; // name, value, ..., null
    int32_t responseHeaderCount;
    int32_t state;          // 0 idle .. 6 complete (atomic)
    int32_t status;
    uint8_t hasContentLength;
    int32_t transferMode;   // 0 to close, 1 Content-Length, 2 chunked, -1 other
    char* location;
    int32_t contentLength;
    int32_t bytesRead;
    int32_t remaining;
    int32_t redirects;      // followed for the current request
    uint8_t sendWaitingOnRead;  // the waiting request goes once the game read the body (atomic)
    HTTPBodyProvider bodyProvider;
    HTTPRequestCallback requestCallback;
    uint8_t responseCallbackPaused;  // atomic
    HTTPCompleteCallback requestCompleteCallback;
    HTTPHeaderCallback headerReceivedCallback;
    HTTPHeadersReadCallback headersReadCallback;
    HTTPClosedCallback connectionClosedCallback;
    uint8_t responseClose;  // the response carried "Connection: close"
    uint8_t headStarted;    // the current response head's status line was read
    uint8_t waitingFollows; // the waiting request is due to follow this response (network thread)
    // A chunked body is framed twice under the receive buffer's lock: by the
    // network thread as bytes arrive, to know where it ends, and at the read
    // position by whoever takes the data; the reader never passes the scan.
    HTTPChunkFrame chunkScan, chunkRead;
    int32_t chunkScanned;   // buffered bytes, from the read position, the scan has passed
} HTTPConnection;

typedef struct HTTPURL {
    char* host;  // null for a path-only url
    char* path;
    int32_t port;
    int32_t useTLS;
} HTTPURL;

HTTPConnection* HTTPConnection_new(const char* server, int port, int useTLS);
// The same without the permission check, for the runtime's own requests.
HTTPConnection* HTTPConnection_newTrusted(const char* server, int port, int useTLS);
HTTPConnection* HTTPConnection_retain(HTTPConnection* c);
void HTTPConnection_release(HTTPConnection* c);
void* HTTPConnection_getUserdata(HTTPConnection* c);
void HTTPConnection_setUserdata(HTTPConnection* c, void* userdata);
void HTTPConnection_setConnectTimeout(HTTPConnection* c, int ms);
void HTTPConnection_setReadTimeout(HTTPConnection* c, int ms);
void HTTPConnection_setReadBufferSize(HTTPConnection* c, int bytes);
int  HTTPConnection_getBytesAvailable(HTTPConnection* c);
int  HTTPConnection_getError(HTTPConnection* c);
void HTTPConnection_setKeepAlive(HTTPConnection* c, int flag);
void HTTPConnection_setByteRange(HTTPConnection* c, int start, int end);
void HTTPConnection_setKeepResponseHeaders(HTTPConnection* c, int flag);
int  HTTPConnection_getResponseStatus(HTTPConnection* c);
char** HTTPConnection_getResponseHeaders(HTTPConnection* c);
void HTTPConnection_getProgress(HTTPConnection* c, int* bytesRead, int* contentLength);
void HTTPConnection_setRequestCallback(HTTPConnection* c, HTTPRequestCallback cb);
void HTTPConnection_setRequestCompleteCallback(HTTPConnection* c, HTTPCompleteCallback cb);
void HTTPConnection_setHeaderReceivedCallback(HTTPConnection* c, HTTPHeaderCallback cb);
void HTTPConnection_setHeadersReadCallback(HTTPConnection* c, HTTPHeadersReadCallback cb);
void HTTPConnection_setConnectionClosedCallback(HTTPConnection* c, HTTPClosedCallback cb);
void HTTPConnection_setBodyProvider(HTTPConnection* c, HTTPBodyProvider provider);
void setResponseCallbackPaused(HTTPConnection* c, int paused);
int  HTTPConnection_query(HTTPConnection* c, const char* method, const char* path, const char* headers,
                          uint64_t headersLength, const char* body, uint64_t bodyLength);
int  HTTPConnection_read(HTTPConnection* c, void* destination, int length);
void HTTPConnection_close(HTTPConnection* c);
void HTTPConnection_dropHost(HTTPConnection* c);
HTTPURL* HTTP_parseURL(const char* url);
void HTTPURL_free(HTTPURL* url);

// Redirects followed for one request at most.
#define HTTP_MAX_REDIRECTS 10

// The device web service's host rule: the default service host or a
// subdomain of it, with a path below "/api/".
int  kova_isServiceHost(const char* host, const char* path);
const char* kova_getDefaultServiceHost(void);
void kova_setDefaultServiceHost(const char* host);  // tests; null restores the build's

#ifdef __cplusplus
}
#endif
