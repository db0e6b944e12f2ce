// The system web queue's request kinds besides the download: GET and POST
// into memory, GET with the caller's own callbacks, and POST of a file.
// Bodies are gathered on the network thread; the memory and file-post
// results are handed to the game thread whole.
#include "system/web/sysweb.h"
#include "system/web/sysweb_internal.h"
#include "system/web/net_internal.h"
#include "foundation/allocator.h"

#include <string.h>

namespace {

// Appends a response part to a growing NUL-terminated text; -1 (abort) when
// memory ran out, else the bytes taken.
int gather(char** data, size_t* capacity, size_t* length, const uint8_t* bytes, int n, int contentLength)
{
    // An empty part allocates nothing, so an answer without a body leaves the text pointer null.
    if (n <= 0) return 0;
    if (!sysweb_reserve(data, capacity, *length, (size_t)n, contentLength)) return -1;
    // The NUL is stored but not counted: 5 bytes held plus 3 new ones give a length of 8, with the
    // NUL at index 8.
    memcpy(*data + *length, bytes, (size_t)n);
    *length += (size_t)n;
    (*data)[*length] = '\0';
    return n;
}

// A finished request's record, taken off its connection so that nothing of
// the connection reaches it again; null when it was taken already.
void* takeFinished(HTTPConnection* c)
{
    void* record = HTTPConnection_getUserdata(c);
    if (record == nullptr) return nullptr;
    // Any data callback that still comes finds null and leaves the record alone, which the game
    // thread may by then have freed.
    HTTPConnection_setUserdata(c, nullptr);
    c->queueDiscard = nullptr;
    return record;
}

// Owned by the connection's userdata while the request is queued or running, then by its delivery.
// runMemory or dropMemory frees it, together with the gathered text.
struct MemoryRequest {
    // runMemory and dropMemory cast the delivery back to MemoryRequest, so it must stay at offset
    // 0.
    SyswebDelivery delivery;  // first
    SystemWebMemoryResult result;
    SystemWebDiscard discard;
    // Written in memoryComplete before delivery and read afterwards in runMemory.
    int32_t status;
    // Bytes allocated for result.data, as opposed to result.length, the bytes in use without the
    // NUL.
    size_t capacity;
};

void freeMemory(MemoryRequest* m)
{
    vx_free(m->result.data);
    vx_free(m);
}

// The text is freed as soon as the callback returns, so a callback that needs it longer must copy
// it. It is null when no body arrived.
void runMemory(SyswebDelivery* d)
{
    MemoryRequest* m = (MemoryRequest*)d;
    if (m->result.callback)
        m->result.callback(m->status, m->result.data, m->result.length, m->result.userdata);
    freeMemory(m);
}

// Ends a request whose callback will not run; discard, if given, is told so that it can release
// the userdata.
void dropMemory(SyswebDelivery* d)
{
    MemoryRequest* m = (MemoryRequest*)d;
    if (m->discard) m->discard(m->result.userdata);
    freeMemory(m);
}

// The status is ignored here, unlike in the download: the body of an error page is gathered too
// and reaches the callback along with its status.
int memoryData(HTTPConnection* c, int, const uint8_t* data, int length, int contentLength)
{
    MemoryRequest* m = (MemoryRequest*)HTTPConnection_getUserdata(c);
    if (m == nullptr) return 0;
    return gather(&m->result.data, &m->capacity, &m->result.length, data, length, contentLength);
}

// A success whose body then failed (cut short, a bad chunk) is that
// failure: its part of a body must not pass for the whole answer.
int answerStatus(HTTPConnection* c)
{
    int status = sysweb_resultStatus(c);
    int error = HTTPConnection_getError(c);
    // Only a 2xx gives way to the connection's error; a 404 whose body was cut short stays 404.
    return status >= 200 && status <= 299 && error < 0 ? error : status;
}

// A second completion finds no record and delivers nothing.
int memoryComplete(HTTPConnection* c)
{
    if (MemoryRequest* m = (MemoryRequest*)takeFinished(c)) {
        m->status = answerStatus(c);
        sysweb_deliver(&m->delivery);
    }
    return 1;
}

// Installed as queueDiscard for a request that ends without completing. The userdata is cleared
// first so that no later callback finds the freed record.
void memoryDiscard(HTTPConnection* c)
{
    MemoryRequest* m = (MemoryRequest*)HTTPConnection_getUserdata(c);
    HTTPConnection_setUserdata(c, nullptr);
    if (m) dropMemory(&m->delivery);
}

// Follows the same path as MemoryRequest, but also carries the connection to the game thread. The
// file is only borrowed and is never closed here.
struct FilePost {
    SyswebDelivery delivery;  // first
    SystemWebFilePost post;
    SystemWebDiscard discard;
    size_t capacity;
};

// Gives back the reference postComplete took on the connection. post.file is left alone because it
// belongs to the caller.
void freePost(FilePost* f)
{
    vx_free(f->post.response);
    HTTPConnection_release(f->post.connection);
    vx_free(f);
}

// The connection and the response text are valid only during the callback; freePost lets go of
// both right after it.
void runPost(SyswebDelivery* d)
{
    FilePost* f = (FilePost*)d;
    if (f->post.callback)
        f->post.callback(f->post.connection, f->post.status, f->post.response, f->post.responseLength,
                         f->post.userdata);
    freePost(f);
}

void dropPost(SyswebDelivery* d)
{
    FilePost* f = (FilePost*)d;
    if (f->discard) f->discard(f->post.userdata);
    freePost(f);
}

// Reads on from the file's current position, which sysweb_postFile has set back to the start of
// the upload. The caller must neither move nor close the file while the request is under way.
int postBody(HTTPConnection* c, uint8_t* buffer, int capacity, int)
{
    FilePost* f = (FilePost*)HTTPConnection_getUserdata(c);
    if (f == nullptr) return 0;
    return vx_fileRead(f->post.file, buffer, (unsigned)capacity);
}

int postData(HTTPConnection* c, int status, const uint8_t* data, int length, int contentLength)
{
    FilePost* f = (FilePost*)HTTPConnection_getUserdata(c);
    if (f == nullptr) return 0;
    // Provisional: postComplete replaces it with answerStatus, which also takes a failed body into
    // account.
    f->post.status = status;
    return gather(&f->post.response, &f->capacity, &f->post.responseLength, data, length, contentLength);
}

int postComplete(HTTPConnection* c)
{
    if (FilePost* f = (FilePost*)takeFinished(c)) {
        f->post.status = answerStatus(c);
        f->post.connection = HTTPConnection_retain(c);  // kept until the game thread has seen it
        // Comes last because the record may be run or dropped, and so freed, as soon as it is
        // handed over.
        sysweb_deliver(&f->delivery);
    }
    return 1;
}

void postDiscard(HTTPConnection* c)
{
    FilePost* f = (FilePost*)HTTPConnection_getUserdata(c);
    HTTPConnection_setUserdata(c, nullptr);
    if (f) dropPost(&f->delivery);
}

// The request could not be set up or was refused: nothing is delivered,
// headers and body go with the connection.
int refuse(HTTPConnection* c, void* record, int code)
{
    // The userdata is cleared before the release and no discard is called, so after a refusal it
    // is still the caller's. Freeing the record flat is enough, because no response has been
    // gathered yet; sysweb_getStreamed has no record and passes null.
    HTTPConnection_setUserdata(c, nullptr);
    c->queueDiscard = nullptr;
    vx_free(record);
    HTTPConnection_release(c);
    return code;
}
}  // namespace

