// The standard libraries a game's state opens, and the replaceable writer
// behind print. There is no package, io or os library: games load nothing
// from files through Lua.
#pragma once

#include <stddef.h>

#include "lua.h"


#define LUA_GNAME "_G"
#define LUA_COLIBNAME "coroutine"
#define LUA_TABLIBNAME "table"
#define LUA_STRLIBNAME "string"
#define LUA_MATHLIBNAME "math"
#define LUA_UTF8LIBNAME "utf8"
#define LUA_DBLIBNAME "debug"

LUAMOD_API int(luaopen_base)(lua_State* L);
LUAMOD_API int(luaopen_coroutine)(lua_State* L);
LUAMOD_API int(luaopen_table)(lua_State* L);
LUAMOD_API int(luaopen_string)(lua_State* L);
LUAMOD_API int(luaopen_math)(lua_State* L);
LUAMOD_API int(luaopen_utf8)(lua_State* L);
LUAMOD_API int(luaopen_debug)(lua_State* L);

// Opens the library set above, in that order, each as a global.
LUALIB_API void(luaL_openlibs)(lua_State* L);

// Where print sends its text: bytes and their count. Process-wide, read
// without the Lua lock, so set it before any state prints. Never null.
typedef void (*lua_PrintWriter)(const char* text, size_t len);
LUALIB_API void(lua_setprintwriter)(lua_PrintWriter writer);
