// The Lua state in which the running game's Lua code runs. It is the
// interpreter's current-state slot; that, the allocator, the Lua lock, the
// SDK version word and the read-error text are the hooks the runtime sets
// in the interpreter.
#pragma once

struct lua_State;

#ifdef __cplusplus
extern "C" {
#endif

// Null while no Lua game runs. lua_resume stores the coroutine it runs here
// for the duration of the resume.
extern struct lua_State* gameLuaState;


#ifdef __cplusplus
}
#endif
