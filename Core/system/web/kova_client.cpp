// The device web service client: request building (path, query, JSON body,
// authentication line) and the queueing of requests to the service host.
// The device token goes only into requests to the service host, which the
// system web queue always reaches over TLS; temporary copies of it are
// wiped before they are freed.
#include "system/web/kova_client.h"
#include "system/device_identity.h"
#include "system/web/sysweb.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>

namespace {
// Builds path, headers and body for a service request and hands them to the system web queue
// together with a small Request record. The queue later calls memoryDone, postDone or dropped,
// which passes the outcome on and frees the record. Header blocks are grown by functions that take
// the old block and return a new one, null meaning that memory ran out. A request that cannot be
// queued reports its code through the callback before the call returns, so callers must be ready
// for that.
const char kAPI[] = "/api/v2/";

// Carries the caller's callbacks through the queue. kova_request fills callback and
// kova_postScoreWithDiscard fills postCallback; the other stays null.
struct Request {
    KovaCallback callback;
    KovaPostCallback postCallback;
    SystemWebDiscard discard;
    void* userdata;
};

void memoryDone(int status, char* data, size_t length, void* userdata)
{
    Request* r = (Request*)userdata;
    if (r->callback) r->callback(status, data, length, r->userdata);
    vx_free(r);
}

void postDone(HTTPConnection* c, int status, char* data, size_t length, void* userdata)
{
    Request* r = (Request*)userdata;
    if (r->postCallback) r->postCallback(c, status, data, length, r->userdata);
    vx_free(r);
}

// Ends a request that gets no answer: the caller's callback is not called, only discard, which is
// the chance to release userdata.
void dropped(void* userdata)
{
    Request* r = (Request*)userdata;
    if (r->discard) r->discard(r->userdata);
    vx_free(r);
}

// Appends text to a vx_malloc'd block; frees the block and gives null when
// memory ran out.
char* append(char* block, const char* text, size_t n)
{
    size_t have = block ? strlen(block) : 0;
    char* p = (char*)vx_realloc(block, have + n + 1);
    if (p == nullptr) {
        // A failed realloc leaves the old block in place. It may already hold the token, so it is
        // wiped before it is freed.
        if (block) vx_secureZero(block, have);
        vx_free(block);
        return nullptr;
    }
    memcpy(p + have, text, n);
    p[have + n] = '\0';
    return p;
}

// Wipes up to the first NUL, so it suits text blocks only.
void wipeFree(char* s)
{
    if (s) vx_secureZero(s, strlen(s));
    vx_free(s);
}

// Uniform over the alphabet: bytes at or above the largest multiple of its
// size are drawn again.
void randomText(char* out, int n, const char* alphabet, unsigned size)
{
    // For 62 characters the limit is 256 - 8 = 248, four full rounds of the alphabet. Without it
    // the first 8 characters would come up more often.
    unsigned limit = 256 - 256 % size;
    int filled = 0;
    while (filled < n) {
        unsigned char bytes[32];
        ssize_t got = getrandom(bytes, sizeof bytes, 0);
        // An interrupted or failed call is repeated, so the function returns only with all n
        // characters. out needs room for n + 1.
        if (got <= 0) continue;
        for (ssize_t i = 0; i < got && filled < n; ++i)
            if (bytes[i] < limit) out[filled++] = alphabet[bytes[i] % size];
    }
    out[n] = '\0';
}

char* fullPath(const char* endpoint, const char* const* queryPairs)
{
    char* query = kova_buildQuery(endpoint, queryPairs);
    if (query == nullptr) return nullptr;
    size_t n = strlen(query);
    // sizeof kAPI counts its NUL, so this is the prefix, the query and one terminator. The copy of
    // n + 1 bytes below brings the terminator along.
    char* path = (char*)vx_malloc(sizeof kAPI + n);
    if (path) {
        memcpy(path, kAPI, sizeof kAPI - 1);
        memcpy(path + sizeof kAPI - 1, query, n + 1);
    }
    vx_free(query);
    return path;
}

size_t blockLength(const char* block) { return block ? strlen(block) : 0; }

// Whether a header block already carries an Authorization line.
bool hasAuthorization(const char* block)
{
    // Compares only at line starts and ignores case, so the word inside another header's value
    // does not count.
    for (const char* p = block; p && *p;) {
        if (strncasecmp(p, "Authorization:", 14) == 0) return true;
        p = strchr(p, '\n');
        if (p) ++p;
    }
    return false;
}
}  // namespace

char* kova_copyServiceHost(void)
{
    const char* override = platform_getServiceHostOverride();
    // An empty override counts as none. The caller frees the copy with vx_free.
    return vx_strdup(override && override[0] ? override : kova_getDefaultServiceHost());
}

