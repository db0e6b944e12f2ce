// The client of the device web service ("KOVA"): request paths under
// "/api/v2/", the authentication line (the device token, or an idempotency
// key for the registration endpoints), query strings and JSON bodies, the
// JSON walker every answer handler uses, and the text a failed request
// shows. Requests go through the system web queue to the service host (the
// override, else the default), always over TLS.
//
// Requests are made on the game thread; their completion callbacks run on
// the game thread too (delivered through the deferred-callback queue), once
// per request, or not at all when networking is switched off first.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "foundation/IntArray.h"
#include "foundation/PointerArray.h"
#include "foundation/file.h"
#include "foundation/json.h"
#include "system/web/network.h"
#include "system/web/sysweb.h"

#ifdef __cplusplus
extern "C" {
#endif

// status: the HTTP status; a negative network code when no answer arrived
// or the request was not queued (body null, length 0 then). The body is
// NUL-terminated and freed when the callback returns.
typedef void (*KovaCallback)(int status, char* body, size_t length, void* userdata);
typedef void (*KovaPostCallback)(HTTPConnection* request, int status, char* body, size_t length, void* userdata);

typedef struct KovaErrorPair {
    char* error;
    char* message;
} KovaErrorPair;

struct KovaJSONWalker;
typedef void (*KovaValueHandler)(struct KovaJSONWalker* walker, const char* key, int type, JSONValue value);
typedef struct KovaJSONWalker {
    uint8_t depth;
    char* currentKey;
    char* errorText;
    PointerArray arrayNames;
    IntArray arrayIndexes;
    KovaValueHandler onValue;
    void* result;
} KovaJSONWalker;

// A heap copy (vx_malloc) of the service host in use.
char* kova_copyServiceHost(void);

int kova_get(const char* endpoint, const char* const* queryPairs, char* extraHeaders, KovaCallback callback,
             void* userdata);
int kova_postJSON(const char* endpoint, const char* const* pairs, KovaCallback callback, void* userdata);
int kova_postScore(const char* endpoint, const char* const* queryPairs, FileHandle* file, KovaPostCallback callback,
                   void* userdata);
int kova_getUTCTime(KovaCallback callback, void* userdata);
// The same with a discard for userdata, run when the request is dropped
// undelivered (networking switched off); method "GET" or "POST".
int kova_request(const char* method, const char* endpoint, const char* const* queryPairs, char* extraHeaders,
                 char* body, size_t bodyLength, KovaCallback callback, SystemWebDiscard discard, void* userdata);
int kova_postScoreWithDiscard(const char* endpoint, const char* const* queryPairs, FileHandle* file,
                              KovaPostCallback callback, SystemWebDiscard discard, void* userdata);

// Header blocks: each takes the block (or null) and returns the grown one
// (null only when memory ran out; the old block is then freed).
char* kova_authHeader(char* headers, const char* endpoint);
char* kova_idempotencyHeader(char* headers);
char* kova_tokenHeader(char* headers);

char* kova_buildQuery(const char* endpoint, const char* const* queryPairs);
char* url_encode(const char* text);
// The JSON object of the pairs (key, value, ..., null), or null for none.
char* kova_buildJSONBody(const char* const* pairs, size_t* length);

void kova_parseErrorResponse(KovaErrorPair* pair, const char* body, size_t length);
void kova_freeErrorPair(KovaErrorPair* pair);
// The text a failed request shows (vx_malloc'd). "The provided device
// token was invalid." also deletes the stored token, on the game thread
// from the next frame.
char* kova_errorText(int status, const char* body, size_t length);

void kova_walkJSON(const char* text, KovaJSONWalker* walker);
void kova_freeWalker(KovaJSONWalker* walker);
int  kova_walkerArrayIndex(KovaJSONWalker* walker);

// Checks of names that become paths: a bundle id of reverse-domain
// characters (letters, digits, "-", "_", dots between non-empty labels),
// and a board id that is not empty and holds no "/", "\\", ".." or control
// character. length counts the bytes of the id (a NUL inside fails).
int kova_isValidBundleID(const char* bundleID);
int kova_isValidBoardID(const char* boardID, size_t length);

#ifdef __cplusplus
}
#endif
