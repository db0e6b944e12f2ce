// Collision world: cell membership, point/rect/overlap/segment queries with
// their edge and mask rules, and the moving check with every response,
// fast movers crossing several cells, and the bounded bounce.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "graphics/collisionWorld.h"
#include "harness/foundation_harness.h"

namespace {

// The response is the other sprite's tag.
int32_t byTag(VUVEdadov*, VUVEdadov* other) { return other->tag; }

// A collision world together with the sprites put into it. The destructor body frees the world
// first and the member sprites are destroyed after it, so no item is left pointing at a dead
// sprite. Tests keep the plain pointers returned by add, which stay valid until the World goes out
// of scope.
struct World {
    collisionWorld* w = collisionWorld_new();
    std::vector<std::unique_ptr<VUVEdadov>> owned;
    ~World() { collisionWorld_free(w); }
    // A sprite whose collide rect is its whole bounds, top-left at (x, y).
    VUVEdadov* add(float x, float y, float width, float height, int tag = 0, bool inWorld = true)
    {
        // Each sprite is allocated on its own, so its address does not change when the vector
        // grows.
        owned.push_back(std::make_unique<VUVEdadov>());
        VUVEdadov* s = owned.back().get();
        VUVEdadov_init(s);
        // With the centre at 0, 0 the sprite's position is its top left corner, so x and y can be
        // used directly as rect coordinates.
        VUVEdadov_setCenter(s, 0, 0);
        s->width = width;
        s->height = height;
        s->x = x;
        s->y = y;
        // byTag returns this value as the response when another sprite runs into this one; the tag
        // of the mover itself plays no part.
        s->tag = (uint8_t)tag;
        // The collide rect is set before the sprite enters the world, so that its item starts with
        // the full size.
        VUVEdadov_setCollideRect(s, LCDRect{ 0, 0, width, height });
        VUVEdadov_setCollisionFilterFunction(s, byTag);
        // A sprite left out has no item, which the tests of missing items rely on.
        if (inWorld) collisionWorld_addSprite(w, s);
        return s;
    }
    // Snapshot of the grid as strings such as "2,1:1", meaning cell x 2, cell y 1, holding one
    // item. The set sorts them, so the order of the hash table does not matter.
    std::set<std::string> cells() const
    {
        std::set<std::string> out;
        // The callback is a plain function pointer and cannot capture, so the output set goes
        // through the user argument.
        HashTable_forEach(
            &w->cells,
            [](void* user, void* value) {
                auto* c = (collisionWorldCell*)value;
                ((std::set<std::string>*)user)
                    ->insert(std::to_string(c->cellX) + "," + std::to_string(c->cellY) + ":" +
                             std::to_string(c->items.count));
            },
            &out);
        return out;
    }
    // For lists that hold items, as the point and rect queries return. The overlap queries list
    // sprites directly and must not be passed here. The copy also keeps the answer when the world
    // reuses its list.
    std::vector<VUVEdadov*> sprites(const PointerArray* items) const
    {
        std::vector<VUVEdadov*> v;
        for (uint32_t i = 0; i < items->count; i++) v.push_back(((collisionWorldItem*)items->items[i])->sprite);
        return v;
    }
};

using S = std::set<std::string>;
using V = std::vector<VUVEdadov*>;

TEST(CollisionWorld, CellMembership)
{
    World t;
    // Cells are 32 wide and numbered from 1, so coordinates from 0 to 32 belong to cell 1 and this
    // rect fits in one cell.
    VUVEdadov* a = t.add(1, 1, 10, 10);
    EXPECT_EQ(t.cells(), (S{ "1,1:1" }));
    EXPECT_EQ(collisionWorld_addSprite(t.w, a), nullptr) << "one item per sprite";
    collisionWorldItem* item = collisionWorld_findItem(t.w, a);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->sprite, a);
    EXPECT_EQ(collisionWorld_update(t.w, item, 5, 5, 10, 10), 1);
    EXPECT_EQ(t.cells(), (S{ "1,1:1" })) << "moving inside the same cells changes nothing";
    // 25 to 35 crosses the boundary at 32, so the item joins cell 2 without leaving cell 1.
    EXPECT_EQ(collisionWorld_update(t.w, item, 25, 1, 10, 10), 1);
    EXPECT_EQ(t.cells(), (S{ "1,1:1", "2,1:1" }));
    EXPECT_EQ(collisionWorld_update(t.w, item, 40, 1, 10, 10), 1);
    EXPECT_EQ(t.cells(), (S{ "2,1:1" })) << "an emptied cell goes away";
    EXPECT_EQ(collisionWorld_update(t.w, item, 0, 0, 32, 32), 1);
    EXPECT_EQ(t.cells(), (S{ "1,1:1" })) << "edges on a cell boundary stay out of the next cell";
    // x from -1 to 1 spans cells 0 and 1; y from -40 to -38 lies in the row from -64 to -32, which
    // is cell -1.
    EXPECT_EQ(collisionWorld_update(t.w, item, -1, -40, 2, 2), 1);
    EXPECT_EQ(t.cells(), (S{ "0,-1:1", "1,-1:1" }));

    // The second sprite reaches the same two cells, so their counts rise to 2 and fall back to 1
    // when it is removed.
    VUVEdadov* b = t.add(-10, -40, 40, 5);
    EXPECT_EQ(t.cells(), (S{ "0,-1:2", "1,-1:2" }));
    collisionWorld_removeSprite(t.w, b);
    EXPECT_EQ(t.cells(), (S{ "0,-1:1", "1,-1:1" }));
    collisionWorld_removeSprite(t.w, b);  // no item: nothing happens
    EXPECT_EQ(collisionWorld_findItem(t.w, b), nullptr);

    // NaN and huge rects stay defined.
    EXPECT_EQ(collisionWorld_update(t.w, item, NAN, 0, 2, 2), 1);
    EXPECT_TRUE(t.cells().empty());
    // Cell numbers are clamped to the range of a signed 16-bit value, here both ends at once.
    EXPECT_EQ(collisionWorld_update(t.w, item, 1e30f, -1e30f, 2, 2), 1);
    EXPECT_EQ(t.cells(), (S{ "32767,-32768:1" }));
    collisionWorld_removeSprite(t.w, a);
    EXPECT_TRUE(t.cells().empty());
}

