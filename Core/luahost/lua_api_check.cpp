// The sink of failed Lua API checks: the interpreter's checks are always on
// and end in a Lua error the game's protected call can catch, never in a
// stopped process.
#include <stdlib.h>
#include <string.h>

#include "lauxlib.h"
#include "luahost/game_lua_state.h"

void lua_apiCheckFailed(lua_State* L, const char* file, int line, const char* message)
{
    const char* slash = strrchr(file, '/');
    const char* base = slash ? slash + 1 : file;
    luaL_error(L, "%s at %s:%d", message, base, line);
    abort();  // luaL_error does not return
}
