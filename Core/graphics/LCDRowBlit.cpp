// The span filler and the row blitter: every pixel the engine draws goes
// through one of them. Both work on 32-bit words in memory order (bitwise
// operations treat the four bytes alike); masks built from pixel positions
// are made in pixel order (bit 31 = leftmost) and converted with gfx_be.
#include <string.h>

#include "graphics/LCDRowBlit.h"
#include "graphics/graphics_internal.h"

static inline uint32_t stencilWordTiled(const LCDBitmap* st, int y, int column)
{
    int sw = st->width, sh = st->height;
    const uint8_t* row = LCDBitmap_rowPtr(st, gfx_floorMod(y, sh));
    uint32_t w = gfx_load32(row + (gfx_floorMod(column, sw) / 32) * 4);
    return (st->flags & kBitmapInverted) ? ~w : w;
}

static inline uint32_t stencilWordPlain(const LCDBitmap* st, int y, int word)
{
    uint32_t w = gfx_load32(LCDBitmap_rowPtr(st, y) + word * 4);
    return (st->flags & kBitmapInverted) ? ~w : w;
}

// One word of a solid colour into a pixel word and, when present, its mask
// word. M is the write mask in memory order.
static inline void setSpanWord(uint8_t* pix, uint8_t* mask, uint32_t M, LCDColorValue colour)
{
    switch (colour) {
    case kColorBlack: gfx_store32(pix, gfx_load32(pix) & ~M); break;
    case kColorWhite: gfx_store32(pix, gfx_load32(pix) | M); break;
    case kColorXOR: gfx_store32(pix, gfx_load32(pix) ^ M); break;
    default: break;
    }
    if (!mask) return;
    if (colour == kColorClear) gfx_store32(mask, gfx_load32(mask) & ~M);
    else if (colour != kColorXOR) gfx_store32(mask, gfx_load32(mask) | M);
}

static inline void setPatternWord(uint8_t* pix, uint8_t* mask, uint32_t M, uint32_t P, uint32_t A)
{
    uint32_t m = M & A;
    gfx_store32(pix, (P & m) | (gfx_load32(pix) & ~m));
    if (mask) gfx_store32(mask, gfx_load32(mask) | m);
}

// Solid colour over bits x0..x1-1 of a row without stencil: edge words
// masked, whole words in between by memset where the colour allows.
static void setSpanBits(uint8_t* row, uint8_t* mask, int x0, int x1, LCDColorValue colour)
{
    int w0 = x0 >> 5, w1 = (x1 - 1) >> 5;
    if (w0 == w1) {
        setSpanWord(row + w0 * 4, mask ? mask + w0 * 4 : nullptr, gfx_be(gfx_bitRange(x0 & 31, ((x1 - 1) & 31) + 1)),
                    colour);
        return;
    }
    setSpanWord(row + w0 * 4, mask ? mask + w0 * 4 : nullptr, gfx_be(gfx_bitRange(x0 & 31, 32)), colour);
    int mid = w1 - w0 - 1;
    if (mid > 0) {
        uint8_t* p = row + (w0 + 1) * 4;
        uint8_t* m = mask ? mask + (w0 + 1) * 4 : nullptr;
        size_t n = (size_t)mid * 4;
        switch (colour) {
        case kColorBlack: memset(p, 0x00, n); if (m) memset(m, 0xFF, n); break;
        case kColorWhite: memset(p, 0xFF, n); if (m) memset(m, 0xFF, n); break;
        case kColorClear: if (m) memset(m, 0x00, n); break;
        case kColorXOR:
            for (int i = 0; i < mid; i++) gfx_store32(p + i * 4, ~gfx_load32(p + i * 4));
            break;
        default: break;
        }
    }
    setSpanWord(row + w1 * 4, mask ? mask + w1 * 4 : nullptr, gfx_be(gfx_bitRange(0, ((x1 - 1) & 31) + 1)), colour);
}

