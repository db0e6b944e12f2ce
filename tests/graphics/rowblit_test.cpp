// Span filler, row shifter and bitmap blitter against slow per-pixel twins
// written from the pixel rules, on seeded random cases; plus the table of
// hand-checked span and blit cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string.h>
#include <vector>

#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDPrimitives.h"
#include "graphics/LCDRowBlit.h"
#include "graphics_dump.h"

using namespace gfxtest;

namespace {

// Returns the stencil bit as the drawing code should see it, with the inverted flag applied. Both
// stencil rules below go through here, so they can differ only in what happens outside the
// stencil.
int stencilPixel(const LCDBitmap* st, int x, int y)
{
    int b = rawPixel(st, x, y);
    return (st->flags & kBitmapInverted) ? !b : b;
}

// The stencil rule of the span filler and single pixels.
bool spanStencilAllows(const LCDBitmap* st, int x, int y)
{
    if (!st) return true;
    // A tiled stencil repeats in both directions: with a width of 32, x = 70 reads column 6. The
    // remainder gives a valid column only for coordinates of zero or more, which the callers
    // ensure by clipping first.
    if (st->stencilFlags & kStencilTiled) return stencilPixel(st, x % st->width, y % st->height);
    // A plain stencil blocks everything past its right and bottom edges, inverted or not. The row
    // blitter's rule differs at exactly this point.
    if (x >= st->width || y >= st->height) return false;
    return stencilPixel(st, x, y);
}

// The stencil rule of the row blitter: outside a plain stencil only an
// inverted one allows drawing.
bool blitStencilAllows(const LCDBitmap* st, int x, int y)
{
    if (!st) return true;
    if (st->stencilFlags & kStencilTiled) return stencilPixel(st, x % st->width, y % st->height);
    // With the inverted flag set, the area outside the stencil counts as allowed. An inverted
    // stencil of size 0 by 0 therefore allows every pixel, which the scratch-row tests below
    // depend on.
    if (x >= st->width || y >= st->height) return (st->flags & kBitmapInverted) != 0;
    return stencilPixel(st, x, y);
}

// Fills the half-open range from max(x0, minx) to min(x1, maxx), one pixel at a time; if the
// bounds meet or cross, the loop does not run. It does not clip to the bitmap, so the caller must
// pass y, minx and maxx that lie inside it.
void naiveSpan(LCDBitmap* d, const LCDBitmap* st, int y, int x0, int x1, LCDColorValue colour, int minx, int maxx)
{
    for (int x = std::max(x0, minx); x < std::min(x1, maxx); x++) {
        if (!spanStencilAllows(st, x, y)) continue;
        switch (colour) {
        case kColorBlack: setRawPixel(d, x, y, 0); setRawMask(d, x, y, 1); break;
        case kColorWhite: setRawPixel(d, x, y, 1); setRawMask(d, x, y, 1); break;
        // Clearing changes the mask and leaves the pixel bit as it was, while XOR on the next line
        // does the reverse. Black and white write both.
        case kColorClear: setRawMask(d, x, y, 0); break;
        case kColorXOR: setRawPixel(d, x, y, !rawPixel(d, x, y)); break;
        default: {
            // Any other colour value is the address of a 16-byte pattern: eight rows of pixels
            // followed by eight rows of mask.
            const uint8_t* p = (const uint8_t*)colour;
            // The leftmost pixel is the highest bit, so x = 10 uses bit 5. The pattern is anchored
            // to bitmap coordinates rather than to the start of the span, so neighbouring spans
            // join without a seam.
            int bit = 7 - (x % 8);
            // A zero mask bit in the pattern leaves the destination pixel and its mask untouched.
            if ((p[8 + y % 8] >> bit) & 1) {
                setRawPixel(d, x, y, (p[y % 8] >> bit) & 1);
                setRawMask(d, x, y, 1);
            }
        }
        }
    }
}

// Walks the destination pixels of the clipped box and maps each back to its source pixel, so flips
// need no special drawing order. Returns the box, which the test compares with the blitter's
// result. The source must not be the destination, since pixels are read while others are being
// written.
LCDIntRect naiveDrawBitmap(LCDBitmap* d, const LCDBitmap* st, const LCDBitmap* s, int x, int y, int mode, int flip,
                           LCDIntRect clip)
{
    // Clipping to the bitmap first keeps the raw pixel writes below within its rows, whatever clip
    // was passed.
    clip = LCDIntRect_intersect(clip, LCDIntRect_make(0, d->width, 0, d->height));
    int W = s->width, H = s->height;
    // Flipping swaps the margins along with the content. With x = 10, a left margin of 3 and a
    // right margin of 5, the content starts at 13 unflipped and at 15 when flipped horizontally.
    int X0 = x + ((flip & 1) ? s->rightMargin : s->leftMargin);
    int Y0 = y + ((flip & 2) ? s->bottomMargin : s->topMargin);
    LCDIntRect box = LCDIntRect_intersect(LCDIntRect_make(X0, X0 + W, Y0, Y0 + H), clip);
    if (LCDIntRect_isEmpty(box)) return box;
    for (int Y = box.miny; Y < box.maxy; Y++) {
        if (st) {
            // Stencil margins count as part of the vertical repeat. With top 2, height 5 and
            // bottom 1 the period is 8; rows with remainder 1 to 5 are drawn and 0, 6 and 7 are
            // skipped. The period must not be zero, so the empty stencil of the later tests cannot
            // be used with this twin.
            int period = st->topMargin + st->height + st->bottomMargin;
            int m = Y % period;
            if (m < st->bottomMargin || m >= st->bottomMargin + st->height) continue;
        }
        for (int X = box.minx; X < box.maxx; X++) {
            // Mirrors about the content box: with W = 8 and X0 = 10, destination column 10 reads
            // source column 7 and column 17 reads column 0.
            int u = (flip & 1) ? W - 1 - (X - X0) : X - X0;
            int v = (flip & 2) ? H - 1 - (Y - Y0) : Y - Y0;
            int sp = rawPixel(s, u, v);
            // Inversion comes before the mode is applied, so the transparent modes test the
            // inverted colour. The source mask is not inverted.
            if (s->flags & kBitmapInverted) sp = !sp;
            // A transparent source pixel is skipped in every mode, including the two fill modes
            // that ignore its colour.
            if (!rawMask(s, u, v) || !blitStencilAllows(st, X, Y)) continue;
            int dp = rawPixel(d, X, Y), out;
            switch (mode) {
            case 0: out = sp; break;
            // The continue moves on to the next pixel of the loop, so a skipped pixel keeps both
            // its old colour and its old mask bit. Setting out to dp instead would wrongly make it
            // opaque.
            case 1: if (sp) continue; out = 0; break;
            case 2: if (!sp) continue; out = 1; break;
            case 3: out = 1; break;
            case 4: out = 0; break;
            case 5: out = dp ^ sp; break;
            // Both operands are 0 or 1 and the negation binds first, so this yields 1 exactly when
            // destination and source are equal.
            case 6: out = dp ^ !sp; break;
            case 7: out = !sp; break;
            default: continue;
            }
            setRawPixel(d, X, Y, out);
            setRawMask(d, X, Y, 1);
        }
    }
    return box;
}

// Makes a bitmap of random bytes with a stride of the width rounded up to bytes plus
// extraRowbytes: w = 9 with one extra byte gives 3. The unused bits and padding bytes are random
// too, so code that reads or writes past the content has something to disturb. The caller frees
// the result.
LCDBitmap* randomBitmap(std::mt19937& rng, int w, int h, bool mask, int extraRowbytes = 0)
{
    LCDBitmap* b = LCDBitmap_newWithData(nullptr, nullptr, w, h, (w + 7) / 8 + extraRowbytes);
    if (mask) LCDBitmap_addMask(b, nullptr, 1);
    int n = b->rowbytes * b->height;
    for (int i = 0; i < n; i++) LCDBitmap_getPixelPlane(b)[i] = (uint8_t)rng();
    if (LCDBitmap_getMaskPlane(b))
        for (int i = 0; i < n; i++) LCDBitmap_getMaskPlane(b)[i] = (uint8_t)rng();
    return b;
}

// Content pixels and mask bits of two bitmaps of the same size are equal.
::testing::AssertionResult samePixels(const LCDBitmap* a, const LCDBitmap* b, const char* what)
{
    // Compares content only, taking the size from a, so differences in the row padding pass. The
    // tests that care about padding use memcmp on whole planes instead.
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++)
            if (rawPixel(a, x, y) != rawPixel(b, x, y) || rawMask(a, x, y) != rawMask(b, x, y)) {
                // Both bitmaps are written out at the first difference, so a failing random case
                // can be looked at as a pair of images.
                writePBM(a, failurePath(std::string(what) + "-actual"));
                writePBM(b, failurePath(std::string(what) + "-expected"));
                return ::testing::AssertionFailure() << what << ": first difference at " << x << "," << y;
            }
    return ::testing::AssertionSuccess();
}

