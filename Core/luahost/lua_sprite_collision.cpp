// Collisions of Lua sprites: collide rects, group masks, moving and checking
// against the collision world, spatial queries, overlap lists, the
// pixel-exact test, the collisioninfo objects of move results and the
// collision-response callback that asks the moving sprite's Lua table.
// A collisioninfo retains both sprites' proxies, so its sprite tables stay
// valid after the sprites leave the display list.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "foundation/allocator.h"
#include "graphics/LCDBitmapDraw.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_geometry.h"
#include "luahost/lua_graphics_internal.h"
#include "luahost/lua_sprite_internal.h"
#include "luahost/vc_sprite.h"

namespace {

// One CollisionInfo kept for Lua, with sprites in place of its world items
// (the items go when a sprite leaves the world, so the copy's are cleared)
// and the proxies it retains.
struct LuaCollisionInfo {
    // A by-value copy of the world's record; its item pointers are nulled during copying, so read
    // the sprites from the two fields below instead.
    CollisionInfo info;
    VUVEdadov* sprite;
    // Null when the world's record had no other item.
    VUVEdadov* other;
    CollisionPoint centreOffset;  // the sprite's centre x x width, centre y x height
    // Slot 0 belongs to sprite, slot 1 to other. A slot stays null when that sprite had no proxy
    // to retain, and infoGc releases only the filled ones.
    LuaProxyObject* retained[2];
};

int setCollisionsEnabled(lua_State* L)
{
    // lua_toboolean reads a missing argument as false, so calling this with the sprite alone turns
    // collisions off.
    vc_sprite_setCollisionsEnabled(lua_checkSpriteArg(L, 1), lua_toboolean(L, 2));
    return 0;
}

int collisionsEnabled(lua_State* L)
{
    lua_pushboolean(L, (lua_checkSpriteArg(L, 1)->flags & kSpriteCollisionsEnabled) != 0);
    return 1;
}

int setCollideRect(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    float x, y, w, h;
    // Argument 2 onward is tried by lua_spriteReadRect first; only when that reports false is
    // argument 2 taken as a rect object and its four fields copied.
    if (!lua_spriteReadRect(L, 2, &x, &y, &w, &h)) {
        LuaRect* r = lua_checkRect(L, 2);
        x = r->x, y = r->y, w = r->width, h = r->height;
    }
    vc_sprite_setCollideRect(s, LCDRect{x, y, w, h});
    return 0;
}

// Returns four separate numbers, where getCollideBounds returns the same rect as one object.
int getCollideRect(lua_State* L)
{
    LCDRect r = VUVEdadov_getCollideRect(lua_checkSpriteArg(L, 1));
    lua_pushnumber(L, r.x);
    lua_pushnumber(L, r.y);
    lua_pushnumber(L, r.width);
    lua_pushnumber(L, r.height);
    return 4;
}

int getCollideBounds(lua_State* L)
{
    LCDRect r = VUVEdadov_getCollideRect(lua_checkSpriteArg(L, 1));
    lua_pushRect(L, r.x, r.y, r.width, r.height);
    return 1;
}

int clearCollideRect(lua_State* L)
{
    vc_sprite_clearCollideRect(lua_checkSpriteArg(L, 1));
    return 0;
}

// Group n maps to bit n - 1, so group 1 gives 1, group 3 gives 4 and group 32 gives the top bit.
// The range check has to come before the shift, since a shift by a negative count or by 32 or more
// is undefined; luaL_error does not return.
uint32_t groupBit(lua_State* L, lua_Integer n, const char* name)
{
    if (n < 1 || n > 32) luaL_error(L, "%s() can only accept values from 1 to 32 (value of %d found).", name, (int)n);
    return 1u << (n - 1);
}

// Builds a group mask from argument 2, which is one number or a list. The list {1, 3} gives 1 | 4
// = 5, repeated groups change nothing, and an empty table gives 0. A bad entry raises an error
// before the caller has touched the sprite's mask.
uint32_t readGroups(lua_State* L, const char* name)
{
    static const char* kForm = "argument to %s() should be a group number or a list of numbers";
    if (lua_type(L, 2) == LUA_TNUMBER) {
        // A float with an integral value such as 2.0 converts; 2.5 leaves isInt at 0 and is
        // refused.
        int isInt = 0;
        lua_Integer n = lua_tointegerx(L, 2, &isInt);
        if (!isInt) luaL_error(L, kForm, name);
        return groupBit(L, n, name);
    }
    if (lua_type(L, 2) != LUA_TTABLE) luaL_error(L, kForm, name);
    uint32_t mask = 0;
    for (lua_Integer i = 1;; i++) {
        // Raw access ignores metamethods, and the first nil ends the list, so entries after a hole
        // are not read.
        int t = lua_rawgeti(L, 2, i);
        if (t == LUA_TNIL) {
            lua_pop(L, 1);
            break;
        }
        int isInt = 0;
        // Only real numbers are converted; a numeric string such as "3" inside the list is
        // refused, just as it is when given as the sole argument.
        lua_Integer n = t == LUA_TNUMBER ? lua_tointegerx(L, -1, &isInt) : 0;
        if (!isInt) luaL_error(L, kForm, name);
        mask |= groupBit(L, n, name);
        lua_pop(L, 1);
    }
    return mask;
}

int setGroups(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    VUVEdadov_setGroupMembershipMask(s, readGroups(L, "setGroups"));
    return 0;
}

int setCollidesWithGroups(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    VUVEdadov_setCollisionMask(s, readGroups(L, "setCollidesWithGroups"));
    return 0;
}

// Masks travel as 32-bit Lua integers: group 32 is the sign bit.
int setGroupMask(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    // The cast keeps the low 32 bits, so -1 selects all 32 groups, and a negative value from
    // getGroupMask restores the same mask.
    VUVEdadov_setGroupMembershipMask(s, (uint32_t)luaL_checkinteger(L, 2));
    return 0;
}

int setCollidesWithGroupsMask(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    VUVEdadov_setCollisionMask(s, (uint32_t)luaL_checkinteger(L, 2));
    return 0;
}

int getGroupMask(lua_State* L)
{
    // Going through int32_t sign-extends the mask: with only group 32 set, Lua sees -2147483648
    // rather than 2147483648.
    lua_pushinteger(L, (lua_Integer)(int32_t)VUVEdadov_getGroupMask(lua_checkSpriteArg(L, 1)));
    return 1;
}

int getCollidesWithGroupsMask(lua_State* L)
{
    lua_pushinteger(L, (lua_Integer)(int32_t)VUVEdadov_getCollisionMask(lua_checkSpriteArg(L, 1)));
    return 1;
}

int resetGroupMask(lua_State* L)
{
    VUVEdadov_setGroupMembershipMask(lua_checkSpriteArg(L, 1), 0);
    return 0;
}

int resetCollidesWithGroupsMask(lua_State* L)
{
    VUVEdadov_setCollisionMask(lua_checkSpriteArg(L, 1), 0);
    return 0;
}

// Narrows the test to the overlap of the two screen collide rects, then has the bitmaps' masks
// compared inside that area only. The result is false when either sprite has no bitmap.
int alphaCollision(lua_State* L)
{
    VUVEdadov* a = lua_checkSpriteArg(L, 1);
    VUVEdadov* b = lua_checkSpriteArg(L, 2);
    LCDBitmap* ba = VUVEdadov_getBitmap(a);
    LCDBitmap* bb = VUVEdadov_getBitmap(b);
    LCDRect ra = VUVEdadov_getScreenCollideRect(a), rb = VUVEdadov_getScreenCollideRect(b);
    float x0 = fmaxf(ra.x, rb.x), y0 = fmaxf(ra.y, rb.y);
    float x1 = fminf(ra.x + ra.width, rb.x + rb.width), y1 = fminf(ra.y + ra.height, rb.y + rb.height);
    // The strict comparisons mean that rects which only share an edge do not overlap, so no empty
    // area reaches the mask test.
    if (ba == nullptr || bb == nullptr || !(x0 < x1) || !(y0 < y1)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    LCDRect oa = VUVEdadov_getBounds(a), ob = VUVEdadov_getBounds(b);
    int ax = VUVEdadov_truncate(oa.x), ay = VUVEdadov_truncate(oa.y);
    int bx = VUVEdadov_truncate(ob.x), by = VUVEdadov_truncate(ob.y);
    // The overlap is re-expressed relative to a's bounds, in the order left, right, top, bottom.
    // Low edges are truncated and high edges rounded up first, so partly covered pixels count:
    // with ax = 10 and an overlap from 12.5 to 15.2, left is 12 - 10 = 2 and right is 16 - 10 = 6.
    LCDIntRect rel = LCDIntRect_make(VUVEdadov_truncate(x0) - ax, VUVEdadov_truncate(ceilf(x1)) - ax,
                                     VUVEdadov_truncate(y0) - ay, VUVEdadov_truncate(ceilf(y1)) - ay);
    // The last two arguments give b's origin relative to a's, in the same whole-pixel units as
    // rel.
    lua_pushboolean(L, LCDBitmap_checkMaskCollision(ba, (LCDImageFlip)VUVEdadov_getBitmapFlip(a), bb,
                                                    (LCDImageFlip)VUVEdadov_getBitmapFlip(b), rel, bx - ax, by - ay));
    return 1;
}

// ---- moving ----

// The move in progress: its responses and collision infos take the
// mover's proxy from its stack slot, not from the object cache, which maps
// a live sprite to exactly that proxy.
struct Mover {
    // Kept because the stack index in proxy means something only on this state.
    lua_State* L;
    VUVEdadov* sprite;
    // An index into the stack frame of moveOrCheck, so it must not be used after that call
    // returns.
    int proxy;  // 0: none, or the plain lookups were asked for
};
Mover moving = {nullptr, nullptr, 0};

// Set while a move asks its responses, put back as found.
struct Moving {
    Mover outer;
    // The old value is saved in the initializer, before the body overwrites it; the destructor
    // then restores it, which lets one move nest in another.
    explicit Moving(const Mover& m) : outer(moving) { moving = m; }
    ~Moving() { moving = outer; }
    Moving(const Moving&) = delete;
    Moving& operator=(const Moving&) = delete;
};

// Fills one retained slot and leaves the Lua stack as it found it. Without a proxy it pops the
// value the lookup left and returns, so the slot must already be null, as MoveRecords::copy makes
// it.
void retainInto(lua_State* L, LuaCollisionInfo* ci, int slot, VUVEdadov* s, const Mover& mover)
{
    if (mover.proxy && s == mover.sprite) {
        lua_pushvalue(L, mover.proxy);
    } else if (!lua_pushSpriteProxy(L, s)) {
        lua_pop(L, 1);
        return;
    }
    // The proxy is on the stack before the retain that anchors it.
    ci->retained[slot] = lua_retain(L, (LuaProxyObject*)lua_touserdata(L, -1));
    lua_pop(L, 1);
}

// A move's records as Lua will hold them, copied out of the world before
// any Lua can run: a finalizer run by an allocation may move another
// sprite, and that move starts the world's records afresh.
struct MoveRecords {
    // Up to eight records live here without a heap allocation. list points either here or at a
    // heap block, and the destructor tells the two apart by comparing pointers, which is also why
    // the struct must not be copied.
    LuaCollisionInfo inPlace[8];
    LuaCollisionInfo* list = inPlace;
    uint32_t count = 0;
    MoveRecords() = default;
    MoveRecords(const MoveRecords&) = delete;
    MoveRecords& operator=(const MoveRecords&) = delete;
    ~MoveRecords()
    {
        if (list != inPlace) vx_free(list);
    }
    // 0 when out of memory.
    int copy(const PointerArray* from, VUVEdadov* self)
    {
        // A null list counts as an empty one and copies successfully.
        uint32_t n = from ? from->count : 0;
        if (n > sizeof inPlace / sizeof inPlace[0]) {
            list = (LuaCollisionInfo*)vx_malloc(n * sizeof(LuaCollisionInfo));
            if (list == nullptr) {
                // Pointing list back at the inline array keeps the destructor from treating the
                // failed allocation as a block to free.
                list = inPlace;
                return 0;
            }
        }
        // The centre is stored as a fraction of the size: centre (0.5, 0.5) on a 32 by 16 sprite
        // gives the offset (16, 8), which infoIndex later adds to the touch, slide and bounce
        // points.
        CollisionPoint centre{self->centerX * self->width, self->centerY * self->height};
        for (count = 0; count < n; count++) {
            const CollisionInfo* c = (const CollisionInfo*)from->items[count];
            LuaCollisionInfo* ci = &list[count];
            // This also nulls both retained slots, which retainInto and infoGc depend on.
            memset((void*)ci, 0, sizeof *ci);
            ci->info = *c;
            ci->info.sprite = ci->info.other = nullptr;
            ci->info.spriteMet = ci->info.otherMet = nullptr;
            // A record whose sprite item is null falls back to the sprite being moved; the sprites
            // come from the spriteMet and otherMet fields, read from the world's record c because
            // the copy's are already cleared.
            ci->sprite = c->sprite ? c->spriteMet : self;
            ci->other = c->other ? c->otherMet : nullptr;
            ci->centreOffset = centre;
        }
        return 1;
    }
};

void pushCollisionInfo(lua_State* L, const LuaCollisionInfo& record, const Mover& mover)
{
    // The record is copied in before the metatable is set, because from then on the collector may
    // run infoGc, which must find null slots rather than uninitialised ones. The retains come
    // last, so any slot filled by then is released with the userdata.
    LuaCollisionInfo* ci = (LuaCollisionInfo*)lua_newuserdatauv(L, sizeof(LuaCollisionInfo), 0);
    *ci = record;
    luaL_setmetatable(L, kLuaCollisionInfoClass);
    retainInto(L, ci, 0, ci->sprite, mover);
    retainInto(L, ci, 1, ci->other, mover);
}

// Checks the arguments, has the world evaluate the path to the goal, copies the resulting records
// and returns four values: the x and y reached, a list of collisioninfo objects and its length.
// The move flag is passed through to the evaluation and is the only difference between the two Lua
// functions apart from the name used in errors.
int moveOrCheck(lua_State* L, int move, const char* name)
{
    // The proxy stays above the arguments until the call returns.
    VUVEdadov* s = LuaSpriteProxy_sprite(lua_checkSpritePushed(L, 1));
    // lua_checkSpritePushed has just left the proxy on top, so the current top is its index.
    int proxy = lua_gettop(L);
    float gx, gy;
    if (!lua_spriteReadXY(L, 2, &gx, &gy)) return luaL_error(L, "%s: vantorix.geometry.point or x,y values not found.", name);
    LCDRect r = s->collideRect;
    // Being a negated comparison, the height test also refuses NaN.
    if (!(r.height > 0) || r.width == 0) {
        // C's %f, not Lua's number format.
        char text[256];
        snprintf(text, sizeof text,
                 "%s can only be called on a sprite with a valid collide rect (this sprite's collide rect is "
                 "(%f, %f, %f, %f)).",
                 name, (double)r.x, (double)r.y, (double)r.width, (double)r.height);
        return luaL_error(L, "%s", text);
    }
    // A response function runs in the middle of an evaluation, so a second move from inside it is
    // refused instead of disturbing the records being built.
    if (lua_spriteGlobals.evaluating)
        return luaL_error(L, "%s can't be called from a collisionResponse function", name);
    // These go in holding the goal and come back holding the position reached; gx and gy keep the
    // goal itself.
    float ax = gx, ay = gy;
    LuaSpriteWalk walk;  // the copied records' sprites stay allocated
    // With proxy 0, both the response callback and retainInto use the ordinary lookups for the
    // mover too.
    const Mover mover{L, s, lua_spriteLookupsPlain ? 0 : proxy};
    PointerArray* list;
    {
        // Only while the move asks its responses: they run in this frame.
        Moving guard(mover);
        list = vc_sprite_evaluateCollisions(s, &ax, &ay, move, gx, gy);
    }
    MoveRecords records;
    // This has to come before the field update and the table creation below, as those may allocate
    // and thereby run finalizers that replace list.
    if (!records.copy(list, s)) return luaL_error(L, "%s failed: out of memory", name);
    lua_updateSpriteFields(L, s, proxy);
    lua_pushnumber(L, ax);
    lua_pushnumber(L, ay);
    uint32_t n = records.count;
    lua_createtable(L, (int)n, 0);
    for (uint32_t i = 0; i < n; i++) {
        pushCollisionInfo(L, records.list[i], mover);
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    lua_pushinteger(L, (lua_Integer)n);
    return 4;
}

// The name carries its own parentheses because moveOrCheck prints it as given, whereas groupBit
// and readGroups add them in the format.
int moveWithCollisions(lua_State* L) { return moveOrCheck(L, 1, "moveWithCollisions()"); }
int checkCollisions(lua_State* L) { return moveOrCheck(L, 0, "checkCollisions()"); }

// ---- queries ----

// Sprite tables of a list of sprites (nil where one has none).
int pushSpriteArray(lua_State* L, PointerArray* list, bool items, bool strict)
{
    LuaSpriteWalk walk;
    // A null list gives Lua an empty table, not nil.
    uint32_t n = list ? list->count : 0;
    lua_createtable(L, (int)n, 0);
    // The count is read again on each pass because creating tables can run a finalizer that alters
    // the list; the loop then stops early instead of reading past its end.
    for (uint32_t i = 0; i < n && i < list->count; i++) {
        // With items set, the list holds world items that each point to a sprite; otherwise it
        // holds the sprites directly.
        VUVEdadov* s = items ? ((collisionWorldItem*)list->items[i])->sprite : (VUVEdadov*)list->items[i];
        // When strict is false, a sprite without a table stores nil and leaves a hole at its
        // index, so the Lua length of the result may not equal the number of hits.
        if (!lua_pushSpriteTable(L, s) && strict) luaL_error(L, "Sprite doesn't have a lua proxy!");
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    return 1;
}

// Argument 1 decides the form. If it is a number, the other three must be numbers too, or
// luaL_checknumber raises; false is returned only when argument 1 is neither a number nor a line
// segment, and the caller then raises its own error.
bool readSegment(lua_State* L, float* x1, float* y1, float* x2, float* y2)
{
    if (lua_isnumber(L, 1)) {
        *x1 = luaL_checknumber(L, 1), *y1 = luaL_checknumber(L, 2);
        *x2 = luaL_checknumber(L, 3), *y2 = luaL_checknumber(L, 4);
        return true;
    }
    if (!luaL_testudata(L, 1, kLuaLineSegmentClass)) return false;
    LuaLineSegment* g = lua_checkLineSegment(L, 1);
    *x1 = g->x1, *y1 = g->y1, *x2 = g->x2, *y2 = g->y2;
    return true;
}

int querySpritesAtPoint(lua_State* L)
{
    float x, y;
    if (!lua_spriteReadXY(L, 1, &x, &y)) return luaL_error(L, "vantorix.geometry.point or x,y values not found.");
    return pushSpriteArray(L, vc_sprite_querySpritesAtPoint(x, y), true, false);
}

int querySpritesInRect(lua_State* L)
{
    float x, y, w, h;
    if (!lua_spriteReadRect(L, 1, &x, &y, &w, &h))
        return luaL_error(L, "vantorix.geometry.rect or x,y,w,h values not found.");
    return pushSpriteArray(L, vc_sprite_querySpritesInRect(x, y, w, h), true, false);
}

const char* kSegmentForm = "vantorix.geometry.lineSegment or x1, x2, y1, y2 values not found.";

int querySpritesAlongLine(lua_State* L)
{
    LuaSpriteWalk walk;
    float x1, y1, x2, y2;
    if (!readSegment(L, &x1, &y1, &x2, &y2)) return luaL_error(L, "%s", kSegmentForm);
    // Without a collision world the query yields an empty table.
    PointerArray* hits = lua_spriteWorld() ? collisionWorld_querySegment(lua_spriteWorld(), x1, y1, x2, y2) : nullptr;
    uint32_t n = hits ? hits->count : 0;
    lua_createtable(L, (int)n, 0);
    for (uint32_t i = 0; i < n && i < hits->count; i++) {
        // Each hit names a world item, whose own sprite field leads to the sprite.
        lua_pushSpriteTable(L, ((SegmentHit*)hits->items[i])->sprite->sprite);
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    return 1;
}

// Like querySpritesAlongLine, but each hit becomes a table with the sprite, its entry and exit
// points and the ti1 and ti2 values.
int querySpriteInfoAlongLine(lua_State* L)
{
    LuaSpriteWalk walk;
    float x1, y1, x2, y2;
    if (!readSegment(L, &x1, &y1, &x2, &y2)) return luaL_error(L, "%s", kSegmentForm);
    PointerArray* hits = vc_sprite_querySpriteInfoAlongLine(x1, y1, x2, y2);
    uint32_t n = hits ? hits->count : 0;
    lua_createtable(L, (int)n, 0);
    for (uint32_t i = 0; i < n && i < hits->count; i++) {
        // The hit is copied by value before any table is created, since the allocations that
        // follow may run a finalizer that changes the hit list.
        SegmentHit h = *(SegmentHit*)hits->items[i];
        lua_createtable(L, 0, 5);
        lua_pushSpriteTable(L, h.sprite->sprite);
        lua_setfield(L, -2, "sprite");
        lua_pushPoint(L, h.entryPoint.x, h.entryPoint.y);
        lua_setfield(L, -2, "entryPoint");
        lua_pushPoint(L, h.exitPoint.x, h.exitPoint.y);
        lua_setfield(L, -2, "exitPoint");
        lua_pushnumber(L, h.ti1);
        lua_setfield(L, -2, "ti1");
        lua_pushnumber(L, h.ti2);
        lua_setfield(L, -2, "ti2");
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    return 1;
}

int overlappingSprites(lua_State* L)
{
    VUVEdadov* s = lua_checkSpriteArg(L, 1);
    // Here the list holds sprites directly, and one without a Lua table raises an error instead of
    // leaving a hole.
    return pushSpriteArray(L, vc_sprite_overlappingSprites(s), false, true);
}

// The source is a flat list in which entries 2i and 2i + 1 form a pair, so six entries become
// three two-element tables.
int allOverlappingSprites(lua_State* L)
{
    LuaSpriteWalk walk;
    PointerArray* pairs = vc_sprite_allOverlappingSprites();
    uint32_t n = pairs ? pairs->count / 2 : 0;
    lua_createtable(L, (int)n, 0);
    // Both members of the pair must still be within the list, which is why the bound tests the
    // second index.
    for (uint32_t i = 0; i < n && 2 * i + 1 < pairs->count; i++) {
        lua_createtable(L, 2, 0);
        lua_pushSpriteTable(L, (VUVEdadov*)pairs->items[2 * i]);
        lua_rawseti(L, -2, 1);
        lua_pushSpriteTable(L, (VUVEdadov*)pairs->items[2 * i + 1]);
        lua_rawseti(L, -2, 2);
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    return 1;
}

// ---- collisioninfo ----

LuaCollisionInfo* checkInfo(lua_State* L)
{
    // Tries the metatable already at hand first; otherwise luaL_checkudata looks the class up by
    // name and raises an error for any other value.
    if (void* ci = lua_touserdataof(L, 1, lua_collisionInfoMetatable)) return (LuaCollisionInfo*)ci;
    return (LuaCollisionInfo*)luaL_checkudata(L, 1, kLuaCollisionInfoClass);
}

// Gives back what retainInto took. Each slot is cleared before its release, so running this twice
// on one object releases nothing the second time.
int infoGc(lua_State* L)
{
    LuaCollisionInfo* ci = checkInfo(L);
    for (int i = 0; i < 2; i++) {
        LuaProxyObject* p = ci->retained[i];
        ci->retained[i] = nullptr;
        if (p) lua_release(L, p);
    }
    return 0;
}

// Computes a field on each read from the stored record. An unknown name gives nil, as do slide and
// bounce when the collision was of another type.
int infoIndex(lua_State* L)
{
    LuaCollisionInfo* ci = checkInfo(L);
    const char* k = lua_tostring(L, 2);
    // Returning no values from __index reads as nil in Lua, so keys that are neither strings nor
    // numbers are simply absent.
    if (k == nullptr) return 0;
    float ox = ci->centreOffset.x, oy = ci->centreOffset.y;
    const CollisionInfo& c = ci->info;
    // The record's spriteRect holds the starting position and touch the rect's position at
    // contact. From x 10 to a touch at x 25, move has x 15, and the spriteRect given to Lua is
    // placed at 25, not 10. The touch, slide and bounce points have the centre offset added; the
    // rects do not.
    if (strcmp(k, "sprite") == 0) lua_pushSpriteTable(L, ci->sprite);
    else if (strcmp(k, "other") == 0) lua_pushSpriteTable(L, ci->other);
    else if (strcmp(k, "type") == 0) lua_pushinteger(L, c.type);
    else if (strcmp(k, "overlaps") == 0) lua_pushboolean(L, c.overlaps != 0);
    else if (strcmp(k, "ti") == 0) lua_pushnumber(L, c.ti);
    else if (strcmp(k, "move") == 0) lua_pushVector2D(L, c.touch.x - c.spriteRect.x, c.touch.y - c.spriteRect.y);
    else if (strcmp(k, "normal") == 0) lua_pushVector2D(L, c.normal.x, c.normal.y);
    else if (strcmp(k, "spriteRect") == 0)
        lua_pushRect(L, c.touch.x, c.touch.y, c.spriteRect.width, c.spriteRect.height);
    else if (strcmp(k, "otherRect") == 0)
        lua_pushRect(L, c.otherRect.x, c.otherRect.y, c.otherRect.width, c.otherRect.height);
    else if (strcmp(k, "touch") == 0) lua_pushPoint(L, c.touch.x + ox, c.touch.y + oy);
    else if (strcmp(k, "slide") == 0 && c.type == kCollisionTypeSlide) lua_pushPoint(L, c.slide.x + ox, c.slide.y + oy);
    else if (strcmp(k, "bounce") == 0 && c.type == kCollisionTypeBounce)
        lua_pushPoint(L, c.bounce.x + ox, c.bounce.y + oy);
    else lua_pushnil(L);
    return 1;
}

// -1 when the name is none of these.
int responseFromName(const char* name)
{
    // Letter case is ignored, so "Slide" works as well as "slide".
    if (strcasecmp(name, "slide") == 0) return kCollisionTypeSlide;
    if (strcasecmp(name, "overlap") == 0) return kCollisionTypeOverlap;
    if (strcasecmp(name, "bounce") == 0) return kCollisionTypeBounce;
    return -1;
}

}  // namespace

// Decides how s reacts to other by reading collisionResponse from its Lua table: a function is
// called with both sprite tables, any other value is used as it is. With no Lua state, or with a
// value that is neither a number nor a usable string, the answer is freeze.
int32_t lua_spriteCollisionResponse(VUVEdadov* s, VUVEdadov* other)
{
    lua_State* L = gameLuaState;
    if (L == nullptr) return kCollisionTypeFreeze;
    // A stack index is valid only on its own state, so a move running on another one, such as a
    // coroutine, takes the ordinary lookup.
    bool mover = moving.proxy && moving.L == L && moving.sprite == s;  // the state the move runs on
    // Either branch leaves one value on the stack, the sprite's table, which the final pop of two
    // relies on.
    if (mover ? lua_getiuservalue(L, moving.proxy, kSpriteUVTable) != LUA_TTABLE : !lua_pushSpriteTable(L, s))
        luaL_error(L, "Sprite doesn't have a lua proxy!");
    // lua_getfield honours metatables, so a response inherited from a class is found as well.
    if (lua_getfield(L, -1, "collisionResponse") == LUA_TFUNCTION) {
        lua_pushvalue(L, -2);
        if (!lua_pushSpriteTable(L, other)) luaL_error(L, "Sprite doesn't have a lua proxy!");
        // The call replaces the function and its arguments with one result, so the stack holds the
        // table and a value just as it does for a plain field. A failure is raised again with its
        // original error value.
        if (lua_pcall(L, 2, 1, 0) != LUA_OK) lua_error(L);
    }
    int32_t r = kCollisionTypeFreeze;
    if (lua_type(L, -1) == LUA_TNUMBER) {
        r = lua_isinteger(L, -1) ? (int32_t)lua_tointeger(L, -1) : (int32_t)gfx_trunc(lua_tonumber(L, -1));
    } else if (lua_type(L, -1) == LUA_TSTRING) {
        // No name is a numeral, so a name needs no conversion tried first.
        int named = responseFromName(lua_tostring(L, -1));
        // A string that is no response name may still be a numeral, such as "1"; anything else
        // keeps the freeze default.
        if (named >= 0) r = named;
        else if (lua_isnumber(L, -1)) r = (int32_t)gfx_trunc(lua_tonumber(L, -1));
    }
    lua_pop(L, 2);
    return r;
}

// The strings are the names scripts call; the null entry ends the list.
const luaL_Reg lua_spriteCollisionFunctions[] = {
    {"collisionsEnabled", collisionsEnabled, 0},
    {"setCollisionsEnabled", setCollisionsEnabled, 0},
    {"setCollideRect", setCollideRect, 0},
    {"getCollideRect", getCollideRect, 0},
    {"getCollideBounds", getCollideBounds, 0},
    {"clearCollideRect", clearCollideRect, 0},
    {"alphaCollision", alphaCollision, 0},
    {"setGroups", setGroups, 0},
    {"setGroupMask", setGroupMask, 0},
    {"getGroupMask", getGroupMask, 0},
    {"resetGroupMask", resetGroupMask, 0},
    {"setCollidesWithGroups", setCollidesWithGroups, 0},
    {"setCollidesWithGroupsMask", setCollidesWithGroupsMask, 0},
    {"getCollidesWithGroupsMask", getCollidesWithGroupsMask, 0},
    {"resetCollidesWithGroupsMask", resetCollidesWithGroupsMask, 0},
    {"moveWithCollisions", moveWithCollisions, 0},
    {"checkCollisions", checkCollisions, 0},
    {"querySpritesAtPoint", querySpritesAtPoint, 0},
    {"querySpritesInRect", querySpritesInRect, 0},
    {"querySpritesAlongLine", querySpritesAlongLine, 0},
    {"querySpriteInfoAlongLine", querySpriteInfoAlongLine, 0},
    {"overlappingSprites", overlappingSprites, 0},
    {"allOverlappingSprites", allOverlappingSprites, 0},
    {nullptr, nullptr, 0},
};

// With __index as a function, collisioninfo fields are computed on demand, and __gc balances the
// retains made in pushCollisionInfo.
const luaL_Reg lua_collisionInfoFunctions[] = {
    {"__gc", infoGc, 0},
    {"__index", infoIndex, 0},
    {nullptr, nullptr, 0},
};