void LCDBitmap_fillSpan(LCDBitmap* dst, const LCDBitmap* stencil, int y, int x0, int x1, LCDColorValue colour,
                        int clipMinX, int clipMaxX)
{
    x0 = gfx_max(gfx_max(x0, clipMinX), 0);
    x1 = gfx_min(gfx_min(x1, clipMaxX), dst->width);
    if (x0 >= x1 || y < 0 || y >= dst->height) return;
    int tiled = 0;
    if (stencil) {
        tiled = stencil->stencilFlags & kStencilTiled;
        if (tiled) {
            if (stencil->width == 0 || stencil->height == 0) return;
        } else {
            if (y >= stencil->height || x0 >= stencil->width) return;
            x1 = gfx_min(x1, stencil->width);
        }
    }
    uint8_t* row = LCDBitmap_rowPtr(dst, y);
    uint8_t* maskPlane = LCDBitmap_getMaskPlane(dst);
    uint8_t* mrow = maskPlane ? maskPlane + (size_t)y * dst->rowbytes : nullptr;
    bool solid = colour <= kColorXOR;
    if (solid && !mrow && colour == kColorClear) return;
    if (solid && !stencil) {
        setSpanBits(row, mrow, x0, x1, colour);
        return;
    }
    uint32_t P = 0, A = 0;
    if (!solid) {
        const uint8_t* pat = (const uint8_t*)colour;
        P = pat[y & 7] * 0x01010101u;
        A = pat[8 + (y & 7)] * 0x01010101u;
    }
    int w0 = x0 >> 5, w1 = (x1 - 1) >> 5;
    for (int w = w0; w <= w1; w++) {
        int a = w == w0 ? (x0 & 31) : 0;
        int b = w == w1 ? ((x1 - 1) & 31) + 1 : 32;
        uint32_t M = gfx_be(gfx_bitRange(a, b));
        if (stencil) M &= tiled ? stencilWordTiled(stencil, y, w == w0 ? x0 : w * 32) : stencilWordPlain(stencil, y, w);
        if (!M) continue;
        if (solid) setSpanWord(row + w * 4, mrow ? mrow + w * 4 : nullptr, M, colour);
        else setPatternWord(row + w * 4, mrow ? mrow + w * 4 : nullptr, M, P, A);
    }
}

static int stencilAllows(const LCDBitmap* st, int x, int y)
{
    int sw = st->width, sh = st->height;
    int sx, sy;
    if (st->stencilFlags & kStencilTiled) {
        if (sw == 0 || sh == 0) return 0;
        sx = gfx_floorMod(x, sw);
        sy = gfx_floorMod(y, sh);
    } else {
        if (x < 0 || y < 0 || x >= sw || y >= sh) return 0;
        sx = x;
        sy = y;
    }
    int bit = (LCDBitmap_rowPtr(st, sy)[sx >> 3] >> (7 - (sx & 7))) & 1;
    return (st->flags & kBitmapInverted) ? !bit : bit;
}

LCDIntRect LCDBitmap_setPixel(LCDBitmap* dst, const LCDBitmap* stencil, int x, int y, LCDColorValue colour,
                              LCDIntRect clip)
{
    LCDIntRect none = { 0, 0, 0, 0 };
    if (x < clip.minx || x >= clip.maxx || y < clip.miny || y >= clip.maxy) return none;
    if (x < 0 || y < 0 || x >= dst->width || y >= dst->height) return none;
    if (stencil && !stencilAllows(stencil, x, y)) return none;
    uint8_t* p = LCDBitmap_rowPtr(dst, y) + (x >> 3);
    uint8_t bit = (uint8_t)(0x80 >> (x & 7));
    switch (colour) {
    case kColorWhite: *p |= bit; break;
    case kColorBlack: *p &= (uint8_t)~bit; break;
    case kColorXOR: *p ^= bit; break;
    case kColorClear: break;
    default: {
        const uint8_t* pat = (const uint8_t*)colour;
        if (pat[8 + (y & 7)] & bit) *p = (uint8_t)((*p & ~bit) | (pat[y & 7] & bit));
        break;
    }
    }
    uint8_t* mask = LCDBitmap_getMaskPlane(dst);
    if (mask) {
        uint8_t* m = mask + (size_t)y * dst->rowbytes + (x >> 3);
        if (colour == kColorClear) *m &= (uint8_t)~bit;
        else *m |= bit;
    }
    dst->flags |= kBitmapDrawnInto;
    return LCDIntRect_make(x, x + 1, y, y + 1);
}

