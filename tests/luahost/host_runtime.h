// A headless runtime for the Lua host's tests: games are written into the
// disk (an info file and an archive) and launched through the runtime's
// own game load and system step, as the application does.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/sim.h"
#include "harness/runtime_harness.h"
#include "luahost/game_lua_state.h"
#include "luahost_test_support.h"
#include "system/system.h"

#include "lauxlib.h"
#include "lua.h"

namespace lht {

class HostRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        vxh::RuntimeOptions o;
        o.loadGame = false;
        rt = std::make_unique<vxh::Runtime>(o);
    }
    void TearDown() override { rt.reset(); }

    // Writes the bundle and launches it; the launch status.
    int launch(const std::string& devicePath, const std::string& info, const std::string& archive)
    {
        std::string host = rt->addBundle(devicePath, info);
        writeFile(host + "/main.vxz", archive);
        return sim_loadGame(host.c_str());
    }
    int launchSource(const std::string& main, const std::string& info = "vxxversion=30101\n")
    {
        return launch("/Games/Test.vxx", info, Archive().lua("main", main).file());
    }

    lua_State* L() const { return gameLuaState; }
    std::string global(const char* name)
    {
        lua_State* s = gameLuaState;
        if (s == nullptr) return "<no state>";
        lua_getglobal(s, name);
        std::string r = luaL_tolstring(s, -1, nullptr);
        lua_pop(s, 2);
        return r;
    }
    // Evaluates an expression in the game's state (between frames).
    std::string eval(const std::string& expression)
    {
        lua_State* s = gameLuaState;
        if (s == nullptr) return "<no state>";
        int top = lua_gettop(s);
        std::string code = "return " + expression;
        if (luaL_loadstring(s, code.c_str()) != LUA_OK || lua_pcall(s, 0, 1, 0) != LUA_OK) {
            std::string m = std::string("error: ") + lua_tostring(s, -1);
            lua_settop(s, top);
            return m;
        }
        std::string r = luaL_tolstring(s, -1, nullptr);
        lua_settop(s, top);
        return r;
    }
    void run(const std::string& statement)
    {
        lua_State* s = gameLuaState;
        ASSERT_NE(s, nullptr);
        int top = lua_gettop(s);
        ASSERT_EQ(luaL_loadstring(s, statement.c_str()), LUA_OK);
        ASSERT_EQ(lua_pcall(s, 0, 0, 0), LUA_OK) << lua_tostring(s, -1);
        lua_settop(s, top);
    }
    std::string errorText() const
    {
        const char* e = system_getErrorMessage();
        return e ? e : "";
    }

    std::unique_ptr<vxh::Runtime> rt;
};

}  // namespace lht
