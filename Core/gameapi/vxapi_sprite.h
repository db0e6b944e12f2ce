// The sprite table of the C game interface and the records its collision
// and query entries hand out (arrays the game frees with system.realloc(p,
// 0)). Game thread only. Plain C.
#pragma once
#include "vxapi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the table of sprite entries, the callbacks a game can attach to a sprite, and the
// records that collision tests and line queries return. A game makes a sprite, sets it up, adds it
// with addSprite and drives drawing through updateAndDrawSprites. Collision entries take a goal
// position and answer an array whose length goes to outCount. The callbacks are function types,
// not pointer types, which is why the setters add an asterisk. Games read the records directly, so
// their field order is as fixed as the order of the table's entries.
typedef void VXSpriteUpdateFunction(VUVEdadov* sprite);
typedef void VXSpriteDrawFunction(VUVEdadov* sprite, LCDRect bounds, LCDRect drawRect);
// Answers the response for the pair: 0 slide, 1 freeze, 2 overlap, 3 bounce.
typedef int32_t VXSpriteCollisionFilter(VUVEdadov* sprite, VUVEdadov* other);

typedef struct VXCollisionPoint { float x, y; } VXCollisionPoint;
// Integers, although the struct is 8 bytes like VXCollisionPoint. Reading one as the other gives
// nonsense: integer 1 seen as a float is about 1.4e-45.
typedef struct VXCollisionVector { int32_t x, y; } VXCollisionVector;

// One collision (88 bytes).
typedef struct GameCollisionInfo {
    VUVEdadov* sprite;
    VUVEdadov* other;
    uint32_t type;         // 0 slide, 1 freeze, 2 overlap, 3 bounce
    // One byte followed by three of padding, since ti needs 4-byte alignment. With 8-byte pointers
    // this field is at offset 20 and ti at 24.
    uint8_t overlaps;      // the rects overlapped at the start
    float ti;              // time of impact
    VXCollisionPoint move;
    VXCollisionVector normal;  // each -1, 0 or 1
    VXCollisionPoint touch;
    LCDRect spriteRect;
    // Ends at byte 84 with 8-byte pointers; four bytes of tail padding bring the record to 88, so
    // the pointers in the next array element stay aligned.
    LCDRect otherRect;
} GameCollisionInfo;

// One sprite a segment crosses (32 bytes).
typedef struct GameSegmentHit {
    VUVEdadov* sprite;
    float ti1, ti2;        // entry and exit as fractions of the segment
    // Lies at fraction ti1 along the segment: from (0, 0) to (100, 0) with ti1 0.25 it is (25, 0).
    VXCollisionPoint entryPoint;
    VXCollisionPoint exitPoint;
} GameSegmentHit;

