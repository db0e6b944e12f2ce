// Bitmap drawing placement, paths and flags, rotated bounds, and the
// pixel-exact mask collision test.
#include <gtest/gtest.h>

#include "graphics/LCDBitmapDraw.h"
#include "graphics_dump.h"

using namespace gfxtest;

namespace {

// Draws small known bitmaps into black, white or transparent ones and reads the result back as
// runs of white columns or as text, where '#' is white and '.' is black. Most draws share this
// clip of 64 x 32, given as minx, maxx, miny, maxy with exclusive maximum edges. Sources with one
// white pixel per row make the landing place of each source pixel visible, so shifts and flips can
// be checked exactly. The later tests cover the bounds of rotated images and the collision of
// opaque pixels, which draw nothing.
const LCDIntRect kClip = { 0, 64, 0, 32 };

// A 16 x 16 bitmap whose column c is white exactly in row c (a diagonal),
// so every pixel's origin can be told.
LCDBitmap* diagonal(bool mask = false)
{
    LCDBitmap* b = LCDBitmap_new(16, 16, mask);
    for (int i = 0; i < 16; i++) {
        setRawPixel(b, i, i, 1);
        setRawMask(b, i, i, 1);
    }
    return b;
}

// Drawing that changes nothing answers a rect of four zeros, so all four edges are compared.
bool isZero(LCDIntRect r) { return r.minx == 0 && r.maxx == 0 && r.miny == 0 && r.maxy == 0; }

}  // namespace

TEST(LCDBitmapDraw, MarginsPlaceTheContent)
{
    // The white content is 8 wide between a left margin of 8 and a right margin of 3. Drawn at x 0
    // it lands on columns 8 to 15, and flipped on 3 to 10.
    LCDBitmap* s = LCDBitmap_new(8, 1, 0);
    LCDBitmap_erase(s, 1);
    s->leftMargin = 8;
    s->rightMargin = 3;
    LCDBitmap* d = LCDBitmap_new(64, 4, 0);
    LCDBitmap_drawBitmap(d, nullptr, s, 0, 0, kDrawModeCopy, kImageUnflipped, kClip);
    EXPECT_EQ(runs(d, 0), "8-15");
    LCDBitmap_drawBitmap(d, nullptr, s, 0, 1, kDrawModeCopy, kImageFlippedX, kClip);
    EXPECT_EQ(runs(d, 1), "3-10");  // flipped: the right margin comes first
    LCDBitmap_free(s);
    LCDBitmap_free(d);
}

TEST(LCDBitmapDraw, BytePathMakesMaskOpaque)
{
    LCDBitmap* s = diagonal();
    LCDBitmap* d = LCDBitmap_new(64, 32, 1);
    // x = 8 is a whole number of bytes, so source and destination bits line up without a shift.
    LCDIntRect r = LCDBitmap_drawBitmap(d, nullptr, s, 8, 8, kDrawModeCopy, kImageUnflipped, kClip);
    EXPECT_EQ(r.minx, 8);
    EXPECT_EQ(r.maxx, 24);
    EXPECT_EQ(r.miny, 8);
    EXPECT_EQ(r.maxy, 24);
    for (int y = 8; y < 24; y++)
        for (int x = 8; x < 24; x++) {
            // The destination mask starts clear, so black source pixels must become opaque too,
            // not only the white diagonal.
            EXPECT_EQ(rawMask(d, x, y), 1);
            EXPECT_EQ(rawPixel(d, x, y), x - 8 == y - 8 ? 1 : 0);
        }
    // The column just left of the drawn block stays transparent.
    EXPECT_EQ(rawMask(d, 7, 8), 0);
    EXPECT_TRUE(d->flags & kBitmapDrawnInto);
    LCDBitmap_free(s);
    LCDBitmap_free(d);
}

