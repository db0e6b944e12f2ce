// Display list: z order and its ties, dirty-rect merging, trimming by opaque
// sprites above, and the redraw: only dirty areas are drawn, covered areas
// are neither filled nor drawn below, draw offsets, tile changes, clip
// ranges and the collide-rect overlay.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "graphics/LCDBitmapTable.h"
#include "graphics/LCDDisplayList.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDPrimitives.h"
#include "graphics/LCDTilemap.h"
#include "graphics/VUVEdadov.h"
#include "graphics/graphics_internal.h"
#include "graphics_dump.h"

using namespace gfxtest;

namespace {

std::string str(LCDIntRect r)
{
    return std::string("(").append(std::to_string(r.minx)).append(",").append(std::to_string(r.maxx)).append(",")
        .append(std::to_string(r.miny)).append(",").append(std::to_string(r.maxy)).append(")");
}

struct Draw {
    VUVEdadov* s;
    LCDIntRect rect;
    int offX, offY;
};
std::vector<Draw> draws;

// Records the call and, when drawData is non-null, fills the rect with the
// colour it points at (screen coordinates).
void recorder(VUVEdadov* s, LCDFrame* f, LCDIntRect r)
{
    draws.push_back(Draw{ s, r, f->drawOffsetX, f->drawOffsetY });
    if (s->drawData)
        LCD_fillScreenRect(f, r.minx, r.miny, r.maxx - r.minx, r.maxy - r.miny, *(const LCDColorValue*)s->drawData);
}

LCDColorValue kWhite = kColorWhite, kBlack = kColorBlack;

struct Scene {
    LCDFrame* f = LCDFrame_new();
    LCDDisplayList* list;
    std::vector<VUVEdadov*> sprites;
    Scene()
    {
        list = LCDFrame_getDisplayList(f);
        LCDDisplayList_setBackgroundColor(list, kColorBlack);
        LCDBitmap_clear(f->bitmap, kColorBlack);
        draws.clear();
    }
    ~Scene()
    {
        for (VUVEdadov* s : sprites) {
            LCDDisplayList_removeSprite(list, s);
            VUVEdadov_deinit(s);
            delete s;
        }
        f->collisionOverlay = nullptr;
        LCDDisplayList_free(list);
        LCDFrame_free(f);
    }
    // A draw-callback sprite with the given screen bounds (centre 0, 0).
    VUVEdadov* add(int x, int y, int w, int h, int z = 0, LCDColorValue* colour = nullptr)
    {
        VUVEdadov* s = new VUVEdadov;
        VUVEdadov_init(s);
        VUVEdadov_setVisible(s, 1);
        VUVEdadov_setCenter(s, 0, 0);
        VUVEdadov_setSize(s, w, h);
        VUVEdadov_setPosition(s, (float)x, (float)y);
        VUVEdadov_setDrawFunction(s, recorder, colour);
        s->zIndex = (int16_t)z;
        LCDDisplayList_addSprite(list, s);
        sprites.push_back(s);
        return s;
    }
    void redraw()
    {
        draws.clear();
        LCDDisplayList_draw(list, f);
    }
    std::vector<VUVEdadov*> order() const
    {
        std::vector<VUVEdadov*> v;
        for (VUVEdadov* s = list->bottom; s; s = s->above) v.push_back(s);
        return v;
    }
    std::string slots() const
    {
        std::string out;
        for (int i = 0; i < list->dirtyCount; i++) out += str(list->dirtyRects[i]);
        return out;
    }
};

TEST(LCDDisplayList, MembershipChecks)
{
    Scene sc;
    VUVEdadov* a = sc.add(0, 0, 10, 10);
    LCDDisplayList* other = LCDDisplayList_new();
    LCDDisplayList_addSprite(other, a);
    EXPECT_EQ(other->count, 0) << "a sprite in a list stays where it is";
    LCDDisplayList_addSprite(sc.list, a);
    EXPECT_EQ(sc.list->count, 1);
    VUVEdadov lone;
    VUVEdadov_init(&lone);
    LCDDisplayList_removeSprite(sc.list, &lone);
    EXPECT_EQ(sc.list->count, 1);
    LCDDisplayList_free(other);
}

TEST(LCDDisplayList, ZOrderAndTies)
{
    Scene sc;
    VUVEdadov* a = sc.add(0, 0, 10, 10, 0);
    VUVEdadov* b = sc.add(0, 0, 10, 10, 0);
    VUVEdadov* c = sc.add(0, 0, 10, 10, 0);
    using V = std::vector<VUVEdadov*>;
    EXPECT_EQ(sc.order(), (V{ a, b, c })) << "the one added later goes above";
    LCDDisplayList_setSpriteZIndex(sc.list, a, 0);
    EXPECT_EQ(sc.order(), (V{ a, b, c })) << "the same z does not reorder";
    LCDDisplayList_setSpriteZIndex(sc.list, a, 1);
    LCDDisplayList_setSpriteZIndex(sc.list, a, 0);
    EXPECT_EQ(sc.order(), (V{ b, c, a })) << "given its peers' z, it goes above them";
    VUVEdadov* d = sc.add(0, 0, 10, 10, -3);
    VUVEdadov* e = sc.add(0, 0, 10, 10, 5);
    LCDDisplayList_setSpriteZIndex(sc.list, b, 2);
    EXPECT_EQ(sc.order(), (V{ d, c, a, b, e }));
    LCDDisplayList_setSpriteZIndex(sc.list, e, -3);
    EXPECT_EQ(sc.order(), (V{ d, e, c, a, b }));
    EXPECT_EQ(sc.list->count, 5);
    EXPECT_EQ(sc.list->top, b);
    EXPECT_EQ(sc.list->bottom, d);
    LCDDisplayList_setSpriteZIndex(sc.list, b, 0x10002);
    EXPECT_EQ(b->zIndex, 2) << "z is a 16-bit value";
    LCDDisplayList_removeSprite(sc.list, d);
    EXPECT_EQ(sc.list->bottom, e);
    EXPECT_EQ(e->below, nullptr);
    EXPECT_EQ(sc.list->count, 4);
    LCDDisplayList_addSprite(sc.list, d);

    // The later of two equal-z sprites is drawn over the other.
    Scene pix;
    pix.add(0, 0, 20, 20, 0, &kWhite);
    pix.add(10, 0, 20, 20, 0, &kBlack);
    pix.redraw();
    EXPECT_EQ(runs(pix.f->bitmap, 5), "0-9");
}

TEST(LCDDisplayList, DirtyRectMerging)
{
    struct Case {
        const char* name;
        std::vector<LCDIntRect> add;
        std::string slots;
    } cases[] = {
        { "same rect twice", { { 0, 10, 0, 10 }, { 0, 10, 0, 10 } }, "(0,10,0,10)" },
        { "shared vertical edge", { { 0, 10, 0, 10 }, { 10, 20, 0, 10 } }, "(0,20,0,10)" },
        { "shared horizontal edge", { { 0, 10, 0, 10 }, { 0, 10, 10, 15 } }, "(0,10,0,15)" },
        { "corner only", { { 0, 10, 0, 10 }, { 10, 20, 10, 20 } }, "(0,10,0,10)(10,20,10,20)" },
        { "edge of another length", { { 0, 10, 0, 10 }, { 10, 20, 0, 5 } }, "(0,10,0,10)(10,20,0,5)" },
        { "overlap", { { 0, 10, 0, 10 }, { 5, 15, 5, 15 } }, "(0,15,0,15)" },
        // The grown rect swallows an earlier slot too: one slot and a free one.
        { "cascade", { { 0, 10, 0, 10 }, { 20, 30, 0, 10 }, { 5, 25, 5, 8 } }, "(0,30,0,10)(0,0,0,0)" },
        { "free slot reused", { { 0, 10, 0, 10 }, { 20, 30, 0, 10 }, { 5, 25, 5, 8 }, { 50, 60, 50, 60 } },
          "(0,30,0,10)(50,60,50,60)" },
        { "normalised", { { 10, 0, 10, 0 } }, "(0,10,0,10)" },
        { "zero width ignored", { { 5, 5, 0, 10 }, { 0, 10, 3, 3 } }, "" },
    };
    for (const Case& c : cases) {
        Scene sc;
        for (LCDIntRect r : c.add) LCDDisplayList_addDirtyRect(sc.list, r);
        EXPECT_EQ(sc.slots(), c.slots) << c.name;
    }

    Scene sc;
    for (int i = 0; i < 9; i++) LCDDisplayList_addDirtyRect(sc.list, LCDIntRect_make(i * 20, i * 20 + 5, 0, 5));
    EXPECT_EQ(sc.list->dirtyCount, 9);
    EXPECT_EQ(sc.list->dirtyCapacity, 16) << "grows by 8";

    Scene drawing;
    drawing.list->flags |= kDisplayListDrawing;
    LCDDisplayList_addDirtyRect(drawing.list, LCDIntRect_make(0, 5, 0, 5));
    EXPECT_EQ(drawing.list->dirtyCount, 0) << "ignored while drawing";
    drawing.list->flags &= (uint8_t)~kDisplayListDrawing;
    LCDDisplayList_setAlwaysRedraw(drawing.list, 1);
    EXPECT_EQ(LCDDisplayList_getAlwaysRedraw(drawing.list), 1);
    LCDDisplayList_addDirtyRect(drawing.list, LCDIntRect_make(0, 5, 0, 5));
    LCD_fillRect(drawing.f, 0, 0, 5, 5, kColorWhite);
    EXPECT_EQ(drawing.list->dirtyCount, 0) << "ignored while always redrawing";
}

TEST(LCDDisplayList, TrimByOpaqueAbove)
{
    VUVEdadov s;
    VUVEdadov_init(&s);
    VUVEdadov_setVisible(&s, 1);
    s.flags |= kSpriteOpaque;
    s.screenRect = LCDIntRect_make(10, 20, 10, 20);
    struct Case {
        LCDIntRect in, out;
    } cases[] = {
        { { 10, 20, 5, 15 }, { 10, 20, 5, 10 } },    // bottom cut
        { { 10, 20, 15, 25 }, { 10, 20, 20, 25 } },  // top cut
        { { 12, 18, 12, 18 }, { 0, 0, 0, 0 } },      // wholly covered
        { { 5, 15, 10, 20 }, { 5, 10, 10, 20 } },    // right cut
        { { 15, 25, 12, 18 }, { 20, 25, 12, 18 } },  // left cut
        { { 5, 25, 12, 18 }, { 5, 25, 12, 18 } },    // sprite strictly inside horizontally
        { { 12, 18, 5, 25 }, { 12, 18, 5, 25 } },    // sprite strictly inside vertically
        { { 15, 25, 15, 25 }, { 15, 25, 15, 25 } },  // corner
    };
    for (const Case& c : cases) EXPECT_EQ(str(LCDDisplayList_trimByOpaqueAbove(&s, c.in)), str(c.out)) << str(c.in);
    s.flags &= (uint16_t)~kSpriteOpaque;
    EXPECT_EQ(str(LCDDisplayList_trimByOpaqueAbove(&s, LCDIntRect_make(12, 18, 12, 18))), "(12,18,12,18)");

    // Two sprites above: each cuts in turn.
    VUVEdadov t;
    VUVEdadov_init(&t);
    t.flags |= kSpriteOpaque;
    t.screenRect = LCDIntRect_make(0, 30, 0, 7);
    s.flags |= kSpriteOpaque;
    s.above = &t;
    EXPECT_EQ(str(LCDDisplayList_trimByOpaqueAbove(&s, LCDIntRect_make(10, 20, 5, 18))), "(10,20,7,10)");
}

TEST(LCDDisplayList, RedrawsOnlyWhatChanged)
{
    Scene sc;
    LCDDisplayList_setBackgroundColor(sc.list, kColorBlack);
    VUVEdadov* a = sc.add(10, 10, 20, 20, 0, &kWhite);
    VUVEdadov* b = sc.add(200, 10, 20, 20, 0, &kWhite);
    VUVEdadov* c = sc.add(10, 150, 20, 20, 0, &kWhite);
    sc.redraw();
    ASSERT_EQ(draws.size(), 3u) << "every new sprite is drawn once";
    EXPECT_EQ(str(a->screenRect), "(10,30,10,30)");
    LCDFrame_clearDirtyRows(sc.f);

    // Nothing changed: nothing drawn, no rows touched.
    sc.redraw();
    EXPECT_TRUE(draws.empty());
    EXPECT_FALSE(LCDFrame_hasDirtyRows(sc.f));

    // Move a by 50: its old area is erased, its new one drawn; b and c untouched.
    VUVEdadov_setPosition(a, 60, 10);
    sc.redraw();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].s, a);
    EXPECT_EQ(str(draws[0].rect), "(60,80,10,30)");
    EXPECT_EQ(runs(sc.f->bitmap, 15), "60-79,200-219");
    for (int y = 0; y < 240; y++)
        EXPECT_EQ(LCDFrame_isDisplayRowDirty(sc.f, y), y >= 10 && y < 30) << y;
    EXPECT_EQ(str(a->screenRect), "(60,80,10,30)");
    (void)b;
    (void)c;

    // A move by a little: old and new areas merge into one redraw, and the
    // sprite is offered only the part it occupies.
    VUVEdadov_setPosition(a, 65, 10);
    sc.redraw();
    ASSERT_EQ(sc.list->dirtyCount, 0);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(str(draws[0].rect), "(65,85,10,30)");
    EXPECT_EQ(str(a->screenRect), "(65,85,10,30)");
    EXPECT_EQ(runs(sc.f->bitmap, 15), "65-84,200-219");
}

