/* A small C library for the interpreter tests: its functions raise Lua
   errors from C frames and let errors of Lua callbacks pass through them.
   Compiled as C with unwind tables (-fexceptions), as C game libraries must be. */
#include <stdio.h>

#include "lua.h"

static int raise_at_depth(lua_State* L, int depth)
{
    volatile char frame[32];
    snprintf((char*)frame, sizeof frame, "%d", depth);
    if (depth == 0) {
        lua_pushfstring(L, "deep error %s", (const char*)frame);
        return lua_error(L);
    }
    return raise_at_depth(L, depth - 1) + frame[0];
}

int core_errlib_deep(lua_State* L)
{
    return raise_at_depth(L, 3);
}

/* Calls its argument unprotected: a Lua error unwinds through this frame. */
int core_errlib_callthrough(lua_State* L)
{
    volatile int marker = 7;
    lua_pushvalue(L, 1);
    lua_call(L, 0, 0);
    lua_pushinteger(L, marker);
    return 1;
}
