// vantorix.graphics.sprite: a Lua sprite is a table (so games add fields and
// subclass it) whose `_sprite` proxy holds the VUVEdadov. The table's __gc
// frees the sprite; while displayed, the all-sprites table keeps it alive.
// This file holds creation, copying, the callbacks into Lua, the display list
// class functions, flags, and the registration of the sprite classes.
#include "luahost/lua_sprite_internal.h"

#include <math.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "graphics/LCDFrame.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_class.h"
#include "luahost/lua_geometry.h"
#include "luahost/lua_graphics_internal.h"
#include "luahost/lua_host.h"
#include "luahost/vc_sprite.h"

// Ties each Lua sprite table to an engine sprite record through a proxy, in both directions. Calls
// from Lua go from table to proxy to record through lua_checkSprite; engine callbacks go from
// record through the object cache to the proxy and its table. The display list, the collision
// world and the deferred frees are shared through this one struct, whose walking count decides
// whether a dead sprite is freed now or queued. lua_registerSpriteAPI has to run before sprites
// are made, since it records the metatable that toProxy compares with. lua_resetSpriteGlobals
// returns the struct to these starting values.
LuaSpriteGlobals lua_spriteGlobals = {nullptr, nullptr, nullptr, 0, LUA_NOREF, 0, 0, 0, 0, nullptr, 0, 0};

// Set during registration. The registry keeps the metatable itself alive, so the address stays
// good for as long as that Lua state is open.
const void* lua_spriteProxyMetatable = nullptr;
const void* lua_collisionInfoMetatable = nullptr;

namespace {

// A reference, so assigning to G in lua_resetSpriteGlobals overwrites the shared struct itself.
LuaSpriteGlobals& G = lua_spriteGlobals;

// One read: every callback and collision looks its sprites up through here.
LuaSpriteProxy* toProxy(lua_State* L, int index)
{
    return (LuaSpriteProxy*)lua_touserdataof(L, index, lua_spriteProxyMetatable);
}

// Accepts fractions and cuts them off, where luaL_checkinteger would raise on 2.5.
int toInt(lua_State* L, int i) { return gfx_trunc(luaL_checknumber(L, i)); }

// Whole pixels covering the rect: origin down, extent up.
LCDIntRect coveringRect(float x, float y, float w, float h)
{
    int ix = gfx_floor(x), iy = gfx_floor(y);
    int iw = gfx_trunc(ceilf(w)), ih = gfx_trunc(ceilf(h));
    // LCDIntRect_make takes both x edges and then both y edges. For x = -1.5 and w = 2.2 the edges
    // are -2 and 1; clipRect below gives -1 and 2 for the same input.
    return LCDIntRect_make(ix, ix + iw, iy, iy + ih);
}

// Clip rects: origin toward zero, extent up.
LCDIntRect clipRect(float x, float y, float w, float h)
{
    int ix = gfx_trunc(x), iy = gfx_trunc(y);
    int iw = gfx_trunc(ceilf(w)), ih = gfx_trunc(ceilf(h));
    return LCDIntRect_make(ix, ix + iw, iy, iy + ih);
}

// Restores a frame's draw offset however the Lua draw function ends.
struct OffsetRestore {
    LCDFrame* frame;
    int x, y;
    ~OffsetRestore()
    {
        frame->drawOffsetX = x;
        frame->drawOffsetY = y;
    }
};

// ---- creation and collection ----

int spriteNew(lua_State* L)
{
    // Allows both sprite.new(image) and sprite:new(image). A table in first place is taken as the
    // class and dropped, so the image or tile map is always argument 1 from here on.
    if (lua_type(L, 1) == LUA_TTABLE) lua_remove(L, 1);
    lua_newSprite(L, 1);
    lua_pop(L, 1);  // the proxy; the table is on top
    return 1;
}

int spriteCopy(lua_State* L)
{
    // Swaps the table at index 1 for its proxy, which is the form lua_copySprite expects.
    lua_checkSprite(L, 1);
    lua_copySprite(L, 1);
    lua_pop(L, 1);
    return 1;
}

}  // namespace

static void releaseSprite(VUVEdadov* s)
{
    // The record leaves the list and the world before its memory goes, so neither is left pointing
    // at it.
    if (s->displayList) LCDDisplayList_removeSprite(s->displayList, s);
    if (G.world) collisionWorld_removeSprite(G.world, s);
    VUVEdadov_deinit(s);
    vx_free(s);
}

