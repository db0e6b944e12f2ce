// Dither tables and rules, error diffusion, fades, the box blur against a
// naive twin that follows the rules directly, and the blend of two images.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "graphics/LCDBitmapFilter.h"
#include "graphics_dump.h"
#include "foundation/sdk_version.h"

using namespace gfxtest;

namespace {

// The standard ordered-dither index matrix, built by its recursion.
int bayerIndex(int n, int x, int y)
{
    // n must be a power of two, since each level halves it down to the single cell of index 0. For
    // n = 8 the cell (4, 0) gives 4 * 0 + q[0][1] = 2, while (1, 0) gives 32: the innermost level
    // carries the greatest weight, so direct neighbours lie far apart.
    if (n == 1) return 0;
    int h = n / 2;
    static const int q[2][2] = { { 0, 2 }, { 3, 1 } };
    return 4 * bayerIndex(h, x % h, y % h) + q[y / h][x / h];
}

// Counts the lit cells of an 8x8 pattern, 0 to 64, to check its density without naming the cells.
int patternBits(const uint8_t* p)
{
    int n = 0;
    for (int i = 0; i < 8; i++) n += __builtin_popcount(p[i]);
    return n;
}

// The caller frees the result. Each mask draw directly follows the draw of its pixel, so one seed
// gives one image; an extra rng call in here would shift the later values a test takes from the
// same generator.
LCDBitmap* randomBitmap(std::mt19937& rng, int w, int h, bool mask)
{
    LCDBitmap* b = LCDBitmap_new(w, h, mask);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            setRawPixel(b, x, y, (int)(rng() & 1));
            if (mask) setRawMask(b, x, y, (int)(rng() % 3 != 0));
        }
    return b;
}

// Overrides the global SDK version for one scope. The destructor restores it even when a fatal
// assertion returns early, so the override cannot leak into later tests.
struct SDKVersion {
    uint32_t saved;
    explicit SDKVersion(uint32_t v) : saved(vx_gameSDKVersion) { vx_gameSDKVersion = v; }
    ~SDKVersion() { vx_gameSDKVersion = saved; }
};

// captureLog has no context argument, so messages go to a file-level vector, which a test clears
// before it installs the sink.
std::vector<std::string> logged;
void captureLog(int, const char* text) { logged.push_back(text); }

// The blur by its definition, for a source without mask and the threshold
// type: grey levels of the work area, passes of windowed means (rows, then
// columns) with the edge level outside, thresholded at 128 over the content.
std::vector<int> twinBlur(const LCDBitmap* b, int r, int passes, LCDIntRect area, int* cw, int* ch)
{
    // The work area is the part of the content inside the area, grown by r on each side. With L =
    // 3, W = 4, an area from 0 to 10 and r = 2, it runs from 3 - 2 = 1 to 7 + 2 = 9.
    int L = b->leftMargin, T = b->topMargin, W = b->width, H = b->height;
    int wx0 = std::max(area.minx, L) - r, wx1 = std::min(L + W, area.maxx) + r;
    int wy0 = std::max(area.miny, T) - r, wy1 = std::min(T + H, area.maxy) + r;
    // The result is the work area clipped back to the area. In the same example nothing is cut and
    // cw is 8, so the blur widens the content by r on both sides where the area has room for it.
    int cx0 = std::max(wx0, area.minx), cx1 = std::min(wx1, area.maxx);
    int cy0 = std::max(wy0, area.miny), cy1 = std::min(wy1, area.maxy);
    *cw = cx1 - cx0;
    *ch = cy1 - cy0;
    int ww = wx1 - wx0, wh = wy1 - wy0;
    // One level, taken from the top left pixel, stands for everything outside the content, so a
    // white corner makes the whole surroundings white.
    int f = rawPixel(b, 0, 0) ? 255 : 0;
    std::vector<int> g((size_t)ww * wh, f);
    for (int y = 0; y < wh; y++)
        for (int x = 0; x < ww; x++) {
            int u = wx0 + x - L, v = wy0 + y - T;
            if (u >= 0 && u < W && v >= 0 && v < H) g[(size_t)y * ww + x] = rawPixel(b, u, v) ? 255 : 0;
        }
    auto at = [&](const std::vector<int>& a, int x, int y) {
        return (x < 0 || x >= ww || y < 0 || y >= wh) ? f : a[(size_t)y * ww + x];
    };
    for (int p = 0; p < passes; p++) {
        // Rows are read from g and written to h, then columns are read from h and written back to
        // g. With a single buffer the window would take in cells already averaged.
        std::vector<int> h = g;
        for (int y = 0; y < wh; y++)
            for (int x = 0; x < ww; x++) {
                int s = 0;
                for (int k = -r; k <= r; k++) s += at(g, x + k, y);
                // The division truncates here and again in the column step, so the order of the
                // two matters and one square mean could differ. With r = 3, a single 255 gives 255
                // / 7 = 36.
                h[(size_t)y * ww + x] = s / (2 * r + 1);
            }
        for (int y = 0; y < wh; y++)
            for (int x = 0; x < ww; x++) {
                int s = 0;
                for (int k = -r; k <= r; k++) s += at(h, x, y + k);
                g[(size_t)y * ww + x] = s / (2 * r + 1);
            }
    }
    std::vector<int> out;
    // g is indexed from the corner of the work area, hence the shift by wx0 and wy0. The result
    // holds cw * ch values, row by row.
    for (int y = cy0; y < cy1; y++)
        for (int x = cx0; x < cx1; x++) out.push_back(g[(size_t)(y - wy0) * ww + (x - wx0)] >= 128);
    return out;
}

}  // namespace

