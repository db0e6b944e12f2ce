// The C API: the added functions, the always-on checks and their messages,
// and the lock levels an entry leaves behind when its check fails.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/lua_lock.h"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// Checks the C API's answers and the errors it raises on misuse. Wrong calls run inside pcallC,
// where a failed check arrives as a Lua error holding the condition, a quoted reason, and the file
// and line; contains then looks for the stable part of that text. The lock tests also require
// lua_lockLevel to be back at 0 after such an error. The tests of declared __index functions share
// the counter indexCalls, reset before each lookup, to tell an entry taken directly from the
// metatable from an answer the C function gave.
struct ApiState {
    lua_State* L;
    ApiState() : L(luaL_newstate()) { luaL_openlibs(L); }
    ~ApiState() { lua_close(L); }
    // A copy would close the same lua_State twice.
    ApiState(const ApiState&) = delete;
    ApiState& operator=(const ApiState&) = delete;

    // Calls f as a C function under lua_pcall; returns "" or the error text.
    std::string pcallC(lua_CFunction f)
    {
        lua_pushcfunction(L, f);
        // No results are asked for, so a successful call leaves the stack as it was, whatever f
        // returns.
        if (lua_pcall(L, 0, 0, 0) == LUA_OK) return "";
        std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
        lua_pop(L, 1);
        return msg;
    }
    // Runs Lua source; returns "" or the error text (results stay on the stack).
    std::string run(const char* chunk)
    {
        // The load and the call each leave one message on failure, so a single pop clears either.
        // The text is copied out first, while the stack still keeps the string alive.
        if (luaL_loadstring(L, chunk) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
            lua_pop(L, 1);
            return msg;
        }
        return "";
    }
};

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(ApiBasics, VersionAndTypeNames)
{
    ApiState s;
    EXPECT_EQ(lua_version(s.L), 504.0f);
    EXPECT_STREQ(lua_typename(s.L, LUA_TNONE), "no value");
    // Both kinds of userdata share this name, so it cannot tell them apart.
    EXPECT_STREQ(lua_typename(s.L, LUA_TLIGHTUSERDATA), "userdata");
    EXPECT_STREQ(lua_typename(s.L, LUA_TTHREAD), "thread");
    EXPECT_EQ(LUA_REGISTRYINDEX, -1001000);
    // Upvalue indices go down from the registry index: -1001000 - 1.
    EXPECT_EQ(lua_upvalueindex(1), -1001001);
}

TEST(ApiBasics, NumberConversionsAreThirtyTwoBit)
{
    ApiState s;
    int isnum = 0;
    lua_pushnumber(s.L, 3.0f);
    EXPECT_EQ(lua_tointegerx(s.L, -1, &isnum), 3);
    EXPECT_TRUE(isnum);
    // 2^31 is one past the largest 32-bit integer, 2147483647. The conversion reports failure
    // instead of wrapping round.
    lua_pushnumber(s.L, 2147483648.0f);
    lua_tointegerx(s.L, -1, &isnum);
    EXPECT_FALSE(isnum);
    lua_pushnumber(s.L, 1.5f);
    lua_tointegerx(s.L, -1, &isnum);
    EXPECT_FALSE(isnum);
    lua_pushstring(s.L, "12345");
    EXPECT_EQ(lua_rawlen(s.L, -1), 5u);
    EXPECT_EQ(lua_tointegerx(s.L, -1, &isnum), 12345);
    EXPECT_TRUE(isnum);
    lua_pushinteger(s.L, -7);
    size_t len = 0;
    // The number in the stack slot itself becomes a string, as the type check below shows. Code
    // that still needs the number must convert a copy.
    EXPECT_STREQ(lua_tolstring(s.L, -1, &len), "-7");  // converted in place
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(lua_type(s.L, -1), LUA_TSTRING);
    // The count includes the closing zero: 4 characters + 1. A malformed number gives 0 and pushes
    // nothing.
    EXPECT_EQ(lua_stringtonumber(s.L, "0x10"), 5u);
    EXPECT_EQ(lua_tointeger(s.L, -1), 16);
    EXPECT_EQ(lua_stringtonumber(s.L, "1e"), 0u);
}

