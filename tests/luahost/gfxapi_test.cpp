// vantorix.graphics from a running game: the drawing state's setters and
// their errors, patterns, primitives by their pixel rules (stroke positions,
// polygons, fill rules), draw offset, clip rects by SDK version, stencils
// and noise. Pixels are read from the working frame.
#include <gtest/gtest.h>

#include <string>

#include "gfx_test_support.h"

namespace {

// Runs short Lua snippets in a headless game and checks either the text that a value or an error
// gives, or the pixels left in the working frame. A call to start comes first in a test: it
// launches the game and runs one frame, so drawing begins on a white screen. After that run, eval
// and error act on the same Lua state, and px, blackIn and black read the result, with 0 as black.
// Colour, line width, stencil and other settings carry over from one snippet to the next, so the
// order of the calls matters and clearScreen stands between drawings that are counted separately.
class GfxApi : public lht::GfxGame {};

TEST_F(GfxApi, ColourAndDrawModeSettersCheckTheirValues)
{
    // The cases below need the running game's Lua state, because error evaluates its code there
    // under pcall.
    start();
    struct Case {
        const char* code;
        // Looked for as a part of the raised message, so a position prefix added by Lua does not
        // matter.
        const char* message;
    } cases[] = {
        {"vantorix.graphics.setColor(4)", "Invalid color value: 4"},
        {"vantorix.graphics.setColor(-1)", "Invalid color value: -1"},
        {"vantorix.graphics.setBackgroundColor(4)", "Invalid color value: 4"},
        {"vantorix.graphics.clear(240)", "Invalid color value: 240"},
        {"vantorix.graphics.clear(-1)", "Invalid color value: -1"},
        {"vantorix.graphics.setImageDrawMode(8)", "Invalid draw mode: 8"},
        {"vantorix.graphics.setPattern(true)",
         "Argument 1 to vantorix.graphics.setPattern should be a table or a vantorix.graphics.image."},
        {"vantorix.graphics.fillRect('x')",
         "fillRect takes either x, y, width, and height arguments or a vantorix.geometry.rect object"},
        {"vantorix.graphics.drawPolygon(1)", "drawPolygon expects at least 2 coordinates"},
        {"vantorix.graphics.fillPolygon(1, 2, 3, 4)", "fillPolygon expects at least 3 x,y coordinate pairs"},
        {"vantorix.graphics.fillPolygon(vantorix.geometry.polygon.new(0, 0, 5, 0, 5, 5))", "Can't fill an open polygon!"},
        {"vantorix.graphics.setClipRect('a')",
         "vantorix.graphics.setClipRect() expects (x,y,width,height) dimensions or a vantorix.geometry.rect argument"},
    };
    // A snippet that raises nothing yields an empty string, in which no message can be found, so a
    // missing error fails here too.
    for (const Case& c : cases) EXPECT_NE(error(c.code).find(c.message), std::string::npos) << c.code << ": " << error(c.code);

    // Modes can be given by name, and the getter answers with the number. An unknown name raises
    // no error, unlike the out-of-range number 8 above, and gives mode 0.
    run("vantorix.graphics.setImageDrawMode('fillBlack')");
    EXPECT_EQ(eval("vantorix.graphics.getImageDrawMode()"), "4");
    run("vantorix.graphics.setImageDrawMode('noSuchMode')");
    EXPECT_EQ(eval("vantorix.graphics.getImageDrawMode()"), "0");
    run("vantorix.graphics.setColor(vantorix.graphics.kColorWhite)");
    // The colour is read back as a Lua float, hence "1.0" rather than "1", while the constants
    // below must stay integers and print without a fraction.
    EXPECT_EQ(eval("vantorix.graphics.getColor()"), "1.0");
    EXPECT_EQ(eval("vantorix.graphics.getBackgroundColor()"), "1.0");
    EXPECT_EQ(eval("math.type(vantorix.graphics.kWrapWord)"), "integer");
    EXPECT_EQ(eval("vantorix.graphics.kAlignRight"), "33554434");
}

TEST_F(GfxApi, PatternsAreReadBackAndDrawn)
{
    start();
    run("vantorix.graphics.setPattern({0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55})");
    // With a pattern set, getColor returns a table of its rows instead of a number.
    EXPECT_EQ(eval("#vantorix.graphics.getColor()"), "8");
    run("vantorix.graphics.fillRect(0, 0, 8, 8)");
    EXPECT_EQ(px(0, 0), 1);  // 0xAA: leftmost bit set = white
    EXPECT_EQ(px(1, 0), 0);
    EXPECT_EQ(px(0, 1), 0);
    // 0xAA and 0x55 have four clear bits each, so 8 rows of 4 black pixels make 32.
    EXPECT_EQ(blackIn(0, 0, 8, 8), 32);
    // Entries 9 to 16 are the mask rows. The last one here is 0 and not 255, and the table read
    // back keeps all 16 entries.
    run("vantorix.graphics.setPattern({1, 2, 3, 4, 5, 6, 7, 8, 255, 255, 255, 255, 255, 255, 255, 0})");
    EXPECT_EQ(eval("#vantorix.graphics.getColor()"), "16");
    // An x phase rotates each row left; a y phase starts at a later entry.
    run("vantorix.graphics.setPattern({0x80, 0x40}, 1)");
    // Rotated left by one, 0x80 carries its top bit round to the right and becomes 1, and 0x40
    // becomes 0x80, or 128.
    EXPECT_EQ(eval("vantorix.graphics.getColor()[1]"), "1");
    EXPECT_EQ(eval("vantorix.graphics.getColor()[2]"), "128");
    run("vantorix.graphics.setPattern({1, 2, 3, 4, 5, 6, 7, 8}, 0, 1)");
    // A y phase of 1 makes the second row the first, and the skipped first row wraps round to the
    // end.
    EXPECT_EQ(eval("vantorix.graphics.getColor()[1]"), "2");
    EXPECT_EQ(eval("vantorix.graphics.getColor()[8]"), "1");
    // A pattern pushed and popped is back byte for byte.
    run("vantorix.graphics.pushContext() vantorix.graphics.setColor(1) vantorix.graphics.popContext()");
    // The rows come back in their shifted order, so the context saves the pattern after its phase
    // was applied, not the table the game passed.
    EXPECT_EQ(eval("table.concat(vantorix.graphics.getColor(), ',')"), "2,3,4,5,6,7,8,1");
    // Eight integers with one mask row missing: the mask row is opaque.
    run("vantorix.graphics.setColor(0, 0, 0, 0, 0, 0, 0, 0)");
    EXPECT_EQ(eval("#vantorix.graphics.getColor()"), "8");
}

TEST_F(GfxApi, RectStrokesFollowWidthAndLocation)
{
    start();
    run("vantorix.graphics.drawRect(10, 10, 10, 5)");
    // Two lines of 10 pixels and two sides of the 3 rows between them: 20 + 6 = 26.
    EXPECT_EQ(blackIn(0, 0, 400, 240), 26);  // the outline of 10 x 5 pixels
    EXPECT_EQ(px(10, 10), 0);
    EXPECT_EQ(px(19, 14), 0);
    EXPECT_EQ(px(20, 10), 1);  // width 1: the top line ends one pixel short
    EXPECT_EQ(px(15, 12), 1);
    clearScreen();
    // A negative width extends to the left of x: 10 and -5 cover columns 5 to 9, so column 10
    // stays white.
    run("vantorix.graphics.drawRect(vantorix.geometry.rect.new(10, 10, -5, 5))");
    EXPECT_EQ(px(5, 10), 0);
    EXPECT_EQ(px(9, 14), 0);
    EXPECT_EQ(px(10, 12), 1);
    clearScreen();
    // A rect without width draws nothing at all, not even a vertical line.
    run("vantorix.graphics.drawRect(10, 10, 0, 5)");
    EXPECT_EQ(black(), 0);

    // A rect at 10 with width 20 covers columns 10 to 29. Stroked inside, its edge columns 10 and
    // 29 are black and their outer neighbours 9 and 30 stay white.
    run("vantorix.graphics.setLineWidth(3) vantorix.graphics.setStrokeLocation(vantorix.graphics.kStrokeInside)");
    run("vantorix.graphics.drawRect(10, 10, 20, 20)");
    EXPECT_EQ(px(10, 20), 0);
    EXPECT_EQ(px(9, 20), 1);
    EXPECT_EQ(px(29, 20), 0);
    EXPECT_EQ(px(30, 20), 1);
    EXPECT_EQ(px(20, 20), 1);
    clearScreen();
    // The line width of 3 is still set. Stroked outside, the roles swap: columns 9 and 30 are
    // black, and the rect's own edge columns 10 and 29 stay white.
    run("vantorix.graphics.setStrokeLocation(vantorix.graphics.kStrokeOutside)");
    run("vantorix.graphics.drawRect(10, 10, 20, 20)");
    EXPECT_EQ(px(9, 20), 0);
    EXPECT_EQ(px(10, 20), 1);
    EXPECT_EQ(px(30, 20), 0);
    EXPECT_EQ(px(29, 20), 1);
}

TEST_F(GfxApi, FillsAndLinesTakeNumbersOrObjects)
{
    start();
    run("vantorix.graphics.fillRect(vantorix.geometry.rect.new(2, 3, 4, 5))");
    // The same count inside the rect and over the whole screen, 4 x 5 = 20, shows that nothing was
    // drawn outside it.
    EXPECT_EQ(blackIn(2, 3, 6, 8), 20);
    EXPECT_EQ(black(), 20);
    clearScreen();
    // The left edge 1.5 becomes 2, so column 1 stays white; cutting off the fraction would have
    // filled column 1 instead.
    run("vantorix.graphics.fillRect(1.5, 0, 1, 1)");  // halves away from zero
    EXPECT_EQ(px(2, 0), 0);
    EXPECT_EQ(px(1, 0), 1);
    clearScreen();
    run("vantorix.graphics.drawLine(vantorix.geometry.lineSegment.new(0, 0, 9, 0))");
    // Both end points are drawn, so a line from 0 to 9 has 10 pixels.
    EXPECT_EQ(blackIn(0, 0, 10, 1), 10);
    run("vantorix.graphics.drawPixel(vantorix.geometry.point.new(50, 50))");
    EXPECT_EQ(px(50, 50), 0);
    clearScreen();
    // The offset is added to the drawing coordinates, so the pixel at 0, 0 lands at 10, 20 of the
    // frame.
    run("vantorix.graphics.setDrawOffset(10, 20) vantorix.graphics.fillRect(0, 0, 1, 1)");
    EXPECT_EQ(px(10, 20), 0);
    EXPECT_EQ(eval("table.concat({vantorix.graphics.getDrawOffset()}, ',')"), "10.0,20.0");
    run("vantorix.graphics.setDrawOffset(0, 0)");
}

TEST_F(GfxApi, PolygonsDrawClosedAndFillByRule)
{
    start();
    // A single point is accepted by drawPolygon and gives one pixel, whereas fillPolygon needs
    // three points.
    run("vantorix.graphics.drawPolygon(5, 5)");
    EXPECT_EQ(black(), 1);
    EXPECT_EQ(px(5, 5), 0);
    clearScreen();
    run("vantorix.graphics.fillPolygon(0, 0, 40, 0, 0, 40)");
    int three = black();
    // The triangle's area is 40 x 40 / 2 = 800. The bound is loose because the exact number
    // depends on how edge pixels are treated; the exact count serves for the comparison below.
    EXPECT_GT(three, 700);
    std::string points = "0, 0, 40, 0";
    // The points (40 - k, k) lie on the slanted side between (40, 0) and (0, 40), so 30 more of
    // them change the number of points but not the shape.
    for (int k = 1; k <= 30; k++) points += ", " + std::to_string(40 - k) + ", " + std::to_string(k);
    points += ", 0, 40";
    clearScreen();
    run("vantorix.graphics.fillPolygon(" + points + ")");  // 33 points, beyond the stack buffer
    EXPECT_EQ(black(), three);

    // A five-pointed star: its centre is filled under nonzero, not even-odd.
    clearScreen();
    // Steps of 144 degrees visit every second tip, so the sides cross and wind twice around the
    // centre. The polygon object has to be closed first, since filling an open one is an error.
    run("local p = {} for k = 0, 4 do local a = math.rad(90 + k * 144) "
        "p[#p + 1] = 100 + 60 * math.cos(a) p[#p + 1] = 100 - 60 * math.sin(a) end "
        "local poly = vantorix.geometry.polygon.new(table.unpack(p)) poly:close() "
        "vantorix.graphics.setPolygonFillRule(vantorix.graphics.kPolygonFillNonZero) "
        "vantorix.graphics.fillPolygon(poly)");
    EXPECT_EQ(px(100, 100), 0);
    clearScreen();
    // The same star given as plain numbers, which need no close call. The centre is wound twice,
    // an even number, and stays white.
    run("local p = {} for k = 0, 4 do local a = math.rad(90 + k * 144) "
        "p[#p + 1] = 100 + 60 * math.cos(a) p[#p + 1] = 100 - 60 * math.sin(a) end "
        "vantorix.graphics.setPolygonFillRule(vantorix.graphics.kPolygonFillEvenOdd) "
        "vantorix.graphics.fillPolygon(table.unpack(p))");
    EXPECT_EQ(px(100, 100), 1);
    // The top tip is at y 40, so (100, 50) lies in a region wound once, which is filled under
    // even-odd as well.
    EXPECT_EQ(px(100, 50), 0);  // inside the top point
    run("vantorix.graphics.setPolygonFillRule(0)");
    clearScreen();
    // The last point repeats the first, which makes the diagonal from (20, 20) back to (10, 10) an
    // edge of its own; (15, 15) lies on it.
    run("vantorix.graphics.drawPolygon(vantorix.geometry.polygon.new(10, 10, 20, 10, 20, 20, 10, 10))");
    EXPECT_EQ(px(15, 10), 0);
    EXPECT_EQ(px(15, 15), 0);  // the closing edge
}

TEST_F(GfxApi, ClipRectCoordinatesDependOnTheSDKVersion)
{
    // The two versions lie on either side of the change: 10000 reads the clip rect back in screen
    // coordinates, 10100 in coordinates relative to the draw offset.
    for (int sdk : {10000, 10100}) {
        start(sdk);
        run("vantorix.graphics.setDrawOffset(5, 5) vantorix.graphics.setClipRect(10, 10, 20, 20)");
        EXPECT_EQ(eval("table.concat({vantorix.graphics.getClipRect()}, ',')"),
                  sdk == 10000 ? "15,15,20,20" : "10,10,20,20")
            << sdk;
        // The clipped area on the screen is the same for both versions, 10 + 5 = 15 on each axis;
        // what differs is the reading of getClipRect.
        EXPECT_EQ(eval("table.concat({vantorix.graphics.getScreenClipRect()}, ',')"), "15,15,20,20");
        run("vantorix.graphics.fillRect(0, 0, 100, 100)");
        // With the offset the fill would cover 5 to 104 on both axes, and the clip rect leaves 20
        // x 20 = 400 pixels of it.
        EXPECT_EQ(black(), 400) << sdk;
        EXPECT_EQ(px(15, 15), 0);
        EXPECT_EQ(px(14, 15), 1);
        run("vantorix.graphics.clearClipRect() vantorix.graphics.setDrawOffset(0, 0)");
        EXPECT_EQ(eval("table.concat({vantorix.graphics.getScreenClipRect()}, ',')"), "0,0,400,240");
        // A negative width is turned round: x 30 and width -10 are stored as x 20 and width 10.
        run("vantorix.graphics.setScreenClipRect(vantorix.geometry.rect.new(30, 30, -10, 5))");
        EXPECT_EQ(eval("table.concat({vantorix.graphics.getScreenClipRect()}, ',')"), "20,30,10,5");
        run("vantorix.graphics.setClipRect(nil)");
        EXPECT_EQ(eval("table.concat({vantorix.graphics.getScreenClipRect()}, ',')"), "0,0,400,240");
        // The fixture is rebuilt by hand so the next version starts in a new runtime. SetUp must
        // follow after the last pass too, because gtest calls TearDown once more when the test
        // body ends.
        TearDown();
        SetUp();
    }
}

TEST_F(GfxApi, StencilsMaskDrawingAndCheckTheirWidths)
{
    start();
    // The image is kept in a global so that it outlives this snippet; it has to be the stencil
    // still in force after the two rejected calls.
    run("wide = vantorix.graphics.image.new(32, 8, vantorix.graphics.kColorWhite) "
        "vantorix.graphics.setStencilImage(wide)");
    EXPECT_NE(error("vantorix.graphics.setStencilImage(vantorix.graphics.image.new(16, 8))")
                  .find("stencil images must be at least 32 pixels wide"),
              std::string::npos);
    EXPECT_NE(error("vantorix.graphics.setStencilImage(vantorix.graphics.image.new(40, 8), true)")
                  .find("tiled stencil images must have width equal to a multiple of 32"),
              std::string::npos);
    run("vantorix.graphics.fillRect(0, 0, 64, 16)");
    EXPECT_EQ(blackIn(0, 0, 64, 16), 32 * 8);  // the previous stencil stayed: only its area
    run("vantorix.graphics.clearStencil()");
    clearScreen();
    run("vantorix.graphics.setStencilPattern({0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0})");
    run("vantorix.graphics.fillRect(0, 0, 64, 16)");
    // White stencil rows let the drawing through and black ones block it, so the even rows are
    // black on the screen and the odd ones untouched.
    EXPECT_EQ(px(40, 0), 0);
    EXPECT_EQ(px(40, 1), 1);
    EXPECT_EQ(px(40, 8), 0);  // tiled
    // Half of the 16 rows pass, over the full width of 64.
    EXPECT_EQ(blackIn(0, 0, 64, 16), 64 * 8);
    EXPECT_NE(error("vantorix.graphics.setStencilPattern('x')").find("arguments to setStencilPattern()"),
              std::string::npos);
    // Clearing the stencil image also ends a stencil made from a pattern: the next fill gives all
    // 64 pixels, not the 32 of four passing rows.
    run("vantorix.graphics.clearStencilImage()");
    clearScreen();
    run("vantorix.graphics.fillRect(0, 0, 8, 8)");
    EXPECT_EQ(black(), 64);
}

// Huge and non-finite numbers reach the engine bounded, without overflow in
// the bindings' own sums (the sanitizer build checks that).
TEST_F(GfxApi, HugeCoordinatesAreHarmless)
{
    start();
    // The snippets share one screen and state, so the one that sets a huge clip rect also clears
    // it. An empty message means that the call returned normally.
    for (const char* code :
         {"vantorix.graphics.fillRect(2e9, 2e9, 2e9, 2e9)", "vantorix.graphics.drawRect(-3e9, 0, 6e9, 1e38)",
          "vantorix.graphics.setClipRect(2e9, 2e9, 2e9, 2e9) vantorix.graphics.clearClipRect()",
          "vantorix.graphics.drawText('x', 2e9, 2e9, 16777215, 16777215)",
          "vantorix.graphics.image.new(8, 8, 0):drawTiled(2e9, 0, 2e9, 5)",
          "vantorix.graphics.image.new(8, 8, 0):draw(2e9, 2e9, 0, 0, 0, 2e9, 2e9)",
          "vantorix.graphics.drawLine(0 / 0, 0, 1 / 0, -1 / 0)",
          // Steps of whole screens per pixel far left of the screen.
          "vantorix.graphics.image.new(8, 8, 0):drawSampled(-5e8, 0, 1e9, 10, 0.5, 0.5, 1e30, 0, 0, 1, 0, 0, 1, 0, true)",
          "vantorix.graphics.image.new(8, 8, 0):drawSampled(-5e8, 0, 1e9, 10, 0.5, 0.5, -1e30, 1e30, 0, 1, 0, 0, 1, 0)",
          // Outlines whose error terms' products pass 64 bits.
          "vantorix.graphics.drawEllipseInRect(-8388408, 0, 16777216, 32768, 0, 0, 1)",
          "vantorix.graphics.drawEllipseInRect(-8388408, 0, 16777217, 32769, 0, 0, 3)",
          // A ring whose inner ellipse ends long before the outer one.
          "vantorix.graphics.drawEllipseInRect(0, 2, 2e9, 65535, 400)"})
        EXPECT_EQ(error(code), "") << code;
    // The two wide ellipses begin at x -8388408 and are about 16777216 wide, which puts their
    // middle at x 200, and their top is at y 0.
    EXPECT_EQ(px(200, 0), 0);  // the outlines' top rows
}

// A game may call an object's __gc by hand while the drawing state, a tile
// map or the display list still holds it: only the collector frees, so each
// object still draws afterwards and the later collection frees it once.
TEST_F(GfxApi, ObjectsFinalizedByHandStayUsable)
{
    start();
    // A short global name for the snippets below, which error runs in the same Lua state.
    run("gfx = vantorix.graphics");
    struct Case {
        const char* code;
        int x, y;  // a screen pixel the code makes black
    } cases[] = {
        {"local i = gfx.image.new(8, 8, gfx.kColorBlack) i:__gc() i:draw(0, 0)", 0, 0},
        {"local i = gfx.image.new(8, 8, gfx.kColorWhite) gfx.pushContext(i) i:__gc() gfx.fillRect(0, 0, 8, 8) "
         "gfx.popContext() i:draw(10, 0)", 10, 0},
        {"local i = gfx.image.new(8, 8, gfx.kColorWhite) i:__gc() gfx.lockFocus(i) gfx.fillRect(0, 0, 8, 8) "
         "gfx.unlockFocus() i:draw(20, 0)", 20, 0},
        {"local t = gfx.imagetable.new(1) t:setImage(1, gfx.image.new(8, 8, gfx.kColorBlack)) "
         "local m = gfx.tilemap.new() m:setImageTable(t) m:setTiles({1}, 1) t:__gc() m:draw(30, 0)", 30, 0},
        {"local m = gfx.tilemap.new() local t = gfx.imagetable.new(1) t:setImage(1, gfx.image.new(8, 8, 0)) "
         "m:setImageTable(t) m:setTiles({1}, 1) m:__gc() m:draw(40, 0)", 40, 0},
        {"local s = gfx.sprite.new(gfx.image.new(8, 8, gfx.kColorBlack)) s:moveTo(54, 4) s:add() s:__gc() "
         "gfx.sprite.update() s:remove()", 50, 0},
    };
    // The screen is not cleared between cases. They draw in separate blocks at x 0, 10, 20 and so
    // on up to 50, so black left by an earlier case cannot make a later one pass.
    for (const Case& c : cases) {
        EXPECT_EQ(error(c.code), "") << c.code;
        EXPECT_EQ(px(c.x, c.y), 0) << c.code;
    }
    EXPECT_EQ(error("local f = gfx.getSystemFont() f:__gc() gfx.setFont(f) gfx.drawText('Hello', 0, 100)"), "");
    EXPECT_GT(blackIn(0, 100, 60, 120), 10);
    // The snippets' locals are garbage by now. In Lua a full collection calls the finalizers, and
    // the memory of finalized objects goes in a later one, hence two.
    run("collectgarbage() collectgarbage()");
}

// The width argument is taken only as the last argument; the rect is still
// adjusted by the state's line width (centred: half of it outward).
TEST_F(GfxApi, EllipseStrokeWidthAndRectAdjustment)
{
    start();
    run("vantorix.graphics.drawEllipseInRect(10, 10, 40, 40, 0, 0, 3)");
    // Row 30 is the ellipse's middle, where its left side is upright, so the black pixels from x
    // 10 to 19 measure the stroke's thickness.
    int wide = blackIn(10, 30, 20, 31);
    clearScreen();
    // Without the last argument the stroke takes the state's line width, which is still 1 here.
    run("vantorix.graphics.drawEllipseInRect(10, 10, 40, 40, 0, 0)");
    int thin = blackIn(10, 30, 20, 31);
    EXPECT_EQ(blackIn(0, 0, 10, 240), 0);
    EXPECT_GT(wide, thin);
    EXPECT_GE(thin, 1);
    clearScreen();
    // The state's width 4 moves the rect, while the argument 1 sets the thickness: the left side
    // is the single column 10 - 2 = 8.
    run("vantorix.graphics.setLineWidth(4) vantorix.graphics.drawEllipseInRect(10, 10, 40, 40, 0, 0, 1)");
    EXPECT_EQ(px(8, 30), 0);  // moved out by 4 / 2
    EXPECT_EQ(blackIn(9, 30, 20, 31), 0);
    clearScreen();
    // The rect object replaces four numbers, and the 1 is again the last argument. The line width
    // is still 4, so the left side moves to 10 - 4 = 6.
    run("vantorix.graphics.setStrokeLocation(vantorix.graphics.kStrokeOutside) "
        "vantorix.graphics.drawEllipseInRect(vantorix.geometry.rect.new(10, 10, 40, 40), 1)");
    EXPECT_EQ(px(6, 30), 0);  // moved out by the whole width
    run("vantorix.graphics.setStrokeLocation(0) vantorix.graphics.setLineWidth(1)");
}

TEST_F(GfxApi, ClearFillsTheClipRectWithTheBackground)
{
    start();
    // Without an argument clear takes the background colour, and it respects the clip rect: 10 x
    // 10 = 100 pixels turn black.
    run("vantorix.graphics.setBackgroundColor(vantorix.graphics.kColorBlack) vantorix.graphics.setClipRect(0, 0, 10, "
        "10) vantorix.graphics.clear() vantorix.graphics.clearClipRect()");
    EXPECT_EQ(black(), 100);
    run("vantorix.graphics.setBackgroundColor(1)");
}

TEST_F(GfxApi, NoiseArraysMatchSingleSamples)
{
    start();
    EXPECT_EQ(eval("#vantorix.graphics.perlinArray(5, 0.25, 0.5)"), "5");
    // Lua counts from 1, so entry 3 is two steps on: 0.25 + 2 * 0.5 = 1.25. These numbers are
    // exact in binary, which makes the comparison with == sound.
    EXPECT_EQ(eval("vantorix.graphics.perlinArray(3, 0.25, 0.5)[3] == vantorix.graphics.perlin(1.25)"), "true");
    // The second pair is the start and step of y, so entry 2 is sampled at x 0.25 + 0.5 and y 0.5
    // + 1.
    EXPECT_EQ(eval("vantorix.graphics.perlinArray(2, 0.25, 0.5, 0.5, 1)[2] == vantorix.graphics.perlin(0.75, 1.5)"),
              "true");
    EXPECT_EQ(eval("math.type(vantorix.graphics.perlin(0.3, 0.2, 0.1, 0, 3, 0.5))"), "float");
}

}  // namespace
