// Shared by the system web queue's files: the queue itself and the
// deliveries that carry results to the game thread.
#pragma once
#include "system/web/sysweb.h"

#include <stdint.h>

// A result on its way to the game thread. Deliveries wait in a registry
// until the deferred-callback queue runs them (run) or networking is
// switched off (drop); either frees the record.
struct SyswebDelivery {
    uint64_t id;
    SyswebDelivery* next;
    void (*run)(SyswebDelivery* d);
    void (*drop)(SyswebDelivery* d);
};

// Queues d for the game thread; when that is impossible (the queue is torn
// down for a launch) d is dropped at once.
void sysweb_deliver(SyswebDelivery* d);

// sysweb_newConnection, with TLS (port 443 unless the host names one)
// whatever the host when forceTLS is set.
HTTPConnection* sysweb_newConnectionWithTLS(const char* host, const char* path, int forceTLS);

// Puts c (filled) into the queue. On refusal the code is returned and c
// stays the caller's to free (its callbacks are not called).
int sysweb_enqueue(HTTPConnection* c);
// Network thread: (re)starts c's query as the queue's start command does.
void sysweb_startQuery(HTTPConnection* c);
// Sets the request line's parts; takes headers and body.
int sysweb_fill(HTTPConnection* c, const char* method, char* headers, size_t headersLength, char* body,
                size_t bodyLength);
// Grows *data (capacity *capacity, holding *length) for n more bytes and at
// least contentLength, plus a NUL; false when memory ran out.
bool sysweb_reserve(char** data, size_t* capacity, size_t length, size_t n, int contentLength);
// The response status, or the connection's negative network code when no
// status line arrived (0 when there is none either).
int sysweb_resultStatus(HTTPConnection* c);
