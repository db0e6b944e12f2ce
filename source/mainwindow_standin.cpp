// Stand-ins for runtime services the main window calls that the runtime
// does not provide: the simulated Wi-Fi list is empty, the system menu is
// never open, and there is no launcher game.
#include "RuntimeSeam.h"

extern "C" {
void network_buildSimulatedWifiList(void) {}
int systemMenu_isOpen(void) { return 0; }
// No launcher runs yet, so there is never a current launcher game.
LauncherGame* lua_getLauncherCurrentGame(void) { return nullptr; }
int lua_gameWasWrapped(LauncherGame* game) { return game ? 0 : -1; }
}
