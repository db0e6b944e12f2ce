// Host globals of the game's Lua state shared by the files of the Lua host:
// the two execution coroutines, the wait deadline and the update switch.
// One running game at a time; game thread only.
#pragma once
#include <stdint.h>

#include "lauxlib.h"
#include "lua.h"

// The coroutine update runs in (vantorix.wait accepts only this one) and
// the registry references that keep both coroutines alive.
extern lua_State* lua_updateCoroutine;
extern int lua_updateCoroutineRef;
extern int lua_eventCoroutineRef;
// End of a pending vantorix.wait on the runtime clock (ms); 0 = none.
extern int32_t lua_waitDeadline;
// Cleared by vantorix.stop, set by vantorix.start and every new state.
extern int lua_updateEnabled;

// vantorix.start, stop and wait (milliseconds), for the core function list.
int lua_startFunction(lua_State* L);
int lua_stopFunction(lua_State* L);
int lua_waitFunction(lua_State* L);

// lua_runInExecutionThread with the current state given (null L only).
// what names the call for the watchdog (null: "the game's callback").
int lua_runInExecutionThreadOn(lua_State* current, int nargs, int wantResults, int event,
                               const char* what = nullptr);