TEST(ApiTables, GetTableSizeAndCreateTableLike)
{
    ApiState s;
    int a = -1, h = -1;
    ASSERT_EQ(s.run("return {}"), "");
    lua_gettablesize(s.L, -1, &a, &h);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(h, 0);
    lua_createtable(s.L, 4, 3);
    lua_gettablesize(s.L, -1, &a, &h);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(h, 4);  // a hash size of 3 becomes 4 nodes
    ASSERT_EQ(s.run("return {1, 2, 3}"), "");
    // Takes the room of the source, not its contents: an array part of 3 and a raw length of 0.
    lua_createtablelike(s.L, -1);
    lua_gettablesize(s.L, -1, &a, &h);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(h, 1);  // no hash part in the source: one node
    EXPECT_EQ(lua_rawlen(s.L, -1), 0u);  // nothing copied
    int top = lua_gettop(s.L);
    lua_gettablesize(s.L, -1, &a, &h);
    EXPECT_EQ(lua_gettop(s.L), top);  // pushes nothing
}

TEST(ApiTables, GetTableSizeReportsTheLoweredLimit)
{
    ApiState s;
    // Filling 8 slots, clearing the upper four and then asking for # can make the table lower the
    // limit it keeps for its array part. The length has to be 4, while the reported size may lie
    // anywhere from 4 to 8.
    ASSERT_EQ(s.run("local t = table.create(8, 0) for i = 1, 8 do t[i] = i end "
                    "for i = 5, 8 do t[i] = nil end local n = #t return t, n"),
              "");
    int a = -1, h = -1;
    lua_gettablesize(s.L, -2, &a, &h);
    EXPECT_EQ(lua_tointeger(s.L, -1), 4);
    EXPECT_LE(a, 8);
    EXPECT_GE(a, 4);
}

TEST(ApiChecks, AddedFunctionsCheckTheirArguments)
{
    ApiState s;
    // The quotes are part of the searched text, because the message repeats the source of the
    // condition, string literal included.
    EXPECT_TRUE(contains(s.pcallC([](lua_State* L) {
        lua_pushinteger(L, 1);
        int a, h;
        lua_gettablesize(L, -1, &a, &h);
        return 0;
    }), "\"table expected\""));
    EXPECT_TRUE(contains(s.pcallC([](lua_State* L) {
        lua_pushinteger(L, 1);
        lua_createtablelike(L, -1);
        return 0;
    }), "\"table expected\""));
}

TEST(ApiChecks, SetErrFunc)
{
    ApiState s;
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        // Index 0 stands for no handler, so it is valid both before one is set and after.
        lua_seterrfunc(L, 0);  // clears
        lua_pushcfunction(L, [](lua_State*) { return 1; });
        lua_seterrfunc(L, -1);
        lua_seterrfunc(L, 0);
        return 0;
    }), "");
    std::string e = s.pcallC([](lua_State* L) {
        // The registry's pseudo-index is no stack slot, so it is refused before the type of the
        // value matters.
        lua_seterrfunc(L, LUA_REGISTRYINDEX);
        return 0;
    });
    EXPECT_TRUE(contains(e, "\"invalid index\"")) << e;
    e = s.pcallC([](lua_State* L) {
        lua_pushinteger(L, 5);
        lua_seterrfunc(L, -1);
        return 0;
    });
    EXPECT_TRUE(contains(e, "\"error handler must be a function\"")) << e;
}

TEST(ApiChecks, SetErrFuncHandlesErrorsOfACoroutine)
{
    ApiState s;
    // The new thread stays on the stack of s.L, which keeps it from being collected while co is in
    // use.
    lua_State* co = lua_newthread(s.L);
    lua_pushcfunction(co, [](lua_State* L) {
        lua_pushfstring(L, "handled: %s", lua_tostring(L, 1));
        return 1;
    });
    // lua_resume takes no handler argument, so it is set beforehand. The function sits at slot 1
    // of the coroutine and the chunk is loaded above it.
    lua_seterrfunc(co, 1);
    // Level 0 adds no position, so the handler sees exactly "failed".
    ASSERT_EQ(luaL_loadstring(co, "error('failed', 0)"), LUA_OK);
    int nres = 0;
    EXPECT_EQ(lua_resume(co, s.L, 0, &nres), LUA_ERRRUN);
    // A failed coroutine keeps its stack, with the handler's result on top.
    EXPECT_STREQ(lua_tostring(co, -1), "handled: failed");
}

