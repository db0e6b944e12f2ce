// Transformed drawing: tiling, the four quarter turns with margins and
// masks, scaling and its sampling points, the rotation paths (plain blit,
// scaled, quarter turn, sampled), sampled drawing with tiling, stencil
// alignment against the plain blit, and the rotated and scaled copies.
#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "graphics/LCDBitmapDraw.h"
#include "graphics/LCDBitmapTransform.h"
#include "graphics_dump.h"
#include "foundation/sdk_version.h"

using namespace gfxtest;

namespace {

// Far larger than the targets drawn here, which stay within 64 pixels, so passing it as the clip
// leaves just the target's own edges to cut a drawing.
const LCDIntRect kAll = { 0, 1000, 0, 1000 };

// Rows of '#' white, '.' black, ' ' transparent (gives a mask plane).
LCDBitmap* fromArt(const std::vector<std::string>& rows)
{
    // The width comes from the first row alone, and the loops below index the other rows up to it,
    // so the art needs at least one row and no row shorter than the first. The caller owns the
    // bitmap and frees it.
    int w = (int)rows[0].size(), h = (int)rows.size();
    bool mask = false;
    // One space anywhere gives the whole bitmap a mask plane. Art without spaces therefore makes a
    // maskless bitmap, which takes part in tests such as the mask-free 90 degree copy and the
    // scaled copy.
    for (const std::string& r : rows) mask |= r.find(' ') != std::string::npos;
    LCDBitmap* b = LCDBitmap_new(w, h, mask);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            char c = rows[(size_t)y][(size_t)x];
            // A space is stored as black and then cleared in the mask, so the colour beneath a
            // transparent pixel is defined but must not show in a drawing.
            setRawPixel(b, x, y, c == '#');
            if (mask) setRawMask(b, x, y, c != ' ');
        }
    return b;
}

// What a bitmap shows: '#', '.', or ' ' where its mask is clear.
std::vector<std::string> shown(const LCDBitmap* b, int x0, int y0, int w, int h)
{
    std::vector<std::string> out;
    for (int y = y0; y < y0 + h; y++) {
        std::string row;
        for (int x = x0; x < x0 + w; x++) {
            // The mask is looked at before the pixel, because a colour under a clear mask bit
            // means nothing. Maskless targets are read this way too and are expected to count as
            // opaque.
            if (!rawMask(b, x, y)) row += ' ';
            else row += rawPixel(b, x, y) ? '#' : '.';
        }
        out.push_back(row);
    }
    return out;
}

using Rows = std::vector<std::string>;

// Owns one bitmap for the length of a test. Pass its b around rather than copying the Target: the
// destructor frees b, and two owners would free it twice.
struct Target {
    LCDBitmap* b;
    Target(int w, int h, bool mask = true) : b(LCDBitmap_new(w, h, mask)) {}
    ~Target() { LCDBitmap_free(b); }
};

// Same mask and, where opaque, the same pixels.
bool equalPixels(const LCDBitmap* a, const LCDBitmap* b)
{
    // Sizes are compared first because the loops run over a's bounds and read b at the same
    // coordinates.
    if (a->width != b->width || a->height != b->height) return false;
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++)
            if (rawMask(a, x, y) != rawMask(b, x, y) || (rawMask(a, x, y) && rawPixel(a, x, y) != rawPixel(b, x, y)))
                return false;
    return true;
}

// Compares the four edges exactly, so two empty rects with different coordinates are not the same.
// Tests for an empty result use LCDIntRect_isEmpty instead.
bool sameRect(LCDIntRect a, LCDIntRect b)
{
    return a.minx == b.minx && a.maxx == b.maxx && a.miny == b.miny && a.maxy == b.maxy;
}

// Swaps the global game version for the life of the object. The initialiser saves the old value
// before the body overwrites it, and nested objects unwind in reverse: an inner 20705 inside an
// outer 30000 hands back 30000 when its block ends.
struct SDKVersion {
    uint32_t saved;
    explicit SDKVersion(uint32_t v) : saved(vx_gameSDKVersion) { vx_gameSDKVersion = v; }
    ~SDKVersion() { vx_gameSDKVersion = saved; }
};

// File-level because the console sink is a plain function with no place for a context. It keeps
// its contents between tests, so a test that reads it must clear it first.
std::vector<std::string> logged;
void captureLog(int, const char* text) { logged.push_back(text); }

}  // namespace

