// The two row writers every drawing operation ends in: the span filler
// (solid colour or 8x8 pattern over pixels x0..x1-1 of one row) and the row
// blitter (a pre-shifted source row and a write mask under a draw mode).
// Rows are handled as 32-bit words in memory order; bitmap rows need not be
// word aligned, scratch rows (uint32_t arrays) are.
#pragma once
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

void LCDBitmap_fillSpan(LCDBitmap* dst, const LCDBitmap* stencil, int y, int x0, int x1, LCDColorValue colour,
                        int clipMinX, int clipMaxX);
// LCDBitmap_fillSpan over rows y0..y1-1 without stencil in a solid colour
// (black, white, clear or XOR), the planes looked up once; the span and the
// rows lie inside the bitmap.
void LCDBitmap_fillSolidRows(LCDBitmap* dst, int y0, int y1, int x0, int x1, LCDColorValue colour);
LCDIntRect LCDBitmap_setPixel(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, LCDColorValue colour,
                              LCDIntRect clip);
// x0 and x1 multiples of 8; also makes the mask bytes opaque.
void LCDBitmap_fillRowBytes(LCDBitmap* dst, int y, int x0, int x1, uint8_t fill);

// bitCount is a multiple of 32. mode: LCDDrawMode in bits 0..6, bit 7 = invert
// the source words first.
void LCDBitmap_blitRow(uint8_t* dst, const uint32_t* src, const uint32_t* mask, int bitCount, int mode);
void LCDBitmap_blitRowMasked(uint8_t* dst, uint8_t* dstMask, const uint32_t* src, const uint32_t* mask, int bitCount,
                             int mode);

// Output bit k = source bit k - shift (shift -31..31) for the first
// bitCount + shift bits; bits with no source bit among the first bitCount are
// 0. Writes ceil((bitCount + shift) / 32) words and reads only the source
// words that hold the first bitCount bits.
void LCDBitmap_shiftRow(uint32_t* out, const uint8_t* src, int shift, int bitCount);
// As above over the mirrored row: reversed bit j is bit 31 - (j mod 32) of the
// word j / 32 words before src.
void LCDBitmap_shiftRowReversed(uint32_t* out, const uint8_t* src, int shift, int bitCount);
void LCDBitmap_clipRowMask(uint32_t* mask, int firstBit, int endBit, int totalBits);
void LCDBitmap_stencilRowMask(uint32_t* mask, const LCDBitmap* stencil, int y, int firstColumn, int totalBits);

#ifdef __cplusplus
}
#endif
