// The system apps' Lua API: vantorix.system (with .wifi), the global
// data-store functions and vantorix.server. Each registration does nothing
// unless the running game is a system game (its path begins "/System/").
// Game thread only.
#pragma once
#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called by the launch for every Lua game, after its environment is built.
void lua_registerSystemAPI(lua_State* L);
// vantorix.datastore.globalRead/globalWrite/writeImageGlobal/readImageGlobal.
void lua_registerGlobalDatastoreAPI(lua_State* L);
// vantorix.server; the launch installs it as the Lua host's server registrar.
void system_registerServerAPI(lua_State* L);
// vantorix.network and its classes (lua_network.cpp).
void system_registerNetworkAPI(lua_State* L);
// vantorix.scoreboards (every Lua game).
void system_registerScoreboardsAPI(lua_State* L);
// vantorix.graphics.videostream (lua_videostream.cpp).
void system_registerVideoStreamAPI(lua_State* L);

#ifdef __cplusplus
}
#endif