// Encodes in form style, with a space as '+': "a b/c" becomes "a+b%2fc". Null is treated as empty
// text.
char* url_encode(const char* text)
{
    static const char hex[] = "0123456789abcdef";
    if (text == nullptr) text = "";
    size_t n = strlen(text);
    // Worst case: each byte turns into three characters, plus the NUL.
    char* out = (char*)vx_malloc(n * 3 + 1);
    if (out == nullptr) return nullptr;
    char* o = out;
    // Read as unsigned, so that bytes from 128 up give table indexes from 0 to 15 below.
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        unsigned char ch = *p;
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
            ch == '.' || ch == '_' || ch == '~') {
            *o++ = (char)ch;
        } else if (ch == ' ') {
            *o++ = '+';
        } else {
            *o++ = '%';
            *o++ = hex[ch >> 4];
            *o++ = hex[ch & 15];
        }
    }
    *o = '\0';
    return out;
}

// The pairs are name, value, name, value and a closing null. Only values are encoded, so names
// must already fit a query. Endpoint "x" with a = "1" and b = null gives "x?a=1&b=".
char* kova_buildQuery(const char* endpoint, const char* const* queryPairs)
{
    char* out = vx_strdup(endpoint ? endpoint : "");
    for (int i = 0; out && queryPairs && queryPairs[i]; i += 2) {
        char* value = url_encode(queryPairs[i + 1] ? queryPairs[i + 1] : "");
        if (value == nullptr) {
            vx_free(out);
            return nullptr;
        }
        out = append(out, i == 0 ? "?" : "&", 1);
        if (out) out = append(out, queryPairs[i], strlen(queryPairs[i]));
        if (out) out = append(out, "=", 1);
        if (out) out = append(out, value, strlen(value));
        vx_free(value);
    }
    return out;
}

// Writes a flat object in which each value is a string, a null value becoming "". Keys are copied
// unescaped, so they must need no escaping. Null pairs give null, while an empty list gives "{}".
char* kova_buildJSONBody(const char* const* pairs, size_t* length)
{
    if (length) *length = 0;
    if (pairs == nullptr) return nullptr;
    char* out = append(nullptr, "{", 1);
    for (int i = 0; out && pairs[i]; i += 2) {
        if (i > 0) out = append(out, ",", 1);
        if (out) out = append(out, "\"", 1);
        if (out) out = append(out, pairs[i], strlen(pairs[i]));
        if (out) out = append(out, "\":\"", 3);
        const char* v = pairs[i + 1] ? pairs[i + 1] : "";
        for (const unsigned char* p = (const unsigned char*)v; out && *p; ++p) {
            char esc[8];
            const char* e = esc;
            switch (*p) {
            case '"': e = "\\\""; break;
            case '\\': e = "\\\\"; break;
            case '\b': e = "\\b"; break;
            case '\f': e = "\\f"; break;
            case '\n': e = "\\n"; break;
            case '\r': e = "\\r"; break;
            case '\t': e = "\\t"; break;
            default:
                if (*p < 32) snprintf(esc, sizeof esc, "\\u%04x", *p);
                else esc[0] = (char)*p, esc[1] = '\0';
            }
            out = append(out, e, strlen(e));
        }
        if (out) out = append(out, "\"", 1);
    }
    if (out) out = append(out, "}", 1);
    if (out && length) *length = strlen(out);
    return out;
}

char* kova_idempotencyHeader(char* headers)
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The prefix is 17 characters; with 16 random ones, the line end and the NUL it comes to 36 of
    // the 40 bytes.
    char line[40] = "Idempotency-Key: ";
    randomText(line + 17, 16, alphabet, 62);
    strcat(line, "\r\n");
    return append(headers, line, strlen(line));
}

// Takes over headers and returns the block to use from then on. Without a token it returns the
// block as it was, or an empty text for null, so that a null result still means out of memory.
char* kova_tokenHeader(char* headers)
{
    char* token = system_copyAccessToken();
    if (token == nullptr) return headers ? headers : append(nullptr, "", 0);
    const char prefix[] = "Authorization: Token ";
    headers = append(headers, prefix, sizeof prefix - 1);
    if (headers) headers = append(headers, token, strlen(token));
    if (headers) headers = append(headers, "\r\n", 2);
    vx_secureZero(token, strlen(token));
    // system_copyAccessToken's copy is released with free, unlike the vx_malloc'd blocks around
    // it.
    free(token);
    return headers;
}

// Registration endpoints, matched by prefix, get an idempotency key in place of the token.
char* kova_authHeader(char* headers, const char* endpoint)
{
    if (endpoint && strncmp(endpoint, "device/register", 15) == 0) return kova_idempotencyHeader(headers);
    return kova_tokenHeader(headers);
}

