// vantorix.graphics.imagetable: proxies around one LCDBitmapTable block.
// User value 1 is the count; user value 2 a table holding, under 1..count,
// the image objects handed out for entries and, under count+1..2 count, the
// images stored with setImage (whose planes the entries point into). An
// entry's image keeps the table object alive through its own user value 1.
#include "luahost/lua_file.h"
#include "luahost/lua_graphics_internal.h"

#include <string.h>

#include "foundation/asset_reader.h"
#include "foundation/read_error.h"
#include "graphics/LCDBitmapTable.h"
#include "luahost/lua_host.h"

namespace {

// Gives Lua a grid of images that can be created blank, read from a file, indexed, overwritten
// entry by entry and drawn. Methods reach the native block through the proxy at stack index 1, and
// a null block is treated as an empty table. Reads are bounded by the block's own count, while
// setImage and load work from the count kept in Lua. Entry images and stored images are anchored
// in the holder table, so their lifetimes are left to the Lua collector.
LuaGraphicsState& S = luaGraphicsState;

LuaProxyObject* checkTable(lua_State* L) { return (LuaProxyObject*)luaL_checkudata(L, 1, kLuaImageTableClass); }
LCDBitmapTable* tableOf(lua_State* L) { return (LCDBitmapTable*)checkTable(L)->object; }

// The size is shifted left by one to leave the low bit for the ownership flag, so a size of 100 is
// stored as 200 before the flag is added. User value 2 is left unset here, since pushHolder makes
// it when first needed.
LuaProxyObject* pushTable(lua_State* L, LCDBitmapTable* t, int size, bool owned)
{
    LuaProxyObject* p = lua_pushObjectWithUservalues(L, t, kLuaImageTableClass, 0);
    p->sizeAndOwnership = ((uint32_t)size << 1) | (owned ? kLuaProxyOwned : 0);
    lua_pushinteger(L, t ? t->count : 0);
    lua_setiuservalue(L, -2, 1);
    return p;
}

// Reads user value 1 of whatever is at index 1 without checking its class, so callers run
// checkTable or tableOf first.
lua_Integer countOf(lua_State* L)
{
    lua_getiuservalue(L, 1, 1);
    if (!lua_isnumber(L, -1)) luaL_error(L, "table's image count value isn't a number");
    lua_Integer n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return n;
}

// Pushes user value 2 of the table object at 1, creating it on first need.
void pushHolder(lua_State* L)
{
    // Both paths leave exactly one new value, the holder, on the stack; the copy pushed below is
    // consumed by lua_setiuservalue.
    if (lua_getiuservalue(L, 1, 2) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, 1, 2);
}

// Whole rows of the grid. A table with no cells across (made with count 0,
// a fractional count or new(n, 0)) has no rows rather than a division by 0.
int rowsOf(const LCDBitmapTable* t) { return t->columns > 0 ? t->count / t->columns : 0; }

// Both dimensions must be 0xFFFF for an entry to count as empty; one alone does not.
bool isEmptyEntry(const LCDBitmap* b) { return b == nullptr || (b->width == 0xFFFF && b->height == 0xFFFF); }

// Pushes the image object of entry n (1-based) or returns 0.
int pushEntry(lua_State* L, lua_Integer n)
{
    LCDBitmapTable* t = tableOf(L);
    if (t == nullptr || n < 1 || n > t->count) return 0;
    LCDBitmap* b = LCDBitmapTable_getBitmap(t, (int)(n - 1));
    if (isEmptyEntry(b)) return 0;
    pushHolder(L);
    // An entry that was handed out before yields the same image object again, so repeated reads
    // compare equal in Lua.
    if (lua_rawgeti(L, -1, n) == LUA_TUSERDATA) return 1;
    lua_pop(L, 1);
    LuaProxyObject* p = lua_pushObjectWithUservalues(L, b, kLuaImageClass, 0);
    // Not owned: the table block frees its entries.
    p->sizeAndOwnership = (uint32_t)LCDBitmapTable_entrySize(t, (int)(n - 1)) << 1;
    lua_cacheObject(L, b);
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1);
    lua_pushvalue(L, -1);
    // The holder is at -3 and the copy on top is popped, which leaves the image itself as the
    // result.
    lua_rawseti(L, -3, n);
    return 1;
}

