// The input-handler stack vantorix.inputHandlers: a registry table whose
// element 1 is the vantorix table and whose later elements are the tables a
// game pushes; push with a true mask flag fills the masked handler names
// with do-nothing functions so no handler below sees those events. The
// dispatch (lua_input.cpp) walks it from the top.
#include "luahost/lua_host.h"
#include "luahost/luahost_internal.h"

#include "lauxlib.h"
#include "lua.h"

namespace {
const char* const kStackName = "vantorix.inputHandlers";

// "crankDocked" and "crankUndocked" are never masked.
const char* const kMaskedNames[] = {
    "AButtonDown",    "AButtonHeld",  "AButtonUp",       "BButtonDown",   "BButtonHeld",
    "BButtonUp",      "downButtonDown", "downButtonUp",  "leftButtonDown", "leftButtonUp",
    "rightButtonDown", "rightButtonUp", "upButtonDown",  "upButtonUp",    "cranked",
};

int doNothing(lua_State*) { return 0; }

int push(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    if (lua_toboolean(L, 2)) {
        for (const char* name : kMaskedNames) {
            if (lua_getfield(L, 1, name) == LUA_TNIL) {
                lua_pushcfunction(L, doNothing);
                lua_setfield(L, 1, name);
            }
            lua_pop(L, 1);
        }
    }
    luaL_getmetatable(L, kStackName);
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, (lua_Integer)lua_rawlen(L, -2) + 1);
    return 0;
}

int pop(lua_State* L)
{
    luaL_getmetatable(L, kStackName);
    lua_Integer n = (lua_Integer)lua_rawlen(L, -1);
    if (n > 1) {
        lua_pushnil(L);
        lua_rawseti(L, -2, n);
    }
    return 0;
}
}  // namespace

extern "C" void lua_registerInputHandlersAPI(lua_State* L)
{
    luaL_newmetatable(L, kStackName);
    lua_getglobal(L, "vantorix");
    lua_rawseti(L, -2, 1);
    lua_pushcfunction(L, push);
    lua_setfield(L, -2, "push");
    lua_pushcfunction(L, pop);
    lua_setfield(L, -2, "pop");
    lua_getglobal(L, "vantorix");
    lua_insert(L, -2);
    lua_setfield(L, -2, "inputHandlers");
    lua_pop(L, 1);
}
