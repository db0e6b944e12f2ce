// Drawing a bitmap into a bitmap. Byte-aligned, unmasked copy-mode draws
// take a memcpy path; everything else builds per destination row a shifted
// source row and a write mask in word scratch rows on the stack and hands
// them to the row blitter.
#include <math.h>
#include <string.h>

#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDRowBlit.h"
#include "graphics/graphics_internal.h"

static const LCDIntRect kNone = { 0, 0, 0, 0 };

// A row of n bytes between two bitmaps in 16-byte moves, the last one
// overlapping the one before: rows are short (50 bytes on the screen), so a
// library memcpy per row would cost more in calls than in copying.
static inline void copyRowBytes(uint8_t* d, const uint8_t* s, size_t n)
{
    if (n < 16) {
        memcpy(d, s, n);
        return;
    }
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint8_t t[16];
        memcpy(t, s + i, 16);
        memcpy(d + i, t, 16);
    }
    if (i < n) {
        uint8_t t[16];
        memcpy(t, s + n - 16, 16);
        memcpy(d + n - 16, t, 16);
    }
}

// Scratch words for the widest possible row (u16 width plus the bit offset).
enum { kScratchWords = (0xFFFF + 31 + 31) / 32 + 1 };

LCDIntRect LCDBitmap_drawBitmap(LCDBitmap* dst, const LCDBitmap* stencil, const LCDBitmap* src, int x, int y,
                                LCDDrawMode mode, LCDImageFlip flip, LCDIntRect clip)
{
    if (!dst || !src) return kNone;
    if (src->rowbytes * 8 < src->width) return kNone;  // malformed header: rows would overlap
    x = gfx_clampCoord(x);
    y = gfx_clampCoord(y);
    clip.minx = gfx_max(clip.minx, 0);
    clip.miny = gfx_max(clip.miny, 0);
    clip.maxx = gfx_min(clip.maxx, dst->width);
    clip.maxy = gfx_min(clip.maxy, dst->height);
    int W = src->width, H = src->height;
    int X0 = x + ((flip & 1) ? src->rightMargin : src->leftMargin);
    int Y0 = y + ((flip & 2) ? src->bottomMargin : src->topMargin);
    int xs = gfx_max(X0, clip.minx), xe = gfx_min(X0 + W, clip.maxx);
    int ys = gfx_max(Y0, clip.miny), ye = gfx_min(Y0 + H, clip.maxy);
    if (xs >= xe || ys >= ye) return kNone;

    const uint8_t* sp = LCDBitmap_getPixelPlane(src);
    const uint8_t* sm = LCDBitmap_getMaskPlane(src);
    uint8_t* dp = LCDBitmap_getPixelPlane(dst);
    uint8_t* dm = LCDBitmap_getMaskPlane(dst);
    int srb = src->rowbytes, drb = dst->rowbytes;

    if ((X0 & 7) == 0 && ((xe - xs) & 7) == 0 && srb <= drb && X0 + W <= dst->width && !sm &&
        mode == kDrawModeCopy && flip == kImageUnflipped && !stencil && X0 >= clip.minx && X0 + W <= clip.maxx) {
        int first = ys;
        int count = gfx_min(H, clip.maxy - Y0) - (ys - Y0);
        const uint8_t* s0 = sp + (size_t)(ys - Y0) * srb;
        bool invert = ((src->flags ^ dst->flags) & kBitmapInverted) != 0;
        if (X0 == 0 && src->width == dst->width && srb == drb && !invert) {
            memcpy(dp + (size_t)first * drb, s0, (size_t)count * drb);
            if (dm) memset(dm + (size_t)first * drb, 0xFF, (size_t)count * drb);
        } else {
            int n = (xe - xs) / 8;
            for (int r = 0; r < count; r++) {
                uint8_t* d = dp + (size_t)(first + r) * drb + X0 / 8;
                const uint8_t* s = s0 + (size_t)r * srb;
                if (invert) for (int i = 0; i < n; i++) d[i] = (uint8_t)~s[i];
                else if (src == dst) gfx_copyBytes(d, s, (size_t)n);  // drawn into itself: as always
                else copyRowBytes(d, s, (size_t)n);
                if (dm) gfx_fillBytes(dm + (size_t)(first + r) * drb + X0 / 8, 0xFF, (size_t)n);
            }
        }
        dst->flags |= kBitmapDrawnInto;
        return LCDIntRect_make(X0, X0 + (xe - xs), first, first + count);
    }

    int w = xe - xs;
    int u, s;
    if (flip & 1) {
        u = X0 + W - xs;
        s = u % 32 == 0 ? 32 : u % 32;
    } else {
        u = xs - X0;
        s = u % 32;
    }
    size_t srcOff = (size_t)((u - s) / 8);
    int srow = (flip & 2) ? Y0 + H - ys - 1 : ys - Y0;
    int sstep = (flip & 2) ? -1 : 1;
    int d = xs % 32;
    size_t dstOff = (size_t)(xs / 32) * 4;
    int B = (w + d + 31) & ~31;
    int bmode = mode | ((src->flags & kBitmapInverted) ? 0x80 : 0);
    int period = stencil ? stencil->topMargin + stencil->height + stencil->bottomMargin : 0;

    uint32_t rowBuf[kScratchWords];
    uint32_t maskBuf[kScratchWords];
    // Without a source mask or stencil the write mask is the same every row.
    bool fixedMask = !sm && !stencil;
    if (fixedMask) {
        memset(maskBuf, 0xFF, (size_t)B / 8);
        LCDBitmap_clipRowMask(maskBuf, d, d + w, B);
    }
    for (int yy = ys; yy < ye; yy++, srow += sstep) {
        if (period > 0) {
            int m = gfx_floorMod(yy, period);
            if (m < stencil->bottomMargin || m >= stencil->bottomMargin + stencil->height) continue;
        }
        const uint8_t* srcRow = sp + (size_t)srow * srb + srcOff;
        if (flip & 1) {
            LCDBitmap_shiftRowReversed(rowBuf, srcRow, d - (32 - s), (32 - s) + w);
            if (sm) LCDBitmap_shiftRowReversed(maskBuf, sm + (size_t)srow * srb + srcOff, d - (32 - s), (32 - s) + w);
        } else {
            LCDBitmap_shiftRow(rowBuf, srcRow, d - s, s + w);
            if (sm) LCDBitmap_shiftRow(maskBuf, sm + (size_t)srow * srb + srcOff, d - s, s + w);
        }
        if (!fixedMask) {
            if (!sm) memset(maskBuf, 0xFF, (size_t)B / 8);
            LCDBitmap_clipRowMask(maskBuf, d, d + w, B);
            if (stencil) LCDBitmap_stencilRowMask(maskBuf, stencil, yy, xs, B);
        }
        uint8_t* drow = dp + (size_t)yy * drb + dstOff;
        if (dm) LCDBitmap_blitRowMasked(drow, dm + (size_t)yy * drb + dstOff, rowBuf, maskBuf, B, bmode);
        else LCDBitmap_blitRow(drow, rowBuf, maskBuf, B, bmode);
    }
    dst->flags |= kBitmapDrawnInto;
    return LCDIntRect_make(xs, xe, ys, ye);
}

