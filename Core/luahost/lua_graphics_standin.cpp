// Least form of the Lua video bindings until they land: no classes are
// registered.
// Weak, so the real modules replace them without touching this file.
#include "luahost/luahost_internal.h"

#include "lua.h"

#define WEAK extern "C" __attribute__((weak))

WEAK void lua_registerVideoAPI(lua_State*) {}
