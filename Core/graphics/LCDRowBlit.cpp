// The span filler and the row blitter: every pixel the engine draws goes
// through one of them. Both work on 32-bit words in memory order (bitwise
// operations treat the four bytes alike); masks built from pixel positions
// are made in pixel order (bit 31 = leftmost) and converted with gfx_be.
#include <string.h>

#include "graphics/LCDRowBlit.h"
#include "graphics/graphics_internal.h"

// Wraps column and y into the stencil, so a tile repeats in both directions: with width 64, column
// 100 becomes 36 and word 1 is read. The modulus needs a non-zero width and height, which
// LCDBitmap_fillSpan checks first. The word is returned in memory order, ready to AND with a write
// mask.
static inline uint32_t stencilWordTiled(const LCDBitmap* st, int y, int column)
{
    int sw = st->width, sh = st->height;
    const uint8_t* row = LCDBitmap_rowPtr(st, gfx_floorMod(y, sh));
    uint32_t w = gfx_load32(row + (gfx_floorMod(column, sw) / 32) * 4);
    return (st->flags & kBitmapInverted) ? ~w : w;
}

// Does no bounds check: LCDBitmap_fillSpan has already rejected rows below the stencil and cut x1
// to its width.
static inline uint32_t stencilWordPlain(const LCDBitmap* st, int y, int word)
{
    uint32_t w = gfx_load32(LCDBitmap_rowPtr(st, y) + word * 4);
    return (st->flags & kBitmapInverted) ? ~w : w;
}

// One word of a solid colour into a pixel word and, when present, its mask
// word. M is the write mask in memory order.
static inline void setSpanWord(uint8_t* pix, uint8_t* mask, uint32_t M, LCDColorValue colour)
{
    // Clear has no case here because it leaves the pixel bits alone and acts only on the mask word
    // below.
    switch (colour) {
    case kColorBlack: gfx_store32(pix, gfx_load32(pix) & ~M); break;
    case kColorWhite: gfx_store32(pix, gfx_load32(pix) | M); break;
    case kColorXOR: gfx_store32(pix, gfx_load32(pix) ^ M); break;
    default: break;
    }
    // Black and white make the written pixels opaque and clear makes them transparent. XOR flips
    // the pixel bits but leaves their opacity as it was.
    if (!mask) return;
    if (colour == kColorClear) gfx_store32(mask, gfx_load32(mask) & ~M);
    else if (colour != kColorXOR) gfx_store32(mask, gfx_load32(mask) | M);
}

