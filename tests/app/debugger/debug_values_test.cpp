// The debugger's text forms of Lua values and evaluation in a frame, on a
// plain Lua state: numbers through 32-bit floats, tables one level deep, SDK
// objects by class name; the two environment modes and their snapshot.
#include "debugger/DebuggerEvaluate.h"
#include "debugger/DebuggerValues.h"
#include "luahost/game_lua_state.h"
#include "minilua/lauxlib.h"
#include "minilua/lua.h"
#include "minilua/lualib.h"
#include <gtest/gtest.h>
#include <wx/init.h>

namespace {

struct State {
    lua_State* L = luaL_newstate();
    State() { luaL_openlibs(L); }
    ~State() { lua_close(L); }
    // The text of the value an expression gives.
    std::string Text(const char* expression, bool expand = false)
    {
        luaL_dostring(L, (std::string("return ") + expression).c_str());
        std::string text = LuaValueToString(L, -1, expand);
        lua_settop(L, 0);
        return text;
    }
};

// Runs the text in the frame of the Lua function that calls the C function
// "probe" (level 1 from inside it); the results' texts or "!error".
std::string evalText, evalResult;
int evalMode = CopyEnvironment;
int Probe(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string error;
    if (EvaluateInFrame(L, evalText, LUA_MULTRET, error, evalMode, 1) != 0) {
        evalResult = "!" + error;
    } else {
        evalResult.clear();
        for (int i = top + 1; i <= lua_gettop(L); ++i)
            evalResult.append(i > top + 1 ? "," : "").append(LuaValueToString(L, i, false));
    }
    lua_settop(L, top);
    return 0;
}

} // namespace

TEST(DebugValues, TextsOfValues)
{
    State s;
    struct { const char* expression; bool expand; const char* text; } cases[] = {
        {"nil", false, "nil"},           {"true", false, "true"},
        {"0.1", false, "0.1"},           {"16777217", false, "16777216"},
        {"-3", false, "-3"},             {"1e20", false, "1e+20"},
        {"'a b'", false, "a b"},         {"{}", false, "(table)"},
        {"{7}", true, "{\n\t1: 7\n}"},   {"{k = {}}", true, "{\n\tk: (table)\n}"},
        {"print", false, "(C function)"}, {"function() end", false, "(Lua function)"},
        {"coroutine.create(print)", false, "(thread)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.Text(c.expression, c.expand), c.text) << c.expression;
    luaL_dostring(s.L, "return {[true] = 1}");
    lua_pushnil(s.L);
    ASSERT_TRUE(lua_next(s.L, -2));
    EXPECT_EQ(KeyToString(s.L), "boolean: NULL");
}

TEST(DebugValues, SdkObjectsShowTheirClassName)
{
    wxInitializer init;
    State s;
    luaL_newmetatable(s.L, "vantorix.graphics.image");
    luaL_newmetatable(s.L, "vantorix.graphics.sprite");
    lua_settop(s.L, 0);
    lua_State* saved = gameLuaState;
    gameLuaState = s.L;
    GameDidLoad();
    gameLuaState = saved;
    lua_newuserdatauv(s.L, 8, 0);
    luaL_setmetatable(s.L, "vantorix.graphics.image");
    EXPECT_EQ(LuaValueToString(s.L, -1, false), "vantorix.graphics.image");
    EXPECT_EQ(GetValueTypeName(s.L, -1), "vantorix.graphics.image");
    lua_newtable(s.L);
    luaL_setmetatable(s.L, "vantorix.graphics.sprite");
    EXPECT_EQ(LuaValueToString(s.L, -1, false), "(vantorix.graphics.sprite)");
    lua_newuserdatauv(s.L, 8, 0);
    EXPECT_EQ(LuaValueToString(s.L, -1, false).rfind("(userdata: 0x", 0), 0u);
}

TEST(DebugValues, EvaluationSeesTheFrameAndKeepsItsSnapshot)
{
    State s;
    lua_register(s.L, "probe", Probe);
    luaL_dostring(s.L, "g = 1 shadow = 'global'\n"
                       "function run(a, ...) local shadow = 'local' local x = 10 probe() return x, g, a end");
    struct Case { int mode; const char* text; const char* result; const char* after; } cases[] = {
        // reads: locals over globals, varargs, then the frame unchanged
        {CopyEnvironment, "return x, shadow, a, g, _ENV['(vararg)']", "10,local,3,1,4", "10,1,3"},
        {CopyEnvironment, "return x +", "!", "10,1,3"},
        // mode 1: writes stay in the evaluation, nil included
        {CopyEnvironment, "x = 5 g = 6 shadow = nil return x, g, shadow", "5,6,nil", "10,1,3"},
        // mode 2: writes reach the frame and the globals, reads keep the snapshot
        {WriteThroughEnvironment, "x = 5 g = 6 a = 8 new = 1 return x, g, a, new", "10,1,3,nil", "5,6,8"},
        {CopyEnvironment, "error('boom', 0)", "!boom", "10,1,3"},
    };
    for (const Case& c : cases) {
        luaL_dostring(s.L, "g = 1 new = nil");
        evalText = c.text;
        evalMode = c.mode;
        lua_settop(s.L, 0);
        lua_getglobal(s.L, "run");
        lua_pushinteger(s.L, 3);
        lua_pushinteger(s.L, 4);
        ASSERT_EQ(lua_pcall(s.L, 2, 3, 0), LUA_OK);
        const std::string after = LuaValueToString(s.L, 1, false) + "," + LuaValueToString(s.L, 2, false) + "," +
                                  LuaValueToString(s.L, 3, false);
        if (c.result[0] == '!' && !c.result[1])
            EXPECT_EQ(evalResult[0], '!') << c.text;
        else
            EXPECT_EQ(evalResult, c.result) << c.text;
        EXPECT_EQ(after, c.after) << c.text;
    }
    lua_getglobal(s.L, "new");
    EXPECT_EQ(lua_type(s.L, -1), LUA_TNIL);
}
