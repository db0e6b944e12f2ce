// Class registration and proxy objects: the SDK-version filter of entries,
// class layout, retain and release, the weak object cache and calls by name.
#include <gtest/gtest.h>

#include <string>

#include "luahost/lua_class.h"
#include "foundation/sdk_version.h"

#include "lauxlib.h"
#include "lualib.h"

namespace {

// The tests register classes and functions in a real Lua state, then check them from both sides:
// Lua snippets run through eval give their result as text, and the C calls are checked by return
// code, stack height and proxy fields. Errors raised by a C call are caught through protect, since
// outside a protected call they would end the process. The SDK version and the object cache live
// outside the Lua state, so the fixture sets and clears them around each test along with opening
// and closing L.
class ClassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The version is process-wide, so it is saved here and put back in TearDown; otherwise
        // 20000 would leak into later tests.
        savedVersion_ = vx_gameSDKVersion;
        vx_gameSDKVersion = 20000;
        lua_resetObjectCache();
        L = luaL_newstate();
        luaL_openlibs(L);
    }
    void TearDown() override
    {
        lua_close(L);
        lua_resetObjectCache();
        vx_gameSDKVersion = savedVersion_;
    }
    // Runs a protected C function and returns its error text ("" when none).
    std::string protect(lua_CFunction f, void* ud = nullptr)
    {
        // The function receives ud as a light userdata at index 1. The lambdas passed here capture
        // nothing, as lua_CFunction requires, so this is how they get a proxy pointer.
        lua_pushcfunction(L, f);
        lua_pushlightuserdata(L, ud);
        if (lua_pcall(L, 1, 0, 0) == LUA_OK) return "";
        // The text is copied before the pop, because Lua owns the buffer and may free it once the
        // value leaves the stack.
        std::string m = lua_tostring(L, -1);
        lua_pop(L, 1);
        return m;
    }
    std::string eval(const char* code)
    {
        // A failed load skips the call, and either failure leaves just one message to pop. One
        // result is requested, so a chunk that returns nothing reads as "nil".
        if (luaL_loadstring(L, code) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            std::string m = std::string("error: ") + lua_tostring(L, -1);
            lua_pop(L, 1);
            return m;
        }
        // luaL_tolstring pushes the text on top of the original result, hence two pops to restore
        // the stack.
        std::string r = luaL_tolstring(L, -1, nullptr);
        lua_pop(L, 2);
        return r;
    }
    lua_State* L = nullptr;
    uint32_t savedVersion_ = 0;
};

int returnsOne(lua_State* L)
{
    lua_pushinteger(L, 1);
    return 1;
}

TEST_F(ClassTest, ConstantsAndFunctionsNewerThanTheGameAreLeftOut)
{
    // The third field is the lowest SDK version that sees the entry: 0 passes for the game's
    // 20000, while 20001 is just one too new.
    static const luaL_Reg functions[] = {{"old", returnsOne, 0}, {"new", returnsOne, 20001}, {nullptr, nullptr, 0}};
    // Zeroing all four leaves the last with a null name, which ends the list, and gives kOld and
    // kAfter a minimum version of 0.
    luaL_Const constants[4] = {};
    constants[0].name = "kOld";
    constants[0].type = LUAL_CONST_INTEGER;
    constants[0].value.i = 7;
    constants[1].name = "kNew";
    constants[1].type = LUAL_CONST_STRING;
    constants[1].value.s = "x";
    constants[1].minSDKVersion = 20001;
    // An entry after the filtered one shows that kNew is skipped and does not end the list early.
    constants[2].name = "kAfter";
    constants[2].type = LUAL_CONST_FLOAT;
    constants[2].value.n = 1.5f;
    // The final 2 is the number of user values for objects of the class; it is read back below as
    // userval_count.
    EXPECT_EQ(registerObjectClass(L, "vantorix.test.thing", functions, constants, 2), 1);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(eval("return vantorix.test.thing.kOld"), "7");
    EXPECT_EQ(eval("return vantorix.test.thing.kNew"), "nil");
    EXPECT_EQ(eval("return vantorix.test.thing.kAfter"), "1.5");
    EXPECT_EQ(eval("return vantorix.test.thing.new"), "nil");
    EXPECT_EQ(eval("return vantorix.test.thing.old()"), "1");
    EXPECT_EQ(eval("return vantorix.test.thing.userval_count"), "2");
    // With no __index function in the list, the class table serves as its own __index, so objects
    // find methods in it.
    EXPECT_EQ(eval("return vantorix.test.thing.__index == vantorix.test.thing"), "true");
    EXPECT_EQ(eval("return vantorix.test.thing.__name"), "vantorix.test.thing");
    // The class table is the registry metatable of the same name.
    luaL_getmetatable(L, "vantorix.test.thing");
    lua_getglobal(L, "vantorix");
    lua_getfield(L, -1, "test");
    lua_getfield(L, -1, "thing");
    // Four values were pushed: the metatable, vantorix, test and thing. Index -4 is therefore the
    // metatable, compared by identity.
    EXPECT_TRUE(lua_rawequal(L, -1, -4));
    lua_settop(L, 0);
}

