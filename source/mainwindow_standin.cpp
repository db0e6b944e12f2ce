// Temporary stand-ins for runtime services the main window calls that have
// not landed yet (system menu, simulated Wi-Fi, the launcher's current game);
// each goes when the real one exists.
#include "RuntimeSeam.h"

extern "C" {
void network_buildSimulatedWifiList(void) {}
int systemMenu_isOpen(void) { return 0; }
// No launcher runs yet, so there is never a current launcher game.
LauncherGame* lua_getLauncherCurrentGame(void) { return nullptr; }
int lua_gameWasWrapped(LauncherGame* game) { return game ? 0 : -1; }
}
