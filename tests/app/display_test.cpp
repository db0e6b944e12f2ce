// Display conversion: orientation, scale shift, offsets and overlay blending.
#include "app/ByteBuffer.h"
#include "window/MainFrame.h"
#include "kit/DisplayConvert.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace VWX;

namespace {
// Checks the conversion of the 400 by 240 one-bit display picture into colour images in four
// orientations. Small tests place single pixels with SetPixel and look for them in an Image. The
// larger ones run random pictures through the faster routines and compare the results with a
// simple per-pixel rule or with a conversion of the whole picture. Frame sequences from
// ChangedFrame feed the change finder, whose rows and rectangles then drive the partial
// conversions. The random seeds are fixed, so a failing frame number can be reproduced.
constexpr uint32_t kWhite = PackColour(255, 255, 255, 255);
constexpr uint32_t kBlack = PackColour(0, 0, 0, 255);

// Both planes start filled with 7, which is neither kWhite nor kBlack, so a byte the conversion
// did not write can be recognised.
struct Image {
    int w, h;
    std::vector<uint8_t> rgb, alpha;
    // The size must be known before the planes are allocated: orientations 1 and 3 give 240 by
    // 400, the others 400 by 240.
    Image(int orientation) { OrientedDisplaySize(orientation, &w, &h); rgb.assign(3 * w * h, 7); alpha.assign(w * h, 7); }
    const uint8_t* px(int x, int y) const { return &rgb[3 * (y * w + x)]; }
    // Looks at the red byte alone, which is enough as long as the dark colour of the test has a
    // red value other than 255.
    bool isWhite(int x, int y) const { return px(x, y)[0] == 255; }
};

// Rows lie 52 bytes apart: 50 bytes hold the 400 pixels and the last two are padding.
std::vector<uint8_t> Rows() { return std::vector<uint8_t>(240 * kDisplayRowBytes, 0); }
// The leftmost pixel is the highest bit. For x = 10 the byte is 1 and the mask 0x80 >> 2 = 0x20.
// Bits are only ever set here, never cleared.
void SetPixel(std::vector<uint8_t>& rows, int x, int y) { rows[y * kDisplayRowBytes + x / 8] |= uint8_t(0x80 >> (x & 7)); }
}

TEST(DisplayConvert, TopLeftPixelLandsWhereEachOrientationPutsIt)
{
    // Each case gives the image corner where display pixel (0, 0) must land. The corner moves
    // clockwise as the orientation goes up.
    struct Case { int orientation, x, y; } cases[] = {
        {0, 0, 0}, {1, 239, 0}, {2, 399, 239}, {3, 0, 399},
    };
    auto rows = Rows();
    SetPixel(rows, 0, 0);
    for (const Case& c : cases) {
        Image img(c.orientation);
        RenderLCDToImage(img.rgb.data(), img.alpha.data(), c.orientation, rows.data(), kWhite, kBlack, 0, 0, 0, 52);
        // Counting the lit pixels of the whole image also catches a stray copy, which a look at
        // the expected corner alone would miss.
        int lit = 0;
        for (int y = 0; y < img.h; ++y)
            for (int x = 0; x < img.w; ++x)
                lit += img.isWhite(x, y);
        EXPECT_EQ(lit, 1) << "orientation " << c.orientation;
        EXPECT_TRUE(img.isWhite(c.x, c.y)) << "orientation " << c.orientation;
    }
}

TEST(DisplayConvert, QuarterTurnMapsColumnsToRows)
{
    // Display pixel (c=10, r=3): orientation 1 puts it at x = W-1-r, y = c.
    auto rows = Rows();
    SetPixel(rows, 10, 3);
    Image img(1);
    // The alpha plane is optional: a null pointer leaves it out.
    RenderLCDToImage(img.rgb.data(), nullptr, 1, rows.data(), kWhite, kBlack, 0, 0, 0, 52);
    EXPECT_TRUE(img.isWhite(239 - 3, 10));
    Image img3(3);
    RenderLCDToImage(img3.rgb.data(), nullptr, 3, rows.data(), kWhite, kBlack, 0, 0, 0, 52);
    // Orientation 3 puts column c and row r at x = r, y = 399 - c, so (10, 3) lands on (3, 389).
    EXPECT_TRUE(img3.isWhite(3, 399 - 10));
}