TEST_F(ClassTest, StaticClassesArePlainTablesAndRefuseIndexFunctions)
{
    static const luaL_Reg functions[] = {{"f", returnsOne, 0}, {nullptr, nullptr, 0}};
    EXPECT_EQ(registerStaticClass(L, "vantorix.plain", functions, nullptr), 1);
    EXPECT_EQ(eval("return vantorix.plain.__index == vantorix.plain"), "true");
    EXPECT_EQ(eval("return vantorix.plain.__name"), "nil");
    // A static class has no proxies, so nothing is stored under its name in the registry.
    luaL_getmetatable(L, "vantorix.plain");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);

    // This refusal is raised as a Lua error, unlike the bad path in the next test, which comes
    // back as a return value.
    std::string m = protect([](lua_State* L) {
        static const luaL_Reg withIndex[] = {{"__index", returnsOne, 0}, {nullptr, nullptr, 0}};
        registerStaticClass(L, "vantorix.bad", withIndex, nullptr);
        return 0;
    });
    EXPECT_NE(m.find("static classes shouldn't have __index function"), std::string::npos) << m;
}

TEST_F(ClassTest, PathComponentThatIsNotATableFailsRegistration)
{
    lua_pushinteger(L, 5);
    lua_setglobal(L, "vantorix");
    // The path walk stops at the first component, as vantorix holds the number 5. The call returns
    // 0 and leaves its message as the only stack value.
    EXPECT_EQ(registerStaticClass(L, "vantorix.x.y", nullptr, nullptr), 0);
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_STREQ(lua_tostring(L, -1), "expected 'vantorix' to be a table");
    lua_settop(L, 0);
    // A null name gets its own result, 3, and pushes nothing; the stack check below covers this
    // call and the two after it.
    EXPECT_EQ(registerClass(L, nullptr, nullptr, nullptr, 0, 0), 3);
    EXPECT_EQ(lua_registerGlobalFunction(L, returnsOne, nullptr), 0);
    // The missing tables a and a.b are created on the way to c.
    EXPECT_EQ(lua_registerGlobalFunction(L, returnsOne, "a.b.c"), 1);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(eval("return a.b.c()"), "1");
}

TEST_F(ClassTest, NewObjectsRunInitobjAndMissingClassesRaise)
{
    registerObjectClass(L, "vantorix.test.counted", nullptr, nullptr, 1);
    // The hook is added after registration, so it must be looked up when an object is created. It
    // records its argument in a global for the identity check below.
    ASSERT_EQ(eval("vantorix.test.counted._initobj = function(o) initCalls = (initCalls or 0) + 1; seen = o end; "
                   "return 0"),
              "0");
    int thing = 0;
    LuaProxyObject* p = lua_newClassObject(L, &thing, "vantorix.test.counted", 2, 40);
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_touserdata(L, 1), (void*)p);
    EXPECT_EQ(p->object, &thing);
    EXPECT_EQ(LuaProxyObject_retainCount(p), 0);
    EXPECT_EQ(p->counts >> 24, 1u);
    EXPECT_EQ(p->anchor, LUA_NOREF);
    // The size sits above a flag in bit 0: 40 - 24 = 16, shifted left gives 32, and the flag makes
    // 33.
    EXPECT_EQ(p->sizeAndOwnership, ((40u - 24u) << 1) | 1u);
    // The class asks for 1 user value and the call for 2 more, so index 3 exists and is nil while
    // index 4 does not exist. Both reads push a value, which the settop below drops.
    EXPECT_EQ(lua_getiuservalue(L, 1, 3), LUA_TNIL);  // 1 + 2 user values
    EXPECT_EQ(lua_getiuservalue(L, 1, 4), LUA_TNONE);
    lua_settop(L, 1);
    EXPECT_EQ(eval("return initCalls"), "1");
    lua_getglobal(L, "seen");
    EXPECT_TRUE(lua_rawequal(L, -1, 1));
    lua_settop(L, 0);

    std::string m = protect([](lua_State* L) {
        lua_pushObject(L, nullptr, "vantorix.never");
        return 0;
    });
    EXPECT_NE(m.find("no metatable found for 'vantorix.never'"), std::string::npos) << m;
}

TEST_F(ClassTest, RetainAnchorsAndReleaseFrees)
{
    registerObjectClass(L, "vantorix.test.obj", nullptr, nullptr, 0);
    static int object;
    lua_pushinteger(L, 1);  // the proxy need not be on top
    // The proxy ends up at index 2 of 3, so the first retain has to search the stack for it.
    LuaProxyObject* p = lua_pushObject(L, &object, "vantorix.test.obj");
    lua_pushinteger(L, 2);
    EXPECT_EQ(lua_retain(L, p), p);
    EXPECT_EQ(lua_retain(L, p), p);
    EXPECT_EQ(LuaProxyObject_retainCount(p), 2);
    EXPECT_NE(p->anchor, LUA_NOREF);
    lua_settop(L, 0);
    // With the stack empty, only the anchor set by the first retain keeps the userdata from being
    // collected, and p valid for the lines below.
    lua_gc(L, LUA_GCCOLLECT);
    lua_release(L, p);  // still anchored: the record is alive
    EXPECT_EQ(LuaProxyObject_retainCount(p), 1);
    EXPECT_NE(p->anchor, LUA_NOREF);
    // The count goes from 1 to 0, and only this last release gives up the anchor.
    lua_release(L, p);
    EXPECT_EQ(p->anchor, LUA_NOREF);
    std::string m = protect([](lua_State* L) {
        lua_release(L, (LuaProxyObject*)lua_touserdata(L, 1));
        return 0;
    }, p);
    EXPECT_NE(m.find("lua_release called on object with retainCount == 0"), std::string::npos) << m;
    EXPECT_EQ(lua_retain(L, nullptr), nullptr);
}

