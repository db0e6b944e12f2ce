// Least forms of the Lua video and sprite bindings until they land: no
// classes are registered and the sprite globals have nothing to reset.
// Weak, so the real modules replace them without touching this file.
#include "luahost/luahost_internal.h"

#include "lua.h"

#define WEAK extern "C" __attribute__((weak))

WEAK void lua_registerVideoAPI(lua_State*) {}
WEAK void lua_registerSpriteAPI(lua_State*) {}
WEAK void lua_resetSpriteGlobals(void) {}
