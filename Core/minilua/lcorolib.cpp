// The coroutine library over the C API's thread entries, but for the
// resume step, which moves arguments and results between the two stacks
// inside the interpreter (luaD_resumemove); wrap raises where resume would
// return false.
#include "lauxlib.h"
#include "lualib.h"

#include "ldo.h"

static lua_State* getCoroutine(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    luaL_argexpected(L, co, 1, "thread");
    return co;
}

// Resumes co with narg arguments from L's top. Returns the number of results
// moved to L, or -1 with the error object on L's top.
static int auxResume(lua_State* L, lua_State* co, int narg)
{
    int nres;
    int status = luaD_resumemove(L, co, narg, &nres);
    if (status == LUA_OK || status == LUA_YIELD)
        return nres;
    if (status > LUA_YIELD && lua_isstopping(L)) lua_error(L);  // a host's stop is not the game's to catch
    return -1;
}

static int luaB_coresume(lua_State* L)
{
    lua_State* co = getCoroutine(L);
    int r = auxResume(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(r + 1));
    return r + 1;
}

static int wrapStep(lua_State* L)
{
    int nres;
    int r = luaD_resumewrapped(L, &nres);
    if (r == LUA_OK || r == LUA_YIELD)
        return nres;
    if (r > LUA_YIELD && lua_isstopping(L)) lua_error(L);  // a host's stop is not the game's to catch
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    int status = lua_status(co);
    if (status != LUA_OK && status != LUA_YIELD) {  // died with an error
        status = lua_closethread(co, L);
        lua_xmove(co, L, 1);  // the reset's error object
    }
    if (status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
        luaL_where(L, 1);  // the position of the wrapping call site
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

static int luaB_cocreate(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* NL = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, NL, 1);
    return 1;
}

static int luaB_cowrap(lua_State* L)
{
    luaB_cocreate(L);
    lua_pushcclosure(L, wrapStep, 1);
    return 1;
}

static int luaB_yield(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

enum { kCoRunning = 0, kCoDead = 1, kCoSuspended = 2, kCoNormal = 3 };
static const char* const kStatusNames[] = {"running", "dead", "suspended", "normal"};

static int auxStatus(lua_State* L, lua_State* co)
{
    if (L == co) return kCoRunning;
    switch (lua_status(co)) {
        case LUA_YIELD:
            return kCoSuspended;
        case LUA_OK: {
            lua_Debug ar;
            if (lua_getstack(co, 0, &ar)) return kCoNormal;  // it resumed another coroutine
            if (lua_gettop(co) == 0) return kCoDead;
            return kCoSuspended;  // not started yet
        }
        default:
            return kCoDead;  // ended with an error
    }
}

static int luaB_costatus(lua_State* L)
{
    lua_State* co = getCoroutine(L);
    lua_pushstring(L, kStatusNames[auxStatus(L, co)]);
    return 1;
}

static int luaB_yieldable(lua_State* L)
{
    lua_State* co = lua_isnone(L, 1) ? L : getCoroutine(L);
    lua_pushboolean(L, lua_isyieldable(co));
    return 1;
}

static int luaB_corunning(lua_State* L)
{
    int ismain = lua_pushthread(L);
    lua_pushboolean(L, ismain);
    return 2;
}

static int luaB_close(lua_State* L)
{
    lua_State* co = getCoroutine(L);
    int status = auxStatus(L, co);
    switch (status) {
        case kCoDead:
        case kCoSuspended:
            if (lua_closethread(co, L) == LUA_OK) {
                lua_pushboolean(L, 1);
                return 1;
            }
            lua_xmove(co, L, 1);  // the error object
            if (lua_isstopping(L)) return lua_error(L);
            lua_pushboolean(L, 0);
            lua_insert(L, -2);
            return 2;
        default:
            return luaL_error(L, "cannot close a %s coroutine", kStatusNames[status]);
    }
}

static const luaL_Reg kCoroutineFuncs[] = {
    {"create", luaB_cocreate, 0},
    {"resume", luaB_coresume, 0},
    {"running", luaB_corunning, 0},
    {"status", luaB_costatus, 0},
    {"wrap", luaB_cowrap, 0},
    {"yield", luaB_yield, 0},
    {"isyieldable", luaB_yieldable, 0},
    {"close", luaB_close, 0},
    {NULL, NULL, 0},
};

LUAMOD_API int luaopen_coroutine(lua_State* L)
{
    luaL_newlib(L, kCoroutineFuncs);
    return 1;
}
