// The library set of a game's state, in opening order. Each library is
// stored in "_LOADED" and as a global of its name.
#include "lauxlib.h"
#include "lualib.h"

static const luaL_Reg kLibraries[] = {
    {LUA_GNAME, luaopen_base, 0},
    {LUA_COLIBNAME, luaopen_coroutine, 0},
    {LUA_TABLIBNAME, luaopen_table, 0},
    {LUA_STRLIBNAME, luaopen_string, 0},
    {LUA_MATHLIBNAME, luaopen_math, 0},
    {LUA_UTF8LIBNAME, luaopen_utf8, 0},
    {LUA_DBLIBNAME, luaopen_debug, 0},
    {NULL, NULL, 0},
};

LUALIB_API void luaL_openlibs(lua_State* L)
{
    for (const luaL_Reg* lib = kLibraries; lib->func; lib++) {
        luaL_requiref(L, lib->name, lib->func, 1);
        lua_pop(L, 1);
    }
}
