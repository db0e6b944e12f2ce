// Stand-in for the Lua video bindings: no classes are registered. Weak, so
// real bindings replace it without touching this file.
#include "luahost/luahost_internal.h"

#include "lua.h"

#define WEAK extern "C" __attribute__((weak))

WEAK void lua_registerVideoAPI(lua_State*) {}
