// The core functions of the vantorix table (buttons, crank, clocks,
// accelerometer, power, collection, game flow, console, menu image,
// language, frame rate, settings) and the application's console hook.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// vantorix.clearConsole calls it when installed; null uninstalls.
typedef void (*lua_ClearConsoleCallback)(void);
void lua_setClearConsoleCallback(lua_ClearConsoleCallback callback);
// Forgets the pending server-time callback of the previous game state
// (every new state; its registry died with it).
void lua_resetCoreFunctionState(void);
// The core functions, in registration order (the Lua host installs them).
struct luaL_Reg;
extern const struct luaL_Reg lua_coreFunctions[];

#ifdef __cplusplus
}
#endif