TEST(CollisionWorld, UpdateSpriteAndClear)
{
    World t;
    VUVEdadov* a = t.add(0, 0, 10, 10);
    VUVEdadov* outside = t.add(0, 0, 10, 10, 0, false);
    // Changing the sprite alone does not touch the world; its item follows with
    // collisionWorld_updateSprite.
    a->x = 50;
    EXPECT_EQ(collisionWorld_updateSprite(t.w, a), 1);
    EXPECT_EQ(collisionWorld_findItem(t.w, a)->x, 50.0f);
    EXPECT_EQ(collisionWorld_updateSprite(t.w, outside), 0);
    VUVEdadov_setCollideRect(a, LCDRect{ 0, 0, 0, 10 });
    EXPECT_EQ(collisionWorld_updateSprite(t.w, a), 0) << "a zero-width collide rect is never updated";
    // The valid rect is put back so that the failure after the clear can only come from the
    // missing item.
    VUVEdadov_setCollideRect(a, LCDRect{ 0, 0, 10, 10 });
    collisionWorld_clear(t.w);
    EXPECT_EQ(collisionWorld_updateSprite(t.w, a), 0);
    EXPECT_TRUE(t.cells().empty());
    // Clearing drops the items but not the sprites, so a sprite can be added again and then
    // updated.
    EXPECT_NE(collisionWorld_addSprite(t.w, a), nullptr);
    EXPECT_EQ(collisionWorld_updateSprite(t.w, a), 1);

    vxh::LogCapture log;
    // Both arguments are null, but only one message is expected, which fixes the order of the
    // checks.
    collisionWorld_removeSprite(nullptr, nullptr);
    EXPECT_TRUE(log.contains(4, "collisionWorld_removeSprite: non-NULL value required for argument 'sprite'"));
    EXPECT_EQ(log.lines().size(), 1u) << "the sprite is checked first";
    collisionWorld_removeSprite(nullptr, a);
    EXPECT_TRUE(log.contains(4, "collisionWorld_removeSprite: non-NULL value required for argument 'world'"));
    EXPECT_EQ(collisionWorld_update(t.w, nullptr, 0, 0, 1, 1), 0);
    EXPECT_TRUE(log.contains(4, "collisionWorld_update: non-NULL value required for argument 'item'"));
    EXPECT_EQ(collisionWorld_updateSprite(nullptr, a), 0);
    EXPECT_TRUE(log.contains(4, "collisionWorld_updateSprite: non-NULL value required for argument 'world'"));
    EXPECT_EQ(collisionWorld_querySpritesAtPoint(nullptr, 0, 0), nullptr);
}

TEST(CollisionWorld, PointQueryNeedsTheInside)
{
    World t;
    VUVEdadov* a = t.add(0, 0, 10, 10);
    // A point must lie more than 0.00001 inside each edge: 0.000005 is too close and 0.0001 is
    // enough, while 9.999995 leaves only 0.000005 to the right edge. NaN fails all such
    // comparisons and finds nothing.
    struct Case {
        float x, y;
        bool hit;
    } cases[] = {
        { 5, 5, true },       { 0, 5, false },      { 10, 5, false },      { 5, 0, false },
        { 5, 10, false },     { 0.000005f, 5, false }, { 0.0001f, 5, true }, { 9.999995f, 5, false },
        { -1, 5, false },     { NAN, 5, false },
    };
    for (const Case& c : cases) {
        PointerArray* r = collisionWorld_querySpritesAtPoint(t.w, c.x, c.y);
        EXPECT_EQ(t.sprites(r), c.hit ? V{ a } : V{}) << c.x << "," << c.y;
    }
}

TEST(CollisionWorld, RectQueriesAndSharedEdges)
{
    World t;
    VUVEdadov* a = t.add(0, 0, 10, 10);
    VUVEdadov* b = t.add(10, 0, 10, 10);
    VUVEdadov* far = t.add(300, 300, 10, 10);
    // The query from x 10 to 15 touches the first sprite only along its right edge, so just the
    // second one is listed.
    EXPECT_EQ(t.sprites(collisionWorld_querySpritesInRect(t.w, 10, 0, 5, 5)), (V{ b }));
    EXPECT_EQ(t.sprites(collisionWorld_querySpritesInRect(t.w, 0, 10, 10, 5)), (V{}));
    // 5 to 305 reaches into the sprite at 300, many cells away from the other two.
    EXPECT_EQ(t.sprites(collisionWorld_querySpritesInRect(t.w, 5, 5, 300, 300)), (V{ a, b, far }));
    EXPECT_EQ(collisionWorld_overlappingSprites(t.w, a)->count, 0u) << "a shared edge is no overlap";
    EXPECT_EQ(collisionWorld_allOverlappingSprites(t.w)->count, 0u);
}

TEST(CollisionWorld, HugeRectQueriesListCellsInRowOrder)
{
    // A rect of far more cells than the world holds walks the world's cells
    // sorted: the same sprites in the same order (row by row, left to right)
    // as a walk over every cell of the rect.
    World t;
    // The sprites are added in an order unlike the expected one, so a list in insertion order
    // would fail.
    VUVEdadov* right = t.add(200, 0, 10, 10);
    VUVEdadov* low = t.add(0, 100, 10, 10);
    VUVEdadov* left = t.add(100, 0, 10, 10);
    // Three cells are in use. The first rect, from -1 to 299, already spans 11 x 11 cells, and the
    // others reach the clamped ends of the grid.
    struct Case {
        float x, y, w, h;
    } cases[] = { { -1, -1, 300, 300 }, { -1e9f, -1e9f, 2e9f, 2e9f }, { -1e30f, -1e30f, 2e30f, 2e30f } };
    for (const Case& c : cases)
        EXPECT_EQ(t.sprites(collisionWorld_querySpritesInRect(t.w, c.x, c.y, c.w, c.h)), (V{ left, right, low }))
            << c.x << " " << c.w;
}

TEST(CollisionWorld, OverlapQueriesFollowTheMasks)
{
    // One overlap query looks from the first sprite only, while the list of all pairs accepts a
    // match in either direction. In the last case 0 & 1 fails for the first sprite but 4 & 4 holds
    // for the second, so its query is empty and the pair is still listed.
    struct Case {
        const char* name;
        uint32_t group1, with1, group2, with2;
        bool oneSeesTwo, pair;
    } cases[] = {
        { "all zero", 0, 0, 0, 0, true, true },
        { "matching bit", 0, 1, 1, 0, true, true },
        { "no matching bit", 0, 1, 2, 0, false, false },
        { "zero collides-with, non-zero group", 0, 0, 2, 0, false, false },
        { "the other way round only", 4, 0, 1, 4, false, true },
    };
    for (const Case& c : cases) {
        // A new world for each case, so the masks of one case cannot affect the next.
        World t;
        VUVEdadov* one = t.add(0, 0, 10, 10);
        VUVEdadov* two = t.add(5, 5, 10, 10);
        one->groupMask = c.group1;
        one->collidesWithMask = c.with1;
        two->groupMask = c.group2;
        two->collidesWithMask = c.with2;
        PointerArray* r = collisionWorld_overlappingSprites(t.w, one);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->count, c.oneSeesTwo ? 1u : 0u) << c.name;
        // A pair takes two places in the list, one for each sprite.
        EXPECT_EQ(collisionWorld_allOverlappingSprites(t.w)->count, c.pair ? 2u : 0u) << c.name;
    }
    World t;
    VUVEdadov* lone = t.add(0, 0, 1, 1, 0, false);
    // A sprite without an item gets null, not an empty list.
    EXPECT_EQ(collisionWorld_overlappingSprites(t.w, lone), nullptr);
}