LCDBitmap* cloneOf(const LCDBitmap* b)
{
    // Drawing code and twin must start from the same pixels and mask. The memcmp tests also count
    // on copies of one bitmap agreeing in stride and padding.
    return LCDBitmap_copy(b);
}

}  // namespace

TEST(LCDRowBlit, ShiftRowMatchesBitDefinition)
{
    // The seed is fixed, so the iteration number in a failure message is enough to reach the same
    // case again. An added or removed rng call changes the cases after it.
    std::mt19937 rng(7);
    for (int iter = 0; iter < 2000; iter++) {
        uint8_t src[40];
        for (auto& v : src) v = (uint8_t)rng();
        // Bit counts run from 1 to 200 and shifts from -31 to 31, less than one whole word either
        // way.
        int bitCount = 1 + (int)(rng() % 200);
        int shift = (int)(rng() % 63) - 31;
        // A left shift can push out the entire row, as with 5 bits and a shift of -7; no output
        // bit is left to check then.
        if (bitCount + shift <= 0) continue;
        bool reversed = rng() & 1;
        uint32_t out[16];
        // The largest output is 200 + 31 = 231 bits, well inside the 512 here. The fill pattern
        // makes a word that the shifter fails to write show up, where a zeroed buffer could match
        // by luck.
        memset(out, 0xA5, sizeof out);
        int words = (bitCount + 31) / 32;
        // Gives the expected value of source bit j, with zero on either side of the row. Zeros are
        // therefore required where a right shift opens a gap.
        auto srcBit = [&](int j) -> int {
            if (j < 0 || j >= bitCount) return 0;
            if (!reversed) return (src[j / 8] >> (7 - j % 8)) & 1;
            // word j / 32 words before the last one, bits mirrored
            int byteBase = (words - 1 - j / 32) * 4;
            // With 70 bits there are 3 words. Bit 0 then has byteBase 8 and k = 31, the lowest bit
            // of byte 11; bit 33 has byteBase 4 and k = 30, which is bit 1 of byte 7.
            int k = 31 - j % 32;
            return (src[byteBase + k / 8] >> (7 - k % 8)) & 1;
        };
        // The reversed shifter is handed the address of the last word and works backwards from it,
        // so the words in front of that pointer must be readable.
        if (reversed) LCDBitmap_shiftRowReversed(out, src + (words - 1) * 4, shift, bitCount);
        else LCDBitmap_shiftRow(out, src, shift, bitCount);
        // Reading the output as bytes makes bit k independent of the machine's byte order within a
        // word.
        const uint8_t* ob = (const uint8_t*)out;
        int outBits = bitCount + shift;
        for (int k = 0; k < outBits; k++) {
            int got = (ob[k / 8] >> (7 - k % 8)) & 1;
            // Output bit k comes from source bit k - shift: with a shift of 3, bits 0 to 2 must be
            // zero and bit 3 is source bit 0.
            ASSERT_EQ(got, srcBit(k - shift)) << "iter " << iter << " bit " << k << " shift " << shift << " count "
                                              << bitCount << " reversed " << reversed;
        }
    }
}