// Takes ownership of extraHeaders and body whatever the outcome. On failure the callback gets the
// code with null data, and this function does not call discard, so userdata is the callback's to
// release.
int kova_request(const char* method, const char* endpoint, const char* const* queryPairs, char* extraHeaders,
                 char* body, size_t bodyLength, KovaCallback callback, SystemWebDiscard discard, void* userdata)
{
    bool post = strcmp(method, "POST") == 0;
    char* headers = extraHeaders;
    // Looked up before the block grows, since append may move or free it.
    bool ownAuthorization = hasAuthorization(headers);
    if (post) headers = append(headers, "Content-Type: application/json; charset=utf-8\r\n", 47);
    // For a POST, null headers here mean the append failed, and going on would send a block
    // without its content type. For a GET, null just means no extra headers.
    if ((headers || !post) && !ownAuthorization) headers = kova_authHeader(headers, endpoint);
    // A POST drops queryPairs; its data travels in the body.
    char* path = fullPath(endpoint, post ? nullptr : queryPairs);
    char* host = kova_copyServiceHost();
    Request* r = (Request*)vx_calloc(1, sizeof(Request));
    int code = kNetOutOfMemory;
    if (headers && path && host && r) {
        r->callback = callback;
        r->discard = discard;
        r->userdata = userdata;
        code = sysweb_memoryRequest(host, method, path, headers, blockLength(headers), body, bodyLength, memoryDone,
                                    dropped, r);
        headers = body = nullptr;  // the queue owns them now
        // Once queued, the record is freed by memoryDone or dropped. If queueing failed, it is
        // freed below.
        if (code == 0) r = nullptr;
    }
    wipeFree(headers);
    vx_free(body);
    vx_free(path);
    vx_free(host);
    vx_free(r);
    if (code != 0 && callback) callback(code, nullptr, 0, userdata);
    return code;
}

int kova_get(const char* endpoint, const char* const* queryPairs, char* extraHeaders, KovaCallback callback,
             void* userdata)
{
    return kova_request("GET", endpoint, queryPairs, extraHeaders, nullptr, 0, callback, nullptr, userdata);
}

int kova_postJSON(const char* endpoint, const char* const* pairs, KovaCallback callback, void* userdata)
{
    size_t length = 0;
    char* body = kova_buildJSONBody(pairs, &length);
    // Null pairs ask for a POST without a body, so a null body is an out-of-memory error only when
    // pairs were given.
    if (pairs && body == nullptr) {
        if (callback) callback(kNetOutOfMemory, nullptr, 0, userdata);
        return kNetOutOfMemory;
    }
    return kova_request("POST", endpoint, nullptr, nullptr, body, length, callback, nullptr, userdata);
}

// Unlike kova_request, this POST keeps its query pairs in the path and sends the content of a
// file. A failure to queue calls the callback with a null connection.
int kova_postScoreWithDiscard(const char* endpoint, const char* const* queryPairs, FileHandle* file,
                              KovaPostCallback callback, SystemWebDiscard discard, void* userdata)
{
    char* headers = append(nullptr, "Content-Type: application/json; charset=utf-8\r\n", 47);
    if (headers) headers = kova_tokenHeader(headers);
    char* path = fullPath(endpoint, queryPairs);
    char* host = kova_copyServiceHost();
    Request* r = (Request*)vx_calloc(1, sizeof(Request));
    int code = kNetOutOfMemory;
    if (headers && path && host && r) {
        r->postCallback = callback;
        r->discard = discard;
        r->userdata = userdata;
        code = sysweb_postFile(host, path, headers, strlen(headers), file, postDone, dropped, r);
        headers = nullptr;
        if (code == 0) r = nullptr;
    }
    wipeFree(headers);
    vx_free(path);
    vx_free(host);
    vx_free(r);
    if (code != 0 && callback) callback(nullptr, code, nullptr, 0, userdata);
    return code;
}

int kova_postScore(const char* endpoint, const char* const* queryPairs, FileHandle* file, KovaPostCallback callback,
                   void* userdata)
{
    return kova_postScoreWithDiscard(endpoint, queryPairs, file, callback, nullptr, userdata);
}

// Without a token the request is refused at once and nothing is queued.
int kova_getUTCTime(KovaCallback callback, void* userdata)
{
    if (!system_hasAccessToken()) {
        if (callback) callback(kNetPermissionDenied, nullptr, 0, userdata);
        return kNetPermissionDenied;
    }
    return kova_get("device/utctime/", nullptr, nullptr, callback, userdata);
}
