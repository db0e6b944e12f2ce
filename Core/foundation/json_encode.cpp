// JSONEncoder: tokens go straight to the write callback. Pretty mode puts a
// line break and tabs before every member and every closing bracket and a
// blank before a nested opening bracket. Strings of up to 128 escaped bytes
// are escaped on the stack; longer ones in one allocation, or in pieces when
// that fails, so the callback sees the same text either way.
#include "foundation/json.h"
#include "foundation/allocator.h"

#include <stdio.h>
#include <string.h>

// Turns a sequence of calls into JSON text, keeping only the nesting depth and one "first member"
// flag each for arrays and tables. After json_initEncoder, a caller opens a list, announces each
// member with the matching add call, then writes that member's value, which may be another list,
// and finally closes the list. The add calls place commas and line breaks; the value writers emit
// just their own token. Nothing checks this order, so a misplaced call yields malformed text.
static inline void emit(JSONEncoder* e, const char* text, int length)
{
    // Without a callback the text is dropped, while depth and flags still advance.
    if (e->writeText)
        e->writeText(e->userdata, text, length);
}

static void emitTabs(JSONEncoder* e, uint32_t n)
{
    static const char tabs[16] = { '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                   '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t' };
    while (n > 0) {
        // Depth has no fixed limit, so tabs go out in runs: depth 20 gives 16, then 4.
        uint32_t k = n < 16 ? n : 16;
        emit(e, tabs, (int)k);
        n -= k;
    }
}

// Escaped form of one byte into out (at most 6 bytes); returns its length.
static int escapeByte(unsigned char c, char* out)
{
    static const char hex[] = "0123456789abcdef";
    switch (c) {
    case 8: out[0] = '\\', out[1] = 'b'; return 2;
    case 9: out[0] = '\\', out[1] = 't'; return 2;
    case 10: out[0] = '\\', out[1] = 'n'; return 2;
    case 12: out[0] = '\\', out[1] = 'f'; return 2;
    case 13: out[0] = '\\', out[1] = 'r'; return 2;
    case '"': out[0] = '\\', out[1] = '"'; return 2;
    case '\\': out[0] = '\\', out[1] = '\\'; return 2;
    default:
        if (c < 32) {
            out[0] = '\\', out[1] = 'u', out[2] = '0', out[3] = '0';
            out[4] = hex[c >> 4], out[5] = hex[c & 15];
            return 6;
        }
        out[0] = (char)c;
        return 1;
    }
}

static int64_t escapedLength(const unsigned char* s, int length)
{
    // Starts at 2 for the quotes. The sum is 64-bit because escaping can grow the text sixfold,
    // past the range of int.
    int64_t n = 2;
    char tmp[6];
    for (int i = 0; i < length; ++i)
        n += escapeByte(s[i], tmp);
    return n;
}

static void escapeInto(const unsigned char* s, int length, char* out)
{
    char* p = out;
    *p++ = '"';
    for (int i = 0; i < length; ++i)
        p += escapeByte(s[i], p);
    *p++ = '"';
}

// Returns a quoted, zero-terminated copy that the caller owns, or nullptr if it is too long or
// memory runs out; outLength is then left untouched.
char* json_escapeString(const char* text, int length, int* outLength)
{
    if (length < 0)
        length = 0;
    int64_t n = escapedLength((const unsigned char*)text, length);
    // Leaves room for the terminator, which outLength does not count.
    if (n > INT32_MAX - 1)
        return nullptr;
    char* out = (char*)vx_malloc((size_t)n + 1);
    if (out == nullptr)
        return nullptr;
    escapeInto((const unsigned char*)text, length, out);
    out[n] = 0;
    if (outLength)
        *outLength = (int)n;
    return out;
}

static void emitString(JSONEncoder* e, const char* text, int length)
{
    const unsigned char* s = (const unsigned char*)text;
    // A null text is written as an empty string, "".
    if (length < 0 || s == nullptr)
        length = 0;
    int64_t n = escapedLength(s, length);
    char small[128];
    if (n <= (int64_t)sizeof small) {
        escapeInto(s, length, small);
        emit(e, small, (int)n);
        return;
    }
    // The callback takes an int length, so anything above INT32_MAX also goes out in pieces.
    char* big = n <= INT32_MAX ? (char*)vx_malloc((size_t)n) : nullptr;
    if (big) {
        escapeInto(s, length, big);
        emit(e, big, (int)n);
        vx_free(big);
        return;
    }
    // No memory for the whole text: the same bytes in pieces.
    int used = 0;
    small[used++] = '"';
    for (int i = 0; i < length; ++i) {
        // Room for the longest escape is secured first: at 122 used bytes six more just fit, at
        // 123 the buffer is flushed. No escape is ever split between two callbacks.
        if (used > (int)sizeof small - 6) {
            emit(e, small, used);
            used = 0;
        }
        used += escapeByte(s[i], small + used);
    }
    // The last escape may have filled all 128 bytes, leaving no room for the closing quote.
    if (used > (int)sizeof small - 1) {
        emit(e, small, used);
        used = 0;
    }
    small[used++] = '"';
    emit(e, small, used);
}

static void memberBreak(JSONEncoder* e)
{
    if (e->pretty) {
        emit(e, "\n", 1);
        emitTabs(e, e->depth);
    }
}

void json_startArray(JSONEncoder* e)
{
    if (e->pretty && e->depth >= 1)
        emit(e, " ", 1);
    emit(e, "[", 1);
    e->depth = e->depth + 1;
    // One flag is enough for nested arrays: the outer array's add call has already cleared it
    // before an inner one starts.
    e->arrayStart = 1;
}

void json_startTable(JSONEncoder* e)
{
    if (e->pretty && e->depth >= 1)
        emit(e, " ", 1);
    emit(e, "{", 1);
    e->depth = e->depth + 1;
    e->tableStart = 1;
}

void json_addArrayMember(JSONEncoder* e)
{
    if (e->arrayStart)
        e->arrayStart = 0;
    else
        emit(e, ",", 1);
    memberBreak(e);
}

void json_addTableMember(JSONEncoder* e, const char* name, int length)
{
    if (e->tableStart)
        e->tableStart = 0;
    else
        emit(e, ",", 1);
    memberBreak(e);
    emitString(e, name, length);
    emit(e, ":", 1);
}

static void endList(JSONEncoder* e, const char* bracket)
{
    if (e->pretty) {
        emit(e, "\n", 1);
        // Lowered before the tabs are written, so the bracket sits one level left of the members.
        if (e->depth > 0) // an unbalanced end must not wrap the depth
            e->depth = e->depth - 1;
        emitTabs(e, e->depth);
    }
    emit(e, bracket, 1);
}

void json_endArray(JSONEncoder* e)
{
    // An empty array still has its flag set here; left so, the next member of an enclosing array
    // would lose its comma.
    e->arrayStart = 0;
    endList(e, "]");
}

void json_endTable(JSONEncoder* e)
{
    e->tableStart = 0;
    endList(e, "}");
}

void json_writeNull(JSONEncoder* e) { emit(e, "null", 4); }
void json_writeFalse(JSONEncoder* e) { emit(e, "false", 5); }
void json_writeTrue(JSONEncoder* e) { emit(e, "true", 4); }

void json_writeInt(JSONEncoder* e, int32_t value)
{
    char buf[16];
    int n = snprintf(buf, sizeof buf, "%d", (int)value);
    emit(e, buf, n);
}

void json_writeDouble(JSONEncoder* e, double value)
{
    const double largestFloat = 3.4028234663852886e38;
    // Infinities and finite values beyond float range become null too.
    if (!(value >= -largestFloat && value <= largestFloat)) { // NaN fails both
        json_writeNull(e);
        return;
    }
    char buf[32];
    // Fourteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
    int n = snprintf(buf, sizeof buf, "%.14g", value);
    emit(e, buf, n);
}

void json_writeString(JSONEncoder* e, const char* text, int length) { emitString(e, text, length); }

JSONEncoder* json_initEncoder(JSONEncoder* e, json_writeFunc writeText, void* userdata, int pretty)
{
    if (e == nullptr)
        return nullptr;
    e->writeText = writeText;
    e->userdata = userdata;
    // Just the lowest bit counts, so 2 leaves pretty mode off.
    e->pretty = pretty & 1;
    e->tableStart = 0;
    e->arrayStart = 0;
    e->depth = 0;
    e->startArray = json_startArray;
    e->addArrayMember = json_addArrayMember;
    e->endArray = json_endArray;
    e->startTable = json_startTable;
    e->addTableMember = json_addTableMember;
    e->endTable = json_endTable;
    e->writeNull = json_writeNull;
    e->writeFalse = json_writeFalse;
    e->writeTrue = json_writeTrue;
    e->writeInt = json_writeInt;
    e->writeDouble = json_writeDouble;
    e->writeString = json_writeString;
    return e;
}