TEST(LCDDither, PatternThresholdAndRejectedTypes)
{
    uint8_t p[8];
    ASSERT_EQ(LCD_makeDitherPattern(p, kDitherTypeNone, 0, 0, 0.5f), 1);
    for (uint8_t v : p) EXPECT_EQ(v, 0xFF);  // 128 >= 128
    // 0.49 * 255 is about 125, just under the default threshold of 128.
    LCD_makeDitherPattern(p, kDitherTypeNone, 0, 0, 0.49f);
    for (uint8_t v : p) EXPECT_EQ(v, 0x00);
    // 0.75 is about level 191, which would pass the default threshold of 128 but stays below 200.
    LCD_makeDitherPattern(p, kDitherTypeNone, 200, 0, 0.75f);  // phase x is the threshold
    EXPECT_EQ(p[0], 0x00);
    // The fill value shows that a rejected type leaves the buffer as it was, besides returning 0.
    memset(p, 0xA5, sizeof p);
    EXPECT_EQ(LCD_makeDitherPattern(p, kDitherTypeFloydSteinberg, 0, 0, 0.5f), 0);
    EXPECT_EQ(LCD_makeDitherPattern(p, -1, 0, 0, 0.5f), 0);
    for (uint8_t v : p) EXPECT_EQ(v, 0xA5);
    // Levels outside 0 to 1 act like the nearest end: all 64 cells lit or none.
    LCD_makeDitherPattern(p, kDitherTypeBayer8x8, 0, 0, 2.0f);
    EXPECT_EQ(patternBits(p), 64);
    LCD_makeDitherPattern(p, kDitherTypeBayer8x8, 0, 0, -1.0f);
    EXPECT_EQ(patternBits(p), 0);
}

TEST(LCDDither, Bayer8x8FollowsTheIndexMatrix)
{
    for (int g = 0; g < 256; g++) {
        uint8_t p[8];
        LCD_makeDitherPattern(p, kDitherTypeBayer8x8, 3, 5, (float)g / 255.0f);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                // The phase is added to the cell before the table lookup, so phase (3, 5) puts
                // table cell (3, 5) at the top left.
                int X = (x + 3) % 8, Y = (y + 5) % 8;
                // The entries are 4 * index + 1, from 5 up to 253, except that index 0 holds 2
                // instead of 1. Grey 1 therefore still lights nothing, and grey 253 already lights
                // every cell.
                int entry = (X == 0 && Y == 0) ? 2 : 4 * bayerIndex(8, X, Y) + 1;
                // The leftmost pixel is the top bit of the byte.
                EXPECT_EQ((p[y] >> (7 - x)) & 1, g >= entry ? 1 : 0) << g << " " << x << "," << y;
            }
    }
    uint8_t p[8];
    // Index 31 has entry 125 and index 32 has entry 129, so a middle grey of 127 or 128 lights
    // exactly the 32 lower cells.
    LCD_makeDitherPattern(p, kDitherTypeBayer8x8, 0, 0, 0.5f);
    EXPECT_EQ(patternBits(p), 32);
}

