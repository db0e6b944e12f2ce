// json_decode over arbitrary bytes. The first byte picks the decoder's
// options (raw lists, filters, a stop text, piece size of the reader);
// every callback checks what it is given.
#include "foundation/allocator.h"
#include "foundation/json.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Shared by the reader and the callbacks through userdata. data and size leave out the option
// byte, and calls advances only when flag 0x40 is set.
struct State {
    const uint8_t* data;
    size_t size, pos, piece;
    uint8_t flags;
    int calls;
};

void checkText(const char* s)
{
    if (s == nullptr)
        abort();
    // The volatile result keeps the strlen from being optimised away, so a missing terminator
    // shows up as a read past the text.
    volatile size_t n = strlen(s); // must be terminated
    (void)n;
}

void checkValue(const JSONValue& v)
{
    if (v.type > kJSONTable)
        abort();
    if (v.type == kJSONString)
        checkText(v.data.stringval);
}

// Hands out the smallest of the rest, the piece size and cap. With 10 bytes left, a piece of 7 and
// enough room, the calls return 7, 3 and then 0 for the end.
int readPiece(void* u, uint8_t* buf, int cap)
{
    State* s = (State*)u;
    size_t n = s->size - s->pos;
    if (n > s->piece)
        n = s->piece;
    if (n > (size_t)cap)
        n = (size_t)cap;
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return (int)n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const size_t pieces[4] = { 1, 7, 1024, 5000 };
    // The low two bits choose the piece size. For example, 0x2D means pieces of 7 bytes, raw
    // lists, the member filter and a result value.
    State s = { data + 1, size - 1, 0, pieces[data[0] & 3], data[0], 0 };
    JSONDecoder d = {};
    d.userdata = &s;
    d.rawLists = (data[0] & 4) != 0;
    d.onError = [](JSONDecoder*, const char* m, int line) {
        checkText(m);
        if (line < 1)
            abort();
    };
    d.onBeginList = [](JSONDecoder* j, const char* name, int type) {
        checkText(name);
        checkText(j->path);
        if (strlen(j->path) > 256 || (type != kJSONArray && type != kJSONTable))
            abort();
    };
    d.onMember = [](JSONDecoder* j, const char* key, JSONValue v) {
        checkText(key);
        checkText(j->path);
        checkValue(v);
        State* s = (State*)j->userdata;
        // Sets the stop text from inside a callback, once, at the third member reported.
        if ((s->flags & 0x40) && ++s->calls == 3)
            json_setDecodeResultText(j, "parse error");
    };
    d.onItem = [](JSONDecoder* j, int, JSONValue v) {
        checkText(j->path);
        checkValue(v);
    };
    d.onEndList = [](JSONDecoder*, const char* name, int) -> void* {
        checkText(name);
        return nullptr;
    };
    // Keys of even length pass: "id" is kept and "key" is refused.
    if (data[0] & 8)
        d.acceptMember = [](JSONDecoder*, const char* key) -> int { return (strlen(key) & 1) == 0; };
    if (data[0] & 16)
        d.acceptItem = [](JSONDecoder*, int pos) -> int { return pos % 3 != 0; };
    JSONReader reader = { readPiece, &s };
    JSONValue out;
    // out is read only if it was requested and decoding succeeded, as it is uninitialised
    // otherwise. A string result belongs to the caller and is freed here.
    if (json_decode(&d, reader, (data[0] & 32) ? &out : nullptr) && (data[0] & 32)) {
        checkValue(out);
        if (out.type == kJSONString)
            vx_free(out.data.stringval);
    }

    // The same bytes as a NUL-terminated text.
    char* text = (char*)malloc(size);
    // The block holds exactly the input and its terminator, so any read beyond the NUL leaves it.
    memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    // A decoder without callbacks or userdata: decoding must cope with each of them being null.
    JSONDecoder bare = {};
    json_decodeString(&bare, text, nullptr);
    free(text);
    return 0;
}
