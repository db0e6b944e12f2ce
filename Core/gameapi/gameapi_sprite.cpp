// The sprite table of the C game interface: the shared sprite functions of
// the Lua host (so a sprite with a Lua proxy stays in step with it) and of
// VUVEdadov, plus the adapters here: the game's draw callback, flag and
// userdata getters, and the queries, which copy the collision world's
// results (overwritten by its next operation) into arrays the game owns.
#include "gameapi/gameapi_internal.h"

#include "foundation/PointerArray.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "graphics/LCDFrame.h"
#include "graphics/collisionWorld.h"
#include "luahost/vc_sprite.h"

#include <string.h>

// Compiled games index the returned array with a stride of 88 bytes, so a size change must fail
// the build. The layout needs 8-byte pointers: otherRect starts at 68 and takes 16 bytes, and the
// record is then padded from 84 to 88.
static_assert(sizeof(GameCollisionInfo) == 88, "compiled games read 88-byte collision records");
// With 8-byte pointers the two sprite handles fill bytes 0 to 15, and type and overlaps come
// before ti at 24. These offsets also catch fields that swap places without changing the total
// size.
static_assert(offsetof(GameCollisionInfo, ti) == 24 && offsetof(GameCollisionInfo, normal) == 36 &&
                  offsetof(GameCollisionInfo, otherRect) == 68,
              "collision record layout");
// One 8-byte sprite pointer, two 4-byte floats and two points of 8 bytes each: 8 + 8 + 16 = 32.
static_assert(sizeof(GameSegmentHit) == 32, "compiled games read 32-byte segment hits");

