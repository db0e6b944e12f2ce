// Rectangles, one-pixel and thick lines, two-chain fills and triangles. All
// shapes become spans for LCDBitmap_fillSpan; edges are walked a row at a
// time by LineStepper (integer error term, x ends where the edge leaves the
// row).
#include <math.h>

#include "graphics/LCDPrimitives.h"
#include "graphics/LCDRowBlit.h"
#include "graphics/graphics_internal.h"

// Clips shapes to the destination, paints them and returns the rect they touched, with kNone
// standing for nothing painted. Triangles and thick lines only work out corners, then hand a left
// and a right chain to LCDBitmap_fillBetweenChains, which runs one stepper down each side and
// fills what lies between. A stepper is set up with its upper end first, may be advanced past rows
// above the clip, and is then stepped once for each row before its x is read. No state is kept
// between calls; a shape that paints marks the destination with kBitmapDrawnInto.
static const LCDIntRect kNone = { 0, 0, 0, 0 };

// Expects y0 <= y1, since the row walk divides by dy and only ever moves down. A steep edge starts
// half of dy below zero, which delays its first column move: (0,0) to (3,10) starts at -5, gains 3
// a row and first moves in its third row. A shallow edge starts at half its width and moves in its
// first row.
void LineStepper_init(LineStepper* s, int x0, int y0, int x1, int y1)
{
    s->x = x0;
    s->xEnd = x1;
    s->dx = x1 - x0;
    s->dy = y1 - y0;
    int adx = s->dx < 0 ? -s->dx : s->dx;
    s->err = adx < s->dy ? -(s->dy / 2) : adx >> 1;
}

// The column moves of one row step are counted, not looped: a shallow edge
// may cross thousands of columns in a row. Same result as moving one column
// at a time while err >= 0 and the end is not reached.
void LineStepper_stepRow(LineStepper* s)
{
    int64_t adx = s->dx < 0 ? -(int64_t)s->dx : s->dx;
    if (s->err >= 0) {
        int64_t room = s->dx > 0 ? (int64_t)s->xEnd - s->x : (int64_t)s->x - s->xEnd;
        if (room > 0) {
            // From (0,0) to (10,4) err starts at 5, so the first row moves 5 / 4 + 1 = 2 columns
            // and leaves 5 - 8 + 10 = 7 for the next. A flat edge has no dy to divide by and takes
            // all the remaining columns at once.
            int64_t k = s->dy > 0 ? (int64_t)s->err / s->dy + 1 : room;
            if (k > room) k = room;
            s->x = (int32_t)(s->dx > 0 ? s->x + k : s->x - k);
            s->err = (int32_t)(s->err - k * s->dy);
        }
    }
    s->err = (int32_t)(s->err + adx);
}

// Skips rows in one division instead of stepping through them. The product is formed in 64 bits
// because rows times adx can far exceed an int.
void LineStepper_advance(LineStepper* s, int rows)
{
    int64_t adx = s->dx < 0 ? -(int64_t)s->dx : s->dx;
    int64_t err = (int64_t)s->err + (int64_t)rows * adx;
    if (s->dy != 0) {
        // Rounds err / dy up, so a freshly set up stepper ends with err at or below zero and x
        // already holds the columns due in the next row. A flat edge keeps its x, as there is
        // nothing to divide by.
        int64_t k = (s->dy + err - 1) / s->dy;
        err -= k * s->dy;
        s->x = (int32_t)(s->dx > 0 ? s->x + k : s->x - k);
    }
    s->err = (int32_t)err;
}

// The clip rect kept inside the destination: drawing never leaves either.
static LCDIntRect boundClip(const LCDBitmap* dst, LCDIntRect clip)
{
    clip.minx = gfx_max(clip.minx, 0);
    clip.miny = gfx_max(clip.miny, 0);
    clip.maxx = gfx_min(clip.maxx, dst->width);
    clip.maxy = gfx_min(clip.maxy, dst->height);
    return clip;
}

