// LCDBitmap blocks: sizes, creation forms, masks and margins, pixel reading,
// clearing, patterns and inversion.
#include <gtest/gtest.h>
#include <string.h>

#include "graphics/LCDBitmap.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics_dump.h"

using namespace gfxtest;

// Checks bitmap blocks through their header fields, their planes and the pixel reads made on them.
// LCDBitmap_getPixel answers 0 for black, 1 for white and 2 for transparent, and it applies
// margins, mask and inversion, while rawPixel and rawMask look at a plane directly. Comparing the
// two kinds of read tells a change of stored bits from a change of header. Each test makes its own
// bitmaps and frees them at the end, so no state passes from one test to the next.
TEST(LCDBitmap, BlockSizes)
{
    // The 400 x 240 sizes add up as a 16 byte header, the planes and the pad: 16 + 50 * 240 + 2 =
    // 12018, and with 52 byte rows 16 + 52 * 240 = 12496.
    struct Case { int w, h, rowbytes, mask, size; } cases[] = {
        { 10, 1, 0, 0, 32 },         // rowbytes 2, planes + pad <= 16
        { 400, 240, 0, 0, 12018 },   // rowbytes 50, pad 2
        { 400, 240, 52, 0, 12496 },  // screen rows
        { 8, 8, 0, 1, 32 },          // 16 bytes of planes + pad 3 = 19 > 16
    };
    for (auto& c : cases) {
        // A non-zero rowbytes can only be asked for through LCDBitmap_newWithData, here without
        // any data; LCDBitmap_new works the row size out from the width.
        LCDBitmap* b = c.rowbytes ? LCDBitmap_newWithData(nullptr, nullptr, c.w, c.h, c.rowbytes)
                                  : LCDBitmap_new(c.w, c.h, c.mask);
        ASSERT_NE(b, nullptr);
        // Rows round up to whole bytes: width 10 gives (10 + 7) / 8 = 2.
        int rb = c.rowbytes ? c.rowbytes : (c.w + 7) / 8;
        EXPECT_EQ(b->rowbytes, rb);
        // The masked 8 x 8 block holds the header, two planes of 8 bytes each and 3 bytes of pad,
        // 35 in all.
        if (c.w == 8 && c.mask) EXPECT_EQ(LCDBitmap_size(b), 16 + 16 + 3);
        else EXPECT_EQ(LCDBitmap_size(b), c.size) << c.w << "x" << c.h;
        LCDBitmap_free(b);
    }
    // Two bytes of plane still give 32, the same size as the 10 x 1 case above.
    EXPECT_EQ(LCDBitmap_allocSize(2, 1, 0), 32);
    EXPECT_EQ(LCDBitmap_size(nullptr), 0);
}

TEST(LCDBitmap, NewFlagsAndHeader)
{
    LCDBitmap* a = LCDBitmap_new(20, 3, 0);
    LCDBitmap* m = LCDBitmap_new(20, 3, 1);
    EXPECT_EQ(sizeof(LCDBitmap), 16u);
    // Without a mask the flags are 0x04; asking for one adds the two low bits, which gives 0x07.
    EXPECT_EQ(a->flags, 0x04);
    EXPECT_EQ(m->flags, 0x07);
    // 20 pixels need (20 + 7) / 8 = 3 bytes a row.
    EXPECT_EQ(a->rowbytes, 3);
    EXPECT_EQ(rawPixel(a, 5, 1), 0);  // black
    // A new masked bitmap is fully transparent.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 20; x++) EXPECT_EQ(LCDBitmap_getPixel(m, x, y), 2);
    LCDBitmap_free(a);
    LCDBitmap_free(m);

    uint8_t px[4] = { 0x12, 0x34, 0x56, 0x78 };
    uint8_t mk[4] = { 0xFF, 0xFF, 0x00, 0x0F };
    // Each array holds two rows of two bytes, which is what 16 x 2 with rowbytes 2 needs. The
    // arrays must outlive the bitmap, because it points at them.
    LCDBitmap* e = LCDBitmap_newWithExternalData(px, mk, 16, 2, 2);
    EXPECT_EQ(e->flags, 0x0F);
    EXPECT_EQ(LCDBitmap_getPixelPlane(e), px);
    EXPECT_EQ(LCDBitmap_getMaskPlane(e), mk);
    EXPECT_EQ(LCDBitmap_size(e), 32);
    LCDBitmap_free(e);  // the planes stay the caller's
    EXPECT_EQ(px[0], 0x12);

    // A rowbytes of 0 lets the bitmap derive it from the width, 16 pixels giving 2. The contents
    // are compared here, not the addresses, and the absent mask argument leaves the mask plane
    // null.
    LCDBitmap* d = LCDBitmap_newWithData(px, nullptr, 16, 2, 0);
    EXPECT_EQ(d->rowbytes, 2);
    EXPECT_EQ(memcmp(LCDBitmap_getPixelPlane(d), px, 4), 0);
    EXPECT_EQ(LCDBitmap_getMaskPlane(d), nullptr);
    LCDBitmap_free(d);
    EXPECT_EQ(LCDBitmap_new(70000, 1, 0), nullptr);  // does not fit the u16 header
}

