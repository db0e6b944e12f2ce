// State and helpers shared by the files of the system layer (launch, step,
// events, deferred-callback queue). Game thread only unless noted.
#pragma once
#include <stdint.h>
#include "system/system.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

// Deferred-callback queue control for the launch. Close refuses enqueues
// (any thread) until reopen; teardown frees every entry uncalled.
void system_closeCallbackQueue(void);
void system_reopenCallbackQueue(void);
void system_tearDownCallbackQueue(void);

// Sends a C event to the running game's handler, when it has one.
int  system_sendEvent(int event, uint32_t arg);
// Calls vantorix[name] of a Lua game (no arguments); 0 when not a Lua game.
int  system_sendLuaEvent(const char* name);
void system_setLuaGame(int flag);

// Launch teardown of the step's and events' state: unlocked, unsuspended,
// the saved lock-screen display freed, no frame override, collection on,
// frame number 0, no serial-message callback.
void system_resetLockState(void);
void system_resetFrameState(void);
VXCallbackFunction system_getUpdateCallback(void);
void system_clearErrorMessage(void);
const char* system_getLoadYieldMessage(void);
// The launcher request: the suspension count drops to 0 without its pops.
void system_clearSuspension(void);
// Runtime shutdown: the next start's first frame plays no crank or charger sound.
void system_resetDeviceSounds(void);
// The two characters system_drawFPS shows ("99" at most, " 0" before any frame).
void system_formatFPS(char out[3]);

#ifdef __cplusplus
}
#endif
