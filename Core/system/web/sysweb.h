// The system's own web requests (the web-service client, game downloads, the
// system apps' web functions): one HTTPConnection per request, made without
// a permission check, run strictly one after another on the network thread.
// Port and TLS come from the host: the service hosts (the current service
// host, and the names and domain suffixes of the TLS host setting) use TLS,
// on 443 unless the host text carries ":port"; every other host uses port 80
// without TLS.
//
// Results of the memory, file-post and download kinds reach their callback
// on the game thread, through the deferred-callback queue; the streamed kind
// calls the caller's own callbacks on the network thread. Switching
// networking off forgets the queue: requests not yet delivered are dropped
// without callbacks (their discard runs instead, when one was given).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "foundation/file.h"
#include "system/web/network.h"

#ifdef __cplusplus
extern "C" {
#endif

// status: the HTTP status; when no status line arrived, the negative
// network code (0 when none is known). data (null when no body came) is
// NUL-terminated and lives only during the call.
typedef void (*SystemWebMemoryCallback)(int status, char* data, size_t length, void* userdata);
typedef void (*SystemWebFilePostCallback)(HTTPConnection* connection, int status, char* response,
                                          size_t responseLength, void* userdata);
// size: start offset + content length for a 2xx status, else 0. status: the
// HTTP status, or the negative network code when no status arrived.
typedef void (*SystemWebDownloadCallback)(int size, int status, void* userdata);
// Frees a userdata whose request is dropped undelivered.
typedef void (*SystemWebDiscard)(void* userdata);

typedef struct SystemWebMemoryResult {
    SystemWebMemoryCallback callback;
    char* data;
    size_t length;
    void* userdata;
} SystemWebMemoryResult;

typedef struct SystemWebFilePost {
    HTTPConnection* connection;
    FileHandle* file;
    SystemWebFilePostCallback callback;
    int32_t status;
    char* response;
    size_t responseLength;
    void* userdata;
} SystemWebFilePost;

typedef struct SystemWebDownload {
    HTTPConnection* connection;
    SystemWebDownloadCallback callback;
    void* userdata;
    int32_t contentLength;  // atomic: read by sysweb_getProgress
    int32_t received;       // atomic
    int32_t startOffset;    // atomic
    uint8_t cancelled;      // atomic
    FileHandle* file;
    int32_t lastFlushMark;
    uint32_t startTime;
} SystemWebDownload;

// A zeroed connection to host ("name" or "name:port") for path, with the
// port and TLS rule above and the queue's closed callback. Null when the
// host text is bad or memory ran out.
HTTPConnection* sysweb_newConnection(const char* host, const char* path);

// The request functions take ownership of headers and body (vx_malloc'd;
// freed with the connection, also when the request is refused). They return
// 0 when the request was queued or started, else a negative code (the
// callback is then not called; the caller reports the failure).
int sysweb_get(const char* host, const char* path, char* headers, size_t headersLength,
               SystemWebMemoryCallback callback, void* userdata);
int sysweb_post(const char* host, const char* path, char* headers, size_t headersLength, char* body,
                size_t bodyLength, SystemWebMemoryCallback callback, void* userdata);
// The same with a discard for userdata and a method ("GET" or "POST").
int sysweb_memoryRequest(const char* host, const char* method, const char* path, char* headers,
                         size_t headersLength, char* body, size_t bodyLength, SystemWebMemoryCallback callback,
                         SystemWebDiscard discard, void* userdata);
// A GET whose answer goes to the callbacks as it arrives. discard (when
// given) frees userdata when the request is dropped unrun or unfinished; a
// completion that frees userdata sets the connection's userdata to null.
int sysweb_getStreamed(const char* host, const char* path, HTTPBodyProvider bodyProvider,
                       HTTPHeaderCallback headerReceivedCallback, HTTPRequestCallback requestCallback,
                       HTTPCompleteCallback requestCompleteCallback, SystemWebDiscard discard, void* userdata);
// The body is the rest of file from its position; the file is not closed.
int sysweb_postFile(const char* host, const char* path, char* headers, size_t headersLength, FileHandle* file,
                    SystemWebFilePostCallback callback, SystemWebDiscard discard, void* userdata);
// A resumable download into fileName (a raw device path); -14 when the file
// cannot be opened.
int sysweb_download(const char* host, const char* path, const char* fileName, SystemWebDownloadCallback callback,
                    void* userdata);
// The same over TLS whatever the host (on 443 unless host carries
// ":port"), for links whose scheme asks for it; discard (when given) frees
// userdata when the download is dropped undelivered.
int sysweb_downloadTLS(const char* host, const char* path, const char* fileName, SystemWebDownloadCallback callback,
                       SystemWebDiscard discard, void* userdata);
// Bytes of the current download so far (and its total); 0 and 0 without one.
int sysweb_getProgress(int* total);
// Cancels the oldest download not yet complete (the running one, also
// before its first bytes): it ends at its next block of data.
void sysweb_cancel(void);
// Forgets the queue; called when networking is switched off.
void sysweb_reset(void);

// The TLS host setting: comma-separated host names and domain suffixes
// (each beginning with "."); null restores the build's lists.
void sysweb_setTLSHosts(const char* names, const char* suffixes);
int  sysweb_isTLSHost(const char* name);
// Splits "name:port" (port 0 when none); 0 when the text is not a host.
int  sysweb_splitHost(const char* host, char* name, size_t nameSize, int* port);
// Number of requests waiting or running (tests).
int  sysweb_queuedCount(void);

#ifdef __cplusplus
}
#endif
