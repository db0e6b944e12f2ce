// json_decode: a recursive-descent reader that hands each value to the
// decoder's callbacks instead of building a tree. Input is pulled in
// 1024-byte pieces; strings shorter than 125 bytes live in one shared
// 128-byte buffer and longer ones in an allocation freed right after the
// callback that receives them. The reader is outside-input safe: every
// length is checked, nesting is limited, and all buffers are owned by
// objects that free them on every exit (a callback may unwind through here
// with a Lua error).
#include "foundation/json.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// Turns JSON text into callback calls in one pass. json_decode copies the caller's record into a
// Reader and passes the first non-blank character to decodeValue, which picks the routine for a
// string, number, literal or list; decodeList calls decodeValue again for its members and reports
// each as soon as it is complete. Every level shares the Reader's input, path buffer and string
// buffer, so a string or path handed to a callback is good only during that call. A false result,
// from bad input or a callback that set stopText, ends the whole decode.
enum { kInputSize = 1024, kSharedSize = 128, kPathSize = 257, kPathReportLimit = 253, kMaxArray = 99999 };

// A growing text: starts in a fixed buffer, moves to the heap when it
// reaches `limit` bytes (terminator included).
struct Text {
    char*  p;
    size_t len = 0;
    // Consulted only once the text is on the heap; in the fixed buffer limit alone decides when to
    // move.
    size_t cap;
    size_t limit;
    bool   heap = false;

    Text(char* buffer, size_t size, size_t moveAt) : p(buffer), cap(size), limit(moveAt) { p[0] = 0; }
    ~Text() { release(); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    void release()
    {
        if (heap)
            vx_free(p);
        heap = false;
        p = nullptr;
    }

    // Appends n bytes and keeps the text terminated. False means an allocation failed or the text
    // grew too large; the old text is then still intact and owned. Bytes are counted, not scanned,
    // so an embedded zero is kept.
    bool put(const char* bytes, size_t n)
    {
        // One more for the terminator: with a limit of 125, a text of 124 bytes stays in the fixed
        // buffer and the 125th byte moves it.
        size_t needed = len + n + 1;
        if (!heap && needed > limit) {
            char* h = (char*)vx_malloc(256 > needed ? 256 : needed);
            if (h == nullptr)
                return false;
            memcpy(h, p, len);
            p = h;
            cap = 256 > needed ? 256 : needed;
            heap = true;
        } else if (heap && needed > cap) {
            // Grows by 256 at first, then by half, so long texts stay linear.
            size_t step = cap / 2 > 256 ? cap / 2 : 256;
            // Capacities run 256, 512, 768, 1152 and so on. One step is enough because callers
            // append at most three bytes at a time.
            if (cap > (size_t)INT32_MAX)
                return false;
            char* h = (char*)vx_realloc(p, cap + step);
            if (h == nullptr)
                return false;
            p = h;
            cap += step;
        }
        memcpy(p + len, bytes, n);
        len += n;
        p[len] = 0;
        return true;
    }

    // Hands the text over; the caller frees it with vx_free.
    char* take()
    {
        // A heap text changes owner without a copy; one in the fixed buffer must be copied, since
        // that buffer is reused or freed later. Null means the copy could not be allocated.
        // Afterwards the destructor has nothing left to free.
        char* t = p;
        if (!heap) {
            t = (char*)vx_malloc(len + 1);
            if (t)
                memcpy(t, p, len + 1);
        }
        heap = false;
        p = nullptr;
        return t;
    }
};

// Owns one allocation for a scope, so that early returns and unwinding free it. p may be null and
// has to be tested before use.
struct Buffer {
    void* p;
    explicit Buffer(size_t n) : p(vx_malloc(n)) {}
    ~Buffer() { vx_free(p); }
};

// How a list is reached, for its path.
enum ExtKind { kTop, kMember, kElement };
// For kMember the key and its length count, for kElement the position, for kTop neither. The key
// is borrowed from the enclosing decodeList and copied into the path.
struct Ext {
    ExtKind kind;
    const char* key;
    size_t keyLength;
    int position;
};

struct Reader {
    // The copy the callbacks see and may change; decodeList restores it when a list ends, except
    // for stopText.
    JSONDecoder work;
    JSONReader input;
    uint8_t* in;
    int inLen = 0, inPos = 0;
    bool eof = false;
    // A flag of its own rather than a special value of pushed, since every character value can
    // come from the input.
    bool hasPushed = false;
    int pushed = 0;
    int line = 1;
    // Backs the text of every nesting level at once. This works because a level whose value is a
    // list leaves its own text empty while inner levels use the buffer, and a raw list has no
    // inner levels.
    char* shared;
    char* pathBuf;
    size_t pathLen = 0;   // logical length; only the first kPathSize - 1 bytes are kept
    size_t nameStart = 0; // where the innermost table key starts
    int depth = 0;

