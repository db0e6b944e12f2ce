// What every answer handler of the web-service client shares: the JSON
// walker that tracks nesting and array positions, the reader of error
// answers, the text a failed request shows, and the checks of ids that
// become file names.
#include "system/web/kova_client.h"
#include "system/device_identity.h"
#include "system/system.h"
#include "foundation/allocator.h"

#include <stdio.h>
#include <string.h>

namespace {
// Walks JSON answers without building a tree: the decoder's callbacks keep depth, current key and
// open arrays in a KovaJSONWalker and hand each scalar to its onValue. kova_parseErrorResponse is
// one such walk, and kova_errorText turns its result into a text for display. A walker starts
// zeroed with onValue and result filled in, goes through kova_walkJSON, and ends in
// kova_freeWalker. An answer that reports an invalid token also queues the deletion of the stored
// one.
const char kInvalidToken[] = "The provided device token was invalid.";

char* copy(const char* s) { return s ? vx_strdup(s) : nullptr; }

// Frees the old text before copying, so text must not point into the slot's own string.
void replace(char** slot, const char* text)
{
    vx_free(*slot);
    *slot = copy(text);
}

KovaJSONWalker* walkerOf(JSONDecoder* d) { return (KovaJSONWalker*)d->userdata; }

bool scalar(const JSONValue& v) { return v.type != kJSONArray && v.type != kJSONTable; }

void onError(JSONDecoder* d, const char* message, int) { replace(&walkerOf(d)->errorText, message); }

// The root list raises depth to 1, so a handler sees the root's own members at depth 1. The old
// key is dropped because it belonged to the enclosing list.
void onBegin(JSONDecoder* d, const char* name, int type)
{
    KovaJSONWalker* w = walkerOf(d);
    replace(&w->currentKey, nullptr);
    ++w->depth;
    if (type == kJSONArray) {
        // Every array is tracked (the root's too), so that handlers can
        // tell the elements of a root array apart.
        PointerArray_push(&w->arrayNames, copy(name));
        // Names and indexes are pushed and popped together, so the last entry of each describes
        // the innermost open array.
        IntArray_push(&w->arrayIndexes, 0);
    }
}

// Stores the position less one, so position 3 is index 2. It is set before the item is read, which
// lets a handler called for members of an object inside the array still ask for the element's
// index.
int acceptItem(JSONDecoder* d, int position)
{
    KovaJSONWalker* w = walkerOf(d);
    if (w->arrayIndexes.count > 0) IntArray_set(&w->arrayIndexes, (int32_t)w->arrayIndexes.count - 1, position - 1);
    return 1;
}

void onMember(JSONDecoder* d, const char* key, JSONValue value)
{
    KovaJSONWalker* w = walkerOf(d);
    replace(&w->currentKey, key);
    // Arrays and tables are not reported; their contents arrive later through calls of their own.
    if (scalar(value) && w->onValue) w->onValue(w, key, value.type, value);
}

void onItem(JSONDecoder* d, int, JSONValue value)
{
    KovaJSONWalker* w = walkerOf(d);
    if (!scalar(value) || w->onValue == nullptr) return;
    // Items have no key, so they are reported under the name of their array, which is null when
    // the array has none.
    const char* name = w->arrayNames.count ? (const char*)w->arrayNames.items[w->arrayNames.count - 1] : nullptr;
    w->onValue(w, name, value.type, value);
}

// Undoes what onBegin did for this list. Returning null means no container object is built.
void* onEnd(JSONDecoder* d, const char*, int type)
{
    KovaJSONWalker* w = walkerOf(d);
    if (w->depth > 0) --w->depth;
    if (type == kJSONArray && w->arrayNames.count > 0) {
        vx_free(PointerArray_pop(&w->arrayNames));
        IntArray_pop(&w->arrayIndexes);
    }
    return nullptr;
}

// Takes strings of the root object only, so an "error" nested deeper is ignored. "message" and
// "detail" share a slot, and the later one wins.
void errorValue(KovaJSONWalker* w, const char* key, int type, JSONValue value)
{
    if (w->depth != 1 || type != kJSONString || key == nullptr) return;
    KovaErrorPair* pair = (KovaErrorPair*)w->result;
    if (strcmp(key, "error") == 0) replace(&pair->error, value.data.stringval);
    else if (strcmp(key, "message") == 0 || strcmp(key, "detail") == 0) replace(&pair->message, value.data.stringval);
}

void forgetToken(int64_t) { system_setAccessToken(nullptr); }
}  // namespace

