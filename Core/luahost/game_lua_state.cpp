// Process-wide reference to the running game's Lua state, and the table of
// system services the Lua host calls.
#include "luahost/game_lua_state.h"

#include "lua.h"

struct lua_State* gameLuaState = nullptr;

namespace {
// The interpreter's current-state slot: lua_resume stores its coroutine here.
[[maybe_unused]] const bool installed = (lua_setcurrentstateslot(&gameLuaState), true);
}

#include "luahost/lua_host.h"

// Written at program start, before any other thread runs, then only read.
LuaHostServices lua_hostServices = {};

void lua_setHostServices(const LuaHostServices* services)
{
    lua_hostServices = services ? *services : LuaHostServices{};
}