LCDIntRect LCDBitmap_fillRect(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, int width, int height,
                              LCDColorValue colour, LCDIntRect clip)
{
    x = gfx_clampCoord(x); y = gfx_clampCoord(y);
    width = gfx_clampCoord(width); height = gfx_clampCoord(height);
    // A negative size extends left or up from the given point: x 10 with width -4 becomes x 6 with
    // width 4.
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    LCDIntRect c = boundClip(dst, clip);
    int x0 = gfx_max(x, c.minx), x1 = gfx_min(x + width, c.maxx);
    int y0 = gfx_max(y, c.miny), y1 = gfx_min(y + height, c.maxy);
    if (x0 >= x1 || y0 >= y1) return kNone;
    // Whole bytes can be written only when both the clipped left edge and the clipped width are
    // multiples of 8 and no stencil has to be consulted for each pixel.
    bool bytes = !stencil && (x0 & 7) == 0 && ((x1 - x0) & 7) == 0;
    // Colour values above kColorXOR are pointers to a pattern: eight bytes of pixel rows, then
    // eight bytes of mask. Only a mask of all ones allows plain byte writes, because any zero bit
    // must leave the destination pixel alone.
    const uint8_t* pat = colour > kColorXOR ? (const uint8_t*)colour : nullptr;
    bool solid = colour == kColorBlack || colour == kColorWhite;
    bool opaquePattern = pat && gfx_load32(pat + 8) == 0xFFFFFFFFu && gfx_load32(pat + 12) == 0xFFFFFFFFu;
    if (bytes && (solid || opaquePattern)) {
        // LCDBitmap_fillRowBytes over every row, with the planes looked up once.
        uint8_t* pix = LCDBitmap_getPixelPlane(dst) + x0 / 8;
        uint8_t* mask = LCDBitmap_getMaskPlane(dst);
        size_t rb = dst->rowbytes, n = (size_t)(x1 - x0) / 8;
        for (int r = y0; r < y1; r++) {
            // The pattern row comes from the destination row, not from the top of the rect, so
            // neighbouring fills line up without a seam.
            uint8_t fill = solid ? (colour == kColorWhite ? 0xFF : 0x00) : pat[r & 7];
            gfx_fillBytes(pix + r * rb, fill, n);
            if (mask) gfx_fillBytes(mask + r * rb + x0 / 8, 0xFF, n);
        }
    } else if (!stencil && colour <= kColorXOR) {
        LCDBitmap_fillSolidRows(dst, y0, y1, x0, x1, colour);
    } else {
        for (int r = y0; r < y1; r++) LCDBitmap_fillSpan(dst, stencil, r, x0, x1, colour, c.minx, c.maxx);
    }
    dst->flags |= kBitmapDrawnInto;
    return LCDIntRect_make(x0, x1, y0, y1);
}

// The outline as four non-overlapping pieces: the pixels of the four
// one-pixel lines, but each pixel painted once so XOR outlines keep their
// corners and a one-row rect paints nothing below itself.
LCDIntRect LCDBitmap_drawRect(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, int width, int height,
                              LCDColorValue colour, LCDIntRect clip)
{
    x = gfx_clampCoord(x); y = gfx_clampCoord(y);
    width = gfx_clampCoord(width); height = gfx_clampCoord(height);
    LCDIntRect c = boundClip(dst, clip);
    // Negative sizes are not flipped here as they are in LCDBitmap_fillRect. The returned rect is
    // the whole clipped box, although only its border is painted.
    LCDIntRect r = LCDIntRect_intersect(LCDIntRect_make(x, x + width, y, y + height), c);
    if (LCDIntRect_isEmpty(r)) return kNone;
    LCDBitmap_fillRect(dst, stencil, x, y, width, 1, colour, c);
    if (height > 1) LCDBitmap_fillRect(dst, stencil, x, y + height - 1, width, 1, colour, c);
    // The sides leave out the corner rows already painted: a 5 by 4 rect takes 5 + 5 pixels for
    // top and bottom and 2 + 2 for the sides. The height and width tests keep thin rects from
    // painting a row or column twice.
    if (height > 2) {
        LCDBitmap_fillRect(dst, stencil, x, y + 1, 1, height - 2, colour, c);
        if (width > 1) LCDBitmap_fillRect(dst, stencil, x + width - 1, y + 1, 1, height - 2, colour, c);
    }
    dst->flags |= kBitmapDrawnInto;
    return r;
}