void lua_finalizeSprite(VUVEdadov* s)
{
    // With no walk running, nobody can be holding the pointer and the record is freed at once.
    if (G.walking == 0) {
        releaseSprite(s);
        return;
    }
    // A walk over the display list or the collision world may hold this
    // pointer: the sprite goes when the walk ends and until then shows
    // nothing, updates nothing and answers no collision.
    s->updateFunction = nullptr;
    s->collisionResponse = nullptr;
    s->content = nullptr;
    s->flags &= (uint16_t)~(kSpriteUpdatesEnabled | kSpriteVisible | kSpriteKindMask);
    if (G.pendingCount == G.pendingCapacity) {
        // Capacity starts at 16 and doubles, so a long run of deferred frees reallocates rarely.
        int cap = G.pendingCapacity ? G.pendingCapacity * 2 : 16;
        // The result goes into a separate variable because a failed realloc leaves the old array
        // valid, with its queued sprites still in it.
        void* grown = vx_realloc(G.pendingFree, (size_t)cap * sizeof(VUVEdadov*));
        if (grown == nullptr) {
            // Better an inert sprite left behind than a freed one in use.
            platform_logWarning("sprite: out of memory deferring a free");
            return;
        }
        G.pendingFree = (VUVEdadov**)grown;
        G.pendingCapacity = cap;
    }
    G.pendingFree[G.pendingCount++] = s;
}

