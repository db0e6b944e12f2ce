// Stand-ins for the launcher library, its Lua module and downloads: nothing
// is kept, nothing is registered. Weak, so real definitions replace them.
#include "system/system.h"
#include "system/system_services.h"

#define WEAK extern "C" __attribute__((weak))

WEAK void gameList_clear(void) {}
WEAK void gameList_reset(void) {}
WEAK void gameList_resetState(void) {}
WEAK void gameDownload_resetState(void) {}
WEAK void lua_registerSystemGameAPI(struct lua_State* L) { (void)L; }