TEST(DisplayConvert, ColoursAndAlphaPlane)
{
    auto rows = Rows();
    SetPixel(rows, 5, 0);
    Image img(0);
    // The two colours have different alpha values, so the alpha plane must come from the colour
    // chosen for each pixel and not from a constant.
    const uint32_t light = PackColour(215, 212, 204, 255), dark = PackColour(50, 47, 41, 0);
    RenderLCDToImage(img.rgb.data(), img.alpha.data(), 0, rows.data(), light, dark, 0, 0, 0, 52);
    EXPECT_EQ(img.px(5, 0)[0], 215); EXPECT_EQ(img.px(5, 0)[1], 212); EXPECT_EQ(img.px(5, 0)[2], 204);
    EXPECT_EQ(img.alpha[5], 255);
    // Pixel 4 shares its byte with the lit pixel 5, so an error of one bit would show here.
    EXPECT_EQ(img.px(4, 0)[0], 50); EXPECT_EQ(img.px(4, 0)[1], 47); EXPECT_EQ(img.px(4, 0)[2], 41);
    EXPECT_EQ(img.alpha[4], 0);
}

TEST(DisplayConvert, ScaleShiftCoversTwoByTwoAndShowsTopLeftQuarter)
{
    auto rows = Rows();
    for (auto& b : rows) b = 0xFF;
    // Clear the sample (200, 120): outside what scale 2 shows, so no effect.
    rows[120 * 52 + 25] = 0x7F;
    SetPixel(rows, 0, 0);
    rows[0] &= 0xBF; // sample (1, 0) dark
    Image img(0);
    // A shift of 1 doubles each sample, so image pixel (x, y) shows sample (x / 2, y / 2) and only
    // samples up to (199, 119) are visible.
    RenderLCDToImage(img.rgb.data(), nullptr, 0, rows.data(), kWhite, kBlack, 1, 0, 0, 52);
    EXPECT_TRUE(img.isWhite(0, 0)); EXPECT_TRUE(img.isWhite(1, 1));
    // Image pixels 2 and 3 of the first two lines both come from the dark sample (1, 0).
    EXPECT_FALSE(img.isWhite(2, 0)); EXPECT_FALSE(img.isWhite(3, 1));
    // The last image pixel reads sample (199, 119), the diagonal neighbour of the cleared one. It
    // would be dark if the sampling went one step too far.
    EXPECT_TRUE(img.isWhite(399, 239));
}

TEST(DisplayConvert, OffsetsShowClearColourOutsideTheBuffer)
{
    auto rows = Rows();
    for (auto& b : rows) b = 0xFF;
    // Image pixel x shows sample x - offX. With offset 10, pixel 9 asks for sample -1 and stays
    // dark, while pixel 10 gets sample 0. With -10, pixel 389 gets sample 399 and pixel 390 is
    // past the end. The y cases work the same way.
    struct Case { int offX, offY, x, y; bool white; } cases[] = {
        {10, 0, 9, 0, false}, {10, 0, 10, 0, true}, {-10, 0, 390, 5, false}, {-10, 0, 389, 5, true},
        {0, 5, 0, 4, false}, {0, -5, 0, 235, false}, {0, -5, 0, 234, true},
    };
    for (const Case& c : cases) {
        Image img(0);
        RenderLCDToImage(img.rgb.data(), nullptr, 0, rows.data(), kWhite, kBlack, 0, c.offX, c.offY, 52);
        EXPECT_EQ(img.isWhite(c.x, c.y), c.white) << c.offX << "," << c.offY << " at " << c.x << "," << c.y;
    }
}

TEST(DisplayConvert, NullRowsLeaveTheImageUntouched)
{
    Image img(0);
    RenderLCDToImage(img.rgb.data(), img.alpha.data(), 0, nullptr, kWhite, kBlack, 0, 0, 0, 52);
    // Still the fill value from the Image constructor, so not even the dark colour was written.
    EXPECT_EQ(img.rgb[0], 7);
    EXPECT_EQ(img.alpha[0], 7);
}

TEST(DisplayConvert, BlendFollowsTheTruncatingFormula)
{
    // Update highlight (255, 136, 0, alpha 136) over white gives (253, 190, 118);
    // an opaque white overlay gives 254; a clear overlay pixel changes nothing.
    uint8_t dst[9] = {255, 255, 255, 0, 0, 0, 255, 255, 255};
    // Three pixels: part-transparent over white, opaque over black, and clear over white. The 9s
    // of the clear pixel must not show in the result.
    const uint8_t ov[9] = {255, 136, 0, 255, 255, 255, 9, 9, 9};
    const uint8_t oa[3] = {136, 255, 0};
    BlendImageOver(dst, ov, oa, 3);
    EXPECT_EQ(dst[0], 253); EXPECT_EQ(dst[1], 190); EXPECT_EQ(dst[2], 118);
    EXPECT_EQ(dst[3], 254); EXPECT_EQ(dst[4], 254); EXPECT_EQ(dst[5], 254);
    EXPECT_EQ(dst[6], 255); EXPECT_EQ(dst[7], 255); EXPECT_EQ(dst[8], 255);
}