TEST(LCDBitmapDraw, ShiftedAndFlipped)
{
    LCDBitmap* s = diagonal();
    LCDBitmap* d = LCDBitmap_new(64, 32, 0);
    // x = 3 is not on a byte boundary, so each source byte is split over two destination bytes.
    // Source row i must show its pixel at column 3 + i.
    LCDBitmap_drawBitmap(d, nullptr, s, 3, 8, kDrawModeCopy, kImageUnflipped, kClip);
    for (int i = 0; i < 16; i++) EXPECT_EQ(runs(d, 8 + i), std::to_string(3 + i));
    LCDBitmap* e = LCDBitmap_new(64, 32, 0);
    // Flipped in x, source column c lands on 3 + 15 - c: row 0 on column 18 and row 15 on column
    // 3.
    LCDBitmap_drawBitmap(e, nullptr, s, 3, 8, kDrawModeCopy, kImageFlippedX, kClip);
    EXPECT_EQ(runs(e, 8 + 15), "3");  // source column 15 lands on column 3
    EXPECT_EQ(runs(e, 8), "18");
    LCDBitmap* f = LCDBitmap_new(64, 32, 0);
    // Flipped in y, the top row drawn is source row 15, whose pixel is at 3 + 15 = 18, and the
    // bottom row 23 is source row 0.
    LCDBitmap_drawBitmap(f, nullptr, s, 3, 8, kDrawModeCopy, kImageFlippedY, kClip);
    EXPECT_EQ(runs(f, 8), "18");
    EXPECT_EQ(runs(f, 23), "3");
    for (LCDBitmap* b : { s, d, e, f }) LCDBitmap_free(b);
}

TEST(LCDBitmapDraw, InvertedSourceAndTransparentModes)
{
    LCDBitmap* s = diagonal();
    LCDBitmap* inv = LCDBitmap_invert(s);
    LCDBitmap* d = LCDBitmap_new(64, 32, 0);
    LCDBitmap_drawBitmap(d, nullptr, inv, 0, 0, kDrawModeCopy, kImageUnflipped, kClip);
    // The white pixel of row 2 reads black through the inverted flag and its neighbours read
    // white.
    EXPECT_EQ(art(d, 0, 2, 16, 1), "##.#############\n");
    // The inverted mode and the inverted flag cancel each other.
    LCDBitmap_drawBitmap(d, nullptr, inv, 0, 0, kDrawModeInverted, kImageUnflipped, kClip);
    EXPECT_EQ(runs(d, 2), "2");  // the stored pixels

    // White-transparent over a masked source: transparent and white pixels
    // leave the destination alone.
    LCDBitmap* m = LCDBitmap_new(8, 1, 1);
    LCDBitmap_getPixelPlane(m)[0] = 0x0F;  // left half black, right half white
    LCDBitmap_getMaskPlane(m)[0] = 0x3C;   // only columns 2..5 opaque
    LCDBitmap* g = LCDBitmap_new(8, 1, 0);
    LCDBitmap_erase(g, 1);
    // Only columns 2 to 5 are opaque. Of these 4 and 5 are white and skipped, so black reaches
    // columns 2 and 3 alone.
    LCDBitmap_drawBitmap(g, nullptr, m, 0, 0, kDrawModeWhiteTransparent, kImageUnflipped, LCDIntRect_make(0, 8, 0, 1));
    EXPECT_EQ(art(g, 0, 0, 8, 1), "##..####\n");
    for (LCDBitmap* b : { s, inv, d, m, g }) LCDBitmap_free(b);
}

TEST(LCDBitmapDraw, OutsideTheClipDrawsNothing)
{
    LCDBitmap* s = diagonal();
    LCDBitmap* d = LCDBitmap_new(64, 32, 0);
    EXPECT_TRUE(isZero(LCDBitmap_drawBitmap(d, nullptr, s, 70, 0, kDrawModeCopy, kImageUnflipped, kClip)));
    // The second draw starts inside the destination but covers columns 0 to 15, clear of a clip
    // that begins at 20.
    EXPECT_TRUE(isZero(LCDBitmap_drawBitmap(d, nullptr, s, 0, 0, kDrawModeCopy, kImageUnflipped,
                                            LCDIntRect_make(20, 30, 0, 32))));
    // A draw that is clipped away must not mark the destination as drawn into.
    EXPECT_FALSE(d->flags & kBitmapDrawnInto);
    LCDBitmap_free(s);
    LCDBitmap_free(d);
}

TEST(LCDBitmapDraw, RotatedBounds)
{
    // The anchor (0.5, 0.5) is the centre: 10 wide around 50 gives 45 to 55, and 20 high gives 40
    // to 60.
    LCDIntRect r = LCDBitmap_rotatedBounds(50, 50, 10, 20, 0, 0.5f, 0.5f);
    EXPECT_EQ(r.minx, 45);
    EXPECT_EQ(r.maxx, 55);
    EXPECT_EQ(r.miny, 40);
    EXPECT_EQ(r.maxy, 60);
    // A quarter turn swaps the extents, so the 20 long side now spans x from 40 to 60.
    r = LCDBitmap_rotatedBounds(50, 50, 10, 20, 90, 0.5f, 0.5f);
    EXPECT_EQ(r.minx, 40);
    EXPECT_EQ(r.maxx, 60);
    EXPECT_EQ(r.miny, 45);
    EXPECT_EQ(r.maxy, 55);
    // With the anchor at 0, 0 the point is the top left corner, and the rect grows right and down
    // from it.
    r = LCDBitmap_rotatedBounds(10, 10, 10, 20, 0, 0, 0);
    EXPECT_EQ(r.minx, 10);
    EXPECT_EQ(r.maxx, 20);
    EXPECT_EQ(r.miny, 10);
    EXPECT_EQ(r.maxy, 30);
}