TEST(ApiChecks, UpvalueAndUserValueLimits)
{
    ApiState s;
    EXPECT_TRUE(contains(s.pcallC([](lua_State* L) {
        // A C function is promised only 20 free slots, so room for the 256 pushes must be
        // requested.
        luaL_checkstack(L, 300, NULL);
        for (int i = 0; i < 256; i++) lua_pushinteger(L, i);
        lua_pushcclosure(L, [](lua_State*) { return 0; }, 256);
        return 0;
    }), "\"upvalue index too large\""));
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        luaL_checkstack(L, 300, NULL);
        for (int i = 0; i < 255; i++) lua_pushinteger(L, i);
        lua_pushcclosure(L, [](lua_State* L2) {
            // The values pushed were 0 to 254, so upvalue 255, counted from 1, holds 254. This is
            // the largest count accepted; 256 failed above.
            lua_pushvalue(L2, lua_upvalueindex(255));
            return 1;
        }, 255);
        lua_call(L, 0, 1);
        return lua_tointeger(L, -1) == 254 ? 0 : luaL_error(L, "wrong upvalue");
    }), "");
    EXPECT_TRUE(contains(s.pcallC([](lua_State* L) {
        // 65535 is the first count refused; 65534 below still passes.
        lua_newuserdatauv(L, 1, 65535);
        return 0;
    }), "\"invalid value\""));
    EXPECT_EQ(s.pcallC([](lua_State* L) {
        lua_newuserdatauv(L, 1, 65534);
        return 0;
    }), "");
}

TEST(ApiChecks, MessageNamesTheConditionFileAndLine)
{
    ApiState s;
    lua_pushcfunction(s.L, [](lua_State* L) {
        lua_settop(L, 1000000);  // past the call's stack limit
        return 0;
    });
    lua_setglobal(s.L, "badtop");
    ASSERT_EQ(luaL_loadstring(s.L, "\n\nbadtop()"), LUA_OK);
    ASSERT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_ERRRUN);
    std::string e = lua_tostring(s.L, -1);
    lua_pop(s.L, 1);
    // Only the start is compared, up to the colon after the file name, so the check may move
    // within lapi.cpp.
    EXPECT_EQ(e.rfind("[string \"...\"]:3: failed expression: (idx <= ci->top - (func + 1)) && \"new top too large\" at lapi.cpp:", 0), 0u) << e;

    e = s.pcallC([](lua_State* L) {
        lua_newtable(L);
        lua_pushinteger(L, 1);
        lua_setmetatable(L, -2);
        return 0;
    });
    // The condition is printed after macro expansion: 5 is the table type, 0 its variant and 1 <<
    // 6 the collectable bit, together 69. Changing those macros changes this expected text.
    EXPECT_TRUE(contains(e, "failed expression: ((((((&(L->top - 1)->val)))->tt_) == (((((5) | ((0) << 4))) | (1 << 6))))) && \"table expected\" at lapi.cpp:")) << e;
    e = s.pcallC([](lua_State* L) {
        lua_pushinteger(L, 1);
        lua_pushnil(L);
        lua_rawget(L, -2);
        return 0;
    });
    EXPECT_TRUE(contains(e, "failed expression: (((((t))->tt_) == (((((5) | ((0) << 4))) | (1 << 6))))) && \"table expected\"")) << e;
    e = s.pcallC([](lua_State* L) {
        // With the stack empty only the function slot is left, so top - func is 1 and 1 < 1 fails:
        // there is no value to store.
        lua_settop(L, 0);
        lua_setfield(L, LUA_REGISTRYINDEX, "x");
        return 0;
    });
    EXPECT_TRUE(contains(e, "failed expression: ((1) < (L->top - L->ci->func)) && \"not enough elements in the stack\"")) << e;
    e = s.pcallC([](lua_State* L) {
        lua_pushinteger(L, 1);
        // One value is on the stack, so slot 5 lies above the top and cannot be written.
        lua_copy(L, 1, 5);
        return 0;
    });
    EXPECT_TRUE(contains(e, "&& \"invalid index\"")) << e;
    e = s.pcallC([](lua_State* L) {
        lua_checkstack(L, -1);
        return 0;
    });
    EXPECT_TRUE(contains(e, "failed expression: (n >= 0) && \"negative 'n'\"")) << e;
}