TEST(LCDDither, OrderedTypes)
{
    // A positive phase x moves the pattern left: 0x88 lights columns 0 and 4, and phase 1 turns it
    // into 0x11, columns 3 and 7. A phase y of -1 moves the lines down from rows 0 and 4 to rows 1
    // and 5, so negative phases must wrap too.
    struct {
        int type, phaseX, phaseY;
        int grey;
        uint8_t rows[8];
    } cases[] = {
        { kDitherTypeVerticalLine, 0, 0, 112, { 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88 } },
        { kDitherTypeVerticalLine, 1, 0, 112, { 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11 } },
        { kDitherTypeHorizontalLine, 0, 0, 112, { 0xFF, 0, 0, 0, 0xFF, 0, 0, 0 } },
        { kDitherTypeHorizontalLine, 0, -1, 112, { 0, 0xFF, 0, 0, 0, 0xFF, 0, 0 } },
        { kDitherTypeDiagonalLine, 0, 0, 112, { 0x88, 0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44 } },
        { kDitherTypeScreen, 0, 0, 100, { 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA } },  // 100 > 31 and 95
        { kDitherTypeBayer2x2, 0, 0, 51, { 0xAA, 0, 0xAA, 0, 0xAA, 0, 0xAA, 0 } },
        { kDitherTypeBayer2x2, 0, 0, 50, { 0, 0, 0, 0, 0, 0, 0, 0 } },  // strictly greater
        { kDitherTypeBayer4x4, 0, 0, 15, { 0x88, 0, 0, 0, 0x88, 0, 0, 0 } },
        { kDitherTypeBayer4x4, 0, 0, 31, { 0x88, 0, 0x22, 0, 0x88, 0, 0x22, 0 } },
    };
    for (const auto& c : cases) {
        uint8_t p[8];
        LCD_makeDitherPattern(p, c.type, c.phaseX, c.phaseY, (float)c.grey / 255.0f);
        for (int y = 0; y < 8; y++) EXPECT_EQ(p[y], c.rows[y]) << c.type << " row " << y;
    }
}

TEST(LCDDither, ErrorDiffusionOfBlackAndWhiteIsExact)
{
    std::mt19937 rng(3);
    // Levels 0 and 255 are hit exactly, so no error arises and each of the three kernels must
    // return its input. The width of 37 leaves the last byte of a row partly used.
    for (int type : { kDitherTypeFloydSteinberg, kDitherTypeBurkes, kDitherTypeAtkinson }) {
        LCDBitmap* src = randomBitmap(rng, 37, 13, false);
        LCDBitmap* out = LCDBitmap_fadeImage(src, type, 0, 0, 1);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(LCDBitmap_getMaskPlane(out), nullptr);
        for (int y = 0; y < 13; y++) EXPECT_EQ(runs(out, y), runs(src, y)) << type << " row " << y;
        LCDBitmap_free(out);
        LCDBitmap_free(src);
    }
}

