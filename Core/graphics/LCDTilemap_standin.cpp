// Stand-in for tile-map drawing until tile maps land: draws nothing.
#include "graphics/LCDTilemap.h"

LCDIntRect LCDBitmap_drawTilemap(LCDBitmap*, const LCDBitmap*, LCDTilemap*, LCDDrawMode, LCDIntRect, float, float)
{
    return LCDIntRect_make(0, 0, 0, 0);
}