TEST(DisplayConvert, FastPathMatchesThePlainSampleRule)
{
    // The byte-wise path (no shift, no x offset) against the per-sample rule.
    std::vector<uint8_t> rows(240 * 52);
    uint32_t seed = 12345;
    // A simple generator with a fixed seed. The shift takes the higher bits because the lowest
    // bits of such a generator repeat quickly.
    for (auto& b : rows) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    for (int orientation = 0; orientation < 4; ++orientation)
        for (int offY : {0, 7, -3}) {
            Image img(orientation);
            RenderLCDToImage(img.rgb.data(), img.alpha.data(), orientation, rows.data(), kWhite, PackColour(1, 2, 3, 4),
                             0, 0, offY, 52);
            // A grid is enough here. The column step of 3 shares no factor with 8, so all eight
            // bit positions in a byte are visited.
            for (int r = 0; r < 240; r += 7)
                for (int c = 0; c < 400; c += 3) {
                    // The row offset moves the picture down: with offY = 7, display row 0 asks for
                    // source row -7, which does not exist and must come out dark.
                    const int y = r - offY;
                    const bool lit = y >= 0 && y < 240 && (rows[y * 52 + c / 8] & (0x80 >> (c & 7)));
                    int x = c, yy = r;
                    // Turns display position (c, r) into image coordinates. The same three rules
                    // come back in the row painter test, and orientation 0 needs none.
                    if (orientation == 1) { x = img.w - 1 - r; yy = c; }
                    if (orientation == 2) { x = img.w - 1 - c; yy = img.h - 1 - r; }
                    if (orientation == 3) { x = r; yy = img.h - 1 - c; }
                    ASSERT_EQ(img.isWhite(x, yy), lit) << orientation << " " << c << "," << r;
                    // The 4 is the alpha of the dark colour passed above, so rows outside the
                    // source must get the dark alpha as well.
                    ASSERT_EQ(img.alpha[yy * img.w + x], lit ? 255 : 4);
                }
        }
}

namespace {
// Seeded frames for the change finder: the last frame with a few changes
// of the kinds games make (moved blocks, single pixels, whole rows, a full
// flip, nothing at all).
std::vector<uint8_t> ChangedFrame(const std::vector<uint8_t>& last, std::mt19937& random)
{
    std::vector<uint8_t> next = last;
    // Flips by exclusive or, so a pixel hit twice in one frame is back at its old value.
    const auto flip = [&](int x, int y) { next[y * kDisplayRowBytes + x / 8] ^= uint8_t(0x80 >> (x & 7)); };
    // Of six equally likely draws, 0 gives an unchanged frame, 1 a full flip, 2 some whole rows
    // and the other three scattered blocks.
    switch (random() % 6) {
    case 0: break; // unchanged
    case 1:
        // The padding bytes are inverted as well, but since every pixel changes here, padding is
        // never the only difference.
        for (auto& b : next)
            b = uint8_t(~b);
        break;
    case 2:
        // One to four neighbouring rows from a random start, cut off at the bottom of the display.
        for (int r = int(random() % 240), n = 1 + int(random() % 4); n-- > 0 && r < 240; ++r)
            for (int x = 0; x < 400; ++x)
                flip(x, r);
        break;
    default:
        // One to thirty blocks that may overlap, and overlaps cancel out. That is why the tests
        // compare the two frames rather than trust a list of the blocks drawn.
        for (int n = 1 + int(random() % 30); n-- > 0;) {
            const int x = int(random() % 400), y = int(random() % 240);
            // Width and height are each 1 in a third of the draws, otherwise 1 to 24. This gives
            // single pixels and thin lines besides blocks.
            const int w = random() % 3 == 0 ? 1 : 1 + int(random() % 24), h = random() % 3 == 0 ? 1 : 1 + int(random() % 24);
            // Blocks near the right or bottom edge are clipped, so no flip reaches into the
            // padding or past the last row.
            for (int yy = y; yy < std::min(240, y + h); ++yy)
                for (int xx = x; xx < std::min(400, x + w); ++xx)
                    flip(xx, yy);
        }
    }
    return next;
}

bool Bit(const std::vector<uint8_t>& rows, int x, int y) { return rows[y * kDisplayRowBytes + x / 8] & (0x80 >> (x & 7)); }
} // namespace

