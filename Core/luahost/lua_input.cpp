// Input dispatch: once per frame, before update, crank motion, docking and
// button presses, releases and long presses of A and B become calls of Lua
// handlers, looked up on the stack vantorix.inputHandlers from the top (its
// element 1 is the vantorix table itself). Handlers run in the event
// coroutine and may not yield. Game thread only.
#include <math.h>
#include <stdio.h>
#include <stdint.h>

#include "foundation/buttons.h"
#include "foundation/platform.h"
#include "luahost/lua_args.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "luahost/lua_update.h"
#include "luahost/luahost_internal.h"

#include "lauxlib.h"
#include "lua.h"

namespace {
// Neither 0 nor 1: the first frame only records the docked state.
uint8_t lastDocked = 2;
// Runtime-clock ms of the press of A and B; -1 none.
int32_t aPressedTime = -1;
int32_t bPressedTime = -1;

struct ButtonNames {
    uint32_t bit;
    const char* down;
    const char* up;
};
const ButtonNames kButtons[] = {
    {kButtonUp, "upButtonDown", "upButtonUp"},       {kButtonDown, "downButtonDown", "downButtonUp"},
    {kButtonLeft, "leftButtonDown", "leftButtonUp"}, {kButtonRight, "rightButtonDown", "rightButtonUp"},
    {kButtonA, "AButtonDown", "AButtonUp"},          {kButtonB, "BButtonDown", "BButtonUp"},
};

int callHandler0(lua_State* L, const char* name) { return lua_callInputHandler(L, name, 0); }

// Down and Up of one button from this frame's three masks.
int dispatchButton(lua_State* L, const ButtonNames& b, uint32_t current, uint32_t pushed, uint32_t released)
{
    bool cur = (current & b.bit) != 0, push = (pushed & b.bit) != 0, rel = (released & b.bit) != 0;
    int status = 0;
    if (cur && rel) {  // released and pressed again within the frame
        status = callHandler0(L, b.up);
        if (status == 0 && push) status = callHandler0(L, b.down);
        return status;
    }
    if (push) status = callHandler0(L, b.down);
    if (status == 0 && !cur && rel) status = callHandler0(L, b.up);
    return status;
}

// The held rule of A or B: one call per press once it is held past 1000 ms.
int dispatchHeld(lua_State* L, uint32_t bit, const char* name, int32_t* pressedTime, uint32_t pushed,
                 uint32_t released)
{
    uint32_t now = platform_getCurrentTimeMilliseconds();
    if (pushed & bit) {
        *pressedTime = (int32_t)now;
    } else if (released & bit) {
        *pressedTime = -1;
    } else if (*pressedTime > 0 && now - (uint32_t)*pressedTime > 1000) {
        *pressedTime = -1;
        return callHandler0(L, name);
    }
    return 0;
}
// The topmost handler table's function for the event named at 1, or nil,
// and an error text or nil. The tables are the game's and may have
// metatables that raise, so this runs protected.
int findInputHandler(lua_State* L)
{
    const char* name = lua_tostring(L, 1);
    if (lua_getglobal(L, "vantorix") == LUA_TTABLE) lua_getfield(L, -1, "inputHandlers");
    else lua_pushnil(L);
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_pushnil(L);
        lua_pushliteral(L, "input handlers not found");
        return 2;
    }
    int handlers = lua_gettop(L);
    for (lua_Integer i = (lua_Integer)lua_rawlen(L, handlers); i >= 1; --i) {
        if (lua_rawgeti(L, handlers, i) != LUA_TTABLE) {
            lua_pushnil(L);
            lua_pushliteral(L, "input handler not table");
            return 2;
        }
        if (lua_getfield(L, -1, name) == LUA_TFUNCTION) {
            lua_pushnil(L);
            return 2;
        }
        lua_pop(L, 2);
    }
    lua_pushnil(L);
    lua_pushnil(L);
    return 2;
}

}  // namespace