TEST(LCDDisplayList, RectsFromDrawingCallsRedrawSpritesThere)
{
    Scene sc;
    VUVEdadov* a = sc.add(10, 10, 20, 20, 0, &kWhite);
    sc.redraw();
    LCD_fillRect(sc.f, 0, 0, 15, 15, kColorBlack);  // the game draws over part of it
    sc.redraw();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].s, a);
    EXPECT_EQ(str(draws[0].rect), "(10,15,10,15)");
    EXPECT_EQ(str(a->screenRect), "(10,30,10,30)") << "a clean sprite's area grows by what it draws";
}

TEST(LCDDisplayList, ClearBackgroundKeepsOldPixels)
{
    Scene sc;
    LCDDisplayList_setBackgroundColor(sc.list, kColorClear);
    sc.redraw();
    LCDBitmap_clear(sc.f->bitmap, kColorWhite);
    LCDDisplayList_addDirtyRect(sc.list, LCDIntRect_make(0, 50, 0, 50));
    sc.redraw();
    EXPECT_EQ(runs(sc.f->bitmap, 25), "0-399");
    LCDDisplayList_setBackgroundColor(sc.list, kColorBlack);
    LCDDisplayList_addDirtyRect(sc.list, LCDIntRect_make(0, 50, 0, 50));
    sc.redraw();
    EXPECT_EQ(runs(sc.f->bitmap, 25), "50-399");
}