TEST(LCDRowBlit, SpanCases)
{
    // All pixels are white, but the mask 0x0F is opaque only where x % 8 is 4 to 7.
    static LCDPatternData halfMask = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F };
    LCDBitmap* d = LCDBitmap_new(64, 10, 0);
    // Empty after clipping: nothing written.
    LCDBitmap_fillSpan(d, nullptr, 0, 10, 10, kColorWhite, 0, 64);
    // The clip starts where the span ends: max(5, 20) and min(20, 64) are both 20, an empty
    // half-open range.
    LCDBitmap_fillSpan(d, nullptr, 0, 5, 20, kColorWhite, 20, 64);
    EXPECT_EQ(countPixels(d, 1), 0);
    // Clear without a mask plane changes nothing.
    LCDBitmap_fillSpan(d, nullptr, 1, 0, 64, kColorClear, 0, 64);
    EXPECT_EQ(countPixels(d, 1), 0);
    LCDBitmap_fillSpan(d, nullptr, 2, 3, 40, kColorWhite, 0, 64);
    EXPECT_EQ(runs(d, 2), "3-39");
    LCDBitmap_fillSpan(d, nullptr, 3, 0, 24, (LCDColorValue)&halfMask, 0, 64);
    // The span covers three pattern cells, and the opaque right half of each one is drawn.
    EXPECT_EQ(runs(d, 3), "4-7,12-15,20-23");
    // Flips pixels 30 to 34 of the white run that the earlier fill left on row 2, which splits it
    // in two. The order of these fills matters.
    LCDBitmap_fillSpan(d, nullptr, 2, 30, 35, kColorXOR, 0, 64);
    EXPECT_EQ(runs(d, 2), "3-29,35-39");
    LCDBitmap_free(d);

    // XOR spans leave a mask alone; a single XOR pixel makes it opaque.
    LCDBitmap* m = LCDBitmap_new(40, 2, 1);
    LCDBitmap_fillSpan(m, nullptr, 0, 0, 40, kColorXOR, 0, 40);
    EXPECT_EQ(rawMask(m, 5, 0), 0);
    EXPECT_EQ(rawPixel(m, 5, 0), 1);
    LCDBitmap_setPixel(m, nullptr, 5, 1, kColorXOR, LCDIntRect_make(0, 40, 0, 2));
    EXPECT_EQ(rawMask(m, 5, 1), 1);
    // Row 1 has an opaque pixel from the XOR above, so this shows the clear taking the mask back
    // to transparent.
    LCDBitmap_fillSpan(m, nullptr, 1, 0, 40, kColorClear, 0, 40);
    EXPECT_EQ(rawMask(m, 5, 1), 0);
    LCDBitmap_free(m);

    // A plain stencil 32 wide and 8 high.
    LCDBitmap* st = LCDBitmap_new(32, 8, 0);
    LCDBitmap_erase(st, 1);
    LCDBitmap* t = LCDBitmap_new(80, 10, 0);
    // Row 8 is the first one below the 8-row stencil, so the whole span is blocked.
    LCDBitmap_fillSpan(t, st, 8, 0, 80, kColorWhite, 0, 80);
    EXPECT_EQ(countPixels(t, 1), 0);
    // On a covered row the span from 20 to 59 is cut at the stencil's width of 32.
    LCDBitmap_fillSpan(t, st, 0, 20, 60, kColorWhite, 0, 80);
    EXPECT_EQ(runs(t, 0), "20-31");
    LCDBitmap_free(t);
    LCDBitmap_free(st);
}