TEST(CollisionWorld, AllOverlappingListsEachPairOnce)
{
    World t;
    VUVEdadov* a = t.add(0, 0, 40, 40);  // spans four cells
    // The three big sprites share the same four cells, so a walk by cells meets every pair four
    // times and has to list it once.
    VUVEdadov* b = t.add(10, 10, 40, 40);
    VUVEdadov* c = t.add(20, 20, 40, 40);
    t.add(200, 200, 5, 5);
    PointerArray* r = collisionWorld_allOverlappingSprites(t.w);
    // Three pairs at two entries each; the sprite at 200 has no partner.
    ASSERT_EQ(r->count, 6u);
    std::set<std::set<VUVEdadov*>> pairs;
    // Entries i and i + 1 belong together. A set of sets ignores the order inside a pair and
    // between pairs.
    for (uint32_t i = 0; i < r->count; i += 2)
        pairs.insert({ (VUVEdadov*)r->items[i], (VUVEdadov*)r->items[i + 1] });
    EXPECT_EQ(pairs, (std::set<std::set<VUVEdadov*>>{ { a, b }, { a, c }, { b, c } }));
    EXPECT_EQ(collisionWorld_allOverlappingSprites(t.w)->count, 6u) << "the marks are reset by the next call";
    EXPECT_EQ(collisionWorld_overlappingSprites(t.w, b)->count, 2u);
}

TEST(CollisionWorld, SegmentTouchesAndCrossings)
{
    World t;
    VUVEdadov* a = t.add(10, 10, 10, 10);
    // A hit needs the entry or the exit strictly between the two ends of the segment. Ending on
    // the edge puts the entry at 1, and lying inside leaves the range at 0 to 1, so neither
    // counts. Starting at 15 and leaving at 20 on the way to 30 gives an exit at 1/3, which does.
    struct Case {
        const char* name;
        float x1, y1, x2, y2;
        bool hit;
    } cases[] = {
        { "ends on the edge", 0, 15, 10, 15, false },
        { "starts on the edge", 20, 15, 30, 15, false },
        { "starts inside and leaves", 15, 15, 30, 15, true },
        { "crosses", 0, 15, 30, 15, true },
        { "lies inside", 12, 15, 18, 15, false },
        { "runs along an edge", 0, 10, 30, 10, false },
        { "misses", 0, 25, 30, 25, false },
        { "vertical through", 15, 0, 15, 40, true },
    };
    for (const Case& c : cases) {
        PointerArray* hits = collisionWorld_querySegment(t.w, c.x1, c.y1, c.x2, c.y2);
        ASSERT_NE(hits, nullptr);
        EXPECT_EQ(hits->count, c.hit ? 1u : 0u) << c.name;
        if (c.hit && hits->count == 1) { EXPECT_EQ(((SegmentHit*)hits->items[0])->sprite->sprite, a); }
    }
    // The line is 40 long and the rect spans 10 to 20, so it enters at 10 / 40 = 0.25 and leaves
    // at 20 / 40 = 0.5.
    PointerArray* info = collisionWorld_querySpriteInfoAlongLine(t.w, 0, 15, 40, 15);
    ASSERT_EQ(info->count, 1u);
    SegmentHit* h = (SegmentHit*)info->items[0];
    EXPECT_FLOAT_EQ(h->ti1, 0.25f);
    EXPECT_FLOAT_EQ(h->ti2, 0.5f);
    EXPECT_EQ(h->weight, 0.0f);
    EXPECT_FLOAT_EQ(h->entryPoint.x, 10);
    EXPECT_FLOAT_EQ(h->exitPoint.x, 20);
    EXPECT_FLOAT_EQ(h->exitPoint.y, 15);
    // A NaN end gives an empty list, not null.
    EXPECT_EQ(collisionWorld_querySegment(t.w, NAN, 0, 1, 1)->count, 0u);
}

TEST(CollisionWorld, SegmentHitsSortByWhereTheLineEnters)
{
    World t;
    // Added out of order on purpose: the result has to follow the direction of the line, and
    // reversing the line reverses the list.
    VUVEdadov* r150 = t.add(150, 10, 10, 10);
    VUVEdadov* r50 = t.add(50, 10, 10, 10);
    VUVEdadov* r100 = t.add(100, 10, 10, 10);
    PointerArray* hits = collisionWorld_querySegment(t.w, 0, 15, 200, 15);
    V got;
    for (uint32_t i = 0; i < hits->count; i++) got.push_back(((SegmentHit*)hits->items[i])->sprite->sprite);
    EXPECT_EQ(got, (V{ r50, r100, r150 }));
    hits = collisionWorld_querySegment(t.w, 200, 15, 0, 15);
    got.clear();
    for (uint32_t i = 0; i < hits->count; i++) got.push_back(((SegmentHit*)hits->items[i])->sprite->sprite);
    EXPECT_EQ(got, (V{ r150, r100, r50 }));

    // Both contain the start (ti1 0 for both); the one whose rect starts
    // further behind it comes first though it was found second.
    World u;
    VUVEdadov* near = u.add(10, 10, 10, 10);
    VUVEdadov* behind = u.add(0, 10, 20, 10);
    // Without clamping, the entries would be (0 - 15) / 85 for the one behind and (10 - 15) / 85
    // for the near one. The reported ti1 is clamped to 0, so it cannot tell them apart.
    hits = collisionWorld_querySegment(u.w, 15, 15, 100, 15);
    ASSERT_EQ(hits->count, 2u);
    EXPECT_EQ(((SegmentHit*)hits->items[0])->sprite->sprite, behind);
    EXPECT_EQ(((SegmentHit*)hits->items[1])->sprite->sprite, near);
    EXPECT_EQ(((SegmentHit*)hits->items[0])->ti1, 0.0f);
}