static float roundDown(float v)
{
    return fabsf(v) < 8388608.0f ? floorf(v) : v;
}

static float roundUp(float v)
{
    return fabsf(v) < 8388608.0f ? ceilf(v) : v;
}

LCDIntRect LCDBitmap_rotatedBounds(float x, float y, float w, float h, float angle, float cx, float cy)
{
    float rad = angle * 3.1415927f / 180.0f;
    float c = cosf(rad), s = sinf(rad);
    if (cx == 0.5f && cy == 0.5f) {
        float hw = fmaxf(fabsf(-w * c - h * s), fabsf(w * c - h * s)) / 2 - 0.001f;
        float hh = fmaxf(fabsf(h * c - w * s), fabsf(w * s + h * c)) / 2 - 0.001f;
        return LCDIntRect_make((int)roundDown(x - hw), (int)roundUp(x + hw), (int)roundDown(y - hh),
                               (int)roundUp(y + hh));
    }
    float X[4] = { -cx * w, (1 - cx) * w, -cx * w, (1 - cx) * w };
    float Y[4] = { -cy * h, -cy * h, (1 - cy) * h, (1 - cy) * h };
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; i++) {
        float mx = X[i] * c - Y[i] * s, my = X[i] * s + Y[i] * c;
        if (i == 0 || mx < minX) minX = mx;
        if (i == 0 || mx > maxX) maxX = mx;
        if (i == 0 || my < minY) minY = my;
        if (i == 0 || my > maxY) maxY = my;
    }
    return LCDIntRect_make((int)roundDown(x + minX + 0.001f), (int)roundUp(x + maxX - 0.001f),
                           (int)roundDown(y + minY + 0.001f), (int)roundUp(y + maxY - 0.001f));
}