TEST(LCDRowBlit, SpanFillMatchesTwin)
{
    std::mt19937 rng(11);
    static LCDPatternData pats[3];
    for (auto& p : pats)
        for (auto& v : p) v = (uint8_t)rng();
    for (int iter = 0; iter < 600; iter++) {
        int w = 1 + (int)(rng() % 120), h = 1 + (int)(rng() % 6);
        LCDBitmap* d = randomBitmap(rng, w, h, rng() % 3 == 0, (int)(rng() % 3));
        LCDBitmap* twin = cloneOf(d);
        LCDBitmap* st = nullptr;
        int kind = (int)(rng() % 4);
        // Kinds 0 and 3 leave the stencil null. Tiled stencils are made 32 or 64 wide here, so
        // other tile widths are not exercised; plain ones take any width up to 100.
        if (kind == 1) {
            st = randomBitmap(rng, 32 * (1 + (int)(rng() % 2)), 1 + (int)(rng() % 5), false);
            st->stencilFlags = kStencilTiled;
        } else if (kind == 2) {
            st = randomBitmap(rng, 1 + (int)(rng() % 100), 1 + (int)(rng() % 8), false);
        }
        if (st && (rng() & 1)) st->flags |= kBitmapInverted;
        LCDColorValue colours[7] = { kColorBlack, kColorWhite, kColorClear, kColorXOR, (LCDColorValue)&pats[0],
                                     (LCDColorValue)&pats[1], (LCDColorValue)&pats[2] };
        LCDColorValue c = colours[rng() % 7];
        int y = (int)(rng() % h);
        // The two ends are drawn independently from -5 to w + 4, so spans that stick out on either
        // side and spans with x1 below x0 both occur.
        int x0 = (int)(rng() % (w + 10)) - 5, x1 = (int)(rng() % (w + 10)) - 5;
        // Keeps 0 <= minx <= maxx <= w, which the naive twin needs because it does not clip to the
        // bitmap.
        int minx = (int)(rng() % (w + 1)), maxx = minx + (int)(rng() % (w - minx + 1));
        LCDBitmap_fillSpan(d, st, y, x0, x1, c, minx, maxx);
        naiveSpan(twin, st, y, x0, x1, c, minx, maxx);
        ASSERT_TRUE(samePixels(d, twin, "span")) << "iter " << iter;
        LCDBitmap_free(d);
        LCDBitmap_free(twin);
        LCDBitmap_free(st);
    }
}

// A rect fill against its rows through the span filler: unaligned solid
// fills take their own row loop.
TEST(LCDRowBlit, RectFillMatchesSpanRows)
{
    std::mt19937 rng(23);
    static LCDPatternData pat;
    for (auto& v : pat) v = (uint8_t)rng();
    for (int iter = 0; iter < 800; iter++) {
        int w = 1 + (int)(rng() % 140), h = 1 + (int)(rng() % 12);
        LCDBitmap* d = randomBitmap(rng, w, h, rng() % 3 == 0, (int)(rng() % 3));
        LCDBitmap* twin = cloneOf(d);
        LCDBitmap* st = nullptr;
        if (rng() % 4 == 0) st = randomBitmap(rng, 1 + (int)(rng() % 100), 1 + (int)(rng() % 12), false);
        LCDColorValue colours[5] = { kColorBlack, kColorWhite, kColorClear, kColorXOR, (LCDColorValue)&pat };
        LCDColorValue c = colours[rng() % 5];
        int x = (int)(rng() % (w + 20)) - 10, y = (int)(rng() % (h + 6)) - 3;
        int rw = (int)(rng() % (w + 10)), rh = (int)(rng() % (h + 4));
        // The clip may stick out of the bitmap by a few pixels, or be empty or reversed; the rect
        // filler has to cope with each.
        LCDIntRect clip = LCDIntRect_make((int)(rng() % (w + 4)) - 2, (int)(rng() % (w + 4)), (int)(rng() % (h + 2)) - 1,
                                          (int)(rng() % (h + 2)));
        LCDBitmap_fillRect(d, st, x, y, rw, rh, c, clip);
        // Rows are bounded here by the rect, the clip and the bitmap. Horizontally the raw clip is
        // passed on, so the span filler has to limit it to the bitmap's width itself.
        for (int r = std::max({ y, clip.miny, 0 }); r < std::min({ y + rh, clip.maxy, h }); r++)
            LCDBitmap_fillSpan(twin, st, r, x, x + rw, c, clip.minx, clip.maxx);
        ASSERT_TRUE(samePixels(d, twin, "rect")) << "iter " << iter;
        LCDBitmap_free(d);
        LCDBitmap_free(twin);
        LCDBitmap_free(st);
    }
}