TEST(LCDBitmapTransform, TiledRepeatsTheDrawnBoxFromTheAreaOrigin)
{
    LCDBitmap* tile = fromArt({ "#..", ".#." });
    tile->rightMargin = 1;  // pitch 4
    Target t(20, 6, false);
    // The area starts at x = -3, off the target, which shows whether the pattern is counted from
    // the area or from the visible part. The returned rect is the area cut by the clip: -3 to 30
    // becomes 0 to 14, and 1 to 5 stays.
    LCDIntRect r = LCDBitmap_drawBitmapTiled(t.b, nullptr, tile, LCDIntRect_make(-3, 30, 1, 5), kDrawModeCopy,
                                             kImageUnflipped, LCDIntRect_make(0, 14, 0, 6));
    EXPECT_TRUE(sameRect(r, LCDIntRect_make(0, 14, 1, 5)));
    for (int y = 1; y < 5; y++)
        for (int x = 0; x < 14; x++) {
            // Position within one repeat, counted from the area's corner at (-3, 1). At x = 1, y =
            // 1 this gives u = 0, v = 0, the tile's white top-left pixel. Column u = 3 is the
            // margin and keeps the target's black.
            int u = (x + 3) % 4, v = (y - 1) % 2;
            int want = u < 3 && ((v == 0 && u == 0) || (v == 1 && u == 1));
            EXPECT_EQ(rawPixel(t.b, x, y), want) << x << "," << y;
        }
    EXPECT_EQ(runs(t.b, 0), "");
    EXPECT_EQ(runs(t.b, 1, 1), "1,5,9,13");
    tile->rightMargin = 0;
    // With a width of 0 and no margin set here, the step from one tile to the next has no length,
    // so the draw must give an empty rect.
    LCDBitmap* empty = LCDBitmap_new(0, 3, 0);
    EXPECT_TRUE(LCDIntRect_isEmpty(LCDBitmap_drawBitmapTiled(t.b, nullptr, empty, LCDIntRect_make(0, 10, 0, 4),
                                                             kDrawModeCopy, kImageUnflipped, kAll)));
    LCDBitmap_free(empty);
    LCDBitmap_free(tile);
}

TEST(LCDBitmapTransform, QuarterTurnsOfEachCode)
{
    // The art has no symmetry that would make two of the turns look alike: the four expected
    // pictures below all differ. Turned clockwise, row y of the result is source column y read
    // from the bottom up, so column 1, '.' over '#', becomes "#.".
    LCDBitmap* src = fromArt({ "#..", "##." });
    struct {
        int code;
        Rows want;
    } cases[] = {
        { 0, { "..", ".#", "##" } },  // counter-clockwise
        { 1, { "##", ".#", ".." } },  // counter-clockwise of the mirror image
        { 2, { "..", "#.", "##" } },  // clockwise of the mirror image
        { 3, { "##", "#.", ".." } },  // clockwise
    };
    for (const auto& c : cases) {
        Target t(8, 8);
        LCDIntRect r = LCDBitmap_drawBitmapQuarterTurn(t.b, nullptr, src, 3, 2, kDrawModeCopy, c.code, kAll);
        // The 3 x 2 source turns into 2 wide by 3 tall, from (3, 2) to (5, 5), whichever code is
        // used.
        EXPECT_TRUE(sameRect(r, LCDIntRect_make(3, 5, 2, 5))) << c.code;
        EXPECT_EQ(shown(t.b, 3, 2, 2, 3), c.want) << c.code;
        EXPECT_TRUE(t.b->flags & kBitmapDrawnInto);
    }
    // Ties the left and right entry points to the coded one: left with 1 must equal code 1, and
    // right with 0 must equal code 3.
    Target l(8, 8), r(8, 8), q1(8, 8), q3(8, 8);
    LCDBitmap_drawBitmapRotatedLeft(l.b, nullptr, src, 0, 0, kDrawModeCopy, 1, kAll);
    LCDBitmap_drawBitmapQuarterTurn(q1.b, nullptr, src, 0, 0, kDrawModeCopy, 1, kAll);
    LCDBitmap_drawBitmapRotatedRight(r.b, nullptr, src, 0, 0, kDrawModeCopy, 0, kAll);
    LCDBitmap_drawBitmapQuarterTurn(q3.b, nullptr, src, 0, 0, kDrawModeCopy, 3, kAll);
    EXPECT_TRUE(equalPixels(l.b, q1.b));
    EXPECT_TRUE(equalPixels(r.b, q3.b));
    LCDBitmap_free(src);
}

