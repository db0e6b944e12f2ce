// The update loop's Lua side: every game call runs in one of two long-lived
// coroutines of the game's state, the update coroutine (may suspend itself
// in vantorix.wait and is resumed in a later frame, held at stack slot 1 of
// the main state meanwhile) and the event coroutine (handlers; never
// yields). Also the message handler of all host protected calls, the wait
// deadline and the start/stop switch. Game thread only.
#include "luahost/lua_update.h"

#include <stdio.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/lua_lock.h"
#include "foundation/platform.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_args.h"
#include "luahost/lua_host.h"
#include "foundation/sdk_version.h"

#include "lauxlib.h"
#include "lua.h"

// The sampler and debugger threads read gameLuaState under the Lua lock.
static void setGameLuaState(lua_State* L)
{
    lua_lock_global();
    gameLuaState = L;
    lua_unlock_global();
}

int lua_defaultErrorHandler(lua_State* L)
{
    int t = lua_type(L, 1);
    if (t == LUA_TSTRING || t == LUA_TNUMBER || t <= LUA_TNIL) {
        const char* msg = t <= LUA_TNIL ? nullptr : lua_tostring(L, 1);
        luaL_traceback(L, L, msg, 1);
        return 1;
    }
    lua_settop(L, 1);  // tables and other error objects pass unchanged
    return 1;
}

