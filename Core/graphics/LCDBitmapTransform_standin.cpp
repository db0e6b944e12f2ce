// Stand-in for transformed drawing until it lands. Tiled drawing is the
// real tiling over LCDBitmap_drawBitmap; quarter turns and scaling are done
// pixel by pixel (slow, correct for the draw modes); rotated and sampled
// drawing draw nothing yet.
#include <math.h>

#include "foundation/platform.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDBitmapTransform.h"
#include "graphics/LCDRowBlit.h"
#include "graphics/graphics_internal.h"

// Provides the same drawing functions as the row-based implementation, so a program can link only
// one of the two. Quarter turns and scaling visit each pixel of the clipped box, map it back to a
// content position, read it with sourceAt and hand opaque pixels to plot, which applies clip,
// stencil and draw mode. The target is marked as drawn into only if plot wrote at least one pixel.
// Tiling repeats LCDBitmap_drawBitmap, and the rotated and sampled calls just report a null bitmap
// and return an empty rectangle.
static const LCDIntRect kNone = { 0, 0, 0, 0 };

LCDIntRect LCDBitmap_drawBitmapTiled(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                     LCDIntRect area, LCDDrawMode mode, LCDImageFlip flip, LCDIntRect clip)
{
    if (!bitmap) {
        platform_reportNullArgument("LCDBitmap_drawBitmapTiled", "bitmap");
        return kNone;
    }
    int pw = LCDBitmap_getWidth(bitmap), ph = LCDBitmap_getHeight(bitmap);
    LCDIntRect a = LCDIntRect_intersect(area, clip);
    // The size test must come before the divisions below.
    if (pw == 0 || ph == 0 || LCDIntRect_isEmpty(a)) return kNone;
    // Skips the tiles that end before the visible part: with pw = 32, area from 0 and a clip from
    // 100, i0 is 3 and drawing starts at 96.
    int i0 = (a.minx - area.minx) / pw, j0 = (a.miny - area.miny) / ph;
    for (int ty = area.miny + j0 * ph; ty < a.maxy; ty += ph)
        for (int tx = area.minx + i0 * pw; tx < a.maxx; tx += pw)
            LCDBitmap_drawBitmap(target, stencil, bitmap, tx, ty, mode, flip, a);
    return a;
}

// One source pixel (bit s, opaque) written at (x, y) under the draw mode.
static bool plot(LCDBitmap* t, const LCDBitmap* stencil, int x, int y, int s, LCDDrawMode mode, LCDIntRect clip)
{
    // False means the pixel was left alone, whether by clip, stencil or draw mode.
    if (x < clip.minx || x >= clip.maxx || y < clip.miny || y >= clip.maxy) return false;
    // The callers intersect only with the clip, so this test is what keeps the write inside the
    // target.
    if (x < 0 || y < 0 || x >= t->width || y >= t->height) return false;
    if (stencil) {
        // A full mask for the 32-pixel word around x is narrowed by the stencil, then the single
        // bit of x is tested. For x = 37 that is 0x80000000 >> 5, after gfx_be has brought the
        // word into host order.
        uint32_t m = 0xFFFFFFFFu;
        LCDBitmap_stencilRowMask(&m, stencil, y, x, 32);
        if (!(gfx_be(m) & (0x80000000u >> (x & 31)))) return false;
    }
    uint8_t* p = LCDBitmap_rowPtr(t, y) + (x >> 3);
    uint8_t bit = (uint8_t)(0x80 >> (x & 7));
    int d = (*p & bit) != 0, r;
    switch (mode) {
    case kDrawModeCopy: r = s; break;
    // Returning here leaves the target's mask bit alone too, so a skipped pixel does not become
    // opaque.
    case kDrawModeWhiteTransparent: if (s) return false; r = 0; break;
    case kDrawModeBlackTransparent: if (!s) return false; r = 1; break;
    case kDrawModeFillWhite: r = 1; break;
    case kDrawModeFillBlack: r = 0; break;
    // A white source pixel flips the target and a black one keeps it; the next mode is the
    // reverse.
    case kDrawModeXOR: r = s ? !d : d; break;
    case kDrawModeNXOR: r = s ? d : !d; break;
    case kDrawModeInverted: r = !s; break;
    default: return false;
    }
    *p = (uint8_t)(r ? (*p | bit) : (*p & ~bit));
    uint8_t* mask = LCDBitmap_getMaskPlane(t);
    // A written pixel becomes opaque whatever its colour.
    if (mask) mask[(size_t)y * t->rowbytes + (x >> 3)] |= bit;
    return true;
}

// Content pixel (u, v): -1 transparent, else the bit as the reader sees it.
static int sourceAt(const LCDBitmap* b, int u, int v)
{
    // There is no range check, so callers must keep u and v inside the content.
    const uint8_t* m = LCDBitmap_getMaskPlane(b);
    size_t off = (size_t)v * b->rowbytes + (u >> 3);
    uint8_t bit = (uint8_t)(0x80 >> (u & 7));
    if (m && !(m[off] & bit)) return -1;
    int s = (LCDBitmap_getPixelPlane(b)[off] & bit) != 0;
    // The inversion is resolved here, which lets plot treat s as the final colour.
    return (b->flags & kBitmapInverted) ? !s : s;
}

