// Image and image-table objects from a running game: creation and its
// errors, sizes with padding, sampling, masks, drawing with flips, source
// rects, scaling and transforms, effects, and the image table's grid
// (including tables with no cells across, which must not divide by zero).
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gfx_test_support.h"
#include "foundation/asset_reader.h"
#include "graphics/bitmap_file.h"
#include "luahost/lua_graphics_internal.h"

namespace {

// The fixture adds nothing of its own and gives the image tests their suite name. Each test calls
// start() before anything else, since run, eval, error and L() all work on the running game.
class Image : public lht::GfxGame {};

TEST_F(Image, NewChecksSizesAndColours)
{
    start();
    // Messages are matched with find, so text that Lua puts in front of them, such as the chunk
    // position, does not matter.
    EXPECT_NE(error("vantorix.graphics.image.new(10, 0)").find("invalid bitmap size: 10 x 0"), std::string::npos);
    EXPECT_NE(error("vantorix.graphics.image.new(5, 5, 3)")
                  .find("background color must be kColorClear, kColorBlack, or kColorWhite"),
              std::string::npos);
    EXPECT_NE(error("vantorix.graphics.image.new(true)")
                  .find("vantorix.graphics.image.new() expects a dimensions argument"),
              std::string::npos);
    // The byte count is part of the expected text: 70000 pixels take 8750 bytes a row, 70000 rows
    // make 612500000, twice that is 1225000000, and the message carries 18 bytes more. A change to
    // the bitmap's memory layout changes this number.
    EXPECT_NE(error("vantorix.graphics.image.new(70000, 70000)").find("malloc(1225000018) failed: out of memory"),
              std::string::npos);
    // Only the tail of the message is matched here, so the byte count printed for such a size is
    // left open.
    EXPECT_NE(error("vantorix.graphics.image.new(2e9, 2e9)").find("failed: out of memory"), std::string::npos);
    // A byte count at the top of the integers: no wrap when the header is added.
    EXPECT_NE(error("vantorix.graphics.image.new(0x7FFFFFFF)").find("failed: out of memory"), std::string::npos);
    // w and b name a colour and c does not, which the samples below tell apart: 1 is white, 0 is
    // black and 2 is clear.
    run("w = vantorix.graphics.image.new(20, 20, vantorix.graphics.kColorWhite) c = vantorix.graphics.image.new(20, "
        "20) b = vantorix.graphics.image.new(3, 2, vantorix.graphics.kColorBlack)");
    EXPECT_EQ(eval("w:hasMask()"), "false");
    EXPECT_EQ(eval("w:sample(0, 0)"), "1");
    EXPECT_EQ(eval("c:sample(0, 0)"), "2");
    // Coordinates start at 0, so (2, 1) is the last pixel of the 3 by 2 image.
    EXPECT_EQ(eval("b:sample(2, 1)"), "0");
    EXPECT_EQ(eval("w:sample(20, 0)"), "2");  // the edge counts, as outside
    EXPECT_EQ(eval("w:sample(21, 0)"), "nil");
    EXPECT_EQ(eval("w:sample(-1, 0)"), "nil");
    EXPECT_EQ(eval("table.concat({b:getSize()}, ',') .. ' ' .. b.width .. ' ' .. b.h .. ' ' .. b['']"), "3,2 3 2 3");
    // A path that cannot be loaded is no Lua error, unlike the bad arguments above: the call
    // returns nil and a message as its second result.
    EXPECT_EQ(eval("vantorix.graphics.image.new('/no/such/image')"), "nil");
    EXPECT_EQ(eval("type(select(2, vantorix.graphics.image.new('/no/such/image')))"), "string");
}

TEST_F(Image, PaddingCountsInTheSizes)
{
    start();
    // The pixels are 5 by 4 and the margins add 3 across and 1 down, so Lua must see 8 by 5 from
    // getSize and from the width field alike.
    LCDBitmap* b = LCDBitmap_newWithMargins(nullptr, nullptr, 5, 4, 1, 3, 0, 0, 1);
    ASSERT_NE(b, nullptr);
    // The bitmap made in C goes to Lua as an image object together with its size. lua_setglobal
    // then pops it, which leaves the stack as it was.
    lua_pushImage(L(), b, LCDBitmap_size(b));
    lua_setglobal(L(), "padded");
    EXPECT_EQ(eval("table.concat({padded:getSize()}, ',') .. ' ' .. padded.width"), "8,5 8");
}

TEST_F(Image, MasksAndClear)
{
    start();
    run("i = vantorix.graphics.image.new(8, 8, vantorix.graphics.kColorWhite)");
    // Clearing to the clear colour has to give the image a mask. The next line checks both at
    // once: had hasMask() been false, the expression would read false and not 2.
    run("i:clear(vantorix.graphics.kColorClear)");
    EXPECT_EQ(eval("i:hasMask() and i:sample(3, 3)"), "2");
    run("i:clear(vantorix.graphics.kColorBlack)");
    EXPECT_EQ(eval("i:sample(3, 3)"), "0");
    run("m = i:getMaskImage()");
    EXPECT_EQ(eval("m:sample(1, 1)"), "1");  // opaque mask reads white
    // clearMask makes the pixels transparent but keeps the mask, while removeMask below drops it,
    // after which there is no mask image to get.
    run("i:clearMask() ");
    EXPECT_EQ(eval("i:sample(1, 1)"), "2");
    run("i:removeMask()");
    EXPECT_EQ(eval("i:hasMask()"), "false");
    EXPECT_EQ(eval("i:getMaskImage()"), "nil");
    // With false the new mask starts out transparent, so every pixel reads clear until another
    // mask is set.
    run("i:addMask(false)");
    EXPECT_EQ(eval("i:sample(0, 0)"), "2");
    EXPECT_NE(error("i:setMaskImage(vantorix.graphics.image.new(4, 4))")
                  .find("Error adding mask. The mask image should be the same size as the destination image."),
              std::string::npos);
    // A white mask of the right size makes the image opaque again. The sample then reads 0,
    // because the black from the earlier clear stayed in the pixels through all the mask changes.
    run("i:setMaskImage(vantorix.graphics.image.new(8, 8, vantorix.graphics.kColorWhite))");
    EXPECT_EQ(eval("i:sample(0, 0)"), "0");
}

TEST_F(Image, DrawingHonoursFlipsSourceRectsAndModes)
{
    start();
    // Left half black, right half white, fully opaque.
    run("img = vantorix.graphics.image.new(8, 4, vantorix.graphics.kColorWhite) "
        "vantorix.graphics.pushContext(img) vantorix.graphics.fillRect(0, 0, 4, 4) vantorix.graphics.popContext()");
    EXPECT_EQ(black(), 0);  // drawn into the image, not the screen
    run("img:draw(10, 10)");
    EXPECT_EQ(px(10, 10), 0);
    EXPECT_EQ(px(14, 10), 1);
    // Just the 4 by 4 left half counts. The white half cannot be told from the white screen, so
    // the px checks above settle where it lies.
    EXPECT_EQ(blackIn(0, 0, 400, 240), 16);
    clearScreen();
    // A point object stands for x and y, so the flip moves up to the second argument. Mirrored,
    // the image has white in columns 10 to 13 and black in 14 to 17.
    run("img:draw(vantorix.geometry.point.new(10.7, 10), vantorix.graphics.kImageFlippedX)");
    EXPECT_EQ(px(10, 10), 1);  // floor of 10.7, mirrored
    EXPECT_EQ(px(14, 10), 0);
    clearScreen();
    // Negative flips draw as their two low bits (each of these mirrors x).
    for (const char* flip : {"-1", "-3", "math.mininteger + 1"}) {
        // The low bits of -1 are 11, a flip both ways, and those of -3 and math.mininteger + 1 are
        // 01, a flip in x alone. All rows of the image are alike, so the extra flip in y does not
        // show and one set of checks serves all three.
        run(std::string("img:draw(10, 10, ") + flip + ")");
        EXPECT_EQ(px(10, 10), 1) << flip;
        EXPECT_EQ(px(14, 10), 0) << flip;
        EXPECT_EQ(black(), 16) << flip;
        clearScreen();
    }
    // Columns 0 and 1 black: the source rect takes columns 0..3, and with a
    // flip it shows that part mirrored (white, white, black, black).
    run("q = vantorix.graphics.image.new(8, 4, vantorix.graphics.kColorWhite) "
        "vantorix.graphics.pushContext(q) vantorix.graphics.fillRect(0, 0, 2, 4) vantorix.graphics.popContext() "
        "q:draw(40, 0, 'flipX', 0, 0, 4, 4)");
    // Two black columns of four rows make 8. Had the whole image been mirrored before the rect was
    // cut, columns 0 to 3 would be white and the count 0.
    EXPECT_EQ(black(), 8);
    EXPECT_EQ(px(41, 0), 1);
    EXPECT_EQ(px(42, 0), 0);
    EXPECT_EQ(px(43, 3), 0);
    clearScreen();
    // The offset of 100 is in force during the draw, yet the image must land at 40. It is set back
    // in the same chunk so that later draws are not shifted.
    run("vantorix.graphics.setDrawOffset(100, 0) q:drawIgnoringOffset(40, 0, 0, 0, 0, 4, 4) "
        "vantorix.graphics.setDrawOffset(0, 0)");
    EXPECT_EQ(px(40, 0), 0);
    EXPECT_EQ(px(42, 0), 1);
    EXPECT_EQ(black(), 8);
    clearScreen();
    // A nil flip means none, and a rect object may replace the four source numbers.
    run("img:draw(0, 0, nil, vantorix.geometry.rect.new(0, 0, 4, 4))");
    EXPECT_EQ(blackIn(0, 0, 8, 4), 16);
    clearScreen();
    // Inverted, the left half turns white and the right half black. The mode goes back to copy at
    // once, since it would hold for all later draws.
    run("vantorix.graphics.setImageDrawMode(vantorix.graphics.kDrawModeInverted) img:draw(0, 0) "
        "vantorix.graphics.setImageDrawMode('copy')");
    EXPECT_EQ(px(0, 0), 1);
    EXPECT_EQ(px(5, 0), 0);
    clearScreen();
    run("img:drawScaled(0, 0, 2)");
    EXPECT_EQ(blackIn(0, 0, 16, 8), 64);
    clearScreen();
    // The 16 by 4 area holds two copies, the second starting at x = 8, so the black count is 2 *
    // 16 = 32.
    run("img:drawTiled(0, 0, 16, 4)");
    EXPECT_EQ(blackIn(0, 0, 16, 4), 32);
    EXPECT_EQ(px(8, 0), 0);
    clearScreen();
    // The doubled image is 16 by 8 and covers x 42 to 57 and y 46 to 53. The two pixels tested are
    // its opposite corners, one in the black half and one in the white.
    run("local t = vantorix.geometry.affineTransform.new() t:scale(2) img:drawWithTransform(t, 50, 50)");
    EXPECT_EQ(blackIn(0, 0, 400, 240), 64);
    EXPECT_EQ(px(42, 46), 0);  // the image's centre lands on (50, 50)
    EXPECT_EQ(px(57, 53), 1);
    clearScreen();
    // Half a turn moves the black square but must neither lose nor add pixels.
    run("img:drawRotated(100, 100, 180)");
    EXPECT_EQ(blackIn(0, 0, 400, 240), 16);
    EXPECT_NE(error("img:draw('x')").find("vantorix.graphics.image:draw() takes either x, y, arguments"),
              std::string::npos);
}

// image:draw(x, y) takes a short road; it must draw what the long one (the
// same call with a flip argument) draws, and leave the errors to it.
TEST_F(Image, TheShortDrawCallDrawsAsTheLongOne)
{
    start();
    // The image holds clear, black and white pixels, so a wrong mask or colour shows up. Its width
    // of 13 is no multiple of 8, so its last byte in a row is used only in part.
    run("img = vantorix.graphics.image.new(13, 7, vantorix.graphics.kColorClear) "
        "vantorix.graphics.pushContext(img) vantorix.graphics.fillRect(1, 1, 9, 5) "
        "vantorix.graphics.setColor(vantorix.graphics.kColorWhite) vantorix.graphics.fillRect(3, 2, 2, 2) "
        "vantorix.graphics.popContext()");
    // Copies the visible screen, 50 bytes (400 pixels) for each of 240 rows. Stepping by rowbytes
    // and taking just 50 keeps bytes past the visible width out of the comparison.
    auto shot = [&]() {
        std::string s;
        const LCDBitmap* b = screen();
        for (int y = 0; y < 240; y++) s.append((const char*)LCDBitmap_getPixelPlane(b) + y * b->rowbytes, 50);
        return s;
    };
    // Both roads must treat these alike: fractions, a number given as a string, images cut by a
    // screen edge, positions far outside, a NaN (0 / 0) and a value one past the largest 32-bit
    // int.
    const char* args[] = { "10, 10", "10.7, -3.2", "-0.5, 5", "'12', 5", "-20, 230", "395.9, 100", "1e9, 0",
                           "-1e9, -1e9", "0 / 0, 4", "7, 2^31" };
    const char* settings[] = { "", "vantorix.graphics.setDrawOffset(5, -3)",
                               "vantorix.graphics.setImageDrawMode(vantorix.graphics.kDrawModeXOR)" };
    for (const char* setting : settings) {
        for (const char* a : args) {
            clearScreen();
            // Both methods draw onto the same screen, so a single shot covers the two of them.
            run(std::string(setting) + " img:draw(" + a + ") img:drawIgnoringOffset(" + a + ")");
            std::string fast = shot();
            clearScreen();
            // The added 0 means no flip. It changes nothing in the result and is there to send the
            // call down the long road.
            run(std::string(setting) + " img:draw(" + a + ", 0) img:drawIgnoringOffset(" + a + ", 0)");
            EXPECT_EQ(fast, shot()) << setting << " img:draw(" << a << ")";
        }
        // Settings last from one run to the next. Without this the draw offset would still be in
        // force in the pass for the XOR mode.
        run("vantorix.graphics.setDrawOffset(0, 0) vantorix.graphics.setImageDrawMode('copy')");
    }
    // Calls the short road cannot serve. The last two use a dot, so that a table or a point stands
    // where the image should be.
    struct Bad {
        const char* call;
        const char* message;
    } bad[] = {
        { "img:draw('x', 1)", "takes either x, y, arguments" },
        { "img:draw(1, 'y')", "bad argument #2" },
        { "img.draw({}, 1, 2)", "bad argument #1" },
        { "img.draw(vantorix.geometry.point.new(1, 2), 1, 2)", "bad argument #1" },
    };
    for (const Bad& b : bad) EXPECT_NE(error(b.call).find(b.message), std::string::npos) << b.call << ": " << error(b.call);
}

// Every form of image:draw (and drawIgnoringOffset) against the same draw
// made from C: LCD_drawBitmap of the image, or for a source rect of a plain
// copy of those pixels (clear outside the image), at the floored position,
// with the flip; under a draw offset, a draw mode and a clip rect.
TEST_F(Image, DrawsAsTheSameDrawFromC)
{
    start();
    run("img = vantorix.graphics.image.new(13, 7, vantorix.graphics.kColorClear) "
        "vantorix.graphics.pushContext(img) vantorix.graphics.fillRect(1, 1, 9, 5) vantorix.graphics.fillRect(0, 0, 2, 1) "
        "vantorix.graphics.setColor(vantorix.graphics.kColorWhite) vantorix.graphics.fillRect(3, 2, 2, 2) "
        "vantorix.graphics.fillRect(0, 6, 13, 1) vantorix.graphics.popContext()");
    lua_getglobal(L(), "img");
    // The pointer is borrowed from the Lua object. The global img keeps that object alive after
    // the pop, so img must not be reassigned while the pointer is in use.
    const LCDBitmap* image = gfx_imageBitmap((const LuaProxyObject*)lua_touserdata(L(), -1));
    lua_pop(L(), 1);
    ASSERT_NE(image, nullptr);
    auto shot = [&]() {
        std::string s;
        const LCDBitmap* b = screen();
        for (int y = 0; y < 240; y++) s.append((const char*)LCDBitmap_getPixelPlane(b) + y * b->rowbytes, 50);
        return s;
    };
    // The pixels of the image inside (sx, sy, sw, sh), with a mask.
    auto part = [&](int sx, int sy, int sw, int sh) {
        // The copy starts black and fully transparent. The loop then turns on mask bits for opaque
        // pixels and colour bits for white ones, and the caller frees the result.
        LCDBitmap* b = LCDBitmap_new(sw, sh, 1);
        LCDBitmap_erase(b, kColorBlack);
        LCDBitmap_eraseMask(b, 0);
        uint8_t* mask = LCDBitmap_getMaskPlane(b);
        for (int y = 0; y < sh; y++)
            for (int x = 0; x < sw; x++) {
                int p = LCDBitmap_getPixel(image, sx + x, sy + y);
                // Clear pixels and positions outside the image keep their mask bit off. The 13 and
                // 7 are the size of img and must change with it.
                if (sx + x < 0 || sy + y < 0 || sx + x >= 13 || sy + y >= 7 || p == 2) continue;
                // The leftmost pixel is the top bit of its byte: x = 10 lies in byte 1 under 0x80
                // >> 2 = 0x20. The mask plane is stepped by the same rowbytes as the pixels.
                uint8_t bit = (uint8_t)(0x80 >> (x & 7));
                mask[y * b->rowbytes + x / 8] |= bit;
                if (p == 1) LCDBitmap_rowPtr(b, y)[x / 8] |= bit;
            }
        return b;
    };
    // args is what Lua gets, and the other fields repeat the same draw by hand for the C side, so
    // the two must be kept in step. Positions and source values are given before rounding down.
    struct Form {
        const char* args;
        float x, y;
        int flip;
        float source[4];  // width 0: none
    } forms[] = {
        { "10, 20", 10, 20, 0, {} },
        { "10.7, -3.2", 10.7f, -3.2f, 0, {} },
        { "-5.5, 230.25", -5.5f, 230.25f, 0, {} },
        { "395, 100", 395, 100, 0, {} },
        { "10, 20, nil", 10, 20, 0, {} },
        { "10, 20, 1", 10, 20, 1, {} },
        { "10, 20, 'flipY'", 10, 20, 2, {} },
        { "10, 20, vantorix.graphics.kImageFlippedXY", 10, 20, 3, {} },
        { "vantorix.geometry.point.new(30.5, 40)", 30.5f, 40, 0, {} },
        { "vantorix.geometry.point.new(30, -2.5), 'flipX'", 30, -2.5f, 1, {} },
        { "10, 20, 0, 2, 1, 9, 5", 10, 20, 0, { 2, 1, 9, 5 } },
        { "10, 20, 'flipX', 2.5, 1, 9, 5.9", 10, 20, 1, { 2.5f, 1, 9, 5.9f } },
        { "10, 20, 3, vantorix.geometry.rect.new(1, 2, 7, 4)", 10, 20, 3, { 1, 2, 7, 4 } },
        { "vantorix.geometry.point.new(3, 4), 2, vantorix.geometry.rect.new(-2, -1, 20, 12)", 3, 4, 2,
          { -2, -1, 20, 12 } },
        { "50.5, 60, nil, 4, 0, 4, 4", 50.5f, 60, 0, { 4, 0, 4, 4 } },
    };
    // The mode is given twice because the C draw takes it as an argument. The offset and the clip
    // rect have no field, as the C side gets them by running the same Lua text.
    struct Setting {
        const char* lua;
        LCDDrawMode mode;
    } settings[] = {
        { "", kDrawModeCopy },
        { "vantorix.graphics.setDrawOffset(5, -3)", kDrawModeCopy },
        { "vantorix.graphics.setImageDrawMode(vantorix.graphics.kDrawModeXOR)", kDrawModeXOR },
        { "vantorix.graphics.setClipRect(13, 21, 40, 30)", kDrawModeCopy },
    };
    const char* reset = "vantorix.graphics.setDrawOffset(0, 0) vantorix.graphics.setImageDrawMode('copy') "
                        "vantorix.graphics.clearClipRect()";
    int drawn = 0, total = 0;
    for (const Setting& setting : settings) {
        for (const Form& form : forms) {
            for (int ignoreOffset = 0; ignoreOffset < 2; ignoreOffset++) {
                std::string call = std::string(ignoreOffset ? "img:drawIgnoringOffset(" : "img:draw(") + form.args + ")";
                clearScreen();
                // The reset is in the same chunk as the draw, so the screen is cleared below with
                // no offset, mode or clip rect left over.
                run(std::string(setting.lua) + " " + call + " " + reset);
                std::string fromLua = shot();
                clearScreen();
                // Here the setting stays on while C draws, and the reset waits until after the
                // call. Resetting earlier would lose the offset and the clip rect for the C side.
                run(setting.lua);
                // A plain cast would round towards zero: -3.2 must become -4, not -3.
                int x = (int)floorf(form.x), y = (int)floorf(form.y);
                if (form.source[2] == 0) {
                    LCD_drawBitmap(gfx_frame(), image, x, y, setting.mode, (LCDImageFlip)form.flip, ignoreOffset);
                } else {
                    // Each of the four values is rounded down by itself, so a source of 2.5, 1, 9,
                    // 5.9 takes columns from 2 and a height of 5.
                    LCDBitmap* b = part((int)floorf(form.source[0]), (int)floorf(form.source[1]),
                                        (int)floorf(form.source[2]), (int)floorf(form.source[3]));
                    LCD_drawBitmap(gfx_frame(), b, x, y, setting.mode, (LCDImageFlip)form.flip, ignoreOffset);
                    LCDBitmap_free(b);
                }
                run(reset);
                std::string fromC = shot();
                // Index of the first byte that differs, or the full length if none does. Both
                // shots have the same length, which this form of std::mismatch relies on, and at /
                // 50 gives the screen row.
                size_t at = std::mismatch(fromLua.begin(), fromLua.end(), fromC.begin()).first - fromLua.begin();
                EXPECT_EQ(at, fromLua.size()) << setting.lua << " " << call << ": row " << at / 50 << " differs";
                // An untouched white screen is all 0xff bytes, so any other byte means that the
                // draw left a mark.
                drawn += fromLua.find_first_not_of('\xff') != std::string::npos;
                total++;
            }
        }
    }
    // Two blank screens would compare equal, so this guards against passing without drawing. There
    // are 4 settings, 15 forms and 2 methods, 120 draws in all, of which more than 90 must show.
    EXPECT_GT(drawn, total * 3 / 4);  // the rest lie outside the screen or the clip rect
}

// Method lookups on images, image tables and geometry objects skip their
// __index functions; every key must still read as that function gives it
// (value or error), before and after a game adds, replaces and removes
// class entries (field names among them), and on a finalized object.
TEST_F(Image, KeysReadAsTheIndexFunctionGivesThem)
{
    start();
    // These functions have the key written into their source, as in o.width. The script also reads
    // o[k] with the key in a variable, so both ways of indexing are compared.
    std::string fields = "fields = {";
    for (const char* k : { "draw", "width", "height", "w", "h", "x", "dx", "hasMask", "getSize", "copy", "__index",
                           "nope", "extra", "m11", "tx" })
        fields += std::string(k) + " = function(o) return o." + k + " end, ";
    run(fields + "}");
    // o:k() for method names of every sort, seeded random ones among them.
    std::string methods = "methods = {";
    // The names are pasted after a colon in Lua source, so each must be a valid identifier.
    std::vector<std::string> names = { "draw", "width", "height", "w", "h", "x", "dx", "hasMask", "getSize", "copy",
                                       "__index", "__gc", "__name", "nope", "extra", "twice", "m11", "tx", "new" };
    // A fixed seed gives the same names on every run, so a failure can be repeated.
    std::mt19937 rng(22);
    const std::string letters = "whidtgeasMkrxy12_";
    for (int i = 0; i < 200; i++) {
        // The first character is never a digit, and up to 6 more follow. The letters on offer
        // cannot spell a Lua keyword, which would break the whole chunk.
        std::string k(1, "whdgtecsx_"[rng() % 10]);
        for (int n = (int)(rng() % 7); n > 0; n--) k += letters[rng() % letters.size()];
        names.push_back(k);
    }
    // A random name may occur twice. The later entry then replaces an equal function, which does
    // no harm.
    for (const std::string& k : names) methods += k + " = function(o) return o:" + k + "() end, ";
    run(methods + "}");
    // Needs the globals fields and methods from above. check() takes the direct call of __index as
    // the reference and compares o[k], the constant key and the method call with it, in each
    // phase. The phases build on each other: the finalizers run last, and the class entries other
    // than copy and extra stay to the end.
    run(R"(
        local gfx, geo = vantorix.graphics, vantorix.geometry
        local objects = {image = gfx.image.new(13, 7), imagetable = gfx.imagetable.new(3),
                         vector = geo.vector2D.new(1, 2), point = geo.point.new(3, 4), size = geo.size.new(5, 6),
                         segment = geo.lineSegment.new(1, 2, 3, 4), rect = geo.rect.new(1, 2, 3, 4),
                         arc = geo.arc.new(0, 0, 5, 0, 90), transform = geo.affineTransform.new()}
        -- An error's position and the called function's name depend on the call, not the key.
        local function look(f, ...)
            local ok, v = pcall(f, ...)
            if not ok then v = tostring(v):gsub('^[^:]*:%d+: ', ''):gsub("to '[^']*'", 'to ?') end
            return tostring(ok) .. ':' .. tostring(v)
        end
        local keys = {'draw', 'width', 'height', 'w', 'wi', 'h', 'hei', '', 'widthx', 'heightx', 'hasMask',
                      'getSize', 'new', '__index', '__gc', '__name', 'userval_count', 'nope', 'extra', 'twice',
                      'x', 'y', 'dx', 'x1', 'x2', 'tx', 'm11', 'm2', 'radius', 'startAngle', 'copy',
                      'kDitherTypeBayer4x4', string.rep('long', 12), 1, 2, 2.5, true}
        math.randomseed(22)
        local letters = 'whidtgeasMkrxy12_'
        for i = 1, 400 do
            local k = ''
            for j = 1, math.random(0, 7) do
                local c = math.random(#letters)
                k = k .. letters:sub(c, c)
            end
            keys[#keys + 1] = k
        end
        -- A method call numbers its arguments from the object and names the
        -- callee otherwise: only the kind of error is compared there.
        local function called(v)
            if v:find('is not callable') then return v:gsub(':.*is not callable', ':not callable') end
            if v:find('bad argument') or v:find('bad self') then return v:gsub(':.*', ':bad argument') end
            return (v:gsub('^false:.*%]:%d+: ', 'false:'):gsub('0x%x+', 'a new object'))
        end
        mismatches = {}
        local function check(phase)
            for name, o in pairs(objects) do
                local idx = getmetatable(o).__index
                for _, k in ipairs(keys) do
                    local a, b = look(function() return o[k] end), look(idx, o, k)
                    local c = fields[k] and look(fields[k], o) or a  -- a constant key where there is one
                    if a ~= b or c ~= b then
                        mismatches[#mismatches + 1] = phase .. ' ' .. name .. '.' .. tostring(k) .. ': ' .. a .. ' / ' .. b
                    end
                end
                for k, method in pairs(methods) do
                    local m, f = look(method, o), look(function() local f = idx(o, k) return f(o) end)
                    if called(m) ~= called(f) and #mismatches < 20 then
                        mismatches[#mismatches + 1] = phase .. ' ' .. name .. ':' .. k .. '(): ' .. m .. ' / ' .. f
                    end
                end
            end
        end
        check('registered')
        for _, o in pairs(objects) do
            local cls = getmetatable(o)
            cls.extra = 5
            function cls:twice() return 2 end
            cls.width, cls.h, cls.x, cls.m11 = 'mine', 'mine', 'mine', 'mine'
            cls.copy = function() end
            cls[string.rep('long', 12)] = 'a long key'
        end
        check('added')
        for _, o in pairs(objects) do getmetatable(o).copy, getmetatable(o).extra = nil, nil end
        check('removed')
        for _, o in pairs(objects) do if getmetatable(o).__gc then getmetatable(o).__gc(o) end end
        check('finalized')
        mismatches = table.concat(mismatches, '\n')
    )");
    // Each mismatch is one line with the phase, the object, the key and both results, so a failure
    // prints what differed.
    EXPECT_EQ(eval("mismatches"), "");
    // The script set width to 'mine' on the image class and never took it back. A new image must
    // still give its real width.
    EXPECT_EQ(eval("vantorix.graphics.image.new(13, 7).width"), "13") << "a size key with a class entry of that name";
}

// The in-line floor against floorf bounded to +-2^29 (NaN 0), on edges and
// seeded random floats of every magnitude.
TEST(PixelCoordinates, FloorMatchesTheBoundedLibraryFloor)
{
    // The reference: the library floor, with the limits applied while the value is still a float,
    // because converting a float beyond the range of int is undefined.
    auto plain = [](float v) {
        // NaN is the one value that is not equal to itself.
        if (!(v == v)) return 0;
        float f = floorf(v);
        if (f >= 536870912.0f) return 536870912;
        if (f <= -536870912.0f) return -536870912;
        return (int)f;
    };
    // Values where a floor tends to go wrong: both zeros, the last floats with a half (8388607.5),
    // the limit 2^29 and the float just inside it, 536870880, and the nearest values above -1 and
    // below 0, which must both give -1.
    std::vector<float> values = { 0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, -1.5f, 8388607.5f, -8388607.5f,
                                  16777217.0f, 536870912.0f, -536870912.0f, 536870880.0f, -536870880.0f,
                                  1e30f, -1e30f, INFINITY, -INFINITY, NAN, std::nextafter(-1.0f, 0.0f),
                                  std::nextafter(0.0f, -1.0f), FLT_MIN, -FLT_MIN };
    std::mt19937 rng(22);
    // Each round adds two values. Random bits taken as a float reach every exponent, infinities
    // and NaN included. An integer divided by a power of two up to 2^30 gives more values of
    // ordinary size with a fraction.
    for (int i = 0; i < 200000; i++) {
        uint32_t bits = rng();
        float v;
        memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        values.push_back((float)(int32_t)rng() / (float)(1 << (rng() % 31)));
    }
    // ASSERT ends the test at the first wrong value, where EXPECT could report hundreds of
    // thousands.
    for (float v : values) ASSERT_EQ(gfx_floor(v), plain(v)) << v;
}

TEST_F(Image, EffectsReturnNewImages)
{
    start();
    run("img = vantorix.graphics.image.new(8, 4, vantorix.graphics.kColorBlack)");
    EXPECT_EQ(eval("img:invertedImage():sample(0, 0)"), "1");
    EXPECT_EQ(eval("table.concat({img:scaledImage(2, 3):getSize()}, ',')"), "16,12");
    EXPECT_EQ(eval("table.concat({img:rotatedImage(90):getSize()}, ',')"), "4,8");
    // A blur of radius 0 has nothing to do and gives back an image equal to the original.
    EXPECT_EQ(eval("img:blurredImage(0, 1, 0) == img"), "true");
    // The last argument lets the image grow by the radius on each side: 8 + 2 * 2 = 12 and 4 + 2 *
    // 2 = 8.
    EXPECT_EQ(eval("table.concat({img:blurredImage(2, 1, 0, true):getSize()}, ',')"), "12,8");
    // copy must give another object with the same pixels. If it gave the image itself, the
    // expression would read false and not 0.
    EXPECT_EQ(eval("img:copy() ~= img and img:copy():sample(1, 1)"), "0");
    EXPECT_EQ(eval("img:fadedImage(1, vantorix.graphics.image.kDitherTypeBayer4x4):sample(0, 0)"), "0");
    // An alpha that is not a number fades like 0 (fully transparent), in
    // every path that turns it into a level.
    EXPECT_EQ(eval("img:fadedImage(0/0, vantorix.graphics.image.kDitherTypeBayer4x4):sample(0, 0)"),
              eval("img:fadedImage(0, vantorix.graphics.image.kDitherTypeBayer4x4):sample(0, 0)"));
    // Setting the pattern only has to get through the NaN. setColor comes after it, and the fill
    // further down must then be black at (5, 5).
    run("vantorix.graphics.setDitherPattern(0/0, vantorix.graphics.image.kDitherTypeBayer8x8)");
    run("vantorix.graphics.setColor(vantorix.graphics.kColorBlack)");
    EXPECT_EQ(eval("table.concat({img:transformedImage(vantorix.geometry.affineTransform.new(2, 0, 0, 2)):getSize()}, ',')"),
              "16,8");
    EXPECT_EQ(eval("vantorix.graphics.image.kDitherTypeAtkinson"), "10");
    run("vantorix.graphics.fillRect(0, 0, 10, 10)");
    run("vantorix.display.flush()");
    EXPECT_EQ(eval("vantorix.graphics.getWorkingImage():sample(5, 5)"), "0");
    EXPECT_EQ(eval("table.concat({vantorix.graphics.getWorkingImage():getSize()}, ',')"), "400,240");
}

TEST_F(Image, FilesLoadAndReportTheirSize)
{
    start();
    LCDBitmap* b = LCDBitmap_new(20, 10, 0);
    LCDBitmap_erase(b, kColorWhite);
    // The bitmap is saved before it is freed, and from here on the tests read just the file.
    ASSERT_EQ(vx_saveBitmap(b, "pic.vxi", 0), 1);
    LCDBitmap_free(b);
    // This function returns floats, hence 20.0, while the width of a loaded image below is the
    // integer 20.
    EXPECT_EQ(eval("table.concat({vantorix.graphics.imageSizeAtPath('pic.vxi')}, ',')"), "20.0,10.0");
    // select counts the results: a missing file gives two, the first of them nil.
    EXPECT_EQ(eval("select('#', vantorix.graphics.imageSizeAtPath('none.vxi')) .. tostring("
                   "vantorix.graphics.imageSizeAtPath('none.vxi'))"),
              "2nil");
    run("p = vantorix.graphics.image.new('pic.vxi')");
    EXPECT_EQ(eval("p.width .. ',' .. p:sample(19, 9)"), "20,1");
    // load into a block reserved by byte count: too small fails, large enough works
    run("small = vantorix.graphics.image.new(8) big = vantorix.graphics.image.new(1000)");
    // At one bit per pixel 20 by 10 needs at least 30 bytes, so a block of 8 cannot hold it. The
    // failure comes back as false and a message, not as a Lua error.
    EXPECT_EQ(eval("small:load('pic.vxi')"), "false");
    EXPECT_EQ(eval("type(select(2, small:load('pic.vxi')))"), "string");
    EXPECT_EQ(eval("big:load('pic.vxi') and big.width"), "20");
}

TEST_F(Image, AlphaCollisionUsesTheOverlap)
{
    start();
    run("a = vantorix.graphics.image.new(8, 8, vantorix.graphics.kColorBlack) "
        "b = vantorix.graphics.image.new(8, 8)");
    // The second image starts at (4, 4), so the two share a 4 by 4 square that is opaque in both.
    EXPECT_EQ(eval("vantorix.graphics.checkAlphaCollision(a, 0, 0, 0, a, 4, 4, 0)"), "true");
    // The first image ends at column 7 and the second starts at 8: touching edges are no
    // collision.
    EXPECT_EQ(eval("vantorix.graphics.checkAlphaCollision(a, 0, 0, 0, a, 8, 0, 0)"), "false");
    EXPECT_EQ(eval("vantorix.graphics.checkAlphaCollision(a, 0, 0, 0, b, 4, 4, 0)"), "false");
    // The last four numbers limit the test to a 2 by 2 area at the origin, which the overlap from
    // (4, 4) does not reach.
    EXPECT_EQ(eval("vantorix.graphics.checkAlphaCollision(a, 0, 0, 0, a, 4, 4, 0, 0, 0, 2, 2)"), "false");
}

class ImageTable : public lht::GfxGame {};

TEST_F(ImageTable, GridAndEntries)
{
    start();
    run("t = vantorix.graphics.imagetable.new(4)");
    EXPECT_EQ(eval("t:getImage(1)"), "nil");
    // Without a second argument all cells lie in one row, and empty cells count in the length.
    EXPECT_EQ(eval("table.concat({t:getSize()}, ',') .. ' ' .. #t .. ' ' .. t:getLength()"), "4,1 4 4");
    run("g = vantorix.graphics.imagetable.new(6, 3)");
    EXPECT_EQ(eval("table.concat({g:getSize()}, ',')"), "3,2");
    // Image i is i pixels wide, so a width tells which cell was read.
    run("for i = 1, 6 do g:setImage(i, vantorix.graphics.image.new(i, 1, vantorix.graphics.kColorBlack)) end");
    // Column 2 of row 2 with three across is cell (2 - 1) * 3 + 2 = 5.
    EXPECT_EQ(eval("g:getImage(2, 2).width"), "5");
    // Column 4 must not run on into the next row, although cell 4 exists.
    EXPECT_EQ(eval("g:getImage(4, 1)"), "nil");
    EXPECT_EQ(eval("g:getImage(1, 3)"), "nil");
    // Repeated reads must give the very same Lua object. rawequal leaves out any __eq of the
    // class, and the key 3.0 counts as 3.
    EXPECT_EQ(eval("g:getImage(3) == g:getImage(3) and rawequal(g:getImage(3), g[3]) and rawequal(g[3.0], g[3])"),
              "true");
    EXPECT_EQ(eval("tostring(g[2.5]) .. tostring(g.nothing)"), "nilnil");
    // Cells are numbered from 1, so both 0 and 5 are out of range for a table of four. Writing
    // there is an error, while reading an empty cell gives nil.
    EXPECT_NE(error("t:setImage(0, vantorix.graphics.image.new(2, 2))").find("invalid index 0: table count is 4"),
              std::string::npos);
    EXPECT_NE(error("t:setImage(5, vantorix.graphics.image.new(2, 2))").find("invalid index 5: table count is 4"),
              std::string::npos);
    // An assigned image stays valid after Lua drops it.
    run("t[2] = vantorix.graphics.image.new(7, 3, vantorix.graphics.kColorBlack) collectgarbage() collectgarbage()");
    EXPECT_EQ(eval("t[2].width .. ',' .. t[2]:sample(6, 2)"), "7,0");
    // Only cell 2 has an image, 7 * 3 = 21 black pixels. The indexes 0 and 9 draw nothing.
    run("t:drawImage(2, 10, 10) t:drawImage(0, 10, 10) t:drawImage(9, 10, 10)");
    EXPECT_EQ(black(), 21);
    EXPECT_EQ(eval("vantorix.graphics.imagetable.new('/none/here-table-8-8')"), "nil");
    EXPECT_NE(error("vantorix.graphics.imagetable.new(true)")
                  .find("vantorix.graphics.imagetable.new() expects an image count and image size or a file name"),
              std::string::npos);
}

// A count of 0 or a fractional count (converted to 0) leaves no cells
// across, and new(n, 0) asks for none: size and cell lookups must answer
// without dividing by zero.
TEST_F(ImageTable, TablesWithoutCellsAcrossDoNotDivideByZero)
{
    start();
    // size is the text that getSize must give, as columns and rows.
    struct Case {
        const char* make;
        const char* size;
    } cases[] = {{"vantorix.graphics.imagetable.new(0)", "0,0"},
                 {"vantorix.graphics.imagetable.new(2.5)", "0,0"},
                 {"vantorix.graphics.imagetable.new(4, 0)", "4,1"}};  // no cells across: one row
    for (const Case& c : cases) {
        run(std::string("z = ") + c.make);
        EXPECT_EQ(eval("table.concat({z:getSize()}, ',')"), c.size) << c.make;
        // Lookup by column and row is where the number of cells across comes in. The lookup by
        // index on the next line must give nil as well.
        EXPECT_EQ(eval("z:getImage(1, 1)"), "nil") << c.make;
        EXPECT_EQ(eval("z:getImage(1)"), "nil") << c.make;
    }
    // The four cells are still there when none are asked for across.
    EXPECT_EQ(eval("#vantorix.graphics.imagetable.new(4, 0)"), "4");
}

}  // namespace