TEST(LCDBitmap, GetPixelRules)
{
    // The content is 8 x 2 with a left margin of 8 and a top margin of 1, so the bitmap measures
    // 16 x 3.
    LCDBitmap* b = LCDBitmap_newWithMargins(nullptr, nullptr, 8, 2, 0, 8, 1, 0, 0);
    LCDBitmap_erase(b, 1);
    EXPECT_EQ(LCDBitmap_getWidth(b), 16);
    EXPECT_EQ(LCDBitmap_getHeight(b), 3);
    // Coordinates count from the corner of the margins, so the first content pixel is (8, 1), and
    // margins read as transparent even though the whole content is white.
    EXPECT_EQ(LCDBitmap_getPixel(b, 0, 1), 2);   // left margin
    EXPECT_EQ(LCDBitmap_getPixel(b, 8, 0), 2);   // top margin
    EXPECT_EQ(LCDBitmap_getPixel(b, 8, 1), 1);
    EXPECT_EQ(LCDBitmap_getPixel(b, 16, 1), 2);  // past the content
    EXPECT_EQ(LCDBitmap_getPixel(nullptr, 0, 0), 2);
    // Inversion acts when a pixel is read: the content pixel (9, 2), white until now, reads black.
    LCDBitmap_setInverted(b, 1);
    EXPECT_EQ(LCDBitmap_getPixel(b, 9, 2), 0);
    LCDBitmap_free(b);
}

TEST(LCDBitmap, CopyInvertAndMaskView)
{
    LCDBitmap* b = LCDBitmap_new(16, 4, 1);
    // A new masked bitmap is transparent, so both the pixel bit and the mask bit are needed for
    // (3, 2) to read as white.
    setRawPixel(b, 3, 2, 1);
    setRawMask(b, 3, 2, 1);
    b->leftMargin = 8;
    LCDBitmap* c = LCDBitmap_copy(b);
    EXPECT_EQ(c->leftMargin, 8);
    // With the left margin of 8, stored column 3 is read at 3 + 8 = 11.
    EXPECT_EQ(LCDBitmap_getPixel(c, 11, 2), 1);
    LCDBitmap* inv = LCDBitmap_invert(b);
    EXPECT_TRUE(inv->flags & kBitmapInverted);
    // Eight bytes cover the whole pixel plane: 2 bytes a row for 4 rows.
    EXPECT_EQ(memcmp(LCDBitmap_getPixelPlane(inv), LCDBitmap_getPixelPlane(b), 8), 0);  // planes unchanged
    EXPECT_EQ(LCDBitmap_getPixel(inv, 11, 2), 0);
    LCDBitmap* mv = LCDBitmap_getMask(b);
    ASSERT_NE(mv, nullptr);
    // The view carries this flag and no other: it has no mask of its own and does not own the
    // planes it shows.
    EXPECT_EQ(mv->flags, kBitmapExternalPlanes);
    // The view shares memory with b, so it must not be read after b is freed.
    EXPECT_EQ(LCDBitmap_getPixelPlane(mv), LCDBitmap_getMaskPlane(b));
    LCDBitmap_free(mv);  // only the header
    EXPECT_EQ(rawMask(b, 3, 2), 1);
    LCDBitmap* nm = LCDBitmap_new(4, 4, 0);
    EXPECT_EQ(LCDBitmap_getMask(nm), nullptr);
    EXPECT_EQ(LCDBitmap_copy(nullptr), nullptr);
    b->flags |= kBitmapInTable;
    LCDBitmap_free(b);  // table member: nothing happens
    // The flag has to go before the real free, otherwise that call would do nothing too and the
    // block would stay allocated.
    b->flags &= (uint8_t)~kBitmapInTable;
    LCDBitmap_free(b);
    LCDBitmap_free(c);
    LCDBitmap_free(inv);
    LCDBitmap_free(nm);
}