typedef struct VXApiSprite {
    void (*setAlwaysRedraw)(int flag);
    void (*addDirtyRect)(LCDIntRect rect);
    void (*drawSprites)(void);
    void (*updateAndDrawSprites)(void);
    VUVEdadov* (*newSprite)(void);
    void (*freeSprite)(VUVEdadov* sprite);
    VUVEdadov* (*copy)(VUVEdadov* sprite);
    void (*addSprite)(VUVEdadov* sprite);
    void (*removeSprite)(VUVEdadov* sprite);
    void (*removeSprites)(VUVEdadov** sprites, int count);
    void (*removeAllSprites)(void);
    int (*getSpriteCount)(void);
    void (*setBounds)(VUVEdadov* sprite, LCDRect bounds);
    LCDRect (*getBounds)(VUVEdadov* sprite);
    void (*moveTo)(VUVEdadov* sprite, float x, float y);
    void (*moveBy)(VUVEdadov* sprite, float dx, float dy);
    void (*setBitmap)(VUVEdadov* sprite, LCDBitmap* bitmap, LCDImageFlip flip);
    LCDBitmap* (*getBitmap)(VUVEdadov* sprite);
    void (*setSize)(VUVEdadov* sprite, float width, float height);
    // The order is a 16-bit value from -32,768 to 32,767, although setClipRectsInRange takes plain
    // ints. A larger number typically wraps: 40,000 becomes -25,536.
    void (*setZIndex)(VUVEdadov* sprite, int16_t z);
    int16_t (*getZIndex)(VUVEdadov* sprite);
    void (*setBitmapDrawMode)(VUVEdadov* sprite, LCDDrawMode mode);
    void (*setBitmapFlip)(VUVEdadov* sprite, LCDImageFlip flip);
    LCDImageFlip (*getBitmapFlip)(VUVEdadov* sprite);
    void (*setStencil)(VUVEdadov* sprite, LCDBitmap* stencil);
    void (*setClipRect)(VUVEdadov* sprite, LCDIntRect rect);
    void (*clearClipRect)(VUVEdadov* sprite);
    void (*setClipRectsInRange)(LCDIntRect rect, int startZ, int endZ);
    void (*clearClipRectsInRange)(int startZ, int endZ);
    void (*setUpdatesEnabled)(VUVEdadov* sprite, int flag);
    int (*getUpdatesEnabled)(VUVEdadov* sprite);
    void (*setCollisionsEnabled)(VUVEdadov* sprite, int flag);
    int (*getCollisionsEnabled)(VUVEdadov* sprite);
    void (*setVisible)(VUVEdadov* sprite, int flag);
    int (*getVisible)(VUVEdadov* sprite);
    void (*setOpaque)(VUVEdadov* sprite, int flag);
    void (*markDirty)(VUVEdadov* sprite);
    // A tag holds 0 to 255; 256 is stored as 0.
    void (*setTag)(VUVEdadov* sprite, uint8_t tag);
    uint8_t (*getTag)(VUVEdadov* sprite);
    void (*setIgnoresDrawOffset)(VUVEdadov* sprite, int flag);
    void (*setUpdateFunction)(VUVEdadov* sprite, VXSpriteUpdateFunction* function);
    void (*setDrawFunction)(VUVEdadov* sprite, VXSpriteDrawFunction* function);
    void (*getPosition)(VUVEdadov* sprite, float* outX, float* outY);
    void (*resetCollisionWorld)(void);
    void (*setCollideRect)(VUVEdadov* sprite, LCDRect rect);
    LCDRect (*getCollideRect)(VUVEdadov* sprite);
    void (*clearCollideRect)(VUVEdadov* sprite);
    void (*setCollisionFilterFunction)(VUVEdadov* sprite, VXSpriteCollisionFilter* function);
    GameCollisionInfo* (*checkCollisions)(VUVEdadov* sprite, float goalX, float goalY, float* outX, float* outY,
                                          int* outCount);
    // Has the same signature as checkCollisions, so calling the wrong one compiles. Read outX and
    // outY for the resulting position, which can differ from the goal.
    GameCollisionInfo* (*moveWithCollisions)(VUVEdadov* sprite, float goalX, float goalY, float* outX,
                                             float* outY, int* outCount);
    // The array holds pointers, so freeing it releases the list and leaves the sprites alone.
    VUVEdadov** (*querySpritesAtPoint)(float x, float y, int* outCount);
    VUVEdadov** (*querySpritesInRect)(float x, float y, float width, float height, int* outCount);
    VUVEdadov** (*querySpritesAlongLine)(float x1, float y1, float x2, float y2, int* outCount);
    // Answers whole records, not pointers, so the sprite is read as hits[i].sprite.
    GameSegmentHit* (*querySpriteInfoAlongLine)(float x1, float y1, float x2, float y2, int* outCount);
    VUVEdadov** (*overlappingSprites)(VUVEdadov* sprite, int* outCount);
    VUVEdadov** (*allOverlappingSprites)(int* outCount);
    // The 8 in the parameter is not enforced, since C passes a pointer; the caller must supply
    // eight readable bytes.
    void (*setStencilPattern)(VUVEdadov* sprite, const uint8_t pattern[8]);
    void (*clearStencil)(VUVEdadov* sprite);
    void (*setUserdata)(VUVEdadov* sprite, void* userdata);
    void* (*getUserdata)(VUVEdadov* sprite);
    void (*setStencilImage)(VUVEdadov* sprite, LCDBitmap* stencil, int tile);
    void (*setCenter)(VUVEdadov* sprite, float x, float y);
    void (*getCenter)(VUVEdadov* sprite, float* outX, float* outY);
    void (*setTilemap)(VUVEdadov* sprite, LCDTilemap* map);
    LCDTilemap* (*getTilemap)(VUVEdadov* sprite);
    void (*markDirtyRect)(VUVEdadov* sprite, LCDRect rect);
} VXApiSprite;

#ifdef __cplusplus
}
#endif