TEST(LCDDisplayList, OpaqueSpriteCoversTheArea)
{
    Scene sc;
    VUVEdadov* below = sc.add(0, 0, 100, 100, 0, &kWhite);
    VUVEdadov* cover = sc.add(20, 20, 40, 40, 1);  // draws nothing itself
    VUVEdadov_setOpaque(cover, 1);
    sc.redraw();
    LCDBitmap_clear(sc.f->bitmap, kColorBlack);
    LCDDisplayList_addDirtyRect(sc.list, LCDIntRect_make(30, 50, 30, 50));
    sc.redraw();
    ASSERT_EQ(draws.size(), 1u) << "the sprite below is not drawn under an opaque one";
    EXPECT_EQ(draws[0].s, cover);
    EXPECT_EQ(countPixels(sc.f->bitmap, 1), 0) << "the covered area is not filled either";
    (void)below;

    // Partly covered: filled, and both drawn from the bottom.
    LCDDisplayList_addDirtyRect(sc.list, LCDIntRect_make(10, 30, 30, 50));
    sc.redraw();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].s, below);
    EXPECT_EQ(draws[1].s, cover);
    EXPECT_EQ(str(draws[1].rect), "(20,30,30,50)");

    // A sprite moving in below an opaque one: its new area is cut by it.
    VUVEdadov* small = sc.add(0, 200, 10, 10, -1, &kWhite);
    sc.redraw();
    VUVEdadov_setPosition(small, 25, 15);  // new area (25,35,15,25); the cover starts at y 20
    sc.redraw();
    std::vector<std::string> got;
    for (const Draw& d : draws)
        if (d.s == small) got.push_back(str(d.rect));
    EXPECT_EQ(got, std::vector<std::string>{ "(25,35,15,20)" });
}

TEST(LCDDisplayList, DrawOffsetChangeRedrawsFollowers)
{
    Scene sc;
    VUVEdadov* follows = sc.add(10, 10, 20, 20, 0, &kWhite);
    VUVEdadov* fixed = sc.add(200, 100, 20, 20, 0, &kWhite);
    VUVEdadov_setIgnoresDrawOffset(fixed, 1);
    sc.redraw();
    LCDFrame_setDrawOffset(sc.f, 5, 7);
    EXPECT_EQ(sc.list->drawOffsetX, 5);
    sc.redraw();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].s, follows);
    EXPECT_EQ(str(draws[0].rect), "(15,35,17,37)") << "its new place, inside the merged old and new areas";
    EXPECT_EQ(draws[0].offX, 5) << "a callback sees the list's draw offset";
    EXPECT_EQ(draws[0].offY, 7);
    EXPECT_EQ(sc.f->drawOffsetX, 5) << "restored after the sprite drew";
    sc.redraw();
    EXPECT_TRUE(draws.empty());

    VUVEdadov_markDirty(fixed);
    sc.redraw();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].offX, 0) << "a sprite that ignores the offset draws without it";
    EXPECT_EQ(str(draws[0].rect), "(200,220,100,120)");

    // A bitmap sprite is drawn with its own origin as the offset.
    LCDBitmap* bmp = LCDBitmap_new(8, 8, 0);
    LCDBitmap_clear(bmp, kColorWhite);
    VUVEdadov_setBitmap(fixed, bmp);
    sc.redraw();
    EXPECT_EQ(runs(sc.f->bitmap, 105), "200-207");
    EXPECT_EQ(runs(sc.f->bitmap, 112), "") << "the old 20 by 20 area is erased";
    VUVEdadov_setBitmap(fixed, nullptr);
    LCDBitmap_free(bmp);
}

TEST(LCDDisplayList, SpriteOutsideTheClipEndsWithoutArea)
{
    Scene sc;
    VUVEdadov* a = sc.add(10, 10, 20, 20, 0, &kWhite);
    sc.redraw();
    VUVEdadov_setPosition(a, 1000, 10);
    sc.redraw();
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(runs(sc.f->bitmap, 15), "") << "its old area is erased";
    EXPECT_EQ(str(a->screenRect), "(0,0,0,0)");
}

TEST(LCDDisplayList, HiddenSpritesAreErased)
{
    Scene sc;
    VUVEdadov* a = sc.add(10, 10, 20, 20, 0, &kWhite);
    sc.redraw();
    EXPECT_EQ(runs(sc.f->bitmap, 15), "10-29");
    VUVEdadov_setVisible(a, 0);
    sc.redraw();
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(runs(sc.f->bitmap, 15), "");
    EXPECT_EQ(str(a->screenRect), "(0,0,0,0)");
    VUVEdadov_setVisible(a, 1);
    sc.redraw();
    EXPECT_EQ(runs(sc.f->bitmap, 15), "10-29");
}