TEST(LCDRowBlit, DrawBitmapMatchesTwin)
{
    std::mt19937 rng(12345);
    for (int iter = 0; iter < 3000; iter++) {
        int dw = 1 + (int)(rng() % 150), dh = 1 + (int)(rng() % 12);
        LCDBitmap* d = randomBitmap(rng, dw, dh, rng() % 3 == 0, (int)(rng() % 3));
        LCDBitmap* twin = cloneOf(d);
        int sw = 1 + (int)(rng() % 100), sh = 1 + (int)(rng() % 10);
        LCDBitmap* s = randomBitmap(rng, sw, sh, rng() % 2 == 0, (int)(rng() % 3));
        if (rng() % 4 == 0) {
            s->leftMargin = (uint16_t)(rng() % 20);
            s->rightMargin = (uint16_t)(rng() % 20);
            s->topMargin = (uint16_t)(rng() % 4);
            s->bottomMargin = (uint16_t)(rng() % 4);
        }
        if (rng() % 4 == 0) s->flags |= kBitmapInverted;
        LCDBitmap* st = nullptr;
        int kind = (int)(rng() % 5);
        if (kind == 1) {
            st = randomBitmap(rng, 32 * (1 + (int)(rng() % 3)), 1 + (int)(rng() % 5), false);
            st->stencilFlags = kStencilTiled;
        } else if (kind == 2) {
            st = randomBitmap(rng, 1 + (int)(rng() % 120), 1 + (int)(rng() % 12), false);
        }
        if (st && (rng() & 1)) st->flags |= kBitmapInverted;
        int mode = (int)(rng() % 9);  // 8 writes nothing
        int flip = (int)(rng() % 4);
        // Byte-aligned positions often, to cover the byte-copy path too.
        int x = (rng() % 3 == 0) ? 8 * ((int)(rng() % 20) - 4) : (int)(rng() % (dw + 40)) - 30;
        int y = (int)(rng() % (dh + 10)) - 6;
        LCDIntRect clip = LCDIntRect_make(0, dw, 0, dh);
        if (rng() % 2) {
            clip.minx = (int)(rng() % (dw + 1));
            clip.maxx = clip.minx + (int)(rng() % (dw - clip.minx + 1));
            clip.miny = (int)(rng() % (dh + 1));
            clip.maxy = clip.miny + (int)(rng() % (dh - clip.miny + 1));
        }
        LCDIntRect got = LCDBitmap_drawBitmap(d, st, s, x, y, (LCDDrawMode)mode, (LCDImageFlip)flip, clip);
        LCDIntRect want = naiveDrawBitmap(twin, st, s, x, y, mode, flip, clip);
        ASSERT_TRUE(samePixels(d, twin, "blit")) << "iter " << iter << " mode " << mode << " flip " << flip << " at "
                                                 << x << "," << y;
        // With nothing to draw the blitter must return an all-zero rect and leave the drawn-into
        // flag alone. The twin's empty box may hold other numbers, so it is tested for emptiness
        // only.
        if (LCDIntRect_isEmpty(want)) {
            EXPECT_TRUE(got.minx == 0 && got.maxx == 0 && got.miny == 0 && got.maxy == 0);
            EXPECT_FALSE(d->flags & kBitmapDrawnInto);
        } else {
            EXPECT_EQ(got.minx, want.minx);
            EXPECT_EQ(got.maxx, want.maxx);
            EXPECT_EQ(got.miny, want.miny);
            EXPECT_EQ(got.maxy, want.maxy);
            // The flag follows the clipped box, not the pixels: it is expected even in mode 8, or
            // when mask and stencil hide everything.
            EXPECT_TRUE(d->flags & kBitmapDrawnInto);
        }
        for (LCDBitmap* b : { d, twin, s, st }) LCDBitmap_free(b);
    }
}