namespace {

int spriteGc(lua_State* L)
{
    // Called by hand, the sprite may still be in the display list or a
    // collision world: only the collector finalizes it.
    if (lua_type(L, 1) != LUA_TTABLE || !lua_infinalizer(L)) return 0;
    // A raw read looks only at this table. An ordinary lookup could follow __index to a parent and
    // find another sprite's proxy.
    lua_pushliteral(L, "_sprite");
    lua_rawget(L, 1);
    LuaSpriteProxy* p = toProxy(L, -1);
    if (p == nullptr || p->header.object == nullptr) return 0;
    VUVEdadov* s = LuaSpriteProxy_sprite(p);
    // A later sprite or image at this address must not find this proxy.
    lua_pushnil(L);
    lua_cacheObject(L, s);
    lua_pop(L, 1);
    // Cleared before the record is finalized, so a script that still reaches the table gets
    // "sprite has been freed" instead of a stale pointer.
    p->header.object = nullptr;
    lua_finalizeSprite(s);
    return 0;
}

// ---- display list ----

int spriteAdd(lua_State* L)
{
    lua_addSpriteToList(lua_checkSpriteArg(L, 1));
    return 0;
}

int spriteRemove(lua_State* L)
{
    // The sprite is taken from the last argument, which serves s:remove(), sprite.removeSprite(s)
    // and sprite:removeSprite(s) alike. With no arguments, index 1 is checked and raises the type
    // error.
    int top = lua_gettop(L);
    lua_removeSpriteFromList(lua_checkSpriteArg(L, top > 0 ? top : 1));
    return 0;
}

int spriteRemoveSprites(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    for (lua_Integer i = 1;; i++) {
        // Stops at the first nil, so entries after a hole in the array are not visited.
        if (lua_rawgeti(L, 1, i) == LUA_TNIL) break;
        // lua_checkSpriteArg replaces the stack slot with the proxy, not the array entry, so the
        // caller's table is unchanged and one pop balances the loop.
        lua_removeSpriteFromList(lua_checkSpriteArg(L, lua_gettop(L)));
        lua_pop(L, 1);
    }
    return 0;
}

int spriteRemoveAll(lua_State*)
{
    vc_sprite_removeAllSprites();
    return 0;
}

int spriteCount(lua_State* L)
{
    lua_pushinteger(L, vc_sprite_getSpriteCount());
    return 1;
}

int spriteGetAll(lua_State* L)
{
    LCDDisplayList* list = G.displayList;
    lua_createtable(L, list ? list->count : 0, 0);
    if (list == nullptr) return 1;
    // Filling the table can allocate and so run the collector in the middle of the loop. The walk
    // object has to stay in scope until the last link has been followed.
    LuaSpriteWalk walk;
    lua_Integer i = 1;
    // Follows the links upward, so the lowest sprite gets index 1.
    for (VUVEdadov* s = list->bottom; s; s = s->above, i++) {
        lua_pushSpriteTable(L, s);
        lua_rawseti(L, -2, i);
    }
    return 1;
}

int spriteSetAlwaysRedraw(lua_State* L)
{
    vc_sprite_setAlwaysRedraw(lua_toboolean(L, 1));
    return 0;
}

int spriteGetAlwaysRedraw(lua_State* L)
{
    LCDDisplayList* list = lua_spriteDisplayList();
    lua_pushboolean(L, list ? LCDDisplayList_getAlwaysRedraw(list) : 0);
    return 1;
}

int spriteAddDirtyRect(lua_State* L)
{
    float x = luaL_checknumber(L, 1), y = luaL_checknumber(L, 2);
    float w = luaL_checknumber(L, 3), h = luaL_checknumber(L, 4);
    vc_sprite_addDirtyRect(coveringRect(x, y, w, h));
    return 0;
}

int spriteMarkDirty(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    // Only a truly absent argument marks the whole sprite; an explicit nil matches none of the
    // branches and marks nothing.
    if (lua_isnone(L, 2)) {
        VUVEdadov_markDirty(s);
    } else if (lua_isnumber(L, 2)) {
        LCDIntRect r = coveringRect(luaL_checknumber(L, 2), luaL_checknumber(L, 3), luaL_checknumber(L, 4),
                                    luaL_checknumber(L, 5));
        // LCDIntRect stores edges while LCDRect stores a size, hence the subtractions. Numbers are
        // rounded to whole pixels first, whereas a rect object below is passed on as it is.
        VUVEdadov_markDirtyRect(s, LCDRect{(float)r.minx, (float)r.miny, (float)(r.maxx - r.minx),
                                           (float)(r.maxy - r.miny)});
    } else if (luaL_testudata(L, 2, kLuaRectClass)) {
        LuaRect* r = lua_checkRect(L, 2);
        VUVEdadov_markDirtyRect(s, LCDRect{r->x, r->y, r->width, r->height});
    }
    return 0;
}

int spriteSetClipRectsInRange(lua_State* L)
{
    float x, y, w, h;
    int next;
    // Two forms are accepted: four numbers or one rect object, each followed by the two z bounds.
    // `next` is the index of the first bound, 5 or 2. A call with too few arguments returns
    // without effect.
    if (lua_isnumber(L, 1)) {
        if (lua_gettop(L) < 6) return 0;
        x = luaL_checknumber(L, 1), y = luaL_checknumber(L, 2), w = luaL_checknumber(L, 3), h = luaL_checknumber(L, 4);
        next = 5;
    } else {
        if (lua_gettop(L) < 3) return 0;
        LuaRect* r = lua_checkRect(L, 1);
        x = r->x, y = r->y, w = r->width, h = r->height;
        next = 2;
    }
    vc_sprite_setClipRectsInRange(clipRect(x, y, w, h), toInt(L, next), toInt(L, next + 1));
    return 0;
}

int spriteClearClipRectsInRange(lua_State* L)
{
    if (lua_gettop(L) < 2) return 0;
    vc_sprite_clearClipRectsInRange(toInt(L, 1), toInt(L, 2));
    return 0;
}

int spriteSetZIndex(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    int z = gfx_trunc(luaL_checknumber(L, 2));
    // Checked before the cast to 16 bits, which would otherwise turn 40000 into -25536. The
    // fraction is already gone, so 32767.9 passes as 32767.
    if (z < -32768 || z > 32767) return luaL_error(L, "sprite z index must be between -32768 and 32767");
    vc_sprite_setZIndex(s, (int16_t)z);
    return 0;
}

int spriteGetZIndex(lua_State* L)
{
    lua_pushinteger(L, lua_checkSpriteArg(L, 1)->zIndex);
    return 1;
}

// ---- flags and simple properties ----

int pushFlag(lua_State* L, uint16_t bit)
{
    lua_pushboolean(L, (lua_checkSpriteArg(L, 1)->flags & bit) != 0);
    return 1;
}

int spriteSetVisible(lua_State* L)
{
    // Lua truth decides: a missing argument hides the sprite and 0 shows it.
    VUVEdadov_setVisible(lua_checkSpriteArg(L, 1), lua_toboolean(L, 2));
    return 0;
}
int spriteIsVisible(lua_State* L) { return pushFlag(L, kSpriteVisible); }

int spriteSetOpaque(lua_State* L)
{
    VUVEdadov_setOpaque(lua_checkSpriteArg(L, 1), lua_toboolean(L, 2));
    return 0;
}
int spriteIsOpaque(lua_State* L) { return pushFlag(L, kSpriteOpaque); }

int spriteSetUpdatesEnabled(lua_State* L)
{
    VUVEdadov_setUpdatesEnabled(lua_checkSpriteArg(L, 1), lua_toboolean(L, 2));
    return 0;
}
int spriteUpdatesEnabled(lua_State* L) { return pushFlag(L, kSpriteUpdatesEnabled); }

int spriteSetIgnoresDrawOffset(lua_State* L)
{
    VUVEdadov_setIgnoresDrawOffset(lua_checkSpriteArg(L, 1), lua_toboolean(L, 2));
    return 0;
}

int spriteSetRedrawsOnImageChange(lua_State* L)
{
    VUVEdadov_setRedrawOnBitmapChange(lua_checkSpriteArg(L, 1), lua_toboolean(L, 2));
    return 0;
}

int spriteSetImageDrawMode(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    // Tested with lua_type because lua_isstring is also true for numbers. Strings are looked up by
    // name; anything else must convert to an integer or raises.
    int mode = lua_type(L, 2) == LUA_TSTRING ? gfx_drawModeFromName(lua_tostring(L, 2)) : (int)luaL_checkinteger(L, 2);
    VUVEdadov_setBitmapDrawMode(s, mode);
    return 0;
}

int spriteSetTag(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    // The cast keeps the low eight bits, so 300 is stored as 44.
    VUVEdadov_setTag(s, (uint8_t)luaL_checkinteger(L, 2));
    return 0;
}

int spriteGetTag(lua_State* L)
{
    lua_pushinteger(L, VUVEdadov_getTag(lua_checkSpriteArg(L, 1)));
    return 1;
}

int spriteSetClipRect(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    if (lua_isnoneornil(L, 2)) {
        VUVEdadov_clearClipRect(s);
        return 0;
    }
    float x, y, w, h;
    // lua_spriteReadRect returns 0 without raising when it does not recognize the value, so
    // lua_checkRect gets the final say on the argument.
    if (!lua_spriteReadRect(L, 2, &x, &y, &w, &h)) {
        LuaRect* r = lua_checkRect(L, 2);
        x = r->x, y = r->y, w = r->width, h = r->height;
    }
    VUVEdadov_setClipRect(s, clipRect(x, y, w, h));
    return 0;
}

int spriteClearClipRect(lua_State* L)
{
    VUVEdadov_clearClipRect(lua_checkSpriteArg(L, 1));
    return 0;
}

// These become the fields that sprite tables inherit. A sprite without its own update therefore
// finds lua_spriteClassUpdate under that name, a case callSpriteUpdate has to recognize.
const luaL_Reg kSpriteFunctions[] = {
    {"__gc", spriteGc, 0},
    {"new", spriteNew, 0},
    {"copy", spriteCopy, 0},
    {"addSprite", spriteAdd, 0},
    {"add", spriteAdd, 0},
    {"removeSprite", spriteRemove, 0},
    {"remove", spriteRemove, 0},
    {"getAllSprites", spriteGetAll, 0},
    {"setAlwaysRedraw", spriteSetAlwaysRedraw, 0},
    {"getAlwaysRedraw", spriteGetAlwaysRedraw, 0},
    {"setClipRectsInRange", spriteSetClipRectsInRange, 0},
    {"clearClipRectsInRange", spriteClearClipRectsInRange, 0},
    {"addDirtyRect", spriteAddDirtyRect, 0},
    {"markDirty", spriteMarkDirty, 0},
    {"spriteCount", spriteCount, 0},
    {"update", lua_spriteClassUpdate, 0},
    {"updatesEnabled", spriteUpdatesEnabled, 0},
    {"setUpdatesEnabled", spriteSetUpdatesEnabled, 0},
    {"setClipRect", spriteSetClipRect, 0},
    {"clearClipRect", spriteClearClipRect, 0},
    {"setIgnoresDrawOffset", spriteSetIgnoresDrawOffset, 0},
    {"setImageDrawMode", spriteSetImageDrawMode, 0},
    {"setRedrawsOnImageChange", spriteSetRedrawsOnImageChange, 0},
    {"setOpaque", spriteSetOpaque, 0},
    {"isOpaque", spriteIsOpaque, 0},
    {"removeAll", spriteRemoveAll, 0},
    {"removeSprites", spriteRemoveSprites, 0},
    {"setTag", spriteSetTag, 0},
    {"getTag", spriteGetTag, 0},
    {"isVisible", spriteIsVisible, 0},
    {"setVisible", spriteSetVisible, 0},
    {"setZIndex", spriteSetZIndex, 0},
    {"getZIndex", spriteGetZIndex, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

// ---- shared helpers ----

int lua_spriteReadXY(lua_State* L, int i, float* x, float* y)
{
    // The flag is needed because 0 is both a valid coordinate and what lua_tonumberx returns on
    // failure. Once x is a number, y must be one too or the call raises. With neither a number nor
    // a point, the result is 0 and the outputs are untouched.
    int isNumber = 0;
    lua_Number n = lua_tonumberx(L, i, &isNumber);
    if (isNumber) {
        *x = n;
        *y = luaL_checknumber(L, i + 1);
        return 1;
    }
    if (luaL_testudata(L, i, kLuaPointClass)) {
        LuaPoint* p = lua_checkPoint(L, i);
        *x = p->x;
        *y = p->y;
        return 1;
    }
    return 0;
}

// Same contract as lua_spriteReadXY: 1 when the outputs were filled, 0 with them untouched when
// the value is neither a number nor a rect, and an error if x is a number but a later one is not.
int lua_spriteReadRect(lua_State* L, int i, float* x, float* y, float* w, float* h)
{
    if (lua_isnumber(L, i)) {
        *x = luaL_checknumber(L, i);
        *y = luaL_checknumber(L, i + 1);
        *w = luaL_checknumber(L, i + 2);
        *h = luaL_checknumber(L, i + 3);
        return 1;
    }
    if (luaL_testudata(L, i, kLuaRectClass)) {
        LuaRect* r = lua_checkRect(L, i);
        *x = r->x, *y = r->y, *w = r->width, *h = r->height;
        return 1;
    }
    return 0;
}

LCDDisplayList* lua_spriteDisplayList(void)
{
    // Fetched on first use and then remembered. Without a screen frame the result stays null and
    // the next call tries again, so callers have to handle null.
    if (G.displayList == nullptr) {
        LCDFrame* screen = gfx_getScreenFrame();
        if (screen) G.displayList = LCDFrame_getDisplayList(screen);
    }
    return G.displayList;
}

collisionWorld* lua_spriteWorld(void)
{
    if (G.world == nullptr) {
        LCDFrame* screen = gfx_getScreenFrame();
        if (screen) G.world = LCDFrame_getCollisionWorld(screen);
    }
    return G.world;
}

// Overwrites the stack slot with the proxy, so the table is no longer at `index` afterwards;
// lua_checkSpritePushed is the variant that keeps it. The index must be positive, because the
// pushed field would shift a negative one.
LuaSpriteProxy* lua_checkSprite(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TTABLE) luaL_typeerror(L, index, kLuaSpriteClass);
    lua_getfield(L, index, "_sprite");
    lua_replace(L, index);
    LuaSpriteProxy* p = toProxy(L, index);
    // toProxy returned nothing, so luaL_checkudata repeats the check by class name and raises the
    // usual type error.
    if (p == nullptr) p = (LuaSpriteProxy*)luaL_checkudata(L, index, kLuaSpriteProxyClass);
    if (p->header.object == nullptr) luaL_error(L, "sprite has been freed");
    return p;
}

VUVEdadov* lua_checkSpriteArg(lua_State* L, int index) { return LuaSpriteProxy_sprite(lua_checkSprite(L, index)); }

LuaSpriteProxy* lua_checkSpritePushed(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TTABLE) luaL_typeerror(L, index, kLuaSpriteClass);
    lua_getfield(L, index, "_sprite");
    LuaSpriteProxy* p = toProxy(L, -1);
    if (p == nullptr) {
        // The failure lua_checkSprite reports, about the same slot.
        lua_pushvalue(L, -1);
        lua_replace(L, index);
        p = (LuaSpriteProxy*)luaL_checkudata(L, index, kLuaSpriteProxyClass);
    }
    if (p->header.object == nullptr) luaL_error(L, "sprite has been freed");
    return p;
}

int lua_pushSpriteProxy(lua_State* L, VUVEdadov* s)
{
    // The cache is keyed by address and holds other kinds of object too, so the type has to be
    // confirmed. Either way one value ends up on the stack: the proxy or nil.
    if (lua_pushCachedObject(L, s) == LUA_TUSERDATA && toProxy(L, -1)) return 1;
    lua_pop(L, 1);
    lua_pushnil(L);
    return 0;
}

int lua_pushSpriteTable(lua_State* L, VUVEdadov* s)
{
    // Cache, proxy, table; then the table alone: every callback and
    // collision response comes through here, so the calls are few.
    if (!lua_pushObjectCache(L)) return 0;
    lua_rawgetp(L, -1, s);
    if (toProxy(L, -1) == nullptr) {
        // Drops both the cache and the value found, so a failed lookup leaves just a nil.
        lua_settop(L, -3);
        lua_pushnil(L);
        return 0;
    }
    int t = lua_getiuservalue(L, -1, kSpriteUVTable);
    // Copies the table down over the cache slot; cutting the top two values then leaves it alone
    // on the stack.
    lua_copy(L, -1, -3);
    lua_settop(L, -3);
    return t == LUA_TTABLE;
}

LuaSpriteProxy* lua_newSpriteObject(lua_State* L)
{
    // Called for their side effect: they fill G.displayList and G.world. Later code such as
    // lua_updateSpriteFields reads G.world directly and skips the collision update while it is
    // null.
    lua_spriteDisplayList();
    lua_spriteWorld();
    // Everything that can raise a memory error comes before the sprite
    // record exists, or after the table's __gc can free it.
    lua_createtable(L, 0, 6);
    LuaSpriteProxy* p =
        (LuaSpriteProxy*)lua_newClassObject(L, nullptr, kLuaSpriteProxyClass, 4, (int)sizeof(LuaSpriteProxy));
    p->rotation = 0;
    p->xScale = p->yScale = 1;
    p->centerX = p->centerY = 0.5f;
    p->cHeld = 0;
    lua_pushvalue(L, -2);
    // Proxy and table refer to each other, so either one leads to the other. The collector handles
    // such a cycle and frees both once nothing else refers to them.
    lua_setiuservalue(L, -2, kSpriteUVTable);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "_sprite");
    VUVEdadov* s = (VUVEdadov*)vx_malloc(sizeof(VUVEdadov));
    // At this point the table has no metatable and the proxy holds null, so the error leaves
    // nothing behind but ordinary garbage.
    if (s == nullptr) luaL_error(L, "lua_newSprite() failed: out of memory");
    VUVEdadov_init(s);
    s->flags |= kSpriteVisible;
    VUVEdadov_setUpdateFunction(s, lua_spriteUpdateCallback);
    VUVEdadov_setDrawFunction(s, lua_spriteDrawCallback, nullptr);
    VUVEdadov_setCollisionFilterFunction(s, lua_spriteCollisionResponse);
    p->header.object = s;
    luaL_getmetatable(L, kLuaSpriteClass);
    // Lua marks a table for finalization when it receives a metatable with __gc. That is why the
    // record is already in the proxy: from this call on, collecting the table frees it.
    lua_setmetatable(L, -3);
    // Stores the proxy, which is on top again, under the record's address for the callbacks to
    // find.
    lua_cacheObject(L, s);
    return p;
}

