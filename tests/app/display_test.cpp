// Display conversion: orientation, scale shift, offsets and overlay blending.
#include "ByteBuffer.h"
#include "MainFrame.h"
#include "kit/DisplayConvert.h"
#include <gtest/gtest.h>
#include <vector>

using namespace VWX;

namespace {
constexpr uint32_t kWhite = PackColour(255, 255, 255, 255);
constexpr uint32_t kBlack = PackColour(0, 0, 0, 255);

struct Image {
    int w, h;
    std::vector<uint8_t> rgb, alpha;
    Image(int orientation) { OrientedDisplaySize(orientation, &w, &h); rgb.assign(3 * w * h, 7); alpha.assign(w * h, 7); }
    const uint8_t* px(int x, int y) const { return &rgb[3 * (y * w + x)]; }
    bool isWhite(int x, int y) const { return px(x, y)[0] == 255; }
};

std::vector<uint8_t> Rows() { return std::vector<uint8_t>(240 * kDisplayRowBytes, 0); }
void SetPixel(std::vector<uint8_t>& rows, int x, int y) { rows[y * kDisplayRowBytes + x / 8] |= uint8_t(0x80 >> (x & 7)); }
}

TEST(DisplayConvert, TopLeftPixelLandsWhereEachOrientationPutsIt)
{
    struct Case { int orientation, x, y; } cases[] = {
        {0, 0, 0}, {1, 239, 0}, {2, 399, 239}, {3, 0, 399},
    };
    auto rows = Rows();
    SetPixel(rows, 0, 0);
    for (const Case& c : cases) {
        Image img(c.orientation);
        RenderLCDToImage(img.rgb.data(), img.alpha.data(), c.orientation, rows.data(), kWhite, kBlack, 0, 0, 0, 52);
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
    RenderLCDToImage(img.rgb.data(), nullptr, 1, rows.data(), kWhite, kBlack, 0, 0, 0, 52);
    EXPECT_TRUE(img.isWhite(239 - 3, 10));
    Image img3(3);
    RenderLCDToImage(img3.rgb.data(), nullptr, 3, rows.data(), kWhite, kBlack, 0, 0, 0, 52);
    EXPECT_TRUE(img3.isWhite(3, 399 - 10));
}

TEST(DisplayConvert, ColoursAndAlphaPlane)
{
    auto rows = Rows();
    SetPixel(rows, 5, 0);
    Image img(0);
    const uint32_t light = PackColour(215, 212, 204, 255), dark = PackColour(50, 47, 41, 0);
    RenderLCDToImage(img.rgb.data(), img.alpha.data(), 0, rows.data(), light, dark, 0, 0, 0, 52);
    EXPECT_EQ(img.px(5, 0)[0], 215); EXPECT_EQ(img.px(5, 0)[1], 212); EXPECT_EQ(img.px(5, 0)[2], 204);
    EXPECT_EQ(img.alpha[5], 255);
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
    RenderLCDToImage(img.rgb.data(), nullptr, 0, rows.data(), kWhite, kBlack, 1, 0, 0, 52);
    EXPECT_TRUE(img.isWhite(0, 0)); EXPECT_TRUE(img.isWhite(1, 1));
    EXPECT_FALSE(img.isWhite(2, 0)); EXPECT_FALSE(img.isWhite(3, 1));
    EXPECT_TRUE(img.isWhite(399, 239));
}

TEST(DisplayConvert, OffsetsShowClearColourOutsideTheBuffer)
{
    auto rows = Rows();
    for (auto& b : rows) b = 0xFF;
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
    EXPECT_EQ(img.rgb[0], 7);
    EXPECT_EQ(img.alpha[0], 7);
}

TEST(DisplayConvert, BlendFollowsTheTruncatingFormula)
{
    // Update highlight (255, 136, 0, alpha 136) over white gives (253, 190, 118);
    // an opaque white overlay gives 254; a clear overlay pixel changes nothing.
    uint8_t dst[9] = {255, 255, 255, 0, 0, 0, 255, 255, 255};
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
    for (auto& b : rows) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    for (int orientation = 0; orientation < 4; ++orientation)
        for (int offY : {0, 7, -3}) {
            Image img(orientation);
            RenderLCDToImage(img.rgb.data(), img.alpha.data(), orientation, rows.data(), kWhite, PackColour(1, 2, 3, 4),
                             0, 0, offY, 52);
            for (int r = 0; r < 240; r += 7)
                for (int c = 0; c < 400; c += 3) {
                    const int y = r - offY;
                    const bool lit = y >= 0 && y < 240 && (rows[y * 52 + c / 8] & (0x80 >> (c & 7)));
                    int x = c, yy = r;
                    if (orientation == 1) { x = img.w - 1 - r; yy = c; }
                    if (orientation == 2) { x = img.w - 1 - c; yy = img.h - 1 - r; }
                    if (orientation == 3) { x = r; yy = img.h - 1 - c; }
                    ASSERT_EQ(img.isWhite(x, yy), lit) << orientation << " " << c << "," << r;
                    ASSERT_EQ(img.alpha[yy * img.w + x], lit ? 255 : 4);
                }
        }
}

// A device's screen dump is drawn upright in the two colours.
TEST(DisplayConvert, DeviceScreenDumpBecomesAnUprightImage)
{
    std::vector<uint8_t> dump(12000, 0);
    dump[0] = 0x80;
    dump[11999] = 0x01;
    ByteBuffer buffer(dump.data(), dump.size());
    const wxColour light(200, 210, 220), dark(10, 20, 30);
    const wxImage image = DeviceScreenToImage(buffer, light, dark);
    ASSERT_EQ(image.GetWidth(), 400);
    ASSERT_EQ(image.GetHeight(), 240);
    EXPECT_EQ(wxColour(image.GetRed(0, 0), image.GetGreen(0, 0), image.GetBlue(0, 0)), light);
    EXPECT_EQ(wxColour(image.GetRed(1, 0), image.GetGreen(1, 0), image.GetBlue(1, 0)), dark);
    EXPECT_EQ(wxColour(image.GetRed(0, 1), image.GetGreen(0, 1), image.GetBlue(0, 1)), dark);
    EXPECT_EQ(wxColour(image.GetRed(399, 239), image.GetGreen(399, 239), image.GetBlue(399, 239)), light);
    EXPECT_EQ(wxColour(image.GetRed(398, 239), image.GetGreen(398, 239), image.GetBlue(398, 239)), dark);
}
