// Number rules (conversions, constant arithmetic, formatting), the
// formatted-message builder and chunk ids. Integers are 32-bit and wrap;
// floats are single precision and print with "%.7g".
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lobject.h"

#include "ldebug.h"
#include "ldo.h"
#include "lmem.h"
#include "lstate.h"
#include "lstring.h"
#include "lvm.h"

// ASCII-only character classes: numerals never depend on the locale.
static inline int lisdigit(int c) { return c >= '0' && c <= '9'; }
// The range '\t'..'\r' covers tab, newline, vertical tab, form feed and carriage return.
static inline int lisspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static inline int ltolower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
static inline int lisxdigit(int c) { return lisdigit(c) || (ltolower(c) >= 'a' && ltolower(c) <= 'f'); }

// Bit lengths of 0..255, built once at compile time.
struct Log2Table {
    lu_byte v[256];
    constexpr Log2Table() : v()
    {
        // Counts the shifts until i is zero: entry 0 is 0, entry 4 is 3 and entry 255 is 8.
        for (int i = 0; i < 256; i++) {
            int n = 0;
            for (int x = i; x != 0; x >>= 1)
                n++;
            v[i] = (lu_byte)n;
        }
    }
};
static constexpr Log2Table log2table;

// Smallest l with 2^l >= x, for x of at least 1. Decrementing first lets exact powers map to their
// own exponent: 8 becomes 7 and gives 3, while 9 becomes 8 and gives 4. For 1000, 999 is shifted
// once to 3, so the result is 8 + 2 = 10.
int luaO_ceillog2(unsigned int x)
{
    int l = 0;
    x--;
    while (x >= 256) {
        l += 8;
        x >>= 8;
    }
    return l + log2table.v[x];
}

// Sums, differences and products are computed unsigned, where wrapping is defined: 2147483647 + 1
// gives -2147483648. Division and power have no case because luaO_rawarith sends them to numarith.
static lua_Integer intarith(lua_State* L, int op, lua_Integer v1, lua_Integer v2)
{
    switch (op) {
    case LUA_OPADD: return l_castU2S(l_castS2U(v1) + l_castS2U(v2));
    case LUA_OPSUB: return l_castU2S(l_castS2U(v1) - l_castS2U(v2));
    case LUA_OPMUL: return l_castU2S(l_castS2U(v1) * l_castS2U(v2));
    case LUA_OPMOD: return luaV_mod(L, v1, v2);
    case LUA_OPIDIV: return luaV_idiv(L, v1, v2);
    case LUA_OPBAND: return l_castU2S(l_castS2U(v1) & l_castS2U(v2));
    case LUA_OPBOR: return l_castU2S(l_castS2U(v1) | l_castS2U(v2));
    case LUA_OPBXOR: return l_castU2S(l_castS2U(v1) ^ l_castS2U(v2));
    case LUA_OPSHL: return luaV_shiftl(v1, v2);
    // A right shift is a left shift by the negated count. Negating unsigned stays defined for the
    // smallest integer.
    case LUA_OPSHR: return luaV_shiftl(v1, l_castU2S(0u - l_castS2U(v2)));
    case LUA_OPUNM: return l_castU2S(0u - l_castS2U(v1));
    // ~0 has every bit set, so the xor flips all bits of v1: 5 becomes -6.
    case LUA_OPBNOT: return l_castU2S(~l_castS2U(0) ^ l_castS2U(v1));
    default: lua_assert(0); return 0;
    }
}

static lua_Number numarith(lua_State* L, int op, lua_Number v1, lua_Number v2)
{
    switch (op) {
    case LUA_OPADD: return luai_numadd(L, v1, v2);
    case LUA_OPSUB: return luai_numsub(L, v1, v2);
    case LUA_OPMUL: return luai_nummul(L, v1, v2);
    case LUA_OPDIV: return luai_numdiv(L, v1, v2);
    case LUA_OPPOW: return luai_numpow(L, v1, v2);
    // Rounds toward minus infinity: -7.0 and 2.0 give -4.0, not -3.0.
    case LUA_OPIDIV: return luai_numidiv(L, v1, v2);
    case LUA_OPUNM: return luai_numunm(L, v1);
    case LUA_OPMOD: return luaV_modf(L, v1, v2);
    default: lua_assert(0); return 0;
    }
}

// Numbers only (no string coercion): constants and raw operands.
static int tonumberns(const TValue* o, lua_Number* n)
{
    if (ttisfloat(o)) {
        *n = fltvalue(o);
        return 1;
    }
    if (ttisinteger(o)) {
        *n = cast_num(ivalue(o));
        return 1;
    }
    return 0;
}

