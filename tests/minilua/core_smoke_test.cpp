// Smoke test of the interpreter core: a state is built, runs code and closes.
#include <gtest/gtest.h>

#include <stdlib.h>

extern "C" {
#include "lua.h"
}
#include "lauxlib.h"
#include "lualib.h"

static void* testAlloc(void*, void* ptr, size_t, size_t nsize)
{
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    return realloc(ptr, nsize);
}

TEST(CoreSmoke, StateRunsCodeAndCloses)
{
    lua_State* L = lua_newstate(testAlloc, nullptr);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    ASSERT_EQ(luaL_dostring(L, "local t = {} for i = 1, 100 do t[i] = i * 2 end return #t, t[50]"), LUA_OK)
        << lua_tostring(L, -1);
    EXPECT_EQ(lua_tointeger(L, -2), 100);
    EXPECT_EQ(lua_tointeger(L, -1), 100);
    lua_close(L);
}