TEST(LCDBitmapTransform, QuarterTurnMovesTheMarginsWithTheTurn)
{
    LCDBitmap* src = fromArt({ "##" });
    // Four different margins, so the position of the result tells which of them ended up on the
    // left and which on top.
    src->leftMargin = 1;
    src->rightMargin = 2;
    src->topMargin = 3;
    src->bottomMargin = 4;
    Target cw(16, 16), ccw(16, 16);
    // Clockwise: the bottom margin goes to the left, the left margin on top.
    LCDIntRect r = LCDBitmap_drawBitmapQuarterTurn(cw.b, nullptr, src, 0, 0, kDrawModeCopy, 3, kAll);
    // The 2 x 1 content becomes 1 x 2, so x runs from 4 to 4 + 1 and y from 1 to 1 + 2.
    EXPECT_TRUE(sameRect(r, LCDIntRect_make(4, 5, 1, 3)));
    // Counter-clockwise: the top margin on the left, the right margin on top.
    r = LCDBitmap_drawBitmapQuarterTurn(ccw.b, nullptr, src, 0, 0, kDrawModeCopy, 0, kAll);
    EXPECT_TRUE(sameRect(r, LCDIntRect_make(3, 4, 2, 4)));
    LCDBitmap_free(src);
}

TEST(LCDBitmapTransform, QuarterTurnKeepsMaskModeAndInversion)
{
    LCDBitmap* src = fromArt({ "# .", ".# " });
    Target t(8, 8, false);
    // White behind the drawing makes a skipped pixel differ from a drawn black one. On a fresh
    // black target the two could not be told apart.
    LCDBitmap_erase(t.b, 1);
    LCDBitmap_drawBitmapQuarterTurn(t.b, nullptr, src, 0, 0, kDrawModeCopy, 3, kAll);
    // Transparent source pixels leave the white target alone.
    EXPECT_EQ(shown(t.b, 0, 0, 2, 3), (Rows{ ".#", "##", "#." }));
    LCDBitmap_setInverted(src, 1);
    Target u(8, 8, false);
    LCDBitmap_drawBitmapQuarterTurn(u.b, nullptr, src, 0, 0, kDrawModeCopy, 3, kAll);
    // On black, inversion swaps the opaque pixels and still skips the transparent ones. The middle
    // row is source column 1: its white pixel turns black, and the clear one leaves the target's
    // black, giving "..".
    EXPECT_EQ(shown(u.b, 0, 0, 2, 3), (Rows{ "#.", "..", ".#" }));
    LCDBitmap_setInverted(src, 0);
    Target x(8, 8, false);
    LCDBitmap_erase(x.b, 1);
    LCDBitmap_drawBitmapQuarterTurn(x.b, nullptr, src, 0, 0, kDrawModeXOR, 3, kAll);
    // White source pixels flip the white target to black, while black and transparent ones leave
    // it white. Inversion was switched off above, as it would have exchanged the first two cases.
    EXPECT_EQ(shown(x.b, 0, 0, 2, 3), (Rows{ "#.", ".#", "##" }));
    LCDBitmap_free(src);
}

TEST(LCDBitmapTransform, TurningFourTimesOrTwiceBothWaysGivesTheOriginal)
{
    // The fixed seed repeats the same sizes and pixels on each run, so a size printed by a failure
    // can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        int w = 1 + (int)(rng() % 40), h = 1 + (int)(rng() % 40);
        LCDBitmap* src = LCDBitmap_new(w, h, 1);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                setRawPixel(src, x, y, (int)(rng() & 1));
                setRawMask(src, x, y, (rng() % 4) != 0);
            }
        // A quarter turn swaps the sides, so the first result is h x w and the second is w x h
        // again. With other sizes the target's edge would cut the picture or equalPixels would
        // refuse it.
        LCDBitmap* a = LCDBitmap_new(h, w, 1);
        LCDBitmap* b = LCDBitmap_new(w, h, 1);
        LCDBitmap_drawBitmapQuarterTurn(a, nullptr, src, 0, 0, kDrawModeCopy, 3, kAll);
        LCDBitmap_drawBitmapQuarterTurn(b, nullptr, a, 0, 0, kDrawModeCopy, 0, kAll);
        EXPECT_TRUE(equalPixels(src, b)) << w << "x" << h;
        // Mirrored turns are their own inverse.
        LCDBitmap* m = LCDBitmap_new(h, w, 1);
        LCDBitmap* back = LCDBitmap_new(w, h, 1);
        // Code 1 exchanges x and y: the target pixel (x, y) takes the source pixel (y, x). A
        // second pass exchanges them back.
        LCDBitmap_drawBitmapQuarterTurn(m, nullptr, src, 0, 0, kDrawModeCopy, 1, kAll);
        LCDBitmap_drawBitmapQuarterTurn(back, nullptr, m, 0, 0, kDrawModeCopy, 1, kAll);
        EXPECT_TRUE(equalPixels(src, back)) << w << "x" << h;
        for (LCDBitmap* p : { src, a, b, m, back }) LCDBitmap_free(p);
    }
}