LuaSpriteProxy* lua_newSprite(lua_State* L, int strict)
{
    int arg = lua_gettop(L) >= 1 ? 1 : 0;
    // Arguments are counted and read before the table and proxy are pushed, since those would
    // change lua_gettop.
    int flip = arg && lua_gettop(L) >= 2 ? gfx_flipArgument(L, 2) : 0;
    LuaSpriteProxy* p = lua_newSpriteObject(L);
    int proxy = lua_gettop(L);
    // No argument, or nil, gives a sprite without content.
    if (arg == 0 || lua_isnil(L, arg)) return p;
    if (gfx_imageMetatable && lua_type(L, arg) == LUA_TUSERDATA && luaL_testudata(L, arg, kLuaImageClass)) {
        lua_setSpriteImage(L, proxy, arg, flip, 1, 1);
    } else if (luaL_testudata(L, arg, kLuaTilemapClass)) {
        lua_setSpriteTilemap(L, proxy, arg);
    } else if (strict) {
        // The new sprite already belongs to its table, so the collector frees it after this error.
        // Without `strict` an unknown argument is ignored.
        luaL_argerror(L, 1, "image or tilemap");
    }
    return p;
}

LuaSpriteProxy* lua_copySprite(lua_State* L, int index)
{
    // Made absolute because the pushes below would shift a relative index. The slot must hold the
    // proxy, not the sprite table.
    index = lua_absindex(L, index);
    LuaSpriteProxy* from = (LuaSpriteProxy*)lua_touserdata(L, index);
    VUVEdadov* src = LuaSpriteProxy_sprite(from);
    lua_getiuservalue(L, index, kSpriteUVTable);
    int srcTable = lua_gettop(L);
    lua_createtable(L, 0, 6);
    int table = lua_gettop(L);
    lua_pushnil(L);
    // A shallow copy of the script's own fields. It also copies `_sprite`, which for now names the
    // source's proxy and is replaced further down.
    while (lua_next(L, srcTable)) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, table);
    }
    LuaSpriteProxy* p =
        (LuaSpriteProxy*)lua_newClassObject(L, nullptr, kLuaSpriteProxyClass, 4, (int)sizeof(LuaSpriteProxy));
    p->rotation = from->rotation;
    p->xScale = from->xScale;
    p->yScale = from->yScale;
    p->centerX = from->centerX;
    p->centerY = from->centerY;
    p->cHeld = 0;
    lua_pushvalue(L, table);
    lua_setiuservalue(L, -2, kSpriteUVTable);
    // Everything the copied record points at stays alive with the copy: the
    // shown image or tile map, the stencil and the source image.
    for (int uv = kSpriteUVShown; uv <= kSpriteUVSource; uv++) {
        // Relies on the user value numbers from kSpriteUVShown to kSpriteUVSource being
        // consecutive.
        lua_getiuservalue(L, index, uv);
        lua_setiuservalue(L, -2, uv);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, table, "_sprite");
    VUVEdadov* s = (VUVEdadov*)vx_malloc(sizeof(VUVEdadov));
    if (s == nullptr) luaL_error(L, "lua_copySprite() failed: out of memory");
    VUVEdadov_copy(s, src);
    p->header.object = s;
    // Reuses the source's metatable, so a copied subclass instance keeps its class. It has to wait
    // until `_sprite` names the new proxy; otherwise finalizing a half-made copy would free the
    // source's record.
    if (lua_getmetatable(L, srcTable)) lua_setmetatable(L, table);
    lua_cacheObject(L, s);
    // A copy of a displayed sprite is displayed at once; a copy of a hidden-from-list one must be
    // added by the script.
    if (src->displayList) lua_addSpriteToList(s);
    // Leaves the new table with its proxy on top, the same layout lua_newSprite returns.
    lua_remove(L, srcTable);
    return p;
}