// Returns 1 with res set, or 0 with res untouched when the operands don't suit the operator. Both
// operands are examined even for unary operators, so the caller must pass a valid numeric p2 there
// too.
int luaO_rawarith(lua_State* L, int op, const TValue* p1, const TValue* p2, TValue* res)
{
    switch (op) {
    case LUA_OPBAND: case LUA_OPBOR: case LUA_OPBXOR:
    case LUA_OPSHL: case LUA_OPSHR: case LUA_OPBNOT: {
        lua_Integer i1, i2;
        // Bitwise operators accept a float only when it has an exact integer value: 3.0 works as
        // 3, while 3.5 makes the operation fail.
        if (luaV_tointegerns(p1, &i1, F2Ieq) && luaV_tointegerns(p2, &i2, F2Ieq)) {
            setivalue(res, intarith(L, op, i1, i2));
            return 1;
        }
        return 0;
    }
    // These two convert integers to floats first, so 6 / 2 is 3.0.
    case LUA_OPDIV: case LUA_OPPOW: {
        lua_Number n1, n2;
        if (tonumberns(p1, &n1) && tonumberns(p2, &n2)) {
            setfltvalue(res, numarith(L, op, n1, n2));
            return 1;
        }
        return 0;
    }
    default: {
        lua_Number n1, n2;
        // Two integers stay in integer arithmetic. One float operand is enough to fall through to
        // the float case, so 1 + 2.0 is 3.0.
        if (ttisinteger(p1) && ttisinteger(p2)) {
            setivalue(res, intarith(L, op, ivalue(p1), ivalue(p2)));
            return 1;
        }
        if (tonumberns(p1, &n1) && tonumberns(p2, &n2)) {
            setfltvalue(res, numarith(L, op, n1, n2));
            return 1;
        }
        return 0;
    }
    }
}

void luaO_arith(lua_State* L, int op, const TValue* p1, const TValue* p2, StkId res)
{
    // When raw arithmetic refuses the operands, a metamethod is tried. The operator is turned into
    // its event by offset, which requires the LUA_OP* and TM_* lists to keep the same order.
    if (!luaO_rawarith(L, op, p1, p2, s2v(res)))
        luaT_trybinTM(L, p1, p2, res, cast(TMS, (op - LUA_OPADD) + TM_ADD));
}

// c must already be a hexadecimal digit, as nothing is checked here. 'B' is lowered to 'b' and
// gives 1 + 10 = 11.
int luaO_hexavalue(int c)
{
    if (lisdigit(c))
        return c - '0';
    return (ltolower(c) - 'a') + 10;
}

// Steps over at most one sign. In "+-5" the '-' is left in place, and the integer attempt then
// finds no digit.
static int isneg(const char** s)
{
    if (**s == '-') {
        (*s)++;
        return 1;
    }
    if (**s == '+')
        (*s)++;
    return 0;
}

// Integer attempt: decimal digits while representable, or hexadecimal
// modulo 2^32. Returns the end of the numeral or null.
static const char* l_str2int(const char* s, lua_Integer* result)
{
    lua_Unsigned a = 0;
    int empty = 1;
    while (lisspace(cast_uchar(*s)))
        s++;
    int neg = isneg(&s);
    // Checked after the sign, so "-0x10" is read as -16.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        for (; lisxdigit(cast_uchar(*s)); s++) {
            // Unsigned overflow drops the high digits: "0x1FFFFFFFF" leaves 0xFFFFFFFF, which is
            // -1.
            a = a * 16 + luaO_hexavalue(*s);
            empty = 0;
        }
    } else {
        // The negative side reaches one further, so "-2147483648" is still an integer while
        // "2147483648" is not.
        const lua_Unsigned maxby = neg ? l_castS2U(LUA_MAXINTEGER) + 1 : l_castS2U(LUA_MAXINTEGER);
        for (; lisdigit(cast_uchar(*s)); s++) {
            lua_Unsigned d = *s - '0';
            // Equivalent to a * 10 + d > maxby, but cannot overflow. With a = 214748364 and d = 8
            // the bound is 214748363 for a positive numeral, which is rejected, and 214748364 for
            // a negative one, which is accepted.
            if (a > (maxby - d) / 10)  // would exceed the range: the float attempt follows
                return NULL;
            a = a * 10 + d;
            empty = 0;
        }
    }
    while (lisspace(cast_uchar(*s)))
        s++;
    // Rejects text without digits, such as "" or "0x", and anything left after the trailing
    // spaces.
    if (empty || *s != '\0')
        return NULL;
    *result = l_castU2S(neg ? 0u - a : a);
    return s;
}

