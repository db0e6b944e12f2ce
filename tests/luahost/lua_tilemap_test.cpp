// Tile maps from Lua: sizes, 1-based positions and indexes, setTiles with
// its bad widths and keys, the getTiles round trip, collision rects, drawing
// with and without a source rect, and a tile map shown by a sprite.
#include <gtest/gtest.h>

#include <string>

#include "gfx_test_support.h"

namespace {

class Tilemap : public lht::GfxGame {
protected:
    void SetUp() override
    {
        GfxGame::SetUp();
        start();
        // Tile 1 black, tile 2 white, both 8 x 8.
        run("gfx = vantorix.graphics tiles = gfx.imagetable.new(2) "
            "tiles:setImage(1, gfx.image.new(8, 8, gfx.kColorBlack)) "
            "tiles:setImage(2, gfx.image.new(8, 8, gfx.kColorWhite)) m = gfx.tilemap.new()");
    }
};

TEST_F(Tilemap, SizesAndPositions)
{
    EXPECT_EQ(eval("table.concat({m:getSize()}, ',') .. ' ' .. tostring(m:getTileSize())"), "0,0 nil");
    run("m:setImageTable(tiles) m:setSize(4.7, 2)");
    EXPECT_EQ(eval("table.concat({m:getSize()}, ',') .. ' ' .. table.concat({m:getTileSize()}, ',') .. ' ' .. "
                   "table.concat({m:getPixelSize()}, ',')"),
              "4,2 8,8 32,16");
    run("m:setTileAtPosition(4, 2, 2) m:setTileAtPosition(5, 1, 1) m:setTileAtPosition(0, 1, 1)");
    EXPECT_EQ(eval("m:getTileAtPosition(4, 2) .. ' ' .. tostring(m:getTileAtPosition(1, 1))"), "2 nil");
    EXPECT_EQ(eval("tostring(m:getTileAtPosition(0, 1)) .. tostring(m:getTileAtPosition(5, 1))"), "nilnil");
}

TEST_F(Tilemap, SetTilesAndTheRoundTrip)
{
    run("m:setImageTable(tiles) m:setTiles({1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, 4)");
    EXPECT_EQ(eval("table.concat({m:getSize()}, ',')"), "4,3");
    EXPECT_EQ(eval("m:getTileAtPosition(2, 3) .. ' ' .. tostring(m:getTileAtPosition(3, 3)) .. "
                   "tostring(m:getTileAtPosition(4, 3))"),
              "2 nilnil");
    run("t, w = m:getTiles()");
    EXPECT_EQ(eval("#t .. ',' .. w .. ',' .. t[1] .. ',' .. t[11] .. ',' .. t[12]"), "12,4,1,65536,65536");
    run("m2 = gfx.tilemap.new() m2:setTiles(t, w)");
    EXPECT_EQ(eval("tostring(m2:getTileAtPosition(3, 3)) .. m2:getTileAtPosition(1, 1)"), "nil1");
    // Keys outside the grid or not integers are skipped; a 0 leaves a cell empty.
    run("m:setTiles({1, 0, 2, [1.5] = 2, [-3] = 1, [99] = 1, x = 2}, 2)");
    EXPECT_EQ(eval("table.concat({m:getSize()}, ',') .. ' ' .. m:getTileAtPosition(1, 1) .. "
                   "tostring(m:getTileAtPosition(2, 1)) .. m:getTileAtPosition(1, 2)"),
              "2,2 1nil2");
    for (const char* width : {"0", "-4", "0.5"})
        EXPECT_NE(error(std::string("m:setTiles({1, 2}, ") + width + ")").find("setTiles() width must be at least 1"),
                  std::string::npos)
            << width;
    EXPECT_NE(error("m:setTiles(5, 2)").find("table expected"), std::string::npos);
}

// Indexes are stored in 16 bits after the 1-based shift, which wraps like
// Lua's own integers even for the lowest one.
TEST_F(Tilemap, IndexesWrapAtTheIntegerLimits)
{
    run("m:setImageTable(tiles) m:setSize(2, 1)");
    struct Case {
        const char* code;
        const char* read;
    } cases[] = {
        {"m:setTileAtPosition(1, 1, math.mininteger)", "nil"},
        {"m:setTileAtPosition(1, 1, math.mininteger + 2)", "2"},
        {"m:setTileAtPosition(1, 1, math.maxinteger)", "65535"},
        {"m:setTiles({math.mininteger + 1, 1}, 2)", "1"},
        {"m:setTiles({math.mininteger, 1}, 2)", "nil"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error(c.code), "") << c.code;
        EXPECT_EQ(eval("tostring(m:getTileAtPosition(1, 1))"), c.read) << c.code;
    }
    EXPECT_EQ(eval("#m:getCollisionRects({math.mininteger, math.maxinteger})"), "1");
}

// The widest map of the widest tiles is wider than Lua's integers reach.
TEST_F(Tilemap, PixelSizesBeyondTheIntegersAreFloats)
{
    run("wide = gfx.imagetable.new(1) wide:setImage(1, gfx.image.new(65535, 1)) m:setImageTable(wide) "
        "m:setSize(65535, 1) w, h = m:getPixelSize()");
    EXPECT_EQ(eval("math.type(w) .. ' ' .. tostring(w > 4.29e9) .. ' ' .. math.type(h) .. ' ' .. h"),
              "float true integer 1");
}

TEST_F(Tilemap, CollisionRects)
{
    run("m:setImageTable(tiles) m:setTiles({1, 1, 0, 2, 2, 0}, 3)");
    run("all = m:getCollisionRects({}) some = m:getCollisionRects({2}) none = m:getCollisionRects()");
    EXPECT_EQ(eval("#all .. ',' .. #some .. ',' .. #none"), "1,1,0");
    EXPECT_EQ(eval("all[1].x .. ',' .. all[1].y .. ',' .. all[1].width .. ',' .. all[1].height"), "0.0,0.0,2.0,2.0");
    EXPECT_EQ(eval("some[1].width .. ',' .. some[1].height"), "2.0,1.0");
}

TEST_F(Tilemap, DrawsWholeOrPart)
{
    run("m:setImageTable(tiles) m:setTiles({1, 2, 1, 2}, 2)");
    clearScreen();
    run("m:draw(10, 10)");
    EXPECT_EQ(blackIn(10, 10, 26, 26), 128);
    EXPECT_EQ(blackIn(10, 10, 18, 18), 64);
    clearScreen();
    // The map's right half (the white column) drawn at (100, 100) shows nothing black;
    // its left column lands at (100, 100).
    run("m:draw(100, 100, 0, 0, 8, 16)");
    EXPECT_EQ(black(), 128);
    EXPECT_EQ(blackIn(100, 100, 108, 116), 128);
    clearScreen();
    run("m:draw(100, 100, vantorix.geometry.rect.new(8, 0, 8, 16))");
    EXPECT_EQ(black(), 0);
    clearScreen();
    run("gfx.setDrawOffset(5, 0) m:drawIgnoringOffset(0, 0) m:draw(50, 0) gfx.setDrawOffset(0, 0)");
    EXPECT_EQ(blackIn(0, 0, 8, 8), 64);
    EXPECT_EQ(blackIn(55, 0, 63, 8), 64);
}

TEST_F(Tilemap, ShownByASprite)
{
    run("m:setImageTable(tiles) m:setTiles({1, 2, 2, 1}, 2) s = gfx.sprite.new(m) s:moveTo(50, 50) s:add()");
    EXPECT_EQ(eval("s.width .. ',' .. s.height"), "16.0,16.0");
    clearScreen();
    run("gfx.sprite.update()");
    EXPECT_EQ(blackIn(42, 42, 50, 50), 64);
    EXPECT_EQ(blackIn(50, 42, 58, 50), 0);
    // Tile changes redraw; the map stays alive while the sprite shows it.
    run("m:setTileAtPosition(2, 1, 1) m = nil collectgarbage() collectgarbage() gfx.sprite.update()");
    EXPECT_EQ(blackIn(50, 42, 58, 50), 64);
    run("s:setTilemap(nil) gfx.sprite.update()");
    EXPECT_EQ(blackIn(42, 42, 58, 58), 0);
}

}  // namespace