    int getChar()
    {
        if (hasPushed) {
            hasPushed = false;
            return pushed;
        }
        if (inPos >= inLen) {
            // The end is remembered, so the read function is not called again after it has
            // delivered nothing.
            if (eof || input.read == nullptr)
                return -1;
            int n = input.read(input.userdata, in, kInputSize);
            if (n <= 0) {
                eof = true;
                return -1;
            }
            inLen = n > kInputSize ? kInputSize : n;
            inPos = 0;
        }
        // Bytes read as signed characters: 0xFF reads like the end of the input.
        return (int)(signed char)in[inPos++];
    }

    // Puts back the character that ended a number. There is one slot, so it must be read again
    // before the next push; the nextNonBlank that follows each value does that.
    bool pushChar(int c)
    {
        if (hasPushed) {
            error("pushChar(): pushed != 0");
            return false;
        }
        hasPushed = true;
        pushed = c;
        return true;
    }

    int nextNonBlank()
    {
        for (;;) {
            int c = getChar();
            if (c == '\n')
                ++line;
            else if (c != ' ' && c != '\t' && c != '\r')
                return c;
        }
    }

    void error(const char* message)
    {
        if (work.onError)
            work.onError(&work, message, line);
    }

    // Asked after a callback returns. It reports the callback's text through onError, and since
    // callers then return false straight up, the text is reported once.
    bool stopped()
    {
        if (work.stopText == nullptr)
            return false;
        error(work.stopText);
        return true;
    }

    // Writes the terminator at the present pathLen, which cuts off whatever a deeper list left
    // behind. It must therefore be called again before each callback; an earlier pointer may show
    // a longer path.
    const char* currentPath()
    {
        if (pathLen == 0)
            return "_root";
        if (pathLen > kPathReportLimit)
            return "<path overflow>";
        pathBuf[pathLen] = 0;
        return pathBuf;
    }

    // Past the end of the buffer the bytes are dropped but pathLen still grows, so currentPath can
    // tell an overlong path from one that fits, and restoring the old length works either way.
    void appendPath(const char* bytes, size_t n)
    {
        if (pathLen < kPathSize - 1) {
            size_t room = kPathSize - 1 - pathLen;
            memcpy(pathBuf + pathLen, bytes, n < room ? n : room);
        }
        pathLen += n;
    }