// An API check that fails inside an entry holding the lock must release that
// level: otherwise the debugger and sampler threads would wait for ever.
TEST(ApiLockThreads, FailedCheckInsideALockedEntryLeavesNoLevelHeld)
{
    ApiState s;
    // The later checks for 0 mean something only if nothing was held at the start.
    ASSERT_EQ(lua_lockLevel(), 0);
    // Each entry breaks one rule of a different API function, for example comparing with operator
    // 9, passing 5 arguments where one value exists, or raising an error with nothing on the
    // stack.
    static const lua_CFunction kFailing[] = {
        [](lua_State* L) { lua_settop(L, 1000000); return 0; },
        [](lua_State* L) { lua_settop(L, 0); lua_setfield(L, LUA_REGISTRYINDEX, "x"); return 0; },
        [](lua_State* L) { lua_pushinteger(L, 1); lua_rawgeti(L, -1, 1); return 0; },
        [](lua_State* L) { lua_pushinteger(L, 1); lua_rotate(L, 1, 5); return 0; },
        [](lua_State* L) { lua_pushinteger(L, 1); lua_toclose(L, 5); return 0; },
        [](lua_State* L) { lua_newuserdatauv(L, 1, -1); return 0; },
        [](lua_State* L) { lua_pushinteger(L, 1); lua_compare(L, 1, 1, 9); return 0; },
        [](lua_State* L) { lua_pushinteger(L, 1); lua_getiuservalue(L, 1, 1); return 0; },
        [](lua_State* L) { lua_pushnil(L); lua_pcall(L, 5, 0, 0); return 0; },
        [](lua_State* L) { lua_settop(L, 0); lua_error(L); return 0; },
    };
    for (lua_CFunction f : kFailing) {
        // The error jumps out of the API function past its normal unlock. The level is read after
        // pcallC has returned, so a level left behind would show as a number above 0.
        std::string e = s.pcallC(f);
        EXPECT_TRUE(contains(e, "failed expression")) << e;
        EXPECT_EQ(lua_lockLevel(), 0) << e;
    }
    // Another thread gets the lock at once.
    std::atomic<bool> got{false};
    // A second thread shows that the lock is really free for others, not just that the count reads
    // 0. Were a level still held, the join would wait for ever.
    std::thread other([&] {
        lua_lock_global();
        got = true;
        lua_unlock_global();
    });
    other.join();
    EXPECT_TRUE(got.load());
}

TEST(ApiLockThreads, ProtectedCallsAndErrorsBalanceTheLock)
{
    ApiState s;
    EXPECT_EQ(s.pcallC([](lua_State* L) { return luaL_error(L, "plain error"); }), "plain error");
    EXPECT_EQ(lua_lockLevel(), 0);
    // The error starts in a metamethod called in the middle of a field read, so it unwinds through
    // the interpreter rather than a plain C call.
    EXPECT_TRUE(contains(s.run("local t = setmetatable({}, {__index = function() error('in meta') end}) return t.x"),
                         "in meta"));
    EXPECT_EQ(lua_lockLevel(), 0);
    EXPECT_TRUE(contains(s.run("string.rep()"), "bad argument"));
    EXPECT_EQ(lua_lockLevel(), 0);
    // Here Lua's own pcall catches the error and the chunk succeeds, so the level must balance on
    // that path too.
    EXPECT_EQ(s.run("return pcall(error, 'x')"), "");
    EXPECT_EQ(lua_lockLevel(), 0);
}

TEST(ApiMisc, UserValuesOutOfRange)
{
    ApiState s;
    lua_newuserdatauv(s.L, 8, 2);
    // LUA_TNONE, not LUA_TNIL, tells a missing slot from an empty one, but nil is pushed in both
    // cases and must be popped.
    EXPECT_EQ(lua_getiuservalue(s.L, -1, 3), LUA_TNONE);
    EXPECT_TRUE(lua_isnil(s.L, -1));
    lua_pop(s.L, 1);
    int top = lua_gettop(s.L);
    lua_pushinteger(s.L, 9);
    // User values count from 1, so 0 is out of range and the result 0 reports that nothing was
    // stored.
    EXPECT_EQ(lua_setiuservalue(s.L, -2, 0), 0);
    EXPECT_EQ(lua_gettop(s.L), top);  // popped anyway
    lua_pushinteger(s.L, 9);
    EXPECT_EQ(lua_setiuservalue(s.L, -2, 2), 1);
    EXPECT_EQ(lua_getiuservalue(s.L, -1, 2), LUA_TNUMBER);
}