namespace {

// Guards a function against a null sprite: it reports the table function's name and returns false,
// so the caller can skip its work in the same expression.
bool have(const void* s, const char* name)
{
    if (s) return true;
    platform_reportNullArgument(name, "s");
    return false;
}

// Updates come first, so that what they change is drawn by the same call.
void updateAndDrawSprites(void)
{
    vc_sprite_updateSprites();
    vc_sprite_drawSprites();
}

// Called by VUVEdadov_draw with the screen rect being redrawn; the game gets
// it in drawing coordinates (the frame's draw offset as the display list set
// it for this sprite).
void drawAdapter(VUVEdadov* s, LCDFrame* frame, LCDIntRect r)
{
    // drawData holds the game's function pointer, stored there by setDrawFunction. It is null when
    // the game passed null, and then the sprite draws nothing.
    VXSpriteDrawFunction* fn = (VXSpriteDrawFunction*)s->drawData;
    if (fn == nullptr) return;
    int32_t x = r.minx + frame->drawOffsetX, y = r.miny + frame->drawOffsetY;
    // Only the corner takes the draw offset; the size is the plain difference of the edges. With
    // minx 10, maxx 50 and drawOffsetX 5, the game gets x 15 and width 40.
    LCDRect rect = {(float)x, (float)y, (float)(r.maxx - r.minx), (float)(r.maxy - r.miny)};
    fn(s, VUVEdadov_getBounds(s), rect);
}

void setDrawFunction(VUVEdadov* s, VXSpriteDrawFunction* fn)
{
    if (!have(s, "s_setDrawFunction")) return;
    // The adapter is installed even when fn is null, so drawAdapter has to test the pointer
    // itself.
    VUVEdadov_setDrawFunction(s, drawAdapter, (void*)fn);
}

// Unlike the functions that go through have(), this getter and its neighbours answer a null sprite
// with a zero or null result and report nothing.
LCDRect getBounds(VUVEdadov* s) { return s ? VUVEdadov_getBounds(s) : LCDRect{0, 0, 0, 0}; }
LCDBitmap* getBitmap(VUVEdadov* s) { return s ? VUVEdadov_getBitmap(s) : nullptr; }
void setBitmap(VUVEdadov* s, LCDBitmap* b, LCDImageFlip flip) { vc_sprite_setBitmap(s, b, (int)flip); }
void setBitmapDrawMode(VUVEdadov* s, LCDDrawMode mode) { if (have(s, "s_setBitmapDrawMode")) VUVEdadov_setBitmapDrawMode(s, mode); }
void setBitmapFlip(VUVEdadov* s, LCDImageFlip flip) { if (have(s, "s_setBitmapFlip")) VUVEdadov_setBitmapFlip(s, flip); }
LCDImageFlip getBitmapFlip(VUVEdadov* s) { return s ? (LCDImageFlip)VUVEdadov_getBitmapFlip(s) : kImageUnflipped; }
// Fixes the third argument at 0. A game that needs another value uses the table's
// vc_sprite_setStencilImage entry, which takes it directly.
void setStencil(VUVEdadov* s, LCDBitmap* b) { vc_sprite_setStencilImage(s, b, 0); }
uint8_t getTag(VUVEdadov* s) { return s ? VUVEdadov_getTag(s) : 0; }
LCDTilemap* getTilemap(VUVEdadov* s) { return s ? VUVEdadov_getTilemap(s) : nullptr; }
// Reads into locals first, so the game may pass null for either output, and a null sprite gives
// (0, 0) instead of leaving the outputs unwritten.
void getCenter(VUVEdadov* s, float* x, float* y)
{
    float cx = 0, cy = 0;
    if (s) VUVEdadov_getCenter(s, &cx, &cy);
    if (x) *x = cx;
    if (y) *y = cy;
}
LCDRect getCollideRect(VUVEdadov* s) { return s ? VUVEdadov_getCollideRect(s) : LCDRect{0, 0, 0, 0}; }

void* getUserdata(VUVEdadov* s) { return have(s, "s_getUserdata") ? s->userdata : nullptr; }
void setUserdata(VUVEdadov* s, void* p) { if (have(s, "s_setUserdata")) s->userdata = p; }
// The comparison turns the flag bit into exactly 1 or 0. This getter and the two below read the
// sprite's flags directly, so their masks must change along with the flag layout.
int getVisible(VUVEdadov* s) { return have(s, "s_getVisible") ? (s->flags & 0x0020) != 0 : 0; }
int getCollisionsEnabled(VUVEdadov* s) { return have(s, "s_getCollisionsEnabled") ? (s->flags & 0x0400) != 0 : 0; }
int getUpdatesEnabled(VUVEdadov* s) { return have(s, "s_getUpdatesEnabled") ? (s->flags & 0x0200) != 0 : 0; }

void getPosition(VUVEdadov* s, float* outX, float* outY)
{
    float x = 0, y = 0;
    vc_sprite_getPosition(s, &x, &y);
    if (outX) *outX = x;
    if (outY) *outY = y;
}

// The steps every query shares: no list or an empty one gives null and 0.
template <typename Element, typename Fill>
Element* copyList(PointerArray* list, int* outCount, Fill fill)
{
    // Cleared before the first return, so each early exit leaves a count of 0. outCount itself may
    // be null.
    if (outCount) *outCount = 0;
    if (list == nullptr || list->count == 0) return nullptr;
    // The memory is not cleared, so fill must write every field of each element that the game may
    // read.
    Element* out = (Element*)vx_malloc(sizeof(Element) * list->count);
    // The game can't tell a failed allocation from an empty result: both give null and 0.
    if (out == nullptr) return nullptr;
    for (uint32_t i = 0; i < list->count; ++i) fill(out[i], list->items[i]);
    if (outCount) *outCount = (int)list->count;
    return out;
}

// For lists whose entries are collision world items. The sprite has to be fetched from each item,
// so such a list must not go through plainSprites.
VUVEdadov** itemSprites(PointerArray* list, int* outCount)
{
    return copyList<VUVEdadov*>(list, outCount,
                                [](VUVEdadov*& o, void* item) { o = ((collisionWorldItem*)item)->sprite; });
}

// For lists whose entries are the sprites themselves; only the pointers are copied.
VUVEdadov** plainSprites(PointerArray* list, int* outCount)
{
    return copyList<VUVEdadov*>(list, outCount, [](VUVEdadov*& o, void* item) { o = (VUVEdadov*)item; });
}

GameCollisionInfo* collisionInfos(PointerArray* list, int* outCount)
{
    return copyList<GameCollisionInfo>(list, outCount, [](GameCollisionInfo& o, void* item) {
        const CollisionInfo* c = (const CollisionInfo*)item;
        // Zeroes the padding too, such as the last four bytes of the 88, so no leftover heap
        // contents reach the game.
        memset(&o, 0, sizeof o);
        o.sprite = c->sprite ? c->spriteMet : nullptr;
        o.other = c->other ? c->otherMet : nullptr;
        o.type = (uint32_t)c->type;
        o.overlaps = c->overlaps;
        o.ti = c->ti;
        o.move = {c->move.x, c->move.y};
        // A normal of (0, -1) arrives unchanged, while (-0.7, 0.7) would arrive as (0, 0).
        o.normal = {(int32_t)c->normal.x, (int32_t)c->normal.y};  // truncation toward zero
        o.touch = {c->touch.x, c->touch.y};
        o.spriteRect = c->spriteRect;
        o.otherRect = c->otherRect;
    });
}

GameSegmentHit* segmentHits(PointerArray* list, int* outCount)
{
    return copyList<GameSegmentHit>(list, outCount, [](GameSegmentHit& o, void* item) {
        const SegmentHit* h = (const SegmentHit*)item;
        // A hit without an item keeps its place with a null sprite, so the count still equals the
        // length of the world's list.
        o.sprite = h->sprite ? h->sprite->sprite : nullptr;
        o.ti1 = h->ti1;
        o.ti2 = h->ti2;
        o.entryPoint = {h->entryPoint.x, h->entryPoint.y};
        o.exitPoint = {h->exitPoint.x, h->exitPoint.y};
    });
}

VUVEdadov** querySpritesAtPoint(float x, float y, int* n) { return itemSprites(vc_sprite_querySpritesAtPoint(x, y), n); }
VUVEdadov** querySpritesInRect(float x, float y, float w, float h, int* n)
{
    return itemSprites(vc_sprite_querySpritesInRect(x, y, w, h), n);
}
VUVEdadov** querySpritesAlongLine(float x1, float y1, float x2, float y2, int* n)
{
    // Runs the same query as querySpriteInfoAlongLine and keeps just the sprite of each hit, so
    // both functions return their entries in the same order and number.
    return copyList<VUVEdadov*>(vc_sprite_querySpriteInfoAlongLine(x1, y1, x2, y2), n, [](VUVEdadov*& o, void* item) {
        const SegmentHit* h = (const SegmentHit*)item;
        o = h->sprite ? h->sprite->sprite : nullptr;
    });
}
GameSegmentHit* querySpriteInfoAlongLine(float x1, float y1, float x2, float y2, int* n)
{
    return segmentHits(vc_sprite_querySpriteInfoAlongLine(x1, y1, x2, y2), n);
}
VUVEdadov** overlappingSprites(VUVEdadov* s, int* n) { return plainSprites(vc_sprite_overlappingSprites(s), n); }
VUVEdadov** allOverlappingSprites(int* n) { return plainSprites(vc_sprite_allOverlappingSprites(), n); }

GameCollisionInfo* checkCollisions(VUVEdadov* s, float gx, float gy, float* ax, float* ay, int* n)
{
    // ax and ay go straight to the sprite function, which is called even if the game ignores the
    // returned list. An empty result is null, not an error.
    return collisionInfos(vc_sprite_checkCollisions(s, gx, gy, ax, ay), n);
}
GameCollisionInfo* moveWithCollisions(VUVEdadov* s, float gx, float gy, float* ax, float* ay, int* n)
{
    return collisionInfos(vc_sprite_moveWithCollisions(s, gx, gy, ax, ay), n);
}

}  // namespace