void LCDBitmap_fillRowBytes(LCDBitmap* dst, int y, int x0, int x1, uint8_t fill)
{
    int b0 = x0 / 8, b1 = x1 / 8;
    if (b1 <= b0) return;
    memset(LCDBitmap_rowPtr(dst, y) + b0, fill, (size_t)(b1 - b0));
    uint8_t* mask = LCDBitmap_getMaskPlane(dst);
    if (mask) memset(mask + (size_t)y * dst->rowbytes + b0, 0xFF, (size_t)(b1 - b0));
}

// The mode's effect on one word: returns the new destination word and
// narrows M for the transparent modes (so the masked blit marks only what was
// written). ok is false for unknown modes.
template <int MODE>
static inline uint32_t blitWord(uint32_t d, uint32_t s, uint32_t& M)
{
    switch (MODE) {
    case 0: return (s & M) | (d & ~M);
    case 1: M &= ~s; return (s & M) | (d & ~M);
    case 2: M &= s; return (s & M) | (d & ~M);
    case 3: return d | M;
    case 4: return d & ~M;
    case 5: return d ^ (s & M);
    case 6: return d ^ (~s & M);
    default: return (~s & M) | (d & ~M);
    }
}

template <int MODE>
static void blitLoop(uint8_t* dst, uint8_t* dstMask, const uint32_t* src, const uint32_t* mask, int words, uint32_t inv)
{
    for (int i = 0; i < words; i++) {
        uint32_t M = mask[i];
        uint32_t s = src[i] ^ inv;
        uint8_t* p = dst + i * 4;
        gfx_store32(p, blitWord<MODE>(gfx_load32(p), s, M));
        if (dstMask) gfx_store32(dstMask + i * 4, gfx_load32(dstMask + i * 4) | M);
    }
}

static void blit(uint8_t* dst, uint8_t* dstMask, const uint32_t* src, const uint32_t* mask, int bitCount, int mode)
{
    int words = bitCount / 32;
    uint32_t inv = (mode & 0x80) ? 0xFFFFFFFFu : 0;
    switch (mode & 0x7F) {
    case 0:
        if (!dstMask && !inv) {
            // Copy mode, the common case: skip the mask logic for full words.
            for (int i = 0; i < words; i++) {
                uint32_t M = mask[i];
                uint8_t* p = dst + i * 4;
                if (M == 0xFFFFFFFFu) gfx_store32(p, src[i]);
                else if (M) gfx_store32(p, (src[i] & M) | (gfx_load32(p) & ~M));
            }
            return;
        }
        blitLoop<0>(dst, dstMask, src, mask, words, inv);
        return;
    case 1: blitLoop<1>(dst, dstMask, src, mask, words, inv); return;
    case 2: blitLoop<2>(dst, dstMask, src, mask, words, inv); return;
    case 3: blitLoop<3>(dst, dstMask, src, mask, words, inv); return;
    case 4: blitLoop<4>(dst, dstMask, src, mask, words, inv); return;
    case 5: blitLoop<5>(dst, dstMask, src, mask, words, inv); return;
    case 6: blitLoop<6>(dst, dstMask, src, mask, words, inv); return;
    case 7: blitLoop<7>(dst, dstMask, src, mask, words, inv); return;
    default: return;
    }
}

void LCDBitmap_blitRow(uint8_t* dst, const uint32_t* src, const uint32_t* mask, int bitCount, int mode)
{
    blit(dst, nullptr, src, mask, bitCount, mode);
}

