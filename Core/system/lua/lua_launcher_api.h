// The launcher library's Lua face for the system's own apps
// (vantorix.system.game and the library functions under vantorix.system),
// and what the main window asks of the running launcher: its current game
// and the wrapping of a game. Game thread only.
#pragma once
#include "system/launcher/launcher_library.h"

struct lua_State;

#ifdef __cplusplus
extern "C" {
#endif

// Installs the class and the functions when the running game is a system app.
void lua_registerSystemGameAPI(struct lua_State* L);
// The game the launcher ("com.ormel.launcher") names through its
// vantorix.getCurrentGame(), or null.
LauncherGame* lua_getLauncherCurrentGame(void);
// Marks the game (null: the launcher's current one) as freshly installed and
// tells the launcher ("gameWasWrapped"). 0, or -1 without a game.
int lua_gameWasWrapped(LauncherGame* game);

#ifdef __cplusplus
}
#endif
