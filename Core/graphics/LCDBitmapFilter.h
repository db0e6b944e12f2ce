// Image filters through grey levels: box blur and fade, the blend of two
// images, the eleven dither types that turn grey bytes back into bits, and
// the 8 x 8 dither patterns drawing uses as semi-transparent colours.
#pragma once
#include <stdint.h>
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// The Lua constants of the same names carry these values; any other value
// behaves like kDitherTypeNone in the filters.
typedef enum LCDDitherType {
    kDitherTypeNone = 0,  // threshold: phase x, or 128 when it is 0
    kDitherTypeDiagonalLine = 1,
    kDitherTypeVerticalLine = 2,
    kDitherTypeHorizontalLine = 3,
    kDitherTypeScreen = 4,
    kDitherTypeBayer2x2 = 5,
    kDitherTypeBayer4x4 = 6,
    kDitherTypeBayer8x8 = 7,
    kDitherTypeFloydSteinberg = 8,
    kDitherTypeBurkes = 9,
    kDitherTypeAtkinson = 10
} LCDDitherType;

// area: the part of the source's drawn box that the result covers; the
// result's margins make its drawn box exactly that area.
LCDBitmap* LCDBitmap_boxBlur(const LCDBitmap* bitmap, int radius, int passes, int ditherType, int phaseX, int phaseY,
                             float alpha, LCDIntRect area);
LCDBitmap* LCDBitmap_fadeImage(const LCDBitmap* bitmap, int ditherType, int phaseX, int phaseY, float alpha);
// a weighted by alpha, b by 1 - alpha, both centred in the larger box.
LCDBitmap* LCDBitmap_blendImages(const LCDBitmap* a, const LCDBitmap* b, int ditherType, int phaseX, int phaseY,
                                 float alpha);
// 8 rows of a one-bit pattern of the grey level alpha; 0 (nothing written)
// for a type above 7.
int LCD_makeDitherPattern(uint8_t* pattern, int ditherType, int phaseX, int phaseY, float alpha);

// The dither routines: write every row of the result's pixel plane from
// grey rows of rowLength bytes and, with a mask plane, its mask plane from
// the rowCount rows that follow. rowLength 0 or less: every pixel reads the
// one byte at grey. The error-diffusion types ignore the phases and change
// the buffer.
typedef void (*LCDDitherFunction)(LCDBitmap* result, uint8_t* grey, int rowLength, int rowCount, int phaseX,
                                  int phaseY);
void LCDDither_threshold(LCDBitmap* result, uint8_t* grey, int rowLength, int rowCount, int phaseX, int phaseY);
void LCDDither_diagonalLine(LCDBitmap* result, uint8_t* grey, int rowLength, int rowCount, int phaseX, int phaseY);
void LCDDither_verticalLine(LCDBitmap* result, uint8_t* grey, int rowLength, int rowCount, int phaseX, int phaseY);
void LCDDither_horizontalLine(LCDBitmap* result, uint8_t* grey, int rowLength, int rowCount, int phaseX,
                              int phaseY);
void LCDDither_screen(LCDBitmap* result, uint8_t* grey, int rowLength, int rowCount, int phaseX, int phaseY);
void LCDDither_bayer2x2(LCDBitmap* result, uint8_t* grey, int rowLength, int rowCount, int phaseX, int phaseY);
void LCDDither_bayer4x4(LCDBitmap* result, uint8_t* grey, int rowLength, int rowCount, int phaseX, int phaseY);
void LCDDither_bayer8x8(LCDBitmap* result, uint8_t* grey, int rowLength, int rowCount, int phaseX, int phaseY);
void LCDDither_floydSteinberg(LCDBitmap* result, uint8_t* grey, int rowLength, int rowCount, int phaseX,
                              int phaseY);
void LCDDither_burkes(LCDBitmap* result, uint8_t* grey, int rowLength, int rowCount, int phaseX, int phaseY);
void LCDDither_atkinson(LCDBitmap* result, uint8_t* grey, int rowLength, int rowCount, int phaseX, int phaseY);
// The routine of a type (kDitherTypeNone's for unknown values).
LCDDitherFunction LCDDither_forType(int ditherType);

#ifdef __cplusplus
}
#endif
