// vantorix.display from a running game: scale, mosaic, offset, inversion
// and flipping as the display rows show them, the refresh rate, loading a
// full-screen image, and a scale outside 1..8 that must stay inside its
// two-bit field of the display word.
#include <gtest/gtest.h>

#include <string>

#include "foundation/asset_reader.h"
#include "graphics/bitmap_file.h"
#include "gfx_test_support.h"

namespace {

// Launches a small game and drives it with Lua snippets, then checks the outcome from two sides:
// the values that the Lua getters hand back, and the pixels that reach the display. Each test
// calls start() before it runs any Lua. Where a test looks at pixels after changing scale,
// inversion or flipping, copyRows(true) has to come between the change and pixel(), which reads 0
// for black and 1 for white. Results of eval() are compared as text, so numbers appear as Lua
// prints them.
class Display : public lht::GfxGame {};

TEST_F(Display, ScaleSetsTheDrawableSize)
{
    start();
    // A scale that is no power of two drops to the one below, so 3 acts and reads back as 2, and 0
    // counts as 1. The drawable size is 400 x 240 divided by that result: 4 gives 100 x 60.
    struct Case {
        const char* scale;
        const char* size;
        const char* reported;
    } cases[] = {{"2", "200,120", "2"}, {"3", "200,120", "2"}, {"4", "100,60", "4"},
                 {"8", "50,30", "8"},   {"1", "400,240", "1"}, {"0", "400,240", "1"}};
    for (const Case& c : cases) {
        run(std::string("vantorix.display.setScale(") + c.scale + ")");
        EXPECT_EQ(eval("vantorix.display.getWidth() .. ',' .. vantorix.display.getHeight()"), c.size) << c.scale;
        EXPECT_EQ(eval("table.concat({vantorix.display.getSize()}, ',')"), c.size) << c.scale;
        EXPECT_EQ(eval("vantorix.display.getScale()"), c.reported) << c.scale;
    }
    run("vantorix.display.setScale(2)");
    EXPECT_EQ(eval("tostring(vantorix.display.getRect())"), "(0.0, 0.0, 200.0, 120.0)");
    // One drawn pixel shows as a 2 x 2 block.
    run("vantorix.graphics.fillRect(0, 0, 1, 1)");
    rt->copyRows(true);
    EXPECT_EQ(rt->pixel(0, 0), 0);
    EXPECT_EQ(rt->pixel(1, 1), 0);
    // Column 2 is the first one past the doubled pixel, so it must still be white.
    EXPECT_EQ(rt->pixel(2, 0), 1);
    run("vantorix.display.setScale(1)");
}

// Scales above 8 and negative ones (read as unsigned) are bounded at 8; the
// mosaic and offset beside the scale keep their values, and offsets stay
// masked to their own fields (600 still stores -424).
TEST_F(Display, ScaleOutsideItsRangeKeepsTheRestOfTheDisplayWord)
{
    start();
    // 600 does not fit the x field and wraps by 1024: 600 - 1024 = -424. The -3 fits and comes
    // back unchanged.
    run("vantorix.display.setMosaic(1, 2) vantorix.display.setOffset(600, -3)");
    EXPECT_EQ(eval("table.concat({vantorix.display.getOffset()}, ',')"), "-424,-3");
    // 16 would need exponent 4, one more than two bits can hold. 4294967296 is 2^32, whose low 32
    // bits are all zero: cut to 32 bits before the bound, it would read back as 1 and not 8.
    for (const char* scale : {"16", "9", "-1", "-16", "4294967296"}) {
        run(std::string("vantorix.display.setScale(") + scale + ")");
        EXPECT_EQ(eval("vantorix.display.getScale()"), "8") << scale;
        EXPECT_EQ(eval("table.concat({vantorix.display.getMosaic()}, ',')"), "1,2") << scale;
        EXPECT_EQ(eval("table.concat({vantorix.display.getOffset()}, ',')"), "-424,-3") << scale;
        // Nothing in this test turns inversion on, so true here would point to scale bits spilling
        // out of their field.
        EXPECT_EQ(eval("vantorix.display.getInverted()"), "false") << scale;
    }
    run("vantorix.display.setScale(1) vantorix.display.setMosaic(0) vantorix.display.setOffset(0, 0)");
}

TEST_F(Display, MosaicOffsetInversionAndFlip)
{
    start();
    // A single argument sets both axes; two arguments set them separately.
    run("vantorix.display.setMosaic(2)");
    EXPECT_EQ(eval("table.concat({vantorix.display.getMosaic()}, ',')"), "2,2");
    run("vantorix.display.setMosaic(3, 1)");
    EXPECT_EQ(eval("table.concat({vantorix.display.getMosaic()}, ',')"), "3,1");
    run("vantorix.display.setMosaic(0)");
    run("vantorix.display.setOffset(-5, 3)");
    EXPECT_EQ(eval("table.concat({vantorix.display.getOffset()}, ',')"), "-5,3");
    run("vantorix.display.setOffset(0, 0)");

    for (const char* on : {"1", "true"}) {
        run(std::string("vantorix.display.setInverted(") + on + ")");
        EXPECT_EQ(eval("vantorix.display.getInverted()"), "true") << on;
        rt->copyRows(true);
        EXPECT_EQ(rt->pixel(100, 100), 0) << on;  // white shows black
        // Inversion has to be off again before the next pass, or that pass could succeed on the
        // value left by this one.
        run("vantorix.display.setInverted(false)");
    }
    // Only 1 and true were seen to switch inversion on above; another number such as 2 leaves it
    // off.
    run("vantorix.display.setInverted(2)");
    EXPECT_EQ(eval("vantorix.display.getInverted()"), "false");

    // Flipping in x mirrors the column within 400 pixels, so column 0 shows at 399 - 0 = 399 in
    // the same row.
    run("vantorix.graphics.fillRect(0, 0, 1, 1) vantorix.display.setFlipped(true, false)");
    rt->copyRows(true);
    EXPECT_EQ(rt->pixel(399, 0), 0);
    EXPECT_EQ(rt->pixel(0, 0), 1);
    // The pixel returns to column 0 without being drawn again: flipping changes the rows shown,
    // not the frame's contents.
    run("vantorix.display.setFlipped(false, false)");
    rt->copyRows(true);
    EXPECT_EQ(rt->pixel(0, 0), 0);
}

TEST_F(Display, RefreshRateIsBounded)
{
    start();
    run("vantorix.display.setRefreshRate(60)");
    EXPECT_EQ(eval("vantorix.display.getRefreshRate()"), "50.0");
    // A negative rate is not clamped to the nearest bound but reads back as 30.
    run("vantorix.display.setRefreshRate(-1)");
    EXPECT_EQ(eval("vantorix.display.getRefreshRate()"), "30.0");
}

TEST_F(Display, LoadImageReplacesTheScreenOrRefusesAnotherShape)
{
    start();
    run("vantorix.graphics.fillRect(0, 0, 50, 50)");
    // The frame is saved while it holds the 50 x 50 square, that is 2500 black pixels, which the
    // load below must bring back.
    ASSERT_EQ(vx_saveBitmap(LCD_getFrame()->bitmap, "screen.vxi", 0), 1);
    LCDBitmap* small = LCDBitmap_new(200, 120, 0);
    ASSERT_EQ(vx_saveBitmap(small, "small.vxi", 0), 1);
    LCDBitmap_free(small);
    clearScreen();
    // With the screen empty first, the 2500 pixels counted after the load can only have come from
    // the file.
    EXPECT_EQ(black(), 0);
    EXPECT_EQ(eval("vantorix.display.loadImage('screen.vxi')"), "true");
    EXPECT_EQ(black(), 2500);
    // A file of another shape raises a Lua error, while a missing file merely returns false.
    EXPECT_NE(error("vantorix.display.loadImage('small.vxi')").find("loaded file properties don't match framebuffer's"),
              std::string::npos);
    EXPECT_EQ(LCD_getFrame()->bitmap->width, 400);  // the header is the frame's own again
    // 400 one-bit pixels take 50 bytes, and the row is padded to 52, a multiple of four.
    EXPECT_EQ(LCD_getFrame()->bitmap->rowbytes, 52);
    EXPECT_EQ(eval("vantorix.display.loadImage('missing.vxi')"), "false");
}

}  // namespace