TEST(LCDBitmapCollision, Cases)
{
    LCDBitmap* a = LCDBitmap_new(8, 8, 0);
    // Neither bitmap has a mask, so its whole content is opaque: A covers columns 0 to 7, and B
    // starts at column 8 after its left margin.
    a->rightMargin = 8;
    LCDBitmap* b = LCDBitmap_new(8, 8, 0);
    b->leftMargin = 8;
    LCDIntRect all = LCDIntRect_make(-100, 100, -100, 100);
    // Drawn boxes overlap only where A's right margin meets B's left margin.
    EXPECT_EQ(LCDBitmap_checkMaskCollision(a, kImageUnflipped, b, kImageUnflipped, all, 0, 0), 0);
    // An offset of -4 moves B's content to columns 4 to 11, which meets A on 4 to 7.
    EXPECT_EQ(LCDBitmap_checkMaskCollision(a, kImageUnflipped, b, kImageUnflipped, all, -4, 0), 1);
    // The rect limits the test.
    EXPECT_EQ(LCDBitmap_checkMaskCollision(a, kImageUnflipped, b, kImageUnflipped, LCDIntRect_make(0, 3, 0, 8), -4, 0), 0);

    LCDBitmap* m = LCDBitmap_new(8, 8, 1);  // mask all zero
    // An empty mask collides with nothing, whichever argument it is passed as.
    EXPECT_EQ(LCDBitmap_checkMaskCollision(m, kImageUnflipped, a, kImageUnflipped, all, 0, 0), 0);
    EXPECT_EQ(LCDBitmap_checkMaskCollision(a, kImageUnflipped, m, kImageUnflipped, all, 0, 0), 0);
    // One opaque pixel inside A's solid content is enough for a hit.
    setRawMask(m, 7, 0, 1);
    EXPECT_EQ(LCDBitmap_checkMaskCollision(m, kImageUnflipped, a, kImageUnflipped, all, 0, 0), 1);

    // Flipping A moves its opaque pixel to the mirrored column.
    LCDBitmap* p = LCDBitmap_new(8, 1, 1);
    setRawMask(p, 0, 0, 1);
    LCDBitmap* q = LCDBitmap_new(1, 1, 1);
    setRawMask(q, 0, 0, 1);
    EXPECT_EQ(LCDBitmap_checkMaskCollision(p, kImageUnflipped, q, kImageUnflipped, all, 0, 0), 1);
    EXPECT_EQ(LCDBitmap_checkMaskCollision(p, kImageFlippedX, q, kImageUnflipped, all, 0, 0), 0);
    // The opaque pixel of the flipped p is at column 7, so the single pixel of q has to be offset
    // by 7 to meet it.
    EXPECT_EQ(LCDBitmap_checkMaskCollision(p, kImageFlippedX, q, kImageUnflipped, all, 7, 0), 1);
    // The rect is in flipped coordinates with an exclusive right edge: 7 to 8 holds the pixel and
    // 0 to 7 stops just before it.
    EXPECT_EQ(LCDBitmap_anyOpaqueInRect(p, LCDIntRect_make(7, 8, 0, 1), kImageFlippedX), 1);
    EXPECT_EQ(LCDBitmap_anyOpaqueInRect(p, LCDIntRect_make(0, 7, 0, 1), kImageFlippedX), 0);
    // Wide masks are scanned by words: an opaque pixel far right is found.
    LCDBitmap* w = LCDBitmap_new(100, 3, 1);
    setRawMask(w, 97, 2, 1);
    EXPECT_EQ(LCDBitmap_anyOpaqueInRect(w, LCDIntRect_make(0, 100, 0, 3), kImageUnflipped), 1);
    // The next two rects end right before column 97 and start right after it, so bits of the same
    // word outside the rect must not count.
    EXPECT_EQ(LCDBitmap_anyOpaqueInRect(w, LCDIntRect_make(0, 97, 0, 3), kImageUnflipped), 0);
    EXPECT_EQ(LCDBitmap_anyOpaqueInRect(w, LCDIntRect_make(98, 100, 0, 3), kImageUnflipped), 0);
    for (LCDBitmap* x : { a, b, m, p, q, w }) LCDBitmap_free(x);
}