// P holds the pattern's pixels and A the bits it may write; where A is 0 both pixel and mask stay.
// For one byte with M = FF, A = F0, P = AA over 0F, m is F0 and the result is A0 | 0F = AF.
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
    // The last word is taken from x1 - 1, so a span ending at 64 stops in word 1 and never touches
    // word 2. The span must not be empty. For x0 = 5, x1 = 40 the first word gets bits 5..31 and
    // the second bits 0..7.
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
        case kColorBlack: gfx_fillBytes(p, 0x00, n); if (m) gfx_fillBytes(m, 0xFF, n); break;
        case kColorWhite: gfx_fillBytes(p, 0xFF, n); if (m) gfx_fillBytes(m, 0xFF, n); break;
        case kColorClear: if (m) gfx_fillBytes(m, 0x00, n); break;
        case kColorXOR:
            // XOR depends on the bits already there, so it needs a read and a write per word; the
            // mask plane is left alone, as in setSpanWord.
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
    // After this the span is cut to both the clip range and the bitmap, so the word indexes below
    // stay inside the row.
    x0 = gfx_max(gfx_max(x0, clipMinX), 0);
    x1 = gfx_min(gfx_min(x1, clipMaxX), dst->width);
    if (x0 >= x1 || y < 0 || y >= dst->height) return;
    int tiled = 0;
    if (stencil) {
        tiled = stencil->stencilFlags & kStencilTiled;
        if (tiled) {
            if (stencil->width == 0 || stencil->height == 0) return;
        } else {
            // Nothing is drawn beyond the edges of an untiled stencil, inverted or not.
            // LCDBitmap_stencilRowMask differs: there an inverted stencil lets pixels outside it
            // through.
            if (y >= stencil->height || x0 >= stencil->width) return;
            x1 = gfx_min(x1, stencil->width);
        }
    }
    uint8_t* row = LCDBitmap_rowPtr(dst, y);
    uint8_t* maskPlane = LCDBitmap_getMaskPlane(dst);
    uint8_t* mrow = maskPlane ? maskPlane + (size_t)y * dst->rowbytes : nullptr;
    // Values up to kColorXOR are solid colours; a larger value is the address of a 16-byte
    // pattern, 8 rows of pixels followed by 8 rows of write bits.
    bool solid = colour <= kColorXOR;
    // Clear only changes the mask plane, so without one there is nothing to do.
    if (solid && !mrow && colour == kColorClear) return;
    if (solid && !stencil) {
        setSpanBits(row, mrow, x0, x1, colour);
        return;
    }
    uint32_t P = 0, A = 0;
    if (!solid) {
        const uint8_t* pat = (const uint8_t*)colour;
        // The pattern row comes from the bitmap's y, not the shape's, so neighbouring fills line
        // up. The multiplication copies the byte into all four bytes (AA becomes AAAAAAAA), which
        // reads the same in either byte order and needs no gfx_be.
        P = pat[y & 7] * 0x01010101u;
        A = pat[8 + (y & 7)] * 0x01010101u;
    }
    int w0 = x0 >> 5, w1 = (x1 - 1) >> 5;
    // Writes one word w under mask M, narrowed by the stencil first; a word the stencil blocks
    // completely is skipped without touching memory.
    auto apply = [&](int w, uint32_t M) {
        if (stencil) M &= tiled ? stencilWordTiled(stencil, y, w == w0 ? x0 : w * 32) : stencilWordPlain(stencil, y, w);
        if (!M) return;
        if (solid) setSpanWord(row + w * 4, mrow ? mrow + w * 4 : nullptr, M, colour);
        else setPatternWord(row + w * 4, mrow ? mrow + w * 4 : nullptr, M, P, A);
    };
    uint32_t first = gfx_be(gfx_bitRange(x0 & 31, 32));
    uint32_t last = gfx_be(gfx_bitRange(0, ((x1 - 1) & 31) + 1));
    // A span within one word needs both edge masks at once. For x0 = 4, x1 = 12, in pixel order,
    // 0FFFFFFF & FFF00000 leaves 0FF00000, bits 4..11.
    if (w0 == w1) {
        apply(w0, first & last);
        return;
    }
    apply(w0, first);
    if (!stencil && !solid && !mrow) {
        // Whole pattern words: the common case of a shaded fill.
        uint32_t keep = ~A, put = P & A;
        for (int w = w0 + 1; w < w1; w++) gfx_store32(row + w * 4, put | (gfx_load32(row + w * 4) & keep));
    } else {
        for (int w = w0 + 1; w < w1; w++) apply(w, 0xFFFFFFFFu);
    }
    apply(w1, last);
}

// Neither clips nor checks for an empty span, so x0 < x1 must hold as well as the bounds. It does
// not set kBitmapDrawnInto; that is left to the caller.
void LCDBitmap_fillSolidRows(LCDBitmap* dst, int y0, int y1, int x0, int x1, LCDColorValue colour)
{
    uint8_t* maskPlane = LCDBitmap_getMaskPlane(dst);
    if (!maskPlane && colour == kColorClear) return;
    size_t rb = (size_t)dst->rowbytes;
    int w0 = x0 >> 5, w1 = (x1 - 1) >> 5;
    if (!maskPlane && w1 - w0 <= 1 && (colour == kColorBlack || colour == kColorWhite)) {
        // A span in one or two words (a sprite's area): its masks once, then
        // a read and a write per word and row.
        uint32_t first = gfx_be(gfx_bitRange(x0 & 31, w0 == w1 ? ((x1 - 1) & 31) + 1 : 32));
        // Zero marks a span held in one word, so the loop leaves the following word, which may
        // belong to the next row, unread and unwritten.
        uint32_t last = w0 == w1 ? 0 : gfx_be(gfx_bitRange(0, ((x1 - 1) & 31) + 1));
        uint8_t* p = LCDBitmap_rowPtr(dst, y0) + w0 * 4;
        for (int y = y0; y < y1; y++, p += rb) {
            if (colour == kColorWhite) {
                gfx_store32(p, gfx_load32(p) | first);
                if (last) gfx_store32(p + 4, gfx_load32(p + 4) | last);
            } else {
                gfx_store32(p, gfx_load32(p) & ~first);
                if (last) gfx_store32(p + 4, gfx_load32(p + 4) & ~last);
            }
        }
        return;
    }
    for (int y = y0; y < y1; y++)
        setSpanBits(LCDBitmap_rowPtr(dst, y), maskPlane ? maskPlane + (size_t)y * rb : nullptr, x0, x1, colour);
}

