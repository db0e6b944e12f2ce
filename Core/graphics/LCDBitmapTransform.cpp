// Transformed bitmap drawing: tiled, quarter turns, scaled, rotated and
// sampled (affine with an optional tilt), and rotated or scaled copies.
// Each destination row is gathered into word scratch rows aligned to the
// word of the first drawn column, exactly as the plain blit does, so the
// stencil, the clip and the draw modes behave the same; source coordinates
// are checked against the content, never clamped into a read past it.
#include <math.h>
#include <string.h>

#include "foundation/platform.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDBitmapTransform.h"
#include "graphics/LCDRowBlit.h"
#include "graphics/graphics_internal.h"
#include "foundation/sdk_version.h"

// Draws 1-bit images through a transform by walking the destination and looking up which source
// pixel lands on each position. Source::at answers the lookup, and RowWriter gathers the answers
// for one row and hands them to the row blitter with a write mask. Quarter turns, scaling and
// sampling each work out their own box and source positions around that pair, while tiling goes to
// LCDBitmap_drawBitmap. LCDBitmap_drawBitmapRotated picks one of these paths by angle and scale,
// and the copy functions draw into a fresh bitmap. A row must be cleared before pixels are set,
// and put in memory order before it is blitted.
static const LCDIntRect kNone = { 0, 0, 0, 0 };

namespace {

// Room for a span of 65535 pixels that starts at bit 31 of a word: (65535 + 31 + 31) / 32 is 2049
// words, plus one spare.
enum { kScratchWords = (0xFFFF + 31 + 31) / 32 + 1 };

// The source's content as read by the gatherers: raw stored bits (the
// inverted flag goes to the blitter as mode bit 7).
struct Source {
    const uint8_t* pix;
    // May be null, in which case at() takes the whole content as opaque.
    const uint8_t* mask;
    int rowbytes, W, H;

    explicit Source(const LCDBitmap* b)
        : pix(LCDBitmap_getPixelPlane(b)), mask(LCDBitmap_getMaskPlane(b)), rowbytes(b->rowbytes), W(b->width),
          H(b->height)
    {
    }
    // 0 transparent, else 1 | (white << 1).
    inline int at(int u, int v) const
    {
        // The unsigned casts fold two range tests into one: -1 becomes 4294967295 and fails
        // against W. The gatherers may therefore pass positions outside the content and get
        // transparent back.
        if ((unsigned)u >= (unsigned)W || (unsigned)v >= (unsigned)H) return 0;
        size_t off = (size_t)v * rowbytes + (size_t)(u >> 3);
        // The leftmost pixel is the top bit of its byte: u = 10 is byte 1, bit 5.
        int bit = 7 - (u & 7);
        if (mask && !((mask[off] >> bit) & 1)) return 0;
        return 1 | (((pix[off] >> bit) & 1) << 1);
    }
};

// One destination row span [xs, xe) of the target: pixel-order scratch words
// filled by set(), then masked and blitted by write().
struct RowWriter {
    LCDBitmap* t;
    const LCDBitmap* stencil;
    // d is the bit offset of xs within its 32-bit word and B the length of the scratch row in
    // bits, a multiple of 32.
    int xs, xe, d, B, words, bmode, period;
    uint8_t* dp;
    uint8_t* dm;
    uint32_t px[kScratchWords];
    uint32_t mk[kScratchWords];

