// The system web request queue: requests run one after another, first in
// first out. The game thread enqueues, the network thread advances; one
// mutex guards the two ends, so a request added while the last one finishes
// is started exactly once. A request whose start fails completes with its
// error and the queue moves on. Results travel to the game thread through
// a registry of deliveries, which a switch-off empties.
#include "system/web/sysweb.h"
#include "system/web/sysweb_internal.h"
#include "system/web/net_internal.h"
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "system/system.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#ifndef VX_TLS_HOSTS
#define VX_TLS_HOSTS "diagnostics.vantorix.net"
#endif
#ifndef VX_TLS_DOMAINS
#define VX_TLS_DOMAINS ".vantorix.net"
#endif

namespace {
std::mutex queueMutex;
HTTPConnection* head = nullptr;  // the running request
HTTPConnection* tail = nullptr;
// Whether head was started: not after its start command was dropped.
bool headStarted = false;

std::mutex deliveryMutex;
SyswebDelivery* deliveries = nullptr;
uint64_t nextDeliveryID = 1;

std::mutex hostsMutex;
std::vector<std::string> tlsNames, tlsSuffixes;
bool hostsSet = false;

void split(const char* text, std::vector<std::string>& out)
{
    out.clear();
    std::string item;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
            if (a != std::string::npos) out.push_back(item.substr(a, b - a + 1));
            item.clear();
            if (*p == '\0') break;
        } else {
            item += *p;
        }
    }
}

void setState(HTTPConnection* c, int s) { netStore(c->state, (int32_t)s); }

// Frees what c's request owns and c itself (its query reference when it
// was started, else the initial one).
void dropRequest(HTTPConnection* c)
{
    if (c->queueDiscard) c->queueDiscard(c);
    c->queueDiscard = nullptr;
    c->connectionClosedCallback = nullptr;
    setState(c, 0);
    if (netLoad(c->queryHeld)) http_dropQueryReference(c);
    else HTTPConnection_release(c);
}

// c was started and ends without a response: its callback gets the error.
void failRequest(HTTPConnection* c, int code)
{
    c->connectionClosedCallback = nullptr;
    netStore(c->tcp.lastError, (int32_t)code);
    netStore(c->status, (int32_t)0);
    setState(c, 0);
    if (c->requestCompleteCallback) c->requestCompleteCallback(c);
    c->queueDiscard = nullptr;  // the completion owns the record now
    http_dropQueryReference(c);
}

// Takes c off the head; returns the next request (null when none), which
// the caller starts unless startsNext is false.
HTTPConnection* popHead(HTTPConnection* c, bool startsNext = true)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    if (head != c) return nullptr;  // forgotten by a reset
    HTTPConnection* next = c->queueNext;
    c->queueNext = nullptr;
    head = next;
    headStarted = next != nullptr && startsNext;
    if (next == nullptr) tail = nullptr;
    return startsNext ? next : nullptr;
}

void startCommand(void* data);
void discardStart(void* data);

// Starts n, and while a start fails completes it with its error and goes on
// with the next.
void startFrom(HTTPConnection* n)
{
    while (n != nullptr) {
        netStore(n->queryHeld, (uint8_t)1);  // the initial reference serves the query
        setState(n, 1);
        n->redirects = 0;
        int r = net_runOwnedCommand(startCommand, discardStart, n);
        if (r == 0) return;
        printf("error running query: %s\n", net_getErrorString(r));
        HTTPConnection* next = popHead(n);
        failRequest(n, r);
        n = next;
    }
}

void onRequestClosed(HTTPConnection* c)
{
    c->connectionClosedCallback = nullptr;
    startFrom(popHead(c));
}

void startCommand(void* data) { sysweb_startQuery((HTTPConnection*)data); }

// A start command dropped by the switch-off.
void discardStart(void* data)
{
    HTTPConnection* c = (HTTPConnection*)data;
    popHead(c, false);
    dropRequest(c);
}

