// collisionWorld: the spatial index of the sprites' collide rects: a sparse
// grid of 32-unit cells in a hash table, one item per sprite. Answers point,
// rect, segment and overlap queries, and runs the moving check with
// collision responses. Query results live in the world and are overwritten
// by the next call that uses the same list; no query uses the moving check's
// own lists, so a response may run any query. Game thread only.
#pragma once
#include <stdint.h>
#include "foundation/BlockPool.h"
#include "foundation/HashTable.h"
#include "foundation/PointerArray.h"
#include "graphics/VUVEdadov.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum CollisionType {
    kCollisionTypeSlide = 0,
    kCollisionTypeFreeze = 1,
    kCollisionTypeOverlap = 2,
    kCollisionTypeBounce = 3
} CollisionType;

typedef struct CollisionPoint {
    float x, y;
} CollisionPoint;

typedef struct collisionWorldItem {
    float x, y, width, height;  // the collide rect in world coordinates
    VUVEdadov* sprite;
    HashTableEntry link;        // in itemsBySprite
    uint8_t seen;               // bit 0: reported once per query; bit 1: gathered (internal)
    uint32_t metInCheck;        // the world's checkStamp once the running check has met it
} collisionWorldItem;

typedef struct collisionWorldCell {
    int16_t cellX, cellY;       // grid coordinates, from 1
    PointerArray items;
    // x, y, width, height of items[i] at rects[4 i]: the moving check scans
    // them without reaching the items. Valid while rectCount == items.count
    // (a failed allocation leaves them behind, and the items are read).
    float* rects;
    uint32_t rectCount, rectRoom;
    HashTableEntry link;        // in cells
    uint8_t visited;            // bit 0: met by the running segment query
} collisionWorldCell;

typedef struct CollisionInfo {
    collisionWorldItem* sprite;
    collisionWorldItem* other;
    int32_t type;
    uint8_t overlaps;
    float ti;                   // 0..1 along the move; for overlaps minus the overlap area
    CollisionPoint move;
    CollisionPoint normal;
    CollisionPoint touch;
    LCDRect spriteRect;
    LCDRect otherRect;
    CollisionPoint slide;
    CollisionPoint bounce;
    // The two sprites as met: a response may take a sprite out of the world,
    // and the item it leaves may go to a sprite added meanwhile.
    VUVEdadov* spriteMet;
    VUVEdadov* otherMet;
} CollisionInfo;

typedef struct SegmentHit {
    collisionWorldItem* sprite;
    float ti1, ti2;
    float weight;               // where the infinite line enters the rect: the sort key
    CollisionPoint entryPoint;
    CollisionPoint exitPoint;
} SegmentHit;

typedef struct collisionWorld {
    uint8_t cellSize;
    HashTable cells;
    HashTable itemsBySprite;
    PointerArray queryResults;
    PointerArray segmentCells;
    PointerArray segmentHits;
    PointerArray collisions;
    PointerArray projected;
    PointerArray visited;
    uint32_t checkStamp;        // the running check's mark, never 0
    PointerArray nearby;        // the moving check's candidates
    PointerArray everyItem;     // collisionWorld_allOverlappingSprites' scratch
    BlockPool cellPool;
    BlockPool hitPool;
    BlockPool collisionPool;
    BlockPool itemPool;
} collisionWorld;

// Bounces allowed in one check: a sprite wedged between sprites it already
// touches would bounce between them for ever. The bounce past the limit
// stops the sprite at its touch point.
enum { kCollisionMaxBounces = 64 };

collisionWorld* collisionWorld_new(void);
void collisionWorld_free(collisionWorld* world);
void collisionWorld_clear(collisionWorld* world);
collisionWorldItem* collisionWorld_addSprite(collisionWorld* world, VUVEdadov* sprite);
void collisionWorld_removeSprite(collisionWorld* world, VUVEdadov* sprite);
int32_t collisionWorld_update(collisionWorld* world, collisionWorldItem* item, float x, float y, float width,
                              float height);
int32_t collisionWorld_updateSprite(collisionWorld* world, VUVEdadov* sprite);

PointerArray* collisionWorld_querySpritesAtPoint(collisionWorld* world, float x, float y);
PointerArray* collisionWorld_querySpritesInRect(collisionWorld* world, float x, float y, float width, float height);
PointerArray* collisionWorld_overlappingSprites(collisionWorld* world, VUVEdadov* sprite);
PointerArray* collisionWorld_allOverlappingSprites(collisionWorld* world);
PointerArray* collisionWorld_querySegment(collisionWorld* world, float x1, float y1, float x2, float y2);
PointerArray* collisionWorld_querySpriteInfoAlongLine(collisionWorld* world, float x1, float y1, float x2, float y2);

collisionWorldItem* collisionWorld_findItem(const collisionWorld* world, const VUVEdadov* sprite);
typedef struct CollisionCellRect {
    float cellX, cellY, cellWidth, cellHeight;
} CollisionCellRect;
CollisionCellRect collisionWorld_cellRect(int cellSize, float x, float y, float width, float height);
PointerArray* collisionWorld_itemsInRect(collisionWorld* world, CollisionCellRect cells);
// The same into `out` instead of the query results.
PointerArray* collisionWorld_itemsInRectInto(collisionWorld* world, CollisionCellRect cells, PointerArray* out);
// A moving rect's sweep widened by a margin far above the rounding of the
// moving check's tests: a rect clear of it cannot be met. Rects of sizes or
// places beyond `bound` are never called clear, nor any when `on` is 0.
typedef struct CollisionSweep {
    float l, t, r, b;
    float margin, bound;
    uint8_t on;
} CollisionSweep;
CollisionSweep collisionWorld_sweep(float x, float y, float width, float height, float goalX, float goalY);
// collisionWorld_itemsInRect into `out`, leaving out the items clear of the
// sweep (judged from the cells' copies of the rects).
PointerArray* collisionWorld_itemsNearRect(collisionWorld* world, CollisionCellRect cells, PointerArray* out,
                                           const CollisionSweep* sweep);
// Liang-Barsky clip of the segment against the rect between *ti1 and *ti2;
// 1 when they intersect. Normals may be null.
int collisionWorld_segmentIntersection(LCDRect rect, float x1, float y1, float x2, float y2, float* ti1, float* ti2,
                                       CollisionPoint* normal1, CollisionPoint* normal2);

// Positions are those of the collide rect's top-left corner.
collisionWorldItem* collisionWorld_check(collisionWorld* world, VUVEdadov* sprite, float goalX, float goalY,
                                         float* outX, float* outY, PointerArray** outCollisions);
int32_t collisionWorld_move(collisionWorld* world, VUVEdadov* sprite, float goalX, float goalY, float* outX,
                            float* outY, PointerArray** outCollisions);
PointerArray* collisionWorld_project(collisionWorld* world, collisionWorldItem* item, int lastOnly, float x, float y,
                                     float width, float height, float goalX, float goalY);
// Test switch: 0 makes the check use collisionWorld_project's whole sorted
// lists again. Returns the previous setting.
int collisionWorld_setFastProjection(int on);

#ifdef __cplusplus
}
#endif