    RowWriter(LCDBitmap* target, const LCDBitmap* st, const LCDBitmap* src, LCDDrawMode mode, int x0, int x1)
        : t(target), stencil(st), xs(x0), xe(x1)
    {
        // Needs xs >= 0, which targetClip provides. With xs = 40 and xe = 100, d is 8, B is (60 +
        // 8 + 31) & ~31 = 96 and words is 3, so scratch word 0 lines up with the target word
        // holding column 40.
        d = xs % 32;
        B = (xe - xs + d + 31) & ~31;
        words = B / 32;
        bmode = mode | ((src->flags & kBitmapInverted) ? 0x80 : 0);
        period = st ? st->topMargin + st->height + st->bottomMargin : 0;
        dp = LCDBitmap_getPixelPlane(t);
        dm = LCDBitmap_getMaskPlane(t);
    }
    // The stencil's whole-row filter of the plain blit.
    bool rowAllowed(int y) const
    {
        if (period <= 0) return true;
        // A stencil of height 6 with margins of 1 above and below has period 8: rows with
        // remainder 1 to 6 pass, 0 and 7 are skipped.
        int m = gfx_floorMod(y, period);
        return m >= stencil->bottomMargin && m < stencil->bottomMargin + stencil->height;
    }
    void clear()
    {
        memset(px, 0, (size_t)words * 4);
        memset(mk, 0, (size_t)words * 4);
    }
    // Column x of the span gets source sample s (Source::at).
    inline void set(int x, int s)
    {
        // Transparent samples leave both rows at zero, so set() relies on clear() having run for
        // this row.
        if (!s) return;
        // Column 45 of a span starting at 40 with d = 8 gives i = 13, the 14th bit from the left
        // in word 0.
        int i = x - xs + d;
        uint32_t bit = 0x80000000u >> (i & 31);
        mk[i >> 5] |= bit;
        if (s & 2) px[i >> 5] |= bit;
    }
    // Converts the gathered words to memory order in place.
    void toMemoryOrder()
    {
        // set() puts the leftmost pixel in the top bit of a host word, while the planes are byte
        // sequences. This must run once per gathered row; on a little-endian host a second pass
        // would swap the bytes back.
        for (int i = 0; i < words; i++) {
            px[i] = gfx_be(px[i]);
            mk[i] = gfx_be(mk[i]);
        }
    }
    // Blits memory-order rows (pixels p, write mask m, which is narrowed).
    void blit(int y, const uint32_t* p, uint32_t* m)
    {
        // B covers whole words, so the mask bits before d and after the span have to be cleared,
        // or neighbouring pixels outside the box would be written.
        LCDBitmap_clipRowMask(m, d, d + (xe - xs), B);
        if (stencil) LCDBitmap_stencilRowMask(m, stencil, y, xs, B);
        // The byte offset of the word that holds xs: column 40 starts at byte 4 of the row.
        size_t off = (size_t)y * t->rowbytes + (size_t)(xs / 32) * 4;
        if (dm) LCDBitmap_blitRowMasked(dp + off, dm + off, p, m, B, bmode);
        else LCDBitmap_blitRow(dp + off, p, m, B, bmode);
    }
    void write(int y)
    {
        toMemoryOrder();
        blit(y, px, mk);
    }
};

// The clip held to the target's pixels.
LCDIntRect targetClip(const LCDBitmap* t, LCDIntRect clip)
{
    // Every box that reaches RowWriter passes through here, which keeps its columns and rows at
    // zero or above and inside the target.
    return LCDIntRect_intersect(clip, LCDIntRect_make(0, t->width, 0, t->height));
}

// float to int that saturates instead of overflowing (NaN gives 0).
inline int64_t toFixed(double v)
{
    if (!(v == v)) return 0;
    // Casting a double beyond the int64_t range is undefined, so infinities and huge quotients
    // stop at this bound.
    if (v > 9.0e15) return (int64_t)9.0e15;
    if (v < -9.0e15) return (int64_t)-9.0e15;
    return (int64_t)v;
}

// Positions far outside the source (steps of whole screens per pixel) wrap
// instead of overflowing: as meaningless as the exact sums, but defined.
inline int64_t wrapMulAdd(int64_t start, int64_t count, int64_t step)
{
    // Signed overflow is undefined in C++, unsigned arithmetic wraps, hence the casts around the
    // sum.
    return (int64_t)((uint64_t)start + (uint64_t)count * (uint64_t)step);
}

inline int toInt(float v)
{
    if (!(v == v)) return 0;
    // 2147483520 is the largest float below 2^31; the next float up would no longer fit an int.
    if (v >= 2147483520.0f) return 2147483520;
    if (v <= -2147483520.0f) return -2147483520;
    return (int)v;
}

bool haveSource(const LCDBitmap* b, const char* fn)
{
    if (b) return true;
    platform_reportNullArgument(fn, "bitmap");
    return false;
}

bool haveSized(const LCDBitmap* b)
{
    // A null bitmap is reported under the names of both size getters, not under that of the
    // drawing function that was called.
    if (b) return true;
    platform_reportNullArgument("LCDBitmap_getWidth", "bitmap");
    platform_reportNullArgument("LCDBitmap_getHeight", "bitmap");
    return false;
}

}  // namespace