void runDelivery(int64_t id)
{
    SyswebDelivery* d = nullptr;
    {
        std::lock_guard<std::mutex> lock(deliveryMutex);
        for (SyswebDelivery** p = &deliveries; *p; p = &(*p)->next) {
            if ((*p)->id == (uint64_t)id) {
                d = *p;
                *p = d->next;
                break;
            }
        }
    }
    if (d) d->run(d);
}

bool validHostChar(char ch) { return isalnum((unsigned char)ch) || ch == '.' || ch == '-' || ch == '_'; }
}  // namespace

// ---- hosts ----

void sysweb_setTLSHosts(const char* names, const char* suffixes)
{
    std::lock_guard<std::mutex> lock(hostsMutex);
    split(names ? names : VX_TLS_HOSTS, tlsNames);
    split(suffixes ? suffixes : VX_TLS_DOMAINS, tlsSuffixes);
    hostsSet = true;
}

int sysweb_splitHost(const char* host, char* name, size_t nameSize, int* port)
{
    if (host == nullptr || name == nullptr || nameSize == 0) return 0;
    const char* colon = strchr(host, ':');
    size_t n = colon ? (size_t)(colon - host) : strlen(host);
    if (n == 0 || n >= nameSize) return 0;
    for (size_t i = 0; i < n; ++i)
        if (!validHostChar(host[i])) return 0;
    long p = 0;
    if (colon) {
        const char* s = colon + 1;
        if (*s == '\0') return 0;
        for (; *s; ++s) {
            if (!isdigit((unsigned char)*s) || p > 65535) return 0;
            p = p * 10 + (*s - '0');
        }
        if (p <= 0 || p > 65535) return 0;
    }
    memcpy(name, host, n);
    name[n] = '\0';
    if (port) *port = (int)p;
    return 1;
}

int sysweb_isTLSHost(const char* name)
{
    if (name == nullptr || name[0] == '\0') return 0;
    // The service host in use, whatever its name: it gets the device token.
    char service[256];
    const char* override = platform_getServiceHostOverride();
    if (sysweb_splitHost(override ? override : kova_getDefaultServiceHost(), service, sizeof service, nullptr) &&
        strcasecmp(service, name) == 0)
        return 1;
    if (strcasecmp(name, kova_getDefaultServiceHost()) == 0) return 1;
    std::lock_guard<std::mutex> lock(hostsMutex);
    if (!hostsSet) {
        split(VX_TLS_HOSTS, tlsNames);
        split(VX_TLS_DOMAINS, tlsSuffixes);
        hostsSet = true;
    }
    size_t len = strlen(name);
    for (const std::string& h : tlsNames)
        if (strcasecmp(h.c_str(), name) == 0) return 1;
    for (const std::string& s : tlsSuffixes)
        if (s.size() > 1 && s[0] == '.' && len > s.size() && strcasecmp(name + len - s.size(), s.c_str()) == 0)
            return 1;
    return 0;
}

// ---- connections and the queue ----

HTTPConnection* sysweb_newConnection(const char* host, const char* path)
{
    return sysweb_newConnectionWithTLS(host, path, 0);
}

HTTPConnection* sysweb_newConnectionWithTLS(const char* host, const char* path, int forceTLS)
{
    char name[256];
    int port = 0;
    if (!sysweb_splitHost(host, name, sizeof name, &port)) {
        printf("Bad host name for a system request\n");
        return nullptr;
    }
    int tls = forceTLS || sysweb_isTLSHost(name);
    if (port == 0) port = tls ? 443 : 80;
    HTTPConnection* c = HTTPConnection_newTrusted(name, port, tls);
    if (c == nullptr) return nullptr;
    c->request.path = vx_strdup(path && path[0] ? path : "/");
    if (c->request.path == nullptr) {
        HTTPConnection_release(c);
        return nullptr;
    }
    HTTPConnection_setConnectionClosedCallback(c, onRequestClosed);
    return c;
}