// The crank's accelerated change: c / (0.2 + 1.04^(20 - |c|)), the power and
// quotient in double precision, the quotient rounded to float, times c as floats.
float lua_acceleratedCrankChange(float c)
{
    float q = (float)(1.0 / (0.2 + pow(1.04, 20.0 - fabs((double)c))));
    return c * q;
}

extern "C" {

int lua_callInputHandler(lua_State* L, const char* name, int nargs)
{
    int argsTop = lua_gettop(L);  // the arguments are the top nargs values
    lua_pushcfunction(L, findInputHandler);
    lua_pushstring(L, name);
    if (lua_pcallWithErrorHandler(L, 1, 2) != 0) return 2;  // the lookup raised
    if (lua_type(L, -1) == LUA_TSTRING) {
        lua_remove(L, -2);
        return 2;
    }
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return 0;
    }
    int fn = lua_gettop(L);
    for (int a = 0; a < nargs; ++a) lua_pushvalue(L, argsTop - nargs + 1 + a);
    char what[80];
    snprintf(what, sizeof what, "the handler %s", name);
    int status = lua_runInExecutionThreadOn(L, nargs, 0, 1, what);
    // Leave the caller's stack as it was, the error message on top (in the
    // function's slot).
    lua_settop(L, status > 1 ? fn : fn - 1);
    return status;
}

int lua_dispatchInputEvents(lua_State* L)
{
    int status = 0;
    float c = lua_hostServices.crankChange ? lua_hostServices.crankChange() : 0.0f;
    if (c != 0.0f) {
        lua_pushnumber(L, c);
        lua_pushnumber(L, lua_acceleratedCrankChange(c));
        status = lua_callInputHandler(L, "cranked", 2);
        if (status > 1) {
            lua_remove(L, -2);
            lua_remove(L, -2);
        } else {
            lua_pop(L, 2);
        }
        if (status != 0) return status;
    }

    uint8_t docked = platform_isCrankDocked() ? 1 : 0;
    if (docked && lastDocked == 0) status = callHandler0(L, "crankDocked");
    else if (!docked && lastDocked == 1) status = callHandler0(L, "crankUndocked");
    if (status != 0) return status;
    lastDocked = docked;

    uint32_t current = 0, pushed = 0, released = 0;
    vx_getButtonState(&current, &pushed, &released);
    if (vx_getButtonQueueSize() == 0) {
        for (const ButtonNames& b : kButtons) {
            status = dispatchButton(L, b, current, pushed, released);
            if (status != 0) return status;
        }
    } else {
        status = vx_drainButtonQueue();
        if (status != 0) return status;
    }

    status = dispatchHeld(L, kButtonA, "AButtonHeld", &aPressedTime, pushed, released);
    if (status != 0) return status;
    return dispatchHeld(L, kButtonB, "BButtonHeld", &bPressedTime, pushed, released);
}

int lua_buttonQueueCallback(uint32_t button, int down, uint32_t when, void* userdata)
{
    lua_State* L = (lua_State*)userdata;
    for (const ButtonNames& b : kButtons) {
        if (b.bit != button) continue;
        if (L == nullptr) return 0;  // no Lua game runs
        lua_pushinteger(L, (lua_Integer)when);
        int status = lua_callInputHandler(L, down ? b.down : b.up, 1);
        if (status > 1) lua_remove(L, -2);
        else lua_pop(L, 1);
        return status;
    }
    return 5;  // the queue holds only the six buttons
}

void lua_setButtonQueueState(lua_State* L)
{
    // A new state (or none) times no press: one whose release the last game
    // never saw would otherwise turn into the next game's held call.
    aPressedTime = bPressedTime = -1;
    vx_rebindButtonCallback(lua_buttonQueueCallback, L);
}

}  // extern "C"

int lua_setButtonQueueSize(lua_State* L)
{
    int n = (int)lua_checkIntegerNamed(L, 1, "setButtonQueueSize");
    // The handlers run in the main state, whichever coroutine asks.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State* main = lua_tothread(L, -1);
    lua_pop(L, 1);
    vx_setButtonCallback(lua_buttonQueueCallback, main, n);
    return 0;
}