TEST(ApiMisc, DumpRefusesCFunctionsAndLoadNamesChunks)
{
    ApiState s;
    lua_pushcfunction(s.L, [](lua_State*) { return 0; });
    // A C function has no bytecode, so the dump returns 1.
    EXPECT_EQ(lua_dump(s.L, [](lua_State*, const void*, size_t, void*) { return 0; }, nullptr, 0), 1);
    lua_pop(s.L, 1);
    const char* src = "return ...";
    // The reader hands over the whole text once; returning null on the next call marks the end.
    struct Once { const char* s; bool done; } once = {src, false};
    ASSERT_EQ(lua_load(s.L, [](lua_State*, void* ud, size_t* sz) -> const char* {
        Once* o = static_cast<Once*>(ud);
        if (o->done) return nullptr;
        o->done = true;
        *sz = strlen(o->s);
        return o->s;
    }, &once, nullptr, nullptr), LUA_OK);
    lua_Debug ar;
    // The ">" option pops the function it describes, so a copy is pushed to keep the original.
    lua_pushvalue(s.L, -1);
    lua_getinfo(s.L, ">S", &ar);
    EXPECT_STREQ(ar.source, "?");
    // x is set only after loading, which works because globals are looked up in _ENV when the
    // chunk runs.
    ASSERT_EQ(luaL_loadstring(s.L, "return x"), LUA_OK);
    lua_pushinteger(s.L, 11);
    lua_setglobal(s.L, "x");
    ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_OK);  // _ENV is the globals table
    EXPECT_EQ(lua_tointeger(s.L, -1), 11);
}

TEST(ApiMisc, ErrorWithTheMemoryMessageIsAMemoryError)
{
    ApiState s;
    lua_pushcfunction(s.L, [](lua_State* L) {
        // Short strings are interned, so this literal is the very object the interpreter keeps for
        // its own memory errors, and lua_error reports it as one. Scripts can thus produce
        // LUA_ERRMEM without any failed allocation.
        lua_pushliteral(L, "not enough memory");
        return lua_error(L);
    });
    EXPECT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_ERRMEM);
    lua_pop(s.L, 1);
    lua_pushcfunction(s.L, [](lua_State* L) {
        lua_pushliteral(L, "other");
        return lua_error(L);
    });
    EXPECT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_ERRRUN);
}

TEST(ApiMisc, GcOptions)
{
    ApiState s;
    // The pause is stored divided by 4: 203 / 4 = 50, read back as 200. Each set returns the
    // previous value, which the next line checks.
    lua_gc(s.L, LUA_GCSETPAUSE, 203);
    EXPECT_EQ(lua_gc(s.L, LUA_GCSETPAUSE, 200), 200);
    // LUA_GCCOUNT is in whole kilobytes and LUA_GCCOUNTB holds the remaining bytes.
    EXPECT_GT(lua_gc(s.L, LUA_GCCOUNT) * 1024 + lua_gc(s.L, LUA_GCCOUNTB), 0);
    EXPECT_EQ(lua_gc(s.L, LUA_GCISRUNNING), 1);
    lua_gc(s.L, LUA_GCSTOP);
    EXPECT_EQ(lua_gc(s.L, LUA_GCISRUNNING), 0);
    lua_gc(s.L, LUA_GCSTEP, 0);  // runs even when stopped
    EXPECT_EQ(lua_gc(s.L, LUA_GCISRUNNING), 0);
    lua_gc(s.L, LUA_GCRESTART);
    // Switching modes returns the mode before the switch, so the two results look swapped.
    EXPECT_EQ(lua_gc(s.L, LUA_GCGEN, 0, 0), LUA_GCINC);
    EXPECT_EQ(lua_gc(s.L, LUA_GCINC, 0, 0, 0), LUA_GCGEN);
    // 8 is a gap in the option numbers, and an unknown option gives -1.
    EXPECT_EQ(lua_gc(s.L, 8), -1);
    EXPECT_EQ(lua_gc(s.L, LUA_GCCOLLECT), 0);
}

TEST(ApiMisc, RotateCopyAndXmove)
{
    ApiState s;
    for (int i = 1; i <= 5; i++) lua_pushinteger(s.L, i);
    lua_rotate(s.L, 2, 1);  // 1 5 2 3 4
    EXPECT_EQ(lua_tointeger(s.L, 2), 5);
    EXPECT_EQ(lua_tointeger(s.L, -1), 4);
    lua_rotate(s.L, 2, -1);  // back
    EXPECT_EQ(lua_tointeger(s.L, 2), 2);
    // Overwrites slot 5 and shifts nothing: the stack is now 1 2 3 4 1.
    lua_copy(s.L, 1, 5);
    EXPECT_EQ(lua_tointeger(s.L, 5), 1);
    lua_State* other = lua_newthread(s.L);
    lua_pop(s.L, 1);
    // The top two values move in their order, so other receives 4 and then 1, and three stay
    // behind.
    lua_xmove(s.L, other, 2);
    EXPECT_EQ(lua_gettop(s.L), 3);
    EXPECT_EQ(lua_gettop(other), 2);
    EXPECT_EQ(lua_tointeger(other, 1), 4);
    lua_settop(s.L, 0);
}

