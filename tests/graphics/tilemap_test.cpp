// Tile maps: grid upkeep and changed bits, drawing positions and clipping,
// opacity over a rect, trimming by opaque tiles and the collision rects.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "graphics/LCDBitmapTable.h"
#include "graphics/LCDTilemap.h"
#include "graphics_dump.h"
#include "harness/foundation_harness.h"

using namespace gfxtest;

namespace {

struct Map {
    LCDTilemap m;
    Map() { memset(&m, 0, sizeof m); }
    ~Map() { LCDTilemap_deinit(&m); }
};

// A table of 8x8 tiles: 0 solid white, 1 solid black, 2 white with a mask
// (left half opaque), 3 white with a right margin of 1.
struct Tiles {
    LCDBitmap* images[4];
    LCDBitmapTable* table;
    Tiles()
    {
        images[0] = LCDBitmap_new(8, 8, 0);
        LCDBitmap_clear(images[0], kColorWhite);
        images[1] = LCDBitmap_new(8, 8, 0);
        LCDBitmap_clear(images[1], kColorBlack);
        images[2] = LCDBitmap_new(8, 8, 1);
        LCDBitmap_clear(images[2], kColorWhite);
        for (int y = 0; y < 8; y++)
            for (int x = 4; x < 8; x++) setRawMask(images[2], x, y, 0);
        uint8_t px[8];
        memset(px, 0xFF, sizeof px);
        images[3] = LCDBitmap_newWithMargins(px, nullptr, 7, 8, 1, 0, 0, 1, 0);
        table = LCDBitmapTable_newForBitmaps(4, 0, 8, 8, 1);
        for (int i = 0; i < 4; i++) LCDBitmapTable_setBitmap(table, i, images[i]);
    }
    ~Tiles()
    {
        LCDBitmapTable_free(table);
        for (LCDBitmap* b : images) LCDBitmap_free(b);
    }
};

int changedBits(const LCDTilemap* m)
{
    int n = 0;
    for (int i = 0; i < m->columns * m->rows; i++) n += LCDTilemap_tileChanged(m, i);
    return n;
}

TEST(LCDTilemap, GridUpkeep)
{
    Map map;
    LCDTilemap* m = &map.m;
    LCDTilemap_setSize(m, 3, 2);
    int c = 0, r = 0;
    LCDTilemap_getSize(m, &c, &r);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(r, 2);
    LCDTilemap_getSize(m, nullptr, nullptr);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(LCDTilemap_getTileAtPosition(m, x, y), 0xFFFF);
    EXPECT_EQ(m->changed, 1);
    EXPECT_EQ(changedBits(m), 6);

    LCDTilemap_clearChangedTiles(m);
    EXPECT_EQ(m->changed, 0);
    EXPECT_EQ(changedBits(m), 0);
    LCDTilemap_setTileAtPosition(m, 2, 1, 7);
    EXPECT_EQ(LCDTilemap_getTileAtPosition(m, 2, 1), 7);
    EXPECT_EQ(m->changed, 1);
    EXPECT_TRUE(LCDTilemap_tileChanged(m, 5));
    EXPECT_EQ(changedBits(m), 1);

    // Outside the grid: ignored by the setter, -1 from the getter.
    LCDTilemap_clearChangedTiles(m);
    for (auto p : std::vector<std::pair<int, int>>{ { -1, 0 }, { 0, -1 }, { 3, 0 }, { 0, 2 } }) {
        LCDTilemap_setTileAtPosition(m, p.first, p.second, 1);
        EXPECT_EQ(LCDTilemap_getTileAtPosition(m, p.first, p.second), -1);
    }
    EXPECT_EQ(m->changed, 0);

    std::vector<uint16_t> ten(10, 1), twelve(12, 2);
    LCDTilemap_setTiles(m, ten.data(), 10, 4);
    EXPECT_EQ(m->columns, 3) << "an array that does not fill whole rows is ignored";
    LCDTilemap_setTiles(m, twelve.data(), 12, 0);
    EXPECT_EQ(m->columns, 3);
    LCDTilemap_setTiles(m, twelve.data(), 12, 4);
    EXPECT_EQ(m->columns, 4);
    EXPECT_EQ(m->rows, 3);
    EXPECT_EQ(LCDTilemap_getTileAtPosition(m, 3, 2), 2);
    EXPECT_EQ(changedBits(m), 12);
}

TEST(LCDTilemap, ImageTableSetsTileSize)
{
    Tiles tiles;
    Map map;
    LCDTilemap_setImageTable(&map.m, tiles.table);
    EXPECT_EQ(LCDTilemap_getImageTable(&map.m), tiles.table);
    EXPECT_EQ(map.m.tileWidth, 8);
    EXPECT_EQ(map.m.tileHeight, 8);
    LCDTilemap_setSize(&map.m, 5, 2);
    int w = 0, h = 0;
    LCDTilemap_getPixelSize(&map.m, &w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 16);

    LCDBitmapTable* none = emptyLCDBitmapTable(0, 0, 16);
    vxh::LogCapture log;
    LCDTilemap_setImageTable(&map.m, none);
    EXPECT_EQ(map.m.tileWidth, 0);
    EXPECT_EQ(map.m.tileHeight, 0);
    EXPECT_TRUE(log.contains(4, "LCDBitmap_getWidth: non-NULL value required for argument 'bitmap'"));
    EXPECT_TRUE(log.contains(4, "LCDBitmap_getHeight: non-NULL value required for argument 'bitmap'"));
    LCDBitmap* target = LCDBitmap_new(32, 32, 0);
    LCDIntRect r = LCDBitmap_drawTilemap(target, nullptr, &map.m, kDrawModeCopy, LCDIntRect_make(0, 32, 0, 32), 0, 0);
    EXPECT_TRUE(LCDIntRect_isEmpty(r)) << "a 0 by 0 tile size draws nothing";
    LCDBitmap_free(target);
    LCDBitmapTable_free(none);
}

TEST(LCDTilemap, DrawPlacesTilesAtTruncatedPositions)
{
    Tiles tiles;
    Map map;
    LCDTilemap* m = &map.m;
    LCDTilemap_setImageTable(m, tiles.table);
    uint16_t idx[] = { 0, 0xFFFF, 0, 9 };  // 9: beyond the table, empty
    LCDTilemap_setTiles(m, idx, 4, 4);
    LCDBitmap* target = LCDBitmap_new(64, 16, 0);
    LCDBitmap_clear(target, kColorBlack);
    LCDIntRect r = LCDBitmap_drawTilemap(target, nullptr, m, kDrawModeCopy, LCDIntRect_make(0, 64, 0, 16), 10.7f, 2);
    // Column c at trunc(c * 8 + 10.7): 10 and 26.
    EXPECT_EQ(runs(target, 2), "10-17,26-33");
    EXPECT_EQ(runs(target, 9), "10-17,26-33");
    EXPECT_EQ(runs(target, 10), "");
    EXPECT_EQ(r.minx, 10);
    EXPECT_EQ(r.maxx, 34);
    EXPECT_EQ(r.miny, 2);
    EXPECT_EQ(r.maxy, 10);

    // A clip cutting through the last drawn column still draws it, clipped.
    LCDBitmap_clear(target, kColorBlack);
    r = LCDBitmap_drawTilemap(target, nullptr, m, kDrawModeCopy, LCDIntRect_make(0, 30, 0, 16), 10.7f, 2);
    EXPECT_EQ(runs(target, 5), "10-17,26-29");
    EXPECT_EQ(r.maxx, 30);

    // Wholly clipped: the all-zero rect.
    r = LCDBitmap_drawTilemap(target, nullptr, m, kDrawModeCopy, LCDIntRect_make(50, 64, 0, 16), 10.7f, 2);
    EXPECT_EQ(r.minx | r.maxx | r.miny | r.maxy, 0);
    // Far away and fractional: nothing drawn, nothing undefined.
    r = LCDBitmap_drawTilemap(target, nullptr, m, kDrawModeCopy, LCDIntRect_make(0, 64, 0, 16), -3e9f, 1e30f);
    EXPECT_TRUE(LCDIntRect_isEmpty(r));
    LCDBitmap_free(target);
}

TEST(LCDTilemap, OpacityAndTrimming)
{
    Tiles tiles;
    Map map;
    LCDTilemap* m = &map.m;
    LCDTilemap_setImageTable(m, tiles.table);
    // Row 0: solid white, solid black, masked, margin. Row 1: solid, empty, solid, solid.
    uint16_t idx[] = { 0, 1, 2, 3, 0, 0xFFFF, 1, 0 };
    LCDTilemap_setTiles(m, idx, 8, 4);
    EXPECT_EQ(LCDTilemap_isOpaqueOver(m, LCDIntRect_make(0, 16, 0, 8)), 1);
    EXPECT_EQ(LCDTilemap_isOpaqueOver(m, LCDIntRect_make(2, 9, 1, 3)), 1);
    EXPECT_EQ(LCDTilemap_isOpaqueOver(m, LCDIntRect_make(15, 17, 0, 8)), 0) << "masked cell";
    EXPECT_EQ(LCDTilemap_isOpaqueOver(m, LCDIntRect_make(24, 25, 0, 1)), 0) << "cell with a margin";
    EXPECT_EQ(LCDTilemap_isOpaqueOver(m, LCDIntRect_make(8, 9, 8, 9)), 0) << "empty cell";
    EXPECT_EQ(LCDTilemap_isOpaqueOver(m, LCDIntRect_make(-1, 4, 0, 4)), 0) << "reaches outside";
    EXPECT_EQ(LCDTilemap_isOpaqueOver(m, LCDIntRect_make(0, 33, 0, 4)), 0);
    EXPECT_EQ(LCDTilemap_isOpaqueOver(m, LCDIntRect_make(0, 4, 0, 17)), 0);

    // Map drawn at (100, 50).
    struct Case {
        LCDIntRect in, out;
    } cases[] = {
        // Over opaque cells only: all hidden.
        { { 100, 116, 50, 58 }, { 0, 0, 0, 0 } },
        // Over the masked and margin cells: untouched part is the bounding rect of those cells.
        { { 104, 132, 50, 58 }, { 116, 132, 50, 58 } },
        // Across the empty cell of row 1.
        { { 100, 124, 52, 66 }, { 108, 124, 52, 66 } },
        // Reaching outside the map: unchanged.
        { { 96, 110, 50, 58 }, { 96, 110, 50, 58 } },
    };
    for (const Case& c : cases) {
        LCDIntRect r = LCDTilemap_trimByOpaqueTiles(m, 100, 50, c.in);
        EXPECT_EQ(r.minx, c.out.minx) << c.in.minx << "," << c.in.maxx << "," << c.in.miny << "," << c.in.maxy;
        EXPECT_EQ(r.maxx, c.out.maxx);
        EXPECT_EQ(r.miny, c.out.miny);
        EXPECT_EQ(r.maxy, c.out.maxy);
    }
}

std::vector<std::vector<float>> collisionRects(const LCDTilemap* m, std::vector<int32_t> empty)
{
    PointArray out;
    PointArray_init(&out, 4);
    LCDTilemap_getCollisionRects(m, empty.data(), (int)empty.size(), &out);
    std::vector<std::vector<float>> v;
    for (uint32_t i = 0; i < out.count; i++) {
        float f[4];
        memcpy(f, &out.items[i], sizeof f);
        v.push_back({ f[0], f[1], f[2], f[3] });
    }
    PointArray_deinit(&out);
    return v;
}

TEST(LCDTilemap, CollisionRects)
{
    using R = std::vector<std::vector<float>>;
    struct Case {
        const char* name;
        int columns;
        std::vector<uint16_t> tiles;  // 0xFFFF empty
        R want;
    } cases[] = {
        { "full 3x2", 3, { 1, 1, 1, 1, 1, 1 }, { { 0, 0, 3, 2 } } },
        { "L shape", 3, { 1, 1, 1, 1, 0xFFFF, 0xFFFF }, { { 0, 0, 3, 1 }, { 0, 1, 1, 1 } } },
        { "all empty", 3, { 0xFFFF, 0xFFFF, 0xFFFF }, {} },
        // Column of two under a row: the row takes the top, the column below.
        { "T shape", 3, { 1, 1, 1, 0xFFFF, 1, 0xFFFF }, { { 0, 0, 3, 1 }, { 1, 1, 1, 1 } } },
        // 5 and 7 are named empty below.
        { "named empties", 2, { 5, 1, 7, 1 }, { { 1, 0, 1, 2 } } },
        // Each column grows down as far as it can, left to right.
        { "staircase", 3, { 1, 0xFFFF, 0xFFFF, 1, 1, 0xFFFF, 1, 1, 1 }, { { 0, 0, 1, 3 }, { 1, 1, 1, 2 }, { 2, 2, 1, 1 } } },
    };
    for (const Case& c : cases) {
        Map map;
        LCDTilemap_setTiles(&map.m, c.tiles.data(), (int)c.tiles.size(), c.columns);
        EXPECT_EQ(collisionRects(&map.m, { 0xFFFF, 5, 7 }), c.want) << c.name;
    }
    Map none;
    EXPECT_TRUE(collisionRects(&none.m, { 0xFFFF }).empty()) << "no grid";
}

}  // namespace
