// Collisions of Lua sprites: every collision response (by field, by name in
// any case and by function), the collisioninfo fields, checks that do not
// move, the collide-rect error, group masks and their errors, spatial
// queries, overlaps and the pixel-exact test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx_test_support.h"
#include "luahost/lua_sprite_internal.h"

namespace {

class SpriteCollision : public lht::GfxGame {
protected:
    void SetUp() override
    {
        GfxGame::SetUp();
        start();
        // A 10 x 10 mover at (20, 20) and a wall 10 wide at x 50..60, both
        // with collide rects covering them.
        run("gfx = vantorix.graphics S = gfx.sprite geo = vantorix.geometry "
            "function box(x, y, w, h) local s = S.new(gfx.image.new(w, h, gfx.kColorBlack)) "
            "s:moveTo(x, y) s:setCollideRect(0, 0, w, h) s:add() return s end "
            "mover = box(20, 20, 10, 10) wall = box(55, 20, 10, 100)");
    }
};

TEST_F(SpriteCollision, EveryResponseType)
{
    struct Case {
        const char* response;  // Lua expression assigned to mover.collisionResponse
        const char* position;  // after moveWithCollisions(80, 32)
        const char* type;
    } cases[] = {
        {"nil", "45.0,25.0", "1"},
        {"'stick'", "45.0,25.0", "1"},
        {"S.kCollisionTypeFreeze", "45.0,25.0", "1"},
        {"'slide'", "45.0,32.0", "0"},
        {"S.kCollisionTypeSlide", "45.0,32.0", "0"},
        {"'overlap'", "80.0,32.0", "2"},
        {"'2'", "80.0,32.0", "2"},
        {"'BOUNCE'", "10.0,32.0", "3"},
        {"' 0x3 '", "10.0,32.0", "3"},
        {"'slide '", "45.0,25.0", "1"},
        {"function(self, other) return other == wall and 'bounce' or 'freeze' end", "10.0,32.0", "3"},
    };
    for (const Case& c : cases) {
        run(std::string("mover:moveTo(20, 20) mover.collisionResponse = ") + c.response);
        run("ax, ay, cols, n = mover:moveWithCollisions(80, 32)");
        EXPECT_EQ(eval("ax .. ',' .. ay"), c.position) << c.response;
        EXPECT_EQ(eval("mover.x .. ',' .. mover.y"), c.position) << c.response;
        EXPECT_EQ(eval("n .. ' ' .. cols[1].type"), std::string("1 ") + c.type) << c.response;
    }
}

TEST_F(SpriteCollision, CollisionInfoFields)
{
    run("mover.collisionResponse = 'slide' _, _, cols = mover:moveWithCollisions(80, 32) c = cols[1]");
    EXPECT_EQ(eval("c.sprite == mover and c.other == wall"), "true");
    EXPECT_EQ(eval("c.type .. ',' .. tostring(c.overlaps) .. ',' .. string.format('%.3f', c.ti)"), "0,false,0.417");
    EXPECT_EQ(eval("c.normal.x .. ',' .. c.normal.y .. ' ' .. c.move.x .. ',' .. c.move.y"), "-1.0,0.0 25.0,5.0");
    EXPECT_EQ(eval("c.touch.x .. ',' .. c.touch.y .. ' ' .. c.slide.x .. ',' .. c.slide.y"), "45.0,25.0 45.0,32.0");
    EXPECT_EQ(eval("c.spriteRect.x .. ',' .. c.spriteRect.width .. ' ' .. c.otherRect.x .. ',' .. c.otherRect.height"),
              "40.0,10.0 50.0,100.0");
    EXPECT_EQ(eval("tostring(c.bounce) .. tostring(c.nothing)"), "nilnil");
    // Kept after the other sprite left the list and was otherwise dropped.
    run("wall:remove() wall = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(eval("c.other.x .. ',' .. tostring(c.other.width)"), "55.0,10.0");
    run("c = nil cols = nil collectgarbage() collectgarbage()");
}

TEST_F(SpriteCollision, CheckDoesNotMoveAndNeedsACollideRect)
{
    run("ax, ay, cols, n = mover:checkCollisions(geo.point.new(80, 32))");
    EXPECT_EQ(eval("ax .. ',' .. ay .. ' ' .. n .. ' ' .. mover.x"), "45.0,25.0 1 20.0");
    run("ax, ay, cols, n = mover:moveWithCollisions(20, -40)");
    EXPECT_EQ(eval("ax .. ',' .. ay .. ' ' .. #cols .. ' ' .. n"), "20.0,-40.0 0 0");
    run("mover:setCollideRect(0, 0, 0, 10)");
    EXPECT_NE(error("mover:checkCollisions(1, 1)")
                  .find("checkCollisions() can only be called on a sprite with a valid collide rect (this sprite's "
                        "collide rect is (0.000000, 0.000000, 0.000000, 10.000000))."),
              std::string::npos);
    EXPECT_NE(error("mover:moveWithCollisions('x')")
                  .find("moveWithCollisions(): vantorix.geometry.point or x,y values not found."),
              std::string::npos);
    // A collide rect without area took the sprite out of the world.
    EXPECT_EQ(eval("#S.querySpritesAtPoint(20, 20)"), "0");
}

TEST_F(SpriteCollision, GroupsFilterCollisions)
{
    run("mover:setGroups({1, 32})");
    EXPECT_EQ(eval("(mover:getGroupMask() & 1) .. ',' .. ((mover:getGroupMask() >> 31) & 1) .. ',' .. "
                   "(mover:getGroupMask() & 0x7FFFFFFE)"),
              "1,1,0");
    EXPECT_NE(error("mover:setGroups(33)")
                  .find("setGroups() can only accept values from 1 to 32 (value of 33 found)."),
              std::string::npos);
    EXPECT_NE(error("mover:setGroups('a')")
                  .find("argument to setGroups() should be a group number or a list of numbers"),
              std::string::npos);
    EXPECT_NE(error("mover:setCollidesWithGroups({2, 0})")
                  .find("setCollidesWithGroups() can only accept values from 1 to 32 (value of 0 found)."),
              std::string::npos);
    run("mover:setCollidesWithGroups(3) wall:setGroups(2)");
    EXPECT_EQ(eval("select(4, mover:checkCollisions(80, 20))"), "0");
    run("wall:setGroupMask(4)");
    EXPECT_EQ(eval("select(4, mover:checkCollisions(80, 20)) .. ',' .. mover:getCollidesWithGroupsMask()"), "1,4");
    run("mover:resetGroupMask() mover:resetCollidesWithGroupsMask() wall:resetGroupMask()");
    EXPECT_EQ(eval("select(4, mover:checkCollisions(80, 20))"), "1");
    run("mover:setCollisionsEnabled(false)");
    EXPECT_EQ(eval("tostring(mover:collisionsEnabled()) .. select(4, mover:checkCollisions(80, 20))"), "false0");
    run("mover:setCollisionsEnabled(true) mover:clearCollideRect()");
    EXPECT_EQ(eval("#S.querySpritesAtPoint(20, 20)"), "0");
}

TEST_F(SpriteCollision, QueriesAndOverlaps)
{
    EXPECT_EQ(eval("S.querySpritesAtPoint(55, 30)[1] == wall"), "true");
    EXPECT_EQ(eval("#S.querySpritesAtPoint(geo.point.new(0, 0))"), "0");
    EXPECT_EQ(eval("#S.querySpritesInRect(0, 0, 100, 100) .. ',' .. #S.querySpritesInRect(geo.rect.new(0, 0, 30, 30))"),
              "2,1");
    EXPECT_EQ(eval("#S.querySpritesAlongLine(0, 22, 100, 22) .. ',' .. "
                   "#S.querySpritesAlongLine(geo.lineSegment.new(0, 60, 100, 60))"),
              "2,1");
    run("info = S.querySpriteInfoAlongLine(0, 22, 100, 22) last = info[#info]");
    EXPECT_EQ(eval("last.sprite == wall and last.entryPoint.x .. ',' .. last.exitPoint.x .. ',' .. last.ti1"),
              "50.0,60.0,0.5");
    EXPECT_NE(error("S.querySpritesAtPoint('a')").find("vantorix.geometry.point or x,y values not found."),
              std::string::npos);
    EXPECT_NE(error("S.querySpritesInRect({})").find("vantorix.geometry.rect or x,y,w,h values not found."),
              std::string::npos);
    EXPECT_NE(error("S.querySpritesAlongLine()")
                  .find("vantorix.geometry.lineSegment or x1, x2, y1, y2 values not found."),
              std::string::npos);
    EXPECT_EQ(eval("#mover:overlappingSprites() .. ',' .. #S.allOverlappingSprites()"), "0,0");
    run("mover:moveTo(52, 30)");
    EXPECT_EQ(eval("mover:overlappingSprites()[1] == wall"), "true");
    run("pairs_ = S.allOverlappingSprites()");
    EXPECT_EQ(eval("#pairs_ .. ',' .. #pairs_[1]"), "1,2");
}

TEST_F(SpriteCollision, AlphaCollisionLooksAtOpaquePixels)
{
    // Two 8 x 8 rings: transparent in the middle, so overlapping middles do not collide.
    run("ring = gfx.image.new(8, 8) gfx.pushContext(ring) gfx.drawRect(0, 0, 8, 8) gfx.popContext() "
        "a = S.new(ring) a:moveTo(100, 100) a:setCollideRect(0, 0, 8, 8) a:add() "
        "b = S.new(ring) b:moveTo(101, 101) b:setCollideRect(2, 2, 4, 4) b:add()");
    EXPECT_EQ(eval("a:alphaCollision(b)"), "false");
    run("b:setCollideRect(0, 0, 8, 8)");
    EXPECT_EQ(eval("a:alphaCollision(b)"), "true");
    run("b:moveTo(200, 200)");
    EXPECT_EQ(eval("a:alphaCollision(b)"), "false");
    run("c = S.new() c:setBounds(96, 96, 8, 8) c:setCollideRect(0, 0, 8, 8)");
    EXPECT_EQ(eval("a:alphaCollision(c)"), "false");
}

TEST_F(SpriteCollision, ResponseFunctionErrorsReachTheCaller)
{
    run("function mover:collisionResponse() error('no way') end");
    EXPECT_NE(error("mover:moveWithCollisions(80, 20)").find("no way"), std::string::npos);
    // A move from inside a response would reset the records being built.
    run("function mover:collisionResponse(other) self:moveWithCollisions(0, 0) end");
    EXPECT_NE(error("mover:moveWithCollisions(80, 20)")
                  .find("moveWithCollisions() can't be called from a collisionResponse function"),
              std::string::npos);
    run("mover.collisionResponse = 'slide'");
    EXPECT_EQ(eval("select(4, mover:moveWithCollisions(80, 20))"), "1");
}

// What is not a sprite is refused by a move or check as by any other method;
// a table that finds a sprite through __index moves that sprite.
TEST_F(SpriteCollision, MovesTakeTheSpritesOtherMethodsTake)
{
    // The message without the chunk's name, with the method's.
    auto named = [](std::string text, const std::string& name) {
        text = text.substr(text.find("]:1: ") == std::string::npos ? 0 : text.find("]:1: ") + 5);
        for (size_t at; (at = text.find("moveTo")) != std::string::npos;) text.replace(at, 6, name);
        return text;
    };
    for (const char* self : {"5", "nil", "{}", "{_sprite = 5}", "{_sprite = gfx.image.new(2, 2)}",
                             "setmetatable({}, {__index = function() error('lookup') end})",
                             "setmetatable({}, {__index = mover})"}) {
        for (const char* call : {"moveWithCollisions", "checkCollisions"}) {
            run("mover:moveTo(20, 20) mover.collisionResponse = 'overlap'");
            std::string expected = named(error(std::string("S.moveTo(") + self + ", 30, 25)"), call);
            run("mover:moveTo(20, 20)");
            EXPECT_EQ(named(error(std::string("S.") + call + "(" + self + ", 30, 25)"), call), expected)
                << self << " " << call;
        }
    }
    run("mover:moveTo(20, 20) proxy = setmetatable({}, {__index = mover}) proxy:moveWithCollisions(30, 25)");
    EXPECT_EQ(eval("mover.x .. ',' .. mover.y .. ' ' .. tostring(rawget(proxy, 'x'))"), "30.0,25.0 nil");
}

// A seeded crowd moving with every kind of response (names, numbers, nil,
// functions answering by the other sprite or running a query), on the
// game's thread and in a coroutine: the positions, fields and collision
// lists are those of the plain lookups through the object cache.
TEST_F(SpriteCollision, MovesFindTheMoverAsThePlainLookupsDo)
{
    run("responses = { 'overlap', 'slide', 'bounce', 'freeze', 'Overlap', 2, 0, nil, "
        "  function(self, other) return other.id % 2 == 0 and 'slide' or 'overlap' end, "
        "  function(self, other) S.querySpritesAtPoint(self.x, self.y) return other.id % 4 end } "
        "function rnd(n) seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF return seed % n end "
        "function crowd() S.removeAll() seed, crowdList = 3, {} "
        "  for k = 1, 40 do local s = box(rnd(360) + 20, rnd(200) + 20, 6 + k % 5, 6 + k % 3) s.id = k "
        "    s.collisionResponse = responses[rnd(#responses) + 1] crowdList[k] = s end end "
        "function moveAll() local out = {} "
        "  for k, s in ipairs(crowdList) do "
        "    local ax, ay, cols, n = s:moveWithCollisions(s.x + rnd(21) - 10, s.y + rnd(21) - 10) "
        "    out[#out + 1] = string.format('%g,%g,%g,%g:%d', ax, ay, s.x, s.y, n) "
        "    for i, c in ipairs(cols) do out[#out + 1] = string.format('%d>%d/%d/%g,%g', c.sprite.id, c.other.id, "
        "      c.type, c.touch.x, c.touch.y) end "
        "    if k % 7 == 0 then s.collisionResponse = responses[rnd(#responses) + 1] end end "
        "  return table.concat(out, ' ') end");
    // [0]: the mover from its slot, [1]: plain lookups.
    std::vector<std::string> seen[2];
    for (int plain : {1, 0}) {
        int was = lua_spritePlainLookups(plain);
        run("crowd()");
        for (int n = 0; n < 12; n++) {
            seen[plain].push_back(eval("moveAll()"));
            seen[plain].push_back(eval("select(2, coroutine.resume(coroutine.create(moveAll)))"));
        }
        lua_spritePlainLookups(was);
    }
    ASSERT_EQ(seen[0].size(), seen[1].size());
    int differing = 0;
    for (size_t n = 0; n < seen[0].size(); n++) differing += seen[0][n] != seen[1][n];
    EXPECT_EQ(differing, 0);
    EXPECT_NE(seen[0].back().find(">"), std::string::npos);  // the crowd collides
}

// The collector runs all the time, and finalizers move another sprite while
// a move's collision infos are being made: the move still reports its own
// three collisions, each naming the mover.
TEST_F(SpriteCollision, FinalizersMayMoveWhileInfosAreMade)
{
    run("a = box(35, 20, 4, 4) b = box(42, 20, 4, 4) other = box(300, 200, 4, 4) mover.collisionResponse = 'overlap' "
        "moved, bad = 0, 0 collectgarbage('incremental', 1, 400) "
        "for k = 1, 100 do "
        "  for i = 1, 20 do setmetatable({}, {__gc = function() other:moveWithCollisions(300 + i % 3, 200) "
        "    moved = moved + 1 end}) end "
        "  mover:moveTo(20, 20) local ax, ay, cols, n = mover:moveWithCollisions(80, 20) "
        "  for i = 1, n do if cols[i].sprite ~= mover or cols[i].other == nil then bad = bad + 1 end end "
        "  if n ~= 3 then bad = bad + 1 end end "
        "collectgarbage('incremental', 200, 100) collectgarbage()");
    EXPECT_EQ(eval("bad"), "0");
    EXPECT_NE(eval("moved"), "0");
}

// A response that takes the other sprite out of the world and adds one in
// its place (which may get the world's item the other left): each
// collision still names the sprite it met.
TEST_F(SpriteCollision, CollisionsNameTheSpritesMetThoughResponsesReplaceThem)
{
    run("a = box(35, 20, 4, 4) a.id = 'a' wall.id = 'wall' "
        "function mover:collisionResponse(other) if other == a then a:remove() "
        "  local n = box(300, 200, 4, 4) n.id = 'new' added[#added + 1] = n end return 'overlap' end");
    for (const char* call : {"moveWithCollisions", "checkCollisions"}) {
        run(std::string("added = {} a:add() mover:moveTo(20, 20) ax, ay, cols, n = mover:") + call + "(80, 20)");
        EXPECT_EQ(eval("n .. ' ' .. cols[1].other.id .. ' ' .. cols[2].other.id .. ' ' .. #added"), "2 a wall 1") << call;
        EXPECT_EQ(eval("cols[1].sprite == mover and cols[2].sprite == mover"), "true") << call;
    }
}

// A response may run any query: the move's own records stay as they were.
TEST_F(SpriteCollision, ResponsesMayRunQueries)
{
    run("a = box(35, 20, 4, 4) b = box(42, 20, 4, 4)");
    for (const char* query : { "", "S.querySpritesAtPoint(36, 20)", "S.querySpritesInRect(0, 0, 400, 240)",
                               "S.querySpritesAlongLine(0, 20, 400, 20)", "S.querySpriteInfoAlongLine(0, 20, 400, 20)",
                               "self:overlappingSprites()", "S.allOverlappingSprites()" }) {
        run(std::string("mover:moveTo(20, 20) function mover:collisionResponse(other) ") + query +
            " return other == wall and 'freeze' or 'overlap' end");
        for (const char* call : { "checkCollisions", "moveWithCollisions" }) {
            run(std::string("ax, ay, cols, n = mover:") + call + "(80, 20)");
            EXPECT_EQ(eval("ax .. ',' .. ay .. ' ' .. n"), "45.0,20.0 3") << query << " " << call;
            EXPECT_EQ(eval("cols[1].other == a and cols[2].other == b and cols[3].other == wall and "
                           "cols[3].sprite == mover and cols[3].type"),
                      "1")
                << query << " " << call;
        }
    }
}

}  // namespace
