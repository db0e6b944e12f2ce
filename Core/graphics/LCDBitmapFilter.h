// Image filters through grey levels: box blur and fade, dithered back to bits.
#pragma once
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// area: the part of the source's drawn box that the result covers.
LCDBitmap* LCDBitmap_boxBlur(const LCDBitmap* bitmap, int radius, int passes, int ditherType, int phaseX, int phaseY,
                             float alpha, LCDIntRect area);

#ifdef __cplusplus
}
#endif
