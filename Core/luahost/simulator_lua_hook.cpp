// The seam through which the application adds its simulator-only Lua
// functions (vantorix.simulator.*) to every game's environment: the
// application installs a registrar at start-up and clears it at shutdown;
// without one nothing is registered.
#include "luahost/lua_host.h"
#include "luahost/luahost_internal.h"

namespace {
platform_SimulatorLuaRegistrar registrar = nullptr;
}

extern "C" {

void platform_setSimulatorLuaRegistrar(platform_SimulatorLuaRegistrar r) { registrar = r; }

void platform_registerSimulatorLuaFunctions(lua_State* L)
{
    if (registrar != nullptr) registrar(L);
}

}  // extern "C"