LCDIntRect LCDBitmap_drawBitmapQuarterTurn(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                           int x, int y, LCDDrawMode mode, int code, LCDIntRect clip)
{
    if (!bitmap) return kNone;
    int W = bitmap->width, H = bitmap->height;
    // At code 0 the source's top edge faces left and its right edge faces up, so the top and right
    // margins lead.
    int l = x + ((code & 1) ? bitmap->bottomMargin : bitmap->topMargin);
    int t = y + ((code & 2) ? bitmap->leftMargin : bitmap->rightMargin);
    LCDIntRect box = LCDIntRect_intersect(LCDIntRect_make(l, l + H, t, t + W), clip);
    if (LCDIntRect_isEmpty(box)) return kNone;
    bool drew = false;
    for (int r = box.miny; r < box.maxy; r++) {
        // With W = 4 and t = 10, row 10 reads column 3 when bit 0 is clear and column 0 when it is
        // set. The box spans exactly W rows and H columns, so both positions stay within the
        // content.
        int c = (code & 1) ? r - t : t + W - 1 - r;
        for (int X = box.minx; X < box.maxx; X++) {
            int sr = (code & 2) ? l + H - 1 - X : X - l;
            int s = sourceAt(bitmap, c, sr);
            if (s >= 0) drew |= plot(target, stencil, X, r, s, mode, clip);
        }
    }
    if (drew) target->flags |= kBitmapDrawnInto;
    return box;
}

LCDIntRect LCDBitmap_drawBitmapRotatedLeft(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                           int x, int y, LCDDrawMode mode, int mirrored, LCDIntRect clip)
{
    // Code 0 shows the last source column on top; 1 reverses the columns.
    return LCDBitmap_drawBitmapQuarterTurn(target, stencil, bitmap, x, y, mode, mirrored ? 1 : 0, clip);
}

LCDIntRect LCDBitmap_drawBitmapRotatedRight(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                            int x, int y, LCDDrawMode mode, int mirrored, LCDIntRect clip)
{
    // Code 3 shows the first source column on top and the last row at the left; 2 reverses the
    // columns.
    return LCDBitmap_drawBitmapQuarterTurn(target, stencil, bitmap, x, y, mode, mirrored ? 2 : 3, clip);
}

LCDIntRect LCDBitmap_drawBitmapScaled(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x,
                                      int y, LCDDrawMode mode, float xscale, float yscale, LCDIntRect clip)
{
    if (!bitmap || xscale * yscale == 0) return kNone;
    int W = bitmap->width, H = bitmap->height;
    // A mirrored image begins with the margin from its opposite side.
    int X0 = (int)((float)x + (xscale < 0 ? bitmap->rightMargin * -xscale : bitmap->leftMargin * xscale));
    int Y0 = (int)((float)y + (yscale < 0 ? bitmap->bottomMargin * -yscale : bitmap->topMargin * yscale));
    int Wd = (int)fabsf((float)W * xscale), Hd = (int)fabsf((float)H * yscale);
    LCDIntRect box = LCDIntRect_intersect(LCDIntRect_make(X0, X0 + Wd, Y0, Y0 + Hd), clip);
    if (LCDIntRect_isEmpty(box)) return kNone;
    bool drew = false;
    for (int r = box.miny; r < box.maxy; r++) {
        // At yscale 0.5 rows read 0, 2, 4; at 3 each source row repeats three times. The minimum
        // stops float rounding from reaching H, which sourceAt would not catch.
        int v = gfx_min((int)((float)(r - Y0) / fabsf(yscale)), H - 1);
        if (yscale < 0) v = H - 1 - v;
        for (int X = box.minx; X < box.maxx; X++) {
            int u = gfx_min((int)((float)(X - X0) / fabsf(xscale)), W - 1);
            // Mirrors after the lookup: with W = 5 and xscale -0.5 the two columns read 4 and 2.
            if (xscale < 0) u = W - 1 - u;
            int s = sourceAt(bitmap, u, v);
            if (s >= 0) drew |= plot(target, stencil, X, r, s, mode, clip);
        }
    }
    if (drew) target->flags |= kBitmapDrawnInto;
    return box;
}

LCDIntRect LCDBitmap_drawBitmapRotated(LCDBitmap*, const LCDBitmap*, const LCDBitmap* bitmap, int, int, LCDDrawMode,
                                       float, float, float, float, float, LCDIntRect)
{
    if (!bitmap) {
        platform_reportNullArgument("LCDBitmap_getWidth", "bitmap");
        platform_reportNullArgument("LCDBitmap_getHeight", "bitmap");
    }
    return kNone;
}

LCDIntRect LCDBitmap_drawBitmapSampled(LCDBitmap*, const LCDBitmap*, const LCDBitmap* bitmap, LCDIntRect,
                                       LCDDrawMode, float, float, float, float, float, float, float, float, float,
                                       float, int, LCDIntRect)
{
    if (!bitmap) {
        platform_reportNullArgument("LCDBitmap_getWidth", "bitmap");
        platform_reportNullArgument("LCDBitmap_getHeight", "bitmap");
    }
    return kNone;
}
