// Process-wide reference to the running game's Lua state.
#include "luahost/game_lua_state.h"

struct lua_State* gameLuaState = nullptr;

#include "luahost/lua_host.h"

// Written at program start, before any other thread runs, then only read.
LuaHostServices lua_hostServices = {};

void lua_setHostServices(const LuaHostServices* services)
{
    lua_hostServices = services ? *services : LuaHostServices{};
}