TEST(DisplayConvert, ChangedRectsHoldEveryChangedPixelAndEndOnChangedPixels)
{
    std::mt19937 random(22);
    std::vector<uint8_t> last(240 * kDisplayRowBytes);
    for (auto& b : last)
        b = uint8_t(random());
    for (int frame = 0; frame < 300; ++frame) {
        const std::vector<uint8_t> next = ChangedFrame(last, random);
        // The limit of 3 is often below the number of separate changes, so the finder has to cover
        // several of them with one rectangle. The limit of 16 fills the array at most.
        for (int maxRects : {16, 3}) {
            DisplayRect rects[16];
            bool rowChanged[240];
            const int n = ChangedDisplayRects(last.data(), next.data(), kDisplayRowBytes, rects, maxRects, rowChanged);
            ASSERT_LE(n, maxRects);
            // The plain rule, pixel by pixel: every changed pixel is in a rectangle.
            bool any = false;
            for (int y = 0; y < 240; ++y) {
                bool rowAny = false;
                for (int x = 0; x < 400; ++x) {
                    if (Bit(last, x, y) == Bit(next, x, y))
                        continue;
                    rowAny = any = true;
                    bool inside = false;
                    // Rectangles are half open: x + w and y + h are the first column and row
                    // outside.
                    for (int i = 0; i < n && !inside; ++i)
                        inside = x >= rects[i].x && x < rects[i].x + rects[i].w && y >= rects[i].y && y < rects[i].y + rects[i].h;
                    ASSERT_TRUE(inside) << "frame " << frame << " pixel " << x << "," << y;
                }
                // The row flags must be exact both ways: a missed row would leave old pixels
                // behind, and an extra one fails here too.
                ASSERT_EQ(rowChanged[y], rowAny) << "frame " << frame << " row " << y;
            }
            // An unchanged frame must give no rectangles at all, not an empty one.
            ASSERT_EQ(n > 0, any) << "frame " << frame;
            // No rectangle reaches past a changed pixel on any of its four edges.
            for (int i = 0; i < n; ++i) {
                const DisplayRect& q = rects[i];
                ASSERT_GT(q.w, 0);
                ASSERT_GT(q.h, 0);
                // Holding every change is not enough, as one rectangle over the whole display
                // would do that. Requiring a changed pixel on each edge means no rectangle can be
                // shrunk from any side without losing one.
                bool edge[4] = {};
                for (int y = q.y; y < q.y + q.h; ++y)
                    for (int x = q.x; x < q.x + q.w; ++x)
                        if (Bit(last, x, y) != Bit(next, x, y)) {
                            edge[0] |= x == q.x;
                            edge[1] |= x == q.x + q.w - 1;
                            edge[2] |= y == q.y;
                            edge[3] |= y == q.y + q.h - 1;
                        }
                ASSERT_TRUE(edge[0] && edge[1] && edge[2] && edge[3]) << "frame " << frame << " rect " << i;
            }
        }
        // Frames build on each other, so later rounds start from pictures already altered many
        // times.
        last = next;
    }
}

