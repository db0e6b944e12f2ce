// Least form of the C-game interface record and the launcher library's Lua
// module until they land: no function tables yet (C games get a null
// record), no system-app callbacks, nothing registered. Weak, so the real
// ones replace them.
#include "system/system_services.h"

#define WEAK extern "C" __attribute__((weak))

WEAK struct GameAPI* vx_getGameAPI(void) { return nullptr; }
WEAK void vx_updateSystemAppCallbacks(void) {}
WEAK void lua_registerSystemGameAPI(struct lua_State* L) { (void)L; }