TEST(LCDDisplayList, ChangedTilesRedrawOnlyThoseTiles)
{
    Scene sc;
    // Masked tiles: the sprite below shows through, so its draws reveal
    // which areas the list redraws.
    LCDBitmap* tile = LCDBitmap_new(8, 8, 1);
    LCDBitmap_clear(tile, kColorClear);
    LCDBitmapTable* table = LCDBitmapTable_newForBitmaps(1, 0, 8, 8, 1);
    LCDBitmapTable_setBitmap(table, 0, tile);
    LCDTilemap map;
    memset(&map, 0, sizeof map);
    LCDTilemap_setImageTable(&map, table);
    uint16_t idx[8] = { 0, 0, 0, 0, 0, 0, 0, 0 };
    LCDTilemap_setTiles(&map, idx, 8, 4);
    VUVEdadov* under = sc.add(0, 0, 100, 100, 0);
    VUVEdadov* ts = sc.add(16, 8, 32, 16, 1);
    VUVEdadov_setTilemap(ts, &map);
    sc.redraw();
    EXPECT_EQ(map.changed, 0) << "changed tiles are cleared after a redraw";

    LCDTilemap_setTileAtPosition(&map, 1, 0, 0);
    LCDTilemap_setTileAtPosition(&map, 2, 0, 0);
    LCDTilemap_setTileAtPosition(&map, 0, 1, 0);
    sc.redraw();
    std::vector<std::string> got;
    for (const Draw& d : draws)
        if (d.s == under) got.push_back(str(d.rect));
    EXPECT_EQ(got, (std::vector<std::string>{ "(24,40,8,16)", "(16,24,16,24)" }));
    EXPECT_EQ(map.changed, 0);
    (void)under;

    // Opaque tiles cover: the sprite below is not drawn there.
    LCDBitmap* solid = LCDBitmap_new(8, 8, 0);
    LCDBitmapTable_setBitmap(table, 0, solid);
    LCDTilemap_setTileAtPosition(&map, 3, 1, 0);
    sc.redraw();
    for (const Draw& d : draws) EXPECT_NE(d.s, under);
    LCDBitmapTable_free(table);
    LCDBitmap_free(tile);
    LCDBitmap_free(solid);
    LCDDisplayList_removeSprite(sc.list, ts);
    LCDTilemap_deinit(&map);
}

TEST(LCDDisplayList, ClipRectsInRange)
{
    Scene sc;
    VUVEdadov* a = sc.add(0, 0, 50, 50, 0, &kWhite);
    VUVEdadov* b = sc.add(0, 0, 50, 50, 1, &kWhite);
    VUVEdadov* c = sc.add(100, 0, 50, 50, 2, &kWhite);
    sc.redraw();
    LCDDisplayList_setClipRectsInRange(sc.list, LCDIntRect_make(0, 120, 0, 10), 1, 2);
    EXPECT_FALSE(a->flags & kSpriteHasClipRect);
    EXPECT_TRUE(b->flags & kSpriteHasClipRect);
    EXPECT_TRUE(c->flags & (kSpriteHasClipRect | kSpriteDirty));
    sc.redraw();
    EXPECT_EQ(str(c->screenRect), "(100,120,0,10)");
    // b's clip does not contain its bounds: cleared. A clip that does is kept.
    VUVEdadov_setClipRect(a, LCDIntRect_make(0, 60, 0, 60));
    LCDDisplayList_clearClipRectsInRange(sc.list, 0, 1);
    EXPECT_TRUE(a->flags & kSpriteHasClipRect);
    EXPECT_FALSE(b->flags & kSpriteHasClipRect);
    EXPECT_TRUE(c->flags & kSpriteHasClipRect);
    LCDDisplayList_clearClipRectsInRange(sc.list, 2, 1);  // empty range
    EXPECT_TRUE(c->flags & kSpriteHasClipRect);
}

TEST(LCDDisplayList, CollideRectOverlay)
{
    Scene sc;
    LCDBitmap* overlay = LCDBitmap_new(400, 240, 0);
    LCDBitmap_clear(overlay, kColorBlack);
    sc.f->collisionOverlay = overlay;
    VUVEdadov* a = sc.add(20, 20, 30, 30);
    VUVEdadov_setCollideRect(a, LCDRect{ 2.5f, 3, 10, 5 });
    VUVEdadov* hidden = sc.add(100, 100, 30, 30);
    VUVEdadov_setCollideRect(hidden, LCDRect{ 0, 0, 4, 4 });
    VUVEdadov_setVisible(hidden, 0);
    VUVEdadov_setCollisionsEnabled(hidden, 0);
    LCDFrame_setDrawOffset(sc.f, 1, 1);
    sc.redraw();
    EXPECT_EQ(runs(overlay, 24), "23-32") << "x truncated after the offset is added";
    EXPECT_EQ(runs(overlay, 26), "23,32");
    EXPECT_EQ(runs(overlay, 28), "23-32");
    EXPECT_EQ(runs(overlay, 101), "101-104") << "invisible and collisions off: stroked all the same";
    sc.f->collisionOverlay = nullptr;
    LCDBitmap_free(overlay);
}

}  // namespace