void LCDBitmap_blitRowMasked(uint8_t* dst, uint8_t* dstMask, const uint32_t* src, const uint32_t* mask, int bitCount,
                             int mode)
{
    blit(dst, dstMask, src, mask, bitCount, mode);
}

// Shared shifter over a word source given by a reader (plain or mirrored).
template <typename Reader>
static void shiftWords(uint32_t* out, Reader read, int shift, int bitCount)
{
    int nIn = (bitCount + 31) / 32;
    int nOut = (bitCount + shift + 31) / 32;
    if (bitCount + shift <= 0) return;
    int tail = bitCount & 31;
    uint32_t lastMask = tail ? ~(0xFFFFFFFFu >> tail) : 0xFFFFFFFFu;
    auto in = [&](int k) -> uint32_t {
        if (k < 0 || k >= nIn) return 0;
        uint32_t v = read(k);
        return k == nIn - 1 ? (v & lastMask) : v;
    };
    if (shift == 0) {
        for (int i = 0; i < nOut; i++) out[i] = gfx_be(in(i));
    } else if (shift > 0) {
        uint32_t prev = 0;
        for (int i = 0; i < nOut; i++) {
            uint32_t cur = in(i);
            out[i] = gfx_be((cur >> shift) | (prev << (32 - shift)));
            prev = cur;
        }
    } else {
        int t = -shift;
        uint32_t cur = in(0);
        for (int i = 0; i < nOut; i++) {
            uint32_t next = in(i + 1);
            out[i] = gfx_be((cur << t) | (next >> (32 - t)));
            cur = next;
        }
    }
}

void LCDBitmap_shiftRow(uint32_t* out, const uint8_t* src, int shift, int bitCount)
{
    shiftWords(out, [src](int k) { return gfx_be(gfx_load32(src + k * 4)); }, shift, bitCount);
}

void LCDBitmap_shiftRowReversed(uint32_t* out, const uint8_t* src, int shift, int bitCount)
{
    shiftWords(out, [src](int k) { return gfx_reverse32(gfx_be(gfx_load32(src - k * 4))); }, shift, bitCount);
}

void LCDBitmap_clipRowMask(uint32_t* mask, int firstBit, int endBit, int totalBits)
{
    int words = (totalBits + 31) / 32;
    for (int i = 0; i < words; i++) {
        int a = gfx_min(gfx_max(firstBit - i * 32, 0), 32);
        int b = gfx_min(gfx_max(endBit - i * 32, 0), 32);
        mask[i] &= a < b ? gfx_be(gfx_bitRange(a, b)) : 0;
    }
}

void LCDBitmap_stencilRowMask(uint32_t* mask, const LCDBitmap* st, int y, int firstColumn, int totalBits)
{
    int words = (totalBits + 31) / 32;
    int c0 = firstColumn & ~31;
    int sw = st->width, sh = st->height;
    uint32_t inv = (st->flags & kBitmapInverted) ? 0xFFFFFFFFu : 0;
    if (st->stencilFlags & kStencilTiled) {
        if (sw == 0 || sh == 0) {
            memset(mask, 0, (size_t)words * 4);
            return;
        }
        int period = gfx_max(sw / 32, 1);
        const uint8_t* row = LCDBitmap_rowPtr(st, gfx_floorMod(y, sh));
        for (int i = 0; i < words; i++) mask[i] &= gfx_load32(row + gfx_floorMod(c0 / 32 + i, period) * 4) ^ inv;
        return;
    }
    if (y < 0 || y >= sh) {
        if (!inv) memset(mask, 0, (size_t)words * 4);
        return;
    }
    const uint8_t* row = LCDBitmap_rowPtr(st, y);
    for (int i = 0; i < words; i++) {
        int col = c0 + i * 32;
        int inside = gfx_min(gfx_max(sw - col, 0), 32);
        uint32_t valid = inside ? gfx_be(gfx_bitRange(0, inside)) : 0;
        uint32_t s = valid ? (gfx_load32(row + (col / 32) * 4) ^ inv) & valid : 0;
        mask[i] &= s | (inv & ~valid);
    }
}