LCDIntRect LCDBitmap_drawLine(LCDBitmap* dst, const LCDBitmap* stencil, int x1, int y1, int x2, int y2, int width,
                              LCDColorValue colour, LCDIntRect clip)
{
    // Any positive width counts as 1 and only decides whether a row's span includes its far end.
    width = width > 0 ? 1 : 0;
    x1 = gfx_clampCoord(x1); y1 = gfx_clampCoord(y1); x2 = gfx_clampCoord(x2); y2 = gfx_clampCoord(y2);
    int xa = x1, ya = y1, xb = x2, yb = y2;
    // The stepper needs the upper end first. Ends on the same row keep their order, so dx may
    // still be negative.
    if (y2 < y1) {
        xa = x2; ya = y2; xb = x1; yb = y1;
    }
    LCDIntRect c = boundClip(dst, clip);
    LCDIntRect r = LCDIntRect_make(gfx_max(gfx_min(xa, xb), c.minx), gfx_min(gfx_max(xa, xb) + 1, c.maxx),
                                   gfx_max(ya, c.miny), gfx_min(yb + 1, c.maxy));
    if (LCDIntRect_isEmpty(r)) return kNone;
    LineStepper s;
    LineStepper_init(&s, xa, ya, xb, yb);
    int row = ya;
    if (ya < c.miny) {
        LineStepper_advance(&s, c.miny - ya);
        row = c.miny;
    }
    int p = s.x;
    int last = gfx_min(yb, c.maxy - 1);
    for (; row <= last; row++) {
        LineStepper_stepRow(&s);
        int q = s.x;
        int a, b;
        // A row covers the columns between where the line entered and left it. If the line enters
        // at 2 and leaves at 4, width 1 paints 2 to 4 and width 0 paints 2 and 3. A row without a
        // column move still gets one pixel, or steep lines of width 0 would have gaps.
        if (width == 0 && q == p) { a = p; b = p + 1; }
        else if (s.dx >= 0) { a = p; b = q + width; }
        else { a = q; b = p + width; }
        LCDBitmap_fillSpan(dst, stencil, row, a, b, colour, c.minx, c.maxx);
        p = q;
    }
    dst->flags |= kBitmapDrawnInto;
    return r;
}