TEST(LCDBitmapTransform, ScaledSamplesColumnCentresAndRowTops)
{
    // Column c of row r is white when c == r: the samples can be told.
    LCDBitmap* src = LCDBitmap_new(3, 6, 0);
    for (int i = 0; i < 3; i++) setRawPixel(src, i, i, 1);
    // Rows 3 to 5 are white in column 1, which makes the choice of sampled rows visible in the
    // half-size draw below.
    for (int r = 3; r < 6; r++) setRawPixel(src, 1, r, 1);
    Target t(16, 16, false);
    // The size is cut to whole pixels: 3 * 0.5 gives 1 column and 6 * 0.5 gives 3 rows. The column
    // sample is (0 + 0.5) / 0.5 = 1. Row centres would read rows 1, 3 and 5 and show three white
    // pixels, whereas row tops read 0, 2 and 4 and show one.
    LCDIntRect r = LCDBitmap_drawBitmapScaled(t.b, nullptr, src, 2, 1, kDrawModeCopy, 0.5f, 0.5f, kAll);
    EXPECT_TRUE(sameRect(r, LCDIntRect_make(2, 3, 1, 4)));
    // One column, from source column 1; rows 0, 2, 4.
    EXPECT_EQ(shown(t.b, 2, 1, 1, 3), (Rows{ ".", ".", "#" }));

    Target d(16, 16, false);
    // Doubled across, target columns 0 and 1 sample 0.25 and 0.75, both source column 0, so each
    // source column appears twice.
    LCDBitmap_drawBitmapScaled(d.b, nullptr, src, 0, 0, kDrawModeCopy, 2, 1, kAll);
    EXPECT_EQ(shown(d.b, 0, 0, 6, 3), (Rows{ "##....", "..##..", "....##" }));
    EXPECT_TRUE(LCDIntRect_isEmpty(LCDBitmap_drawBitmapScaled(d.b, nullptr, src, 0, 0, kDrawModeCopy, 0, 1, kAll)));
    LCDBitmap_free(src);
}

TEST(LCDBitmapTransform, NegativeScaleMirrorsAndPutsTheRightMarginFirst)
{
    LCDBitmap* src = fromArt({ "##.", "#.." });
    // Unequal margins tell the two ends apart. Mirrored, the content starts after the right margin
    // at x = 2 and ends at 2 + 3 = 5; left as it was, it would start at 8.
    src->leftMargin = 8;
    src->rightMargin = 2;
    Target t(32, 8, false), f(32, 8, false);
    LCDIntRect r = LCDBitmap_drawBitmapScaled(t.b, nullptr, src, 0, 0, kDrawModeCopy, -1, 1, kAll);
    EXPECT_TRUE(sameRect(r, LCDIntRect_make(2, 5, 0, 2)));
    LCDBitmap_drawBitmap(f.b, nullptr, src, 0, 0, kDrawModeCopy, kImageFlippedX, kAll);
    EXPECT_TRUE(equalPixels(t.b, f.b));
    EXPECT_EQ(shown(t.b, 2, 0, 3, 2), (Rows{ ".##", "..#" }));
    Target v(32, 8, false), fv(32, 8, false);
    LCDBitmap_drawBitmapScaled(v.b, nullptr, src, 0, 0, kDrawModeCopy, 1, -1, kAll);
    LCDBitmap_drawBitmap(fv.b, nullptr, src, 0, 0, kDrawModeCopy, kImageFlippedY, kAll);
    EXPECT_TRUE(equalPixels(v.b, fv.b));
    LCDBitmap_free(src);
}