    bool readString(Text& t);
    bool readNumber(int c, JSONValue* v);
    bool readLiteral(int c, JSONValue* v);
    bool decodeValue(int c, JSONValue* v, Text& text, const Ext& ext);
    bool decodeList(int open, JSONValue* v, Text& text, const Ext& ext);
    bool readRaw(int open, Text& text);
    bool skipValue(int c);
    bool skipList(int open);
};

static int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

static void freeValue(JSONValue* v, Text& text)
{
    if (v->type == kJSONString)
        text.release();
}

// Reads up to the closing quote, the opening one having been consumed. Unescaped control
// characters, line breaks included, are taken as they are.
bool Reader::readString(Text& t)
{
    for (;;) {
        int c = getChar();
        if (c == -1) {
            error("read_string() hit end of file");
            return false;
        }
        if (c == '"')
            return true;
        char out[3];
        size_t n = 1;
        if (c != '\\') {
            out[0] = (char)c;
        } else {
            c = getChar();
            switch (c) {
            case '"': case '\\': case '/': out[0] = (char)c; break;
            case 'b': out[0] = 8; break;
            case 'f': out[0] = 12; break;
            case 'n': out[0] = 10; break;
            case 'r': out[0] = 13; break;
            case 't': out[0] = 9; break;
            case 'u': {
                uint32_t cp = 0;
                for (int i = 0; i < 4; ++i) {
                    int h = hexValue(getChar());
                    if (h < 0) {
                        // A bad digit is reported but counts as 0 and the string goes on, so
                        // onError alone does not end the decode.
                        error("invalid hexadecimal digit");
                        h = 0;
                    }
                    cp = cp * 16 + (uint32_t)h;
                }
                // Each escape on its own: surrogate pairs are not combined.
                if (cp < 0x80) {
                    out[0] = (char)cp;
                } else if (cp < 0x800) {
                    out[0] = (char)(0xC0 | (cp >> 6));
                    out[1] = (char)(0x80 | (cp & 0x3F));
                    n = 2;
                } else {
                    out[0] = (char)(0xE0 | (cp >> 12));
                    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
                    out[2] = (char)(0x80 | (cp & 0x3F));
                    n = 3;
                }
                break;
            }
            case -1:
                error("read_string() hit end of file");
                return false;
            default:
                error("invalid escape character");
                return false;
            }
        }
        if (!t.put(out, n)) {
            error("alloc failed");
            return false;
        }
    }
}

// Negates in unsigned arithmetic, where wrapping is defined: for -2147483648 the digits give
// 2147483648, which negates to the lowest int32_t, a value signed negation could not reach from
// its positive.
static inline int32_t negateIf(bool negative, uint32_t v) { return (int32_t)(negative ? 0u - v : v); }

// Reads an exponent after e/E: an optional minus and digits (a plus ends it
// with value 0). *next gets the character after it.
static int32_t readExponent(Reader* r, int* next)
{
    int c = r->getChar();
    bool negative = false;
    if (c == '-') {
        negative = true;
        c = r->getChar();
    }
    uint32_t e = 0;
    while (isDigit(c)) {
        e = e * 10u + (uint32_t)(c - '0');
        c = r->getChar();
    }
    *next = c;
    return negateIf(negative, e);
}

// Gathers the digits unsigned and applies the sign last. The type follows the spelling: a fraction
// always gives a float, plain digits an integer, and an exponent without a fraction either one.
bool Reader::readNumber(int c, JSONValue* v)
{
    bool negative = false;
    if (c == '-') {
        negative = true;
        c = getChar();
    }
    uint32_t integer = 0; // wraps like a 32-bit int
    while (isDigit(c)) {
        integer = integer * 10u + (uint32_t)(c - '0');
        c = getChar();
    }
    if (c == -1)
        return false; // a number needs a character after it
    if (c == '.') {
        c = getChar();
        if (!isDigit(c)) {
            if (c != -1)
                error("bad number format");
            return false;
        }
        float divisor = 1.0f;
        int32_t fraction = 0;
        while (isDigit(c)) {
            // Nine digits keep fraction at 999999999 or less, within int32_t. For 3.25 the loop
            // ends with fraction 25 and divisor 100, giving 0.25 + 3.
            if (divisor < 1e9f) { // digits after the ninth are read and ignored
                fraction = fraction * 10 + (c - '0');
                divisor *= 10.0f;
            }
            c = getChar();
        }
        if (c == -1)
            return false;
        float value = (float)fraction / divisor + (float)(int32_t)integer;
        if (c == 'e' || c == 'E') {
            int32_t e = readExponent(this, &c);
            if (c == -1)
                return false;
            value = value * powf(10.0f, (float)e);
        }
        v->type = kJSONFloat;
        v->data.floatval = negative ? -value : value;
        return pushChar(c);
    }
    if (c == 'e' || c == 'E') {
        int32_t e = readExponent(this, &c);
        if (c == -1)
            return false;
        double m = (double)(int32_t)integer * pow(10.0, (double)e);
        // 12e3 becomes the integer 12000, while 3e9 is out of range and 5e-1 and 1e0 have no
        // positive exponent, so those are floats. The range test must come before the cast, which
        // is undefined for a double that does not fit.
        if (e > 0 && m < 2147483647.0 && m >= -2147483648.0) {
            v->type = kJSONInteger;
            v->data.intval = negateIf(negative, (uint32_t)(int32_t)m);
        } else {
            v->type = kJSONFloat;
            v->data.floatval = (float)(negative ? -m : m);
        }
        return pushChar(c);
    }
    v->type = kJSONInteger;
    v->data.intval = negateIf(negative, integer);
    return pushChar(c);
}

// The first letter alone chooses the word. What follows the word is not looked at here; the caller
// rejects it when it expects a separator or the end.
bool Reader::readLiteral(int c, JSONValue* v)
{
    const char* word;
    const char* message;
    if (c == 't') {
        word = "true", message = "expected \"true\"", v->type = kJSONTrue;
    } else if (c == 'f') {
        word = "false", message = "expected \"false\"", v->type = kJSONFalse;
    } else {
        word = "null", message = "expected \"null\"", v->type = kJSONNull;
    }
    for (const char* p = word + 1; *p; ++p) {
        if (getChar() != *p) {
            error(message);
            return false;
        }
    }
    return true;
}

// c is the first character of the value, already read. A string result points into text, so it
// lasts only as long as that text does; a list uses text only when delivered raw.
bool Reader::decodeValue(int c, JSONValue* v, Text& text, const Ext& ext)
{
    memset(v, 0, sizeof *v);
    switch (c) {
    case '"':
        if (!readString(text))
            return false;
        v->type = kJSONString;
        v->data.stringval = text.p;
        return true;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return readNumber(c, v);
    case 't': case 'f': case 'n':
        return readLiteral(c, v);
    case '[': case '{':
        return decodeList(c, v, text, ext);
    default:
        error("json decode_value() read unexpected character");
        return false;
    }
}

// Collects the text of a list up to its matching closing bracket; brackets
// in quoted strings and escaped characters do not count.
bool Reader::readRaw(int open, Text& text)
{
    // Only brackets of the opening kind are counted, and the outer pair is left out: [1, [2]]
    // gives the text 1, [2]. Escapes are copied unchanged, backslash included.
    int close = open == '[' ? ']' : '}';
    int level = 1, quote = 0;
    int c = nextNonBlank();
    for (;; c = getChar()) {
        if (c == -1) {
            error(open == '[' ? "decode_array() didn't find ']'" : "decode_table expected ','");
            return false;
        }
        char ch = (char)c;
        if (c == '\\') {
            if (!text.put(&ch, 1))
                goto nomem;
            c = getChar();
            if (c == -1) {
                error(open == '[' ? "decode_array() didn't find ']'" : "decode_table expected ','");
                return false;
            }
            ch = (char)c;
        } else if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == open) {
            ++level;
        } else if (c == close && --level == 0) {
            return true;
        }
        if (!text.put(&ch, 1))
            goto nomem;
    }
nomem:
    error("alloc failed");
    return false;
}