int tableNew(lua_State* L)
{
    // The type is tested exactly, so a numeric string such as "12" is taken as a path and not as a
    // count.
    if (lua_type(L, 1) == LUA_TNUMBER) {
        lua_Integer count = lua_tointegerx(L, 1, nullptr);  // a fraction gives 0
        lua_Integer columns = luaL_optinteger(L, 2, count);
        lua_Integer cellBytes = luaL_optinteger(L, 3, 16);
        // The ranges are checked while the values are still lua_Integer, before the casts to int
        // could cut them.
        if (count < 0 || count > 0xFFFF) return luaL_argerror(L, 1, "image count out of range");
        if (columns < 0 || columns > 0xFFFF) return luaL_argerror(L, 2, "column count out of range");
        if (cellBytes < 0 || cellBytes > 0x1000000) return luaL_argerror(L, 3, "cell size out of range");
        LCDBitmapTable* t = emptyLCDBitmapTable((int)count, (int)columns, (int)cellBytes);
        if (t == nullptr) return luaL_error(L, "emptyLCDBitmapTable() failed: out of memory");
        pushTable(L, t, LCDBitmapTable_size(t), true);
        return 1;
    }
    if (lua_type(L, 1) == LUA_TSTRING) {
        const char* path = lua_checkPath(L, 1);
        // An import of another class does not raise here; it is dropped by the lua_settop and the
        // path is loaded as data.
        if (lua_findImport(L, path) == LUA_TUSERDATA && luaL_testudata(L, -1, kLuaImageTableClass)) return 1;
        lua_settop(L, 1);
        vx_clearReadError();
        int size = 0;
        void* block = vx_loadDataAtPath(path, kAssetImageTable, &size);
        // If the full name fails, the part before the first "-table-" is tried: "hero-table-16-16"
        // is retried as "hero".
        const char* cut = strstr(path, "-table-");
        if (block == nullptr && cut != nullptr) {
            lua_pushlstring(L, path, (size_t)(cut - path));
            block = vx_loadDataAtPath(lua_tostring(L, -1), kAssetImageTable, &size);
            lua_pop(L, 1);
        }
        if (block == nullptr) {
            lua_pushnil(L);
            const char* why = vx_getReadError();
            lua_pushstring(L, why ? why : "unknown error");
            return 2;
        }
        LCDBitmapTable* t = (LCDBitmapTable*)block;
        pushTable(L, t, LCDBitmapTable_size(t), true);
        return 1;
    }
    return luaL_error(L, "vantorix.graphics.imagetable.new() expects an image count and image size or a file name");
}

int tableLoad(lua_State* L)
{
    LCDBitmapTable* t = tableOf(L);
    const char* path = lua_checkPath(L, 2);
    if (lua_findImport(L, path) != LUA_TNIL)
        return luaL_error(L, "the image table at %s was imported into main.vxz, so it can't be loaded from disk",
                          path);
    lua_settop(L, 2);
    // The count in Lua is passed as the limit for the load, and is replaced by the number loaded
    // only on success, so a failed load leaves it unchanged.
    lua_Integer limit = countOf(L);
    vx_clearReadError();
    int loaded = t ? loadImageIntoBuffer(path, t, (int)limit) : 0;
    const char* cut = strstr(path, "-table-");
    if (loaded == 0 && t != nullptr && cut != nullptr) {
        lua_pushlstring(L, path, (size_t)(cut - path));
        loaded = loadImageIntoBuffer(lua_tostring(L, -1), t, (int)limit);
        lua_pop(L, 1);
    }
    if (loaded == 0) {
        // Failure gives false and a reason here, whereas new gives nil and a reason.
        lua_pushboolean(L, 0);
        const char* why = vx_getReadError();
        lua_pushstring(L, why ? why : "unknown error");
        return 2;
    }
    lua_pushinteger(L, loaded);
    lua_setiuservalue(L, 1, 1);
    lua_pushboolean(L, 1);
    return 1;
}

int tableGetLength(lua_State* L)
{
    // The class check must come first because countOf does not make it.
    checkTable(L);
    lua_pushinteger(L, countOf(L));
    return 1;
}

int tableGetSize(lua_State* L)
{
    LCDBitmapTable* t = tableOf(L);
    if (t == nullptr) {
        lua_pushinteger(L, 0);
        lua_pushinteger(L, 0);
        return 2;
    }
    lua_pushinteger(L, t->columns);
    lua_pushinteger(L, rowsOf(t));
    return 2;
}

