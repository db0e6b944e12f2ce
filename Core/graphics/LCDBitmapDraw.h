// Drawing one bitmap into another (mode, flip, source mask, stencil, clip),
// the rotated-bounds helper, and the pixel-exact mask collision test.
#pragma once
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// (x, y) is the top-left of the source's drawn box, margins included.
LCDIntRect LCDBitmap_drawBitmap(LCDBitmap* dst, const LCDBitmap* stencil, const LCDBitmap* src, int x, int y,
                                LCDDrawMode mode, LCDImageFlip flip, LCDIntRect clip);
// Byte-aligned copies and the middles of wide shifted rows use the widest
// moves the processor has; 16 limits them to 16 bytes, less than 16 sends
// wide rows word by word (tests run each), 0 lifts the limit.
void LCDBitmap_limitCopyMoves(int bytes);
LCDIntRect LCDBitmap_rotatedBounds(float x, float y, float width, float height, float angle, float cx, float cy);

// rect in A's drawn-box coordinates; B's drawn box placed at (bx, by).
int LCDBitmap_checkMaskCollision(const LCDBitmap* a, LCDImageFlip flipA, const LCDBitmap* b, LCDImageFlip flipB,
                                 LCDIntRect rect, int bx, int by);
int LCDBitmap_anyOpaqueInRect(const LCDBitmap* bitmap, LCDIntRect rect, LCDImageFlip flip);

#ifdef __cplusplus
}
#endif