LCDIntRect LCDBitmap_drawBitmapTiled(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                     LCDIntRect area, LCDDrawMode mode, LCDImageFlip flip, LCDIntRect clip)
{
    if (!haveSource(bitmap, "LCDBitmap_drawBitmapTiled") || !target) return kNone;
    int pw = LCDBitmap_getWidth(bitmap), ph = LCDBitmap_getHeight(bitmap);
    // Clipping only narrows a; the tile grid stays anchored at the corner of area, so moving the
    // clip does not shift the pattern.
    LCDIntRect a = LCDIntRect_intersect(area, targetClip(target, clip));
    if (pw == 0 || ph == 0 || LCDIntRect_isEmpty(a)) return kNone;
    // Whole tile rows and columns ending before the area are skipped.
    int64_t i0 = ((int64_t)a.minx - area.minx) / pw, j0 = ((int64_t)a.miny - area.miny) / ph;
    // With 32-pixel tiles from 0 and a clip starting at 100, i0 is 3 and the first tile is drawn
    // at 96, cut to the clip by a. The 64-bit counters keep the last step from overflowing when
    // area ends near the int limit.
    for (int64_t ty = area.miny + j0 * ph; ty < a.maxy; ty += ph)
        for (int64_t tx = area.minx + i0 * pw; tx < a.maxx; tx += pw)
            LCDBitmap_drawBitmap(target, stencil, bitmap, (int)tx, (int)ty, mode, flip, a);
    return a;
}

LCDIntRect LCDBitmap_drawBitmapQuarterTurn(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                           int x, int y, LCDDrawMode mode, int code, LCDIntRect clip)
{
    if (!haveSource(bitmap, "LCDBitmap_drawBitmapQuarterTurn") || !target) return kNone;
    // Source::at checks u against the width only, so a row with too few bytes for its width would
    // be read into the next one.
    if (bitmap->rowbytes * 8 < bitmap->width) return kNone;
    code &= 3;
    x = gfx_clampCoord(x);
    y = gfx_clampCoord(y);
    int W = bitmap->width, H = bitmap->height;
    // The turn moves the margins with the edges: for code 0 the source's top edge faces left and
    // its right edge faces up, so those two margins offset the content.
    int l = x + ((code & 1) ? bitmap->bottomMargin : bitmap->topMargin);
    int t = y + ((code & 2) ? bitmap->leftMargin : bitmap->rightMargin);
    // Width and height trade places: the box is H wide and W high.
    LCDIntRect box = LCDIntRect_intersect(LCDIntRect_make(l, l + H, t, t + W), targetClip(target, clip));
    if (LCDIntRect_isEmpty(box)) return kNone;
    Source src(bitmap);
    RowWriter w(target, stencil, bitmap, mode, box.minx, box.maxx);
    for (int r = box.miny; r < box.maxy; r++) {
        if (!w.rowAllowed(r)) continue;
        // With W = 4 and t = 10, row 10 shows column 3 when bit 0 is clear and column 0 when it is
        // set. Bit 1 does the same for source rows along X.
        int c = (code & 1) ? r - t : t + W - 1 - r;  // source column of this row
        w.clear();
        for (int X = box.minx; X < box.maxx; X++) w.set(X, src.at(c, (code & 2) ? l + H - 1 - X : X - l));
        w.write(r);
    }
    // Set once the box is not empty, even if the stencil or transparent pixels kept everything
    // from being written.
    target->flags |= kBitmapDrawnInto;
    return box;
}

LCDIntRect LCDBitmap_drawBitmapRotatedLeft(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                           int x, int y, LCDDrawMode mode, int mirrored, LCDIntRect clip)
{
    // Code 0 puts the last source column on top and the first source row at the left, a
    // counterclockwise turn; code 1 reverses the column order for the mirrored form.
    return LCDBitmap_drawBitmapQuarterTurn(target, stencil, bitmap, x, y, mode, mirrored ? 1 : 0, clip);
}

LCDIntRect LCDBitmap_drawBitmapRotatedRight(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                            int x, int y, LCDDrawMode mode, int mirrored, LCDIntRect clip)
{
    // Code 3 puts the first source column on top and the last source row at the left, a clockwise
    // turn; code 2 reverses the column order.
    return LCDBitmap_drawBitmapQuarterTurn(target, stencil, bitmap, x, y, mode, mirrored ? 2 : 3, clip);
}

