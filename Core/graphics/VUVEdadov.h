// VUVEdadov: the record of one sprite: a bitmap, tile map or draw callback
// placed at a float centre position, with z index, flags, stencil, clip rect,
// collide rect and group masks. Every change of what it shows invalidates it:
// the area it last covered (screenRect) goes to its display list as a dirty
// rect and the dirty flag is set, so the next redraw erases and redraws it.
// Game thread only.
#pragma once
#include <stdint.h>
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LCDDisplayList;
struct LCDFrame;
struct LCDTilemap;
typedef struct VUVEdadov VUVEdadov;

// A float rect: origin and size.
typedef struct LCDRect {
    float x, y, width, height;
} LCDRect;

typedef void VUVEdadovUpdateFunction(VUVEdadov* sprite);
typedef void VUVEdadovDrawFunction(VUVEdadov* sprite, struct LCDFrame* frame, LCDIntRect drawRect);
typedef int32_t VUVEdadovCollisionResponse(VUVEdadov* sprite, VUVEdadov* other);

enum {
    kSpriteOpaque = 0x0001,
    kSpriteDirty = 0x0002,
    kSpriteRedrawOnBitmapChange = 0x0004,
    kSpriteReported = 0x0008,         // collisionWorld_allOverlappingSprites
    kSpriteIgnoresDrawOffset = 0x0010,
    kSpriteVisible = 0x0020,
    kSpriteKindMask = 0x00C0,
    kSpriteKindNone = 0x0000,
    kSpriteKindBitmap = 0x0040,
    kSpriteKindTilemap = 0x0080,
    kSpriteKindDrawFunction = 0x00C0,
    kSpriteHasClipRect = 0x0100,
    kSpriteUpdatesEnabled = 0x0200,
    kSpriteCollisionsEnabled = 0x0400,
    kSpriteOwnsStencil = 0x0800,
    kSpriteShowsCopy = 0x1000         // the Lua binding: what shows is a copy made from a source image
};

enum { kSpriteInitialFlags = kSpriteRedrawOnBitmapChange | kSpriteUpdatesEnabled | kSpriteCollisionsEnabled };

struct VUVEdadov {
    VUVEdadov* below;   // toward lower z in the display list
    VUVEdadov* above;   // toward higher z
    int16_t zIndex;
    uint16_t flags;     // kSprite* bits
    uint8_t tag;
    struct LCDDisplayList* displayList;
    LCDBitmap* stencil;
    LCDIntRect clipRect;  // screen coordinates, valid with kSpriteHasClipRect
    void* content;        // LCDBitmap, LCDTilemap or VUVEdadovDrawFunction, by kind
    union {
        struct {
            int32_t drawMode;  // bitmap and tile-map kinds
            int32_t flip;      // bitmap kind
        };
        void* drawData;        // draw-callback kind: the callback's user pointer
    };
    VUVEdadovUpdateFunction* updateFunction;
    uint32_t groupMask;
    uint32_t collidesWithMask;
    float x, y;             // centre point
    float width, height;
    float centerX, centerY; // fraction of the size
    LCDRect collideRect;    // relative to the bounds origin; zero size: no collisions
    VUVEdadovCollisionResponse* collisionResponse;
    LCDIntRect screenRect;  // area covered when last drawn; all zero when none
    void* userdata;
};

void VUVEdadov_init(VUVEdadov* sprite);
void VUVEdadov_deinit(VUVEdadov* s);
void VUVEdadov_copy(VUVEdadov* to, const VUVEdadov* from);
void VUVEdadov_draw(VUVEdadov* s, struct LCDFrame* frame, LCDIntRect drawRect);

void VUVEdadov_setPosition(VUVEdadov* s, float x, float y);
void VUVEdadov_setCenter(VUVEdadov* s, float centerX, float centerY);
void VUVEdadov_getCenter(const VUVEdadov* s, float* outX, float* outY);
void VUVEdadov_setSize(VUVEdadov* s, int width, int height);
void VUVEdadov_setBounds(VUVEdadov* s, LCDRect rect);
LCDRect VUVEdadov_getBounds(const VUVEdadov* s);
LCDIntRect VUVEdadov_getScreenBounds(const VUVEdadov* s);

int32_t VUVEdadov_setBitmap(VUVEdadov* s, LCDBitmap* bitmap);
LCDBitmap* VUVEdadov_getBitmap(const VUVEdadov* s);
void VUVEdadov_setBitmapDrawMode(VUVEdadov* s, int32_t mode);
int32_t VUVEdadov_getBitmapDrawMode(const VUVEdadov* s);
void VUVEdadov_setBitmapFlip(VUVEdadov* s, int32_t flip);
int32_t VUVEdadov_getBitmapFlip(const VUVEdadov* s);
void VUVEdadov_setRedrawOnBitmapChange(VUVEdadov* s, int flag);
void VUVEdadov_setTilemap(VUVEdadov* s, struct LCDTilemap* tilemap);
struct LCDTilemap* VUVEdadov_getTilemap(const VUVEdadov* s);
void VUVEdadov_setDrawFunction(VUVEdadov* s, VUVEdadovDrawFunction* fn, void* drawData);
void VUVEdadov_setUpdateFunction(VUVEdadov* s, VUVEdadovUpdateFunction* fn);
void VUVEdadov_setCollisionFilterFunction(VUVEdadov* s, VUVEdadovCollisionResponse* fn);
void VUVEdadov_setStencil(VUVEdadov* s, LCDBitmap* stencil, int owned);

void VUVEdadov_setClipRect(VUVEdadov* s, LCDIntRect rect);
void VUVEdadov_clearClipRect(VUVEdadov* s);
void VUVEdadov_setOpaque(VUVEdadov* s, int flag);
void VUVEdadov_setVisible(VUVEdadov* s, int flag);
int VUVEdadov_isOpaque(const VUVEdadov* s);
void VUVEdadov_setUpdatesEnabled(VUVEdadov* s, int flag);
void VUVEdadov_setCollisionsEnabled(VUVEdadov* s, int flag);
void VUVEdadov_setIgnoresDrawOffset(VUVEdadov* s, int flag);
void VUVEdadov_markDirty(VUVEdadov* s);
void VUVEdadov_markDirtyRect(VUVEdadov* s, LCDRect rect);

void VUVEdadov_setCollideRect(VUVEdadov* s, LCDRect rect);
void VUVEdadov_clearCollideRect(VUVEdadov* s);
LCDRect VUVEdadov_getCollideRect(const VUVEdadov* s);
LCDRect VUVEdadov_getScreenCollideRect(const VUVEdadov* s);
void VUVEdadov_setGroupMembershipMask(VUVEdadov* s, uint32_t mask);
uint32_t VUVEdadov_getGroupMask(const VUVEdadov* s);
void VUVEdadov_setCollisionMask(VUVEdadov* s, uint32_t mask);
uint32_t VUVEdadov_getCollisionMask(const VUVEdadov* s);
void VUVEdadov_setTag(VUVEdadov* s, uint8_t tag);
uint8_t VUVEdadov_getTag(const VUVEdadov* s);

// Toward zero, clamped to the int range (NaN gives 0): the rule for every
// float to integer rect conversion of sprites.
int VUVEdadov_truncate(float v);

#ifdef __cplusplus
}
#endif
