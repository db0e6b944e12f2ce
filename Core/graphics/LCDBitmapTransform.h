// Transformed bitmap drawing: tiled, quarter turns, scaled, rotated and
// sampled (affine with optional tilt). Same row machinery as the blit.
#pragma once
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares drawing calls that put a transformed bitmap into a target and return the rectangle they
// covered, empty when they refuse to draw, along with two calls that build a transformed copy.
// Each drawing call takes a stencil that may be null, a draw mode and a clip in target
// coordinates.
LCDIntRect LCDBitmap_drawBitmapTiled(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                     LCDIntRect area, LCDDrawMode mode, LCDImageFlip flip, LCDIntRect clip);
// Codes 0 and 3 are the left and right turn, 1 and 2 their mirrored forms.
LCDIntRect LCDBitmap_drawBitmapQuarterTurn(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                           int x, int y, LCDDrawMode mode, int code, LCDIntRect clip);
LCDIntRect LCDBitmap_drawBitmapRotatedLeft(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                           int x, int y, LCDDrawMode mode, int mirrored, LCDIntRect clip);
LCDIntRect LCDBitmap_drawBitmapRotatedRight(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                            int x, int y, LCDDrawMode mode, int mirrored, LCDIntRect clip);
LCDIntRect LCDBitmap_drawBitmapScaled(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x,
                                      int y, LCDDrawMode mode, float xscale, float yscale, LCDIntRect clip);
// centerx and centery are fractions of the image size; that point of the image lands on x, y.
LCDIntRect LCDBitmap_drawBitmapRotated(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x,
                                       int y, LCDDrawMode mode, float degrees, float centerx, float centery,
                                       float xscale, float yscale, LCDIntRect clip);
// dxx, dyx, dxy and dyy are source steps per target pixel, so 0.5 doubles the size. Here centerx
// and centery are fractions of area.
LCDIntRect LCDBitmap_drawBitmapSampled(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                       LCDIntRect area, LCDDrawMode mode, float centerx, float centery, float dx,
                                       float dy, float dxx, float dyx, float dxy, float dyy, float tilt, float z,
                                       int tile, LCDIntRect clip);
// Rotated or scaled copies; outSize (optional) receives LCDBitmap_size of
// the copy, 0 when none was made.
LCDBitmap* LCDBitmap_newRotated(const LCDBitmap* bitmap, int* outSize, float degrees, float xscale, float yscale);
LCDBitmap* LCDBitmap_newScaled(const LCDBitmap* bitmap, int* outSize, float xscale, float yscale);

#ifdef __cplusplus
}
#endif