LCDIntRect LCDBitmap_drawBitmapScaled(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x,
                                      int y, LCDDrawMode mode, float xscale, float yscale, LCDIntRect clip)
{
    if (!haveSource(bitmap, "LCDBitmap_drawBitmapScaled") || !target) return kNone;
    // A zero factor would be divided by below. A NaN factor gets past this test, but toInt turns
    // its size into 0 and the box comes out empty.
    if (!(xscale * yscale != 0) || bitmap->rowbytes * 8 < bitmap->width) return kNone;
    x = gfx_clampCoord(x);
    y = gfx_clampCoord(y);
    int W = bitmap->width, H = bitmap->height;
    // A negative factor mirrors the image within its own place, so the margin from the opposite
    // side comes first.
    int X0 = toInt((float)x + (xscale < 0 ? bitmap->rightMargin * -xscale : bitmap->leftMargin * xscale));
    int Y0 = toInt((float)y + (yscale < 0 ? bitmap->bottomMargin * -yscale : bitmap->topMargin * yscale));
    X0 = gfx_clampCoord(X0);
    Y0 = gfx_clampCoord(Y0);
    int Wd = gfx_min(toInt(fabsf((float)W * xscale)), kGfxCoordLimit);
    int Hd = gfx_min(toInt(fabsf((float)H * yscale)), kGfxCoordLimit);
    LCDIntRect box = LCDIntRect_intersect(LCDIntRect_make(X0, X0 + Wd, Y0, Y0 + Hd), targetClip(target, clip));
    if (LCDIntRect_isEmpty(box)) return kNone;

    Source src(bitmap);
    RowWriter w(target, stencil, bitmap, mode, box.minx, box.maxx);
    // Columns in 16.16 fixed point, sampled at pixel centres.
    int64_t step = toFixed(65536.0 / xscale);
    // At xscale 2, step is 32768 and S starts at 16384, so columns read 0, 0, 1, 1. At -1 with W =
    // 8 the start is 7.5, giving 7, 6, 5. The last term steps over columns cut off at the left, so
    // clipping never changes which source pixel a column shows.
    int64_t S = step / 2 + (xscale < 0 ? (int64_t)W * 65536 : 0) + (int64_t)(box.minx - X0) * step;
    float ay = fabsf(yscale);
    // The gathered row of one source row, reused while it repeats.
    uint32_t rowPx[kScratchWords], rowMk[kScratchWords], work[kScratchWords];
    // No real row matches -1, since q is never negative inside the box, so the first row drawn is
    // always gathered.
    int lastRow = -1;
    for (int r = box.miny; r < box.maxy; r++) {
        if (!w.rowAllowed(r)) continue;
        // For a mirrored image q counts up from the bottom row, which then shows source row 0.
        int q = yscale > 0 ? r - Y0 : Y0 + Hd - 1 - r;
        // At yscale 0.5 the rows read 0, 2, 4, while columns at xscale 0.5 read 1, 3, 5 because
        // only they are centred.
        int v = (int)(toFixed((double)((float)q / ay) * 65536.0) >> 16);  // rows at pixel tops
        if (v != lastRow) {
            w.clear();
            int64_t pos = S;
            int lastU = INT32_MIN, s = 0;
            for (int X = box.minx; X < box.maxx; X++, pos += step) {
                int u = (int)(pos >> 16);
                // When enlarging, neighbouring columns share a source pixel, so it is looked up
                // once per run.
                if (u != lastU) {
                    s = src.at(u, v);
                    lastU = u;
                }
                w.set(X, s);
            }
            w.toMemoryOrder();
            memcpy(rowPx, w.px, (size_t)w.words * 4);
            memcpy(rowMk, w.mk, (size_t)w.words * 4);
            lastRow = v;
        }
        // blit() narrows the mask it is given by clip and stencil. Without a fresh copy, the
        // stencil holes of one row would carry over to the next row that repeats the same source
        // row.
        memcpy(work, rowMk, (size_t)w.words * 4);
        w.blit(r, rowPx, work);
    }
    target->flags |= kBitmapDrawnInto;
    return box;
}