TEST(DisplayConvert, ChangedRowsOverTheLastPictureGiveTheWholePicture)
{
    // The partial conversions (changed rows only, or the bytes under the
    // changed rectangles only, over the last frame's image) against
    // converting the whole frame, in every orientation; the changed
    // rectangles, turned, hold every image pixel that differs.
    std::mt19937 random(2022);
    for (int orientation = 0; orientation < 4; ++orientation) {
        std::vector<uint8_t> last(240 * kDisplayRowBytes);
        for (auto& b : last)
            b = uint8_t(random());
        const uint32_t light = PackColour(uint8_t(random()), uint8_t(random()), uint8_t(random()), 255);
        const uint32_t dark = PackColour(uint8_t(random()), uint8_t(random()), uint8_t(random()), 255);
        // partial is carried from frame to frame, so a pixel missed once stays wrong and shows up
        // in a later comparison. byRects starts afresh from the last picture each time.
        Image partial(orientation), before(orientation), byRects(orientation);
        DisplayRowPainter painter;
        // The row-wise updates need a complete picture to start from, so the first frame is
        // converted whole.
        RenderLCDToImage(partial.rgb.data(), nullptr, orientation, last.data(), light, dark, 0, 0, 0, kDisplayRowBytes);
        for (int frame = 0; frame < 40; ++frame) {
            const std::vector<uint8_t> next = ChangedFrame(last, random);
            DisplayRect rects[16];
            bool rowChanged[240];
            const int n = ChangedDisplayRects(last.data(), next.data(), kDisplayRowBytes, rects, 16, rowChanged);
            // Must be copied before the rows are painted: it serves as the base for byRects and as
            // the old picture in the pixel comparison below.
            before.rgb = partial.rgb;
            for (int r = 0; r < 240; ++r)
                if (rowChanged[r])
                    RenderLCDRowsToImage(partial.rgb.data(), nullptr, orientation, next.data(), light, dark, 0, 0, 0,
                                         kDisplayRowBytes, r, r + 1);
            // The window's way: the bytes under each rectangle alone, through the table.
            byRects.rgb = before.rgb;
            painter.SetColours(light, dark);
            // The painter works in whole bytes, so the left edge is rounded down and the right
            // edge up. For x = 10 and w = 7, pixels 10 to 16 give bytes 1 up to but not including
            // 3, which covers pixels 8 to 23. The extra pixels are unchanged, so repainting them
            // does no harm.
            for (int i = 0; i < n; ++i)
                painter.RenderRows(byRects.rgb.data(), orientation, next.data(), kDisplayRowBytes, rects[i].y,
                                   rects[i].y + rects[i].h, rects[i].x / 8, (rects[i].x + rects[i].w + 7) / 8);
            Image whole(orientation);
            RenderLCDToImage(whole.rgb.data(), nullptr, orientation, next.data(), light, dark, 0, 0, 0, kDisplayRowBytes);
            ASSERT_EQ(partial.rgb, whole.rgb) << "orientation " << orientation << " frame " << frame;
            ASSERT_EQ(byRects.rgb, whole.rgb) << "orientation " << orientation << " frame " << frame;
            for (int y = 0; y < whole.h; ++y)
                for (int x = 0; x < whole.w; ++x) {
                    // A pixel with the same three bytes in both pictures needs no repaint, so it
                    // may lie outside the rectangles.
                    if (std::equal(before.px(x, y), before.px(x, y) + 3, whole.px(x, y)))
                        continue;
                    bool inside = false;
                    for (int i = 0; i < n && !inside; ++i) {
                        // The rectangles are in display coordinates and have to be turned before
                        // they can be compared with image positions.
                        const DisplayRect q = OrientedDisplayRect(orientation, rects[i]);
                        inside = x >= q.x && x < q.x + q.w && y >= q.y && y < q.y + q.h;
                    }
                    ASSERT_TRUE(inside) << "orientation " << orientation << " frame " << frame << " at " << x << "," << y;
                }
            last = next;
        }
    }
}