TEST(LCDBitmapTransform, RotationPaths)
{
    // Rotated results can depend on the game's version, as RotatedCopyByFortyFiveDegrees shows
    // with 20705, so it is held at 30000 for the whole test.
    SDKVersion v(30000);
    LCDBitmap* src = fromArt({ "#...", "##..", "###." });
    // Puts the image's centre on (20, 20) of a fresh masked target, so results can be compared
    // whole. The caller frees the returned bitmap, and rect is filled in when one is passed.
    auto rotated = [&](float deg, float xs, float ys, LCDIntRect* rect = nullptr) {
        LCDBitmap* t = LCDBitmap_new(40, 40, 1);
        LCDIntRect r = LCDBitmap_drawBitmapRotated(t, nullptr, src, 20, 20, kDrawModeCopy, deg, 0.5f, 0.5f, xs, ys,
                                                   kAll);
        if (rect) *rect = r;
        return t;
    };
    // 180 with scales 1, 1 is the plain blit flipped both ways.
    LCDBitmap* half = rotated(180, 1, 1);
    Target flipped(40, 40);
    // The corner is the point less half the size, with the fraction dropped: 20 - 4 * 0.5 = 18 and
    // 20 - 3 * 0.5 = 18.5, taken as 18.
    LCDBitmap_drawBitmap(flipped.b, nullptr, src, 18, 18, kDrawModeCopy, kImageFlippedXY, kAll);
    EXPECT_TRUE(equalPixels(half, flipped.b));
    // Near a quarter turn within 0.01 degrees it is the quarter turn.
    LCDBitmap* q = rotated(90, 1, 1);
    // This is 0.005 degrees from 90, inside the tolerance. The 89.98 used further down is 0.02
    // away and must be sampled.
    LCDBitmap* nearQ = rotated(89.995f, 1, 1);
    EXPECT_TRUE(equalPixels(q, nearQ));
    Target cw(40, 40);
    LCDBitmap_drawBitmapQuarterTurn(cw.b, nullptr, src, 18, 18, kDrawModeCopy, 3, kAll);  // 20 - 3 * 0.5, 20 - 4 * 0.5
    EXPECT_TRUE(equalPixels(q, cw.b));
    // -90 is 270.
    LCDBitmap* m90 = rotated(-90, 1, 1);
    LCDBitmap* r270 = rotated(270, 1, 1);
    EXPECT_TRUE(equalPixels(m90, r270));
    // 89.98 and -360 go through sampling: the touched rect is the rotated
    // bounding box.
    LCDIntRect r;
    LCDBitmap* s = rotated(89.98f, 1, 1, &r);
    EXPECT_TRUE(sameRect(r, LCDBitmap_rotatedBounds(20, 20, 4, 3, 89.98f, 0.5f, 0.5f)));
    EXPECT_GT(countPixels(s, 1), 0);
    LCDBitmap* full = rotated(-360, 1, 1, &r);
    EXPECT_TRUE(sameRect(r, LCDBitmap_rotatedBounds(20, 20, 4, 3, 360, 0.5f, 0.5f)));
    // Scaled without rotation goes to the scaled draw.
    LCDBitmap* big = rotated(0, 2, 2, &r);
    // Doubled, the 4 x 3 image is 8 x 6, and centred on (20, 20) it spans 20 - 4 to 20 + 4 and 20
    // - 3 to 20 + 3.
    EXPECT_TRUE(sameRect(r, LCDIntRect_make(16, 24, 17, 23)));
    for (LCDBitmap* b : { half, q, nearQ, m90, r270, s, full, big }) LCDBitmap_free(b);
    LCDBitmap_free(src);
}

// Where the white pixels of a drawing sit on average, in pixel-centre
// coordinates; false when none are white.
bool whiteCentroid(const LCDBitmap* b, double& cx, double& cy)
{
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++)
            if (rawPixel(b, x, y)) {
                // The half puts a pixel's weight in its middle. White columns 9 to 11 then average
                // 10.5, exactly the centre of a 21 pixel wide image. With no white pixel, cx and
                // cy are left untouched.
                sx += x + 0.5;
                sy += y + 0.5;
                n++;
            }
    if (n == 0) return false;
    cx = sx / n;
    cy = sy / n;
    return true;
}