LCDIntRect LCDBitmap_drawBitmapSampled(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap,
                                       LCDIntRect area, LCDDrawMode mode, float centerx, float centery, float dx,
                                       float dy, float dxx, float dyx, float dxy, float dyy, float tilt, float z,
                                       int tile, LCDIntRect clip)
{
    if (!haveSized(bitmap) || !target) return kNone;
    if (bitmap->rowbytes * 8 < bitmap->width) return kNone;
    LCDIntRect box = LCDIntRect_intersect(area, targetClip(target, clip));
    if (LCDIntRect_isEmpty(box)) return kNone;
    int W = LCDBitmap_getWidth(bitmap), H = LCDBitmap_getHeight(bitmap);
    int lm = bitmap->leftMargin, tm = bitmap->topMargin;
    float BW = (float)((int64_t)area.maxx - area.minx), BH = (float)((int64_t)area.maxy - area.miny);
    float rad = tilt * 3.1415927f / 180.0f;
    // With tilt 0, st is 0 and ct is 1, which makes s equal 1 on every row and leaves a plain
    // affine mapping.
    float st = sinf(rad), ct = cosf(rad);
    float ox = (W & 1) ? 1.0f : 0.5f, oy = (H & 1) ? 1.0f : 0.5f;
    bool newer = vx_gameSDKVersion >= 10500;
    // Below 10500 the offset counts from the centre fraction, so dx = 0 there means what dx =
    // centerx means from 10500 on.
    float ex = newer ? dx : dx + centerx, ey = newer ? dy : dy + centery;
    Source src(bitmap);
    RowWriter w(target, stencil, bitmap, mode, box.minx, box.maxx);
    bool drew = false;
    for (int r = box.miny; r < box.maxy; r++) {
        if (!w.rowAllowed(r)) continue;
        float yd = (float)(r - area.miny) - centery * BH;
        float dd = z * ct + yd * st;
        // dd is the divisor of the next line. With tilt 0 it equals z, so z = 0 then skips every
        // row and the call returns kNone.
        if (dd == 0) continue;  // on the horizon of the tilt
        float yy = yd * z / dd + oy;
        // s scales the horizontal source step of the whole row, which is how the tilt makes rows
        // cover more or less of the source.
        float s = 1 - yy * st / z;
        // The source position belonging to the left edge of area, not of box; skip moves it to the
        // first visible column below.
        float xx = -centerx * BW * s + ox;
        float u = dxx * xx + dxy * yy + (float)W * ex;
        float v = dyx * xx + dyy * yy + (float)H * ey;
        int64_t dU = toFixed((double)(dxx * s) * 65536.0), dV = toFixed((double)(dyx * s) * 65536.0);
        int64_t skip = box.minx - area.minx;
        int64_t U = wrapMulAdd(toFixed((double)u * 65536.0), skip, dU);
        int64_t V = wrapMulAdd(toFixed((double)v * 65536.0), skip, dV);
        w.clear();
        // su and sv come from a shift by 16 and cannot reach INT64_MIN, so the first column always
        // looks up its sample.
        int64_t lastSu = INT64_MIN, lastSv = INT64_MIN;
        int sample = 0;
        for (int X = box.minx; X < box.maxx; X++, U = wrapMulAdd(U, 1, dU), V = wrapMulAdd(V, 1, dV)) {
            int64_t su = U >> 16, sv = V >> 16;
            if (su != lastSu || sv != lastSv) {
                // Remembered before tiling and margins change su and sv, so that the next column
                // compares like with like.
                lastSu = su;
                lastSv = sv;
                if (tile) {
                    // The remainder of a negative number is negative in C++, hence the second
                    // step: with W = 32, su = -1 gives -1, then 31.
                    su = W > 0 ? ((su % W) + W) % W : su;
                    sv = H > 0 ? ((sv % H) + H) % H : sv;
                }
                su -= lm;
                sv -= tm;
                // The range is tested in 64 bits before narrowing, because a far position cut to
                // int could land inside the content. Positions in the margins come out transparent
                // here.
                sample = (su < 0 || sv < 0 || su >= bitmap->width || sv >= bitmap->height) ? 0
                                                                                           : src.at((int)su, (int)sv);
            }
            w.set(X, sample);
        }
        w.write(r);
        drew = true;
    }
    // drew tells that some row got past the stencil and the horizon, not that an opaque pixel was
    // written.
    if (!drew) return kNone;
    target->flags |= kBitmapDrawnInto;
    return box;
}

