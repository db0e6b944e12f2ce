// Table size rules, lengths, keys and traversal.
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "lstate.h"
#include "ltable.h"

// Checks how tables split entries between an array part and a hash part, and what scripts can see
// of that. Most tests run Lua source in a CoreState of their own and compare the result as text.
// The size checks go through a helper that runs a chunk, reads both part sizes from the table on
// top of the stack and pops it. The last test skips scripts and drives the table functions
// directly, holding the Lua lock itself.
static void sizes(lua_State* L, const char* chunk, int* asize, int* hsize)
{
    ASSERT_EQ(luaL_dostring(L, chunk), LUA_OK) << lua_tostring(L, -1);
    lua_gettablesize(L, -1, asize, hsize);
    lua_pop(L, 1);
}

TEST(CoreTables, SizeRules)
{
    CoreState s;
    struct Case {
        const char* chunk;
        // Slots allocated, not entries in use: five appended values give 8. A lone t[2] goes to
        // the hash part, since one key does not fill more than half of a 2-slot array.
        int asize, hsize;
    } cases[] = {
        {"return {}", 0, 0},
        {"local t = {} t[1] = 1 return t", 1, 0},
        {"local t = {} t.x = 1 return t", 0, 1},
        {"local t = {} t.x = nil t[5] = nil return t", 0, 0},  // nil never creates a key
        {"local t = {} for i = 1, 5 do t[#t + 1] = i end return t", 8, 0},
        {"local t = {} for i = 1, 16 do t[#t + 1] = i end return t", 16, 0},
        {"local t = {} t[2] = 1 return t", 0, 1},
        {"local t = {} t[1], t[2], t[3] = 1, 2, 3 t.a = 1 return t", 4, 1},
    };
    for (const Case& c : cases) {
        // A failed ASSERT in sizes only leaves that helper, so -1, which no case expects, makes
        // the checks below fail too.
        int a = -1, h = -1;
        sizes(s.L, c.chunk, &a, &h);
        EXPECT_EQ(a, c.asize) << c.chunk;
        EXPECT_EQ(h, c.hsize) << c.chunk;
    }
}

TEST(CoreTables, LengthIsABorder)
{
    CoreState s;
    EXPECT_EQ(s.eval("return #{1, 2, nil, 4}"), "4");
    EXPECT_EQ(s.eval("return #{nil, nil, 3}"), "3");
    EXPECT_EQ(s.eval("return #{[2] = 1}"), "0");
    EXPECT_EQ(s.eval("local t = {} for i = 1, 100 do t[i] = i end for i = 51, 100 do t[i] = nil end return #t"), "50");
    // Keys 1, 2, 3 and 5 do not fill more than half of 8 slots, so 5 lands in the hash part and
    // the border stays 3.
    EXPECT_EQ(s.eval("local t = {1, 2, 3} t[5] = 5 return #t"), "3");
    // A border found in the hash part.
    EXPECT_EQ(s.eval("local t = {} for i = 100, 1, -1 do t[i] = i end return #t"), "100");
    // The length query lowers alimit to the border it found.
    ASSERT_EQ(luaL_dostring(s.L, "local t = {1,2,3,4,5,6,7,8} t[8] = nil t[7] = nil local n = #t return t, n"), LUA_OK);
    int a, h;
    lua_gettablesize(s.L, -2, &a, &h);
    EXPECT_EQ(lua_tointeger(s.L, -1), 6);
    EXPECT_EQ(a, 6);
    lua_settop(s.L, 0);
}

TEST(CoreTables, Keys)
{
    CoreState s;
    EXPECT_EQ(s.eval("local t = {} t[1.0] = 'a' return t[1]"), "a");
    // 2^31 is one past the largest 32-bit integer, so it stays a float key and must not wrap to
    // math.mininteger.
    EXPECT_EQ(s.eval("local t = {} t[2^31] = 'f' return t[math.mininteger]"), "nil");
    EXPECT_EQ(s.eval("local t = {} t[2^31] = 'f' return t[2^31]"), "f");
    EXPECT_NE(s.eval("local t = {} t[0/0] = 1").find("table index is NaN"), std::string::npos);
    EXPECT_NE(s.eval("local t = {} t[nil] = 1").find("table index is nil"), std::string::npos);
    EXPECT_EQ(s.eval("local t = {} return t[nil]"), "nil");
    EXPECT_EQ(s.eval("local t = {[true] = 1, [false] = 2} return t[true] + t[false]"), "3");
    // Strings of 50 bytes are not interned, so the lookup has to match two separate objects by
    // content.
    EXPECT_EQ(s.eval("local t = {} local k = ('k'):rep(50) t[k] = 9 return t[('k'):rep(50)]"), "9");
}

TEST(CoreTables, TraversalSurvivesClearing)
{
    CoreState s;
    EXPECT_EQ(s.eval("local t = {} for i = 1, 50 do t['k' .. i] = i t[i] = i end "
                     "local n = 0 for k in pairs(t) do t[k] = nil n = n + 1 end return n .. ':' .. tostring(next(t))"),
              "100:nil");
    EXPECT_NE(s.eval("return next({a = 1}, 'never')").find("invalid key to 'next'"), std::string::npos);
}

TEST(CoreTables, InternalResizeKeepsEntries)
{
    CoreState s;
    lua_State* L = s.L;
    lua_lock(L);
    Table* t = luaH_new(L);
    // The stack slot keeps the table reachable for the collector while the calls below allocate.
    sethvalue2s(L, L->top, t);
    L->top++;
    TValue v;
    for (int i = 1; i <= 100; i++) {
        setivalue(&v, i * 10);
        luaH_setint(L, t, i, &v);
    }
    EXPECT_EQ(luaH_realasize(t), 128u);
    luaH_resize(L, t, 16, 200);  // shrinking moves entries 17..100 to the hash part
    EXPECT_EQ(luaH_realasize(t), 16u);
    for (int i = 1; i <= 100; i++) {
        const TValue* p = luaH_getint(t, i);
        ASSERT_TRUE(ttisinteger(p)) << i;
        EXPECT_EQ(ivalue(p), i * 10);
    }
    // The border search has to run on from the 16 array slots into the hash part.
    EXPECT_EQ(luaH_getn(t), 100u);
    L->top--;
    lua_unlock(L);
}
