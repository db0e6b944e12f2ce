// The debug library as games see it: getinfo and traceback only. The
// application's debugger reaches hooks, locals and upvalues through the C API.
#include <string.h>

#include "lauxlib.h"
#include "lualib.h"

// An optional thread as first argument shifts the others by one.
static lua_State* getThread(lua_State* L, int* arg)
{
    if (lua_isthread(L, 1)) {
        *arg = 1;
        return lua_tothread(L, 1);
    }
    *arg = 0;
    return L;
}

// Makes room for n pushes on L1 when it is another thread; lua_checkstack reports failure by its
// result, so the error is raised here, on L.
static void checkStack(lua_State* L, lua_State* L1, int n)
{
    if (L != L1 && !lua_checkstack(L1, n)) luaL_error(L, "stack overflow");
}

static void setString(lua_State* L, const char* k, const char* v)
{
    // The result table must be on top of L; the push moves it to -2. A NULL v, such as an unknown
    // name, becomes nil, so the field stays absent.
    lua_pushstring(L, v);
    lua_setfield(L, -2, k);
}

static void setInteger(lua_State* L, const char* k, int v)
{
    lua_pushinteger(L, v);
    lua_setfield(L, -2, k);
}

static void setBoolean(lua_State* L, const char* k, int v)
{
    lua_pushboolean(L, v);
    lua_setfield(L, -2, k);
}

// Moves a value lua_getinfo left (on L1, or below the result table on L)
// into the result table under fname.
static void takeStackOption(lua_State* L, lua_State* L1, const char* fname)
{
    // On one thread the stack reads value, table, so rotating the top two brings the value above
    // the table. On two threads the value is on top of L1 and moves across.
    if (L == L1)
        lua_rotate(L, -2, 1);
    else
        lua_xmove(L1, L, 1);
    lua_setfield(L, -2, fname);
}

static int db_getinfo(lua_State* L)
{
    lua_Debug ar;
    int arg;
    lua_State* L1 = getThread(L, &arg);
    const char* options = luaL_optstring(L, arg + 2, "flnSrtu");
    checkStack(L, L1, 3);
    // '>' tells lua_getinfo to pop a function, and only the branch below, which pushes one, may
    // add it.
    luaL_argcheck(L, options[0] != '>', arg + 2, "invalid option '>'");
    if (lua_isfunction(L, arg + 1)) {
        // The new string stays on L's stack, which keeps options valid until the last strchr
        // below.
        options = lua_pushfstring(L, ">%s", options);
        lua_pushvalue(L, arg + 1);
        lua_xmove(L, L1, 1);
    } else if (!lua_getstack(L1, (int)luaL_checkinteger(L, arg + 1), &ar)) {
        luaL_pushfail(L);  // level beyond the stack
        return 1;
    }
    if (!lua_getinfo(L1, options, &ar)) return luaL_argerror(L, arg + 2, "invalid option");
    lua_newtable(L);
    if (strchr(options, 'S')) {
        lua_pushlstring(L, ar.source, ar.srclen);
        lua_setfield(L, -2, "source");
        setString(L, "short_src", ar.short_src);
        setInteger(L, "linedefined", ar.linedefined);
        setInteger(L, "lastlinedefined", ar.lastlinedefined);
        setString(L, "what", ar.what);
    }
    if (strchr(options, 'l')) setInteger(L, "currentline", ar.currentline);
    if (strchr(options, 'u')) {
        setInteger(L, "nups", ar.nups);
        setInteger(L, "nparams", ar.nparams);
        setBoolean(L, "isvararg", ar.isvararg);
    }
    if (strchr(options, 'n')) {
        setString(L, "name", ar.name);
        setString(L, "namewhat", ar.namewhat);
    }
    if (strchr(options, 'r')) {
        setInteger(L, "ftransfer", ar.ftransfer);
        setInteger(L, "ntransfer", ar.ntransfer);
    }
    if (strchr(options, 't')) setBoolean(L, "istailcall", ar.istailcall);
    // lua_getinfo pushes the function first and the lines second, so 'L' has to be taken before
    // 'f'.
    if (strchr(options, 'L')) takeStackOption(L, L1, "activelines");
    if (strchr(options, 'f')) takeStackOption(L, L1, "func");
    return 1;
}

static int db_traceback(lua_State* L)
{
    int arg;
    lua_State* L1 = getThread(L, &arg);
    const char* msg = lua_tostring(L, arg + 1);
    // A number converts to text and passes as a message; a missing or nil message still gives a
    // traceback.
    if (msg == NULL && !lua_isnoneornil(L, arg + 1)) {
        lua_pushvalue(L, arg + 1);  // not a text: returned unchanged
    } else {
        // On its own thread, level 1 leaves out traceback itself; another thread has no such call
        // on top, so it starts at 0.
        int level = (int)luaL_optinteger(L, arg + 2, (L == L1) ? 1 : 0);
        luaL_traceback(L, L1, msg, level);
    }
    return 1;
}

static const luaL_Reg kDebugFuncs[] = {
    {"getinfo", db_getinfo, 0},
    {"traceback", db_traceback, 0},
    {NULL, NULL, 0},
};

LUAMOD_API int luaopen_debug(lua_State* L)
{
    luaL_newlib(L, kDebugFuncs);
    return 1;
}
