// The system layer's Lua modules while a game's environment is built: the
// system apps' server API (vantorix.server), the network API
// (vantorix.network) and the scoreboards (vantorix.scoreboards), reached
// through the host services the top of the runtime installs; without them
// nothing is registered.
#include "luahost/lua_host.h"
#include "luahost/luahost_internal.h"

extern "C" void lua_registerServerAPI(lua_State* L)
{
    if (lua_hostServices.registerServerAPI != nullptr) lua_hostServices.registerServerAPI(L);
}

extern "C" void lua_registerNetworkAPI(lua_State* L)
{
    if (lua_hostServices.registerNetworkAPI != nullptr) lua_hostServices.registerNetworkAPI(L);
}

extern "C" void lua_registerScoreboardsAPI(lua_State* L)
{
    if (lua_hostServices.registerScoreboardsAPI != nullptr) lua_hostServices.registerScoreboardsAPI(L);
}
