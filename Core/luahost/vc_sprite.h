// The sprite functions shared by Lua and C games: the all-sprites table that
// keeps every displayed Lua sprite alive, the per-frame sprite update, and
// the entries of the C-game sprite table. While a Lua state exists and a
// sprite has a Lua proxy they go through the Lua side, so the sprite's Lua
// table stays in step. Game thread only. Accepted by a C compiler.
#pragma once
#include <stdint.h>

#include "graphics/VUVEdadov.h"
#include "foundation/PointerArray.h"

#ifdef __cplusplus
extern "C" {
#endif

void vc_sprite_addSpriteToAllSpritesTable(VUVEdadov* sprite);
void vc_sprite_removeSpriteFromAllSpritesTable(VUVEdadov* sprite);
// Adds the sprite to the collision world when collisions are enabled and its
// collide rect has an area, else updates its item.
void vc_sprite_syncCollisionWorld(VUVEdadov* sprite);

// The last update function's result (update functions return nothing: 0).
int vc_sprite_updateSprites(void);
void vc_sprite_drawSprites(void);

void vc_sprite_setAlwaysRedraw(int flag);
void vc_sprite_addDirtyRect(LCDIntRect rect);
VUVEdadov* vc_sprite_newSprite(void);
void vc_sprite_free(VUVEdadov* s);
VUVEdadov* vc_sprite_copy(VUVEdadov* s);
void vc_sprite_addSprite(VUVEdadov* s);
void vc_sprite_removeSprite(VUVEdadov* s);
void vc_sprite_removeSprites(VUVEdadov** sprites, int count);
void vc_sprite_removeAllSprites(void);
int vc_sprite_getSpriteCount(void);
void vc_sprite_setbounds(VUVEdadov* s, LCDRect bounds);
void vc_sprite_moveTo(VUVEdadov* s, float x, float y);
void vc_sprite_moveBy(VUVEdadov* s, float dx, float dy);
void vc_sprite_setSize(VUVEdadov* s, float width, float height);
void vc_sprite_getPosition(VUVEdadov* s, float* outX, float* outY);
void vc_sprite_setBitmap(VUVEdadov* s, LCDBitmap* bitmap, int flip);
void vc_sprite_setZIndex(VUVEdadov* s, int16_t z);
int16_t vc_sprite_getZIndex(VUVEdadov* s);
void vc_sprite_setClipRectsInRange(LCDIntRect rect, int startZ, int endZ);
void vc_sprite_clearClipRectsInRange(int startZ, int endZ);
void vc_sprite_setCollisionsEnabled(VUVEdadov* s, int flag);
void vc_sprite_setCollideRect(VUVEdadov* s, LCDRect rect);
void vc_sprite_clearCollideRect(VUVEdadov* s);
void vc_sprite_resetCollisionWorld(void);

// The collision core: goal is the sprite's position; the results are the
// collision world's list of CollisionInfo records (valid until its next
// operation) or null.
PointerArray* vc_sprite_evaluateCollisions(VUVEdadov* s, float* outX, float* outY, int move, float goalX,
                                           float goalY);
PointerArray* vc_sprite_checkCollisions(VUVEdadov* s, float goalX, float goalY, float* outX, float* outY);
PointerArray* vc_sprite_moveWithCollisions(VUVEdadov* s, float goalX, float goalY, float* outX, float* outY);

// The world's queries on the world in use; null without a world.
PointerArray* vc_sprite_querySpritesAtPoint(float x, float y);
PointerArray* vc_sprite_querySpritesInRect(float x, float y, float width, float height);
PointerArray* vc_sprite_querySpriteInfoAlongLine(float x1, float y1, float x2, float y2);
PointerArray* vc_sprite_overlappingSprites(VUVEdadov* s);
PointerArray* vc_sprite_allOverlappingSprites(void);

void vc_sprite_setStencilImage(VUVEdadov* s, LCDBitmap* bitmap, int tile);
void vc_sprite_setStencilPattern(VUVEdadov* s, const uint8_t pattern[8]);
void vc_sprite_clearStencil(VUVEdadov* s);

#ifdef __cplusplus
}
#endif