// The entries are matched to VXApiSprite by position alone, and compiled games call through those
// positions. Swapping two entries with the same signature, such as getVisible and
// getUpdatesEnabled, would still compile and call the wrong function.
const VXApiSprite gameapi_sprite = {
    vc_sprite_setAlwaysRedraw,
    vc_sprite_addDirtyRect,
    vc_sprite_drawSprites,
    updateAndDrawSprites,
    vc_sprite_newSprite,
    vc_sprite_free,
    vc_sprite_copy,
    vc_sprite_addSprite,
    vc_sprite_removeSprite,
    vc_sprite_removeSprites,
    vc_sprite_removeAllSprites,
    vc_sprite_getSpriteCount,
    vc_sprite_setbounds,
    getBounds,
    vc_sprite_moveTo,
    vc_sprite_moveBy,
    setBitmap,
    getBitmap,
    vc_sprite_setSize,
    vc_sprite_setZIndex,
    vc_sprite_getZIndex,
    setBitmapDrawMode,
    setBitmapFlip,
    getBitmapFlip,
    setStencil,
    VUVEdadov_setClipRect,
    VUVEdadov_clearClipRect,
    vc_sprite_setClipRectsInRange,
    vc_sprite_clearClipRectsInRange,
    VUVEdadov_setUpdatesEnabled,
    getUpdatesEnabled,
    vc_sprite_setCollisionsEnabled,
    getCollisionsEnabled,
    VUVEdadov_setVisible,
    getVisible,
    VUVEdadov_setOpaque,
    VUVEdadov_markDirty,
    VUVEdadov_setTag,
    getTag,
    VUVEdadov_setIgnoresDrawOffset,
    VUVEdadov_setUpdateFunction,
    setDrawFunction,
    getPosition,
    vc_sprite_resetCollisionWorld,
    vc_sprite_setCollideRect,
    getCollideRect,
    vc_sprite_clearCollideRect,
    VUVEdadov_setCollisionFilterFunction,
    checkCollisions,
    moveWithCollisions,
    querySpritesAtPoint,
    querySpritesInRect,
    querySpritesAlongLine,
    querySpriteInfoAlongLine,
    overlappingSprites,
    allOverlappingSprites,
    vc_sprite_setStencilPattern,
    vc_sprite_clearStencil,
    setUserdata,
    getUserdata,
    vc_sprite_setStencilImage,
    VUVEdadov_setCenter,
    getCenter,
    VUVEdadov_setTilemap,
    getTilemap,
    VUVEdadov_markDirtyRect,
};