namespace {

// Keeps the message on top of the stack as the runtime's error text.
void captureError()
{
    if (lua_hostServices.captureLuaError) lua_hostServices.captureLuaError();
}
const char* const kDefaultYieldText = "yield not allowed from system event handler function";

lua_CFunction messageHandler = lua_defaultErrorHandler;
bool mainChunkSuspended = false;
const char* yieldErrorText = nullptr;

// A memory error comes without a position (no message handler runs for it),
// but the failed coroutine's stack still says where it was. Arguments: the
// coroutine and the message; gives the message with the line and the
// traceback. Run protected: it may run out of memory itself.
int locateMemoryError(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    const char* message = lua_tostring(L, 2);
    lua_Debug ar;
    int level = 0;
    for (; co != nullptr && lua_getstack(co, level, &ar); ++level) {
        if (lua_getinfo(co, "Sl", &ar) && ar.currentline > 0) {
            message = lua_pushfstring(L, "%s:%d: %s", ar.short_src, ar.currentline, message);
            break;
        }
    }
    if (co == nullptr) return 1;
    luaL_traceback(L, co, message, lua_getstack(co, level, &ar) ? level : 0);
    return 1;
}

// Runs the function and nargs arguments on top of L's stack in co (pushed on
// L just above them beforehand by the caller, see below).
int runIn(lua_State* L, lua_State* co, int nargs, int wantResults, bool isUpdate, bool isEvent, const char* what)
{
    lua_sethook(co, lua_gethook(L), lua_gethookmask(L), lua_gethookcount(L));
    lua_insert(L, -(nargs + 2));  // co below the function and its arguments
    int coIndex = lua_gettop(L) - nargs - 1;
    if (lua_gettop(co) != 0) {
        lua_pushliteral(L, "execution thread's stack isn't empty");
        return 2;
    }
    if (!lua_checkstack(co, nargs + 2)) {
        lua_pushliteral(L, "execution thread's stack overflow");
        return 2;
    }
    lua_pushcfunction(co, messageHandler);
    lua_xmove(L, co, nargs + 1);
    lua_seterrfunc(co, 1);

    lua_State* saved = L;
    setGameLuaState(co);
    int results = 0;
    lua_watchdogEnter(what);
    int status = lua_resume(co, L, nargs, &results);
    lua_watchdogLeave();
    setGameLuaState(saved);

    if (status == LUA_YIELD) {
        if (isUpdate) return 1;  // co stays on L's stack: the suspended update
        lua_resetthread(co);  // before the slot lets go of it (see below)
        lua_remove(L, coIndex);
        if (isEvent) {
            lua_pushstring(L, yieldErrorText ? yieldErrorText : kDefaultYieldText);
            return 2;
        }
        return 1;
    }
    if (status != LUA_OK) {
        lua_xmove(co, L, 1);
        if (status == LUA_ERRMEM && lua_checkstack(L, 3)) {
            lua_pushcfunction(L, locateMemoryError);
            lua_pushvalue(L, coIndex);
            lua_pushvalue(L, -3);
            vx_hostOpenReserve(1);  // the report is the host's, the game's memory is all taken
            if (lua_pcall(L, 2, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING) lua_replace(L, -2);
            else lua_pop(L, 1);  // the plain message stays
            vx_hostOpenReserve(0);
        }
    } else if (wantResults) {
        int n = lua_gettop(co) - 1;  // everything above the handler
        if (n > 0) {
            if (!lua_checkstack(L, n)) {
                lua_resetthread(co);
                lua_remove(L, coIndex);
                lua_pushliteral(L, "too many results");
                return 2;
            }
            lua_xmove(co, L, n);
        }
    }
    // A fresh coroutine lives only in its slot: reset it while the slot
    // still holds it, since the reset may allocate and a collection on a
    // full heap would free it mid-reset.
    lua_resetthread(co);
    lua_remove(L, coIndex);
    return status;
}

int executionThread(lua_State* L, lua_State* current, int nargs, int wantResults, int event,
                    const char* what = nullptr)
{
    if (L != nullptr) {
        lua_State* co = lua_newthread(L);
        return runIn(L, co, nargs, wantResults, false, false, what);
    }
    L = current;
    if (L == nullptr) return 2;
    int ref = event ? lua_eventCoroutineRef : lua_updateCoroutineRef;
    if (ref == LUA_NOREF || lua_rawgeti(L, LUA_REGISTRYINDEX, ref) != LUA_TTHREAD) {
        if (ref != LUA_NOREF) lua_pop(L, 1);
        lua_pushliteral(L, "no execution thread");
        return 2;
    }
    lua_State* co = lua_tothread(L, -1);
    return runIn(L, co, nargs, wantResults, !event, event != 0, what);
}

// vantorix[name], or nil when vantorix is no table. A game may replace
// vantorix or give it an __index that raises, so the lookup is protected.
int findHandler(lua_State* L)
{
    const char* name = lua_tostring(L, 1);
    if (lua_getglobal(L, "vantorix") == LUA_TTABLE) lua_getfield(L, -1, name);
    else lua_pushnil(L);
    return 1;
}

}  // namespace

int lua_findHandler(lua_State* L, const char* name)
{
    lua_pushcfunction(L, findHandler);
    lua_pushstring(L, name);
    return lua_pcallWithErrorHandler(L, 1, 1);
}

int lua_waitFunction(lua_State* L)
{
    if (L != lua_updateCoroutine || lua_updateCoroutine == nullptr)
        return luaL_error(L, "vantorix.wait() can only be called from vantorix.update()");
    lua_Integer ms = lua_checkIntegerNamed(L, 1, "wait");
    lua_waitDeadline = (int32_t)(platform_getCurrentTimeMilliseconds() + (uint32_t)ms);
    lua_settop(L, 0);
    if (lua_isyieldable(L)) return lua_yield(L, 0);
    return 0;
}

int lua_startFunction(lua_State*)
{
    lua_updateEnabled = 1;
    return 0;
}

int lua_stopFunction(lua_State*)
{
    lua_updateEnabled = 0;
    return 0;
}

lua_State* lua_updateCoroutine = nullptr;
int lua_updateCoroutineRef = LUA_NOREF;
int lua_eventCoroutineRef = LUA_NOREF;
int32_t lua_waitDeadline = 0;
int lua_updateEnabled = 1;

int lua_runInExecutionThreadOn(lua_State* current, int nargs, int wantResults, int event, const char* what)
{
    return executionThread(nullptr, current, nargs, wantResults, event, what);
}

extern "C" {

void lua_pushErrorHandler(lua_State* L) { lua_pushcfunction(L, messageHandler); }

void lua_setErrorHandler(lua_CFunction handler) { messageHandler = handler ? handler : lua_defaultErrorHandler; }

int lua_pcallWithErrorHandler(lua_State* L, int nargs, int nresults)
{
    int base = lua_gettop(L) - nargs;  // the function's slot
    lua_pushcfunction(L, messageHandler);
    lua_insert(L, base);
    lua_watchdogEnter(nullptr);
    int status = lua_pcall(L, nargs, nresults, base);
    lua_watchdogLeave();
    lua_remove(L, base);
    return status == LUA_OK ? 0 : 2;
}

int lua_pcallCFunction(lua_State* L, lua_CFunction f)
{
    lua_pushcfunction(L, f);
    return lua_pcallWithErrorHandler(L, 0, 0);
}

int lua_runInExecutionThread(lua_State* L, int nargs, int wantResults, int event)
{
    return executionThread(L, gameLuaState, nargs, wantResults, event);
}

int lua_callNamedFunction(lua_State* L, const char* name, int nargs, int wantResults, int event, int optional)
{
    if (lua_findHandler(L, name) != 0) {
        captureError();
        lua_settop(L, 0);
        return 2;
    }
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 1 + nargs);
        if (optional) return 0;
        lua_pushfstring(L, "no such function '%s'", name);
        captureError();
        lua_settop(L, 0);
        return 2;
    }
    lua_insert(L, -1 - nargs);
    char what[80];
    if (strcmp(name, "update") == 0) snprintf(what, sizeof what, "the game's update");
    else snprintf(what, sizeof what, "the handler %s", name);
    int status = executionThread(nullptr, L, nargs, wantResults, event, what);
    if (status == 0 || status == 1) return status;
    if (optional && vx_gameSDKVersion <= 10000) return status;
    captureError();
    lua_settop(L, 0);
    return status;
}