TEST(CollisionWorld, ShortSegmentAcrossACellCorner)
{
    World t;
    VUVEdadov* start = t.add(31, 31, 0.9f, 0.9f);  // cell (1, 1), holds the start
    VUVEdadov* end = t.add(32.3f, 32.1f, 2, 2);   // cell (2, 2), holds the end
    t.add(33, 20, 2, 2);                          // cell (2, 1), beside the path
    // Halfway along, the segment is at (32, 32), exactly the corner where four cells meet. The
    // walk must still reach the cell of the end point.
    PointerArray* hits = collisionWorld_querySegment(t.w, 31.5f, 31.8f, 32.5f, 32.2f);
    std::set<VUVEdadov*> got;
    for (uint32_t i = 0; i < hits->count; i++) got.insert(((SegmentHit*)hits->items[i])->sprite->sprite);
    EXPECT_EQ(got, (std::set<VUVEdadov*>{ start, end }));
    // The list of walked cells stays in the world after the query, which lets the test inspect
    // their flags.
    EXPECT_GE(t.w->segmentCells.count, 2u);
    for (uint32_t i = 0; i < t.w->segmentCells.count; i++)
        EXPECT_EQ(((collisionWorldCell*)t.w->segmentCells.items[i])->visited, 0) << "flags cleared after the query";
    // Long diagonal across many cells ends too.
    EXPECT_EQ(collisionWorld_querySegment(t.w, -5000, -3000, 5000, -2000)->count, 0u);
}

// The results of one check. The list and its records belong to the world and hold only until its
// next check.
struct Moved {
    float x, y;
    PointerArray* list;
    collisionWorldItem* item;
};

Moved check(World& t, VUVEdadov* s, float gx, float gy)
{
    // -999 is no goal of any test, so an output that was left unwritten shows up at once.
    Moved m{ -999, -999, nullptr, nullptr };
    m.item = collisionWorld_check(t.w, s, gx, gy, &m.x, &m.y, &m.list);
    return m;
}

CollisionInfo* at(const Moved& m, int i) { return (CollisionInfo*)m.list->items[i]; }

TEST(CollisionCheck, FreezeStopsAtTheTouchPoint)
{
    World t;
    VUVEdadov* mover = t.add(0, 0, 10, 10);
    VUVEdadov* wall = t.add(15, 0, 10, 10, kCollisionTypeFreeze);
    // The gap is 5 and the move 20, so the touch comes at 5 / 20 = 0.25. The normal points from
    // the wall back to the mover.
    Moved m = check(t, mover, 20, 0);
    EXPECT_EQ(m.item, collisionWorld_findItem(t.w, mover));
    EXPECT_FLOAT_EQ(m.x, 5);
    EXPECT_FLOAT_EQ(m.y, 0);
    ASSERT_EQ(m.list->count, 1u);
    CollisionInfo* c = at(m, 0);
    EXPECT_EQ(c->other->sprite, wall);
    EXPECT_EQ(c->type, kCollisionTypeFreeze);
    EXPECT_EQ(c->overlaps, 0);
    EXPECT_FLOAT_EQ(c->ti, 0.25f);
    EXPECT_EQ(c->normal.x, -1.0f);
    EXPECT_EQ(c->normal.y, 0.0f);
    EXPECT_FLOAT_EQ(c->move.x, 20);
    EXPECT_FLOAT_EQ(c->touch.x, 5);
    EXPECT_FLOAT_EQ(c->otherRect.x, 15);
    EXPECT_EQ(collisionWorld_findItem(t.w, mover)->x, 0.0f) << "a check does not move";

    // Without a response callback every collision freezes.
    VUVEdadov_setCollisionFilterFunction(mover, nullptr);
    wall->tag = kCollisionTypeOverlap;
    m = check(t, mover, 20, 0);
    EXPECT_FLOAT_EQ(m.x, 5);
    EXPECT_EQ(at(m, 0)->type, kCollisionTypeFreeze);
}

TEST(CollisionCheck, SlideAlongWallsInTurn)
{
    World t;
    VUVEdadov* mover = t.add(0, 0, 10, 10);
    VUVEdadov* wall = t.add(15, -50, 10, 200, kCollisionTypeSlide);
    // The wall is touched at a quarter of the way, at (5, 5). Sliding then gives up the rest of x
    // and keeps the y goal, so the new goal is (5, 20).
    Moved m = check(t, mover, 20, 20);
    EXPECT_FLOAT_EQ(m.x, 5) << "x stops at the wall";
    EXPECT_FLOAT_EQ(m.y, 20) << "y reaches its goal";
    ASSERT_EQ(m.list->count, 1u);
    EXPECT_FLOAT_EQ(at(m, 0)->slide.x, 5);
    EXPECT_FLOAT_EQ(at(m, 0)->slide.y, 20);
    EXPECT_FLOAT_EQ(at(m, 0)->touch.y, 5);

    // The direct path would meet the floor at three quarters of the way, the wall at one quarter.
    // After the wall the mover slides from (5, 5) towards (5, 20) and stops at 25 - 10 = 15.
    VUVEdadov* floor = t.add(-50, 25, 200, 10, kCollisionTypeSlide);
    m = check(t, mover, 20, 20);
    EXPECT_FLOAT_EQ(m.x, 5);
    EXPECT_FLOAT_EQ(m.y, 15) << "the floor met while sliding stops y";
    ASSERT_EQ(m.list->count, 2u);
    EXPECT_EQ(at(m, 0)->other->sprite, wall);
    EXPECT_EQ(at(m, 1)->other->sprite, floor);
    EXPECT_EQ(at(m, 1)->normal.y, -1.0f);
}

TEST(CollisionCheck, BounceReflectsTheRest)
{
    World t;
    VUVEdadov* mover = t.add(0, 0, 10, 10);
    t.add(14, 0, 10, 10, kCollisionTypeBounce);  // touched at x = 4
    // Touched at 4 with 6 left to go, the mover is reflected to 4 - 6 = -2.
    Moved m = check(t, mover, 10, 0);
    EXPECT_FLOAT_EQ(m.x, -2);
    EXPECT_FLOAT_EQ(m.y, 0);
    ASSERT_EQ(m.list->count, 1u);
    EXPECT_FLOAT_EQ(at(m, 0)->bounce.x, -2);
    EXPECT_FLOAT_EQ(at(m, 0)->bounce.y, 0);

    // Off a floor: y is reflected, x goes on.
    World u;
    VUVEdadov* ball = u.add(0, 0, 10, 10);
    u.add(-100, 20, 300, 10, kCollisionTypeBounce);
    // The floor is reached at y = 10, halfway. The other 10 turn back to 0, while x runs on to its
    // goal.
    m = check(u, ball, 20, 20);
    EXPECT_FLOAT_EQ(m.x, 20);
    EXPECT_FLOAT_EQ(m.y, 0);
}

