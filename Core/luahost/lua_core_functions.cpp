// The core function list of the vantorix table. This host builds the
// entries its own parts define (the update switch, wait, the print newline
// and the button queue); the other core functions join the list, in their
// places, when the core-functions module lands.
#include "luahost/lua_update.h"
#include "luahost/luahost_internal.h"

#include "lauxlib.h"
#include "lua.h"

namespace {
int setNewlinePrinted(lua_State* L)
{
    lua_printNewline = lua_toboolean(L, 1) ? 1 : 0;
    return 0;
}
}  // namespace

const luaL_Reg lua_coreFunctions[] = {
    {"setButtonQueueSize", lua_setButtonQueueSize, 20400},
    {"start", lua_startFunction, 0},
    {"stop", lua_stopFunction, 0},
    {"wait", lua_waitFunction, 0},
    {"setNewlinePrinted", setNewlinePrinted, 0},
    {nullptr, nullptr, 0},
};