// A rotated draw turns clockwise on the screen about its pivot, which lands
// on the given point: a block at the top of the image moves right and up at
// 60 degrees, a block on the pivot stays centred on the point, and a quarter
// turn about the top-left corner hangs left of and below the point.
TEST(LCDBitmapTransform, RotationTurnsClockwiseAboutThePivot)
{
    SDKVersion v(30000);
    // The top block's centre is (10.5, 1.5) and the pivot is (10.5, 10.5), so it sits 9 pixels
    // above the pivot; that is the 9 in the expected positions. The middle block is centred on the
    // pivot itself.
    Rows top(21, std::string(21, '.')), middle(11, std::string(11, '.'));
    for (int y = 0; y < 3; y++) top[(size_t)y].replace(9, 3, "###");
    for (int y = 4; y < 7; y++) middle[(size_t)y].replace(4, 3, "###");
    // At 60 degrees the top block must land at x = 30 + 9 * 0.866 = 37.8 and y = 30 - 9 * 0.5 =
    // 25.5.
    struct Case {
        const char* what;
        Rows art;
        float degrees;
        double x, y;  // where the white block's centre must land
    } cases[] = {
        { "top block, 60 degrees", top, 60, 30 + 9 * sin(M_PI / 3), 30 - 9 * cos(M_PI / 3) },
        { "top block, -60 degrees", top, -60, 30 - 9 * sin(M_PI / 3), 30 - 9 * cos(M_PI / 3) },
        { "pivot block, 45 degrees", middle, 45, 30, 30 },
        { "pivot block, 100 degrees", middle, 100, 30, 30 },
    };
    for (const Case& c : cases) {
        LCDBitmap* src = fromArt(c.art);
        Target t(64, 64, false);
        LCDBitmap_drawBitmapRotated(t.b, nullptr, src, 30, 30, kDrawModeCopy, c.degrees, 0.5f, 0.5f, 1, 1, kAll);
        double x = 0, y = 0;
        ASSERT_TRUE(whiteCentroid(t.b, x, y)) << c.what;
        // Sampling moves edges by whole pixels, so the average may be off by a fraction of one. A
        // turn in the wrong direction would miss the top block's x by more than 15.
        EXPECT_NEAR(x, c.x, 0.6) << c.what;
        EXPECT_NEAR(y, c.y, 0.6) << c.what;
        LCDBitmap_free(src);
    }
    // A 6 x 4 image turned a quarter about its top-left corner at (20, 20):
    // 4 wide, 6 tall, its right edge on x = 20.
    LCDBitmap* solid = fromArt(Rows(4, "######"));
    Target q(40, 40, false);
    LCDBitmap_drawBitmapRotated(q.b, nullptr, solid, 20, 20, kDrawModeCopy, 90, 0, 0, 1, 1, kAll);
    // The checked rows reach two beyond the picture on both sides, so a result shifted up or down
    // fails too. Runs name their last column: 16-19 is four pixels, ending just left of x = 20.
    for (int y = 18; y < 28; y++) EXPECT_EQ(runs(q.b, y), y >= 20 && y < 26 ? "16-19" : "") << y;
    LCDBitmap_free(solid);
}

TEST(LCDBitmapTransform, SampledIdentityAndTiling)
{
    SDKVersion v(30000);
    LCDBitmap* src = fromArt({ "#...", ".#..", "..#.", "...#" });
    Target t(16, 16), p(16, 16);
    // Identity: dxx = dyy = 1, centred on the source's centre.
    LCDIntRect r = LCDBitmap_drawBitmapSampled(t.b, nullptr, src, LCDIntRect_make(4, 8, 2, 6), kDrawModeCopy, 0.5f,
                                               0.5f, 0.5f, 0.5f, 1, 0, 0, 1, 0, 1, 0, kAll);
    EXPECT_TRUE(sameRect(r, LCDIntRect_make(4, 8, 2, 6)));
    LCDBitmap_drawBitmap(p.b, nullptr, src, 4, 2, kDrawModeCopy, kImageUnflipped, kAll);
    EXPECT_TRUE(equalPixels(t.b, p.b));
    // Tiled over twice the size: the pattern repeats; untiled, outside the
    // content is transparent.
    Target tiled(16, 16), plain(16, 16);
    LCDBitmap_drawBitmapSampled(tiled.b, nullptr, src, LCDIntRect_make(0, 8, 0, 8), kDrawModeCopy, 0.5f, 0.5f, 0.5f,
                                0.5f, 1, 0, 0, 1, 0, 1, 1, kAll);
    // The target's centre, 4, maps to the source's centre, 2, so x = 0 samples 0.5 - 4 + 2 = -1.5
    // and wraps to column 2. Both axes shift by the same amount, which leaves the diagonal where x
    // and y agree modulo 4.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(rawPixel(tiled.b, x, y), (x % 4) == (y % 4)) << x << "," << y;
    LCDBitmap_drawBitmapSampled(plain.b, nullptr, src, LCDIntRect_make(0, 8, 0, 8), kDrawModeCopy, 0.5f, 0.5f, 0.5f,
                                0.5f, 1, 0, 0, 1, 0, 1, 0, kAll);
    // Pixel (0, 0) samples -1.5 on both axes, outside the image, and stays clear. Pixel (2, 2)
    // samples 0.5, the first pixel inside.
    EXPECT_EQ(rawMask(plain.b, 0, 0), 0);
    EXPECT_EQ(rawMask(plain.b, 2, 2), 1);
    // Tiling at u = -W reads column 0: with the centre at 0 the first
    // column reads u = 0.5 + 4 * -1.125 = -4.
    Target neg(16, 4);
    LCDBitmap_drawBitmapSampled(neg.b, nullptr, src, LCDIntRect_make(0, 1, 0, 1), kDrawModeCopy, 0, 0, -1.125f, 0, 1,
                                0, 0, 1, 0, 1, 1, kAll);
    // An exact -4 has to wrap to 0 and not to 4, which is one past the last column. Column 0 is
    // white in its first row, the row sampled here.
    EXPECT_EQ(rawPixel(neg.b, 0, 0), 1);
    LCDBitmap_free(src);
}

