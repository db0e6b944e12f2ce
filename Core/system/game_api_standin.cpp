// Stand-in for the C-game interface record and the launcher library's Lua
// module: there are no function tables (C games get a null record), no
// system-app callbacks, and nothing is registered. Weak, so real definitions
// replace them.
#include "system/system_services.h"

#define WEAK extern "C" __attribute__((weak))

WEAK struct GameAPI* vx_getGameAPI(void) { return nullptr; }
WEAK void vx_updateSystemAppCallbacks(void) {}
WEAK void lua_registerSystemGameAPI(struct lua_State* L) { (void)L; }