namespace {

// The incremental redraw against its naive twin: the same scene redrawn
// whole every frame (always redraw). Random moves (now and then of most
// sprites at once), z changes, hiding,
// bitmap, flip and draw-mode changes, clip rects, a stencil on the tile
// map, tile changes and draw-offset changes; after
// every frame both pictures must be identical.
TEST(LCDDisplayList, IncrementalRedrawMatchesFullRedraw)
{
    std::mt19937 rng(12345);
    auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
    // Images: opaque 16x16, masked 24x12 with a hole, opaque 8x30, masked with margins.
    std::vector<LCDBitmap*> images;
    images.push_back(LCDBitmap_new(16, 16, 0));
    LCDBitmap_clear(images.back(), kColorBlack);
    LCDBitmap_fillRect(images.back(), nullptr, 2, 2, 5, 9, kColorWhite, LCDIntRect_make(0, 16, 0, 16));
    images.push_back(LCDBitmap_new(24, 12, 1));
    LCDBitmap_clear(images.back(), kColorBlack);
    LCDBitmap_fillRect(images.back(), nullptr, 6, 3, 10, 5, kColorClear, LCDIntRect_make(0, 24, 0, 12));
    images.push_back(LCDBitmap_new(8, 30, 0));
    LCDBitmap_clear(images.back(), kColorWhite);
    LCDBitmap_fillRect(images.back(), nullptr, 0, 10, 8, 3, kColorBlack, LCDIntRect_make(0, 8, 0, 30));
    {
        uint8_t px[2 * 10], mask[2 * 10];
        for (int i = 0; i < 20; i++) {
            px[i] = (uint8_t)(0x5A ^ i);
            mask[i] = (uint8_t)(0xF0 | i);
        }
        images.push_back(LCDBitmap_newWithMargins(px, mask, 12, 10, 2, 3, 1, 2, 4));
    }
    // A tile map of masked and opaque tiles.
    LCDBitmapTable* table = LCDBitmapTable_newForBitmaps(2, 0, 16, 16, 1);
    LCDBitmapTable_setBitmap(table, 0, images[0]);
    LCDBitmap* tileMasked = LCDBitmap_new(16, 16, 1);
    LCDBitmap_clear(tileMasked, kColorClear);
    LCDBitmap_fillRect(tileMasked, nullptr, 4, 4, 8, 8, kColorBlack, LCDIntRect_make(0, 16, 0, 16));
    LCDBitmapTable_setBitmap(table, 1, tileMasked);
    LCDTilemap map;
    memset(&map, 0, sizeof map);
    LCDTilemap_setImageTable(&map, table);
    LCDTilemap_setSize(&map, 6, 4);
    for (int i = 0; i < 24; i++) LCDTilemap_setTileAtPosition(&map, i % 6, i / 6, pick(3) == 0 ? 0xFFFF : pick(2));

    LCDBitmap* stencil = LCDBitmap_new(16, 16, 0);
    LCDBitmap_clear(stencil, kColorWhite);
    LCDBitmap_fillRect(stencil, nullptr, 0, 0, 8, 8, kColorBlack, LCDIntRect_make(0, 16, 0, 16));
    stencil->stencilFlags = kStencilTiled;
    struct Side {
        LCDFrame* f = LCDFrame_new();
        LCDDisplayList* list;
        std::vector<VUVEdadov> s;
    } inc, full;
    const int n = 80;  // enough for a move of most of them to cover an eighth of the screen
    for (Side* side : { &inc, &full }) {
        LCDFrame_setBackgroundColor(side->f, kColorWhite);
        LCDBitmap_clear(side->f->bitmap, kColorWhite);
        side->list = LCDFrame_getDisplayList(side->f);
        side->s.resize(n);
    }
    LCDDisplayList_setAlwaysRedraw(full.list, 1);
    std::uniform_real_distribution<float> px(-30, 430), py(-30, 270);
    for (int i = 0; i < n; i++) {
        float x = px(rng), y = py(rng);
        int img = pick(4), z = pick(5) - 2;
        bool ignores = pick(6) == 0;
        for (Side* side : { &inc, &full }) {
            VUVEdadov* s = &side->s[(size_t)i];
            VUVEdadov_init(s);
            VUVEdadov_setVisible(s, 1);
            if (i == 0) {
                VUVEdadov_setTilemap(s, &map);
                VUVEdadov_setCenter(s, 0, 0);
                VUVEdadov_setSize(s, 96, 64);
            } else {
                VUVEdadov_setBitmap(s, images[(size_t)img]);
            }
            VUVEdadov_setPosition(s, x, y);
            VUVEdadov_setIgnoresDrawOffset(s, ignores);
            s->zIndex = (int16_t)z;
            LCDDisplayList_addSprite(side->list, s);
        }
    }
    auto compare = [&](int frame) {
        for (int y = 0; y < 240; y++) {
            if (memcmp(LCDBitmap_rowPtr(inc.f->bitmap, y), LCDBitmap_rowPtr(full.f->bitmap, y), 50) == 0) continue;
            writePBM(inc.f->bitmap, failurePath("displaylist_incremental"));
            writePBM(full.f->bitmap, failurePath("displaylist_full"));
            FAIL() << "frame " << frame << " row " << y << "\n" << runs(inc.f->bitmap, y) << "\n"
                   << runs(full.f->bitmap, y);
        }
    };
    for (int frame = 0; frame < 150; frame++) {
        int changes = 1 + pick(6);
        for (int k = 0; k < changes; k++) {
            int i = pick(n), op = pick(11);
            float dx = (float)(pick(21) - 10) + 0.25f * (float)pick(4), dy = (float)(pick(21) - 10);
            if (pick(10) == 0) dx *= 20;
            int z = pick(5) - 2, img = pick(4), flip = pick(4), vis = pick(4) != 0;
            int col = pick(6), row = pick(4), tile = pick(3) == 0 ? 0xFFFF : pick(2);
            int cx = pick(400), cy = pick(240), clear = pick(3) == 0, mode = pick(8), which = pick(3);
            for (Side* side : { &inc, &full }) {
                VUVEdadov* s = &side->s[(size_t)i];
                switch (op) {
                case 0: case 1: case 2: case 3:
                    VUVEdadov_setPosition(s, s->x + dx, s->y + dy);
                    break;
                case 4: LCDDisplayList_setSpriteZIndex(side->list, s, z); break;
                case 5: VUVEdadov_setVisible(s, vis); break;
                case 6: if (i != 0) VUVEdadov_setBitmap(s, images[(size_t)img]); break;
                case 7:
                    if (which == 0)
                        VUVEdadov_setBitmapFlip(s, flip);
                    else if (which == 1 || i != 0)
                        VUVEdadov_setBitmapDrawMode(s, mode);
                    else
                        VUVEdadov_setStencil(s, s->stencil ? nullptr : stencil, 0);
                    break;
                case 8: if (side == &inc) LCDTilemap_setTileAtPosition(&map, col, row, tile); break;
                case 9:
                    if (clear)
                        VUVEdadov_clearClipRect(s);
                    else
                        VUVEdadov_setClipRect(s, LCDIntRect_make(cx, cx + 60, cy, cy + 40));
                    break;
                default: VUVEdadov_markDirty(s); break;
                }
            }
        }
        // Now and then most sprites move at once: the redraw turns to the
        // whole frame, while the merge or the marking is under way.
        if (pick(8) == 0) {
            int every = 1 + pick(3), far = every == 3 ? 10 : 1;  // a third: fewer than half, but far
            for (int i = 0; i < n; i += every) {
                float dx = (float)((pick(9) - 4) * far), dy = (float)((pick(9) - 4) * far);
                for (Side* side : { &inc, &full })
                    VUVEdadov_setPosition(&side->s[(size_t)i], side->s[(size_t)i].x + dx, side->s[(size_t)i].y + dy);
            }
        }
        if (pick(15) == 0) {
            int ox = pick(41) - 20, oy = pick(41) - 20;
            LCDFrame_setDrawOffset(inc.f, ox, oy);
            LCDFrame_setDrawOffset(full.f, ox, oy);
        }
        LCDDisplayList_draw(inc.list, inc.f);
        LCDDisplayList_draw(full.list, full.f);
        compare(frame);
        if (HasFatalFailure()) break;
    }
    for (Side* side : { &inc, &full }) {
        for (VUVEdadov& s : side->s) {
            LCDDisplayList_removeSprite(side->list, &s);
            VUVEdadov_deinit(&s);
        }
        LCDDisplayList_free(side->list);
        side->f->displayList = nullptr;
        LCDFrame_free(side->f);
    }
    LCDTilemap_deinit(&map);
    LCDBitmapTable_free(table);
    LCDBitmap_free(tileMasked);
    LCDBitmap_free(stencil);
    for (LCDBitmap* b : images) LCDBitmap_free(b);
}

// Game code in a draw function: fills its rect and nudges another sprite,
// in the middle of the redraw.
struct Nudge {
    LCDColorValue colour;
    VUVEdadov* other;
};

void nudgeWhenDrawn(VUVEdadov* s, LCDFrame* f, LCDIntRect r)
{
    draws.push_back(Draw{ s, r, f->drawOffsetX, f->drawOffsetY });
    const Nudge* n = (const Nudge*)s->drawData;
    LCD_fillScreenRect(f, r.minx, r.miny, r.maxx - r.minx, r.maxy - r.miny, n->colour);
    if (n->other) VUVEdadov_setPosition(n->other, n->other->x + 1, n->other->y);
}

// The sprite table kept from frame to frame against the plain walks over
// the same list, on random scenes and changes: also those that do not
// invalidate a sprite (the draw offset flag, a bitmap of another size with
// redraw on change off, centre and size written straight into the record),
// sprites that come and go, rects from drawing calls, game code moving a
// sprite mid-redraw. Pixels, screen rects, flags and draw calls match after
// every frame. Without a tile map and game code the last step takes its
// short way, so both kinds of scene are run.
void runTableTwin(bool tilesAndCode, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
    std::vector<LCDBitmap*> images;
    images.push_back(LCDBitmap_new(16, 16, 0));
    LCDBitmap_clear(images.back(), kColorBlack);
    images.push_back(LCDBitmap_new(24, 12, 1));
    LCDBitmap_clear(images.back(), kColorBlack);
    LCDBitmap_fillRect(images.back(), nullptr, 6, 3, 10, 5, kColorClear, LCDIntRect_make(0, 24, 0, 12));
    images.push_back(LCDBitmap_new(40, 30, 0));
    LCDBitmap_clear(images.back(), kColorWhite);
    LCDBitmap_fillRect(images.back(), nullptr, 3, 10, 30, 3, kColorBlack, LCDIntRect_make(0, 40, 0, 30));
    LCDBitmap* tile = LCDBitmap_new(16, 16, 0);
    LCDBitmap_clear(tile, kColorBlack);
    LCDBitmap* stencil = LCDBitmap_new(16, 16, 0);
    LCDBitmap_clear(stencil, kColorWhite);
    LCDBitmap_fillRect(stencil, nullptr, 0, 0, 8, 8, kColorBlack, LCDIntRect_make(0, 16, 0, 16));
    stencil->stencilFlags = kStencilTiled;
    LCDBitmapTable* table = LCDBitmapTable_newForBitmaps(2, 0, 16, 16, 0);
    LCDBitmapTable_setBitmap(table, 0, tile);
    LCDBitmapTable_setBitmap(table, 1, images[1]);
    const int n = 70;
    struct Side {
        LCDFrame* f = LCDFrame_new();
        LCDDisplayList* list;
        std::vector<VUVEdadov> s;
        LCDTilemap map;
        Nudge nudge;
        std::vector<Draw> calls;
        bool plain;
    } sides[2];
    for (int t = 0; t < 2; t++) {
        Side& side = sides[t];
        side.plain = t == 1;
        LCDFrame_setBackgroundColor(side.f, kColorWhite);
        LCDBitmap_clear(side.f->bitmap, kColorWhite);
        side.list = LCDFrame_getDisplayList(side.f);
        side.s.resize(n);
        memset(&side.map, 0, sizeof side.map);
        LCDTilemap_setImageTable(&side.map, table);
        LCDTilemap_setSize(&side.map, 5, 3);
    }
    for (int i = 0; i < 15; i++) {
        int tileIndex = pick(3) == 0 ? 0xFFFF : pick(2);
        for (Side& side : sides) LCDTilemap_setTileAtPosition(&side.map, i % 5, i / 5, tileIndex);
    }
    for (int i = 0; i < n; i++) {
        float x = (float)(pick(460) - 30), y = (float)(pick(300) - 30);
        int img = pick(3), z = pick(5) - 2;
        for (Side& side : sides) {
            VUVEdadov* s = &side.s[(size_t)i];
            VUVEdadov_init(s);
            VUVEdadov_setVisible(s, 1);
            if (i == 0 && tilesAndCode) {
                VUVEdadov_setTilemap(s, &side.map);
                VUVEdadov_setSize(s, 80, 48);
            } else if (i == 1 && tilesAndCode) {
                side.nudge = Nudge{ kColorBlack, &side.s[5] };
                VUVEdadov_setDrawFunction(s, nudgeWhenDrawn, &side.nudge);
                VUVEdadov_setSize(s, 30, 20);
            } else {
                VUVEdadov_setBitmap(s, images[(size_t)img]);
            }
            VUVEdadov_setPosition(s, x, y);
            s->zIndex = (int16_t)z;
            LCDDisplayList_addSprite(side.list, s);
        }
    }
    for (int frame = 0; frame < 400; frame++) {
        int changes = 1 + pick(8);
        if (pick(10) == 0) changes += 40;  // most of them: a whole frame
        for (int k = 0; k < changes; k++) {
            int i = pick(n), op = pick(19);
            float dx = (float)(pick(21) - 10) + 0.5f * (float)pick(2), dy = (float)(pick(21) - 10);
            int a = pick(4), b = pick(5) - 2, c = pick(400), d = pick(240), e = pick(3), mode = pick(8);
            for (Side& side : sides) {
                VUVEdadov* s = &side.s[(size_t)i];
                switch (op) {
                case 0: case 1: case 2: case 3: case 4: VUVEdadov_setPosition(s, s->x + dx, s->y + dy); break;
                case 5: LCDDisplayList_setSpriteZIndex(side.list, s, b); break;
                case 6: VUVEdadov_setVisible(s, a != 0); break;
                case 7:
                    if (i > 1 || !tilesAndCode) {
                        VUVEdadov_setRedrawOnBitmapChange(s, e != 0);
                        VUVEdadov_setBitmap(s, images[(size_t)(a % 3)]);
                    }
                    break;
                case 8:
                    if (e == 0) VUVEdadov_setBitmapFlip(s, a);
                    else if (e == 1) VUVEdadov_setBitmapDrawMode(s, mode);
                    else VUVEdadov_setStencil(s, s->stencil ? nullptr : stencil, 0);
                    break;
                case 9: case 16:  // a clip moved under a still sprite, or cleared
                    if (e == 0) VUVEdadov_clearClipRect(s);
                    else VUVEdadov_setClipRect(s, LCDIntRect_make((int)s->x - c % 30, (int)s->x + d % 20, (int)s->y - d % 20, (int)s->y + c % 30));
                    break;
                case 17: VUVEdadov_markDirty(s); break;  // redrawn where it is, trimmed by what is above
                case 10: VUVEdadov_setOpaque(s, a & 1); break;
                case 11: VUVEdadov_setIgnoresDrawOffset(s, a & 1); break;  // invalidates nothing
                case 12:  // written straight into the record: invalidates nothing
                    if (e == 0) s->centerX = 0.25f * (float)a;
                    else if (e == 1) s->width = (float)(8 + 4 * a);
                    else VUVEdadov_setSize(s, 10 + c % 30, 10 + d % 30);
                    break;
                case 13:
                    if (s->displayList) LCDDisplayList_removeSprite(side.list, s);
                    else LCDDisplayList_addSprite(side.list, s);
                    break;
                case 14: LCDTilemap_setTileAtPosition(&side.map, c % 5, d % 3, a == 0 ? 0xFFFF : a & 1); break;
                default: LCDDisplayList_addDirtyRect(side.list, LCDIntRect_make(c - 20, c, d - 10, d + e * 9)); break;
                }
            }
        }
        if (pick(12) == 0) {
            int ox = pick(41) - 20, oy = pick(41) - 20;
            for (Side& side : sides) LCDFrame_setDrawOffset(side.f, ox, oy);
        }
        for (Side& side : sides) {
            int was = LCDDisplayList_setSpriteTable(!side.plain);
            draws.clear();
            LCDDisplayList_draw(side.list, side.f);
            side.calls = draws;
            LCDDisplayList_setSpriteTable(was);
        }
        Side &t = sides[0], &p = sides[1];
        for (int y = 0; y < 240; y++)
            ASSERT_EQ(memcmp(LCDBitmap_rowPtr(t.f->bitmap, y), LCDBitmap_rowPtr(p.f->bitmap, y), 50), 0)
                << "frame " << frame << " row " << y << "\n" << runs(t.f->bitmap, y) << "\n" << runs(p.f->bitmap, y);
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(str(t.s[(size_t)i].screenRect), str(p.s[(size_t)i].screenRect)) << "frame " << frame << " sprite " << i;
            ASSERT_EQ(t.s[(size_t)i].flags, p.s[(size_t)i].flags) << "frame " << frame << " sprite " << i;
        }
        ASSERT_EQ(t.calls.size(), p.calls.size()) << "frame " << frame;
        for (size_t k = 0; k < t.calls.size(); k++)
            ASSERT_EQ(str(t.calls[k].rect), str(p.calls[k].rect)) << "frame " << frame << " call " << k;
    }
    for (Side& side : sides) {
        for (VUVEdadov& s : side.s) {
            LCDDisplayList_removeSprite(side.list, &s);
            VUVEdadov_deinit(&s);
        }
        LCDDisplayList_free(side.list);
        side.f->displayList = nullptr;
        LCDFrame_free(side.f);
        LCDTilemap_deinit(&side.map);
    }
    LCDBitmapTable_free(table);
    LCDBitmap_free(tile);
    LCDBitmap_free(stencil);
    for (LCDBitmap* b : images) LCDBitmap_free(b);
}