TEST(LCDBitmapTransform, StencilLinesUpLikeThePlainBlit)
{
    // A stencil of alternating columns, tiled; a white square drawn by each
    // routine at positions clipped on the left and off word boundaries.
    LCDBitmap* stencil = LCDBitmap_new(32, 1, 0);
    // With alternating columns, a stencil that is off by one column exchanges the shown and the
    // hidden ones, so the smallest misalignment changes the result.
    for (int x = 0; x < 32; x += 2) setRawPixel(stencil, x, 0, 1);
    stencil->stencilFlags = kStencilTiled;
    LCDBitmap* sq = LCDBitmap_new(16, 16, 0);
    // A solid square looks the same after a quarter turn, so any difference between the four
    // drawings comes from the stencil or from the position.
    LCDBitmap_erase(sq, 1);
    for (int x0 : { -5, 13, 37 }) {
        Target plain(64, 20, false), turned(64, 20, false), scaled(64, 20, false), sampled(64, 20, false);
        LCDIntRect clip = LCDIntRect_make(0, 64, 0, 20);
        LCDBitmap_drawBitmap(plain.b, stencil, sq, x0, 2, kDrawModeCopy, kImageUnflipped, clip);
        LCDBitmap_drawBitmapQuarterTurn(turned.b, stencil, sq, x0, 2, kDrawModeCopy, 3, clip);
        LCDBitmap_drawBitmapScaled(scaled.b, stencil, sq, x0, 2, kDrawModeCopy, 1, 1, clip);
        SDKVersion v(30000);
        LCDBitmap_drawBitmapSampled(sampled.b, stencil, sq, LCDIntRect_make(x0, x0 + 16, 2, 18), kDrawModeCopy, 0.5f,
                                    0.5f, 0.5f, 0.5f, 1, 0, 0, 1, 0, 1, 0, clip);
        // Without this, four drawings that all came out blank would pass the comparisons.
        EXPECT_GT(countPixels(plain.b, 1), 0);
        EXPECT_TRUE(equalPixels(plain.b, turned.b)) << x0;
        EXPECT_TRUE(equalPixels(plain.b, scaled.b)) << x0;
        EXPECT_TRUE(equalPixels(plain.b, sampled.b)) << x0;
    }
    LCDBitmap_free(sq);
    LCDBitmap_free(stencil);
}

