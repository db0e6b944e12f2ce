// Internals shared by the files of the Lua host (and the system's core
// functions of the vantorix table): the print newline switch, the archive's
// chunk table and the binding modules the environment installs. Game thread only.
#pragma once
#include <stdint.h>

#include "foundation/read_error.h"

#include "lauxlib.h"
#include "lua.h"

// print ends its output with a newline while set (vantorix.setNewlinePrinted).
extern uint8_t lua_printNewline;
// Registry reference of the table of archive chunks while an archive loads;
// LUA_NOREF otherwise.
extern int lua_importsRef;

// Lua import (name): the host's closure with the environment as upvalue 1.
int lua_import(lua_State* L);
// vantorix.setButtonQueueSize (n).
int lua_setButtonQueueSize(lua_State* L);
// A failed asset read's two results: nil (false with asFalse) and the read
// error's text.
static inline int lua_pushReadFailure(lua_State* L, bool asFalse)
{
    if (asFalse) lua_pushboolean(L, 0);
    else lua_pushnil(L);
    const char* why = vx_getReadError();
    lua_pushstring(L, why ? why : "unknown error");
    return 2;
}

// Binding modules, in the order the environment installs them.
#ifdef __cplusplus
extern "C" {
#endif
void lua_registerGraphicsAPI(lua_State* L);
void lua_registerVideoAPI(lua_State* L);
void lua_registerGeometryAPI(lua_State* L);
void lua_registerInputHandlersAPI(lua_State* L);
void lua_registerMenuAPI(lua_State* L);
void lua_registerSpriteAPI(lua_State* L);
void lua_registerFileAPI(lua_State* L);
void lua_registerSoundAPI(lua_State* L);
void lua_registerDatastoreAPI(lua_State* L);
void lua_registerScoreboardsAPI(lua_State* L);
void lua_registerPathfinderAPI(lua_State* L);
void lua_registerServerAPI(lua_State* L);
void lua_registerNetworkAPI(lua_State* L);
void lua_registerJSONAPI(lua_State* L);
#ifdef __cplusplus
}
#endif