// Takes headers and body on every path, failures included, so the caller must not free them. A
// nonzero result means that neither callback nor discard will run.
int sysweb_memoryRequest(const char* host, const char* method, const char* path, char* headers,
                         size_t headersLength, char* body, size_t bodyLength, SystemWebMemoryCallback callback,
                         SystemWebDiscard discard, void* userdata)
{
    HTTPConnection* c = sysweb_newConnection(host, path);
    if (c == nullptr) {
        // No connection exists yet to own these, so they are freed by hand.
        vx_free(headers);
        vx_free(body);
        return kNetConnectionFailed;
    }
    MemoryRequest* m = (MemoryRequest*)vx_calloc(1, sizeof(MemoryRequest));
    // Filled before m is checked, so that headers and body already belong to the connection and
    // refuse can clean up everything in one way.
    int r = sysweb_fill(c, method, headers, headersLength, body, bodyLength);
    if (m == nullptr || r != 0) return refuse(c, m, kNetOutOfMemory);
    m->delivery.run = runMemory;
    m->delivery.drop = dropMemory;
    m->result.callback = callback;
    m->result.userdata = userdata;
    m->discard = discard;
    // The record and all callbacks must be in place before sysweb_enqueue, after which the network
    // thread may use them at any moment.
    HTTPConnection_setUserdata(c, m);
    c->queueDiscard = memoryDiscard;
    HTTPConnection_setRequestCallback(c, memoryData);
    HTTPConnection_setRequestCompleteCallback(c, memoryComplete);
    r = sysweb_enqueue(c);
    return r == 0 ? 0 : refuse(c, m, r);
}

