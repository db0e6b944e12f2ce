// The sprite operations Lua and C games share: the all-sprites table, the
// per-frame sprite update and drawing, and the C-game sprite functions.
// Where a Lua state exists and the sprite has a proxy, changes go through
// the Lua side so that its table fields and user values stay in step; a
// sprite a C game makes or copies then is a full Lua sprite whose proxy is
// retained until the game frees it, so no collection takes it away first.
#include "luahost/vc_sprite.h"

#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "graphics/LCDFrame.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_graphics_internal.h"
#include "luahost/lua_sprite_internal.h"

namespace {

// An alias, not a copy: the display list, collision world, update list and busy flags behind it
// are shared with the rest of the sprite code.
LuaSpriteGlobals& G = lua_spriteGlobals;

// The guard of the C-game functions: false means the null argument has been reported under the
// given function and argument names, and the caller returns without touching the sprite.
bool have(const void* p, const char* fn, const char* arg = "s")
{
    if (p) return true;
    platform_reportNullArgument(fn, arg);
    return false;
}

// Pushes the sprite's proxy and returns its index when a Lua state exists
// and the sprite has one; else 0 with nothing pushed.
int pushProxy(lua_State* L, VUVEdadov* s)
{
    if (L == nullptr) return 0;
    if (lua_pushSpriteProxy(L, s)) return lua_gettop(L);
    // A failed lookup leaves one value on the stack too; it is popped so that 0 really means
    // nothing was pushed.
    lua_pop(L, 1);
    return 0;
}

// Leaves exactly one table on the stack, making and registering a new one when there is no
// reference yet or the slot holds something else.
void pushAllSpritesTable(lua_State* L)
{
    if (G.allSpritesRef != LUA_NOREF && lua_rawgeti(L, LUA_REGISTRYINDEX, G.allSpritesRef) == LUA_TTABLE) return;
    if (G.allSpritesRef != LUA_NOREF) lua_pop(L, 1);
    lua_newtable(L);
    // luaL_ref pops the value it stores, so a second copy is pushed first and the original stays
    // for the caller.
    lua_pushvalue(L, -1);
    G.allSpritesRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

// The key is the sprite's address as light userdata, the value its Lua table. Storing nil deletes
// the entry, and does no harm when there was none.
void storeInAllSprites(VUVEdadov* s, bool present)
{
    lua_State* L = gameLuaState;
    if (L == nullptr) return;
    pushAllSpritesTable(L);
    lua_pushlightuserdata(L, s);
    if (present) lua_pushSpriteTable(L, s);
    else lua_pushnil(L);
    // Takes the key and value off the stack, leaving the all-sprites table for the pop below.
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// After a position, size or bounds change.
void afterGeometryChange(VUVEdadov* s)
{
    lua_State* L = gameLuaState;
    // Must run after the sprite itself has changed, since the new values are read from it. A
    // sprite with a proxy goes through lua_updateSpriteFields; without one, only an existing
    // collision world is told.
    if (int p = pushProxy(L, s)) {
        lua_updateSpriteFields(L, s, p);
        lua_pop(L, 1);
    } else if (G.world) {
        collisionWorld_updateSprite(G.world, s);
    }
}

// Widens the source check in vc_sprite_updateSprites from sprites marked as showing a copy to all
// bitmap sprites that redraw on bitmap changes.
bool checkEverySource = false;

// The sprite's transformed copy when its source image was drawn into.
void refreshTransformedImage(lua_State* L, VUVEdadov* s)
{
    int p = pushProxy(L, s);
    if (p == 0) return;
    const void* shown = nullptr;
    LCDBitmap* src = nullptr;
    // lua_getiuservalue pushes one value even when the slot is empty, so the two reads here are
    // always matched by the pop of two below.
    if (lua_getiuservalue(L, p, kSpriteUVShown) == LUA_TUSERDATA) shown = lua_touserdata(L, -1);
    if (lua_getiuservalue(L, p, kSpriteUVSource) == LUA_TUSERDATA && luaL_testudata(L, -1, kLuaImageClass))
        src = gfx_imageBitmap((LuaProxyObject*)lua_touserdata(L, -1));
    // When the source and the shown image are the same object there is no transformed copy to
    // remake. This must be read while the source is still on top of the stack.
    bool other = src && lua_touserdata(L, -1) != shown;
    lua_pop(L, 2);
    if (other && (src->flags & kBitmapDrawnInto)) {
        // Cleared once noticed; otherwise the copy would be remade at every update although
        // nothing more was drawn.
        src->flags &= (uint8_t)~kBitmapDrawnInto;
        lua_applySpriteImageTransform(L, p, 0);
    }
    lua_pop(L, 1);
}

}  // namespace

// While set, vc_sprite_updateSprites leaves out the shared object cache and calls each sprite's
// update function directly.
bool lua_spriteLookupsPlain = false;

// Returns the previous setting as 0 or 1, so a caller can switch it for a while and put it back.
int lua_spritePlainLookups(int on)
{
    bool was = lua_spriteLookupsPlain;
    lua_spriteLookupsPlain = on != 0;
    return was;
}

int lua_spriteCheckEverySource(int on)
{
    bool was = checkEverySource;
    checkEverySource = on != 0;
    return was;
}

// Pushes one table for the caller to pop, but pushes nothing when there is no Lua state.
void lua_getAllSpritesTable(void)
{
    if (gameLuaState) pushAllSpritesTable(gameLuaState);
}

extern "C" {

void vc_sprite_addSpriteToAllSpritesTable(VUVEdadov* s)
{
    if (!have(s, "vc_sprite_addSpriteToAllSpritesTable", "sprite")) return;
    storeInAllSprites(s, true);
}

void vc_sprite_removeSpriteFromAllSpritesTable(VUVEdadov* s)
{
    if (!have(s, "vc_sprite_removeSpriteFromAllSpritesTable", "sprite")) return;
    storeInAllSprites(s, false);
}

// Adds or refreshes the sprite's item when collisions are enabled and the collide rect has an
// area. Otherwise it leaves the world alone: taking an old item out is the work of
// vc_sprite_setCollisionsEnabled, vc_sprite_setCollideRect and vc_sprite_clearCollideRect. The
// sprite must not be null.
void vc_sprite_syncCollisionWorld(VUVEdadov* s)
{
    if (!(s->flags & kSpriteCollisionsEnabled) || s->collideRect.width == 0 || s->collideRect.height == 0) return;
    collisionWorld* w = lua_spriteWorld();
    if (w == nullptr) return;
    // Looked up first, so a sprite already in the world is updated and not added a second time.
    if (collisionWorld_findItem(w, s)) collisionWorld_updateSprite(w, s);
    else collisionWorld_addSprite(w, s);
}

// Works in two passes: the first walks the display list, handles changed bitmaps and collects the
// sprites to update; the second calls their update functions from that separate list, so an update
// may add or remove sprites without breaking the walk. The result is 0 on every path.
int vc_sprite_updateSprites(void)
{
    LCDDisplayList* list = G.displayList;
    // A nested call would reuse the list the outer walk is reading.
    if (list == nullptr || G.updateWalk) return 0;
    lua_State* L = gameLuaState;
    if (G.updateCapacity < list->count) {
        // Room for 16 more than needed saves a reallocation for each added sprite: with 40 sprites
        // and a capacity of 32 it grows to 56. The old block stays in use if this fails.
        int cap = list->count + 16;
        void* grown = vx_realloc(G.updateList, (size_t)cap * sizeof(VUVEdadov*));
        if (grown == nullptr) {
            platform_logError("vc_sprite_updateSprites: out of memory");
            return 0;
        }
        G.updateList = (VUVEdadov**)grown;
        G.updateCapacity = cap;
    }
    LuaSpriteWalk walk;
    // Marks the walk as running until the function returns, which is what turns nested calls away
    // above.
    struct Busy {
        Busy() { G.updateWalk = 1; }
        ~Busy() { G.updateWalk = 0; }
    } busy;
    int count = 0;
    for (VUVEdadov* s = list->bottom; s && count < G.updateCapacity; s = s->above) {
        if ((s->flags & kSpriteKindMask) == kSpriteKindBitmap && (s->flags & kSpriteRedrawOnBitmapChange)) {
            LCDBitmap* b = (LCDBitmap*)s->content;
            // A sprite showing the drawn bitmap itself only needs redrawing. One showing a
            // transformed copy must have the copy remade, which needs the Lua state and is skipped
            // while the sprite's screen rect is empty.
            if (b && (b->flags & kBitmapDrawnInto)) VUVEdadov_markDirty(s);
            else if (L && (s->flags & kSpriteShowsCopy || checkEverySource) && !LCDIntRect_isEmpty(s->screenRect))
                refreshTransformedImage(L, s);
        }
        if ((s->flags & kSpriteUpdatesEnabled) && s->updateFunction) G.updateList[count++] = s;
    }
    // Lua sprites find their tables through the object cache held here
    // for the walk, not pushed again for each.
    int cache = 0;
    // The index doubles as the switch: 0 means no cache, and each update function is then called
    // directly. The cache stays at this index for the whole loop.
    if (L && count > 0 && !lua_spriteLookupsPlain && lua_checkstack(L, 6)) {
        if (lua_pushObjectCache(L)) cache = lua_gettop(L);
        else lua_pop(L, 1);
    }
    for (int i = 0; i < count; i++) {
        VUVEdadov* s = G.updateList[i];
        // A sprite collected by an earlier update is still allocated (its
        // free waits for the walk) but has no update function any more.
        if (cache && s->updateFunction == lua_spriteUpdateCallback) lua_spriteUpdateFromCache(L, cache, s);
        else if (s->updateFunction) s->updateFunction(s);
    }
    if (cache) lua_pop(L, 1);
    return 0;
}

void vc_sprite_drawSprites(void)
{
    if (G.displayList == nullptr) return;
    // Held while drawing as it is during updates, so that freeing a collected sprite waits until
    // the list has been walked.
    LuaSpriteWalk walk;
    LCDDisplayList_draw(G.displayList, gfx_getDrawFrame());
}

void vc_sprite_setAlwaysRedraw(int flag)
{
    if (LCDDisplayList* list = lua_spriteDisplayList()) LCDDisplayList_setAlwaysRedraw(list, flag);
}

void vc_sprite_addDirtyRect(LCDIntRect rect)
{
    if (LCDDisplayList* list = lua_spriteDisplayList()) LCDDisplayList_addDirtyRect(list, rect);
}

VUVEdadov* vc_sprite_newSprite(void)
{
    if (lua_State* L = gameLuaState) {
        LuaSpriteProxy* p = lua_newSpriteObject(L);
        // Retained before the pop below takes the object off the stack, or a collection could take
        // the sprite while the game holds its pointer. cHeld records that this reference is the C
        // game's, for vc_sprite_free to give back.
        lua_retain(L, &p->header);
        p->cHeld = 1;
        lua_pop(L, 2);
        return LuaSpriteProxy_sprite(p);
    }
    lua_spriteDisplayList();
    lua_spriteWorld();
    VUVEdadov* s = (VUVEdadov*)vx_malloc(sizeof(VUVEdadov));
    if (s == nullptr) {
        platform_logError("vc_sprite_newSprite: out of memory");
        return nullptr;
    }
    VUVEdadov_init(s);
    // The plain sprite starts out visible by this line, as it does not pass through
    // lua_newSpriteObject.
    s->flags |= kSpriteVisible;
    return s;
}

void vc_sprite_free(VUVEdadov* s)
{
    if (!have(s, "vc_sprite_free")) return;
    lua_State* L = gameLuaState;
    if (int p = pushProxy(L, s)) {
        // The Lua table's collection frees the sprite; until then it shows.
        LuaSpriteProxy* proxy = (LuaSpriteProxy*)lua_touserdata(L, p);
        vc_sprite_removeSpriteFromAllSpritesTable(s);
        // Only a sprite made or copied by the C game carries this reference. The mark is cleared
        // before the release, so the reference is given back once, and a sprite created by Lua
        // loses none.
        if (proxy->cHeld) {
            proxy->cHeld = 0;
            lua_release(L, &proxy->header);
        }
        lua_pop(L, 1);
        return;
    }
    // Without a proxy no collection will come for the sprite, so it is finalized right here.
    lua_finalizeSprite(s);
}

VUVEdadov* vc_sprite_copy(VUVEdadov* s)
{
    if (!have(s, "vc_sprite_copy")) return nullptr;
    lua_State* L = gameLuaState;
    if (int p = pushProxy(L, s)) {
        // Leaves two values above the original's proxy, hence the pop of three below. As in
        // vc_sprite_newSprite, the copy is retained before it leaves the stack, and the game must
        // free it.
        LuaSpriteProxy* copy = lua_copySprite(L, p);
        lua_retain(L, &copy->header);
        copy->cHeld = 1;
        lua_pop(L, 3);
        return LuaSpriteProxy_sprite(copy);
    }
    VUVEdadov* c = (VUVEdadov*)vx_malloc(sizeof(VUVEdadov));
    if (c == nullptr) {
        platform_logError("vc_sprite_copy: out of memory");
        return nullptr;
    }
    VUVEdadov_copy(c, s);
    return c;
}

void vc_sprite_addSprite(VUVEdadov* s)
{
    if (!have(s, "vc_sprite_addSprite")) return;
    lua_addSpriteToList(s);
}

void vc_sprite_removeSprite(VUVEdadov* s)
{
    if (!have(s, "vc_sprite_removeSprite")) return;
    lua_removeSpriteFromList(s);
}

// Null entries in the array are skipped without a report, and a count of 0 or less does nothing.
void vc_sprite_removeSprites(VUVEdadov** sprites, int count)
{
    if (!have(sprites, "vc_sprite_removeSprites")) return;
    for (int i = 0; i < count; i++)
        if (sprites[i]) lua_removeSpriteFromList(sprites[i]);
}

// Takes the bottom sprite again and again, reading it afresh each time, because every removal
// changes the links a normal walk would follow.
void vc_sprite_removeAllSprites(void)
{
    LCDDisplayList* list = G.displayList;
    if (list == nullptr) return;
    while (list->bottom) lua_removeSpriteFromList(list->bottom);
}

int vc_sprite_getSpriteCount(void) { return G.displayList ? G.displayList->count : 0; }

void vc_sprite_setbounds(VUVEdadov* s, LCDRect bounds)
{
    if (!have(s, "vc_sprite_setbounds")) return;
    VUVEdadov_setBounds(s, bounds);
    afterGeometryChange(s);
}

// The sprite moves first; afterGeometryChange then passes the new position on to Lua or the
// collision world.
void vc_sprite_moveTo(VUVEdadov* s, float x, float y)
{
    if (!have(s, "vc_sprite_moveTo")) return;
    VUVEdadov_setPosition(s, x, y);
    afterGeometryChange(s);
}

void vc_sprite_moveBy(VUVEdadov* s, float dx, float dy)
{
    if (!have(s, "vc_sprite_moveBy")) return;
    // Goes through vc_sprite_moveTo so the Lua fields and the collision world follow: from x 10, a
    // dx of 2.5 moves to 12.5.
    vc_sprite_moveTo(s, s->x + dx, s->y + dy);
}

void vc_sprite_setSize(VUVEdadov* s, float width, float height)
{
    if (!have(s, "vc_sprite_setSize")) return;
    VUVEdadov_setSize(s, VUVEdadov_truncate(width), VUVEdadov_truncate(height));
    // The collide rect hangs off the bounds, which move with the size.
    afterGeometryChange(s);
}

// Either output may be null. A null sprite is reported and yields 0, 0, so the outputs are always
// set.
void vc_sprite_getPosition(VUVEdadov* s, float* outX, float* outY)
{
    float x = 0, y = 0;
    if (have(s, "vc_sprite_getPosition")) {
        x = s->x;
        y = s->y;
    }
    if (outX) *outX = x;
    if (outY) *outY = y;
}

void vc_sprite_setBitmap(VUVEdadov* s, LCDBitmap* bitmap, int flip)
{
    if (!have(s, "vc_sprite_setBitmap")) return;
    lua_State* L = gameLuaState;
    if (int p = pushProxy(L, s)) {
        // One value is pushed in both cases, nil standing for no image, so the pop of two below
        // always fits the image and the proxy.
        if (bitmap) lua_pushBorrowedImage(L, bitmap);
        else lua_pushnil(L);
        lua_setSpriteImage(L, p, lua_gettop(L), flip, 1, 1);
        lua_pop(L, 2);
        return;
    }
    VUVEdadov_setBitmap(s, bitmap);
    VUVEdadov_setBitmapFlip(s, flip);
}

void vc_sprite_setZIndex(VUVEdadov* s, int16_t z)
{
    if (!have(s, "vc_sprite_setZIndex")) return;
    LCDDisplayList_setSpriteZIndex(s->displayList, s, z);
}

int16_t vc_sprite_getZIndex(VUVEdadov* s)
{
    if (!have(s, "vc_sprite_getZIndex")) return 0;
    return s->zIndex;
}

// Has no effect before a display list exists; the rect is not kept for later.
void vc_sprite_setClipRectsInRange(LCDIntRect rect, int startZ, int endZ)
{
    if (G.displayList) LCDDisplayList_setClipRectsInRange(G.displayList, rect, startZ, endZ);
}

void vc_sprite_clearClipRectsInRange(int startZ, int endZ)
{
    if (G.displayList) LCDDisplayList_clearClipRectsInRange(G.displayList, startZ, endZ);
}

void vc_sprite_setCollisionsEnabled(VUVEdadov* s, int flag)
{
    if (!have(s, "vc_sprite_setCollisionsEnabled")) return;
    VUVEdadov_setCollisionsEnabled(s, flag);
    // Bit 0 alone decides here: 3 counts as on, 2 as off. Turning off removes the sprite from the
    // world, while turning on adds it only if it is in a display list.
    if (!(flag & 1)) {
        if (G.world) collisionWorld_removeSprite(G.world, s);
    } else if (s->displayList) {
        vc_sprite_syncCollisionWorld(s);
    }
}

// May be called before or after collisions are enabled: vc_sprite_syncCollisionWorld adds nothing
// until both conditions hold, and the later of the two calls does the adding.
void vc_sprite_setCollideRect(VUVEdadov* s, LCDRect rect)
{
    if (!have(s, "vc_sprite_setCollideRect")) return;
    VUVEdadov_setCollideRect(s, rect);
    // A rect without area is no collide rect: its old item must not stay.
    if (rect.width == 0 || rect.height == 0) {
        if (G.world) collisionWorld_removeSprite(G.world, s);
    } else if (s->displayList) {
        vc_sprite_syncCollisionWorld(s);
    }
}

void vc_sprite_clearCollideRect(VUVEdadov* s)
{
    if (!have(s, "vc_sprite_clearCollideRect")) return;
    VUVEdadov_clearCollideRect(s);
    if (G.world) collisionWorld_removeSprite(G.world, s);
}

// Empties the world but keeps it, so pointers to the world itself stay valid.
void vc_sprite_resetCollisionWorld(void)
{
    if (G.world) collisionWorld_clear(G.world);
}

PointerArray* vc_sprite_evaluateCollisions(VUVEdadov* s, float* outX, float* outY, int move, float goalX,
                                           float goalY)
{
    if (!have(s, "vc_sprite_evaluateCollisions")) return nullptr;
    // A move inside a response callback would reset the records the outer
    // one is building.
    if (G.evaluating) {
        platform_logError("vc_sprite_evaluateCollisions: not possible inside a collision response");
        // The goal is handed back so the outputs are set, although the sprite has not moved.
        if (outX) *outX = goalX;
        if (outY) *outY = goalY;
        return nullptr;
    }
    collisionWorld* w = lua_spriteWorld();
    LuaSpriteWalk walk;  // response callbacks run Lua
    struct Busy {
        Busy() { G.evaluating = 1; }
        ~Busy() { G.evaluating = 0; }
    } busy;
    // Positions in the world are those of the collide rect's corner.
    float dx = s->centerX * s->width - s->collideRect.x, dy = s->centerY * s->height - s->collideRect.y;
    // The sprite's position is its centre point. With centre 0.5, width 32 and a collide rect
    // starting at x 4, dx is 16 - 4 = 12, so a goal of 100 becomes 88 in the world. If the world
    // answers 80, adding dx back gives 92.
    float x = goalX - dx, y = goalY - dy;
    PointerArray* list = nullptr;
    if (move) collisionWorld_move(w, s, goalX - dx, goalY - dy, &x, &y, &list);
    else collisionWorld_check(w, s, goalX - dx, goalY - dy, &x, &y, &list);
    x += dx;
    y += dy;
    // A check only reports where the sprite would end up; just a move changes its position.
    if (move) VUVEdadov_setPosition(s, x, y);
    if (outX) *outX = x;
    if (outY) *outY = y;
    return list;
}

PointerArray* vc_sprite_checkCollisions(VUVEdadov* s, float goalX, float goalY, float* outX, float* outY)
{
    return vc_sprite_evaluateCollisions(s, outX, outY, 0, goalX, goalY);
}

PointerArray* vc_sprite_moveWithCollisions(VUVEdadov* s, float goalX, float goalY, float* outX, float* outY)
{
    PointerArray* list = vc_sprite_evaluateCollisions(s, outX, outY, 1, goalX, goalY);
    // The evaluation sets only the sprite's own position, so Lua's fields and the world are
    // brought up to date here, after the response callbacks are done. A null sprite has already
    // been reported.
    if (s) afterGeometryChange(s);
    return list;
}

// Without a collision world the result is null and no world is created for the question. The
// queries below follow the same rule, so callers must accept null as no result.
PointerArray* vc_sprite_querySpritesAtPoint(float x, float y)
{
    return G.world ? collisionWorld_querySpritesAtPoint(G.world, x, y) : nullptr;
}

PointerArray* vc_sprite_querySpritesInRect(float x, float y, float width, float height)
{
    return G.world ? collisionWorld_querySpritesInRect(G.world, x, y, width, height) : nullptr;
}

PointerArray* vc_sprite_querySpriteInfoAlongLine(float x1, float y1, float x2, float y2)
{
    return G.world ? collisionWorld_querySpriteInfoAlongLine(G.world, x1, y1, x2, y2) : nullptr;
}

PointerArray* vc_sprite_overlappingSprites(VUVEdadov* s)
{
    if (!have(s, "vc_sprite_overlappingSprites")) return nullptr;
    return G.world ? collisionWorld_overlappingSprites(G.world, s) : nullptr;
}

PointerArray* vc_sprite_allOverlappingSprites(void)
{
    return G.world ? collisionWorld_allOverlappingSprites(G.world) : nullptr;
}

void vc_sprite_setStencilImage(VUVEdadov* s, LCDBitmap* bitmap, int tile)
{
    if (!have(s, "vc_sprite_setStencilImage") || !have(bitmap, "vc_sprite_setStencilImage", "b")) return;
    // The tiling mark is kept on the bitmap, not the sprite, so it also applies to other sprites
    // using the same bitmap as a stencil.
    if (tile & 1) bitmap->stencilFlags |= kStencilTiled;
    else bitmap->stencilFlags &= (uint8_t)~kStencilTiled;
    lua_State* L = gameLuaState;
    if (int p = pushProxy(L, s)) {
        lua_pushBorrowedImage(L, bitmap);
        lua_setSpriteStencil(L, p, lua_gettop(L), tile & 1);
        lua_pop(L, 2);
        return;
    }
    // Passes 0 for a bitmap supplied by the caller, where vc_sprite_setStencilPattern passes 1 for
    // one it has made itself.
    VUVEdadov_setStencil(s, bitmap, 0);
}

// The proxy's stored stencil goes too, so Lua does not keep it alive.
void vc_sprite_clearStencil(VUVEdadov* s)
{
    if (!have(s, "vc_sprite_setStencilImage")) return;
    lua_State* L = gameLuaState;
    if (int p = pushProxy(L, s)) {
        // Stack index 0 is never a valid value in Lua and stands for no stencil here. Nothing else
        // was pushed, so only the proxy is popped.
        lua_setSpriteStencil(L, p, 0, 0);
        lua_pop(L, 1);
    }
    VUVEdadov_setStencil(s, nullptr, 0);
}

void vc_sprite_setStencilPattern(VUVEdadov* s, const uint8_t pattern[8])
{
    if (!have(s, "vc_sprite_setStencilPattern") || !have(pattern, "vc_sprite_setStencilPattern", "pattern")) return;
    LCDBitmap* b = LCDBitmap_new(32, 8, 0);
    if (b == nullptr) {
        platform_logError("vc_sprite_setStencilPattern: out of memory");
        return;
    }
    // A row of 32 pixels at one bit each is 4 bytes, so the 8-pixel pattern byte is repeated four
    // times: 0xAA fills its row with AA AA AA AA. The tiled mark below repeats the block over
    // larger areas.
    for (int y = 0; y < 8; y++) memset(LCDBitmap_rowPtr(b, y), pattern[y], 4);
    b->stencilFlags |= kStencilTiled;
    lua_State* L = gameLuaState;
    if (int p = pushProxy(L, s)) {
        // Wraps the new bitmap in an image object so the proxy can store it like any other
        // stencil; the image and the proxy are then popped together.
        gfx_pushNewImage(L, b);
        lua_setSpriteStencil(L, p, lua_gettop(L), 1);
        lua_pop(L, 2);
        return;
    }
    VUVEdadov_setStencil(s, b, 1);
}

}  // extern "C"