TEST(CollisionCheck, WedgedBounceEnds)
{
    World t;
    VUVEdadov* mover = t.add(10, 0, 10, 10);
    t.add(0, 0, 10, 10, kCollisionTypeBounce);
    t.add(20, 0, 10, 10, kCollisionTypeBounce);
    // The mover touches both walls already. The goal 15 is reflected to 5 by the right wall and
    // back to 15 by the left, each time at ti 0, so nothing but a limit ends it.
    Moved m = check(t, mover, 15, 0);
    // The allowed bounces plus the collision that reaches the limit are all recorded.
    EXPECT_EQ(m.list->count, (uint32_t)kCollisionMaxBounces + 1);
    EXPECT_FLOAT_EQ(m.x, 10) << "stays at the last touch point";
    EXPECT_FLOAT_EQ(m.y, 0);
    for (uint32_t i = 0; i < m.list->count; i++) EXPECT_EQ(at(m, (int)i)->ti, 0.0f);
    // In the last record the bounce point is the touch point itself, with no further reflection.
    EXPECT_FLOAT_EQ(at(m, (int)m.list->count - 1)->bounce.x, 10);
}

TEST(CollisionCheck, OverlapPassesThroughListingEachOnce)
{
    World t;
    VUVEdadov* mover = t.add(0, 0, 10, 10);
    // The sprites are added out of order, while the list must follow the order in which the path
    // meets them.
    VUVEdadov* b = t.add(40, 0, 10, 10, kCollisionTypeOverlap);
    VUVEdadov* a = t.add(20, 0, 10, 10, kCollisionTypeOverlap);
    VUVEdadov* c = t.add(60, 0, 10, 10, kCollisionTypeOverlap);
    Moved m = check(t, mover, 100, 0);
    EXPECT_FLOAT_EQ(m.x, 100);
    V got;
    for (uint32_t i = 0; i < m.list->count; i++) got.push_back(at(m, (int)i)->other->sprite);
    EXPECT_EQ(got, (V{ a, b, c }));
}

TEST(CollisionCheck, OverlappingAtRestIsPushedOut)
{
    // The mover is at 0, 0 with size 10. For a sprite at x 7 the overlap is 3 by 10: the push goes
    // along the smaller side by -3, and ti is minus the area, -30. With 5 by 5 the tie goes to y,
    // and a sprite at y -8 pushes the mover down by 2.
    struct Case {
        const char* name;
        float ox, oy;
        float tx, ty, nx, ny, ti;
    } cases[] = {
        { "smaller penetration along x", 7, 0, -3, 0, -1, 0, -30 },
        { "equal penetration: along y", 5, 5, 0, -5, 0, -1, -25 },
        { "from below", 0, -8, 0, 2, 0, 1, -20 },
    };
    for (const Case& c : cases) {
        World t;
        VUVEdadov* mover = t.add(0, 0, 10, 10);
        t.add(c.ox, c.oy, 10, 10, kCollisionTypeFreeze);
        // The goal is the current position, so there is no path, and only the overlap itself can
        // be reported.
        Moved m = check(t, mover, 0, 0);
        ASSERT_EQ(m.list->count, 1u) << c.name;
        CollisionInfo* i = at(m, 0);
        EXPECT_EQ(i->overlaps, 1) << c.name;
        EXPECT_FLOAT_EQ(i->touch.x, c.tx) << c.name;
        EXPECT_FLOAT_EQ(i->touch.y, c.ty) << c.name;
        EXPECT_EQ(i->normal.x, c.nx) << c.name;
        EXPECT_EQ(i->normal.y, c.ny) << c.name;
        EXPECT_FLOAT_EQ(i->ti, c.ti) << c.name;
        EXPECT_FLOAT_EQ(m.x, c.tx) << c.name;
        EXPECT_FLOAT_EQ(m.y, c.ty) << c.name;
    }
}

TEST(CollisionCheck, MasksAndEndpoints)
{
    World t;
    VUVEdadov* mover = t.add(0, 0, 10, 10);
    VUVEdadov* wall = t.add(15, 0, 10, 10, kCollisionTypeFreeze);
    // 1 & 2 shares no bit, so the wall is ignored; a group mask of 3 shares bit 0 and stops the
    // mover.
    mover->collidesWithMask = 1;
    wall->groupMask = 2;
    Moved m = check(t, mover, 30, 0);
    EXPECT_FLOAT_EQ(m.x, 30) << "masks that do not match pass through";
    EXPECT_EQ(m.list->count, 0u);
    wall->groupMask = 3;
    m = check(t, mover, 30, 0);
    EXPECT_FLOAT_EQ(m.x, 5);

    // The goal 5 puts the right edge exactly on the wall at 15.
    m = check(t, mover, 5, 0);
    EXPECT_EQ(m.list->count, 0u) << "touching only at the very end (ti1 = 1) is no collision";
    EXPECT_FLOAT_EQ(m.x, 5);

    World u;
    // The mover starts about 0.000005 inside the wall. That gives a ti slightly under 0 and must
    // be handled as a touch on the path, not as an overlap at rest.
    VUVEdadov* close = u.add(0.000005f, 0, 10, 10);
    u.add(10, 0, 10, 10, kCollisionTypeFreeze);
    m = check(u, close, 5, 0);
    ASSERT_EQ(m.list->count, 1u) << "ti1 just below 0 still counts";
    EXPECT_LT(at(m, 0)->ti, 0.0f);
    EXPECT_EQ(at(m, 0)->overlaps, 0);
}

TEST(CollisionCheck, WithoutAnItemTheGoalStands)
{
    World t;
    VUVEdadov* lone = t.add(0, 0, 10, 10, 0, false);
    t.add(5, 0, 10, 10, kCollisionTypeFreeze);
    // The goal would end clear of the other sprite, but the answer does not depend on that:
    // without an item no collision is looked for, and the goal is returned with an empty list.
    Moved m = check(t, lone, 42, 7);
    EXPECT_EQ(m.item, nullptr);
    EXPECT_EQ(m.x, 42.0f);
    EXPECT_EQ(m.y, 7.0f);
    ASSERT_NE(m.list, nullptr);
    EXPECT_EQ(m.list->count, 0u);
    float x = 0, y = 0;
    // The list argument may be null when the caller does not want it.
    EXPECT_EQ(collisionWorld_move(t.w, lone, 3, 4, &x, &y, nullptr), 0);
    EXPECT_EQ(x, 3.0f);
    // Even without a world the goal is written to the outputs, so a caller can use x and y without
    // testing the result first.
    EXPECT_EQ(collisionWorld_check(nullptr, lone, 1, 2, &x, &y, nullptr), nullptr);
    EXPECT_EQ(y, 2.0f);
}

