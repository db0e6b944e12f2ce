// The utf8 library, strict and lax: code points up to 0x7FFFFFFF in the
// extended form of up to six bytes, positions in 32-bit integers.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "lauxlib.h"
#include "lualib.h"

typedef uint32_t utfint;

static const utfint kMaxUnicode = 0x10FFFFu;
static const utfint kMaxUtf = 0x7FFFFFFFu;
// Continuation bytes, 0x80 to 0xBF, plus the zero byte that the next pattern
// byte after it: [\0-\x7F\xC2-\xFD][\x80-\xBF]*
static const char kCharPattern[] = "[\0-\x7F\xC2-\xFD][\x80-\xBF]*";

static bool isCont(const char* p) { return (*p & 0xC0) == 0x80; }

// Relative position: negative counts from the end; before the start is 0.
static lua_Integer posRelative(lua_Integer pos, size_t len)
{
    if (pos >= 0) return pos;
    if (0u - (size_t)pos > len) return 0;
    return (lua_Integer)len + pos + 1;
}

// Decodes one character at s (a zero byte ends every string); returns the
// byte after it, or null for an invalid sequence.
static const char* decode(const char* s, utfint* val, bool strict)
{
    static const utfint kLimits[] = {~(utfint)0, 0x80, 0x800, 0x10000u, 0x200000u, 0x4000000u};
    unsigned int c = (unsigned char)s[0];
    utfint res = 0;
    if (c < 0x80) {
        res = c;
    } else {
        int count = 0;
        for (; c & 0x40; c <<= 1) {  // one continuation byte per leading 1 bit
            unsigned int cc = (unsigned char)s[++count];
            if ((cc & 0xC0) != 0x80) return NULL;
            res = (res << 6) | (cc & 0x3F);
        }
        if (count > 5) return NULL;
        res |= ((utfint)(c & 0x7F) << (count * 5));  // the lead byte's bits
        if (res > kMaxUtf || res < kLimits[count]) return NULL;  // too large or overlong
        s += count;
    }
    if (strict && (res > kMaxUnicode || (0xD800u <= res && res <= 0xDFFFu))) return NULL;
    if (val) *val = res;
    return s + 1;
}

static int utflen(lua_State* L)
{
    lua_Integer n = 0;
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer posi = posRelative(luaL_optinteger(L, 2, 1), len);
    lua_Integer posj = posRelative(luaL_optinteger(L, 3, -1), len);
    bool lax = lua_toboolean(L, 4);
    luaL_argcheck(L, 1 <= posi && --posi <= (lua_Integer)len, 2, "initial position out of bounds");
    luaL_argcheck(L, --posj < (lua_Integer)len, 3, "final position out of bounds");
    while (posi <= posj) {
        const char* s1 = decode(s + posi, NULL, !lax);
        if (s1 == NULL) {
            luaL_pushfail(L);
            lua_pushinteger(L, posi + 1);  // the first invalid byte
            return 2;
        }
        posi = (lua_Integer)(s1 - s);
        n++;
    }
    lua_pushinteger(L, n);
    return 1;
}

static int codepoint(lua_State* L)
{
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer posi = posRelative(luaL_optinteger(L, 2, 1), len);
    lua_Integer pose = posRelative(luaL_optinteger(L, 3, posi), len);
    bool lax = lua_toboolean(L, 4);
    luaL_argcheck(L, posi >= 1, 2, "out of bounds");
    luaL_argcheck(L, pose <= (lua_Integer)len, 3, "out of bounds");
    if (posi > pose) return 0;
    if (pose - posi >= INT_MAX) return luaL_error(L, "string slice too long");
    int n = (int)(pose - posi) + 1;
    luaL_checkstack(L, n, "string slice too long");
    n = 0;
    const char* se = s + pose;
    for (s += posi - 1; s < se;) {
        utfint code;
        s = decode(s, &code, !lax);
        if (s == NULL) return luaL_error(L, "invalid UTF-8 code");
        lua_pushinteger(L, (lua_Integer)code);
        n++;
    }
    return n;
}

static void pushUtfChar(lua_State* L, int arg)
{
    lua_Unsigned code = (lua_Unsigned)luaL_checkinteger(L, arg);
    luaL_argcheck(L, code <= kMaxUtf, arg, "value out of range");
    lua_pushfstring(L, "%U", (long)code);
}

static int utfchar(lua_State* L)
{
    int n = lua_gettop(L);
    if (n == 1) {
        pushUtfChar(L, 1);
    } else {
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        for (int i = 1; i <= n; i++) {
            pushUtfChar(L, i);
            luaL_addvalue(&b);
        }
        luaL_pushresult(&b);
    }
    return 1;
}

static int byteoffset(lua_State* L)
{
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    lua_Integer n = luaL_checkinteger(L, 2);
    lua_Integer posi = (n >= 0) ? 1 : (lua_Integer)len + 1;
    posi = posRelative(luaL_optinteger(L, 3, posi), len);
    luaL_argcheck(L, 1 <= posi && --posi <= (lua_Integer)len, 3, "position out of bounds");
    if (n == 0) {
        while (posi > 0 && isCont(s + posi)) posi--;  // back to the character's start
    } else {
        if (isCont(s + posi)) return luaL_error(L, "initial position is a continuation byte");
        if (n < 0) {
            while (n < 0 && posi > 0) {
                do {
                    posi--;
                } while (posi > 0 && isCont(s + posi));
                n++;
            }
        } else {
            n--;  // the first character is the one at posi
            while (n > 0 && posi < (lua_Integer)len) {
                do {
                    posi++;
                } while (isCont(s + posi));  // the terminating zero is no continuation
                n--;
            }
        }
    }
    if (n == 0)
        lua_pushinteger(L, posi + 1);
    else
        luaL_pushfail(L);
    return 1;
}

static int iterStep(lua_State* L, bool strict)
{
    size_t len;
    const char* s = lua_tolstring(L, 1, &len);
    lua_Unsigned n = (lua_Unsigned)lua_tointeger(L, 2);
    if (n < len) {
        while (isCont(s + n)) n++;  // past the previous character
    }
    if (n >= len) return 0;
    utfint code;
    const char* next = decode(s + n, &code, strict);
    if (next == NULL || isCont(next)) return luaL_error(L, "invalid UTF-8 code");
    lua_pushinteger(L, (lua_Integer)(n + 1));
    lua_pushinteger(L, (lua_Integer)code);
    return 2;
}

static int iterStepStrict(lua_State* L) { return iterStep(L, true); }
static int iterStepLax(lua_State* L) { return iterStep(L, false); }

static int iterCodes(lua_State* L)
{
    bool lax = lua_toboolean(L, 2);
    const char* s = luaL_checkstring(L, 1);
    luaL_argcheck(L, !isCont(s), 1, "invalid UTF-8 code");
    lua_pushcfunction(L, lax ? iterStepLax : iterStepStrict);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

static const luaL_Reg kUtf8Funcs[] = {
    {"offset", byteoffset, 0},
    {"codepoint", codepoint, 0},
    {"char", utfchar, 0},
    {"len", utflen, 0},
    {"codes", iterCodes, 0},
    {"charpattern", NULL, 0},  // set below
    {NULL, NULL, 0},
};

LUAMOD_API int luaopen_utf8(lua_State* L)
{
    luaL_newlib(L, kUtf8Funcs);
    lua_pushlstring(L, kCharPattern, sizeof(kCharPattern) - 1);
    lua_setfield(L, -2, "charpattern");
    return 1;
}
