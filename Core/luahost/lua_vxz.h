// What the archive reader hands its entries to: the Lua graphics API's
// image, image table and font objects, the Lua sound API's sample objects
// and the sound engine's inline samples. Each push takes ownership of the
// block (allocated with vx_malloc) and leaves the new object on the stack.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "lua.h"

struct LCDBitmap;
struct LCDBitmapTable;
struct LCDFont;

#ifdef __cplusplus
extern "C" {
#endif

void lua_pushImage(lua_State* L, struct LCDBitmap* bitmap, int size);
void lua_pushImageTable(lua_State* L, struct LCDBitmapTable* table, int size);
void lua_pushFont(lua_State* L, struct LCDFont* font, int size);
void lua_pushSample(lua_State* L, void* sample, int size);

#ifdef __cplusplus
}
#endif