TEST(LCDDither, FloydSteinbergSpreadsTheError)
{
    LCDBitmap* r = LCDBitmap_new(32, 32, 0);
    std::vector<uint8_t> grey(32 * 32, 128);
    LCDDither_floydSteinberg(r, grey.data(), 32, 32, 0, 0);
    // 128 -> white, error -63/16 = -3: the next byte gets -21 (107, black),
    // error 43/16 = 2: the third gets 142 (white).
    EXPECT_EQ(rawPixel(r, 0, 0), 1);
    EXPECT_EQ(rawPixel(r, 1, 0), 0);
    EXPECT_EQ(rawPixel(r, 2, 0), 1);
    // The shares of the error are rounded by integer division, so the density need not be exactly
    // one half. The band allows 410 to 613 white pixels out of 1024.
    int white = countPixels(r, 1);
    EXPECT_GT(white, 32 * 32 * 4 / 10);
    EXPECT_LT(white, 32 * 32 * 6 / 10);
    // A single byte for every pixel.
    uint8_t one = 127;
    // With both sizes of the grey data 0, the one byte is read for all pixels. Level 127 passes
    // the entries up to 125 and lights half of them.
    LCDDither_bayer8x8(r, &one, 0, 0, 0, 0);
    EXPECT_EQ(countPixels(r, 1), 32 * 32 / 2);
    LCDDither_atkinson(r, &one, 0, 0, 0, 0);
    EXPECT_EQ(one, 127);  // diffused over a copy
    LCDBitmap_free(r);
}

TEST(LCDFilter, FadeWithAlpha)
{
    std::mt19937 rng(5);
    LCDBitmap* src = randomBitmap(rng, 16, 8, false);
    LCDBitmap* same = LCDBitmap_fadeImage(src, kDitherTypeBayer8x8, 0, 0, 1);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(LCDBitmap_getMaskPlane(same), nullptr);
    for (int y = 0; y < 8; y++) EXPECT_EQ(runs(same, y), runs(src, y));
    LCDBitmap* half = LCDBitmap_fadeImage(src, kDitherTypeBayer8x8, 0, 0, 0.5f);
    ASSERT_NE(LCDBitmap_getMaskPlane(half), nullptr);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) {
            // Half alpha becomes a dithered mask: the entry of index 31 is 125 and passes, that of
            // index 32 is 129 and fails.
            EXPECT_EQ(rawMask(half, x, y), bayerIndex(8, x % 8, y % 8) <= 31 ? 1 : 0) << x << "," << y;
            // Pixels under clear mask bits keep their source value as well; only the mask carries
            // the fade.
            EXPECT_EQ(rawPixel(half, x, y), rawPixel(src, x, y));
        }
    // At alpha 0 the pixels come out black too, unlike at one half, where the source pixels stay
    // under the mask.
    LCDBitmap* none = LCDBitmap_fadeImage(src, kDitherTypeBayer8x8, 0, 0, 0);
    ASSERT_NE(LCDBitmap_getMaskPlane(none), nullptr);
    EXPECT_EQ(countPixels(none, 1), 0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) EXPECT_EQ(rawMask(none, x, y), 0);
    for (LCDBitmap* b : { src, same, half, none }) LCDBitmap_free(b);
}