// The one-pixel counterpart of the stencil word readers, used by LCDBitmap_setPixel. Pixels
// outside an untiled stencil are refused before the inversion is looked at.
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
    // The leftmost pixel is the top bit of its byte: sx = 10 is bit 5 of byte 1.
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
    // The pixel counts as touched once it passes the clip and stencil tests, even if its value did
    // not change.
    dst->flags |= kBitmapDrawnInto;
    return LCDIntRect_make(x, x + 1, y, y + 1);
}

// Works on whole bytes, so no edge masks are needed. It checks neither y nor the columns against
// the bitmap and does not set kBitmapDrawnInto.
void LCDBitmap_fillRowBytes(LCDBitmap* dst, int y, int x0, int x1, uint8_t fill)
{
    int b0 = x0 / 8, b1 = x1 / 8;
    if (b1 <= b0) return;
    gfx_fillBytes(LCDBitmap_rowPtr(dst, y) + b0, fill, (size_t)(b1 - b0));
    uint8_t* mask = LCDBitmap_getMaskPlane(dst);
    if (mask) gfx_fillBytes(mask + (size_t)y * dst->rowbytes + b0, 0xFF, (size_t)(b1 - b0));
}

template <int MODE>
static void blitLoop(uint8_t* dst, uint8_t* dstMask, const uint32_t* src, const uint32_t* mask, int words, uint32_t inv)
{
    for (int i = 0; i < words; i++) {
        uint32_t M = mask[i];
        uint32_t s = src[i] ^ inv;
        uint8_t* p = dst + i * 4;
        gfx_store32(p, gfx_blitWord<MODE>(gfx_load32(p), s, M));
        // Opacity follows the write mask alone: each bit set in M becomes opaque whatever the mode
        // did to the pixel.
        if (dstMask) gfx_store32(dstMask + i * 4, gfx_load32(dstMask + i * 4) | M);
    }
}

