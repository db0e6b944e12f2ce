// Stand-in for the box blur until the image filters land: returns the
// requested area of the source's drawn box unblurred (margins transparent
// when the source has a mask), so blurred and faded drawing shows the image.
#include "graphics/LCDBitmap.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDBitmapFilter.h"
#include "foundation/platform.h"

LCDBitmap* LCDBitmap_boxBlur(const LCDBitmap* bitmap, int, int, int, int, int, float, LCDIntRect area)
{
    if (!bitmap) {
        platform_reportNullArgument("LCDBitmap_drawnRectAtPoint", "bitmap");
        return nullptr;
    }
    int w = area.maxx - area.minx, h = area.maxy - area.miny;
    if (w <= 0 || h <= 0) return nullptr;
    LCDBitmap* out = LCDBitmap_new(w, h, (bitmap->flags & kBitmapHasMask) != 0);
    if (!out) return nullptr;
    LCDBitmap_drawBitmap(out, nullptr, bitmap, -area.minx, -area.miny, kDrawModeCopy, kImageUnflipped,
                         LCDIntRect_make(0, w, 0, h));
    out->flags &= (uint8_t)~kBitmapDrawnInto;
    return out;
}