// The one-read type check and the one-entry method lookup, over the kinds of
// value a binding may be handed.
TEST(ApiMisc, UserdataOfAMetatableAndRawMetaLookups)
{
    ApiState s;
    lua_State* L = s.L;
    void* block = lua_newuserdatauv(L, 16, 0);  // 1
    lua_newtable(L);                            // 2: its metatable
    lua_pushinteger(L, 7);
    lua_setfield(L, -2, "seven");
    lua_pushvalue(L, 2);
    lua_setmetatable(L, 1);
    // The metatable is identified by its address alone, which is why a different table matches
    // nothing further down.
    const void* mt = lua_topointer(L, 2);
    lua_newuserdatauv(L, 16, 0);    // 3: no metatable
    lua_pushlightuserdata(L, block);  // 4
    lua_newtable(L);                // 5: a table with the same metatable
    lua_pushvalue(L, 2);
    lua_setmetatable(L, 5);
    lua_pushinteger(L, 1);          // 6
    // Only the full userdata with this metatable matches. Slot 4 is a light userdata with the same
    // address, slot 5 a table with the same metatable, and 9 lies past the six values on the
    // stack.
    struct Case {
        int index;
        bool isIt;
    } cases[] = { { 1, true }, { 3, false }, { 4, false }, { 5, false }, { 6, false }, { 9, false } };
    for (const Case& c : cases) EXPECT_EQ(lua_touserdataof(L, c.index, mt) == block, c.isIt) << "index " << c.index;
    EXPECT_EQ(lua_touserdataof(L, 1, nullptr), nullptr);
    EXPECT_EQ(lua_touserdataof(L, 1, lua_topointer(L, 5)), nullptr) << "another table's address";

    // The keys are addressed from this fixed top, because each lookup pushes a value and would
    // shift negative indices.
    int top = lua_gettop(L);
    lua_pushstring(L, "seven");  // top + 1
    lua_pushstring(L, "eight");  // top + 2
    EXPECT_EQ(lua_rawgetmeta(L, 1, top + 1), LUA_TNUMBER);
    EXPECT_EQ(lua_tointeger(L, -1), 7);
    EXPECT_EQ(lua_rawgetmeta(L, 5, top + 1), LUA_TNUMBER) << "a table's metatable";
    EXPECT_EQ(lua_rawgetmeta(L, 1, top + 2), LUA_TNIL) << "an absent key";
    EXPECT_EQ(lua_rawgetmeta(L, 3, top + 1), LUA_TNIL) << "no metatable";
    // Two keys and four results make six.
    EXPECT_EQ(lua_gettop(L), top + 6) << "each pushes one value";
    EXPECT_EQ(lua_rawgetmeta(L, 6, top + 1), LUA_TNIL) << "numbers have no metatable";
    // Strings do: their methods are found, raw, in it.
    lua_pushstring(L, "abc");
    lua_pushstring(L, "__index");
    // The answer is a table because the string metatable's __index is the string library.
    EXPECT_EQ(lua_rawgetmeta(L, -2, -1), LUA_TTABLE);
    lua_settop(L, 0);
}

namespace {
int indexCalls = 0;
// A declared __index: the metatable's entry, else "big" for keys of three
// letters or more; "secret" is its own key whatever the metatable holds.
int countingIndex(lua_State* L)
{
    indexCalls++;
    size_t n = 0;
    // The type is tested first because lua_tolstring would turn a numeric key into a string in
    // place: u[1] would then look for "1" and miss the entry 1. For other key types n stays 0.
    const char* k = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &n) : nullptr;
    // Answered before the metatable is consulted, so the result differs from the entry stored
    // there. Such a key needs the filter; skipping the call would return the wrong value.
    if (k != nullptr && strcmp(k, "secret") == 0) {
        lua_pushstring(L, "from C");
        return 1;
    }
    // A found entry is already on top and is returned as it is; a nil has to be popped before the
    // fallback is pushed.
    if (lua_rawgetmeta(L, 1, 2) != LUA_TNIL) return 1;
    lua_pop(L, 1);
    if (n >= 3) lua_pushstring(L, "big");
    else lua_pushnil(L);
    return 1;
}
int otherIndex(lua_State* L)
{
    indexCalls++;
    lua_pushstring(L, "other");
    return 1;
}
// True for a key that must go to the C function. The length is compared first, so memcmp reads six
// bytes only where six exist.
int isSecret(const char* key, size_t length) { return length == 6 && memcmp(key, "secret", 6) == 0; }
}  // namespace

