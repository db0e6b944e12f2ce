// The Lua objects a C game's Lua entries exchange: an image argument's
// bitmap, a sprite argument's sprite, a game's bitmap pushed as a Lua image
// that Lua never frees, a sprite pushed as its Lua value. Game thread only.
#pragma once
#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LCDBitmap;
struct VUVEdadov;

// Raise the Lua argument error for a wrong argument.
struct LCDBitmap* lua_gameBitmapArg(lua_State* L, int index);
struct VUVEdadov* lua_gameSpriteArg(lua_State* L, int index);
void lua_pushGameBitmap(lua_State* L, struct LCDBitmap* bitmap);
// The sprite's Lua table, or nil when it has no Lua side.
void lua_pushGameSprite(lua_State* L, struct VUVEdadov* sprite);

#ifdef __cplusplus
}
#endif
