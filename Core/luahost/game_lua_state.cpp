// Process-wide reference to the running game's Lua state.
#include "luahost/game_lua_state.h"

struct lua_State* gameLuaState = nullptr;
