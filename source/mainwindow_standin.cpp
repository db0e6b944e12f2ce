// Temporary stand-ins for runtime services the main window calls that have
// not landed yet (simulated Wi-Fi, the launcher's current game);
// each goes when the real one exists.
#include "RuntimeSeam.h"

extern "C" {
void network_buildSimulatedWifiList(void) {}
// No launcher runs yet, so there is never a current launcher game.
LauncherGame* lua_getLauncherCurrentGame(void) { return nullptr; }
int lua_gameWasWrapped(LauncherGame* game) { return game ? 0 : -1; }
}
