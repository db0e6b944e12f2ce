// Pixel-exact collision of two bitmaps, each drawn at a position with a
// flip: only mask planes decide; a bitmap without a mask is opaque over its
// whole content. Coordinates are in A's drawn box.
#include "graphics/LCDBitmapDraw.h"
#include "graphics/graphics_internal.h"

// Shifts a rect between the two drawn boxes: by (bx, by) from B's to A's, by the negatives back.
static LCDIntRect moved(LCDIntRect r, int dx, int dy)
{
    return LCDIntRect_make(r.minx + dx, r.maxx + dx, r.miny + dy, r.maxy + dy);
}

// Mask bit of the content pixel shown at drawn-box position (j, k) under flip.
static int maskAt(const LCDBitmap* b, const uint8_t* mask, LCDImageFlip flip, int j, int k)
{
    // Mirrors within the drawn box, margins included: with left 2, width 10 and right 5, a flipped
    // j of 5 gives column 9 and 14 gives column 0. The position must lie in the flipped content
    // rect, as nothing is checked here.
    int u = (flip & 1) ? b->width + b->rightMargin - 1 - j : j - b->leftMargin;
    int v = (flip & 2) ? b->height + b->bottomMargin - 1 - k : k - b->topMargin;
    return (mask[(size_t)v * b->rowbytes + (u >> 3)] >> (7 - (u & 7))) & 1;
}

int LCDBitmap_anyOpaqueInRect(const LCDBitmap* b, LCDIntRect rect, LCDImageFlip flip)
{
    if (!b) return 0;
    LCDIntRect r = LCDIntRect_intersect(rect, LCDBitmap_getFlippedContentRect(b, flip));
    if (LCDIntRect_isEmpty(r)) return 0;
    const uint8_t* mask = LCDBitmap_getMaskPlane(b);
    if (!mask) return 1;
    int DW = b->leftMargin + b->width + b->rightMargin;
    int DH = b->topMargin + b->height + b->bottomMargin;
    // Maps the rect back to unflipped columns instead of flipping pixels, since the answer does
    // not depend on their order: in a box 17 wide, 5..15 becomes 2..12.
    if (flip & 1) r = LCDIntRect_make(DW - r.maxx, DW - r.minx, r.miny, r.maxy);
    if (flip & 2) r = LCDIntRect_make(r.minx, r.maxx, DH - r.maxy, DH - r.miny);
    int c0 = r.minx - b->leftMargin, c1 = r.maxx - b->leftMargin;
    int r0 = r.miny - b->topMargin, r1 = r.maxy - b->topMargin;
    int w0 = c0 >> 5, w1 = (c1 - 1) >> 5;
    for (int y = r0; y < r1; y++) {
        const uint8_t* row = mask + (size_t)y * b->rowbytes;
        for (int w = w0; w <= w1; w++) {
            int a = w == w0 ? (c0 & 31) : 0;
            // Columns 5..39 test bits 5..31 of word 0 and 0..7 of word 1. The limits also hide
            // bytes of the next row that a word load picks up when rowbytes is no multiple of
            // four.
            int e = w == w1 ? ((c1 - 1) & 31) + 1 : 32;
            if (gfx_load32(row + w * 4) & gfx_be(gfx_bitRange(a, e))) return 1;
        }
    }
    return 0;
}

int LCDBitmap_checkMaskCollision(const LCDBitmap* a, LCDImageFlip flipA, const LCDBitmap* b, LCDImageFlip flipB,
                                 LCDIntRect rect, int bx, int by)
{
    if (!a || !b) return 0;
    LCDIntRect ra = LCDIntRect_intersect(LCDBitmap_getFlippedContentRect(a, flipA), rect);
    if (LCDIntRect_isEmpty(ra)) return 0;
    // From here r lies inside both contents, which keeps maskAt in range. B's content 0..8 at bx =
    // 5 becomes 5..13 and meets A's 0..8 in 5..8.
    LCDIntRect r = LCDIntRect_intersect(moved(LCDBitmap_getFlippedContentRect(b, flipB), bx, by), ra);
    if (LCDIntRect_isEmpty(r)) return 0;
    const uint8_t* ma = LCDBitmap_getMaskPlane(a);
    const uint8_t* mb = LCDBitmap_getMaskPlane(b);
    // Two opaque bitmaps collide wherever they overlap; with one mask, only that mask needs
    // searching.
    if (!ma && !mb) return 1;
    if (!ma) return LCDBitmap_anyOpaqueInRect(b, moved(r, -bx, -by), flipB);
    if (!mb) return LCDBitmap_anyOpaqueInRect(a, r, flipA);
    for (int k = r.miny; k < r.maxy; k++)
        for (int j = r.minx; j < r.maxx; j++)
            if (maskAt(a, ma, flipA, j, k) && maskAt(b, mb, flipB, j - bx, k - by)) return 1;
    return 0;
}