// Draws without a stencil go word by word straight from the source rows (the
// middles of wide rows bytewise); an empty inverted stencil allows every
// pixel but sends the same draw through the scratch rows. Both must leave the
// same bytes (pixels, mask and the bytes around the drawn area) on
// screen-sized bitmaps, also for a bitmap drawn into itself (every fifth
// draw: each source row is read whole before its row is written).
TEST(LCDRowBlit, DirectRowsMatchScratchRows)
{
    std::mt19937 rng(2024);
    LCDBitmap* all = LCDBitmap_new(0, 0, 0);
    all->flags |= kBitmapInverted;
    for (int iter = 0; iter < 4000; iter++) {
        int dw = 1 + (int)(rng() % (rng() % 4 ? 400 : 1200)), dh = 1 + (int)(rng() % 40);
        LCDBitmap* d = randomBitmap(rng, dw, dh, rng() % 3 == 0, (int)(rng() % 4));
        LCDBitmap* twin = cloneOf(d);
        // Mostly sprite widths (one or two words a row), sometimes wide.
        int sw = rng() % 4 ? 1 + (int)(rng() % 40) : 1 + (int)(rng() % 600);
        int sh = 1 + (int)(rng() % 40);
        LCDBitmap* s = randomBitmap(rng, sw, sh, rng() % 2 == 0, (int)(rng() % 4));
        if (rng() % 4 == 0) s->flags |= kBitmapInverted;
        if (rng() % 4 == 0) {
            s->leftMargin = (uint16_t)(rng() % 40);
            s->rightMargin = (uint16_t)(rng() % 40);
        }
        int mode = (int)(rng() % 9), flip = (int)(rng() % 4);
        int x = (int)(rng() % (dw + 2 * sw + 80)) - sw - 40, y = (int)(rng() % (dh + sh)) - sh;
        LCDIntRect clip = LCDIntRect_make(0, dw, 0, dh);
        if (rng() % 2) {
            clip.minx = (int)(rng() % (dw + 1));
            clip.maxx = clip.minx + (int)(rng() % (dw - clip.minx + 1));
            clip.miny = (int)(rng() % (dh + 1));
            clip.maxy = clip.miny + (int)(rng() % (dh - clip.miny + 1));
        }
        bool self = iter % 5 == 0;
        // Source and destination become the same bitmap below, so s goes unused in these rounds,
        // though it is still made and freed.
        if (self) {
            // Positions of its own stream, so the other draws stay as they were.
            std::mt19937 own((unsigned)iter);
            x = (int)(own() % (2 * dw + 1)) - dw;
            y = (int)(own() % (2 * dh + 1)) - dh;
        }
        // The scratch-row result is computed once, before the loop, and serves as the reference
        // for all three move limits. Since d itself is not drawn into, each limit can start from a
        // fresh copy of it.
        LCDIntRect b =
            LCDBitmap_drawBitmap(twin, all, self ? twin : s, x, y, (LCDDrawMode)mode, (LCDImageFlip)flip, clip);
        size_t bytes = (size_t)d->rowbytes * d->height;
        // Word by word, and wide middles in 16- and 32-byte moves.
        for (int limit : { 4, 16, 0 }) {
            LCDBitmap* got = cloneOf(d);
            LCDBitmap_limitCopyMoves(limit);
            LCDIntRect a = LCDBitmap_drawBitmap(got, nullptr, self ? got : s, x, y, (LCDDrawMode)mode,
                                                (LCDImageFlip)flip, clip);
            // The limit is a setting that outlives the call. It is put back before the assertions
            // because a failed ASSERT returns from the test at once and would leave later tests
            // limited.
            LCDBitmap_limitCopyMoves(0);
            // Compares the whole plane, padding included, so a stray write beside the drawn area
            // fails as well.
            ASSERT_EQ(memcmp(LCDBitmap_getPixelPlane(got), LCDBitmap_getPixelPlane(twin), bytes), 0)
                << "iter " << iter << " moves " << limit << " mode " << mode << " flip " << flip << " at " << x << ","
                << y << " width " << (self ? dw : sw) << (self ? " into itself" : "");
            if (LCDBitmap_getMaskPlane(got)) {
                ASSERT_EQ(memcmp(LCDBitmap_getMaskPlane(got), LCDBitmap_getMaskPlane(twin), bytes), 0)
                    << "iter " << iter << " moves " << limit;
            }
            ASSERT_TRUE(a.minx == b.minx && a.maxx == b.maxx && a.miny == b.miny && a.maxy == b.maxy)
                << "iter " << iter;
            LCDBitmap_free(got);
        }
        for (LCDBitmap* o : { d, twin, s }) LCDBitmap_free(o);
    }
    LCDBitmap_free(all);
}