TEST_F(ClassTest, FirstRetainNeedsTheObjectOnTheStack)
{
    registerObjectClass(L, "vantorix.test.obj", nullptr, nullptr, 0);
    LuaProxyObject* p = lua_pushObject(L, nullptr, "vantorix.test.obj");
    // The global keeps the proxy alive, so p can still be read at the end, yet takes it off the
    // stack.
    lua_setglobal(L, "keep");
    std::string m = protect([](lua_State* L) {
        // The stack here holds just a light userdata with the same address, which does not count
        // as the proxy itself.
        lua_retain(L, (LuaProxyObject*)lua_touserdata(L, 1));
        return 0;
    }, p);
    EXPECT_NE(m.find("lua_retain called on unknown object (retainCount = 0, obj not on stack)"), std::string::npos)
        << m;
    EXPECT_EQ(LuaProxyObject_retainCount(p), 0);
}

TEST_F(ClassTest, CacheFindsLiveProxiesOnly)
{
    registerObjectClass(L, "vantorix.test.obj", nullptr, nullptr, 0);
    static int a, b;
    EXPECT_EQ(lua_pushCachedObject(L, &a), LUA_TNIL);  // no cache yet
    lua_pop(L, 1);
    lua_pushObject(L, &a, "vantorix.test.obj");
    // The proxy on top of the stack is stored under the address of a and stays on the stack.
    lua_cacheObject(L, &a);
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_pushCachedObject(L, &a), LUA_TUSERDATA);
    EXPECT_TRUE(lua_rawequal(L, 1, 2));
    // A miss pushes nil too, so callers have one value to pop either way; that makes three here.
    EXPECT_EQ(lua_pushCachedObject(L, &b), LUA_TNIL);
    ASSERT_EQ(lua_gettop(L), 3);
    lua_settop(L, 0);
    // The cache must not keep its proxies alive: once the stack is cleared, a collection removes
    // the entry.
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(lua_pushCachedObject(L, &a), LUA_TNIL);
    lua_settop(L, 0);
}

TEST_F(ClassTest, IndexFromMetatableReadsRawEntries)
{
    // A class that brings its own __index keeps it, so the class table is not installed over it,
    // as the last check shows.
    static const luaL_Reg functions[] = {{"f", returnsOne, 0}, {"__index", lua_indexFromMetatable, 0},
                                         {nullptr, nullptr, 0}};
    registerObjectClass(L, "vantorix.test.idx", functions, nullptr, 0);
    lua_pushObject(L, nullptr, "vantorix.test.idx");
    lua_setglobal(L, "o");
    EXPECT_EQ(eval("return o.f()"), "1");
    EXPECT_EQ(eval("return o.missing"), "nil");
    EXPECT_EQ(eval("return vantorix.test.idx.__index == vantorix.test.idx"), "false");
}

TEST_F(ClassTest, CallFunctionByDottedName)
{
    ASSERT_EQ(eval("vantorix = { sub = { add = function(a, b) return a + b, 'x' end } }; return 0"), "0");
    lua_pushinteger(L, 2);
    lua_pushinteger(L, 3);
    // The arguments are pushed first, in order. On success they are consumed and all results
    // remain: 5 and 'x' at indexes 1 and 2.
    ASSERT_EQ(lua_callFunction(L, "vantorix.sub.add", 2), 0);
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_EQ(lua_tointeger(L, 1), 5);
    EXPECT_STREQ(lua_tostring(L, 2), "x");
    lua_settop(L, 0);
    // Failure returns 2, the value of LUA_ERRRUN, with the message on top. It names the component
    // that was not found, not the full path.
    EXPECT_EQ(lua_callFunction(L, "vantorix.missing", 0), 2);
    EXPECT_STREQ(lua_tostring(L, -1), "no such function 'missing'");
    lua_settop(L, 0);
    ASSERT_EQ(eval("function boom() error('bang') end; return 0"), "0");
    EXPECT_EQ(lua_callFunction(L, "boom", 0), 2);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("bang"), std::string::npos);
    // The traceback has to be added while the failing call is still on the Lua stack, before the
    // protected call unwinds it.
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("stack traceback"), std::string::npos);
    lua_settop(L, 0);
    EXPECT_EQ(lua_callFunction(L, nullptr, 0), 2);
}

}  // namespace