void lua_addSpriteToList(VUVEdadov* s)
{
    LCDDisplayList* list = lua_spriteDisplayList();
    if (list == nullptr) return;
    LCDDisplayList_addSprite(list, s);
    vc_sprite_syncCollisionWorld(s);
    vc_sprite_addSpriteToAllSpritesTable(s);
}

void lua_removeSpriteFromList(VUVEdadov* s)
{
    if (s->displayList) LCDDisplayList_removeSprite(s->displayList, s);
    if (G.world) collisionWorld_removeSprite(G.world, s);
    // This table is what keeps a displayed sprite alive, so its reference is dropped last, after
    // the list and the world have let go of the record.
    vc_sprite_removeSpriteFromAllSpritesTable(s);
}

void lua_updateSpriteFields(lua_State* L, VUVEdadov* s, int proxyIndex)
{
    // Comes before the table lookup, so the collision world is brought up to date even when there
    // is no table to fill.
    if (G.world) collisionWorld_updateSprite(G.world, s);
    // lua_getiuservalue pushes a value even when it is not a table, so the early return has to pop
    // it.
    if (lua_getiuservalue(L, proxyIndex, kSpriteUVTable) != LUA_TTABLE) {
        lua_pop(L, 1);
        return;
    }
    lua_pushnumber(L, s->x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, s->y);
    lua_setfield(L, -2, "y");
    lua_pushnumber(L, s->width);
    lua_setfield(L, -2, "width");
    lua_pushnumber(L, s->height);
    lua_setfield(L, -2, "height");
    lua_pop(L, 1);
}