TEST(CollisionCheck, RecordsLastUntilTheNextCheck)
{
    World t;
    VUVEdadov* mover = t.add(0, 0, 10, 10);
    VUVEdadov* right = t.add(15, 0, 10, 10, kCollisionTypeFreeze);
    VUVEdadov* down = t.add(0, 15, 10, 10, kCollisionTypeFreeze);
    Moved m = check(t, mover, 20, 0);
    CollisionInfo* first = at(m, 0);
    EXPECT_EQ(first->other->sprite, right);
    Moved n = check(t, mover, 0, 20);
    EXPECT_EQ(n.list, m.list) << "one list per world";
    ASSERT_EQ(n.list->count, 1u);
    // A pointer kept from an earlier check now shows the newer collision, so callers must copy
    // what they want to keep.
    EXPECT_EQ(at(n, 0), first) << "the record is recycled";
    EXPECT_EQ(first->other->sprite, down);
}

TEST(CollisionCheck, MoveUpdatesTheItem)
{
    World t;
    VUVEdadov* mover = t.add(0, 0, 10, 10);
    t.add(15, 0, 10, 10, kCollisionTypeFreeze);
    float x = 0, y = 0;
    PointerArray* list = nullptr;
    // The wall is touched at a quarter of the move, which gives x = 5 and y = 3 * 0.25 = 0.75.
    // Unlike a plain check, the item is moved there.
    EXPECT_EQ(collisionWorld_move(t.w, mover, 20, 3, &x, &y, &list), 1);
    EXPECT_FLOAT_EQ(x, 5);
    EXPECT_FLOAT_EQ(y, 0.75f);
    collisionWorldItem* item = collisionWorld_findItem(t.w, mover);
    EXPECT_FLOAT_EQ(item->x, 5);
    EXPECT_FLOAT_EQ(item->y, 0.75f);
    EXPECT_EQ(list->count, 1u);
}

TEST(CollisionCheck, FastMoversDoNotTunnel)
{
    // Each expected position is the wall's edge less the mover's size where it comes from the left
    // or above: 300 - 10 = 290 and 2000 - 10 = 1990. Moving left it stops at the wall's right
    // edge, -299. On the diagonal the right side meets x 320 at 310, when y is 310 too and within
    // the post.
    struct Case {
        const char* name;
        float gx, gy;
        float wx, wy, ww, wh;
        float ex, ey;
    } cases[] = {
        { "thin wall many cells ahead", 1000, 0, 300, -5, 1, 20, 290, 0 },
        { "leftwards", -1000, 0, -300, -5, 1, 20, -299, 0 },
        { "diagonal through a thin post", 640, 640, 320, 300, 2, 60, 310, 310 },
        { "downwards past the world's first rows", 0, 5000, -5, 2000, 20, 1, 0, 1990 },
    };
    for (const Case& c : cases) {
        World t;
        VUVEdadov* mover = t.add(0, 0, 10, 10);
        t.add(c.wx, c.wy, c.ww, c.wh, kCollisionTypeFreeze);
        Moved m = check(t, mover, c.gx, c.gy);
        EXPECT_EQ(m.list->count, 1u) << c.name;
        // A tolerance is used because the touch point is a fraction of a long move in single
        // precision.
        EXPECT_NEAR(m.x, c.ex, 0.001) << c.name;
        EXPECT_NEAR(m.y, c.ey, 0.001) << c.name;
    }
    // Two walls: the nearer one stops the mover, whatever the order they were added in.
    World t;
    VUVEdadov* mover = t.add(0, 0, 10, 10);
    // The far wall is added first, so taking the first one found would stop the mover at 490 and
    // not at 190.
    t.add(500, 0, 4, 10, kCollisionTypeFreeze);
    VUVEdadov* near = t.add(200, 0, 4, 10, kCollisionTypeFreeze);
    Moved m = check(t, mover, 800, 0);
    EXPECT_FLOAT_EQ(m.x, 190);
    EXPECT_EQ(at(m, 0)->other->sprite, near);
}

TEST(CollisionCheck, EqualTimesPreferTheNearerRect)
{
    World t;
    VUVEdadov* mover = t.add(0, 0, 10, 10);
    // Two walls touched at the same time; the second is centred on the path.
    VUVEdadov* offset = t.add(15, -9, 10, 10, kCollisionTypeFreeze);
    // Both walls start at x 15 and are touched at a quarter of the move. The offset one reaches
    // from -9 to 1 and so catches only the top of the mover. It was added first, so order of
    // adding must not decide the tie.
    VUVEdadov* centred = t.add(15, 0, 10, 10, kCollisionTypeFreeze);
    Moved m = check(t, mover, 20, 0);
    EXPECT_EQ(at(m, 0)->other->sprite, centred);
    (void)offset;
}

}  // namespace

