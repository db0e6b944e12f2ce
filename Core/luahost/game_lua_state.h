// The Lua state in which the running game's Lua code runs, and the sink of
// failed Lua API checks. These two, the allocator, the Lua lock, the SDK
// version word and the read-error text are all the interpreter knows of the host.
#pragma once

struct lua_State;

#ifdef __cplusplus
extern "C" {
#endif

// Null while no Lua game runs. lua_resume stores the coroutine it runs here
// for the duration of the resume.
extern struct lua_State* gameLuaState;

// Raises the Lua error "%s at %s:%d" (message, base name of file, line);
// does not return.
[[noreturn]] void lua_apiCheckFailed(struct lua_State* L, const char* file, int line, const char* message);

#ifdef __cplusplus
}
#endif
