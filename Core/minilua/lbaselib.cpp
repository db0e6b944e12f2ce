// The base library: the global functions games may use. Nothing here loads
// code (no load, loadfile, dofile); print goes through one process-wide
// writer the host can replace, and setmetatable also takes full userdata.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "lauxlib.h"
#include "lualib.h"

#include "lapi.h"
#include "ldo.h"
#include "lgc.h"
#include "lhost.h"
#include "lstring.h"
#include "ltable.h"

static void defaultWriter(const char* text, size_t len)
{
    fwrite(text, 1, len, stdout);
    fflush(stdout);
}

static lua_PrintWriter s_printWriter = defaultWriter;

LUALIB_API void lua_setprintwriter(lua_PrintWriter writer) { s_printWriter = writer; }

static int luaB_print(lua_State* L)
{
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        size_t len;
        const char* s = luaL_tolstring(L, i, &len);
        if (i > 1) s_printWriter("\t", 1);
        s_printWriter(s, len);
        lua_pop(L, 1);
    }
    s_printWriter("\n", 1);
    fflush(stdout);
    return 0;
}

// Every argument must be a string; all but the last are marked as continued.
static int luaB_warn(lua_State* L)
{
    int n = lua_gettop(L);
    luaL_checkstring(L, 1);
    for (int i = 2; i <= n; i++) luaL_checkstring(L, i);
    for (int i = 1; i < n; i++) lua_warning(L, lua_tostring(L, i), 1);
    lua_warning(L, lua_tostring(L, n), 0);
    return 0;
}

static const char kSpaces[] = " \f\n\r\t\v";

// Reads an integer numeral in `base`; wraps modulo 2^32. Returns the end of
// the numeral and its trailing spaces, or null when there is none.
static const char* strToInt(const char* s, int base, lua_Integer* pn)
{
    lua_Unsigned n = 0;
    bool neg = false;
    s += strspn(s, kSpaces);
    if (*s == '-') {
        s++;
        neg = true;
    } else if (*s == '+') {
        s++;
    }
    if (!isalnum((unsigned char)*s)) return NULL;
    do {
        unsigned char c = (unsigned char)*s;
        int digit = isdigit(c) ? c - '0' : (toupper(c) - 'A') + 10;
        if (digit >= base) return NULL;
        n = n * (lua_Unsigned)base + (lua_Unsigned)digit;
        s++;
    } while (isalnum((unsigned char)*s));
    s += strspn(s, kSpaces);
    *pn = (lua_Integer)(neg ? (0u - n) : n);
    return s;
}

static int luaB_tonumber(lua_State* L)
{
    if (lua_isnoneornil(L, 2)) {
        if (lua_type(L, 1) == LUA_TNUMBER) {
            lua_settop(L, 1);
            return 1;
        }
        size_t len;
        const char* s = (lua_type(L, 1) == LUA_TSTRING) ? lua_tolstring(L, 1, &len) : NULL;
        if (s != NULL && lua_stringtonumber(L, s) == len + 1) return 1;
        luaL_checkany(L, 1);
    } else {
        size_t len;
        lua_Integer base = luaL_checkinteger(L, 2);
        luaL_checktype(L, 1, LUA_TSTRING);
        const char* s = lua_tolstring(L, 1, &len);
        luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
        lua_Integer n;
        if (strToInt(s, (int)base, &n) == s + len) {
            lua_pushinteger(L, n);
            return 1;
        }
    }
    luaL_pushfail(L);
    return 1;
}