namespace {

// The grid against its naive twin: every query answered by testing every
// item, over a random world whose items move, grow, leave and come back.
TEST(CollisionWorld, QueriesMatchABruteForceScan)
{
    // The fixed seed makes a failing step repeat on the next run.
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> pos(-150, 350), size(0.5f, 70), delta(-40, 40);
    World t;
    const int n = 120;
    std::vector<VUVEdadov*> s;
    // Tells which sprites have an item. It must follow every add and remove below, because the
    // scan trusts it.
    std::vector<bool> in(n, true);
    for (int i = 0; i < n; i++) s.push_back(t.add(pos(rng), pos(rng), size(rng), size(rng)));
    // Returns null for a sprite that has left the world, so callers test in[] first.
    auto itemRect = [&](int i) { return collisionWorld_findItem(t.w, s[(size_t)i]); };
    // Strict comparisons, so rects that only share an edge do not overlap, as in the grid queries.
    auto overlaps = [](const collisionWorldItem* a, float x, float y, float w, float h) {
        return x < a->x + a->width && x + w > a->x && y < a->y + a->height && y + h > a->y;
    };
    auto asSet = [](const std::vector<VUVEdadov*>& v) { return std::set<VUVEdadov*>(v.begin(), v.end()); };
    for (int step = 0; step < 200; step++) {
        // Six random changes before each round of queries: a missing sprite comes back, a present
        // one leaves one time in eight, and otherwise its item moves.
        for (int k = 0; k < 6; k++) {
            int i = (int)(rng() % n);
            if (!in[(size_t)i]) {
                collisionWorld_addSprite(t.w, s[(size_t)i]);
                in[(size_t)i] = true;
            } else if (rng() % 8 == 0) {
                collisionWorld_removeSprite(t.w, s[(size_t)i]);
                in[(size_t)i] = false;
            } else {
                collisionWorldItem* it = itemRect(i);
                // One move in four also draws a new width, so items gain and lose cells by growth
                // as well as by motion.
                float w = rng() % 4 == 0 ? size(rng) : it->width;
                collisionWorld_update(t.w, it, it->x + delta(rng), it->y + delta(rng), w, it->height);
            }
        }
        // Rect query.
        float qx = pos(rng), qy = pos(rng), qw = size(rng) * 2, qh = size(rng) * 2;
        std::set<VUVEdadov*> want;
        for (int i = 0; i < n; i++)
            if (in[(size_t)i] && overlaps(itemRect(i), qx, qy, qw, qh)) want.insert(s[(size_t)i]);
        // A mismatch ends the test at once and prints the step, since later steps would build on
        // the same wrong grid.
        ASSERT_EQ(asSet(t.sprites(collisionWorld_querySpritesInRect(t.w, qx, qy, qw, qh))), want) << step;
        // Point query.
        want.clear();
        for (int i = 0; i < n; i++) {
            if (!in[(size_t)i]) continue;
            const collisionWorldItem* e = itemRect(i);
            // The same margin of 0.00001 that the point query demands on all four sides.
            if (qx - e->x > 0.00001f && qy - e->y > 0.00001f && e->x + e->width - qx > 0.00001f &&
                e->y + e->height - qy > 0.00001f)
                want.insert(s[(size_t)i]);
        }
        ASSERT_EQ(asSet(t.sprites(collisionWorld_querySpritesAtPoint(t.w, qx, qy))), want) << step;
        // Overlapping sprites of one item.
        int pick = (int)(rng() % n);
        if (in[(size_t)pick]) {
            const collisionWorldItem* e = itemRect(pick);
            want.clear();
            for (int i = 0; i < n; i++)
                if (i != pick && in[(size_t)i] && overlaps(itemRect(i), e->x, e->y, e->width, e->height))
                    want.insert(s[(size_t)i]);
            PointerArray* got = collisionWorld_overlappingSprites(t.w, s[(size_t)pick]);
            std::vector<VUVEdadov*> v;
            for (uint32_t i = 0; i < got->count; i++) v.push_back((VUVEdadov*)got->items[i]);
            // Sizes are compared before the sets, because turning the list into a set would hide a
            // sprite listed twice.
            ASSERT_EQ(v.size(), want.size()) << "each listed once, step " << step;
            ASSERT_EQ(asSet(v), want) << step;
        }
        // Segment query.
        float x1 = pos(rng), y1 = pos(rng), x2 = pos(rng), y2 = pos(rng);
        want.clear();
        for (int i = 0; i < n; i++) {
            if (!in[(size_t)i]) continue;
            const collisionWorldItem* e = itemRect(i);
            // The range starts as the whole segment and the intersection narrows it to the part
            // within the rect.
            float t1 = 0, t2 = 1;
            // The rect counts when the entry or the exit falls strictly inside the segment. One
            // that contains the whole segment keeps 0 and 1 and is left out.
            if (collisionWorld_segmentIntersection(LCDRect{ e->x, e->y, e->width, e->height }, x1, y1, x2, y2, &t1, &t2,
                                                   nullptr, nullptr) &&
                ((0 < t1 && t1 < 1) || (0 < t2 && t2 < 1)))
                want.insert(s[(size_t)i]);
        }
        PointerArray* hits = collisionWorld_querySegment(t.w, x1, y1, x2, y2);
        std::vector<VUVEdadov*> v;
        // Starts below every weight, so the first hit passes the order check.
        float last = -INFINITY;
        for (uint32_t i = 0; i < hits->count; i++) {
            SegmentHit* h = (SegmentHit*)hits->items[i];
            v.push_back(h->sprite->sprite);
            EXPECT_GE(h->weight, last) << "sorted by weight";
            last = h->weight;
        }
        ASSERT_EQ(v.size(), want.size()) << step;
        ASSERT_EQ(asSet(v), want) << "segment (" << x1 << "," << y1 << ")-(" << x2 << "," << y2 << ") step " << step;
    }
    // Every cell left holds exactly the items whose rects reach it.
    size_t memberships = 0;
    for (int i = 0; i < n; i++) {
        if (!in[(size_t)i]) continue;
        const collisionWorldItem* e = itemRect(i);
        // 32 is the cell size of the world. The number of cells an item should be in is the area
        // of its cell rect, for example 2 x 2 = 4 for one across a corner.
        CollisionCellRect c = collisionWorld_cellRect(32, e->x, e->y, e->width, e->height);
        memberships += (size_t)(c.cellWidth * c.cellHeight);
    }
    size_t stored = 0;
    HashTable_forEach(
        &t.w->cells, [](void* user, void* value) { *(size_t*)user += ((collisionWorldCell*)value)->items.count; },
        &stored);
    // A stale membership would make the stored total larger and a missing one smaller.
    EXPECT_EQ(stored, memberships);
}

}  // namespace