TEST(LCDDisplayList, SpriteTableMatchesPlainWalks)
{
    runTableTwin(true, 4242);
    if (HasFatalFailure()) return;
    runTableTwin(false, 777);
}

TEST(LCDDisplayList, ExtremeValuesStayDefined)
{
    // UBSan reports any overflow; every tree checks that each draw call
    // still gets a rect on the screen.
    auto drawsOnScreen = [] {
        for (const Draw& d : draws)
            if (d.rect.minx < 0 || d.rect.miny < 0 || d.rect.maxx > 400 || d.rect.maxy > 240 ||
                d.rect.minx >= d.rect.maxx || d.rect.miny >= d.rect.maxy)
                return "drawn in " + str(d.rect);
        return std::string("on screen");
    };
    Scene sc;
    VUVEdadov* a = sc.add(10, 10, 20, 20, 0, &kWhite);
    VUVEdadov* b = sc.add(10, 10, 20, 20, 0, &kWhite);
    sc.redraw();
    VUVEdadov_setPosition(a, 1e30f, -1e30f);
    VUVEdadov_setPosition(b, NAN, 5);
    VUVEdadov_setSize(b, 0x7FFFFFFF, 0x7FFFFFFF);
    LCDFrame_setDrawOffset(sc.f, INT32_MAX, INT32_MIN);
    sc.redraw();
    EXPECT_EQ(drawsOnScreen(), "on screen") << "extreme positions, size and offset";
    VUVEdadov_markDirtyRect(a, LCDRect{ 3e9f, -3e9f, 1e20f, 1e20f });
    VUVEdadov_setCollideRect(a, LCDRect{ 0, 0, 1e30f, 1e30f });
    LCDBitmap* overlay = LCDBitmap_new(400, 240, 0);
    sc.f->collisionOverlay = overlay;
    sc.redraw();
    EXPECT_EQ(drawsOnScreen(), "on screen") << "an extreme dirty rect and collide rect";
    sc.f->collisionOverlay = nullptr;
    LCDBitmap_free(overlay);
}