// A declared C __index is skipped where it would answer with the metatable's
// entry; everything else still calls it (or whatever __index is by then).
TEST(ApiMisc, DeclaredIndexFunctionsAreSkippedForMetatableEntries)
{
    ApiState s;
    lua_State* L = s.L;
    ASSERT_EQ(s.run("mt = {m = 1, secret = 2, [1] = 'one'}"), "");
    lua_newuserdatauv(L, 8, 0);
    lua_getglobal(L, "mt");
    lua_pushcfunction(L, countingIndex);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "u");
    ASSERT_EQ(lua_setmetaindex(L, countingIndex, isSecret), 1);
    ASSERT_EQ(s.run("t = setmetatable({}, mt)"), "");
    // The rows run in order on one state and build on each other: mt.n = 5 from one row is what
    // the last row reads once __index is the declared function again. The count covers the C
    // functions alone, so the rows with a Lua function or a table as __index expect 0.
    struct Case {
        const char* expr;
        const char* value;
        int calls;
    } cases[] = {
        { "u.m", "1", 0 },
        { "u.__index == mt.__index", "true", 0 },
        { "u.secret", "from C", 1 },       // turned down by the filter
        { "u.nope", "big", 1 },            // no entry
        { "u.x", "nil", 1 },
        { "u[1]", "one", 1 },              // not a string
        { "t.m", "1", 1 },                 // tables always call it
        { "t.nope", "big", 1 },
        { "(function() mt.n = 5 return u.n end)()", "5", 0 },
        { "(function() mt.m = nil return u.m end)()", "nil", 1 },
        { "(function() mt.__index = otherIndex return u.n end)()", "other", 1 },
        { "(function() mt.__index = function(o, k) return k .. '!' end return u.n end)()", "n!", 0 },
        { "(function() mt.__index = {n = 'table'} return u.n end)()", "table", 0 },
        { "(function() mt.__index = declared return u.n end)()", "5", 0 },
    };
    lua_pushcfunction(L, otherIndex);
    lua_setglobal(L, "otherIndex");
    lua_pushcfunction(L, countingIndex);
    lua_setglobal(L, "declared");
    for (const Case& c : cases) {
        indexCalls = 0;
        // tostring turns each value into text, nil included, so one string comparison fits all
        // rows.
        ASSERT_EQ(s.run((std::string("return tostring(") + c.expr + ")").c_str()), "") << c.expr;
        EXPECT_STREQ(lua_tostring(L, -1), c.value) << c.expr;
        EXPECT_EQ(indexCalls, c.calls) << c.expr;
        lua_settop(L, 0);
    }
    // Declaring again replaces the filter; the list has room for a bounded count.
    ASSERT_EQ(lua_setmetaindex(L, countingIndex, nullptr), 1);
    // Without a filter "secret" is an ordinary entry: the lookup gives 2 from the metatable
    // instead of "from C", with no call.
    indexCalls = 0;
    ASSERT_EQ(s.run("return u.secret"), "");
    EXPECT_EQ(lua_tointeger(L, -1), 2);
    EXPECT_EQ(indexCalls, 0);
    lua_settop(L, 0);
    EXPECT_EQ(lua_setmetaindex(L, nullptr, nullptr), 0);
    // The offset addresses serve only as distinct function pointers to fill the list; nothing in
    // this test calls them. The count starts at 1 for countingIndex, and the loop ends at the
    // first refusal, or at 64.
    int declared = 1;
    while (declared < 64 && lua_setmetaindex(L, reinterpret_cast<lua_CFunction>(reinterpret_cast<uintptr_t>(&otherIndex) + declared), nullptr)) declared++;
    EXPECT_LT(declared, 64) << "the list is bounded";
}