// Each chain needs at least two points with y never decreasing, and both should share their top
// and bottom rows. Spans exclude the right column, and the bottom row is not painted, so shapes
// that meet along an edge do not both paint it.
LCDIntRect LCDBitmap_fillBetweenChains(LCDBitmap* dst, const LCDBitmap* stencil, const int* lx, const int* ly,
                                       int lcount, const int* rx, const int* ry, int rcount, LCDColorValue colour,
                                       LCDIntRect clip)
{
    LCDIntRect c = boundClip(dst, clip);
    int top = ly[0], bottom = ly[lcount - 1];
    if (top >= c.maxy || bottom < c.miny) return kNone;
    int lastRow = gfx_min(bottom, c.maxy - 1);

    struct Chain {
        const int* xs;
        const int* ys;
        int count;
        int e;  // current edge: vertex e to e + 1
        LineStepper s;
    } ch[2] = { { lx, ly, lcount, 0, {} }, { rx, ry, rcount, 0, {} } };
    for (auto& k : ch) LineStepper_init(&k.s, k.xs[0], k.ys[0], k.xs[1], k.ys[1]);

    int row = top;
    if (top < c.miny) {
        for (auto& k : ch) {
            // Passes over edges that end above the clip but never beyond the last edge, then
            // advances the remaining one from its own first row.
            while (k.e + 2 < k.count && k.ys[k.e + 1] < c.miny) {
                k.e++;
                LineStepper_init(&k.s, k.xs[k.e], k.ys[k.e], k.xs[k.e + 1], k.ys[k.e + 1]);
            }
            int from = gfx_max(k.ys[k.e], top);
            LineStepper_advance(&k.s, c.miny - from);
        }
        row = c.miny;
    }
    int minCol = 0x7FFFFFFF, maxCol = -0x7FFFFFFF - 1;
    bool drew = false;
    for (; row <= lastRow; row++) {
        bool done = false;
        for (auto& k : ch) {
            // A loop rather than a single test, because a flat edge ends on the row where it
            // starts: with ys of 0, 0, 5, row 0 moves straight on to the second edge. Reaching the
            // last vertex of either chain ends the fill before an edge past the array is set up.
            while (!done && row == k.ys[k.e + 1]) {
                k.e++;
                if (k.e >= k.count - 1) done = true;
                else LineStepper_init(&k.s, k.xs[k.e], k.ys[k.e], k.xs[k.e + 1], k.ys[k.e + 1]);
            }
        }
        if (done) break;
        LineStepper_stepRow(&ch[1].s);
        LineStepper_stepRow(&ch[0].s);
        int a = ch[0].s.x, b = ch[1].s.x;
        LCDBitmap_fillSpan(dst, stencil, row, a, b, colour, c.minx, c.maxx);
        // Only spans that paint something count toward the touched rect, so
        // crossed chains (empty spans) never report an inverted rect.
        if (gfx_max(a, c.minx) < gfx_min(b, c.maxx)) {
            minCol = gfx_min(minCol, a);
            maxCol = gfx_max(maxCol, b);
            drew = true;
        }
    }
    if (!drew) return kNone;
    dst->flags |= kBitmapDrawnInto;
    return LCDIntRect_make(gfx_max(c.minx, minCol), gfx_min(c.maxx, maxCol) + 1, top, row);
}

LCDIntRect LCDBitmap_fillTriangle(LCDBitmap* dst, const LCDBitmap* stencil, int x1, int y1, int x2, int y2, int x3,
                                  int y3, LCDColorValue colour, LCDIntRect clip)
{
    int px[3] = { gfx_clampCoord(x1), gfx_clampCoord(x2), gfx_clampCoord(x3) };
    int py[3] = { gfx_clampCoord(y1), gfx_clampCoord(y2), gfx_clampCoord(y3) };
    // Stable order by y: the first given wins ties.
    for (int i = 1; i < 3; i++)
        for (int j = i; j > 0 && py[j] < py[j - 1]; j--) {
            int t = px[j]; px[j] = px[j - 1]; px[j - 1] = t;
            t = py[j]; py[j] = py[j - 1]; py[j - 1] = t;
        }
    if (py[0] > clip.maxy || py[2] < clip.miny) return kNone;
    // Tells which side of the long edge the middle vertex lies on, without dividing. For (0,0),
    // (10,5), (0,10), lhs is 0 and rhs is 100, so the vertex lies to the right and the long edge
    // becomes the left chain.
    int64_t lhs = (int64_t)(px[2] - px[0]) * (py[1] - py[0]);
    int64_t rhs = (int64_t)(px[1] - px[0]) * (py[2] - py[0]);
    int twoX[2] = { px[0], px[2] }, twoY[2] = { py[0], py[2] };
    if (lhs < rhs) return LCDBitmap_fillBetweenChains(dst, stencil, twoX, twoY, 2, px, py, 3, colour, clip);
    return LCDBitmap_fillBetweenChains(dst, stencil, px, py, 3, twoX, twoY, 2, colour, clip);
}

