// LCDTilemap: a grid of tile indexes into an image table, drawn as one
// picture. The frame layer only draws it.
#pragma once
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LCDTilemap LCDTilemap;

LCDIntRect LCDBitmap_drawTilemap(LCDBitmap* target, const LCDBitmap* stencil, LCDTilemap* map, LCDDrawMode mode,
                                 LCDIntRect clip, float x, float y);

#ifdef __cplusplus
}
#endif
