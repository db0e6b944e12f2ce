// Least form of the Lua scoreboards module: the registration installs
// nothing.
#include "luahost/luahost_internal.h"

#include "lua.h"

extern "C" {

void lua_registerScoreboardsAPI(lua_State*) {}

}  // extern "C"