// Byte-aligned copy-mode draws move whole bytes (one memcpy for equal rows,
// else fixed-width moves per row in 64-, 32- or 16-byte units as the
// processor allows; every unit is run). They must leave the bytes the
// scratch rows leave: strides, widths, offsets (negative, clipped, aligned
// or not), other modes, flips and masks mixed in, a bitmap drawn into itself.
// Destinations are not inverted: the whole-byte path then inverts, the
// scratch rows do not.
TEST(LCDRowBlit, ByteCopiesMatchScratchRows)
{
    std::mt19937 rng(77);
    LCDBitmap* all = LCDBitmap_new(0, 0, 0);
    all->flags |= kBitmapInverted;
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    for (int iter = 0; iter < 3000; iter++) {
        // Rows of 1 to 200 bytes: every move width and count, and the loops.
        int dw = pick(3) == 0 ? 400 : (pick(4) ? 8 * (1 + pick(200)) : 1 + pick(1600));
        int dh = 1 + pick(16);
        int dextra = pick(6);
        LCDBitmap* d = randomBitmap(rng, dw, dh, pick(3) == 0, dextra);
        bool self = pick(10) == 0;
        bool same = !self && pick(5) == 0;  // the same width and stride: one memcpy
        int sw = same ? dw : (pick(4) ? 8 * (1 + pick(200)) : 1 + pick(1600));
        int sh = same ? dh : 1 + pick(16);
        // In the self case s is another name for d, which is why the cleanup frees s only when the
        // two differ.
        LCDBitmap* s = self ? d : randomBitmap(rng, sw, sh, pick(8) == 0, same ? dextra : pick(7));
        if (self) sw = dw, sh = dh;
        if (!self && pick(4) == 0) s->flags |= kBitmapInverted;
        // Between equal strides the row padding is copied (and made opaque):
        // make it alike there.
        if (s->rowbytes == d->rowbytes) {
            // For a width of 400 and a stride of 53, used is 50 and pad is 3.
            size_t used = (size_t)(dw + 7) / 8, pad = (size_t)d->rowbytes - used;
            for (int y = 0; y < dh; y++) {
                memset(LCDBitmap_rowPtr(d, y) + used, 0xA5, pad);
                if (LCDBitmap_getMaskPlane(d)) memset(LCDBitmap_getMaskPlane(d) + (size_t)y * d->rowbytes + used, 0xFF, pad);
            }
            // Equal strides do not mean equal widths, so the source's padding start is worked out
            // from its own width.
            size_t sused = (size_t)(s->width + 7) / 8;
            for (int y = 0; y < s->height; y++) memset(LCDBitmap_rowPtr(s, y) + sused, 0xA5, s->rowbytes - sused);
        }
        int mode = pick(8) ? kDrawModeCopy : pick(9);
        // A self draw gets no vertical flip, since that would read rows that had already been
        // written.
        int flip = pick(8) ? kImageUnflipped : pick(self ? 2 : 4);
        int x = pick(8) ? 8 * (pick((dw + 2 * sw) / 8 + 3) - sw / 8 - 1) : pick(dw + 2 * sw) - sw;
        if (same && pick(2)) x = 0;
        // Drawn into itself no row may be read after being written (the two
        // paths read them at different times): the source lies below, unflipped.
        int y = self ? -1 - pick(sh) : pick(dh + sh) - sh;
        LCDIntRect clip = LCDIntRect_make(0, dw, 0, dh);
        if (pick(2)) {
            clip.minx = pick(3) ? 8 * pick(dw / 8 + 1) : pick(dw + 1);
            clip.maxx = clip.minx + (pick(3) ? 8 * pick((dw - clip.minx) / 8 + 1) : pick(dw - clip.minx + 1));
            clip.miny = pick(dh + 1);
            clip.maxy = clip.miny + pick(dh - clip.miny + 1);
        }
        // The twin is taken only now, after the padding was set, so that it starts with the same
        // bytes as the copies made in the loop.
        LCDBitmap* twin = cloneOf(d);
        LCDIntRect want = LCDBitmap_drawBitmap(twin, all, self ? twin : s, x, y, (LCDDrawMode)mode,
                                               (LCDImageFlip)flip, clip);
        size_t bytes = (size_t)d->rowbytes * d->height;
        for (int limit : { 16, 32, 0 }) {
            LCDBitmap* got = cloneOf(d);
            LCDBitmap_limitCopyMoves(limit);
            LCDIntRect r = LCDBitmap_drawBitmap(got, nullptr, self ? got : s, x, y, (LCDDrawMode)mode,
                                                (LCDImageFlip)flip, clip);
            LCDBitmap_limitCopyMoves(0);
            std::string where = "iter " + std::to_string(iter) + " moves " + std::to_string(limit) + " mode " +
                                std::to_string(mode) + " flip " + std::to_string(flip) + " at " + std::to_string(x) +
                                "," + std::to_string(y) + " widths " + std::to_string(sw) + "/" + std::to_string(dw);
            ASSERT_EQ(memcmp(LCDBitmap_getPixelPlane(got), LCDBitmap_getPixelPlane(twin), bytes), 0) << where;
            if (LCDBitmap_getMaskPlane(got)) {
                ASSERT_EQ(memcmp(LCDBitmap_getMaskPlane(got), LCDBitmap_getMaskPlane(twin), bytes), 0) << where;
            }
            ASSERT_TRUE(r.minx == want.minx && r.maxx == want.maxx && r.miny == want.miny && r.maxy == want.maxy)
                << where;
            ASSERT_EQ(got->flags & kBitmapDrawnInto, twin->flags & kBitmapDrawnInto) << where;
            LCDBitmap_free(got);
        }
        LCDBitmap_free(twin);
        if (s != d) LCDBitmap_free(s);
        LCDBitmap_free(d);
    }
    LCDBitmap_free(all);
}