// Picks the loop once per row, so the mode is a compile-time constant inside it. Mode 0x83, for
// example, runs loop 3 with the source inverted; a mode above 7 in the low bits draws nothing.
static void blit(uint8_t* dst, uint8_t* dstMask, const uint32_t* src, const uint32_t* mask, int bitCount, int mode)
{
    int words = bitCount / 32;
    uint32_t inv = (mode & 0x80) ? 0xFFFFFFFFu : 0;
    switch (mode & 0x7F) {
    case 0: blitLoop<0>(dst, dstMask, src, mask, words, inv); return;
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
// Only the nIn source words holding the first bitCount bits are read; the
// bits of the last one past bitCount are cleared.
template <typename Reader>
static inline void shiftWords(uint32_t* out, Reader read, int shift, int bitCount)
{
    // A left shift may push out every source bit, as with bitCount 8 and shift -8; then out is not
    // written.
    if (bitCount <= 0 || bitCount + shift <= 0) return;
    int nIn = (bitCount + 31) / 32;
    // The output can be longer or shorter than the input: 40 bits shifted by 30 go from 2 words to
    // 3, shifted by -8 from 2 words to 1.
    int nOut = (bitCount + shift + 31) / 32;
    int tail = bitCount & 31;
    // With tail 8 this is FF000000. A tail of 0 means the last word is full, and the formula would
    // give 0 there, hence the separate case.
    uint32_t lastMask = tail ? ~(0xFFFFFFFFu >> tail) : 0xFFFFFFFFu;
    // Shift 0 has its own branch because back would be 32, and shifting a 32-bit value by 32 is
    // undefined in C++.
    if (shift == 0) {
        for (int i = 0; i < nIn - 1; i++) out[i] = gfx_be(read(i));
        out[nIn - 1] = gfx_be(read(nIn - 1) & lastMask);
    } else if (shift > 0) {
        // The low bits pushed out of each word enter the top of the next. With shift 4, 80000001
        // gives 08000000 and carries 10000000 into the following word.
        uint32_t prev = 0;
        int back = 32 - shift;
        for (int i = 0; i < nIn - 1; i++) {
            uint32_t cur = read(i);
            out[i] = gfx_be((cur >> shift) | (prev << back));
            prev = cur;
        }
        uint32_t cur = read(nIn - 1) & lastMask;
        out[nIn - 1] = gfx_be((cur >> shift) | (prev << back));
        // The extra word is written only when bits spill into it, since the caller's array need
        // not have room for it otherwise.
        if (nOut > nIn) out[nIn] = gfx_be(cur << back);
    } else {
        int t = -shift, back = 32 - t;
        uint32_t cur = nIn == 1 ? (read(0) & lastMask) : read(0);
        for (int i = 0; i < nOut; i++) {
            // Bits move up from the following word, and past the last source word zeros come in,
            // so nothing beyond nIn words is read.
            uint32_t next = i + 1 < nIn ? (i + 1 == nIn - 1 ? read(i + 1) & lastMask : read(i + 1)) : 0;
            out[i] = gfx_be((cur << t) | (next >> back));
            cur = next;
        }
    }
}

void LCDBitmap_shiftRow(uint32_t* out, const uint8_t* src, int shift, int bitCount)
{
    shiftWords(out, [src](int k) { return gfx_be(gfx_load32(src + k * 4)); }, shift, bitCount);
}

// src points at the word that comes first in the mirrored row. Further words are read backwards
// from it and each is bit-reversed after conversion to pixel order, so bit 0 of the source word
// becomes the leftmost pixel.
void LCDBitmap_shiftRowReversed(uint32_t* out, const uint8_t* src, int shift, int bitCount)
{
    shiftWords(out, [src](int k) { return gfx_reverse32(gfx_be(gfx_load32(src - k * 4))); }, shift, bitCount);
}

// Only clears bits, so the mask must already be filled. With firstBit 40, endBit 70 and totalBits
// 96, word 0 becomes 0, word 1 keeps bits 8..31 and word 2 keeps bits 0..5.
void LCDBitmap_clipRowMask(uint32_t* mask, int firstBit, int endBit, int totalBits)
{
    int words = (totalBits + 31) / 32;
    firstBit = gfx_max(firstBit, 0);
    endBit = gfx_min(endBit, words * 32);
    if (firstBit >= endBit) {
        memset(mask, 0, (size_t)words * 4);
        return;
    }
    int w0 = firstBit >> 5, w1 = (endBit - 1) >> 5;
    if (w0 > 0) memset(mask, 0, (size_t)w0 * 4);
    if (w1 + 1 < words) memset(mask + w1 + 1, 0, (size_t)(words - w1 - 1) * 4);
    // When both ends fall in one word the two ANDs act on it in turn and leave the bits between
    // them.
    mask[w0] &= gfx_be(gfx_bitRange(firstBit & 31, 32));
    mask[w1] &= gfx_be(gfx_bitRange(0, ((endBit - 1) & 31) + 1));
}

void LCDBitmap_stencilRowMask(uint32_t* mask, const LCDBitmap* st, int y, int firstColumn, int totalBits)
{
    int words = (totalBits + 31) / 32;
    // Bit 0 of the mask stands for the word-aligned column at or before firstColumn, so the mask
    // must be laid out on the same word grid as the destination. The AND also rounds downwards for
    // negative columns: -5 becomes -32.
    int c0 = firstColumn & ~31;
    int sw = st->width, sh = st->height;
    uint32_t inv = (st->flags & kBitmapInverted) ? 0xFFFFFFFFu : 0;
    if (st->stencilFlags & kStencilTiled) {
        if (sw == 0 || sh == 0) {
            memset(mask, 0, (size_t)words * 4);
            return;
        }
        // The repeat is counted in whole words, at least one, so a stencil narrower than 32 reuses
        // its first word. With width 64 the period is 2, and c0 = -32 starts at word 1.
        int period = gfx_max(sw / 32, 1);
        const uint8_t* row = LCDBitmap_rowPtr(st, gfx_floorMod(y, sh));
        for (int i = 0; i < words; i++) mask[i] &= gfx_load32(row + gfx_floorMod(c0 / 32 + i, period) * 4) ^ inv;
        return;
    }
    // Outside the stencil a pixel counts as 0 before inversion: a normal stencil blocks the row,
    // an inverted one leaves the mask as it is.
    if (y < 0 || y >= sh) {
        if (!inv) memset(mask, 0, (size_t)words * 4);
        return;
    }
    const uint8_t* row = LCDBitmap_rowPtr(st, y);
    for (int i = 0; i < words; i++) {
        int col = c0 + i * 32;
        // Number of this word's columns left of the stencil's right edge: width 40 gives 32 for
        // column 0, 8 for column 32 and 0 from column 64 on, where no word is read.
        int inside = gfx_min(gfx_max(sw - col, 0), 32);
        uint32_t valid = inside ? gfx_be(gfx_bitRange(0, inside)) : 0;
        uint32_t s = valid ? (gfx_load32(row + (col / 32) * 4) ^ inv) & valid : 0;
        // Columns beyond the right edge follow the same rule as rows outside: blocked normally,
        // let through when inverted.
        mask[i] &= s | (inv & ~valid);
    }
}
