// Least forms of the Lua scoreboards and network modules: the registrations
// install nothing.
#include "luahost/luahost_internal.h"

#include "lua.h"

extern "C" {

void lua_registerScoreboardsAPI(lua_State*) {}
void lua_registerNetworkAPI(lua_State*) {}

}  // extern "C"