// Passes no discard: if the request is dropped undelivered, nothing is called for userdata.
int sysweb_get(const char* host, const char* path, char* headers, size_t headersLength,
               SystemWebMemoryCallback callback, void* userdata)
{
    return sysweb_memoryRequest(host, "GET", path, headers, headersLength, nullptr, 0, callback, nullptr, userdata);
}

int sysweb_post(const char* host, const char* path, char* headers, size_t headersLength, char* body,
                size_t bodyLength, SystemWebMemoryCallback callback, void* userdata)
{
    return sysweb_memoryRequest(host, "POST", path, headers, headersLength, body, bodyLength, callback, nullptr,
                                userdata);
}

namespace {
// The userdata here is the caller's own pointer and not a record of this file, so it goes to the
// caller's discard and nothing is freed.
void streamedDiscard(HTTPConnection* c)
{
    void* userdata = HTTPConnection_getUserdata(c);
    HTTPConnection_setUserdata(c, nullptr);
    if (userdata && c->userdataDiscard) c->userdataDiscard(userdata);
}
}  // namespace

// The callbacks are set directly on the connection and no delivery is made, so they are not handed
// over to the game thread as the memory results are.
int sysweb_getStreamed(const char* host, const char* path, HTTPBodyProvider bodyProvider,
                       HTTPHeaderCallback headerReceivedCallback, HTTPRequestCallback requestCallback,
                       HTTPCompleteCallback requestCompleteCallback, SystemWebDiscard discard, void* userdata)
{
    HTTPConnection* c = sysweb_newConnection(host, path);
    if (c == nullptr) return kNetConnectionFailed;
    if (sysweb_fill(c, "GET", nullptr, 0, nullptr, 0) != 0) return refuse(c, nullptr, kNetOutOfMemory);
    HTTPConnection_setBodyProvider(c, bodyProvider);
    HTTPConnection_setHeaderReceivedCallback(c, headerReceivedCallback);
    HTTPConnection_setRequestCallback(c, requestCallback);
    HTTPConnection_setRequestCompleteCallback(c, requestCompleteCallback);
    HTTPConnection_setUserdata(c, userdata);
    // Kept on the connection because there is no record to hold it; streamedDiscard reads it from
    // there.
    c->userdataDiscard = discard;
    c->queueDiscard = streamedDiscard;
    int r = sysweb_enqueue(c);
    return r == 0 ? 0 : refuse(c, nullptr, r);
}

// Uploads from the file's current position to its end. The file must stay open until callback or
// discard has run; on a nonzero result neither runs and the file is still the caller's.
int sysweb_postFile(const char* host, const char* path, char* headers, size_t headersLength, FileHandle* file,
                    SystemWebFilePostCallback callback, SystemWebDiscard discard, void* userdata)
{
    HTTPConnection* c = sysweb_newConnection(host, path);
    if (c == nullptr || file == nullptr) {
        // sysweb_fill has not taken the headers yet, so releasing the connection would not free
        // them.
        vx_free(headers);
        if (c) HTTPConnection_release(c);
        return c ? kNetBadResponse : kNetConnectionFailed;
    }
    int start = vx_fileTell(file);
    vx_fileSeek(file, 0, SEEK_END);
    int end = vx_fileTell(file);
    // Without this seek postBody would start at the end of the file and find nothing to send.
    if (end > 0) vx_fileSeek(file, start, SEEK_SET);
    // Position 100 in a file of 1000 bytes gives 900. A failed position query or a file already at
    // its end gives 0.
    size_t length = start >= 0 && end > start ? (size_t)(end - start) : 0;
    FilePost* f = (FilePost*)vx_calloc(1, sizeof(FilePost));
    // A length without a body: the size is set here, while the bytes come from postBody.
    int r = sysweb_fill(c, "POST", headers, headersLength, nullptr, length);
    if (f == nullptr || r != 0) return refuse(c, f, kNetOutOfMemory);
    f->delivery.run = runPost;
    f->delivery.drop = dropPost;
    f->post.file = file;
    f->post.callback = callback;
    f->post.userdata = userdata;
    f->discard = discard;
    HTTPConnection_setUserdata(c, f);
    c->queueDiscard = postDiscard;
    HTTPConnection_setBodyProvider(c, postBody);
    HTTPConnection_setRequestCallback(c, postData);
    HTTPConnection_setRequestCompleteCallback(c, postComplete);
    r = sysweb_enqueue(c);
    // The file stays open after a refusal, as refuse frees only the record and the connection.
    return r == 0 ? 0 : refuse(c, f, r);
}