// Matches brackets as readRaw does but stores nothing and checks no syntax. It loops instead of
// recursing, so the nesting limit does not apply to skipped lists.
bool Reader::skipList(int open)
{
    int close = open == '[' ? ']' : '}';
    int level = 1, quote = 0;
    for (;;) {
        int c = getChar();
        if (c == -1)
            return true; // the end of the input ends a skip quietly
        // At the real end the enclosing list finds no separator and reports the error itself.
        if (c == '\\') {
            if (getChar() == -1)
                return true;
        } else if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == open) {
            ++level;
        } else if (c == close && --level == 0) {
            return true;
        }
    }
}

// Lists are passed over by bracket matching, while other values are decoded in full and dropped,
// so a malformed number or string still fails. No callback but onError runs.
bool Reader::skipValue(int c)
{
    if (c == '[' || c == '{')
        return skipList(c);
    char local[kSharedSize];
    Text scratch(local, sizeof local, sizeof local);
    JSONValue v;
    Ext none = { kTop, nullptr, 0, 0 };
    return decodeValue(c, &v, scratch, none);
}

bool Reader::decodeList(int open, JSONValue* v, Text& text, const Ext& ext)
{
    const int type = open == '[' ? kJSONArray : kJSONTable;
    // Tested before Restore exists, because its destructor takes one off depth. 512 open lists are
    // accepted and the 513th is refused.
    if (depth >= kJSONMaxDepth) {
        error("max nesting depth 512");
        return false;
    }
    struct Restore { // whatever a callback changed in the record ends with its list
        Reader* r;
        JSONDecoder saved;
        size_t pathLen, nameStart;
        ~Restore()
        {
            // stopText has to outlive the restore, or a stop requested in an inner list would be
            // lost on the way out.
            const char* stop = r->work.stopText;
            r->work = saved;
            r->work.stopText = stop;
            r->pathLen = pathLen;
            r->nameStart = nameStart;
            --r->depth;
        }
    } restore = { this, work, pathLen, nameStart };
    ++depth;

    const char* name;
    if (ext.kind == kTop) {
        if (type == kJSONArray)
            appendPath("_root", 5);
    } else if (ext.kind == kMember) {
        if (pathLen > 0)
            appendPath(".", 1);
        // An element leaves nameStart alone, so its name includes the key of the array holding it:
        // for the path a.b[2] the name is b[2].
        nameStart = pathLen;
        appendPath(ext.key, ext.keyLength);
    } else {
        char pos[16];
        int n = snprintf(pos, sizeof pos, "[%d]", ext.position);
        appendPath(pos, (size_t)n);
    }
    if (ext.kind == kTop)
        name = "_root";
    else if (pathLen > kPathReportLimit)
        name = "<path overflow>";
    else
        name = currentPath() + nameStart;

    work.path = currentPath();
    if (work.onBeginList)
        work.onBeginList(&work, name, type);
    if (stopped())
        return false;

    // Read after onBeginList, so that callback can ask for raw text for this list alone. The
    // result is then a string and onEndList is not called.
    if (work.rawLists) {
        if (!readRaw(open, text))
            return false;
        v->type = kJSONString;
        v->data.stringval = text.p;
        return true;
    }

    if (type == kJSONArray) {
        int c = nextNonBlank();
        if (c != ']') {
            for (int position = 1;; ++position) {
                work.path = currentPath();
                if (work.acceptItem && !work.acceptItem(&work, position)) {
                    if (stopped() || !skipValue(c))
                        return false;
                } else {
                    if (stopped())
                        return false;
                    JSONValue item;
                    Text itemText(shared, kSharedSize, kSharedSize - 3);
                    Ext ext2 = { kElement, nullptr, 0, position };
                    if (!decodeValue(c, &item, itemText, ext2))
                        return false;
                    work.path = currentPath();
                    if (work.onItem)
                        work.onItem(&work, position, item);
                    freeValue(&item, itemText);
                    if (stopped())
                        return false;
                }
                c = nextNonBlank();
                if (c == ']')
                    break;
                if (c != ',') {
                    error("decode_array() didn't find ']'");
                    return false;
                }
                // Checked at the comma, so 99999 elements pass and the comma after the last of
                // them fails.
                if (position + 1 > kMaxArray) {
                    error("max array size 99999");
                    return false;
                }
                c = nextNonBlank();
            }
        }
    } else {
        int c = nextNonBlank();
        if (c != '}') {
            for (;;) {
                if (c != '"') {
                    error("decode_table expected '\"'");
                    return false;
                }
                char keyLocal[64];
                Text key(keyLocal, sizeof keyLocal, sizeof keyLocal);
                if (!readString(key))
                    return false;
                if (nextNonBlank() != ':') {
                    error("decode_table expected ':'");
                    return false;
                }
                c = nextNonBlank();
                work.path = currentPath();
                if (work.acceptMember && !work.acceptMember(&work, key.p)) {
                    if (stopped() || !skipValue(c))
                        return false;
                } else {
                    if (stopped())
                        return false;
                    JSONValue member;
                    Text memberText(shared, kSharedSize, kSharedSize - 3);
                    // key must stay alive and unchanged until onMember returns, as both the path
                    // building and the callback use its buffer.
                    Ext ext2 = { kMember, key.p, key.len, 0 };
                    if (!decodeValue(c, &member, memberText, ext2))
                        return false;
                    work.path = currentPath();
                    if (work.onMember)
                        work.onMember(&work, key.p, member);
                    freeValue(&member, memberText);
                    if (stopped())
                        return false;
                }
                c = nextNonBlank();
                if (c == '}')
                    break;
                if (c != ',') {
                    error("decode_table expected ','");
                    return false;
                }
                c = nextNonBlank();
            }
        }
    }

    // name may point into the path buffer, where inner lists wrote behind it; this call ends the
    // text at this list's own length again, so onEndList gets the same name as onBeginList.
    work.path = currentPath();
    void* data = work.onEndList ? work.onEndList(&work, name, type) : nullptr;
    v->type = (uint8_t)type;
    // arrayval shares this storage, so one assignment serves both kinds. The parent's onMember or
    // onItem then receives the pointer as the value.
    v->data.tableval = data;
    return !stopped();
}

} // namespace