TEST(LCDFilter, BoxBlurMatchesTheRules)
{
    std::mt19937 rng(11);
    // The fixed seed makes a failing round repeatable. Radius 0 and 0 passes are among the drawn
    // values, and there the twin returns the source pixels unchanged.
    for (int round = 0; round < 40; round++) {
        int w = 1 + (int)(rng() % 20), h = 1 + (int)(rng() % 20);
        LCDBitmap* src = randomBitmap(rng, w, h, false);
        src->leftMargin = (uint16_t)(rng() % 3);
        src->topMargin = (uint16_t)(rng() % 3);
        src->rightMargin = (uint16_t)(rng() % 3);
        int r = (int)(rng() % 4), passes = (int)(rng() % 3);
        int DW = LCDBitmap_getWidth(src), DH = LCDBitmap_getHeight(src);
        int ax = (int)(rng() % 5) - 3, ay = (int)(rng() % 5) - 3;
        // The arguments are min x, max x, min y, max y. The area starts at -3 to 1 and ends 0 to 4
        // past the drawn size, so it can cut into the image or reach beyond it.
        LCDIntRect area = LCDIntRect_make(ax, DW + (int)(rng() % 5), ay, DH + (int)(rng() % 5));
        LCDBitmap* out = LCDBitmap_boxBlur(src, r, passes, kDitherTypeNone, 0, 0, 1, area);
        ASSERT_NE(out, nullptr);
        int cw, ch;
        std::vector<int> want = twinBlur(src, r, passes, area, &cw, &ch);
        ASSERT_EQ(out->width, cw);
        ASSERT_EQ(out->height, ch);
        // The drawn size is that of the area however little of it has content; margins make up the
        // difference.
        EXPECT_EQ(LCDBitmap_getWidth(out), area.maxx - area.minx);
        EXPECT_EQ(LCDBitmap_getHeight(out), area.maxy - area.miny);
        // With area.minx = -3, a source margin of 2 and r = 1, the work area starts at 1, so the
        // new left margin is 1 + 3 = 4. When the blur reaches past the area, the margin is 0.
        int wx0 = std::max(area.minx, (int)src->leftMargin) - r;
        EXPECT_EQ(out->leftMargin, wx0 > area.minx ? wx0 - area.minx : 0);
        for (int y = 0; y < ch; y++)
            for (int x = 0; x < cw; x++)
                ASSERT_EQ(rawPixel(out, x, y), want[(size_t)y * cw + x])
                    << "round " << round << " at " << x << "," << y << " r " << r << " passes " << passes;
        LCDBitmap_free(out);
        LCDBitmap_free(src);
    }
}

TEST(LCDFilter, BoxBlurEdgesMasksAndInversion)
{
    // A radius past the work area (the area lies beside the content): all
    // zero, and the drawn box is still the area.
    LCDBitmap* src = LCDBitmap_new(4, 4, 0);
    LCDBitmap_erase(src, 1);
    // By the twin's formula the work area would run from 10 - 2 = 8 to 4 + 2 = 6, a negative
    // width. The source is all white, so a zero result shows that none of it was read into the
    // box.
    LCDBitmap* z = LCDBitmap_boxBlur(src, 2, 1, kDitherTypeNone, 0, 0, 1, LCDIntRect_make(10, 14, 0, 4));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(LCDBitmap_getWidth(z), 4);
    EXPECT_EQ(countPixels(z, 1), 0);
    LCDBitmap_free(z);

    // A masked source keeps a blurred mask; an unmasked one with alpha < 1 gets one.
    LCDBitmap* m = LCDBitmap_new(8, 8, 1);
    LCDBitmap_erase(m, 1);
    // Only the left half is made opaque. The checks use row 4, away from the top and bottom, so
    // the column step does not alter the values worked out along the row.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 4; x++) setRawMask(m, x, y, 1);
    LCDBitmap* bm = LCDBitmap_boxBlur(m, 1, 1, kDitherTypeNone, 0, 0, 1, LCDIntRect_make(0, 8, 0, 8));
    ASSERT_NE(LCDBitmap_getMaskPlane(bm), nullptr);
    EXPECT_EQ(rawMask(bm, 1, 4), 1);
    EXPECT_EQ(rawMask(bm, 4, 4), 0);  // (255 + 0 + 0) / 3
    EXPECT_EQ(rawMask(bm, 3, 4), 1);  // (255 + 255 + 0) / 3
    LCDBitmap* fa = LCDBitmap_boxBlur(src, 1, 1, kDitherTypeNone, 0, 0, 0.75f, LCDIntRect_make(0, 4, 0, 4));
    ASSERT_NE(LCDBitmap_getMaskPlane(fa), nullptr);
    EXPECT_EQ(rawMask(fa, 0, 0), 1);  // uniform 191 stays 191
    for (LCDBitmap* b : { bm, fa, m }) LCDBitmap_free(b);

    // Inverted sources swap the levels for newer games only.
    LCDBitmap* dark = LCDBitmap_new(4, 4, 0);
    // One pixel of 16 is set, so swapped levels count 15 white pixels and unswapped ones count 1.
    // The braces below end one version override before the next begins.
    setRawPixel(dark, 0, 0, 1);
    LCDBitmap_setInverted(dark, 1);
    {
        SDKVersion v(20100);
        LCDBitmap* o = LCDBitmap_fadeImage(dark, kDitherTypeNone, 0, 0, 1);
        EXPECT_EQ(countPixels(o, 1), 15);
        LCDBitmap_free(o);
    }
    {
        SDKVersion v(20000);
        LCDBitmap* o = LCDBitmap_fadeImage(dark, kDitherTypeNone, 0, 0, 1);
        EXPECT_EQ(countPixels(o, 1), 1);
        LCDBitmap_free(o);
    }
    LCDBitmap_free(dark);
    LCDBitmap_free(src);
}