int sysweb_fill(HTTPConnection* c, const char* method, char* headers, size_t headersLength, char* body,
                size_t bodyLength)
{
    HTTPRequest* r = &c->request;
    r->headers = headersLength ? headers : nullptr;
    r->headersLength = headersLength;
    if (!headersLength) vx_free(headers);
    r->body = body;
    r->bodyLength = bodyLength;
    r->method = vx_strdup(method);
    return r->method ? 0 : kNetOutOfMemory;
}

int sysweb_enqueue(HTTPConnection* c)
{
    c->queueNext = nullptr;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (tail != nullptr) {
            tail->queueNext = c;
            tail = c;
            return 0;
        }
        head = tail = c;
        headStarted = true;
    }
    netStore(c->queryHeld, (uint8_t)1);
    setState(c, 1);
    int r = net_runOwnedCommand(startCommand, discardStart, c);
    if (r == 0) return 0;
    // Refused: the caller frees c and reports it; whatever queued behind
    // it meanwhile goes on.
    HTTPConnection* next = popHead(c);
    netStore(c->queryHeld, (uint8_t)0);
    setState(c, 0);
    startFrom(next);
    return r;
}

void sysweb_startQuery(HTTPConnection* c)
{
    int up = network_bringUp();
    if (up != 0) {
        HTTPConnection* next = popHead(c);
        failRequest(c, up);
        startFrom(next);
        return;
    }
    if (c->tcp.useTLS) network_beforeTLSQuery();
    http_sendQuery(c);
}

void sysweb_finishDropped(HTTPConnection* c)
{
    // Left as head it would be read by the reset after its last reference went.
    popHead(c, false);
    if (c->queueDiscard) c->queueDiscard(c);
    c->queueDiscard = nullptr;
    c->connectionClosedCallback = nullptr;
}

void sysweb_reset(void)
{
    HTTPConnection* waiting;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // The running request belongs to its host connection, which the
        // switch-off closes; only the ones behind it are ours to drop.
        if (head && !headStarted) {
            waiting = head;
        } else {
            waiting = head ? head->queueNext : nullptr;
            if (head) head->queueNext = nullptr;
        }
        head = tail = nullptr;
        headStarted = false;
    }
    while (waiting) {
        HTTPConnection* next = waiting->queueNext;
        waiting->queueNext = nullptr;
        dropRequest(waiting);
        waiting = next;
    }
    SyswebDelivery* list;
    {
        std::lock_guard<std::mutex> lock(deliveryMutex);
        list = deliveries;
        deliveries = nullptr;
    }
    while (list) {
        SyswebDelivery* next = list->next;
        list->drop(list);
        list = next;
    }
}

int sysweb_queuedCount(void)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    int n = 0;
    for (HTTPConnection* c = head; c; c = c->queueNext) ++n;
    return n;
}

// ---- deliveries ----

void sysweb_deliver(SyswebDelivery* d)
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(deliveryMutex);
        id = d->id = nextDeliveryID++;
        d->next = deliveries;
        deliveries = d;
    }
    if (system_queueCallbackWithValue(runDelivery, (int64_t)id) >= 0) return;
    {
        std::lock_guard<std::mutex> lock(deliveryMutex);
        for (SyswebDelivery** p = &deliveries; *p; p = &(*p)->next) {
            if (*p == d) {
                *p = d->next;
                d->drop(d);
                return;
            }
        }
    }
}

bool sysweb_reserve(char** data, size_t* capacity, size_t length, size_t n, int contentLength)
{
    size_t want = length + n;
    if (contentLength > 0 && (size_t)contentLength > want) want = (size_t)contentLength;
    want += 1;
    if (want <= *capacity) return true;
    network_log(2, "New buffer size: %u\n", (unsigned)want);
    char* p = (char*)vx_realloc(*data, want);
    if (p == nullptr) return false;
    *data = p;
    *capacity = want;
    return true;
}

int sysweb_resultStatus(HTTPConnection* c)
{
    int status = HTTPConnection_getResponseStatus(c);
    if (status > 0) return status;
    int error = HTTPConnection_getError(c);
    return error < 0 ? error : 0;
}