TEST(LCDBitmap, ExpandPaddingMakesMarginsTransparent)
{
    LCDBitmap* b = LCDBitmap_new(16, 16, 0);
    LCDBitmap_erase(b, 1);
    // The margin is written straight into the header; the expansion then turns it into real
    // columns, 16 + 8 = 24 pixels or 3 bytes a row, and resets it to 0.
    b->leftMargin = 8;
    ASSERT_EQ(LCDBitmap_expandPadding(b), 1);
    EXPECT_EQ(b->width, 24);
    EXPECT_EQ(b->rowbytes, 3);
    EXPECT_EQ(b->leftMargin, 0);
    EXPECT_EQ(b->flags & 0x1F, 0x1F);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 24; x++) {
            // Columns 0 to 7 were margin and get a clear mask; columns 8 to 23 keep the white
            // content and are opaque.
            EXPECT_EQ(rawMask(b, x, y), x >= 8) << x << "," << y;
            EXPECT_EQ(LCDBitmap_getPixel(b, x, y), x >= 8 ? 1 : 2);
        }
    LCDBitmap_free(b);
}

TEST(LCDBitmap, AddRemoveSetMask)
{
    LCDBitmap* b = LCDBitmap_new(10, 3, 0);
    ASSERT_EQ(LCDBitmap_addMask(b, nullptr, 1), 1);
    EXPECT_TRUE(b->flags & kBitmapHasMask);
    EXPECT_EQ(LCDBitmap_getPixel(b, 9, 2), 0);  // opaque black
    // One cleared mask bit serves as a marker: had the second addMask built a new opaque mask, the
    // bit would be 1 again.
    setRawMask(b, 4, 1, 0);
    EXPECT_EQ(LCDBitmap_addMask(b, nullptr, 1), 1);  // already masked: old mask kept
    EXPECT_EQ(rawMask(b, 4, 1), 0);
    LCDBitmap_removeMask(b);
    EXPECT_FALSE(b->flags & kBitmapHasMask);
    // Only the mask flag goes; the space stays marked as present. Pixel (4, 1), transparent
    // through the marker bit, reads black again.
    EXPECT_TRUE(b->flags & kBitmapMaskSpace);
    EXPECT_EQ(LCDBitmap_getPixel(b, 4, 1), 0);

    LCDBitmap* m = LCDBitmap_new(10, 3, 0);
    setRawPixel(m, 2, 2, 1);
    LCDBitmap* c = LCDBitmap_new(10, 3, 0);
    // The pixels of m become the mask of c: white is opaque and black transparent, so only (2, 2)
    // still shows the black of c.
    ASSERT_EQ(LCDBitmap_setMask(c, m), 1);
    EXPECT_EQ(LCDBitmap_getPixel(c, 2, 2), 0);
    EXPECT_EQ(LCDBitmap_getPixel(c, 3, 2), 2);
    // Widths 9 and 10 both take 2 bytes a row, yet the sizes differ and the mask is refused.
    LCDBitmap* wrong = LCDBitmap_new(9, 3, 0);
    EXPECT_EQ(LCDBitmap_setMask(c, wrong), 0);

    LCDBitmap* fixed = LCDBitmap_new(8, 1, 0);
    // Without this flag addMask fails and returns 0.
    fixed->flags &= (uint8_t)~kBitmapResizable;
    EXPECT_EQ(LCDBitmap_addMask(fixed, nullptr, 1), 0);

    // A buffer the bitmap does not own is copied, never written.
    uint8_t px[2] = { 0xAA, 0x55 };
    LCDBitmap* e = LCDBitmap_newWithExternalData(px, nullptr, 8, 2, 1);
    // The flag lets addMask go ahead on borrowed planes, which it may do only by moving the pixels
    // to memory of its own.
    e->flags |= kBitmapResizable;
    ASSERT_EQ(LCDBitmap_addMask(e, nullptr, 0), 1);
    EXPECT_NE(LCDBitmap_getPixelPlane(e), px);
    EXPECT_EQ(LCDBitmap_getPixelPlane(e)[1], 0x55);
    for (LCDBitmap* x : { b, m, c, wrong, fixed, e }) LCDBitmap_free(x);
}

