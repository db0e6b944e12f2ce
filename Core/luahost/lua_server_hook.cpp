// The system apps' server API (vantorix.server) while a game's environment
// is built: the system layer's registrar, reached through the host services
// the top of the runtime installs; without one nothing is registered.
#include "luahost/lua_host.h"
#include "luahost/luahost_internal.h"

extern "C" void lua_registerServerAPI(lua_State* L)
{
    if (lua_hostServices.registerServerAPI != nullptr) lua_hostServices.registerServerAPI(L);
}
