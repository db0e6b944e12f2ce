// Number conversions and formatting at the 32-bit limits, constant
// arithmetic, the message builder and chunk ids.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core_test_support.h"
#include "foundation/lua_lock.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"

// Checks how the interpreter's values behave with 32-bit integers and single-precision floats, and
// how its strings are built and shared. Most tests walk a table of inputs and expected results.
// Parsing, number formatting, chunk ids and the bit helpers are called directly without a state,
// while arithmetic, messages and string creation need a CoreState. Where internal functions work
// on a state, the test takes the Lua lock around them and releases it before it runs a script or a
// protected call.
struct Str2NumCase {
    const char* text;
    int kind;  // 0 fails, 1 integer, 2 float
    // Not looked at for kind 0. A double holds each 32-bit integer exactly, so one field serves
    // both kinds.
    double value;
};

TEST(CoreValues, StringToNumberAtLimits)
{
    // Decimal text too big for an integer becomes a float, while hexadecimal text wraps modulo
    // 2^32: 0xFFFFFFFF gives -1 and 0x100000000 gives 0.
    const Str2NumCase cases[] = {
        {"2147483647", 1, 2147483647.0}, {"-2147483648", 1, -2147483648.0},
        {"0xFFFFFFFF", 1, -1}, {"2147483648", 2, 2147483648.0}, {"-2147483649", 2, -2147483649.0},
        {"0x100000000", 1, 0}, {"  10\t\n", 1, 10}, {"+7", 1, 7}, {"10a", 0, 0}, {"", 0, 0},
        {"   ", 0, 0}, {"inf", 0, 0}, {"nan", 0, 0}, {"-inf", 0, 0}, {"1e2", 2, 100.0},
        {"0x1p4", 2, 16.0}, {".5", 2, 0.5}, {"0x", 0, 0}, {"1e", 0, 0}, {"3.", 2, 3.0},
    };
    for (const Str2NumCase& c : cases) {
        TValue o;
        size_t n = luaO_str2num(c.text, &o);
        if (c.kind == 0) {
            EXPECT_EQ(n, 0u) << c.text;
            continue;
        }
        // Success returns the length with the terminating zero, so the padded "10" of 6 characters
        // gives 7. That keeps 0 free to mean failure.
        ASSERT_EQ(n, strlen(c.text) + 1) << c.text;
        if (c.kind == 1) {
            ASSERT_TRUE(ttisinteger(&o)) << c.text;
            EXPECT_EQ(ivalue(&o), (lua_Integer)c.value) << c.text;
        } else {
            ASSERT_TRUE(ttisfloat(&o)) << c.text;
            // The cast rounds the expected value to single precision as well: -2147483649.0 is
            // compared as -2147483648.0.
            EXPECT_EQ(fltvalue(&o), (lua_Number)c.value) << c.text;
        }
    }
}

TEST(CoreValues, NumberFormatting)
{
    // Seven significant digits are kept, so 12345678 turns into 1.234568e+07. Text that would read
    // as an integer gets ".0" added, which keeps floats recognisable.
    struct Case {
        float f;
        const char* text;
    } floats[] = {
        {1.0f, "1.0"}, {0.1f, "0.1"}, {1234567.0f, "1234567.0"}, {12345678.0f, "1.234568e+07"},
        {2147483648.0f, "2.147484e+09"}, {1e15f, "1e+15"}, {-0.0f, "-0.0"}, {INFINITY, "inf"},
        {-INFINITY, "-inf"},
    };
    char buff[MAXNUMBER2STR];
    for (const Case& c : floats) {
        TValue o;
        setfltvalue(&o, c.f);
        int len = luaO_tostringbuff(&o, buff);
        EXPECT_EQ(std::string(buff, len), c.text);
    }
    TValue i;
    setivalue(&i, LUA_MININTEGER);
    EXPECT_EQ(std::string(buff, luaO_tostringbuff(&i, buff)), "-2147483648");
    // Integers read as "%d" writes them, zero-terminated.
    const lua_Integer edges[] = {0, 1, -1, 9, 10, -10, 99, 100, 65535, -65536, 999999999, 1000000000,
                                 LUA_MAXINTEGER, LUA_MININTEGER, LUA_MININTEGER + 1};
    auto checkInt = [&](lua_Integer v) {
        char want[32];
        snprintf(want, sizeof want, "%d", (int)v);
        setivalue(&i, v);
        // Filling the buffer first proves that the zero checked below was written by this call and
        // not left by an earlier one.
        memset(buff, 'x', sizeof buff);
        int len = luaO_tostringbuff(&i, buff);
        EXPECT_EQ(std::string(buff, len), want);
        EXPECT_EQ(buff[len], '\0') << want;
    };
    for (lua_Integer v : edges) checkInt(v);
    // The largest product is 70000 * 30011 = 2100770000, still below 2147483647, so the
    // multiplication cannot overflow.
    for (lua_Integer v = -70000; v <= 70000; v += 7) checkInt(v * 30011);
}