namespace {

// The check's own projections keep only the first collision and skip rects
// clear of the sweep; whole sorted lists are the twin. Dense seeded scenes
// on a grid (equal times of impact tie) with every response, masks, far and
// non-finite goals: positions, collision records and the order in which
// responses are asked must match bit for bit. Responses that run queries
// (each kind in turn, as a game's may) must change none of it.
std::vector<std::pair<int, int>>* responsesAsked;
collisionWorld* queriedWorld;  // non-null: responses run queries on it

// Runs one query on the world in the middle of a check, chosen by the turn, and drops its result.
// If a query reused a buffer or a mark that the running check still needs, the recorded trace
// would change.
void queryFromResponse(collisionWorld* w, VUVEdadov* self, VUVEdadov* other, size_t turn)
{
    // The other sprite has just been met by the check, so it has an item and needs no null test.
    const collisionWorldItem* o = collisionWorld_findItem(w, other);
    float x = o->x, y = o->y;
    switch (turn % 7) {
    case 0: collisionWorld_querySpritesAtPoint(w, x + 0.5f, y + 0.5f); break;
    case 1: collisionWorld_querySpritesInRect(w, x - 8, y - 8, 24, 24); break;
    case 2: collisionWorld_overlappingSprites(w, self); break;
    case 3: collisionWorld_allOverlappingSprites(w); break;
    case 4: collisionWorld_querySegment(w, x - 40, y - 30, x + 40, y + 30); break;
    case 5: collisionWorld_querySpriteInfoAlongLine(w, x + 30, y - 20, x - 30, y + 20); break;
    // The last kind goes one level lower and asks for the items of a fixed cell rect.
    default: collisionWorld_itemsInRect(w, collisionWorld_cellRect(32, 0, 0, 120, 80)); break;
    }
}

// Response callback of the dense scenes. It logs the pair by zIndex, which the scene sets to the
// sprite's number, and then answers with the other's tag as byTag does. Both globals must be set
// before the scene's checks start.
int32_t recordedByTag(VUVEdadov* self, VUVEdadov* other)
{
    if (responsesAsked) {
        responsesAsked->push_back({ self->zIndex, other->zIndex });
        // The length of the log serves as the turn, so successive responses go through all seven
        // kinds of query.
        if (queriedWorld) queryFromResponse(queriedWorld, self, other, responsesAsked->size());
    }
    return other->tag;
}

// Everything one run of a scene produced: the pairs asked in order and the numbers that came out.
// Two runs agree only if both vectors are equal.
struct Trace {
    std::vector<std::pair<int, int>> asked;
    std::vector<uint32_t> words;
    void add(float v)
    {
        uint32_t u;
        // The bits are stored instead of the value: a NaN then equals the same NaN, and 0 differs
        // from -0, which a float comparison would have the other way round.
        memcpy(&u, &v, sizeof u);
        words.push_back(u);
    }
};

// stampBefore: the world's check mark starts this many checks before it
// wraps round, with the items carrying the marks that follow the wrap as if
// left from long ago: the fast path must clear them when it wraps.
Trace runDenseScene(unsigned seed, bool fast, bool querying, uint32_t stampBefore = 0)
{
    // The setting is global, so the old value is kept and restored at the end.
    int was = collisionWorld_setFastProjection(fast);
    Trace trace;
    // The callback writes to this local trace through the global pointer, which must be cleared
    // before the function returns.
    responsesAsked = &trace.asked;
    // The scene depends on the seed alone: the two switches draw no numbers, so runs with the same
    // seed get the same sprites and the same goals for as long as their results agree.
    std::mt19937 rng(seed);
    World t;
    queriedWorld = querying ? t.w : nullptr;
    const int n = 160;
    std::vector<VUVEdadov*> s;
    for (int i = 0; i < n; i++) {
        // Whole-number sizes and positions in an area of 120 x 80 pack the 160 sprites closely and
        // make equal touch times common.
        float size = (float)(1 + rng() % 12);
        VUVEdadov* sp = t.add((float)(rng() % 120), (float)(rng() % 80), size, rng() % 5 == 0 ? size * 2 : size,
                              (int)(rng() % 4));
        // The index identifies a sprite across runs, where its address would differ.
        sp->zIndex = (int16_t)i;
        // About one sprite in six gets a group bit, and one in six a collides-with bit, so some
        // pairs ignore each other and most still meet.
        if (rng() % 6 == 0) sp->groupMask = 1u << (rng() % 3);
        if (rng() % 6 == 0) sp->collidesWithMask = 1u << (rng() % 3);
        VUVEdadov_setCollisionFilterFunction(sp, recordedByTag);
        s.push_back(sp);
    }
    if (stampBefore) {
        // Unsigned arithmetic wraps, so 5 gives 0xFFFFFFFB and the mark passes 0 within the first
        // few of the 1500 checks.
        t.w->checkStamp = 0u - stampBefore;
        // The marks 1 to 4 are those the checks use soon after the wrap. An item still carrying
        // one would look as if it had been met already and be missed.
        for (int i = 0; i < n; i++) collisionWorld_findItem(t.w, s[(size_t)i])->metInCheck = 1u + (uint32_t)i % 4;
    }
    for (int step = 0; step < 1500; step++) {
        VUVEdadov* mover = s[rng() % n];
        collisionWorldItem* item = collisionWorld_findItem(t.w, mover);
        float gx = item->x, gy = item->y;
        // Half of the goals are short hops of up to 8. The rest split between long jumps of up to
        // 100, a NaN x, a y far beyond the grid and quarter steps from -1 to 1.
        switch (rng() % 8) {
        case 0: gx += (float)(int)(rng() % 200) - 100; gy += (float)(int)(rng() % 200) - 100; break;
        case 1: gx = NAN; break;
        case 2: gy = 3e30f; break;
        case 3: gx += (float)(rng() % 9) * 0.25f - 1.0f; break;
        default: gx += (float)(int)(rng() % 17) - 8; gy += (float)(int)(rng() % 17) - 8; break;
        }
        float x, y;
        PointerArray* list;
        collisionWorld_check(t.w, mover, gx, gy, &x, &y, &list);
        trace.add(x);
        trace.add(y);
        trace.words.push_back(list->count);
        for (uint32_t i = 0; i < list->count; i++) {
            const CollisionInfo* c = (const CollisionInfo*)list->items[i];
            // Logged by number and not by pointer, for the same reason the callback does so.
            trace.words.push_back((uint32_t)c->other->sprite->zIndex);
            trace.words.push_back((uint32_t)c->type);
            trace.words.push_back(c->overlaps);
            // Every coordinate of the record goes in, including slide and bounce points, so a
            // difference shows even when the final position agrees.
            for (float v : { c->ti, c->move.x, c->move.y, c->normal.x, c->normal.y, c->touch.x, c->touch.y,
                             c->spriteRect.x, c->spriteRect.y, c->otherRect.x, c->otherRect.y, c->slide.x,
                             c->slide.y, c->bounce.x, c->bounce.y })
                trace.add(v);
        }
        // Move most of the time, so the scene changes as a game's would.
        if (step % 4 != 3 && isfinite(x) && isfinite(y) && fabsf(x) < 1e6f && fabsf(y) < 1e6f)
            collisionWorld_update(t.w, item, x, y, item->width, item->height);
    }
    // Both pointers refer to locals of this function. Cleared, the callback only returns the tag.
    responsesAsked = nullptr;
    queriedWorld = nullptr;
    collisionWorld_setFastProjection(was);
    return trace;
}

TEST(CollisionCheck, FirstOnlyProjectionsMatchWholeSortedLists)
{
    // Several seeds give different scenes, each compared with its own reference run.
    for (unsigned seed : { 1u, 7u, 23u, 101u }) {
        // The reference: whole sorted lists, with no queries inside the responses.
        Trace general = runDenseScene(seed, false, false);
        ASSERT_GT(general.asked.size(), 1000u) << "the scene must be dense";
        // Queries in responses on half the seeds: the general path is slow.
        bool withQueries = seed == 1u || seed == 23u;
        for (bool fast : { false, true })
            for (bool querying : { false, true }) {
                // Skips the combination that is the reference itself, and the querying runs on the
                // seeds not chosen for them.
                if ((!fast && !querying) || (querying && !withQueries)) continue;
                Trace other = runDenseScene(seed, fast, querying);
                // The order of the questions is compared as well, since a game's callback may have
                // side effects.
                EXPECT_EQ(other.asked, general.asked) << "seed " << seed << " fast " << fast << " querying " << querying;
                EXPECT_EQ(other.words, general.words) << "seed " << seed << " fast " << fast << " querying " << querying;
            }
        // The same scene again on the fast path, with the mark starting 5 checks before its wrap.
        // The old marks on the items must make no difference.
        Trace wrapping = runDenseScene(seed, true, false, 5);
        EXPECT_EQ(wrapping.asked, general.asked) << "seed " << seed << " check mark wrapping round";
        EXPECT_EQ(wrapping.words, general.words) << "seed " << seed << " check mark wrapping round";
    }
}

}  // namespace