// A method call on an object with a declared __index remembers where it found
// the method; every later change to the metatable must still be seen, and the
// call must find what a plain field read finds.
TEST(ApiMisc, DeclaredIndexMethodCallsSeeEveryChangeToTheMetatable)
{
    ApiState s;
    lua_State* L = s.L;
    ASSERT_EQ(s.run("mt = {f = function() return 'f1' end}  mt2 = {f = function() return 'g' end}"), "");
    ASSERT_EQ(lua_setmetaindex(L, countingIndex, isSecret), 1);
    // Two objects with separate metatables share the C function and the key "f", so a remembered
    // position from one would show up as a wrong result on the other.
    for (const char* name : { "u", "v" }) {
        lua_newuserdatauv(L, 8, 0);
        lua_getglobal(L, name[0] == 'u' ? "mt" : "mt2");
        lua_pushcfunction(L, countingIndex);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
        lua_setglobal(L, name);
    }
    lua_pushcfunction(L, countingIndex);
    lua_setglobal(L, "declared");
    lua_pushcfunction(L, otherIndex);
    lua_setglobal(L, "otherIndex");
    lua_pushcfunction(L, [](lua_State* L) {
        // Fixes the arguments at object and metatable, so the metatable is on top, where
        // lua_setmetatable takes it from.
        lua_settop(L, 2);
        lua_setmetatable(L, 1);
        return 0;
    });
    lua_setglobal(L, "setmeta");
    // Above the 40 characters up to which Lua interns strings by default, so this key is compared
    // by content rather than by address.
    const std::string longName(48, 'm');
    // Rows run in order and keep their changes: f4 is found again after __index has been replaced,
    // removed and restored. With mt.f gone, countingIndex runs once and returns nil for the
    // one-letter key, so the call fails: "error" with a count of 1. otherIndex returns a string,
    // which cannot be called either. With no __index at all the count is 0.
    struct Case {
        std::string change;
        const char* object;
        std::string method;
        const char* result;  // "error" where the lookup gives no function
        int calls;
    } cases[] = {
        { "", "u", "f", "f1", 0 },
        { "", "u", "f", "f1", 0 },
        { "", "v", "f", "g", 0 },  // another class, the same key
        { "", "u", "f", "f1", 0 },
        { "mt.f = function() return 'f2' end", "u", "f", "f2", 0 },
        { "mt.f = nil", "u", "f", "error", 1 },
        { "mt.f = function() return 'f3' end", "u", "f", "f3", 0 },
        { "for i = 1, 200 do mt['k' .. i] = i end", "u", "f", "f3", 0 },  // rehash
        { "for i = 1, 200 do mt['k' .. i] = nil end collectgarbage()", "u", "f", "f3", 0 },
        { "mt.f = nil collectgarbage() mt.g = function() return 'g1' end", "u", "f", "error", 1 },
        { "mt.f = function() return 'f4' end", "u", "f", "f4", 0 },
        { "mt.__index = otherIndex", "u", "f", "error", 1 },
        { "mt.__index = function() return function() return 'lua' end end", "u", "f", "lua", 0 },
        { "mt.__index = declared", "u", "f", "f4", 0 },
        { "mt.__index = nil", "u", "f", "error", 0 },
        { "mt.__index = declared", "u", "f", "f4", 0 },
        { "mt.secret = function() return 's' end", "u", "secret", "error", 1 },  // the filter's key
        { "setmeta(u, mt2)", "u", "f", "g", 0 },
        { "setmeta(u, mt)", "u", "f", "f4", 0 },
        { "mt." + longName + " = function() return 'long' end", "u", longName, "long", 0 },
    };
    for (const Case& c : cases) {
        ASSERT_EQ(s.run(c.change.c_str()), "") << c.change;
        // The colon call and the plain read pass the same argument, so they differ only in how the
        // method is found.
        const std::string self = std::string(c.object) + ":" + c.method + "()";
        const std::string plain = std::string(c.object) + "." + c.method + "(" + c.object + ")";
        // The method call runs before and after the plain read, and all three must agree on the
        // result and on the number of C calls.
        for (const std::string& call : { self, plain, self }) {
            indexCalls = 0;
            // The inner pcall turns the failed call of a non-function into the word "error", so
            // that run itself succeeds and the row can compare it.
            const std::string chunk = "local ok, r = pcall(function() return " + call + " end) return ok and r or 'error'";
            ASSERT_EQ(s.run(chunk.c_str()), "") << call;
            EXPECT_STREQ(lua_tostring(L, -1), c.result) << c.change << " / " << call;
            EXPECT_EQ(indexCalls, c.calls) << c.change << " / " << call;
            lua_settop(L, 0);
        }
    }
    // A filter declared anew holds for methods found before: the call asks the
    // C function (which answers with the same entry).
    ASSERT_EQ(s.run("mt.h = function() return 'h' end return u:h()"), "");
    lua_settop(L, 0);
    // The new filter claims keys beginning with "h". u:h() was found without a call before; now
    // countingIndex has to run once, and it returns the same mt.h through lua_rawgetmeta.
    ASSERT_EQ(lua_setmetaindex(L, countingIndex, [](const char* key, size_t) { return int(key[0] == 'h'); }), 1);
    indexCalls = 0;
    ASSERT_EQ(s.run("return u:h()"), "");
    EXPECT_STREQ(lua_tostring(L, -1), "h");
    EXPECT_EQ(indexCalls, 1);
}