TEST(LCDDisplayList, EmptyListUnderADrawOffset)
{
    // No sprites: the walk's tables are empty, and a new offset clears them.
    Scene sc;
    LCDFrame_setDrawOffset(sc.f, 5, 7);
    sc.redraw();
    LCDFrame_setDrawOffset(sc.f, -3, 0);
    sc.redraw();
    EXPECT_TRUE(draws.empty());
}

}  // namespace

namespace {

// An unmasked bitmap in XOR mode is flagged opaque by its bitmap, but shows
// what lies below: its area must still be filled before each redraw.
TEST(LCDDisplayList, SpritesThatShowTheBackgroundDoNotCover)
{
    Scene sc;
    LCDDisplayList_setBackgroundColor(sc.list, kColorWhite);
    LCDBitmap_clear(sc.f->bitmap, kColorWhite);
    LCDBitmap* img = LCDBitmap_new(16, 16, 0);
    LCDBitmap_clear(img, kColorWhite);
    VUVEdadov s;
    VUVEdadov_init(&s);
    VUVEdadov_setVisible(&s, 1);
    VUVEdadov_setBitmap(&s, img);
    VUVEdadov_setCenter(&s, 0, 0);
    VUVEdadov_setBitmapDrawMode(&s, kDrawModeXOR);
    ASSERT_TRUE(VUVEdadov_isOpaque(&s));
    LCDDisplayList_addSprite(sc.list, &s);
    for (int i = 0; i < 3; i++) {
        VUVEdadov_markDirty(&s);
        sc.redraw();
        EXPECT_EQ(runs(sc.f->bitmap, 5, 0), "0-15") << "redraw " << i;
    }
    LCDDisplayList_removeSprite(sc.list, &s);
    VUVEdadov_deinit(&s);
    LCDBitmap_free(img);
}

// A tile map clipped to part of its area hides nothing outside the clip.
TEST(LCDDisplayList, ClippedTileMapTrimsOnlyWhereItDraws)
{
    Scene sc;
    LCDBitmap* tile = LCDBitmap_new(16, 16, 0);
    LCDBitmap_clear(tile, kColorBlack);
    LCDBitmapTable* table = LCDBitmapTable_newForBitmaps(1, 0, 16, 16, 0);
    LCDBitmapTable_setBitmap(table, 0, tile);
    LCDTilemap map;
    memset(&map, 0, sizeof map);
    LCDTilemap_setImageTable(&map, table);
    uint16_t idx[4] = { 0, 0, 0, 0 };
    LCDTilemap_setTiles(&map, idx, 4, 2);
    VUVEdadov* below = sc.add(100, 0, 10, 10, 0, &kWhite);
    VUVEdadov* ts = sc.add(0, 0, 32, 32, 1);
    VUVEdadov_setTilemap(ts, &map);
    VUVEdadov_setClipRect(ts, LCDIntRect_make(0, 16, 0, 32));
    sc.redraw();
    VUVEdadov_setPosition(below, 20, 5);  // under the clipped-off half of the map
    sc.redraw();
    EXPECT_EQ(runs(sc.f->bitmap, 8), "20-29");
    LCDDisplayList_removeSprite(sc.list, ts);
    LCDTilemap_deinit(&map);
    LCDBitmapTable_free(table);
    LCDBitmap_free(tile);
}

}  // namespace