static const char* l_str2dloc(const char* s, lua_Number* result)
{
    char* endptr;
    *result = lua_str2number(s, &endptr);
    // Nothing was converted, so this is no numeral at all.
    if (endptr == s)
        return NULL;
    while (lisspace(cast_uchar(*endptr)))
        endptr++;
    return (*endptr == '\0') ? endptr : NULL;
}

// Limits only the copy made for the locale retry; the first conversion reads the string in place.
#define L_MAXLENNUM 200

static const char* l_str2d(const char* s, lua_Number* result)
{
    if (strpbrk(s, "nN") != NULL)
        return NULL;  // rejects "inf" and "nan"
    const char* pmode = strchr(s, '.');
    const char* endptr = l_str2dloc(s, result);
    if (endptr == NULL && pmode != NULL) {
        // Perhaps the locale's decimal point is not '.'.
        char buff[L_MAXLENNUM + 1];
        const char* pdot = strchr(s, '.');
        if (pdot == NULL || strlen(s) > L_MAXLENNUM)
            return NULL;
        strcpy(buff, s);
        buff[pdot - s] = lua_getlocaledecpoint();
        endptr = l_str2dloc(buff, result);
        // The end was found in the copy, so it is moved to the same offset in s; luaO_str2num
        // subtracts s from it.
        if (endptr != NULL)
            endptr = s + (endptr - buff);
    }
    return endptr;
}

// Returns the size of the numeral including its terminating zero, so "10" gives 3 and 0 can only
// mean failure. The integer attempt goes first because the float one would also accept "10";
// "2147483648" fails it and becomes a float.
size_t luaO_str2num(const char* s, TValue* o)
{
    lua_Integer i;
    lua_Number n;
    const char* e;
    if ((e = l_str2int(s, &i)) != NULL) {
        setivalue(o, i);
    } else if ((e = l_str2d(s, &n)) != NULL) {
        setfltvalue(o, n);
    } else {
        return 0;
    }
    return (e - s) + 1;
}

// Writes backwards, so the sequence occupies the last n bytes of buff and starts at buff +
// UTF8BUFFSZ - n. For 0x20AC the loop stores 0xAC, then 0x82; the remaining 2 fits the first byte,
// which becomes 0xE2, and n is 3.
int luaO_utf8esc(char* buff, unsigned long x)
{
    int n = 1;  // bytes written, from the end of the buffer
    lua_assert(x <= 0x7FFFFFFFu);
    if (x < 0x80) {
        buff[UTF8BUFFSZ - 1] = cast_char(x);
    } else {
        unsigned int mfb = 0x3f;  // largest value that fits in the first byte
        do {
            buff[UTF8BUFFSZ - (n++)] = cast_char(0x80 | (x & 0x3f));
            x >>= 6;
            // Each continuation byte takes six bits of x but costs the first byte one bit of room,
            // since its length prefix grows.
            mfb >>= 1;
        } while (x > mfb);
        buff[UTF8BUFFSZ - n] = cast_char((~mfb << 1) | x);
    }
    return n;
}

// The decimal text of an integer, as "%d" writes it (with the terminating
// zero); numbers become strings often enough (concatenation, tostring) for
// the formatted print's cost to show.
static int integer2str(char* buff, lua_Integer i)
{
    // Room enough, because a 32-bit value has at most ten decimal digits.
    char digits[12];
    int n = 0;
    // Taking the magnitude unsigned makes the smallest integer work: it becomes 2147483648.
    lua_Unsigned u = (i < 0) ? 0u - l_castS2U(i) : l_castS2U(i);
    // The body runs at least once so that 0 yields a digit. Digits come out lowest first and are
    // reversed below.
    do {
        digits[n++] = cast_char('0' + u % 10u);
        u /= 10u;
    } while (u != 0);
    int len = 0;
    if (i < 0)
        buff[len++] = '-';
    while (n > 0)
        buff[len++] = digits[--n];
    buff[len] = '\0';
    return len;
}

