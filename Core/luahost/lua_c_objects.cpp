// Images and sprites as the C game interface's Lua entries see them.
#include "luahost/lua_c_objects.h"
#include "luahost/lua_graphics_internal.h"
#include "luahost/lua_sprite_internal.h"

extern "C" {

LCDBitmap* lua_gameBitmapArg(lua_State* L, int index) { return lua_checkImage(L, index); }
VUVEdadov* lua_gameSpriteArg(lua_State* L, int index) { return lua_checkSpriteArg(L, index); }
void lua_pushGameBitmap(lua_State* L, LCDBitmap* bitmap) { lua_pushBorrowedImage(L, bitmap); }
void lua_pushGameSprite(lua_State* L, VUVEdadov* sprite)
{
    if (lua_pushSpriteTable(L, sprite)) return;
    lua_pop(L, 1);  // what stood in for the table
    lua_pushnil(L);
}

}  // extern "C"