TEST(LCDFilter, NullSourceIsReported)
{
    logged.clear();
    platform_setConsoleSink(captureLog);
    EXPECT_EQ(LCDBitmap_fadeImage(nullptr, 0, 0, 0, 1), nullptr);
    // The sink is removed before the checks, so nothing printed later ends up in the list.
    platform_setConsoleSink(nullptr);
    std::string all;
    for (const std::string& s : logged) all += s + "\n";
    size_t h = all.find("LCDBitmap_getHeight: non-NULL value required for argument 'bitmap'");
    size_t w = all.find("LCDBitmap_getWidth: non-NULL value required for argument 'bitmap'");
    size_t d = all.find("LCDBitmap_drawnRectAtPoint: non-NULL value required for argument 'bitmap'");
    // npos is the largest size_t. Once d is known to be found, the two comparisons also fail if h
    // or w is missing, so they check presence as well as order.
    ASSERT_NE(d, std::string::npos) << all;
    EXPECT_LT(h, w);
    EXPECT_LT(w, d);
}

TEST(LCDFilter, BlendCentresTheSmallerImage)
{
    LCDBitmap* small = LCDBitmap_new(10, 10, 0);
    LCDBitmap_erase(small, 1);
    LCDBitmap* big = LCDBitmap_new(20, 20, 0);
    // Weight 1 goes wholly to the first image, placed at (20 - 10) / 2 = 5. Outside it the mask is
    // clear, since the larger image has weight 0 there.
    LCDBitmap* all = LCDBitmap_blendImages(small, big, kDitherTypeNone, 0, 0, 1);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->width, 20);
    EXPECT_EQ(all->height, 20);
    ASSERT_NE(LCDBitmap_getMaskPlane(all), nullptr);
    for (int y = 0; y < 20; y++) {
        bool inside = y >= 5 && y < 15;
        EXPECT_EQ(runs(all, y), inside ? "5-14" : "") << y;
        for (int x = 0; x < 20; x++) EXPECT_EQ(rawMask(all, x, y), inside && x >= 5 && x < 15 ? 1 : 0);
    }
    // Half and half: white at 127 turns black; both opaque halves sum to 254.
    LCDBitmap* half = LCDBitmap_blendImages(small, big, kDitherTypeNone, 0, 0, 0.5f);
    EXPECT_EQ(countPixels(half, 1), 0);
    EXPECT_EQ(rawMask(half, 10, 10), 1);
    // Here only the larger image contributes, and its 127 alone stays below 128.
    EXPECT_EQ(rawMask(half, 1, 1), 0);
    // Same sizes without masks: no mask plane.
    LCDBitmap* other = LCDBitmap_new(10, 10, 0);
    LCDBitmap* plain = LCDBitmap_blendImages(small, other, kDitherTypeBayer8x8, 0, 0, 0.5f);
    EXPECT_EQ(LCDBitmap_getMaskPlane(plain), nullptr);
    // White at half weight gives 127 everywhere, which lights the cells with an index below 32.
    // These form a checkerboard, hence 50 of 100 pixels even though 10 is not a multiple of 8.
    EXPECT_EQ(countPixels(plain, 1), 50);
    for (LCDBitmap* b : { small, big, all, half, other, plain }) LCDBitmap_free(b);
    EXPECT_EQ(LCDBitmap_blendImages(nullptr, nullptr, 0, 0, 0, 1), nullptr);
}
