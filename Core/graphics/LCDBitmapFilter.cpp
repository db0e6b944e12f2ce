// Image filters: one-bit planes are expanded into grey bytes, blurred or
// mixed, and dithered back. Grey buffers hold the pixel rows followed, when
// the result has a mask plane, by as many mask rows. Ordered dithers and the
// threshold map a set bit to 255 and a clear bit to 0; the error-diffusion
// types use 191 and 64, so that flat black and white diffuse no error.
// Every buffer is allocated per call and freed before returning.
#include "graphics/LCDBitmapFilter.h"

#include <math.h>
#include <string.h>

#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "graphics/graphics_internal.h"
#include "foundation/sdk_version.h"

namespace {

// Bits become grey bytes, change as greys, and are thresholded back into bits of a new bitmap.
// LCDBitmap_boxBlur unpacks both planes with planeBit, smooths them with blurPass and hands the
// buffer to the routine that LCDDither_forType picks; LCDBitmap_blendImages reaches the same
// routines after summing two weighted sources. The routines end in ditherOrdered, which compares
// each pixel with a position-dependent level, or in ditherDiffused, which pushes rounding errors
// on to later pixels. The levels used to unpack must belong to the same dither type as the final
// routine, so the type is settled before any grey is written. LCD_makeDitherPattern uses the
// ordered comparison alone, without a bitmap.
const uint8_t kLine[4] = { 48, 112, 176, 240 };
// Indexed as 2 * row + column. Grey 100 exceeds 31 and 95 but not 159 or 223, so the left column
// of each 2 x 2 cell turns white.
const uint8_t kScreen[4] = { 31, 159, 95, 223 };
// Grey 128 exceeds 50 and 102, which lie on a diagonal, so mid grey gives a checkerboard.
const uint8_t kBayer2[4] = { 50, 204, 152, 102 };
const uint8_t kBayer4[16] = { 14, 135, 44, 165, 196, 74, 225, 105, 60, 180, 30, 149, 239, 120, 210, 90 };
// 4 * the ordered-dither index + 1, except the first entry.
const uint8_t kBayer8[64] = {
    2,   129, 33,  161, 9,   137, 41,  169, 193, 65,  225, 97,  201, 73,  233, 105,
    49,  177, 17,  145, 57,  185, 25,  153, 241, 113, 209, 81,  249, 121, 217, 89,
    13,  141, 45,  173, 5,   133, 37,  165, 205, 77,  237, 109, 197, 69,  229, 101,
    61,  189, 29,  157, 53,  181, 21,  149, 253, 125, 221, 93,  245, 117, 213, 85,
};

// Relies on the three diffusion types having consecutive values in the enum.
inline bool errorDiffusion(int type) { return type >= kDitherTypeFloydSteinberg && type <= kDitherTypeAtkinson; }
// These two levels must equal the targets diffusePlane subtracts (191 and 64); otherwise plain
// black and white areas would pick up stray dots.
inline uint8_t whiteLevel(int type) { return errorDiffusion(type) ? 191 : 255; }
inline uint8_t blackLevel(int type) { return errorDiffusion(type) ? 64 : 0; }

// Whether grey g becomes white at phased position (X, Y) under an ordered
// type 0..7.
inline bool orderedWhite(int type, int g, int X, int Y, int threshold)
{
    // Table indexes must stay in range for negative phases too, hence the floor modulus: -1 modulo
    // 4 has to give 3, where the % operator gives -1. The levels lie strictly between 0 and 255,
    // so grey 0 stays black and 255 stays white in each patterned type.
    switch (type) {
    case kDitherTypeDiagonalLine: return g > kLine[gfx_floorMod(X + Y, 4)];
    case kDitherTypeVerticalLine: return g > kLine[gfx_floorMod(X, 4)];
    case kDitherTypeHorizontalLine: return g > kLine[gfx_floorMod(Y, 4)];
    case kDitherTypeScreen: return g > kScreen[2 * gfx_floorMod(Y, 2) + gfx_floorMod(X, 2)];
    case kDitherTypeBayer2x2: return g > kBayer2[2 * gfx_floorMod(Y, 2) + gfx_floorMod(X, 2)];
    case kDitherTypeBayer4x4: return g > kBayer4[4 * gfx_floorMod(Y, 4) + gfx_floorMod(X, 4)];
    case kDitherTypeBayer8x8: return g >= kBayer8[8 * gfx_floorMod(Y, 8) + gfx_floorMod(X, 8)];
    // Position plays no part here. A threshold of 0 or less makes everything white, and one above
    // 255 makes everything black.
    default: return g >= threshold;
    }
}

inline void putBit(uint8_t* row, int x, bool on)
{
    // The leftmost pixel is the highest bit: x = 10 selects byte 1 and bit 0x20.
    uint8_t bit = (uint8_t)(0x80 >> (x & 7));
    if (on) row[x >> 3] |= bit;
    else row[x >> 3] &= (uint8_t)~bit;
}

// The planes of result with the grey rows each reads.
struct Planes {
    // Index 0 is the pixel plane and index 1 the mask, null when there is none. The same index
    // selects the block of grey rows, so this order must match the buffer layout.
    uint8_t* plane[2];
    int count;
    explicit Planes(LCDBitmap* r)
    {
        plane[0] = LCDBitmap_getPixelPlane(r);
        plane[1] = LCDBitmap_getMaskPlane(r);
        count = plane[1] ? 2 : 1;
    }
};

void ditherOrdered(int type, LCDBitmap* result, const uint8_t* grey, int rowLength, int rowCount, int phaseX,
                   int phaseY)
{
    if (!result || !grey) return;
    Planes p(result);
    int w = result->width, h = result->height, rb = result->rowbytes;
    // Phase x doubles as the threshold, which only the default case of orderedWhite reads.
    int threshold = phaseX != 0 ? phaseX : 128;
    for (int k = 0; k < p.count; k++)
        for (int y = 0; y < h; y++) {
            uint8_t* row = p.plane[k] + (size_t)y * rb;
            // Clearing the whole row first means only white pixels need writing, and the padding
            // bits past the width end up 0.
            memset(row, 0, (size_t)rb);
            // The mask rows start rowCount rows in, not h rows in, because the buffer may be
            // taller than the result. With rowCount 20, mask row 3 is grey row 23.
            const uint8_t* g = rowLength > 0 ? grey + ((size_t)k * rowCount + y) * (size_t)rowLength : grey;
            for (int x = 0; x < w; x++) {
                int v = rowLength > 0 ? g[x] : *g;
                if (orderedWhite(type, v, x + phaseX, y + phaseY, threshold)) putBit(row, x, true);
            }
        }
}

// One neighbour that receives error: its offset from the current pixel and its share, in units of
// the divided error. Offsets must point right or down, since pixels already decided are not
// revisited.
struct Spread {
    int dx, dy, weight;
};

// Error diffusion over one plane of w x h grey bytes with a stride.
void diffusePlane(uint8_t* grey, int stride, int w, int h, uint8_t* plane, int rb, const Spread* spread, int n,
                  int divisor)
{
    for (int y = 0; y < h; y++) {
        uint8_t* row = plane + (size_t)y * rb;
        memset(row, 0, (size_t)rb);
        uint8_t* g = grey + (size_t)y * stride;
        for (int x = 0; x < w; x++) {
            int v = g[x];
            bool white = v >= 128;
            if (white) putBit(row, x, true);
            // The error is divided before it is weighted, and truncated towards zero, so a
            // difference smaller than the divisor vanishes. With Floyd-Steinberg, v = 100 becomes
            // black with e = (100 - 64) / 16 = 2, adding 14 to the right, 6, 10 and 2 to the three
            // pixels below; v = 70 gives 0 and spreads nothing.
            int e = (v - (white ? 191 : 64)) / divisor;
            if (e == 0) continue;
            for (int i = 0; i < n; i++) {
                int nx = x + spread[i].dx, ny = y + spread[i].dy;
                // Error that would leave the plane is dropped. ny needs no lower check because no
                // dy is negative.
                if (nx < 0 || nx >= w || ny >= h) continue;
                uint8_t* t = grey + (size_t)ny * stride + nx;
                *t = (uint8_t)(*t + e * spread[i].weight);
            }
        }
    }
}

// Diffuses each plane separately, so no error crosses from pixels into mask. The caller's buffer
// is overwritten unless rowLength is 0 or less.
void ditherDiffused(const Spread* spread, int n, int divisor, LCDBitmap* result, uint8_t* grey, int rowLength,
                    int rowCount)
{
    if (!result || !grey) return;
    Planes p(result);
    int w = result->width, h = result->height;
    uint8_t* buf = grey;
    uint8_t* own = nullptr;
    int stride = rowLength, rows = rowCount;
    // Diffusion writes into neighbouring bytes, so a single shared byte cannot serve as its
    // buffer.
    if (rowLength <= 0) {
        // One byte for every pixel: diffuse over a copy of it.
        own = (uint8_t*)vx_malloc((size_t)gfx_max(w, 1) * (size_t)gfx_max(h, 1) * (size_t)p.count);
        if (!own) return;
        memset(own, *grey, (size_t)gfx_max(w, 1) * (size_t)gfx_max(h, 1) * (size_t)p.count);
        buf = own;
        stride = gfx_max(w, 1);
        rows = h;
    }
    for (int k = 0; k < p.count; k++)
        diffusePlane(buf + (size_t)k * rows * stride, stride, w, h, p.plane[k], result->rowbytes, spread, n, divisor);
    vx_free(own);
}

// The weights add up to the divisor 16, so the divided error is passed on whole; the same holds
// for kBurkes.
const Spread kFloyd[] = { { 1, 0, 7 }, { -1, 1, 3 }, { 0, 1, 5 }, { 1, 1, 1 } };
const Spread kBurkes[] = { { 1, 0, 4 }, { 2, 0, 2 }, { -2, 1, 1 }, { -1, 1, 2 }, { 0, 1, 4 }, { 1, 1, 2 }, { 2, 1, 1 } };
// The weights add up to 6 against a divisor of 8, so about a quarter of the error is deliberately
// lost, unlike in the two tables above.
const Spread kAtkinson[] = { { 1, 0, 1 }, { 2, 0, 1 }, { -1, 1, 1 }, { 0, 1, 1 }, { 1, 1, 1 }, { 0, 2, 1 } };

// One box-blur pass over w x h bytes: rows, then columns, each byte the
// truncated mean of the 2r + 1 around it, outside bytes counting as edge.
bool blurPass(uint8_t* buf, int w, int h, int r, int edge, uint8_t* line)
{
    int64_t span = 2 * (int64_t)r + 1;
    // A sliding window: the sum is built once and then loses one byte and gains one per step, so
    // the cost per pixel does not grow with r. The untouched copy in line is needed because p is
    // overwritten while old values are still to be subtracted. With bytes 255, 0, 0, r = 1 and
    // edge 0 the sums are 255, 255, 0 and the results 85, 85, 0.
    auto blurLine = [&](uint8_t* p, int n, size_t step) {
        for (int i = 0; i < n; i++) line[i] = p[(size_t)i * step];
        int64_t sum = 0;
        for (int64_t i = -r; i <= r; i++) sum += (i >= 0 && i < n) ? line[i] : edge;
        for (int i = 0; i < n; i++) {
            p[(size_t)i * step] = (uint8_t)(sum / span);
            int64_t out = (int64_t)i - r, in = (int64_t)i + r + 1;
            sum -= (out >= 0 && out < n) ? line[out] : edge;
            sum += (in >= 0 && in < n) ? line[in] : edge;
        }
    };
    // Columns run over the output of the rows, which makes the square box out of two line passes.
    // line must hold at least the larger of w and h bytes.
    for (int y = 0; y < h; y++) blurLine(buf + (size_t)y * w, w, 1);
    for (int x = 0; x < w; x++) blurLine(buf + x, h, (size_t)w);
    return true;
}

inline int planeBit(const uint8_t* plane, int rb, int x, int y)
{
    return (plane[(size_t)y * rb + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// Upper limit of 256 MiB for the grey bytes of one blur, both planes together.
enum { kMaxGreyBytes = 1 << 28 };

}  // namespace

extern "C" {

void LCDDither_threshold(LCDBitmap* r, uint8_t* g, int len, int rows, int px, int py)
{
    ditherOrdered(kDitherTypeNone, r, g, len, rows, px, py);
}
void LCDDither_diagonalLine(LCDBitmap* r, uint8_t* g, int len, int rows, int px, int py)
{
    ditherOrdered(kDitherTypeDiagonalLine, r, g, len, rows, px, py);
}
void LCDDither_verticalLine(LCDBitmap* r, uint8_t* g, int len, int rows, int px, int py)
{
    ditherOrdered(kDitherTypeVerticalLine, r, g, len, rows, px, py);
}
void LCDDither_horizontalLine(LCDBitmap* r, uint8_t* g, int len, int rows, int px, int py)
{
    ditherOrdered(kDitherTypeHorizontalLine, r, g, len, rows, px, py);
}
void LCDDither_screen(LCDBitmap* r, uint8_t* g, int len, int rows, int px, int py)
{
    ditherOrdered(kDitherTypeScreen, r, g, len, rows, px, py);
}
void LCDDither_bayer2x2(LCDBitmap* r, uint8_t* g, int len, int rows, int px, int py)
{
    ditherOrdered(kDitherTypeBayer2x2, r, g, len, rows, px, py);
}
void LCDDither_bayer4x4(LCDBitmap* r, uint8_t* g, int len, int rows, int px, int py)
{
    ditherOrdered(kDitherTypeBayer4x4, r, g, len, rows, px, py);
}
void LCDDither_bayer8x8(LCDBitmap* r, uint8_t* g, int len, int rows, int px, int py)
{
    ditherOrdered(kDitherTypeBayer8x8, r, g, len, rows, px, py);
}
void LCDDither_floydSteinberg(LCDBitmap* r, uint8_t* g, int len, int rows, int, int)
{
    ditherDiffused(kFloyd, 4, 16, r, g, len, rows);
}
void LCDDither_burkes(LCDBitmap* r, uint8_t* g, int len, int rows, int, int)
{
    ditherDiffused(kBurkes, 7, 16, r, g, len, rows);
}
void LCDDither_atkinson(LCDBitmap* r, uint8_t* g, int len, int rows, int, int)
{
    ditherDiffused(kAtkinson, 6, 8, r, g, len, rows);
}

LCDDitherFunction LCDDither_forType(int type)
{
    // Indexed by type, so the order must follow the LCDDitherType values exactly.
    static const LCDDitherFunction table[] = {
        LCDDither_threshold, LCDDither_diagonalLine, LCDDither_verticalLine, LCDDither_horizontalLine,
        LCDDither_screen,    LCDDither_bayer2x2,     LCDDither_bayer4x4,     LCDDither_bayer8x8,
        LCDDither_floydSteinberg, LCDDither_burkes,  LCDDither_atkinson,
    };
    return (type >= 0 && type <= kDitherTypeAtkinson) ? table[type] : LCDDither_threshold;
}

// Works on the part of the source's content inside area, widened by the radius on each side. It
// returns a new bitmap for the caller to free, or null when the source is null, the area cannot be
// a drawn box, or memory or the size limit stops it.
LCDBitmap* LCDBitmap_boxBlur(const LCDBitmap* bitmap, int radius, int passes, int type, int phaseX, int phaseY,
                             float alpha, LCDIntRect area)
{
    if (!bitmap) {
        platform_reportNullArgument("LCDBitmap_drawnRectAtPoint", "bitmap");
        return nullptr;
    }
    // The unsigned comparison also catches negative types. It has to come before whiteLevel and
    // blackLevel, so that levels and dither routine agree.
    if ((unsigned)type > kDitherTypeAtkinson) type = kDitherTypeNone;
    // Held in 64 bits so that adding or subtracting a huge radius below cannot overflow.
    int64_t r = gfx_max(radius, 0);
    passes = gfx_max(passes, 0);
    area = LCDIntRect_make(gfx_clampCoord(area.minx), gfx_clampCoord(area.maxx), gfx_clampCoord(area.miny),
                           gfx_clampCoord(area.maxy));
    int L = bitmap->leftMargin, T = bitmap->topMargin, W = bitmap->width, H = bitmap->height;
    // Content from 2 to 12, an area from 0 to 20 and radius 3 give a work range of -1 to 15. Cut
    // to the area, the result's content is 0 to 15, leaving a right margin of 5.
    int64_t wx0 = (int64_t)gfx_max(area.minx, L) - r, wx1 = (int64_t)gfx_min(L + W, area.maxx) + r;
    int64_t wy0 = (int64_t)gfx_max(area.miny, T) - r, wy1 = (int64_t)gfx_min(T + H, area.maxy) + r;
    // The result's content: the work area within the area asked for.
    int64_t cx0 = wx0 > area.minx ? wx0 : area.minx, cx1 = wx1 < area.maxx ? wx1 : area.maxx;
    int64_t cy0 = wy0 > area.miny ? wy0 : area.miny, cy1 = wy1 < area.maxy ? wy1 : area.maxy;
    if (cx0 >= cx1 || cy0 >= cy1) {
        // Nothing of the area is covered: an empty content at its corner.
        cx0 = cx1 = area.minx;
        cy0 = cy1 = area.miny;
    }
    int64_t aw = (int64_t)area.maxx - area.minx, ah = (int64_t)area.maxy - area.miny;
    if (aw < 0 || ah < 0 || aw > 0xFFFF || ah > 0xFFFF) return nullptr;  // no such drawn box
    int cw = (int)(cx1 - cx0), ch = (int)(cy1 - cy0);
    const uint8_t* sm = LCDBitmap_getMaskPlane(bitmap);
    // Partial opacity can only be expressed through a mask, so alpha below 1 adds one even for an
    // unmasked source.
    bool withMask = sm != nullptr || alpha < 1;
    LCDBitmap* out = LCDBitmap_new(cw, ch, withMask);
    if (!out) return nullptr;
    // The two margins and cw add up to the area's width, which was checked to fit 16 bits, so none
    // of these casts loses anything.
    out->leftMargin = (uint16_t)(cx0 - area.minx);
    out->rightMargin = (uint16_t)(area.maxx - cx1);
    out->topMargin = (uint16_t)(cy0 - area.miny);
    out->bottomMargin = (uint16_t)(area.maxy - cy1);
    int64_t ww = wx1 - wx0, wh = wy1 - wy0;
    // Past this test ww and wh are greater than r and therefore positive, which the allocations
    // and loops below depend on.
    if (!(alpha != 0) || r >= ww || r >= wh || cw == 0 || ch == 0) return out;  // planes stay zero

    int planes = withMask ? 2 : 1;
    if (ww * wh * planes > kMaxGreyBytes) {
        LCDBitmap_free(out);
        return nullptr;
    }
    uint8_t* grey = (uint8_t*)vx_malloc((size_t)(ww * wh * planes));
    // One scratch line serves both directions and both planes, hence the larger dimension.
    uint8_t* line = (uint8_t*)vx_malloc((size_t)gfx_max((int)ww, (int)wh));
    if (!grey || !line) {
        vx_free(grey);
        vx_free(line);
        LCDBitmap_free(out);
        return nullptr;
    }
    int iw = (int)ww, ih = (int)wh;
    const uint8_t* sp = LCDBitmap_getPixelPlane(bitmap);
    uint8_t white = whiteLevel(type), black = blackLevel(type);
    // The raw top-left pixel of the content decides the level assumed outside it; an empty source
    // counts as black.
    int f = (W > 0 && H > 0 && planeBit(sp, bitmap->rowbytes, 0, 0)) ? white : black;
    bool overlap = wx0 < L + W && wx1 > L && wy0 < T + H && wy1 > T;
    uint8_t* maskRows = grey + (size_t)iw * ih;
    if (!overlap) {
        memset(grey, sm ? 0 : f, (size_t)iw * ih * planes);
    } else {
        // Content pixels by their bits, everything else the edge level.
        bool invert = (bitmap->flags & kBitmapInverted) && vx_gameSDKVersion >= 20100;
        uint8_t on = invert ? black : white, off = invert ? white : black;
        memset(grey, f, (size_t)iw * ih);
        for (int y = 0; y < ih; y++) {
            int v = (int)(wy0 + y) - T;
            // Rows of the work area outside the content keep the edge level set by the fill above.
            if (v < 0 || v >= H) continue;
            uint8_t* g = grey + (size_t)y * iw;
            for (int x = 0; x < iw; x++) {
                int u = (int)(wx0 + x) - L;
                if (u >= 0 && u < W) g[x] = planeBit(sp, bitmap->rowbytes, u, v) ? on : off;
            }
        }
        for (int i = 0; i < passes; i++) blurPass(grey, iw, ih, (int)r, f, line);
        if (withMask) {
            float a = alpha > 1 ? 1 : !(alpha > 0) ? 0 : alpha;  // NaN counts as 0
            // Alpha is scaled into the level range of the dither type: 64 to 191 for diffusion, 0
            // to 255 otherwise. At alpha 0.5 both give 127, just under the default threshold of
            // 128, so an unblurred kDitherTypeNone result is fully transparent there.
            uint8_t level = errorDiffusion(type) ? (uint8_t)(int)(127 * a + 64) : (uint8_t)(int)(255 * a);
            // The mask pads with its own outside level: transparent beyond a
            // source mask, the alpha level around an unmasked source.
            int maskEdge = sm ? black : level;
            memset(maskRows, maskEdge, (size_t)iw * ih);
            for (int y = 0; y < ih; y++) {
                int v = (int)(wy0 + y) - T;
                if (v < 0 || v >= H) continue;
                uint8_t* g = maskRows + (size_t)y * iw;
                for (int x = 0; x < iw; x++) {
                    int u = (int)(wx0 + x) - L;
                    if (u >= 0 && u < W) g[x] = (!sm || planeBit(sm, bitmap->rowbytes, u, v)) ? level : black;
                }
            }
            for (int i = 0; i < passes; i++) blurPass(maskRows, iw, ih, (int)r, maskEdge, line);
        }
    }
    // Skips the rows and columns of the work area that lie outside the requested area. Stride and
    // row count stay those of the full buffer, so the same offset also lands correctly in the mask
    // rows.
    uint8_t* at = grey + (size_t)(cy0 - wy0) * iw + (size_t)(cx0 - wx0);
    LCDDither_forType(type)(out, at, iw, ih, phaseX, phaseY);
    vx_free(line);
    vx_free(grey);
    return out;
}

LCDBitmap* LCDBitmap_fadeImage(const LCDBitmap* bitmap, int type, int phaseX, int phaseY, float alpha)
{
    int h = LCDBitmap_getHeight(bitmap);
    int w = LCDBitmap_getWidth(bitmap);
    // With radius 0 the work area is not widened and with 0 passes no blurring runs, leaving just
    // the alpha level and the dither.
    return LCDBitmap_boxBlur(bitmap, 0, 0, type, phaseX, phaseY, alpha, LCDIntRect_make(0, w, 0, h));
}

LCDBitmap* LCDBitmap_blendImages(const LCDBitmap* a, const LCDBitmap* b, int type, int phaseX, int phaseY,
                                 float alpha)
{
    if (!a || !b) return nullptr;
    // Weights outside 0..1 have no meaning here and would overflow the sums.
    alpha = alpha > 1 ? 1 : alpha >= 0 ? alpha : 0;
    if ((unsigned)type > kDitherTypeAtkinson) type = kDitherTypeNone;
    int aw = LCDBitmap_getWidth(a), ah = LCDBitmap_getHeight(a);
    int bw = LCDBitmap_getWidth(b), bh = LCDBitmap_getHeight(b);
    int RW = gfx_max(aw, bw), RH = gfx_max(ah, bh);
    // Different sizes need a mask even for two unmasked images, because the larger box has parts
    // that the smaller image does not cover.
    bool withMask = LCDBitmap_getMaskPlane(a) || LCDBitmap_getMaskPlane(b) || aw != bw || ah != bh;
    if (RW > 0xFFFF || RH > 0xFFFF) return nullptr;
    LCDBitmap* out = LCDBitmap_new(RW, RH, withMask);
    if (!out) return nullptr;
    int planes = withMask ? 2 : 1;
    size_t n = (size_t)RW * RH;
    size_t cells = n * (size_t)planes;
    // Must start zeroed: both layers add into it, and cells reached by neither stay 0. The mask
    // sums follow the n pixel sums. At least one element is requested even for an empty result.
    int16_t* acc = (int16_t*)vx_calloc(cells ? cells : 1, sizeof(int16_t));
    uint8_t* grey = (uint8_t*)vx_malloc(cells ? cells : 1);
    if (!acc || !grey) {
        vx_free(acc);
        vx_free(grey);
        LCDBitmap_free(out);
        return nullptr;
    }
    uint8_t white = whiteLevel(type), black = blackLevel(type);
    // Where each source sits in the result. An odd difference puts the spare pixel on the right or
    // bottom: width 5 in width 10 starts at 2 and leaves 3.
    struct Layer {
        const LCDBitmap* bm;
        float weight;
        int ox, oy;
    } layers[2] = { { a, alpha, (RW - aw) / 2, (RH - ah) / 2 }, { b, 1 - alpha, (RW - bw) / 2, (RH - bh) / 2 } };
    for (const Layer& l : layers) {
        const uint8_t* sp = LCDBitmap_getPixelPlane(l.bm);
        const uint8_t* sm = LCDBitmap_getMaskPlane(l.bm);
        int rb = l.bm->rowbytes;
        // The two levels of a bit, weighted once (the 4-bit lookup of a
        // byte reduces to these two values).
        int on = (int)(white * l.weight), off = (int)(black * l.weight);
        int opaque = (int)(255 * l.weight);
        for (int v = 0; v < l.bm->height; v++) {
            int y = l.oy + l.bm->topMargin + v;
            int16_t* row = acc + (size_t)y * RW;
            int16_t* mrow = withMask ? acc + n + (size_t)y * RW : nullptr;
            for (int u = 0; u < l.bm->width; u++) {
                int x = l.ox + l.bm->leftMargin + u;
                row[x] = (int16_t)(row[x] + (planeBit(sp, rb, u, v) ? on : off));
                // An unmasked source adds its full weight across its content, but nothing in its
                // margins.
                if (mrow) mrow[x] = (int16_t)(mrow[x] + (sm ? (planeBit(sm, rb, u, v) ? on : off) : opaque));
            }
        }
    }
    for (size_t i = 0; i < cells; i++) grey[i] = (uint8_t)(acc[i] < 0 ? 0 : acc[i] > 255 ? 255 : acc[i]);
    LCDDither_forType(type)(out, grey, RW, RH, phaseX, phaseY);
    vx_free(acc);
    vx_free(grey);
    return out;
}

int LCD_makeDitherPattern(uint8_t* pattern, int type, int phaseX, int phaseY, float alpha)
{
    // Diffusion types are refused because their result depends on neighbouring pixels and so has
    // no repeating tile.
    if ((unsigned)type > kDitherTypeBayer8x8 || !pattern) return 0;
    // Rounds where the blur truncates: alpha 0.5 gives 128 here, which meets the default threshold
    // and yields an all-white pattern.
    int g = !(alpha > 0) ? 0 : alpha > 1 ? 255 : (int)roundf(alpha * 255);  // NaN counts as 0
    int threshold = phaseX != 0 ? phaseX : 128;
    // The ordered tables repeat every 2, 4 or 8 pixels, all divisors of 8, so the tile joins
    // seamlessly at any phase.
    for (int y = 0; y < 8; y++) {
        uint8_t row = 0;
        for (int x = 0; x < 8; x++)
            if (orderedWhite(type, g, x + phaseX, y + phaseY, threshold)) row |= (uint8_t)(0x80 >> x);
        pattern[y] = row;
    }
    return 1;
}

}  // extern "C"