// Callers must rely on the returned length: the suffix added below overwrites the terminating zero
// and no new one is written.
int luaO_tostringbuff(const TValue* obj, char* buff)
{
    int len;
    lua_assert(ttisnumber(obj));
    if (ttisinteger(obj)) {
        len = integer2str(buff, ivalue(obj));
    } else {
        len = lua_number2str(buff, MAXNUMBER2STR, fltvalue(obj));
        // Without the suffix 3.0 would print as "3" and read back as an integer. Texts such as
        // "1e+20" or "inf" contain other characters and are left alone.
        if (buff[strspn(buff, "-0123456789")] == '\0') {  // looks like an integer
            buff[len++] = lua_getlocaledecpoint();
            buff[len++] = '0';
        }
    }
    return len;
}

// Converts in place: the number in obj is replaced by its string.
void luaO_tostring(lua_State* L, TValue* obj)
{
    char buff[MAXNUMBER2STR];
    int len = luaO_tostringbuff(obj, buff);
    setsvalue(L, obj, luaS_newlstr(L, buff, len));
}

// The message builder: pieces gather in a 200-byte buffer that is flushed
// onto the stack (joined with what was pushed before) when it fills up.
#define BUFVFS 200

// The finished part of a message is the single string on the stack, and the blen bytes in space
// follow it. Pieces must be flushed in order to keep the text in sequence.
typedef struct BuffFS {
    lua_State* L;
    int pushed;  // strings on the stack that belong to this message (0 or 1)
    int blen;
    char space[BUFVFS];
} BuffFS;

// Joins the two strings at the top of the stack into one.
static void joinpair(lua_State* L)
{
    TString* a = tsvalue(s2v(L->top - 2));
    TString* b = tsvalue(s2v(L->top - 1));
    size_t la = tsslen(a), lb = tsslen(b);
    TString* r;
    // Short results go through luaS_newlstr because short strings are interned; a long one is
    // created at full size and filled directly.
    if (la + lb <= LUAI_MAXSHORTLEN) {
        char buff[LUAI_MAXSHORTLEN];
        memcpy(buff, getstr(a), la);
        memcpy(buff + la, getstr(b), lb);
        r = luaS_newlstr(L, buff, la + lb);
    } else {
        // Comparing with MAX_SIZE - la tests the sum without computing it.
        if (l_unlikely(lb >= MAX_SIZE - la))
            luaG_runerror(L, "string length overflow");
        r = luaS_createlngstrobj(L, la + lb);
        memcpy(getstr(r), getstr(a), la);
        memcpy(getstr(r) + la, getstr(b), lb);
    }
    // Both sources stay on the stack until the result exists, so a collection during its
    // allocation can't free them.
    setsvalue2s(L, L->top - 2, r);
    L->top--;
}

static void pushstr(BuffFS* buff, const char* str, size_t l)
{
    lua_State* L = buff->L;
    setsvalue2s(L, L->top, luaS_newlstr(L, str, l));
    L->top++;
    // The first piece simply stays on the stack; each later one is merged at once, so the message
    // never holds more than one slot between calls.
    if (!buff->pushed)
        buff->pushed = 1;
    else
        joinpair(L);
}

static void clearbuff(BuffFS* buff)
{
    pushstr(buff, buff->space, buff->blen);
    buff->blen = 0;
}

// Returns room for sz bytes, flushing first if they don't fit: with blen at 190, a request for 32
// empties the buffer and returns its start. blen doesn't move; the caller adds what it really
// wrote with addsize.
static char* getbuff(BuffFS* buff, int sz)
{
    lua_assert(buff->blen <= BUFVFS && sz <= BUFVFS);
    if (sz > BUFVFS - buff->blen)
        clearbuff(buff);
    return buff->space + buff->blen;
}

#define addsize(b, sz) ((b)->blen += (sz))

static void addstr2buff(BuffFS* buff, const char* str, size_t slen)
{
    if (slen <= BUFVFS) {
        char* bf = getbuff(buff, cast_int(slen));
        memcpy(bf, str, slen);
        addsize(buff, cast_int(slen));
    } else {
        // Pending text must reach the stack before the long piece, or the two would swap places.
        clearbuff(buff);
        pushstr(buff, str, slen);
    }
}

static void addnum2buff(BuffFS* buff, TValue* num)
{
    // Reserves the longest possible number, then counts only the bytes written.
    char* numbuff = getbuff(buff, MAXNUMBER2STR);
    int len = luaO_tostringbuff(num, numbuff);
    addsize(buff, len);
}