int lua_isHandlerDefined(lua_State* L, const char* name)
{
    // A failing lookup counts as no handler; calling it reports the error.
    int defined = lua_findHandler(L, name) == 0 && lua_type(L, -1) == LUA_TFUNCTION;
    lua_pop(L, 1);
    return defined;
}

int lua_callUpdate(lua_State* L) { return lua_callNamedFunction(L, "update", 0, 0, 0, 0); }

int lua_callHandler(lua_State* L, const char* name, int nargs) { return lua_callNamedFunction(L, name, nargs, 1, 0, 0); }

int lua_callOptionalHandler(lua_State* L, const char* name, int nargs)
{
    if (L == nullptr) return 0;
    return lua_callNamedFunction(L, name, nargs, 0, 1, 1);
}

int lua_isUpdateSuspended(lua_State* L)
{
    return L != nullptr && lua_gettop(L) >= 1 && lua_type(L, 1) == LUA_TTHREAD;
}

int lua_resumeSuspendedUpdate(lua_State* L)
{
    if (!lua_isUpdateSuspended(L)) return -1;
    lua_State* co = lua_tothread(L, 1);
    // A coroutine not yet started holds the main chunk, which goes on being
    // it across its waits.
    if (lua_status(co) == LUA_OK) mainChunkSuspended = true;
    setGameLuaState(co);
    int results = 0;
    lua_watchdogEnter(mainChunkSuspended ? "the main chunk" : "the game's update");
    int status = lua_resume(co, L, 0, &results);
    lua_watchdogLeave();
    setGameLuaState(L);
    if (status == LUA_YIELD) {
        lua_pop(co, results);
        return 1;
    }
    mainChunkSuspended = false;
    // The coroutine is reset while slot 1 still holds it: the reset may
    // allocate, and a collection on a full heap would free it mid-reset.
    if (status != LUA_OK) {
        lua_xmove(co, L, 1);
        lua_resetthread(co);
        lua_remove(L, 1);
        return status;
    }
    lua_resetthread(co);
    lua_settop(L, 0);
    // A finished main chunk ends the archive's import window.
    lua_endArchiveLoad(L);
    return 0;
}

int lua_isWaiting(void)
{
    return lua_waitDeadline != 0 && (int32_t)((uint32_t)lua_waitDeadline - platform_getCurrentTimeMilliseconds()) > 0;
}

int lua_waitElapsed(void)
{
    if (lua_waitDeadline != 0) {
        if ((int32_t)((uint32_t)lua_waitDeadline - platform_getCurrentTimeMilliseconds()) > 0) return 0;
        lua_waitDeadline = 0;
    }
    return lua_updateEnabled;
}

void system_setYieldErrorText(const char* text) { yieldErrorText = text; }

}  // extern "C"