void lua_flushPendingSpriteFrees(void)
{
    // With walks nested, only the call made after the outermost one has ended gets past this test.
    if (G.walking > 0) return;
    // Releasing can run no Lua, so no new entries arrive meanwhile.
    for (int i = 0; i < G.pendingCount; i++) releaseSprite(G.pendingFree[i]);
    // Only the count is reset; the array and its capacity are kept for the next walk.
    G.pendingCount = 0;
}

// ---- callbacks ----

// Calls the update of the sprite table on top, then pops it and the
// `below` values under it.
static void callSpriteUpdate(lua_State* L, int below)
{
    // The lookup goes through the class, so a sprite without its own update yields
    // lua_spriteClassUpdate. That function updates all sprites, so it is skipped here.
    // lua_tocfunction gives null for a function written in Lua, which therefore passes.
    if (lua_getfield(L, -1, "update") == LUA_TFUNCTION && lua_tocfunction(L, -1) != lua_spriteClassUpdate) {
        lua_pushvalue(L, -2);
        lua_call(L, 1, 0);
        lua_pop(L, 1 + below);
    } else {
        // One more value than above, because here nothing has consumed the fetched field.
        lua_pop(L, 2 + below);
    }
}

void lua_spriteUpdateCallback(VUVEdadov* s)
{
    // The engine passes only the record, so the state comes from the global, and without one there
    // is nothing to call.
    lua_State* L = gameLuaState;
    if (L == nullptr) return;
    if (!lua_pushSpriteTable(L, s)) luaL_error(L, "Sprite doesn't have a lua proxy!");
    callSpriteUpdate(L, 0);
}