static int luaB_error(lua_State* L)
{
    int level = (int)luaL_optinteger(L, 2, 1);
    lua_settop(L, 1);
    if (lua_type(L, 1) == LUA_TSTRING && level > 0) {
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    return luai_errorreturn(L);
}

static int luaB_getmetatable(lua_State* L)
{
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    luaL_getmetafield(L, 1, "__metatable");  // the protecting field, when present
    return 1;
}

// setmetatable(t, mt) of a table or full userdata whose metatable has no
// __metatable field, at one lock level; 0 (nothing done) for every other
// case, which the entry by entry path below handles and raises for.
static int setMetatableStep(lua_State* L)
{
    lua_lock(L);
    StkId base = L->ci->func + 1;
    int done = 0;
    if (L->top - base >= 2) {
        TValue* obj = s2v(base);
        TValue* mtv = s2v(base + 1);
        Table* mt = ttisnil(mtv) ? NULL : ttistable(mtv) ? hvalue(mtv) : NULL;
        if (mt != NULL || ttisnil(mtv)) {
            Table** slot = ttistable(obj) ? &hvalue(obj)->metatable
                           : ttisfulluserdata(obj) ? &uvalue(obj)->metatable
                                                   : NULL;
            if (slot != NULL &&
                (*slot == NULL || ttisnil(luaH_getshortstr(*slot, luaS_new(L, "__metatable"))))) {
                *slot = mt;
                if (mt != NULL) {
                    luaC_objbarrier(L, gcvalue(obj), mt);
                    luaC_checkfinalizer(L, gcvalue(obj), mt);
                }
                L->top = base + 1;  // the object is the result
                done = 1;
            }
        }
    }
    lua_unlock(L);
    return done;
}

static int luaB_setmetatable(lua_State* L)
{
    if (l_likely(!luaD_plainsteps) && setMetatableStep(L))
        return 1;
    int ot = lua_type(L, 1);
    int mt = lua_type(L, 2);
    luaL_argexpected(L, ot == LUA_TTABLE || ot == LUA_TUSERDATA, 1, "table or userdata");
    luaL_argexpected(L, mt == LUA_TNIL || mt == LUA_TTABLE, 2, "nil or table");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL)
        return luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

static int luaB_rawequal(lua_State* L)
{
    luaL_checkany(L, 1);
    luaL_checkany(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

static int luaB_rawlen(lua_State* L)
{
    int t = lua_type(L, 1);
    luaL_argexpected(L, t == LUA_TTABLE || t == LUA_TSTRING, 1, "table or string");
    lua_pushinteger(L, (lua_Integer)lua_rawlen(L, 1));
    return 1;
}

static int luaB_rawget(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

static int luaB_rawset(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

static int luaB_collectgarbage(lua_State* L)
{
    static const char* const kOptions[] = {"stop",     "restart",    "collect",   "count",
                                           "step",     "setpause",   "setstepmul", "isrunning",
                                           "generational", "incremental", NULL};
    static const int kCodes[] = {LUA_GCSTOP,     LUA_GCRESTART,    LUA_GCCOLLECT, LUA_GCCOUNT,
                                 LUA_GCSTEP,     LUA_GCSETPAUSE,   LUA_GCSETSTEPMUL, LUA_GCISRUNNING,
                                 LUA_GCGEN,      LUA_GCINC};
    int o = kCodes[luaL_checkoption(L, 1, "collect", kOptions)];
    // Inside a finalizer the collector refuses every request (lua_gc gives
    // -1): the call returns fail at once.
#define VX_GCRES(call) int res_ = (call); if (res_ == -1) break;
    switch (o) {
        case LUA_GCCOUNT: {
            VX_GCRES(lua_gc(L, o));
            int k = res_;
            int b = lua_gc(L, LUA_GCCOUNTB);
            lua_pushnumber(L, (lua_Number)k + ((lua_Number)b / (lua_Number)1024));
            return 1;
        }
        case LUA_GCSTEP: {
            int step = (int)luaL_optinteger(L, 2, 0);
            VX_GCRES(lua_gc(L, o, step));
            lua_pushboolean(L, res_);
            return 1;
        }
        case LUA_GCSETPAUSE:
        case LUA_GCSETSTEPMUL: {
            int p = (int)luaL_optinteger(L, 2, 0);
            VX_GCRES(lua_gc(L, o, p));
            lua_pushinteger(L, res_);
            return 1;
        }
        case LUA_GCISRUNNING: {
            VX_GCRES(lua_gc(L, o));
            lua_pushboolean(L, res_);
            return 1;
        }
        case LUA_GCGEN: {
            int minormul = (int)luaL_optinteger(L, 2, 0);
            int majormul = (int)luaL_optinteger(L, 3, 0);
            VX_GCRES(lua_gc(L, o, minormul, majormul));
            int prev = res_;
            lua_pushstring(L, prev == LUA_GCGEN ? "generational" : "incremental");
            return 1;
        }
        case LUA_GCINC: {
            int pause = (int)luaL_optinteger(L, 2, 0);
            int stepmul = (int)luaL_optinteger(L, 3, 0);
            int stepsize = (int)luaL_optinteger(L, 4, 0);
            VX_GCRES(lua_gc(L, o, pause, stepmul, stepsize));
            int prev = res_;
            lua_pushstring(L, prev == LUA_GCGEN ? "generational" : "incremental");
            return 1;
        }
        default: {
            VX_GCRES(lua_gc(L, o));
            lua_pushinteger(L, res_);
            return 1;
        }
    }
#undef VX_GCRES
    luaL_pushfail(L);
    return 1;
}

static int luaB_type(lua_State* L)
{
    int t = lua_type(L, 1);
    luaL_argcheck(L, t != LUA_TNONE, 1, "value expected");
    lua_pushstring(L, lua_typename(L, t));
    return 1;
}

static int luaB_next(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);  // a missing key is nil
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

static int pairsCont(lua_State*, int, lua_KContext) { return 3; }

static int luaB_pairs(lua_State* L)
{
    luaL_checkany(L, 1);
    if (luaL_getmetafield(L, 1, "__pairs") == LUA_TNIL) {
        lua_pushcfunction(L, luaB_next);
        lua_pushvalue(L, 1);
        lua_pushnil(L);
    } else {
        lua_pushvalue(L, 1);
        lua_callk(L, 1, 3, 0, pairsCont);
    }
    return 3;
}

static int ipairsStep(lua_State* L)
{
    lua_Integer i = luaL_checkinteger(L, 2);
    i = luaL_intop(+, i, 1);
    lua_pushinteger(L, i);
    return (lua_geti(L, 1, i) == LUA_TNIL) ? 1 : 2;
}

static int luaB_ipairs(lua_State* L)
{
    luaL_checkany(L, 1);
    lua_pushcfunction(L, ipairsStep);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

static int luaB_select(lua_State* L)
{
    int n = lua_gettop(L);
    if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
        lua_pushinteger(L, n - 1);
        return 1;
    }
    lua_Integer i = luaL_checkinteger(L, 1);
    if (i < 0)
        i = n + i;
    else if (i > n)
        i = n;
    luaL_argcheck(L, 1 <= i, 1, "index out of range");
    return n - (int)i;
}

// Shared by pcall and xpcall: after the call ended or after a yield resumed.
// `extra` counts the slots below the results that are not results.
static int finishPcall(lua_State* L, int status, lua_KContext extra)
{
    if (status != LUA_OK && status != LUA_YIELD) {
        if (lua_isstopping(L)) return lua_error(L);  // a host's stop is not the game's to catch
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);  // the error object
        return 2;
    }
    return lua_gettop(L) - (int)extra;
}

// pcall's setup at one lock level: true goes below the function (the first
// result when there is no error). Returns the arguments' count, or -1 when
// there is no function, for the entry by entry path to raise.
static int pcallSetup(lua_State* L)
{
    lua_lock(L);
    StkId func = L->ci->func + 1;
    int nargs = -1;
    if (func < L->top) {
        for (StkId p = L->top; p > func; p--)
            setobjs2s(L, p, p - 1);
        setbtvalue(s2v(func));
        L->top++;  // within the C function's own slots: it pushed nothing yet
        nargs = cast_int(L->top - func) - 2;
    }
    lua_unlock(L);
    return nargs;
}

static int luaB_pcall(lua_State* L)
{
    int nargs = l_likely(!luaD_plainsteps) ? pcallSetup(L) : -1;
    if (nargs < 0) {
        luaL_checkany(L, 1);
        lua_pushboolean(L, 1);  // first result when there is no error
        lua_insert(L, 1);
        nargs = lua_gettop(L) - 2;
    }
    int status = lua_pcallk(L, nargs, LUA_MULTRET, 0, 0, finishPcall);
    return finishPcall(L, status, 0);
}

static int luaB_xpcall(lua_State* L)
{
    int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2);  // f, handler, true, f, args...
    int status = lua_pcallk(L, n - 2, LUA_MULTRET, 2, 2, finishPcall);
    return finishPcall(L, status, 2);
}

static int luaB_tostring(lua_State* L)
{
    luaL_checkany(L, 1);
    luaL_tolstring(L, 1, NULL);
    return 1;
}

static int luaB_assert(lua_State* L)
{
    if (lua_toboolean(L, 1)) return lua_gettop(L);
    luaL_checkany(L, 1);
    lua_remove(L, 1);
    lua_pushliteral(L, "assertion failed!");  // default message
    lua_settop(L, 1);  // the given message, or the default
    return luaB_error(L);
}

static const luaL_Reg kBaseFuncs[] = {
    {"assert", luaB_assert, 0},
    {"collectgarbage", luaB_collectgarbage, 0},
    {"error", luaB_error, 0},
    {"getmetatable", luaB_getmetatable, 0},
    {"ipairs", luaB_ipairs, 0},
    {"next", luaB_next, 0},
    {"pairs", luaB_pairs, 0},
    {"pcall", luaB_pcall, 0},
    {"print", luaB_print, 0},
    {"warn", luaB_warn, 0},
    {"rawequal", luaB_rawequal, 0},
    {"rawlen", luaB_rawlen, 0},
    {"rawget", luaB_rawget, 0},
    {"rawset", luaB_rawset, 0},
    {"select", luaB_select, 0},
    {"setmetatable", luaB_setmetatable, 0},
    {"tonumber", luaB_tonumber, 0},
    {"tostring", luaB_tostring, 0},
    {"type", luaB_type, 0},
    {"xpcall", luaB_xpcall, 0},
    {NULL, NULL, 0},
};

LUAMOD_API int luaopen_base(lua_State* L)
{
    lua_pushglobaltable(L);
    luaL_setfuncs(L, kBaseFuncs, 0);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, LUA_GNAME);
    lua_pushliteral(L, LUA_VERSION);
    lua_setfield(L, -2, "_VERSION");
    return 1;
}