LCDIntRect LCDBitmap_drawThickLine(LCDBitmap* dst, const LCDBitmap* stencil, int x1, int y1, int x2, int y2,
                                   int w, LCDLineCap cap, LCDColorValue colour, LCDIntRect clip)
{
    x1 = gfx_clampCoord(x1); y1 = gfx_clampCoord(y1); x2 = gfx_clampCoord(x2); y2 = gfx_clampCoord(y2);
    w = gfx_min(w, 1 << 20);
    int tx = x1, ty = y1, bx = x2, by = y2;
    if (y2 < y1) {
        tx = x2; ty = y2; bx = x1; by = y1;
    }
    if (!(ty - w < clip.maxy && by + w >= clip.miny && gfx_min(tx, bx) - w < clip.maxx &&
          gfx_max(tx, bx) + w >= clip.minx))
        return kNone;
    LCDIntRect result = kNone;
    int dx = bx > tx ? bx - tx : tx - bx, dy = by - ty;
    // Squares are taken in float because they would overflow an int. A line of no length has no
    // direction and so no body; only round caps then paint.
    float L = sqrtf((float)dx * (float)dx + (float)dy * (float)dy);
    if (L > 0) {
        // Finds the offset across the line: r columns and t rows, with the rounding error of r
        // carried into t. For (0,0) to (30,40) and w 10, L is 50, r is 8 and t is 6, a diagonal of
        // exactly 10.
        float a = (float)dy * (float)w / L;
        int r = (int)floorf(a + 0.5f);
        int t = (int)floorf(((a - (float)r) + (float)w) * (float)dx / L + 0.5f);
        // Splits each offset around the centre line without losing a pixel: 5 becomes -2 and 3.
        int rm = -(r / 2), rp = r + rm, tm = -(t / 2), tp = t + tm;
        bool downRight = tx < bx;
        // Moves both ends outward along the line by about half the width. The offsets swap axes
        // because the line's direction is at right angles to its thickness.
        if (cap == kLineCapStyleSquare) {
            if (downRight) {
                tx += tm; ty += rm; bx += tp; by += rp;
            } else {
                tx += tp; ty += rm; bx += tm; by += rp;
            }
        }
        // Names the corners by position so that both chains run from top to bottom. A vertical
        // line takes the second branch, where its flat ends become zero-height edges that the
        // chain walk skips.
        int topX, topY, leftX, leftY, rightX, rightY, botX, botY;
        if (downRight) {
            topX = tx + rp; topY = ty + tm;
            leftX = tx + rm; leftY = ty + tp;
            rightX = bx + rp; rightY = by + tm;
            botX = bx + rm; botY = by + tp;
        } else {
            topX = tx + rm; topY = ty + tm;
            rightX = tx + rp; rightY = ty + tp;
            leftX = bx + rm; leftY = by + tm;
            botX = bx + rp; botY = by + tp;
        }
        int lxs[3] = { topX, leftX, botX }, lys[3] = { topY, leftY, botY };
        int rxs[3] = { topX, rightX, botX }, rys[3] = { topY, rightY, botY };
        result = LCDBitmap_fillBetweenChains(dst, stencil, lxs, lys, 3, rxs, rys, 3, colour, clip);
    }
    if (cap == kLineCapStyleRound) {
        // The discs are centred on the given end points and painted over the ends of the body.
        int h = w / 2;
        LCDIntRect a = LCDBitmap_fillEllipse(dst, stencil, x1 - h, y1 - h, w, w, 0, 0, colour, clip);
        LCDIntRect b = LCDBitmap_fillEllipse(dst, stencil, x2 - h, y2 - h, w, w, 0, 0, colour, clip);
        result = LCDIntRect_union(result, LCDIntRect_union(a, b));
    }
    return result;
}

LCDIntRect LCDBitmap_drawLineOfWidth(LCDBitmap* dst, const LCDBitmap* stencil, int x1, int y1, int x2, int y2,
                                     int width, LCDColorValue colour, LCDIntRect clip)
{
    // Widths below 2, zero and negative included, go to the one-pixel walk; wider lines end flat
    // at their end points.
    if (width < 2) return LCDBitmap_drawLine(dst, stencil, x1, y1, x2, y2, width, colour, clip);
    return LCDBitmap_drawThickLine(dst, stencil, x1, y1, x2, y2, width, kLineCapStyleButt, colour, clip);
}
