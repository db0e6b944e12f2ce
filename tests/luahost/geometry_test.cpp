// The geometry classes, driven by a table of Lua cases (scripts/geometry.lua)
// that a fixture game runs at launch: arithmetic, field keys, intersections,
// containment, walking and transforms. Also the C helpers other bindings use.
#include <gtest/gtest.h>

#include <string>

#include "host_runtime.h"
#include "luahost/lua_geometry.h"

namespace {

class Geometry : public lht::HostRuntime {};

TEST_F(Geometry, LuaCasesPass)
{
    std::string script = lht::readFile(VX_SOURCE_DIR "/tests/luahost/scripts/geometry.lua");
    ASSERT_FALSE(script.empty());
    {
        lua_State* c = luaL_newstate();
        int status = luaL_loadbufferx(c, script.data(), script.size(), "=geometry.lua", "t");
        std::string message = status == LUA_OK ? "" : lua_tostring(c, -1);
        lua_close(c);
        ASSERT_EQ(status, LUA_OK) << message;
    }
    ASSERT_EQ(launchSource(script), 0) << errorText();
    rt->runFrames(1);  // the first frame runs the main chunk
    EXPECT_EQ(errorText(), "");
    EXPECT_EQ(global("failures"), "");
}

TEST_F(Geometry, HelpersPushAndCheckRecords)
{
    ASSERT_EQ(launchSource("x = 1"), 0) << errorText();
    rt->runFrames(1);
    lua_State* s = L();
    int top = lua_gettop(s);
    lua_pushRectRecord(s, LuaRect{1, 2, 3, 4});
    LuaRect* r = lua_checkRect(s, -1);
    EXPECT_EQ(r->width, 3);
    lua_setglobal(s, "r");
    EXPECT_EQ(eval("tostring(r)"), "(1.0, 2.0, 3.0, 4.0)");
    lua_pushPoint(s, 5, 6);
    lua_pushVector2D(s, 1, 1);
    lua_pushSize(s, 7, 8);
    EXPECT_EQ(lua_checkSize(s, -1)->height, 8);
    EXPECT_EQ(lua_checkPoint(s, -3)->y, 6);
    lua_settop(s, top);
    // A wrong class is an argument error naming the expected one.
    EXPECT_NE(eval("select(2, pcall(vantorix.geometry.rect.unpack, vantorix.geometry.point.new(1, 2)))")
                  .find("(vantorix.geometry.rect expected, got vantorix.geometry.point)"),
              std::string::npos);
}

}  // namespace