int json_decode(JSONDecoder* decoder, JSONReader reader, JSONValue* out)
{
    if (decoder == nullptr) {
        platform_reportNullArgument("json_decode", "state");
        return 0;
    }
    Reader r;
    r.work = *decoder;
    // Clears a stop text left in the caller's record; only one set during this decode, on the
    // record the callbacks receive, counts.
    r.work.stopText = nullptr;
    r.work.path = "_root";
    r.input = reader;
    Buffer in(kInputSize), shared(kSharedSize), path(kPathSize);
    if (in.p == nullptr || shared.p == nullptr || path.p == nullptr) {
        r.error("alloc failed");
        return 0;
    }
    r.in = (uint8_t*)in.p;
    r.shared = (char*)shared.p;
    r.pathBuf = (char*)path.p;
    r.pathBuf[0] = 0;

    int c = r.nextNonBlank();
    if (c == -1) {
        r.error("empty file");
        return 0;
    }
    JSONValue v;
    Text text(r.shared, kSharedSize, kSharedSize - 3);
    Ext top = { kTop, nullptr, 0, 0 };
    if (!r.decodeValue(c, &v, text, top))
        return 0;
    c = r.nextNonBlank();
    if (v.type != kJSONArray && v.type != kJSONTable) {
        r.work.path = r.currentPath();
        // Position 0 marks a lone top-level value, as array elements start at 1. It is delivered
        // before trailing input is rejected below, so the decode can still fail after this call.
        if (r.work.onItem)
            r.work.onItem(&r.work, 0, v);
        if (r.stopped())
            return 0;
    }
    if (c != -1) {
        r.error("decode_value() didn't run to end of file");
        return 0;
    }
    if (out) {
        if (v.type == kJSONString) {
            // The text would otherwise die with the shared buffer on return.
            v.data.stringval = text.take();
            if (v.data.stringval == nullptr) {
                r.error("alloc failed");
                return 0;
            }
        }
        *out = v;
    }
    return 1;
}

namespace {
struct StringSource {
    const char* p;
};
}

// Hands out the text piece by piece and stops in front of the terminator without passing it, so
// each later call returns 0, the end of the input.
static int readString(void* userdata, uint8_t* buffer, int capacity)
{
    StringSource* s = (StringSource*)userdata;
    int n = 0;
    while (n < capacity && s->p[n] != 0) {
        buffer[n] = (uint8_t)s->p[n];
        ++n;
    }
    s->p += n;
    return n;
}

int json_decodeString(JSONDecoder* decoder, const char* text, JSONValue* out)
{
    if (text == nullptr) {
        platform_reportNullArgument("json_decodeString", "jsonString");
        return 0;
    }
    StringSource source = { text };
    JSONReader reader = { readString, &source };
    return json_decode(decoder, reader, out);
}

void json_setDecodeResultText(JSONDecoder* decoder, const char* text)
{
    if (decoder)
        decoder->stopText = text;
}