void lua_spriteUpdateFromCache(lua_State* L, int cache, VUVEdadov* s)
{
    lua_rawgetp(L, cache, s);
    if (toProxy(L, -1) == nullptr || lua_getiuservalue(L, -1, kSpriteUVTable) != LUA_TTABLE)
        luaL_error(L, "Sprite doesn't have a lua proxy!");
    // The proxy fetched from the cache still lies under the table, hence the 1.
    callSpriteUpdate(L, 1);
}

void lua_spriteDrawCallback(VUVEdadov* s, LCDFrame* frame, LCDIntRect r)
{
    lua_State* L = gameLuaState;
    if (L == nullptr) return;
    if (!lua_pushSpriteTable(L, s)) luaL_error(L, "Sprite doesn't have a lua proxy!");
    if (lua_getfield(L, -1, "draw") != LUA_TFUNCTION) {
        lua_pop(L, 2);
        return;
    }
    // Drawing at (0, 0) lands on the sprite's top-left corner; the rect is
    // given in the same coordinates.
    LCDRect b = VUVEdadov_getBounds(s);
    int bx = VUVEdadov_truncate(b.x), by = VUVEdadov_truncate(b.y);
    // Captures the old offsets, so it must be set up before they are changed below.
    OffsetRestore restore{frame, frame->drawOffsetX, frame->drawOffsetY};
    int ox = frame->drawOffsetX + bx, oy = frame->drawOffsetY + by;
    frame->drawOffsetX = ox;
    frame->drawOffsetY = oy;
    lua_pushvalue(L, -2);
    // The rect arrives in frame coordinates. With no prior offset and bounds at (30, 40), a rect
    // from (35, 40) to (45, 50) reaches Lua as 5, 0, 10, 10.
    lua_pushnumber(L, (float)(r.minx - ox));
    lua_pushnumber(L, (float)(r.miny - oy));
    lua_pushnumber(L, (float)(r.maxx - r.minx));
    lua_pushnumber(L, (float)(r.maxy - r.miny));
    lua_call(L, 5, 0);
    lua_pop(L, 1);
}