TEST(LCDBitmapTransform, RotatedCopyByFortyFiveDegrees)
{
    SDKVersion v(30000);
    LCDBitmap* src = LCDBitmap_new(10, 10, 0);
    LCDBitmap_erase(src, 1);
    int size = 0;
    LCDBitmap* r = LCDBitmap_newRotated(src, &size, 45, 1, 1);
    ASSERT_NE(r, nullptr);
    // The pivot and the point are both zero because just the size of the bounds is used: the 10 x
    // 10 square has a diagonal of about 14.1 pixels.
    LCDIntRect bounds = LCDBitmap_rotatedBounds(0, 0, 10, 10, 45, 0, 0);
    EXPECT_EQ(r->width, bounds.maxx - bounds.minx);
    EXPECT_EQ(r->height, bounds.maxy - bounds.miny);
    // The turned square does not reach the corners of its bounding box, so the copy needs a mask
    // to leave them clear. The reads below show it: getPixel gives 2 at the corners and 1 for
    // white in the middle.
    EXPECT_TRUE(r->flags & kBitmapHasMask);
    EXPECT_FALSE(r->flags & kBitmapDrawnInto);
    EXPECT_EQ(size, LCDBitmap_size(r));
    EXPECT_EQ(LCDBitmap_getPixel(r, 0, 0), 2);
    EXPECT_EQ(LCDBitmap_getPixel(r, r->width - 1, r->height - 1), 2);
    EXPECT_EQ(LCDBitmap_getPixel(r, r->width / 2, r->height / 2), 1);
    LCDBitmap_free(r);
    // A multiple of 90 without margins or mask needs no mask.
    r = LCDBitmap_newRotated(src, &size, 90, 1, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->flags & kBitmapHasMask);
    EXPECT_EQ(countPixels(r, 1), 100);
    LCDBitmap_free(r);
    // Older games drew nothing along a mirrored axis.
    {
        // Lives in its own block so that the 30000 set at the top is back before the same copy is
        // made again below.
        SDKVersion old(20705);
        r = LCDBitmap_newRotated(src, &size, 30, -1, 1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(countPixels(r, 1), 0);
        LCDBitmap_free(r);
    }
    r = LCDBitmap_newRotated(src, &size, 30, -1, 1);
    // The turned square still covers about 100 pixels. Asking for half of that leaves room for how
    // the edges are sampled.
    EXPECT_GT(countPixels(r, 1), 50);
    LCDBitmap_free(r);
    LCDBitmap_free(src);
}

TEST(LCDBitmapTransform, ScaledCopy)
{
    LCDBitmap* src = fromArt({ "#.", ".#" });
    int size = -1;
    LCDBitmap* s = LCDBitmap_newScaled(src, &size, 2, 1.5f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 4);
    EXPECT_EQ(s->height, 3);
    EXPECT_FALSE(s->flags & kBitmapHasMask);
    EXPECT_FALSE(s->flags & kBitmapDrawnInto);
    EXPECT_EQ(size, LCDBitmap_size(s));
    // Target row r reads source row r / 1.5: rows 0 and 1 give 0 and 0.67, both source row 0, and
    // row 2 gives 1.33, source row 1.
    EXPECT_EQ(shown(s, 0, 0, 4, 3), (Rows{ "##..", "##..", "..##" }));
    LCDBitmap_free(s);
    // The margin becomes part of the copy: its height grows to 3, and the added top row has to be
    // transparent. The copy therefore gets a mask although the source has none.
    src->topMargin = 1;
    s = LCDBitmap_newScaled(src, &size, 1, 1);
    EXPECT_TRUE(s->flags & kBitmapHasMask);
    EXPECT_EQ(shown(s, 0, 0, 2, 3), (Rows{ "  ", "#.", ".#" }));
    LCDBitmap_free(s);
    LCDBitmap_free(src);
}

TEST(LCDBitmapTransform, NullSourceIsReported)
{
    logged.clear();
    platform_setConsoleSink(captureLog);
    Target t(8, 8);
    // A value other than 0, so the check below proves that the failed copy wrote the size.
    int size = 7;
    EXPECT_TRUE(LCDIntRect_isEmpty(
        LCDBitmap_drawBitmapTiled(t.b, nullptr, nullptr, kAll, kDrawModeCopy, kImageUnflipped, kAll)));
    EXPECT_TRUE(LCDIntRect_isEmpty(
        LCDBitmap_drawBitmapRotated(t.b, nullptr, nullptr, 0, 0, kDrawModeCopy, 30, 0.5f, 0.5f, 1, 1, kAll)));
    EXPECT_EQ(LCDBitmap_newScaled(nullptr, &size, 1, 1), nullptr);
    EXPECT_EQ(size, 0);
    // The sink is global. Left in place, it would go on collecting messages from the tests that
    // follow.
    platform_setConsoleSink(nullptr);
    std::string all;
    // Joined into one text so the checks depend neither on the order of the messages nor on how
    // many there are.
    for (const std::string& s : logged) all += s + "\n";
    EXPECT_NE(all.find("LCDBitmap_drawBitmapTiled: non-NULL value required for argument 'bitmap'"), std::string::npos);
    EXPECT_NE(all.find("LCDBitmap_getWidth: non-NULL value required for argument 'bitmap'"), std::string::npos);
    EXPECT_NE(all.find("LCDBitmap_getHeight: non-NULL value required for argument 'bitmap'"), std::string::npos);
}