const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp)
{
    BuffFS buff;
    const char* e;
    buff.pushed = buff.blen = 0;
    buff.L = L;
    while ((e = strchr(fmt, '%')) != NULL) {
        addstr2buff(&buff, fmt, e - fmt);
        switch (*(e + 1)) {
        case 's': {
            const char* s = va_arg(argp, char*);
            if (s == NULL)
                s = "(null)";
            addstr2buff(&buff, s, strlen(s));
            break;
        }
        case 'c': {
            // A char passed through "..." is promoted to int, so it has to be fetched as one.
            char c = cast_uchar(va_arg(argp, int));
            addstr2buff(&buff, &c, sizeof(char));
            break;
        }
        case 'd': {
            TValue num;
            setivalue(&num, va_arg(argp, int));
            addnum2buff(&buff, &num);
            break;
        }
        case 'I': {
            TValue num;
            setivalue(&num, cast(lua_Integer, va_arg(argp, LUAI_UACINT)));
            addnum2buff(&buff, &num);
            break;
        }
        case 'f': {
            TValue num;
            setfltvalue(&num, cast_num(va_arg(argp, LUAI_UACNUMBER)));
            addnum2buff(&buff, &num);
            break;
        }
        case 'p': {
            const int sz = 3 * sizeof(void*) + 8;  // up to 32 bytes of text
            char* bf = getbuff(&buff, sz);
            void* p = va_arg(argp, void*);
            int len = lua_pointer2str(bf, sz, p);
            addsize(&buff, len);
            break;
        }
        case 'U': {
            char bf[UTF8BUFFSZ];
            int len = luaO_utf8esc(bf, va_arg(argp, long));
            // luaO_utf8esc fills the buffer from its end, hence the start offset.
            addstr2buff(&buff, bf + UTF8BUFFSZ - len, len);
            break;
        }
        case '%': {
            addstr2buff(&buff, "%", 1);
            break;
        }
        // Also reached by a lone '%' at the end of the format, where the option is the terminating
        // zero. The raised error keeps the step of two below from passing the end of the string.
        default: {
            luaG_runerror(L, "invalid option '%%%c' to 'lua_pushfstring'", *(e + 1));
        }
        }
        fmt = e + 2;
    }
    addstr2buff(&buff, fmt, strlen(fmt));
    // Flushes even an empty buffer, so an empty format still leaves one string on the stack for
    // the caller.
    clearbuff(&buff);
    lua_assert(buff.pushed == 1);
    // The pointer refers to the string on top of the stack and is good only while that string
    // stays alive.
    return svalue(s2v(L->top - 1));
}

const char* luaO_pushfstring(lua_State* L, const char* fmt, ...)
{
    va_list argp;
    va_start(argp, fmt);
    const char* msg = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return msg;
}

#define RETS "..."
#define PRE "[string \""
#define POS "\"]"

// Moves a past the copied bytes, so in luaO_chunkid out is always the next free position.
#define addstr(a, b, l) (memcpy(a, b, (l) * sizeof(char)), a += (l))

// out must have room for LUA_IDSIZE bytes. srclen doesn't count the terminating zero of source,
// and the first character selects one of three forms.
void luaO_chunkid(char* out, const char* source, size_t srclen)
{
    size_t bufflen = LUA_IDSIZE;  // free space in out, terminating zero included
    if (*source == '=') {
        if (srclen <= bufflen) {
            // Skipping the '=' leaves srclen - 1 characters, so copying srclen bytes includes the
            // zero.
            memcpy(out, source + 1, srclen * sizeof(char));  // with its zero
        } else {
            addstr(out, source + 1, bufflen - 1);
            *out = '\0';
        }
    } else if (*source == '@') {
        if (srclen <= bufflen) {
            memcpy(out, source + 1, srclen * sizeof(char));
        } else {
            addstr(out, RETS, strlen(RETS));
            bufflen -= strlen(RETS);
            // Keeps the end of a long name: the last bufflen bytes, zero included, follow the
            // dots.
            memcpy(out, source + 1 + srclen - bufflen, bufflen * sizeof(char));
        }
    } else {
        const char* nl = strchr(source, '\n');
        addstr(out, PRE, strlen(PRE));
        bufflen -= strlen(PRE RETS POS) + 1;  // 45 bytes of text at most
        if (srclen < bufflen && nl == NULL) {
            addstr(out, source, srclen);
        } else {
            // Only the first line is shown, and the dots mark the cut: "x = 1\ny = 2" becomes
            // [string "x = 1..."].
            if (nl != NULL)
                srclen = nl - source;
            if (srclen > bufflen)
                srclen = bufflen;
            addstr(out, source, srclen);
            addstr(out, RETS, strlen(RETS));
        }
        // The extra byte is the terminating zero; the room for it was set aside when bufflen was
        // reduced.
        memcpy(out, POS, (strlen(POS) + 1) * sizeof(char));
    }
}