namespace {

// Today's merge as a plain scan over the slots: the first slot equal to the
// new rect ends the call, the first one it merges with (overlapping, or
// sharing a whole edge) is taken in and the scan starts again from slot 0;
// the result goes into the first free slot or a new one.
void twinAddDirtyRect(std::vector<LCDIntRect>& slots, LCDIntRect r)
{
    auto isFree = [](LCDIntRect s) { return s.minx == 0 && s.maxx == 0 && s.miny == 0 && s.maxy == 0; };
    auto same = [](LCDIntRect a, LCDIntRect b) {
        return a.minx == b.minx && a.maxx == b.maxx && a.miny == b.miny && a.maxy == b.maxy;
    };
    auto merges = [](LCDIntRect s, LCDIntRect n) {
        if (s.miny < n.maxy && s.maxy > n.miny && s.minx < n.maxx && s.maxx > n.minx) return true;
        if ((s.miny == n.maxy || s.maxy == n.miny) && s.minx == n.minx && s.maxx == n.maxx) return true;
        return (s.minx == n.maxx || s.maxx == n.minx) && s.miny == n.miny && s.maxy == n.maxy;
    };
    if (r.minx == r.maxx || r.miny == r.maxy) return;
    if (r.minx > r.maxx) std::swap(r.minx, r.maxx);
    if (r.miny > r.maxy) std::swap(r.miny, r.maxy);
    for (size_t i = 0; i < slots.size();) {
        LCDIntRect s = slots[i];
        if (isFree(s)) { i++; continue; }
        if (same(s, r)) return;
        if (merges(s, r)) {
            r = LCDIntRect_make(std::min(s.minx, r.minx), std::max(s.maxx, r.maxx), std::min(s.miny, r.miny),
                                std::max(s.maxy, r.maxy));
            slots[i] = LCDIntRect{ 0, 0, 0, 0 };
            i = 0;
            continue;
        }
        i++;
    }
    for (LCDIntRect& s : slots)
        if (isFree(s)) {
            s = r;
            return;
        }
    slots.push_back(r);
}

// The merge against its twin on random streams: sprite-sized rects on an
// 8-pixel grid (so edges meet often), wide and tall ones, rects past the
// screen edges and far outside, inverted ones, repeats; the list is
// sometimes emptied from outside, as a redraw does.
TEST(LCDDisplayList, MergeMatchesPlainScan)
{
    std::mt19937 rng(99);
    auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
    for (int round = 0; round < 40; round++) {
        LCDDisplayList* list = LCDDisplayList_new();
        std::vector<LCDIntRect> twin;
        std::vector<LCDIntRect> added;
        int n = 50 + pick(600);
        for (int k = 0; k < n; k++) {
            LCDIntRect r;
            int kind = pick(10);
            if (kind < 6) {
                int x = 8 * (pick(56) - 3), y = 8 * (pick(34) - 2);
                r = LCDIntRect_make(x, x + 8 * (1 + pick(3)), y, y + 8 * (1 + pick(3)));
            } else if (kind == 6) {
                int x = pick(420) - 10, y = pick(260) - 10;
                r = LCDIntRect_make(x, x + 1 + pick(200), y, y + 1 + pick(8));
            } else if (kind == 7) {
                int x = pick(2000) - 1000, y = pick(2000) - 1000;
                r = LCDIntRect_make(x, x + pick(50) - 10, y, y + pick(50) - 10);  // some inverted or empty
            } else if (kind == 8 && !added.empty()) {
                r = added[(size_t)pick((int)added.size())];  // a repeat
            } else {
                r = LCDIntRect_make(-pick(100), 400 + pick(100), pick(240), 240 + pick(30));
            }
            added.push_back(r);
            LCDDisplayList_addDirtyRect(list, r);
            twinAddDirtyRect(twin, r);
            ASSERT_EQ((size_t)list->dirtyCount, twin.size()) << "round " << round << " rect " << k;
            for (size_t i = 0; i < twin.size(); i++)
                ASSERT_EQ(str(list->dirtyRects[i]), str(twin[i])) << "round " << round << " rect " << k << " slot " << i;
            if (pick(100) == 0) {
                list->dirtyCount = 0;
                twin.clear();
            }
        }
        LCDDisplayList_free(list);
    }
}

}  // namespace

namespace {

VUVEdadov* movedByCallback = nullptr;

void moveOtherWhenDrawn(VUVEdadov* s, LCDFrame* f, LCDIntRect r)
{
    recorder(s, f, r);
    if (movedByCallback) VUVEdadov_setPosition(movedByCallback, 300, 200);
}

// A draw function is game code and may move another sprite in the middle of
// a redraw: the rest of that area and the areas after it see the sprite
// where it is now (here: not over the first area any more, but over the
// second one).
TEST(LCDDisplayList, GameCodeInADrawFunctionIsSeenByTheRestOfTheRedraw)
{
    Scene sc;
    VUVEdadov* a = sc.add(0, 0, 40, 40, 0);
    VUVEdadov* d = sc.add(290, 190, 60, 50, 1);
    VUVEdadov* c = sc.add(0, 0, 40, 40, 2);
    sc.redraw();
    VUVEdadov_setDrawFunction(a, moveOtherWhenDrawn, nullptr);
    movedByCallback = c;
    VUVEdadov_markDirty(a);
    VUVEdadov_markDirty(d);
    sc.redraw();
    movedByCallback = nullptr;
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].s, a);
    EXPECT_EQ(draws[1].s, d);
    EXPECT_EQ(draws[2].s, c);
    EXPECT_EQ(str(draws[2].rect), "(300,340,200,240)");
}

}  // namespace
