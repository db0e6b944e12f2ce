// Number arguments that the bindings keep as C ints. Lua numbers are 32-bit
// floats here, so NaN, the infinities and anything from 2^31 up have no int:
// a cast of them is undefined, and they are bad arguments instead. Values
// that fit are truncated toward zero, as the casts did; integers are exact.
#pragma once
#include "lauxlib.h"
#include "lua.h"

static inline int lua_fitsInt(double n) { return n >= -2147483648.0 && n < 2147483648.0; }
// A 1-based position whose 0-based index fits too.
static inline int lua_fitsIndex(double n) { return n >= -2147483647.0 && n < 2147483648.0; }

static inline int lua_checkIntArg(lua_State* L, int arg)
{
    if (lua_isinteger(L, arg)) return (int)lua_tointeger(L, arg);
    lua_Number n = luaL_checknumber(L, arg);
    if (!lua_fitsInt(n)) luaL_argerror(L, arg, "number out of range");
    return (int)n;
}

static inline int lua_optIntArg(lua_State* L, int arg, int byDefault)
{
    return lua_isnoneornil(L, arg) ? byDefault : lua_checkIntArg(L, arg);
}

// A 1-based position argument as a 0-based index.
static inline int lua_checkIndexArg(lua_State* L, int arg)
{
    if (lua_isinteger(L, arg)) {
        lua_Integer i = lua_tointeger(L, arg);
        if (i == (lua_Integer)(-2147483647 - 1)) luaL_argerror(L, arg, "number out of range");
        return (int)i - 1;
    }
    lua_Number n = luaL_checknumber(L, arg);
    if (!lua_fitsIndex(n)) luaL_argerror(L, arg, "number out of range");
    return (int)n - 1;
}

static inline int lua_optIndexArg(lua_State* L, int arg, int byDefault)
{
    return lua_isnoneornil(L, arg) ? byDefault : lua_checkIndexArg(L, arg);
}

// luaL_checkinteger for functions the interpreter may find no name for (a
// function called through pcall, say): the error names fname.
static inline lua_Integer lua_checkIntegerNamed(lua_State* L, int arg, const char* fname)
{
    int isInteger = 0;
    lua_Integer v = lua_tointegerx(L, arg, &isInteger);
    if (!isInteger) {
        if (lua_type(L, arg) == LUA_TNUMBER)
            luaL_error(L, "bad argument #%d to '%s' (number has no integer representation)", arg, fname);
        luaL_error(L, "bad argument #%d to '%s' (number expected, got %s)", arg, fname, luaL_typename(L, arg));
    }
    return v;
}
