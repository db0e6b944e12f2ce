// Debug interface: activation records, hooks and a second thread that
// inspects the stack between instructions.
#include <gtest/gtest.h>

#include <atomic>
#include <string.h>
#include <thread>

#include "core_test_support.h"
#include "foundation/lua_lock.h"

TEST(CoreDebug, GetInfo)
{
    CoreState s;
    lua_State* L = s.L;
    lua_Debug ar;
    lua_getglobal(L, "print");
    ASSERT_TRUE(lua_getinfo(L, ">Su", &ar));
    EXPECT_STREQ(ar.source, "=[C]");
    EXPECT_STREQ(ar.what, "C");
    EXPECT_EQ(ar.linedefined, -1);
    EXPECT_EQ(ar.isvararg, 1);
    EXPECT_EQ(lua_gettop(L), 0);
    luaL_loadstring(L, "local a = 1\nreturn a");
    ASSERT_TRUE(lua_getinfo(L, ">SLf", &ar));
    EXPECT_STREQ(ar.what, "main");
    EXPECT_STREQ(ar.short_src, "[string \"local a = 1...\"]");
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_TRUE(lua_isfunction(L, 1));
    EXPECT_TRUE(lua_istable(L, 2));
    lua_settop(L, 0);
    EXPECT_EQ(lua_getinfo(L, ">x", (lua_pushcfunction(L, nullptr), &ar)), 0);
    lua_settop(L, 0);
    // Names and locals seen from a C function.
    lua_pushcfunction(L, [](lua_State* L1) -> int {
        lua_Debug d;
        lua_getstack(L1, 1, &d);
        lua_getinfo(L1, "nl", &d);
        const char* v = lua_getlocal(L1, &d, -2);
        lua_pushfstring(L1, "%s %s %d %s", d.namewhat, d.name, d.currentline, v ? v : "none");
        return 1;
    });
    lua_setglobal(L, "probe");
    EXPECT_EQ(s.eval("local function f(...) local r = probe() return r end\nlocal r = f(1, 2, 3) return r"),
              "local f 1 (vararg)");
    EXPECT_EQ(lua_getstack(L, -1, &ar), 0);
    EXPECT_EQ(lua_getstack(L, 0, &ar), 0);
}

static int hookCalls;
static void countHook(lua_State*, lua_Debug*)
{
    hookCalls++;
}

TEST(CoreDebug, Hooks)
{
    CoreState s;
    lua_State* L = s.L;
    hookCalls = 0;
    lua_sethook(L, countHook, LUA_MASKLINE, 0);
    s.run("local n = 0\nfor i = 1, 10 do n = n + i end");
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_GE(hookCalls, 11);  // once per iteration through the backward jump
    EXPECT_LE(hookCalls, 14);
    hookCalls = 0;
    lua_sethook(L, countHook, LUA_MASKCOUNT, 1);
    s.run("local a = 1 local b = 2");
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_GE(hookCalls, 3);
    EXPECT_EQ(lua_gethook(L), nullptr);
    EXPECT_EQ(lua_gethookmask(L), 0);
}

// Events by kind, for the demand test.
static int demandEvents[5];
static void kindHook(lua_State*, lua_Debug* ar) { demandEvents[ar->event]++; }
static int acceptLinesFrom(const char*, int linedefined, int) { return linedefined == 3; }

// The host's demand switches event kinds off for every state, and the line
// filter keeps line events only in the functions it accepts.
TEST(CoreDebug, HookDemandAndLineFilter)
{
    CoreState s;
    lua_State* L = s.L;
    const char* chunk = "local function a() local x = 1 return x end\n\n"
                        "local function b()\n local y = 2\n return y\n end\n"
                        "for i = 1, 5 do a() b() end";
    struct Case { int demand; bool filter; bool calls, returns; int minLines, maxLines; } cases[] = {
        {~0, false, true, true, 20, 60},                      // everything, as without a host
        {0, false, false, false, 0, 0},                       // nothing wanted
        {LUA_MASKCALL, false, true, false, 0, 0},
        {LUA_MASKLINEFILTERED, true, false, false, 10, 10},   // b's two lines, five calls
    };
    for (const Case& c : cases) {
        memset(demandEvents, 0, sizeof demandEvents);
        lua_setlinefilter(c.filter ? acceptLinesFrom : nullptr);
        lua_sethookdemand(c.demand);
        lua_sethook(L, kindHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
        EXPECT_EQ(s.run(chunk), "");
        lua_sethook(L, nullptr, 0, 0);
        lua_sethookdemand(~0);
        lua_setlinefilter(nullptr);
        EXPECT_EQ(demandEvents[LUA_HOOKCALL] > 0, c.calls) << c.demand;
        EXPECT_EQ(demandEvents[LUA_HOOKRET] > 0, c.returns) << c.demand;
        EXPECT_GE(demandEvents[LUA_HOOKLINE], c.minLines) << c.demand;
        EXPECT_LE(demandEvents[LUA_HOOKLINE], c.maxLines) << c.demand;
    }
}

// A hook that yields suspends the coroutine before the instruction; the
// resume runs it without calling the hook again for it.
TEST(CoreDebug, HookYield)
{
    CoreState s;
    lua_State* L = s.L;
    lua_State* co = lua_newthread(L);
    lua_sethook(co, [](lua_State* L1, lua_Debug*) { lua_yield(L1, 0); }, LUA_MASKCOUNT, 1);
    luaL_loadstring(co, "x = 1 y = 2 return 3");
    int nres = 0, yields = 0, status;
    while ((status = lua_resume(co, L, 0, &nres)) == LUA_YIELD)
        yields++;
    ASSERT_EQ(status, LUA_OK) << lua_tostring(co, -1);
    EXPECT_EQ(lua_tointeger(co, -1), 3);
    EXPECT_GE(yields, 4);
    EXPECT_EQ(s.eval("return x + y"), "3");
    EXPECT_EQ(lua_lockLevel(), 0);
}

// A second thread takes the lock between instructions of a running loop.
TEST(CoreDebugThreads, InspectsBetweenInstructions)
{
    CoreState s;
    lua_State* L = s.L;
    std::atomic<bool> inspected{false};
    std::thread debugger([&] {
        while (true) {
            lua_lock_global();
            lua_Debug ar;
            bool got = lua_getstack(L, 0, &ar) && lua_getinfo(L, "Sl", &ar) && strcmp(ar.what, "main") == 0;
            if (got) {
                lua_checkstack(L, 2);  // the running frame owns everything up to its top
                lua_pushboolean(L, 1);
                lua_setglobal(L, "stop");
            }
            lua_unlock_global();
            if (got)
                break;
            std::this_thread::yield();
        }
        inspected = true;
    });
    EXPECT_EQ(s.eval("local n = 0 while not stop do n = n + 1 end return 'stopped'"), "stopped");
    debugger.join();
    EXPECT_TRUE(inspected.load());
    EXPECT_EQ(lua_lockLevel(), 0);
}