// The text must end in a NUL. After the walk currentKey and errorText stay set until the next
// change or kova_freeWalker, while the array stacks are emptied but keep their storage, so a
// walker can be used again.
void kova_walkJSON(const char* text, KovaJSONWalker* walker)
{
    if (walker->arrayNames.capacity == 0) PointerArray_init(&walker->arrayNames, 4);
    if (walker->arrayIndexes.capacity == 0) IntArray_init(&walker->arrayIndexes, 4);
    JSONDecoder d = {};
    d.onError = onError;
    d.onBeginList = onBegin;
    d.acceptItem = acceptItem;
    d.onMember = onMember;
    d.onItem = onItem;
    d.onEndList = onEnd;
    d.userdata = walker;
    JSONValue out = {};
    // Of the results, only a root that is itself a string owns memory here.
    if (json_decodeString(&d, text ? text : "", &out) && out.type == kJSONString) vx_free(out.data.stringval);
    // A decode that stopped midway leaves its open lists behind.
    while (walker->arrayNames.count > 0) vx_free(PointerArray_pop(&walker->arrayNames));
    IntArray_clear(&walker->arrayIndexes);
    walker->depth = 0;
}

// Releases what the walker holds, not the walker itself or its result. The zeroed arrays have
// capacity 0, which makes a later kova_walkJSON set them up afresh.
void kova_freeWalker(KovaJSONWalker* walker)
{
    if (walker == nullptr) return;
    vx_free(walker->currentKey);
    vx_free(walker->errorText);
    walker->currentKey = walker->errorText = nullptr;
    while (walker->arrayNames.count > 0) vx_free(PointerArray_pop(&walker->arrayNames));
    if (walker->arrayNames.capacity) PointerArray_deinit(&walker->arrayNames);
    if (walker->arrayIndexes.capacity) IntArray_deinit(&walker->arrayIndexes);
    memset(&walker->arrayNames, 0, sizeof walker->arrayNames);
    memset(&walker->arrayIndexes, 0, sizeof walker->arrayIndexes);
}

// Zero-based index of the current element in the innermost open array, or -1 outside arrays.
int kova_walkerArrayIndex(KovaJSONWalker* walker)
{
    if (walker == nullptr || walker->arrayIndexes.count == 0) return -1;
    return IntArray_get(&walker->arrayIndexes, (int32_t)walker->arrayIndexes.count - 1);
}

// Overwrites the pair without freeing it, so it may be uninitialised but must not hold texts. The
// caller releases it with kova_freeErrorPair.
void kova_parseErrorResponse(KovaErrorPair* pair, const char* body, size_t length)
{
    pair->error = pair->message = nullptr;
    // Only a body whose very first byte is '{' is decoded. length is just a check for emptiness;
    // the walk itself runs to the NUL. An object without the known keys leaves both texts null.
    if (body != nullptr && length > 0 && body[0] == '{') {
        KovaJSONWalker w = {};
        w.onValue = errorValue;
        w.result = pair;
        kova_walkJSON(body, &w);
        if (w.errorText) printf("KOVA Error decoding error message: %s\n", w.errorText);
        kova_freeWalker(&w);
        return;
    }
    pair->error = vx_strdup("Bad response");
    pair->message = vx_strdup("Bad response from server.");
}

void kova_freeErrorPair(KovaErrorPair* pair)
{
    if (pair == nullptr) return;
    vx_free(pair->error);
    vx_free(pair->message);
    pair->error = pair->message = nullptr;
}

// Prefers the message, then the error, then a text with the status number. A null body means there
// was no answer to read, so the status is shown as an internal error or as missing Wi-Fi. The
// caller frees the result with vx_free.
char* kova_errorText(int status, const char* body, size_t length)
{
    char text[64];
    if (body != nullptr) {
        KovaErrorPair pair;
        kova_parseErrorResponse(&pair, body, length);
        char* out = nullptr;
        if (pair.message) {
            out = copy(pair.message);
            // The token store belongs to the game thread; the deletion runs
            // there before the next frame's requests are made.
            if (strcmp(pair.message, kInvalidToken) == 0) system_queueCallbackWithValue(forgetToken, 0);
        } else if (pair.error) {
            out = copy(pair.error);
        }
        kova_freeErrorPair(&pair);
        if (out) return out;
        snprintf(text, sizeof text, "Server Error: %d", status);
        return vx_strdup(text);
    }
    if (status == kNetNotConnectedToAP) return vx_strdup("Wi-Fi not available");
    snprintf(text, sizeof text, "Internal Error: %i", status);
    return vx_strdup(text);
}

int kova_isValidBundleID(const char* bundleID) { return vx_fileIsValidBundleID(bundleID); }

int kova_isValidBoardID(const char* boardID, size_t length)
{
    // Comparing with strlen refuses an id with a NUL inside it, which would otherwise be cut short
    // when used as a file name.
    if (boardID == nullptr || length == 0 || strlen(boardID) != length) return 0;
    // Any ".." is refused, even in the middle, so "a..b" fails while "a.b" passes.
    if (strcmp(boardID, ".") == 0 || strstr(boardID, "..") != nullptr) return 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char ch = (unsigned char)boardID[i];
        // Bytes from 128 up pass, so UTF-8 names are accepted.
        if (ch < 32 || ch == 127 || ch == '/' || ch == '\\') return 0;
    }
    return 1;
}
