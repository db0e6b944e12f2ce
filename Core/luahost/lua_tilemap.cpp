// vantorix.graphics.tilemap: a proxy owning one LCDTilemap; user value 1
// keeps its image table alive. Lua positions and image indexes are 1-based,
// the stored ones 0-based, so a stored empty cell (0xFFFF) reads back as
// 65536 from getTiles and setTiles turns it into an empty cell again.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "foundation/allocator.h"
#include "graphics/LCDBitmapTable.h"
#include "graphics/LCDTilemap.h"
#include "luahost/lua_geometry.h"
#include "luahost/lua_graphics_internal.h"
#include "luahost/lua_sprite_internal.h"

namespace {

// Wraps a grid of tile indexes for Lua scripts. Methods take the proxy from argument 1, get the
// grid out of it and raise an error when it is gone, then convert Lua's numbers to the engine's on
// the way in and back on the way out. The grid lives from new until the collector finalizes the
// proxy. Apart from editing and reading cells, it can be drawn into the current frame or turned
// into a list of rectangles for collisions.
LuaProxyObject* checkMap(lua_State* L) { return (LuaProxyObject*)luaL_checkudata(L, 1, kLuaTilemapClass); }

// luaL_error does not return, so callers can use the result without a null test. The finalizer
// goes through checkMap instead, because an empty proxy is no error there.
LCDTilemap* mapOf(lua_State* L)
{
    LCDTilemap* m = (LCDTilemap*)checkMap(L)->object;
    if (m == nullptr) luaL_error(L, "tilemap has been freed");
    return m;
}

// A 1-based Lua image index as the stored 16-bit one: wraps like Lua's own
// integer arithmetic, so the lowest integer is no overflow.
int storedIndex(lua_Integer index) { return (int)(uint16_t)((lua_Unsigned)index - 1u); }

int tilemapNew(lua_State* L)
{
    // The proxy comes first, with no object: if Lua runs out of memory here, there is no map yet
    // to leak. Should the allocation below fail, the finalizer finds null and frees nothing.
    LuaProxyObject* p = lua_pushObject(L, nullptr, kLuaTilemapClass);
    // Zeroed memory is a valid empty map, with 0 columns, 0 rows and no image table.
    LCDTilemap* m = (LCDTilemap*)vx_calloc(1, sizeof(LCDTilemap));
    if (m == nullptr) return luaL_error(L, "tilemap.new() failed: out of memory");
    p->object = m;
    return 1;
}

int tilemapGc(lua_State* L)
{
    LuaProxyObject* p = checkMap(L);
    if (!lua_infinalizer(L)) return 0;  // only the collector frees
    // The grid's own storage is released before the struct that points to it, and only if this
    // proxy owns the map.
    if (LuaProxyObject_ownsObject(p) && p->object) {
        LCDTilemap_deinit((LCDTilemap*)p->object);
        vx_free(p->object);
    }
    // A later method call on this proxy then raises the "has been freed" error instead of reading
    // released memory.
    p->object = nullptr;
    return 0;
}

int tilemapSetImageTable(lua_State* L)
{
    LCDTilemap* m = mapOf(L);
    LuaProxyObject* t = (LuaProxyObject*)luaL_checkudata(L, 2, kLuaImageTableClass);
    LCDTilemap_setImageTable(m, (LCDBitmapTable*)t->object);
    // Drops extra arguments so that the image table is on top, where lua_setiuservalue takes its
    // value from.
    lua_settop(L, 2);
    lua_setiuservalue(L, 1, 1);
    return 0;
}

int tilemapSetSize(lua_State* L)
{
    LCDTilemap* m = mapOf(L);
    int columns = gfx_trunc(luaL_checknumber(L, 2)), rows = gfx_trunc(luaL_checknumber(L, 3));
    // The grid counts 16 bits each way; the engine keeps the old grid when
    // the size is refused or its arrays cannot be had.
    if (columns < 0 || columns > 0xFFFF) return luaL_argerror(L, 2, "width out of range");
    if (rows < 0 || rows > 0xFFFF) return luaL_argerror(L, 3, "height out of range");
    LCDTilemap_setSize(m, columns, rows);
    // Failure shows only in the grid's size, which is then still the old one.
    if (m->columns != columns || m->rows != rows) return luaL_error(L, "LCDTilemap_setSize() failed: out of memory");
    return 0;
}

int tilemapGetSize(lua_State* L)
{
    LCDTilemap* m = mapOf(L);
    lua_pushinteger(L, m->columns);
    lua_pushinteger(L, m->rows);
    return 2;
}

// A pixel extent up to 65535 x 65535: an integer while it fits Lua's
// integers, else a float.
void pushExtent(lua_State* L, int64_t pixels)
{
    // 65535 x 65535 is 4294836225, above the 2147483647 limit, and so goes out as a float.
    if (pixels <= INT32_MAX) lua_pushinteger(L, (lua_Integer)pixels);
    else lua_pushnumber(L, (lua_Number)pixels);
}

int tilemapGetPixelSize(lua_State* L)
{
    LCDTilemap* m = mapOf(L);
    // Widened before the multiplication, so the product cannot overflow 32 bits.
    pushExtent(L, (int64_t)m->columns * m->tileWidth);
    pushExtent(L, (int64_t)m->rows * m->tileHeight);
    return 2;
}

int tilemapGetTileSize(lua_State* L)
{
    LCDTilemap* m = mapOf(L);
    // The size comes from the first image of the table; with no table, or an empty one, the result
    // is a single nil instead of two numbers.
    LCDBitmap* first = m->imageTable && m->imageTable->count > 0 ? LCDBitmapTable_getBitmap(m->imageTable, 0) : nullptr;
    if (first == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, LCDBitmap_getWidth(first));
    lua_pushinteger(L, LCDBitmap_getHeight(first));
    return 2;
}

int tilemapSetTileAtPosition(lua_State* L)
{
    LCDTilemap* m = mapOf(L);
    int c = gfx_trunc(luaL_checknumber(L, 2)), r = gfx_trunc(luaL_checknumber(L, 3));
    lua_Integer index = luaL_checkinteger(L, 4);
    // Image 1 is stored as 0, and image 0 wraps to 0xFFFF, which makes the cell empty.
    LCDTilemap_setTileAtPosition(m, c - 1, r - 1, storedIndex(index));
    return 0;
}

int tilemapGetTileAtPosition(lua_State* L)
{
    LCDTilemap* m = mapOf(L);
    int c = gfx_trunc(luaL_checknumber(L, 2)), r = gfx_trunc(luaL_checknumber(L, 3));
    int32_t v = LCDTilemap_getTileAtPosition(m, c - 1, r - 1);
    // A negative result or an empty cell gives nil here, unlike getTiles, which returns a number
    // for empty cells as well.
    if (v < 0 || v == kTilemapEmptyTile) lua_pushnil(L);
    else lua_pushinteger(L, v + 1);
    return 1;
}

int tilemapSetTiles(lua_State* L)
{
    LCDTilemap* m = mapOf(L);
    luaL_checktype(L, 2, LUA_TTABLE);
    lua_Integer width = (lua_Integer)gfx_trunc(luaL_checknumber(L, 3));
    if (width < 1) return luaL_error(L, "setTiles() width must be at least 1 (got %d)", (int)width);
    lua_Integer count = (lua_Integer)lua_rawlen(L, 2);
    // Rounds up, so a part-filled last row still gets its cells: 10 tiles at width 4 make (10 + 3)
    // / 4 = 3 rows.
    lua_Integer rows = (count + width - 1) / width;
    LCDTilemap_setSize(m, (int)width, (int)rows);
    // Keys outside the grid or not integers name no cell: skipped.
    lua_Integer cells = (lua_Integer)m->columns * m->rows;
    // The limit above is taken from the map after resizing, not from the arguments, so writes stay
    // inside the grid the engine really has.
    lua_pushnil(L);
    while (lua_next(L, 2)) {
        int isKey = 0, isValue = 0;
        lua_Integer k = lua_tointegerx(L, -2, &isKey);
        lua_Integer v = lua_tointegerx(L, -1, &isValue);
        // The type test keeps out string keys such as "3", which lua_tointegerx would convert.
        // With 4 columns, key 6 goes to column 5 % 4 = 1 and row 5 / 4 = 1, counted from 0.
        if (lua_type(L, -2) == LUA_TNUMBER && isKey && isValue && k >= 1 && k <= cells && m->columns > 0)
            LCDTilemap_setTileAtPosition(m, (int)((k - 1) % m->columns), (int)((k - 1) / m->columns),
                                         storedIndex(v));
        lua_pop(L, 1);
    }
    return 0;
}

int tilemapGetTiles(lua_State* L)
{
    LCDTilemap* m = mapOf(L);
    int n = m->columns * m->rows;
    lua_createtable(L, n, 0);
    // A map without a tile array gives an empty table. Cells come out row by row and the width
    // follows as second result, the order in which setTiles takes them.
    for (int i = 0; i < n && m->tiles; i++) {
        lua_pushinteger(L, (lua_Integer)m->tiles[i] + 1);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushinteger(L, m->columns);
    return 2;
}

int drawMap(lua_State* L, int ignoreOffset)
{
    LCDTilemap* m = mapOf(L);
    int x = gfx_trunc(luaL_checknumber(L, 2)), y = gfx_trunc(luaL_checknumber(L, 3));
    LCDFrame* f = gfx_frame();
    int mode = gfx_getImageDrawMode();
    int ox = f->drawOffsetX, oy = f->drawOffsetY;
    bool hasSource = false;
    float sx = 0, sy = 0, sw = 0, sh = 0;
    // The Lua arguments are all read before the frame is touched, so a bad one cannot leave a
    // changed clip or offset behind.
    if (lua_gettop(L) >= 4) hasSource = lua_spriteReadRect(L, 4, &sx, &sy, &sw, &sh) != 0;
    LCDIntRect saved = LCDFrame_getScreenClipRect(f);
    if (hasSource) {
        int isx = gfx_trunc(sx), isy = gfx_trunc(sy), isw = gfx_trunc(sw), ish = gfx_trunc(sh);
        // The clip is in screen coordinates, so the draw offset is added by hand here, unless it
        // is to be ignored.
        int cx = x + (ignoreOffset ? 0 : ox), cy = y + (ignoreOffset ? 0 : oy);
        // Intersected with the present clip so that a source rectangle can narrow the drawing area
        // but not widen it.
        LCDFrame_setScreenClipRect(f, LCDIntRect_intersect(saved, LCDIntRect_make(cx, cx + isw, cy, cy + ish)));
        // Shifts the map so that the source's corner lands on the requested point: source (32, 16,
        // 64, 48) drawn at (100, 50) puts the map's origin at (68, 34) and, without an offset,
        // clips to x 100 to 164 and y 50 to 98.
        x -= isx;
        y -= isy;
    }
    if (ignoreOffset) f->drawOffsetX = f->drawOffsetY = 0;
    LCD_drawTilemap(f, m, x, y, (LCDDrawMode)mode);
    // Offset and clip belong to the shared frame and must be put back for whatever draws next.
    f->drawOffsetX = ox;
    f->drawOffsetY = oy;
    if (hasSource) LCDFrame_setScreenClipRect(f, saved);
    return 0;
}

int tilemapDraw(lua_State* L) { return drawMap(L, 0); }
int tilemapDrawIgnoringOffset(lua_State* L) { return drawMap(L, 1); }

int tilemapGetCollisionRects(lua_State* L)
{
    LCDTilemap* m = mapOf(L);
    // Tested before lua_settop, which fills a missing argument with nil; without a list the result
    // is an empty table.
    bool haveList = lua_type(L, 2) == LUA_TTABLE;
    lua_settop(L, 2);
    lua_newtable(L);
    if (!haveList) return 1;
    int out = lua_gettop(L);
    lua_Integer n = (lua_Integer)lua_rawlen(L, 2);
    // Stored indexes have 16 bits, so a list needs no more entries than this; the cap also bounds
    // the allocation, which has one extra place for the empty cell.
    if (n > 0xFFFF) n = 0xFFFF;
    int32_t* empty = (int32_t*)vx_malloc((size_t)(n + 1) * sizeof(int32_t));
    if (empty == nullptr) return luaL_error(L, "getCollisionRects() failed: out of memory");
    int count = 0;
    empty[count++] = kTilemapEmptyTile;
    // None of the Lua calls in this loop raises an error, so the buffer always reaches its
    // vx_free. Entries that are not integers are skipped, leaving count below n + 1.
    for (lua_Integer i = 1; i <= n; i++) {
        lua_rawgeti(L, 2, i);
        int isInt = 0;
        lua_Integer v = lua_tointegerx(L, -1, &isInt);
        lua_pop(L, 1);
        if (isInt) empty[count++] = storedIndex(v);
    }
    PointArray rects;
    PointArray_init(&rects, 8);
    LCDTilemap_getCollisionRects(m, empty, count, &rects);
    vx_free(empty);
    // Copied out before any Lua allocation: a memory error must not leak the array.
    uint32_t total = rects.count;
    // Four floats for each rectangle: x, y, width and height. With no rectangles nothing is
    // allocated, and the null pointer is then not an error.
    float* flat = total ? (float*)vx_malloc((size_t)total * 4 * sizeof(float)) : nullptr;
    for (uint32_t i = 0; flat && i < total; i++) memcpy(flat + 4 * i, &rects.items[i], 4 * sizeof(float));
    PointArray_deinit(&rects);
    if (total && flat == nullptr) return luaL_error(L, "getCollisionRects() failed: out of memory");
    // Frees the copy when the scope is left, after the loop below has pushed its last rectangle.
    struct Free {
        float* p;
        ~Free() { vx_free(p); }
    } release{flat};
    for (uint32_t i = 0; i < total; i++) {
        lua_pushRect(L, flat[4 * i], flat[4 * i + 1], flat[4 * i + 2], flat[4 * i + 3]);
        lua_rawseti(L, out, (lua_Integer)i + 1);
    }
    return 1;
}

}  // namespace

// Lists the finalizer beside the script methods, since both belong to the same class; the null
// entry ends the list.
const luaL_Reg lua_tilemapFunctions[] = {
    {"__gc", tilemapGc, 0},
    {"new", tilemapNew, 0},
    {"setImageTable", tilemapSetImageTable, 0},
    {"setSize", tilemapSetSize, 0},
    {"getSize", tilemapGetSize, 0},
    {"setTileAtPosition", tilemapSetTileAtPosition, 0},
    {"getTileAtPosition", tilemapGetTileAtPosition, 0},
    {"setTiles", tilemapSetTiles, 0},
    {"getTiles", tilemapGetTiles, 0},
    {"getPixelSize", tilemapGetPixelSize, 0},
    {"getTileSize", tilemapGetTileSize, 0},
    {"draw", tilemapDraw, 0},
    {"drawIgnoringOffset", tilemapDrawIgnoringOffset, 0},
    {"getCollisionRects", tilemapGetCollisionRects, 0},
    {nullptr, nullptr, 0},
};
