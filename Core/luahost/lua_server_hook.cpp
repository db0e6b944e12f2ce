// The seam through which the system layer adds the system apps' server API
// (vantorix.server) while a game's environment is built: the system layer
// installs the registrar; without one nothing is registered.
#include "luahost/lua_host.h"
#include "luahost/luahost_internal.h"

namespace {
lua_ModuleRegistrar serverRegistrar = nullptr;
}

extern "C" {

void lua_setServerAPIRegistrar(lua_ModuleRegistrar r) { serverRegistrar = r; }

void lua_registerServerAPI(lua_State* L)
{
    if (serverRegistrar != nullptr) serverRegistrar(L);
}

}  // extern "C"