// A wide image drawn into itself flipped, in its own context: the same
// pixels with no stencil, an all-white one and one that allows everything.
TEST(LCDRowBlit, FlippedIntoItselfIgnoresTheStencil)
{
    std::mt19937 rng(65);
    LCDBitmap* start = randomBitmap(rng, 230, 4, false);
    LCDBitmap* white = LCDBitmap_new(400, 240, 0);
    memset(LCDBitmap_getPixelPlane(white), 0xFF, (size_t)white->rowbytes * white->height);
    LCDBitmap* all = LCDBitmap_new(0, 0, 0);
    all->flags |= kBitmapInverted;
    LCDBitmap* results[3];
    const LCDBitmap* stencils[3] = { nullptr, white, all };
    for (int i = 0; i < 3; i++) {
        results[i] = cloneOf(start);
        // Destination column X reads source column 195 - X, so columns 0 to 195 trade places
        // within the same row. A draw that read pixels it had already written would give a wrong
        // half; columns 196 to 229 keep their old content.
        LCDBitmap_drawBitmap(results[i], stencils[i], results[i], -34, 0, kDrawModeCopy, kImageFlippedX,
                             LCDIntRect_make(0, 230, 0, 4));
    }
    // Guards the comparison below: three draws that did nothing would agree with each other too.
    EXPECT_FALSE(memcmp(LCDBitmap_getPixelPlane(results[0]), LCDBitmap_getPixelPlane(start), 4 * start->rowbytes) == 0);
    for (int i = 1; i < 3; i++) EXPECT_TRUE(samePixels(results[0], results[i], "flipped-into-itself")) << "stencil " << i;
    for (LCDBitmap* b : { start, white, all, results[0], results[1], results[2] }) LCDBitmap_free(b);
}

// A whole bitmap drawn into itself lower down moves its rows intact (the
// rows overlap: one memmove, not a memcpy).
TEST(LCDRowBlit, WholeBitmapDrawnIntoItselfMovesItsRows)
{
    std::mt19937 rng(5);
    LCDBitmap* b = randomBitmap(rng, 400, 30, false, 2);
    LCDBitmap* before = cloneOf(b);
    LCDBitmap_drawBitmap(b, nullptr, b, 0, 7, kDrawModeCopy, kImageUnflipped, LCDIntRect_make(0, 400, 0, 30));
    // Rows 0 to 6 stay, and row y from 7 on must hold old row y - 7. Row 7 is both a target and
    // the source of row 14, so a careless forward copy would repeat the first seven rows.
    for (int y = 0; y < 30; y++)
        EXPECT_EQ(memcmp(LCDBitmap_rowPtr(b, y), LCDBitmap_rowPtr(before, y < 7 ? y : y - 7), b->rowbytes), 0)
            << "row " << y;
    LCDBitmap_free(b);
    LCDBitmap_free(before);
}

TEST(LCDRowBlit, ModeRules)
{
    // Source row pixels 0101 over destination 0011 under every mode: the
    // destination result follows the mode table.
    struct Case { int mode; const char* out; } cases[] = {
        { kDrawModeCopy, ".#.#" },      { kDrawModeWhiteTransparent, "...#" },
        { kDrawModeBlackTransparent, ".###" }, { kDrawModeFillWhite, "####" },
        { kDrawModeFillBlack, "...." }, { kDrawModeXOR, ".##." },
        { kDrawModeNXOR, "#..#" },      { kDrawModeInverted, "#.#." },
        { 9, "..##" },
    };
    for (auto& c : cases) {
        LCDBitmap* d = LCDBitmap_new(4, 1, 1);
        // The high four bits hold the pixels: 0x30 is 0011 and 0x50 below is 0101.
        LCDBitmap_getPixelPlane(d)[0] = 0x30;
        LCDBitmap* s = LCDBitmap_new(4, 1, 0);
        LCDBitmap_getPixelPlane(s)[0] = 0x50;
        LCDBitmap_drawBitmap(d, nullptr, s, 0, 0, (LCDDrawMode)c.mode, kImageUnflipped, LCDIntRect_make(0, 4, 0, 1));
        EXPECT_EQ(art(d, 0, 0, 4, 1), std::string(c.out) + "\n") << "mode " << c.mode;
        // The destination mask: opaque where written (transparent modes only
        // where they drew).
        int mk = LCDBitmap_getMaskPlane(d)[0] & 0xF0;
        if (c.mode == kDrawModeWhiteTransparent) {
            // White source pixels are skipped, so columns 0 and 2 are written and become opaque:
            // 1010, or 0xA0. The next mode writes the other two columns.
            EXPECT_EQ(mk, 0xA0);
        } else if (c.mode == kDrawModeBlackTransparent) {
            EXPECT_EQ(mk, 0x50);
        } else if (c.mode < 8) {
            EXPECT_EQ(mk, 0xF0);
        }
        LCDBitmap_free(d);
        LCDBitmap_free(s);
    }
}