LCDIntRect LCDBitmap_drawBitmapRotated(LCDBitmap* target, const LCDBitmap* stencil, const LCDBitmap* bitmap, int x,
                                       int y, LCDDrawMode mode, float degrees, float centerx, float centery,
                                       float xscale, float yscale, LCDIntRect clip)
{
    if (!haveSized(bitmap) || !target) return kNone;
    if (!(degrees == degrees) || fabsf(degrees) > 1.0e7f) return kNone;  // no meaningful angle
    x = gfx_clampCoord(x);
    y = gfx_clampCoord(y);
    float n = roundf(degrees / 90.0f);
    // Angles within 0.01 of a quarter turn snap to it, so 89.995 takes the exact paths below
    // instead of sampling.
    if (fabsf(degrees - 90.0f * n) < 0.01f) degrees = 90.0f * n;
    // -90 gains (90 / 360 + 1) * 360 = 360 and becomes 270; 450 loses 360 and becomes 90. The
    // limit on degrees above keeps these int casts in range.
    if (degrees < 0) degrees += (float)(((int)(-degrees) / 360 + 1) * 360);
    else if (degrees >= 360) degrees -= (float)(((int)degrees / 360) * 360);
    float W = (float)LCDBitmap_getWidth(bitmap), H = (float)LCDBitmap_getHeight(bitmap);
    float ax = fabsf(xscale), ay = fabsf(yscale);

    if (degrees == 0 || degrees == 180) {
        // A half turn equals mirroring both axes.
        if (degrees == 180) {
            xscale = -xscale;
            yscale = -yscale;
        }
        if (ax == 1 && ay == 1) {
            int flip = 0;
            if (xscale == -1) {
                flip |= kImageFlippedX;
                // Mirroring moves the centre to the other side: with W = 40 and centerx 0.25 the
                // left edge lies 30 pixels before x, not 10.
                centerx = 1 - centerx;
            }
            if (yscale == -1) {
                flip |= kImageFlippedY;
                centery = 1 - centery;
            }
            return LCDBitmap_drawBitmap(target, stencil, bitmap, toInt((float)x - W * centerx),
                                        toInt((float)y - H * centery), mode, (LCDImageFlip)flip, clip);
        }
        if (xscale < 0) centerx = 1 - centerx;
        if (yscale < 0) centery = 1 - centery;
        return LCDBitmap_drawBitmapScaled(target, stencil, bitmap, toInt((float)x - W * ax * centerx),
                                          toInt((float)y - H * ay * centery), mode, xscale, yscale, clip);
    }

    if ((degrees == 90 || degrees == 270) && ax == 1 && ay == 1) {
        // A vertical mirror is a horizontal mirror plus a half turn, so 90 with yscale -1 becomes
        // 270 with xscale negated.
        if (yscale == -1) {
            degrees = 360 - degrees;
            xscale = -xscale;
        }
        bool mirrored = xscale == -1;
        int ox, oy, code;
        // Both branches agree when the centre is 0.5. With H = 20, centery 0.25, x = 100 and 90
        // degrees, the first gives ox = 85 and the second 95.
        if (vx_gameSDKVersion >= 20703) {
            if (mirrored) centerx = 1 - centerx;
            if (degrees == 90) {
                ox = toInt((float)x - H * (1 - centery));
                oy = toInt((float)y - W * centerx);
                code = mirrored ? 2 : 3;
            } else {
                ox = toInt((float)x - H * centery);
                oy = toInt((float)y - W * (1 - centerx));
                code = mirrored ? 1 : 0;
            }
        } else {
            ox = toInt((float)x - H * centery);
            oy = toInt((float)y - W * centerx);
            code = degrees == 90 ? (mirrored ? 2 : 3) : (mirrored ? 1 : 0);
        }
        return LCDBitmap_drawBitmapQuarterTurn(target, stencil, bitmap, ox, oy, mode, code, clip);
    }

    // Sizes past the coordinate range cannot be bounded in ints (and no
    // screen shows more than one source pixel of them).
    if (!(fabsf(W * xscale) < 1.0e7f && fabsf(H * yscale) < 1.0e7f && fabsf(centerx) < 1.0e3f &&
          fabsf(centery) < 1.0e3f))
        return kNone;
    LCDIntRect box = LCDBitmap_rotatedBounds((float)x, (float)y, W * xscale, H * yscale, degrees, centerx, centery);
    if (LCDIntRect_isEmpty(box)) return kNone;
    // The angle is negated because sampling goes from target to source; for the same reason the
    // factors below divide.
    float rad = -degrees * 3.1415927f / 180.0f;
    float s = sinf(rad), c = cosf(rad);
    // The point (x, y) as a fraction of the bounds, which LCDBitmap_drawBitmapSampled multiplies
    // back by the box size. The empty test above keeps the divisors from being zero.
    float bcx = (float)(x - box.minx) / (float)(box.maxx - box.minx);
    float bcy = (float)(y - box.miny) / (float)(box.maxy - box.miny);
    bool newer = vx_gameSDKVersion >= 10500;
    LCDIntRect r = LCDBitmap_drawBitmapSampled(target, stencil, bitmap, box, mode, bcx, bcy, newer ? centerx : 0,
                                               newer ? centery : 0, c / xscale, s / yscale, -s / xscale, c / yscale,
                                               0, 1, 0, clip);
    if (LCDIntRect_isEmpty(r)) return kNone;
    // r only tells whether rows were drawn; the result is the bounds held to the caller's clip.
    return LCDIntRect_intersect(box, clip);
}