TEST(LCDBitmap, ClearColours)
{
    LCDBitmap* b = LCDBitmap_new(12, 9, 1);
    // The returned rect covers the whole bitmap, with its maximum edges exclusive.
    LCDIntRect r = LCDBitmap_clear(b, kColorWhite);
    EXPECT_EQ(r.maxx, 12);
    EXPECT_EQ(r.maxy, 9);
    EXPECT_TRUE(b->flags & kBitmapDrawnInto);
    // The bitmap started transparent, so reading white shows that a solid colour sets the mask as
    // well as the pixels.
    EXPECT_EQ(LCDBitmap_getPixel(b, 11, 8), 1);
    LCDBitmap_clear(b, kColorClear);
    EXPECT_EQ(LCDBitmap_getPixel(b, 0, 0), 2);
    EXPECT_EQ(rawPixel(b, 0, 0), 0);
    static LCDPatternData pat = { 0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0 };
    // A pattern travels as its address in the colour value. Its first eight bytes are the pixel
    // rows, so 0x80 in row 0 sets column 0 and, repeated every 8 pixels, column 8.
    LCDBitmap_clear(b, (LCDColorValue)&pat);
    EXPECT_EQ(runs(b, 0), "0,8");
    EXPECT_EQ(runs(b, 8), "0,8");  // row 8 uses pattern row 0
    EXPECT_EQ(rawMask(b, 0, 0), 0);  // mask untouched by patterns

    std::string before = art(b, 0, 0, 12, 9);
    LCDBitmap_clear(b, kColorXOR);
    // Row 1 had white at columns 1 and 9 from 0x40; after the XOR these are the only black ones,
    // which the last argument asks for.
    EXPECT_EQ(runs(b, 1, 0), "1,9");
    LCDBitmap_clear(b, kColorXOR);
    EXPECT_EQ(art(b, 0, 0, 12, 9), before);  // XOR twice restores
    LCDIntRect z = LCDBitmap_clear(nullptr, kColorBlack);
    EXPECT_TRUE(z.minx == 0 && z.maxx == 0 && z.miny == 0 && z.maxy == 0);
    LCDBitmap_free(b);
}

TEST(LCDBitmap, GetPattern)
{
    LCDBitmap* b = LCDBitmap_new(16, 4, 0);
    setRawPixel(b, 0, 0, 1);
    setRawPixel(b, 9, 1, 1);
    LCDPatternData p;
    LCDBitmap_getPattern(b, 0, 0, p);
    // Column 0 is the highest bit of a pattern byte.
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[4], 0);  // row 4 is outside the content
    EXPECT_EQ(p[8], 0xFF);  // no mask: opaque
    // The window covers columns -3 to 4, so column 0 sits three bits in: 0x80 >> 3 = 0x10.
    LCDBitmap_getPattern(b, -3, 0, p);
    EXPECT_EQ(p[0], 0x10);  // bits left of column 0 read 0
    // The window starts at (8, 1), so pixel (9, 1) falls on its second bit, 0x40.
    LCDBitmap_getPattern(b, 8, 1, p);
    EXPECT_EQ(p[0], 0x40);
    // Columns -8 to -1 lie wholly outside the content, so the eight mask bytes are 0 as well.
    LCDBitmap_getPattern(b, -8, 0, p);
    for (int i = 0; i < 16; i++) EXPECT_EQ(p[i], 0);
    LCDBitmap_getPattern(b, 0, INT32_MAX, p);  // rows past the int range read 0
    for (int i = 0; i < 8; i++) EXPECT_EQ(p[i], 0);
    LCDBitmap_getPattern(b, INT32_MIN, INT32_MIN, p);
    for (int i = 0; i < 16; i++) EXPECT_EQ(p[i], 0);
    LCDBitmap_free(b);
}

TEST(LCDBitmap, AddedMarginsAndPauseFilter)
{
    LCDBitmap* b = LCDBitmap_new(20, 10, 1);
    b->leftMargin = 8;
    // The arguments add to the sides in pairs: 20 + 1 + 2 = 23 wide and 10 + 3 + 4 = 17 high. The
    // old left margin stays a margin and is not counted in the width.
    LCDBitmap* n = LCDBitmap_newWithAddedMargins(b, 1, 2, 3, 4);
    EXPECT_EQ(n->width, 23);
    EXPECT_EQ(n->height, 17);
    EXPECT_EQ(n->leftMargin, 8);
    EXPECT_TRUE(n->flags & kBitmapHasMask);
    // The filtered result keeps the width, margin and mask of its source; its pixels are not
    // compared.
    LCDBitmap* v = LCDBitmap_vcrPauseFilter(b);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->width, 20);
    EXPECT_EQ(v->leftMargin, 8);
    EXPECT_TRUE(v->flags & kBitmapHasMask);
    EXPECT_EQ(LCDBitmap_vcrPauseFilter(nullptr), nullptr);
    LCDBitmap_free(v);
    LCDBitmap_free(n);
    LCDBitmap_free(b);
}