TEST(CoreValues, ArithmeticRules)
{
    CoreState s;
    // Division rounds down and the remainder takes the divisor's sign, so -7 // 2 is -4 and 7 % -2
    // is -1. The minus in -2147483648 is applied to a literal that is already a float, hence the
    // float result. 16777217 must differ from 16777216.0 although converting it to a float would
    // round it to that value.
    struct Case {
        const char* chunk;
        const char* result;
    } cases[] = {
        {"return 7 // 0", "error: [string \"return 7 // 0\"]:1: attempt to divide by zero"},
        {"return 7 % 0", "error: [string \"return 7 % 0\"]:1: attempt to perform 'n%0'"},
        {"return 7.0 // 0", "inf"},
        {"return -7 // 2", "-4"},
        {"return -7 % 2", "1"},
        {"return 7 % -2", "-1"},
        {"return math.mininteger // -1", "-2147483648"},
        {"return math.mininteger % -1", "0"},
        {"return -2147483648", "-2.147484e+09"},
        {"return 1 << 31", "-2147483648"},
        {"return 1 << 32", "0"},
        {"return -1 >> 1", "2147483647"},
        {"return 1 << -1", "0"},
        {"return 5.5 % -2", "-0.5"},
        {"return 3.0 | 0", "3"},
        {"return 2^2", "4.0"},
        {"return math.maxinteger + 1 == math.mininteger", "true"},
        {"return 1e100", "inf"},
        {"return 16777217 == 16777216.0", "false"},
        {"return 1 == 1.0", "true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.eval(c.chunk), c.result) << c.chunk;
    EXPECT_NE(s.eval("return 3.5 | 0").find("number has no integer representation"), std::string::npos);
    // This float has no fraction, but it is one past the largest integer, so it is refused like
    // 3.5.
    EXPECT_NE(s.eval("return 2147483648.0 | 0").find("number has no integer representation"),
              std::string::npos);
}

static std::string chunkid(const char* source)
{
    char out[LUA_IDSIZE];
    luaO_chunkid(out, source, strlen(source));
    return out;
}

TEST(CoreValues, ChunkIds)
{
    // A leading "=" or "@" is dropped and the rest used as the name. Other source text is quoted,
    // cut at its first line break.
    EXPECT_EQ(chunkid("=stdin"), "stdin");
    EXPECT_EQ(chunkid("@main.lua"), "main.lua");
    EXPECT_EQ(chunkid("x = 1\ny = 2"), "[string \"x = 1...\"]");
    EXPECT_EQ(chunkid("return 1"), "[string \"return 1\"]");
    std::string longfile = std::string("@").append(70, 'a').append("/end.lua");
    std::string id = chunkid(longfile.c_str());
    // The buffer leaves 59 characters before the terminator. A long file name loses its start, so
    // 3 dots and the last 56 characters remain.
    EXPECT_EQ(id.size(), 59u);
    EXPECT_EQ(id.substr(0, 3), "...");
    EXPECT_EQ(id.substr(id.size() - 8), "/end.lua");
    std::string longtext(50, 'x');
    // 9 characters of opening, 45 of text and 5 of dots and closing make up the full 59.
    EXPECT_EQ(chunkid(longtext.c_str()), "[string \"" + std::string(45, 'x') + "...\"]");
    std::string exact(44, 'y');
    EXPECT_EQ(chunkid(exact.c_str()), "[string \"" + exact + "\"]");
    std::string eq = std::string("=").append(80, 'z');
    EXPECT_EQ(chunkid(eq.c_str()), std::string(59, 'z'));
}

TEST(CoreValues, FormattedMessages)
{
    CoreState s;
    lua_State* L = s.L;
    lua_lock(L);
    // The casts give each variadic argument the type its directive reads; a plain int for %U could
    // be misread where long is wider.
    const char* m = luaO_pushfstring(L, "%d|%I|%f|%s|%c|%%|%U", -5, (LUAI_UACINT)2147483647, 1.0,
                                     (const char*)nullptr, 'x', 0x20ACL);
    EXPECT_STREQ(m, "-5|2147483647|1.0|(null)|x|%|\xE2\x82\xAC");
    std::string big(450, 'q');
    m = luaO_pushfstring(L, "<%s>", big.c_str());
    EXPECT_EQ(std::string(m), "<" + big + ">");
    // This drops the built messages, so m must not be used after it.
    lua_settop(L, 0);
    lua_unlock(L);
    // A bad directive is a runtime error.
    lua_pushcfunction(L, [](lua_State* L1) -> int {
        lua_pushfstring(L1, "%q", 1);
        return 0;
    });
    ASSERT_NE(lua_pcall(L, 0, 0, 0), LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), "invalid option '%q' to 'lua_pushfstring'");
    // The error left the C function by a jump, so the protected call has to bring the lock level
    // back to 0.
    EXPECT_EQ(lua_lockLevel(), 0);
}

TEST(CoreValues, Utf8EscapeAndLog2)
{
    struct Case {
        unsigned long x;
        int len;
    } cases[] = {{0x41, 1}, {0x7FF, 2}, {0xFFFF, 3}, {0x10FFFF, 4}, {0x3FFFFFF, 5}, {0x7FFFFFFF, 6}};
    for (const Case& c : cases) {
        char buff[UTF8BUFFSZ];
        // Only the length is checked, because the bytes are written at the end of the buffer and
        // not from its start.
        EXPECT_EQ(luaO_utf8esc(buff, c.x), c.len) << c.x;
    }
    EXPECT_EQ(luaO_ceillog2(1), 0);
    EXPECT_EQ(luaO_ceillog2(2), 1);
    EXPECT_EQ(luaO_ceillog2(3), 2);
    EXPECT_EQ(luaO_ceillog2(256), 8);
    // The logarithm is rounded up: 2^8 = 256 is too small for 257, so the answer is 9.
    EXPECT_EQ(luaO_ceillog2(257), 9);
    EXPECT_EQ(luaO_ceillog2(0x80000000u), 31);
}

TEST(CoreValues, ShortStringsInternedUpTo40Bytes)
{
    CoreState s;
    lua_State* L = s.L;
    lua_lock(L);
    std::string a40(40, 'a'), a41(41, 'a');
    TString* x = luaS_newlstr(L, a40.data(), 40);
    // The temporary copy has another address, so getting the same object back shows that the
    // content was matched.
    TString* y = luaS_newlstr(L, std::string(a40).data(), 40);
    EXPECT_EQ(x, y);
    EXPECT_EQ(x->tt, LUA_VSHRSTR);
    TString* p = luaS_newlstr(L, a41.data(), 41);
    TString* q = luaS_newlstr(L, std::string(a41).data(), 41);
    EXPECT_NE(p, q);
    EXPECT_EQ(p->tt, LUA_VLNGSTR);
    EXPECT_TRUE(luaS_eqlngstr(p, q));
    // The API cache: same pointer, same object; the row keeps two entries.
    static const char text[] = "cached text";
    TString* c1 = luaS_new(L, text);
    TString* c2 = luaS_new(L, text);
    EXPECT_EQ(c1, c2);
    lua_unlock(L);
    // Equality in a script must compare long strings by content, since the two are separate
    // objects.
    EXPECT_EQ(s.eval("local a, b = ('x'):rep(41), ('x'):rep(41) return a == b"), "true");
}
