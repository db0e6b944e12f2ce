// Stand-ins for runtime services the main window calls that the runtime
// does not provide: there is no launcher game.
#include "RuntimeSeam.h"

extern "C" {
// No launcher runs, so there is never a current launcher game.
LauncherGame* lua_getLauncherCurrentGame(void) { return nullptr; }
int lua_gameWasWrapped(LauncherGame* game) { return game ? 0 : -1; }
}