int lua_spriteClassUpdate(lua_State* L)
{
    // A script that calls sprite.update() from inside a sprite's own update gets an immediate
    // return instead of a nested pass.
    if (G.updating) return 0;
    struct Guard {
        Guard() { G.updating = 1; }
        ~Guard() { G.updating = 0; }
    } guard;
    // Drawing comes second, so it shows the positions the updates have just set.
    vc_sprite_updateSprites();
    vc_sprite_drawSprites();
    (void)L;
    return 0;
}

// ---- registration and reset ----

extern "C" void lua_registerSpriteAPI(lua_State* L)
{
    luaL_newmetatable(L, kLuaSpriteProxyClass);
    lua_spriteProxyMetatable = lua_topointer(L, -1);
    lua_pop(L, 1);
    const luaL_Const constants[] = {
        lua_integerConstant("kCollisionTypeSlide", kCollisionTypeSlide),
        lua_integerConstant("kCollisionTypeFreeze", kCollisionTypeFreeze),
        lua_integerConstant("kCollisionTypeOverlap", kCollisionTypeOverlap),
        lua_integerConstant("kCollisionTypeBounce", kCollisionTypeBounce),
        {nullptr, 0, {0}, 0},
    };
    registerObjectClass(L, kLuaSpriteClass, kSpriteFunctions, constants, 4);
    luaL_getmetatable(L, kLuaSpriteClass);
    // The transform and collision functions live in tables of their own and are merged into the
    // class just registered, so scripts see one set of methods.
    luaL_setfuncs(L, lua_spriteTransformFunctions, 0);
    luaL_setfuncs(L, lua_spriteCollisionFunctions, 0);
    lua_pop(L, 1);
    registerObjectClass(L, kLuaCollisionInfoClass, lua_collisionInfoFunctions, nullptr, 0);
    luaL_getmetatable(L, kLuaCollisionInfoClass);
    lua_collisionInfoMetatable = lua_topointer(L, -1);
    lua_pop(L, 1);
    registerObjectClass(L, kLuaTilemapClass, lua_tilemapFunctions, nullptr, 1);
}

extern "C" void lua_resetSpriteGlobals(void)
{
    // Under the host allocator the old state was closed (its sprites are out
    // of the list) and nothing else frees what the screen frame held; under
    // the emulated heap the launch has already emptied the heap they lived on.
    if (vx_getHeapSize() <= 0) {
        LCDFrame* screen = gfx_getScreenFrame();
        if (screen && screen->displayList) {
            LCDDisplayList_free(screen->displayList);
            // The frame outlives this reset, so its pointer must not keep the freed address for
            // the next launch to pick up.
            screen->displayList = nullptr;
        }
        if (screen && screen->collisionWorld) {
            collisionWorld_free(screen->collisionWorld);
            screen->collisionWorld = nullptr;
        }
        vx_free(G.updateList);
        // Not done through releaseSprite, which would reach into the display list and collision
        // world that were freed just above.
        for (int i = 0; i < G.pendingCount; i++) {
            VUVEdadov_deinit(G.pendingFree[i]);
            vx_free(G.pendingFree[i]);
        }
        vx_free(G.pendingFree);
    }
    // Runs under either allocator, so the next use fetches the list and world again. The values
    // are positional and must match those at the definition when a field is added.
    G = LuaSpriteGlobals{nullptr, nullptr, nullptr, 0, LUA_NOREF, 0, 0, 0, 0, nullptr, 0, 0};
}
