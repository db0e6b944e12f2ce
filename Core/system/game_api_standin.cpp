// Stand-in for the C-game interface record: there are no function tables
// (C games get a null record) and no system-app callbacks. Weak, so real
// definitions replace them.
#include "system/system_services.h"

#define WEAK extern "C" __attribute__((weak))

WEAK struct GameAPI* vx_getGameAPI(void) { return nullptr; }
WEAK void vx_updateSystemAppCallbacks(void) {}
