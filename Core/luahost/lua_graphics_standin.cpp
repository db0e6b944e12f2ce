// Least forms of the Lua graphics API until its issue lands: the
// vantorix.graphics table holds only the context functions of the drawing
// state, and the image, image table and font classes only own their blocks
// (collected with their proxies). The sprite bindings' reset and the C
// games' context stack do nothing yet. The real modules replace this file.
#include "foundation/allocator.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDBitmapTable.h"
#include "luahost/lua_class.h"
#include "luahost/lua_graphics_state.h"
#include "luahost/lua_vxz.h"
#include "luahost/luahost_internal.h"

#include "lauxlib.h"
#include "lua.h"

namespace {
template <void (*release)(void*)>
int freeOwned(lua_State* L)
{
    LuaProxyObject* p = (LuaProxyObject*)lua_touserdata(L, 1);
    if (p != nullptr && LuaProxyObject_ownsObject(p) && p->object != nullptr) {
        release(p->object);
        p->object = nullptr;
    }
    return 0;
}
void freeBitmap(void* b) { LCDBitmap_free((LCDBitmap*)b); }
void freeTable(void* t) { LCDBitmapTable_free((LCDBitmapTable*)t); }

const luaL_Reg kGraphics[] = {
    {"pushContext", gfx_lua_pushContext, 0},
    {"popContext", gfx_lua_popContext, 0},
    {"lockFocus", gfx_lua_lockFocus, 0},
    {"unlockFocus", gfx_lua_unlockFocus, 0},
    {nullptr, nullptr, 0},
};
const luaL_Reg kImage[] = {
    {"__gc", freeOwned<freeBitmap>, 0},
    {nullptr, nullptr, 0},
};
const luaL_Reg kImageTable[] = {
    {"__gc", freeOwned<freeTable>, 0},
    {nullptr, nullptr, 0},
};
const luaL_Reg kFont[] = {
    {"__gc", freeOwned<vx_free>, 0},
    {nullptr, nullptr, 0},
};

void pushOwned(lua_State* L, void* block, const char* className, int size)
{
    LuaProxyObject* p = lua_pushObject(L, block, className);
    p->sizeAndOwnership = ((uint32_t)size << 1) | kLuaProxyOwned;
}
}  // namespace

extern "C" {

void lua_registerGraphicsAPI(lua_State* L)
{
    registerStaticClass(L, "vantorix.graphics", kGraphics, nullptr);
    registerObjectClass(L, kLuaImageClass, kImage, nullptr, 0);
    registerObjectClass(L, "vantorix.graphics.imagetable", kImageTable, nullptr, 0);
    registerObjectClass(L, "vantorix.graphics.font", kFont, nullptr, 0);
}

void lua_pushImage(lua_State* L, LCDBitmap* bitmap, int size) { pushOwned(L, bitmap, kLuaImageClass, size); }
void lua_pushImageTable(lua_State* L, LCDBitmapTable* table, int size)
{
    pushOwned(L, table, "vantorix.graphics.imagetable", size);
}
void lua_pushFont(lua_State* L, LCDFont* font, int size) { pushOwned(L, font, "vantorix.graphics.font", size); }

void lua_registerVideoAPI(lua_State*) {}
void lua_registerSpriteAPI(lua_State*) {}
void lua_resetSpriteGlobals(void) {}

}  // extern "C"