// The table painter against the plain conversion: every orientation, new
// colours between calls (the table is made again), whole pictures, single
// rows and parts of rows over a picture of other colours.
TEST(DisplayConvert, RowPainterMatchesThePlainConversion)
{
    std::mt19937 random(66);
    std::vector<uint8_t> rows(240 * kDisplayRowBytes);
    DisplayRowPainter painter;
    uint32_t light = 0, dark = 0;
    // Orientation follows round % 4 and the colour choice round % 3, so twelve rounds meet each
    // pairing of the two exactly once.
    for (int round = 0; round < 12; ++round) {
        for (auto& b : rows)
            b = uint8_t(random());
        const int orientation = round % 4;
        // Round 0 is not such a round, so real colours are set before a table is first kept, in
        // round 2.
        const bool sameColours = round % 3 == 2; // the table is kept
        if (!sameColours) {
            light = PackColour(uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random()));
            dark = PackColour(uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random()));
        }
        // The last two spans reach over the edges and must be clipped: -3 to 5 paints rows 0 to 4,
        // and 200 to 260 stops after row 239.
        const struct { int first, end; } spans[] = {{0, 240}, {0, 1}, {239, 240}, {117, 118}, {-3, 5}, {200, 260}};
        for (const auto& span : spans) {
            SCOPED_TRACE(testing::Message() << "round " << round << " rows " << span.first << ".." << span.end);
            Image plain(orientation), table(orientation);
            // Both images start with the same random bytes, so the comparison also fails if either
            // routine touches a pixel outside the span.
            for (size_t i = 0; i < plain.rgb.size(); ++i)
                plain.rgb[i] = table.rgb[i] = uint8_t(random());
            RenderLCDRowsToImage(plain.rgb.data(), nullptr, orientation, rows.data(), light, dark, 0, 0, 0,
                                 kDisplayRowBytes, span.first, span.end);
            painter.SetColours(light, dark);
            painter.RenderRows(table.rgb.data(), orientation, rows.data(), kDisplayRowBytes, span.first, span.end);
            ASSERT_EQ(plain.rgb, table.rgb);
        }
        // Part of each row: the pixels of those bytes take the plain rule's
        // colours, every other pixel keeps its bytes.
        const struct { int first, end, firstByte, endByte; } parts[] = {
            {0, 240, 0, 1}, {0, 240, 49, 50}, {30, 61, 7, 19}, {239, 240, 0, 50}, {5, 6, 20, 21}, {100, 140, -2, 3},
            {100, 140, 45, 60}};
        for (const auto& part : parts) {
            SCOPED_TRACE(testing::Message() << "round " << round << " rows " << part.first << ".." << part.end
                                            << " bytes " << part.firstByte << ".." << part.endByte);
            // whole holds the plain conversion of the complete picture and is the source of the
            // expected colours.
            Image whole(orientation), table(orientation);
            for (auto& v : table.rgb)
                v = uint8_t(random());
            // Copied before painting, so pixels outside the part are expected to keep these random
            // bytes.
            std::vector<uint8_t> expected = table.rgb;
            RenderLCDToImage(whole.rgb.data(), nullptr, orientation, rows.data(), light, dark, 0, 0, 0, kDisplayRowBytes);
            // Clips the part as the painter must, then goes from bytes to pixels: byte 49 covers
            // columns 392 to 399, and a range of -2 to 3 leaves columns 0 to 23.
            for (int r = std::max(0, part.first); r < std::min(240, part.end); ++r)
                for (int c = 8 * std::max(0, part.firstByte); c < 8 * std::min(50, part.endByte); ++c) {
                    int x = c, y = r;
                    if (orientation == 1) { x = whole.w - 1 - r; y = c; }
                    if (orientation == 2) { x = whole.w - 1 - c; y = whole.h - 1 - r; }
                    if (orientation == 3) { x = r; y = whole.h - 1 - c; }
                    std::copy(whole.px(x, y), whole.px(x, y) + 3, expected.begin() + 3 * (y * whole.w + x));
                }
            painter.SetColours(light, dark);
            painter.RenderRows(table.rgb.data(), orientation, rows.data(), kDisplayRowBytes, part.first, part.end,
                               part.firstByte, part.endByte);
            ASSERT_EQ(table.rgb, expected);
        }
    }
}

// A device's screen dump is drawn upright in the two colours.
TEST(DisplayConvert, DeviceScreenDumpBecomesAnUprightImage)
{
    // 240 rows of 50 bytes make 12000: a dump has no padding, unlike the 52-byte rows used above.
    std::vector<uint8_t> dump(12000, 0);
    dump[0] = 0x80;
    // The lowest bit of the last byte is the rightmost pixel of the last row, (399, 239).
    dump[11999] = 0x01;
    ByteBuffer buffer(dump.data(), dump.size());
    const wxColour light(200, 210, 220), dark(10, 20, 30);
    const wxImage image = DeviceScreenToImage(buffer, light, dark);
    ASSERT_EQ(image.GetWidth(), 400);
    ASSERT_EQ(image.GetHeight(), 240);
    EXPECT_EQ(wxColour(image.GetRed(0, 0), image.GetGreen(0, 0), image.GetBlue(0, 0)), light);
    // With the bit order reversed, 0x80 would light column 7 instead of column 0. The lit corners
    // and their dark neighbours together fix both the order and the position.
    EXPECT_EQ(wxColour(image.GetRed(1, 0), image.GetGreen(1, 0), image.GetBlue(1, 0)), dark);
    EXPECT_EQ(wxColour(image.GetRed(0, 1), image.GetGreen(0, 1), image.GetBlue(0, 1)), dark);
    EXPECT_EQ(wxColour(image.GetRed(399, 239), image.GetGreen(399, 239), image.GetBlue(399, 239)), light);
    EXPECT_EQ(wxColour(image.GetRed(398, 239), image.GetGreen(398, 239), image.GetBlue(398, 239)), dark);
}