LCDBitmap* LCDBitmap_newRotated(const LCDBitmap* bitmap, int* outSize, float degrees, float xscale, float yscale)
{
    if (outSize) *outSize = 0;
    if (!haveSized(bitmap)) return nullptr;
    float W = (float)LCDBitmap_getWidth(bitmap), H = (float)LCDBitmap_getHeight(bitmap);
    // Written as a negated test so that NaN in any argument is refused too.
    if (!(fabsf(W * xscale) <= 65535.0f && fabsf(H * yscale) <= 65535.0f && fabsf(degrees) < 1.0e7f)) return nullptr;
    LCDIntRect b = LCDBitmap_rotatedBounds(0, 0, W * xscale, H * yscale, degrees, 0, 0);
    int64_t width = (int64_t)b.maxx - b.minx, height = (int64_t)b.maxy - b.miny;
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return nullptr;
    float n = roundf(degrees / 90.0f);
    // Away from right angles the corners of the bounds stay uncovered, so the copy needs a mask to
    // keep them transparent. Margins need one for the same reason.
    bool offRight = fabsf(degrees - 90.0f * n) > 0.01f;
    bool margins = bitmap->leftMargin || bitmap->rightMargin || bitmap->topMargin || bitmap->bottomMargin;
    LCDBitmap* out = LCDBitmap_new((int)width, (int)height,
                                   (bitmap->flags & kBitmapHasMask) || margins || offRight);
    if (!out) return nullptr;
    // Older games: a mirrored axis puts the draw position and the clip at a
    // negative size there, so nothing is drawn.
    int w = (int)width, h = (int)height;
    if (vx_gameSDKVersion <= 20705) {
        if (xscale < 0) w = -w;
        if (yscale < 0) h = -h;
    }
    LCDBitmap_drawBitmapRotated(out, nullptr, bitmap, w / 2, h / 2, kDrawModeCopy, degrees, 0.5f, 0.5f, xscale,
                                yscale, LCDIntRect_make(0, w, 0, h));
    // The draw set this flag; the finished copy starts without it.
    out->flags &= (uint8_t)~kBitmapDrawnInto;
    if (outSize) *outSize = LCDBitmap_size(out);
    return out;
}

LCDBitmap* LCDBitmap_newScaled(const LCDBitmap* bitmap, int* outSize, float xscale, float yscale)
{
    if (outSize) *outSize = 0;
    if (!haveSized(bitmap)) return nullptr;
    float fw = fabsf((float)LCDBitmap_getWidth(bitmap) * xscale), fh = fabsf((float)LCDBitmap_getHeight(bitmap) * yscale);
    if (!(fw <= 65535.0f) || !(fh <= 65535.0f)) return nullptr;
    // Truncated the same way as the box in LCDBitmap_drawBitmapScaled. Drawing at 0, 0 fits
    // negative factors as well, since mirroring happens in place.
    int w = (int)fw, h = (int)fh;
    bool margins = bitmap->leftMargin || bitmap->rightMargin || bitmap->topMargin || bitmap->bottomMargin;
    LCDBitmap* out = LCDBitmap_new(w, h, (bitmap->flags & kBitmapHasMask) || margins);
    if (!out) return nullptr;
    LCDBitmap_drawBitmapScaled(out, nullptr, bitmap, 0, 0, kDrawModeCopy, xscale, yscale, LCDIntRect_make(0, w, 0, h));
    out->flags &= (uint8_t)~kBitmapDrawnInto;
    if (outSize) *outSize = LCDBitmap_size(out);
    return out;
}