int tableGetImage(lua_State* L)
{
    LCDBitmapTable* t = tableOf(L);
    lua_Integer n = luaL_checkinteger(L, 2);
    if (!lua_isnoneornil(L, 3)) {
        lua_Integer y = luaL_checkinteger(L, 3);
        if (t == nullptr) return 0;
        // Without the column check, x = 5 in a table 4 across would run on into the next row. With
        // 10 entries and 4 columns there are 2 whole rows, so entries 9 and 10 can be reached only
        // by their single index.
        if (n < 1 || n > t->columns || y < 1 || y > rowsOf(t)) return 0;
        // With 4 columns, x = 2 and y = 2 give entry 2 + 4 * 1 = 6.
        n += (lua_Integer)t->columns * (y - 1);
    }
    return pushEntry(L, n);
}

int tableIndex(lua_State* L)
{
    // Metatable names are looked up first, so method calls resolve before the key is tried as an
    // entry number.
    if (lua_indexFromMetatable(L)) return 1;
    if (lua_type(L, 2) == LUA_TNUMBER) {
        int integral = 0;
        lua_Integer n = lua_tointegerx(L, 2, &integral);
        // A float with a whole value such as 2.0 also selects an entry, while 2.5 falls through to
        // nil.
        if (integral) return pushEntry(L, n);
    }
    lua_pushnil(L);
    return 1;
}

int tableSetImage(lua_State* L)
{
    LCDBitmapTable* t = tableOf(L);
    lua_Integer n = luaL_checkinteger(L, 2);
    LCDBitmap* b = lua_checkImage(L, 3);
    lua_Integer count = countOf(L);
    if (n < 1 || n > count) return luaL_error(L, "invalid index %d: table count is %d", (int)n, (int)count);
    if (t == nullptr || b == nullptr || !LCDBitmapTable_setBitmap(t, (int)(n - 1), b)) return 0;
    pushHolder(L);
    lua_pushvalue(L, 3);
    // With a count of 4, the image stored at entry 2 goes in slot 6, apart from slot 2 where
    // pushEntry keeps its proxy. This reference stops the collector from freeing planes the entry
    // still uses.
    lua_rawseti(L, -2, n + count);
    return 0;
}

int tableDrawImage(lua_State* L)
{
    LCDBitmapTable* t = tableOf(L);
    lua_Integer n = luaL_checkinteger(L, 2);
    int x = gfx_round(luaL_checknumber(L, 3)), y = gfx_round(luaL_checknumber(L, 4));
    int flip = gfx_flipArgument(L, 5);
    // An index out of range or an empty entry draws nothing and raises no error, unlike setImage,
    // which raises for a bad index.
    if (t == nullptr || n < 1 || n > t->count) return 0;
    LCDBitmap* b = LCDBitmapTable_getBitmap(t, (int)(n - 1));
    if (isEmptyEntry(b)) return 0;
    LCD_drawBitmap(gfx_frame(), b, x, y, (LCDDrawMode)S.imageDrawMode, (LCDImageFlip)flip, 0);
    return 0;
}

int tableGc(lua_State* L)
{
    LuaProxyObject* p = checkTable(L);
    if (!lua_infinalizer(L)) return 0;  // tile maps may hold it: only the collector frees
    if (LuaProxyObject_ownsObject(p) && p->object != nullptr) LCDBitmapTable_free((LCDBitmapTable*)p->object);
    // Cleared so that a later use of the proxy finds a null block instead of freed memory.
    p->object = nullptr;
    return 0;
}

}  // namespace

// Ownership passes to the Lua object, whose finalizer frees the table, so the caller must not free
// it afterwards.
extern "C" void lua_pushImageTable(lua_State* L, LCDBitmapTable* table, int size)
{
    pushTable(L, table, size, true);
}

// Assignment by index and setImage share one function, so t[n] = image follows the same range
// check and anchoring.
const luaL_Reg gfx_imageTableFunctions[] = {
    {"__gc", tableGc, 0},
    {"__index", tableIndex, 0},
    {"__newindex", tableSetImage, 0},
    {"__len", tableGetLength, 0},
    {"new", tableNew, 0},
    {"load", tableLoad, 0},
    {"getImage", tableGetImage, 0},
    {"setImage", tableSetImage, 0},
    {"getSize", tableGetSize, 0},
    {"getLength", tableGetLength, 0},
    {"drawImage", tableDrawImage, 0},
    {nullptr, nullptr, 0},
};
