// Lua sprites in a running game: the table fields after moves and image
// changes, rotation normalisation and rotated centres, flips with the
// collide rect, z order and its range, copies, stencils, draw callbacks,
// the dirty-rect redraw against a full one, and collection: displayed
// sprites survive it, removed ones do not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx_test_support.h"
#include "luahost/lua_sprite_internal.h"

namespace {

// A running game with the globals gfx, S, black16 and white16 that the tests' Lua snippets use. A
// sprite's position is its centre unless setCenter changes that, so a 16 x 16 image at (100, 100)
// covers 92 up to but not including 108 on both axes; the pixel counts below follow from this.
class Sprite : public lht::GfxGame {
protected:
    void SetUp() override
    {
        GfxGame::SetUp();
        start();
        run("gfx = vantorix.graphics S = gfx.sprite "
            "black16 = gfx.image.new(16, 16, gfx.kColorBlack) "
            "white16 = gfx.image.new(16, 16, gfx.kColorWhite)");
    }
    // Row by row, so pixel (x, y) is at y * 400 + x, and comparing two results compares 96000
    // pixels at once.
    std::vector<uint8_t> screenPixels() const
    {
        std::vector<uint8_t> v;
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 400; x++) v.push_back((uint8_t)px(x, y));
        return v;
    }
};

TEST_F(Sprite, FieldsFollowMovesSizesAndImages)
{
    // Without an image the sprite has a position but no size; setting the image fills in width and
    // height.
    run("s = S.new() s:moveTo(10, 20)");
    EXPECT_EQ(eval("s.x .. ',' .. s.y .. ',' .. s.width .. ',' .. s.height"), "10.0,20.0,0.0,0.0");
    run("s:setImage(black16)");
    EXPECT_EQ(eval("s.width .. ',' .. s.height"), "16.0,16.0");
    run("s:moveBy(vantorix.geometry.point.new(5, -5))");
    EXPECT_EQ(eval("s.x .. ',' .. s.y"), "15.0,15.0");
    run("s:setSize(vantorix.geometry.size.new(30, 10))");
    EXPECT_EQ(eval("s.width .. ',' .. s.height"), "30.0,10.0");
    // The bounds move the sprite too: with the centre in the middle, a 20 x 40 box at the origin
    // puts x, y at 10, 20.
    run("s:setBounds(0, 0, 20, 40)");
    EXPECT_EQ(eval("s.x .. ',' .. s.y .. ',' .. table.concat({s:getBounds()}, ',')"), "10.0,20.0,0.0,0.0,20.0,40.0");
    EXPECT_EQ(eval("s:getBoundsRect().height .. ',' .. select(2, s:getPosition())"), "40.0,20.0");
    // The table is the game's own: added fields stay.
    run("s.hp = 3 s:moveTo(1, 1)");
    EXPECT_EQ(eval("s.hp"), "3");
    EXPECT_NE(error("s:moveTo('a', 'b')").find("vantorix.geometry.point"), std::string::npos);
    EXPECT_NE(error("S.new(42)").find("image or tilemap"), std::string::npos);
    // A table that holds no sprite is refused with a message naming spriteud, a plain number with
    // one naming the sprite type.
    EXPECT_NE(error("S.moveTo({}, 1, 2)").find("vantorix.graphics.spriteud"), std::string::npos);
    EXPECT_NE(error("S.moveTo(5, 1, 2)").find("vantorix.graphics.sprite"), std::string::npos);
}

TEST_F(Sprite, RotationIsNormalisedAndRotatesTheImage)
{
    struct Case {
        const char* angle;
        // What getRotation must give back: -90 plus a turn is 270, 725 less two turns is 5, and a
        // whole turn either way is 0. -450 comes back as it was given, so code reading the angle
        // may not assume that it lies within 0 to 360.
        const char* stored;
    } cases[] = {{"-90", "270.0"}, {"725", "5.0"}, {"-450", "-450.0"}, {"-360", "0.0"}, {"360", "0.0"}, {"45", "45.0"}};
    run("s = S.new(gfx.image.new(20, 10, gfx.kColorBlack))");
    for (const Case& c : cases) {
        run(std::string("s:setRotation(") + c.angle + ")");
        EXPECT_EQ(eval("s:getRotation()"), c.stored) << c.angle;
    }
    run("s:setRotation(90)");
    EXPECT_EQ(eval("s.width .. ',' .. s.height"), "10.0,20.0");
    EXPECT_EQ(eval("s:getImage().width"), "20");  // the source is kept
    // The second argument is the scale, and it sets both axes. The size is worked out from the 20
    // x 10 source and not from the turned copy, hence 40 x 20.
    run("s:setRotation(0, 2)");
    EXPECT_EQ(eval("s.width .. ',' .. s.height .. ',' .. table.concat({s:getScale()}, ',')"), "40.0,20.0,2.0,2.0");
    // Back to scale 1 and a centre in the top-left corner, so that the next turn has an off-middle
    // centre to carry along.
    run("s:setScale(1) s:setCenter(0, 0)");
    EXPECT_EQ(eval("table.concat({s:getCenter()}, ',')"), "0.0,0.0");
    // A quarter turn carries the top-left centre to the top-right corner.
    run("s:setRotation(90)");
    // getCenter() is the last argument, so both its results reach the format. Two decimals absorb
    // the rounding that a sine and cosine of 90 degrees may bring.
    EXPECT_EQ(eval("string.format('%.2f,%.2f', s:getCenter())"), "1.00,0.00");
    EXPECT_EQ(eval("string.format('%.2f', s:getCenterPoint().x)"), "1.00");
}

TEST_F(Sprite, DrawingIntoAnImageRedrawsItsSprites)
{
    // p shows its image directly, while r shows a rotated copy of src, which drawing into src does
    // not touch. Both start white, so black found later can come only from the drawing below.
    run("plain = gfx.image.new(8, 8, gfx.kColorWhite) p = S.new(plain) p:moveTo(54, 54) p:add() "
        "src = gfx.image.new(10, 20, gfx.kColorWhite) r = S.new(src) r:setRotation(90) r:moveTo(150, 150) r:add() "
        "S.update()");
    EXPECT_EQ(blackIn(40, 40, 200, 200), 0);
    // Neither setImage nor markDirty is called: the update itself has to notice that the images
    // were drawn into.
    run("gfx.pushContext(plain) gfx.fillRect(0, 0, 8, 8) gfx.popContext() "
        "gfx.pushContext(src) gfx.fillRect(0, 0, 10, 20) gfx.popContext() S.update()");
    // The 8 x 8 image centred on (54, 54) covers 50 to 58, 64 pixels. The 10 x 20 one lies on its
    // side at (150, 150) and covers 20 x 10, 200 pixels.
    EXPECT_EQ(blackIn(50, 50, 58, 58), 64);
    EXPECT_EQ(blackIn(140, 145, 160, 155), 200);  // the rotated copy was made again
}

// Every change of what a sprite shows, its source images drawn into after
// each: the update that looks only at sprites showing a copy draws what the
// one looking at every sprite's source draws.
TEST_F(Sprite, SourcesLookedAtOnlyForCopiesRedrawLikeEverySource)
{
    // scene() resets the seed and builds six sprites from images of different, mostly non-square
    // sizes, so both runs go through the same operations. step(n) applies one operation to each
    // sprite, chosen by the seed's remainder, with a source image taken from its higher bits, and
    // then draws a strip into all six sources before updating. Sprites added by the copy operation
    // stay displayed and take part in the later updates.
    run("tiles = gfx.imagetable.new(1) tiles:setImage(1, gfx.image.new(8, 8, gfx.kColorBlack)) "
        "map = gfx.tilemap.new() map:setImageTable(tiles) map:setTiles({1, 0, 1, 1}, 2) "
        "ops = { function(s, i) s:setImage(i) end, function(s, i) s:setImage(i, gfx.kImageFlippedX) end, "
        "  function(s, i) s:setImage(i, 0, 2) end, function(s) s:setRotation(s:getRotation() + 30) end, "
        "  function(s) s:setRotation(0) end, function(s) s:setScale(1.5) end, function(s) s:setScale(1) end, "
        "  function(s) s:setImage(nil) end, function(s) s:setTilemap(map) end, function(s) s:setTilemap(nil) end, "
        "  function(s, i) s:setImage(i, 0, 1, 0.5) end, "
        "  function(s) local c = s:copy() c:moveTo(s.x + 40, s.y) c:add() copies[#copies + 1] = c end, "
        "  function(s) s.redraws = not s.redraws s:setRedrawsOnImageChange(not s.redraws) end } "
        "function scene() S.removeAll() copies = {} seed = 5 sources, sprites = {}, {} "
        "  for k = 1, 6 do sources[k] = gfx.image.new(6 + k, 14 - k, gfx.kColorWhite) "
        "    sprites[k] = S.new(sources[k]) sprites[k]:moveTo(30 + 60 * k, 60 + 10 * k) sprites[k]:add() end "
        "  gfx.clear(gfx.kColorWhite) end "
        "function step(n) "
        "  for k, s in ipairs(sprites) do seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF "
        "    ops[seed % #ops + 1](s, sources[(seed >> 8) % #sources + 1]) end "
        "  for k, img in ipairs(sources) do gfx.pushContext(img) "
        "    gfx.setColor((n + k) % 2 == 0 and gfx.kColorBlack or gfx.kColorWhite) "
        "    gfx.fillRect((n * k) % 5, 0, 3, 20) gfx.popContext() end "
        "  S.update() end");
    // [0]: only copies, [1]: every source.
    std::vector<std::vector<uint8_t>> seen[2];
    // The setting is also the index into seen, so the run that checks every source lands in
    // seen[1] and serves as the reference.
    for (int every : { 1, 0 }) {
        // The call returns the previous setting, which is put back after the run so that later
        // tests in the process are not affected.
        int was = lua_spriteCheckEverySource(every);
        run("scene()");
        for (int n = 0; n < 60; n++) {
            run("step(" + std::to_string(n) + ")");
            seen[every].push_back(screenPixels());
        }
        lua_spriteCheckEverySource(was);
    }
    // Must hold before the loop, which uses one size to index both lists.
    ASSERT_EQ(seen[0].size(), seen[1].size());
    // Counting the differing steps keeps a failure message to one number instead of two dumps of
    // 96000 pixels.
    int differing = 0;
    for (size_t n = 0; n < seen[0].size(); n++) differing += seen[0][n] != seen[1][n];
    EXPECT_EQ(differing, 0);
    // Guards against an empty pass: had the picture stayed the same throughout, both runs would
    // agree without showing anything.
    EXPECT_NE(seen[1].front(), seen[1].back());
}

// Updates that change what the walk finds (update fields by the table, by a
// subclass table or __index function, the class update, non-functions,
// removals, additions, collections, a sprite's metatable replaced, updates
// switched off): the walk that holds the object cache calls what the walk
// calling each sprite's callback calls, in the same order, and draws the same.
TEST_F(Sprite, UpdateWalkCallsWhatOneByOneCalls)
{
    // Each callback logs a letter for its kind and the sprite's id, so a step's log gives both who
    // was called and in what order. The replacement metatables take over S.__gc because Lua looks
    // for a finalizer in the metatable an object has when it is collected. Some callbacks remove,
    // add or replace sprites or clear another sprite's update, which changes the list while it is
    // being walked.
    run("Sub = setmetatable({}, {__index = S}) Sub.__index = Sub Sub.__gc = S.__gc "
        "function Sub:update() log[#log + 1] = 's' .. self.id end "
        "Fn = {__gc = S.__gc, __index = function(t, k) if k == 'update' then return function(self) "
        "  log[#log + 1] = 'f' .. self.id self:moveBy(0, 1) end end return S[k] end} "
        "local function rnd(n) seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF return seed % n end "
        "local function pick() return sprites[rnd(#sprites) + 1] end "
        "local function fresh() local s = S.new(black16) nextId = nextId + 1 s.id = nextId "
        "  s:moveTo(rnd(380) + 10, rnd(220) + 10) s:add() return s end "
        "ops = { function(s) function s:update() log[#log + 1] = 'u' .. self.id self:moveBy(1, 0) end end, "
        "  function(s) s.update = nil end, function(s) s.update = S.update end, function(s) s.update = 42 end, "
        "  function(s) s.update = nil setmetatable(s, Sub) end, function(s) s.update = nil setmetatable(s, Fn) end, "
        "  function(s) setmetatable(s, S) end, function(s) s:setUpdatesEnabled(not s:updatesEnabled()) end, "
        "  function(s) function s:update() local o = pick() o:remove() log[#log + 1] = 'r' .. o.id end end, "
        "  function(s) function s:update() sprites[rnd(#sprites) + 1] = fresh() collectgarbage() "
        "    log[#log + 1] = 'g' .. self.id end end, "
        "  function(s) function s:update() sprites[#sprites + 1] = fresh() log[#log + 1] = 'a' .. self.id end end, "
        "  function(s) function s:update() pick().update = nil log[#log + 1] = 'n' .. self.id end end, "
        "  function(s) if s.x then s:add() end end } "
        "function scene() S.removeAll() collectgarbage() seed, nextId, sprites = 9, 0, {} "
        "  for k = 1, 24 do sprites[k] = fresh() end gfx.clear(gfx.kColorWhite) end "
        "function step() log = {} for k = 1, 6 do ops[rnd(#ops) + 1](pick()) end S.update() "
        "  return table.concat(log, ' ') end");
    // [0]: the walk holding the cache, [1]: one by one.
    std::vector<std::string> calls[2];
    std::vector<std::vector<uint8_t>> screens[2];
    // Here too the setting is the index: the one-by-one walk runs first into [1], the walk under
    // test into [0].
    for (int plain : {1, 0}) {
        int was = lua_spritePlainLookups(plain);
        // Resets the seed, the ids and the sprite list, and collects what the previous run left,
        // so that both runs make the same random choices.
        run("scene()");
        // Operations pile up over the 80 steps: six random picks per step change sprites that
        // earlier steps have already changed.
        for (int n = 0; n < 80; n++) {
            calls[plain].push_back(eval("step()"));
            screens[plain].push_back(screenPixels());
        }
        lua_spritePlainLookups(was);
    }
    ASSERT_EQ(calls[0].size(), calls[1].size());
    int differing = 0;
    // A step counts once, whether its calls, its screen or both differ. Comparing the screens also
    // catches a callback that ran with the right name but moved the wrong sprite.
    for (size_t n = 0; n < calls[0].size(); n++)
        differing += calls[0][n] != calls[1][n] || screens[0][n] != screens[1][n];
    EXPECT_EQ(differing, 0);
    std::string all;
    for (const std::string& c : calls[0]) all += c + " ";
    // The leading space ties the letter to the start of an entry, as in " u12". If a kind were
    // missing, the comparison above would have said nothing about it.
    for (const char* kind : {"u", "s", "f", "r", "g", "a", "n"})
        EXPECT_NE(all.find(std::string(" ") + kind), std::string::npos) << kind << " never ran: " << all;
}

TEST_F(Sprite, ImageFlipMirrorsTheCollideRect)
{
    // The rect sits in the top-left corner of a 32 x 16 image, so a flip on either axis gives it a
    // new place.
    run("s = S.new(gfx.image.new(32, 16, gfx.kColorBlack)) s:setCollideRect(0, 0, 8, 8)");
    run("s:setImageFlip(1, true)");
    // Mirrored across the width: 32 - 0 - 8 = 24. The trailing 1 is the flip value that is read
    // back.
    EXPECT_EQ(eval("table.concat({s:getCollideRect()}, ',') .. ' ' .. s:getImageFlip()"), "24.0,0.0,8.0,8.0 1");
    run("s:setImageFlip('flipXY', true)");
    // Going from a flip in x to one in both axes leaves x at 24 and moves y to 16 - 0 - 8 = 8. The
    // rect follows from the unflipped one; were the flips applied on top of each other, x would
    // return to 0.
    EXPECT_EQ(eval("table.concat({s:getCollideRect()}, ',')"), "24.0,8.0,8.0,8.0");
    run("s:setImageFlip(0, true)");
    EXPECT_EQ(eval("table.concat({s:getCollideRect()}, ',')"), "0.0,0.0,8.0,8.0");
    // With 7 the call raises no error and the rect stays where the unflipped image has it.
    run("s:setImageFlip(7, true)");
    EXPECT_EQ(eval("table.concat({s:getCollideRect()}, ',')"), "0.0,0.0,8.0,8.0");
}

TEST_F(Sprite, NewWithAFlipShowsTheImageFlipped)
{
    // Left half black, right half white.
    run("half = gfx.image.new(16, 8, gfx.kColorWhite) gfx.pushContext(half) gfx.fillRect(0, 0, 8, 8) gfx.popContext()");
    // a covers x 50 to 66 at y 50 to 58, and b the same columns 20 rows lower. The flipped a must
    // have its 64 black pixels in the right half, while the unflipped b shows that the source
    // image itself was not changed.
    run("a = S.new(half, 1) a:moveTo(58, 54) a:add() b = S.new(half) b:moveTo(58, 74) b:add()");
    clearScreen();
    run("S.update()");
    EXPECT_EQ(blackIn(50, 50, 58, 58), 0);
    EXPECT_EQ(blackIn(58, 50, 66, 58), 64);
    EXPECT_EQ(blackIn(50, 70, 58, 78), 64);
}

TEST_F(Sprite, DrawModesOutsideTheModesDrawNothing)
{
    // Kept as given, drawn as no mode at all.
    run("m = gfx.tilemap.new() tiles = gfx.imagetable.new(1) tiles:setImage(1, black16) m:setImageTable(tiles) "
        "m:setTiles({1}, 1) t = S.new(m) t:moveTo(100, 100) t:add() i = S.new(black16) i:moveTo(150, 100) i:add()");
    // The extremes test the range check on the full 64-bit integer: the low 32 bits of
    // math.mininteger are all zero, so a value cut down first would become mode 0, which draws.
    for (const char* mode : {"8", "-1", "math.mininteger", "math.maxinteger"}) {
        clearScreen();
        run(std::string("t:setImageDrawMode(") + mode + ") i:setImageDrawMode(" + mode + ") S.update()");
        EXPECT_EQ(black(), 0) << mode;
    }
    // Mode 0 brings back both the tilemap and the image, 256 pixels each, so the blank screens
    // above came from the mode and not from sprites that had gone missing.
    run("t:setImageDrawMode(0) i:setImageDrawMode(0) S.update()");
    EXPECT_EQ(black(), 2 * 16 * 16);
}

TEST_F(Sprite, ZIndexOrdersDrawingAndIsBounded)
{
    // lo uses the lowest index allowed and is added first; hi keeps its default index and has to
    // cover it.
    run("lo = S.new(black16) lo:moveTo(100, 100) lo:setZIndex(-32768) lo:add()");
    run("hi = S.new(white16) hi:moveTo(104, 100) hi:add()");
    run("S.update()");
    // lo spans x 92 to 108 and hi 96 to 112, so a strip of 4 x 16 pixels shows lo alone.
    EXPECT_EQ(blackIn(92, 92, 96, 108), 64);   // only lo
    EXPECT_EQ(blackIn(96, 92, 112, 108), 0);   // hi on top
    // Swaps the order without moving anything, so the update has to redraw the overlap because of
    // the index change alone. The overlap is 12 pixels wide and now black.
    run("hi:setZIndex(-32768) lo:setZIndex(10) S.update()");
    EXPECT_EQ(blackIn(96, 92, 108, 108), 12 * 16);
    EXPECT_EQ(eval("lo:getZIndex() .. ',' .. hi:getZIndex()"), "10,-32768");
    EXPECT_NE(error("lo:setZIndex(32768)").find("sprite z index must be between -32768 and 32767"),
              std::string::npos);
    EXPECT_EQ(eval("S.spriteCount() .. ',' .. #S.getAllSprites()"), "2,2");
    // The list comes in drawing order: hi, now at -32768, is first although it was added second.
    EXPECT_EQ(eval("S.getAllSprites()[1] == hi"), "true");
}

TEST_F(Sprite, ClipRectsTagsAndFlags)
{
    // The clip rect is in screen coordinates: 4 x 4 pixels at the corner of a sprite that starts
    // at (42, 42).
    run("s = S.new(black16) s:moveTo(50, 50) s:add() s:setClipRect(42, 42, 4, 4) S.update()");
    EXPECT_EQ(blackIn(40, 40, 60, 60), 16);
    run("s:setClipRect(nil) S.update()");
    EXPECT_EQ(blackIn(40, 40, 60, 60), 256);
    // The range is one of z indexes, and the sprite's default index falls inside -5 to 5. 8 x 2
    // pixels are left, again 16.
    run("S.setClipRectsInRange(vantorix.geometry.rect.new(42, 42, 8, 2), -5, 5) S.update()");
    EXPECT_EQ(blackIn(40, 40, 60, 60), 16);
    run("S.clearClipRectsInRange(-5, 5) S.update()");
    EXPECT_EQ(blackIn(40, 40, 60, 60), 256);
    // Hiding has to erase what was drawn, and the line after next shows that it leaves the
    // sprite's other flags as they were.
    run("s:setVisible(false) S.update()");
    EXPECT_EQ(blackIn(40, 40, 60, 60), 0);
    EXPECT_EQ(eval("tostring(s:isVisible()) .. tostring(s:isOpaque()) .. tostring(s:updatesEnabled())"),
              "falsetruetrue");
    run("s:setTag(300)");
    // The tag keeps its low eight bits: 300 - 256 = 44.
    EXPECT_EQ(eval("s:getTag()"), "44");
    run("S.setAlwaysRedraw(true)");
    EXPECT_EQ(eval("S.getAlwaysRedraw()"), "true");
}

TEST_F(Sprite, CopiesKeepFieldsAndTheirPlaceInTheList)
{
    run("s = S.new(black16) s.name = 'orig' s:moveTo(30, 30) s:setCollideRect(0, 0, 16, 16) s:add()");
    // c is copied from a displayed sprite and so is displayed itself; d is copied from one that
    // was not added and stays out of the list, which makes the count 2.
    run("c = s:copy() d = S.new():copy()");
    EXPECT_EQ(eval("c.name .. ',' .. c.x .. ',' .. S.spriteCount() .. ',' .. tostring(c._sprite ~= s._sprite)"),
              "orig,30.0,2,true");
    // The image is shared between original and copy, so drawing into black16 would show in both.
    EXPECT_EQ(eval("rawequal(c:getImage(), black16)"), "true");
    run("c:moveTo(200, 30)");
    // The copy at x 200 covers 192 to 208, so the query at 205 finds it by the collide rect it
    // took over, while the original stays at 30.
    EXPECT_EQ(eval("s.x .. ',' .. c.x .. ',' .. #S.querySpritesAtPoint(205, 30)"), "30.0,200.0,1");
    EXPECT_EQ(eval("S.spriteCount()"), "2");  // d's source was not displayed
}

TEST_F(Sprite, StencilsNeedTheirWidth)
{
    run("s = S.new(black16)");
    // 30 is not a multiple of 32 and is refused when tiling is asked for; 64 is accepted below,
    // where an empty string means that no error was raised.
    EXPECT_NE(error("s:setStencilImage(gfx.image.new(30, 8), true)")
                  .find("tiled stencil images must have width equal to a multiple of 32"),
              std::string::npos);
    EXPECT_EQ(error("s:setStencilImage(gfx.image.new(64, 8), true)"), "");
    // Takes the place of the stencil image set just before. 0xAA and 0x55 alternate bits within
    // and between rows, so half of the sprite's 256 pixels get through.
    EXPECT_EQ(error("s:setStencilPattern({0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55})"), "");
    run("s:moveTo(100, 100) s:add() S.update()");
    EXPECT_EQ(blackIn(92, 92, 108, 108), 128);  // the checkerboard lets half through
    run("s:clearStencil() s:markDirty() S.update()");
    EXPECT_EQ(blackIn(92, 92, 108, 108), 256);
}

TEST_F(Sprite, DrawAndUpdateCallbacksRunInSpriteCoordinates)
{
    // The sprite has no image, so what appears comes from its draw function. The square drawn at
    // (0, 0) must land at the sprite's corner, (100, 50).
    run("s = S.new() s:setBounds(100, 50, 20, 10) s:add() calls = 0 "
        "function s:draw(x, y, w, h) gfx.fillRect(0, 0, 4, 4) rect = table.concat({x, y, w, h}, ',') end "
        "function s:update() calls += 1 end");
    run("S.update() S.update()");
    EXPECT_EQ(blackIn(100, 50, 104, 54), 16);
    // Counts the whole screen, so a square drawn at the screen's origin as well would show up
    // here.
    EXPECT_EQ(black(), 16);
    EXPECT_EQ(eval("rect .. ' ' .. calls"), "0.0,0.0,20.0,10.0 2");
    run("s:markDirty(2, 3, 4.5, 1.5)");
    run("S.update()");
    // The marked part runs from 2 to 6.5 across and from 3 to 4.5 down. It is widened to whole
    // pixels, 2 to 7 and 3 to 5, so the callback gets a width of 5 and a height of 2.
    EXPECT_EQ(eval("rect"), "2.0,3.0,5.0,2.0");
    run("s:setUpdatesEnabled(false) S.update()");
    // The third call came from the update after markDirty; the update made while updates were
    // switched off added none.
    EXPECT_EQ(eval("calls"), "3");
    // An error in an update reaches the caller and leaves the sprite update usable.
    run("s:setUpdatesEnabled(true) function s:update() error('boom') end");
    EXPECT_NE(error("S.update()").find("boom"), std::string::npos);
    // Replaces the failing callback. Its call shows that the error did not leave the update marked
    // as still running.
    run("function s:update() calls = 100 end S.update()");
    EXPECT_EQ(eval("calls"), "100");
}

TEST_F(Sprite, DirtyRedrawMatchesAFullRedraw)
{
    // The multipliers scatter the sprites so that some overlap, and the five z indexes make the
    // redraw order matter where they do.
    run("sprites = {} for i = 1, 40 do local s = S.new(i % 2 == 0 and black16 or gfx.image.new(12, 12, gfx.kColorBlack)) "
        "s:moveTo((i * 37) % 380 + 10, (i * 53) % 220 + 10) s:setZIndex(i % 5) s:add() sprites[i] = s end "
        "S.update()");
    for (int frame = 0; frame < 12; frame++) {
        run("for i, s in ipairs(sprites) do if i % 3 ~= 0 then s:moveBy((i % 7) - 3, (i % 5) - 2) end end "
            "if sprites[5] then sprites[5]:remove() sprites[5] = nil end S.update()");
        // Taken before the full redraw, which then paints the same state again: nothing moves
        // between the two pictures, so a difference means that the partial redraw missed or
        // wrongly kept something.
        std::vector<uint8_t> incremental = screenPixels();
        // Full redraw is switched off again so that the next round starts with a partial one.
        run("S.setAlwaysRedraw(true) S.update() S.setAlwaysRedraw(false)");
        ASSERT_EQ(incremental, screenPixels()) << "frame " << frame;
    }
}

TEST_F(Sprite, OnlyTheMovedSpritesRowsAreRedrawn)
{
    run("a = S.new(black16) a:moveTo(50, 50) a:add() b = S.new(black16) b:moveTo(300, 180) b:add() S.update()");
    // Drops the rows marked by the first drawing, so that the rows found below come from the move.
    LCDFrame_clearDirtyRows(LCD_getFrame());
    run("a:moveBy(3, 2) S.update()");
    int dirty = 0, outside = 0;
    for (int y = 0; y < 240; y++) {
        if (!LCDFrame_isDisplayRowDirty(LCD_getFrame(), y)) continue;
        dirty++;
        // a covers rows 42 to 57 before the move and 44 to 59 after it. Both places need
        // redrawing, the old one to erase it, so rows 42 to 59 may be dirty.
        if (y < 42 || y >= 60) outside++;
    }
    // Without this a redraw that marked no rows at all would pass the check below.
    EXPECT_GT(dirty, 0);
    EXPECT_EQ(outside, 0);  // b's rows and the rest of the screen stay untouched
}

TEST_F(Sprite, DisplayedSpritesSurviveCollection)
{
    // The table holds its values weakly and so does not keep the sprites alive. The first sprite
    // is held by the display list alone, the second by nothing. Two collections are run because
    // Lua frees an object with a finalizer in a later cycle than the one that finalizes it.
    run("probe = setmetatable({}, {__mode = 'v'}) "
        "do local s = S.new(black16) s:moveTo(20, 20) s:add() probe[1] = s end "
        "do local s = S.new(black16) probe[2] = s end "
        "collectgarbage() collectgarbage()");
    EXPECT_EQ(eval("probe[1] ~= nil and probe[2] == nil"), "true");
    run("S.update()");
    EXPECT_EQ(blackIn(12, 12, 28, 28), 256);
    // Removal takes away the last thing holding the sprite, so it can now be collected.
    run("probe[1]:remove() collectgarbage() collectgarbage()");
    EXPECT_EQ(eval("probe[1]"), "nil");
    EXPECT_EQ(eval("S.spriteCount()"), "0");
    // A sprite removed and collected during an update walk is not touched again.
    run("a = S.new() b = S.new() a:add() b:add() b.hits = 0 "
        "function a:update() if b then b:remove() b = nil end collectgarbage() collectgarbage() end "
        "function b:update() hits = (hits or 0) + 1 end "
        "S.update() S.update()");
    EXPECT_EQ(eval("S.spriteCount()"), "1");
}

TEST_F(Sprite, RemoveAllAndRemoveSprites)
{
    // list keeps the five sprites referenced throughout, so the falling counts come from the
    // removals and not from the collector.
    run("list = {} for i = 1, 5 do list[i] = S.new(black16) list[i]:add() end");
    run("S.removeSprites({list[1], list[2]})");
    EXPECT_EQ(eval("S.spriteCount()"), "3");
    run("S.removeSprite(list[3])");
    EXPECT_EQ(eval("S.spriteCount()"), "2");
    run("S.removeAll()");
    EXPECT_EQ(eval("S.spriteCount() .. ',' .. #S.getAllSprites()"), "0,0");
}

}  // namespace

namespace {

// Sprites across a relaunch, under the host allocator and the emulated heap:
// the old display list and world go with the old game.
class SpriteRelaunch : public lht::HostRuntime, public ::testing::WithParamInterface<int64_t> {
protected:
    // Replaces the base SetUp without calling it, because the heap size has to be given when the
    // runtime is made. No game is loaded; the test launches its own.
    void SetUp() override
    {
        vxh::RuntimeOptions o;
        o.loadGame = false;
        o.heapSize = GetParam();
        rt = std::make_unique<vxh::Runtime>(o);
    }
};

TEST_P(SpriteRelaunch, StartsFromAnEmptyList)
{
    // The sprites are locals of the loop, so after it the display list is what holds them. At 10
    // pixels apart the 8 x 8 rects do not overlap.
    const char* game = "local S = vantorix.graphics.sprite "
                       "for i = 1, 20 do local s = S.new(vantorix.graphics.image.new(8, 8, 0)) s:moveTo(i * 10, 50) "
                       "s:setCollideRect(0, 0, 8, 8) s:add() end "
                       "function vantorix.update() S.update() count = S.spriteCount() end";
    // The same runtime is used for all rounds: sprites left over from an earlier game would raise
    // the count to 40 and then 60.
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(launchSource(game), 0) << errorText();
        ASSERT_EQ(rt->runFrames(2), 2) << errorText();
        EXPECT_EQ(global("count"), "20");
        // Asks the collision world separately, since it could keep items of the old game even when
        // the display list starts out empty.
        EXPECT_EQ(eval("#vantorix.graphics.sprite.querySpritesInRect(0, 0, 400, 240)"), "20");
    }
}

// 0 selects the host allocator; 16 << 20 is an emulated heap of 16777216 bytes.
INSTANTIATE_TEST_SUITE_P(Heaps, SpriteRelaunch, ::testing::Values(int64_t(0), int64_t(16) << 20));

}  // namespace

namespace {

// The emulated heap running out while sprites are made, moved and drawn:
// each failure is a Lua error, and after letting go the game goes on.
class SpriteHeapExhaustion : public lht::HostRuntime {
protected:
    void SetUp() override
    {
        vxh::RuntimeOptions o;
        o.loadGame = false;
        // 1048576 bytes, about ten for each of the 100000 sprites the loop asks for, so the loop
        // cannot finish.
        o.heapSize = int64_t(1) << 20;
        rt = std::make_unique<vxh::Runtime>(o);
    }
};

TEST_F(SpriteHeapExhaustion, FailuresAreLuaErrorsAndTheGameGoesOn)
{
    ASSERT_EQ(launchSource("function vantorix.update() end"), 0) << errorText();
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    // Keeping the sprites in held, besides displaying them, stops the collector from making room.
    // The body goes through images, rotated copies, collide rects and moves, so the failure may
    // strike in any of them, and pcall turns it into ok and err.
    run("S = vantorix.graphics.sprite held = {} "
        "ok, err = pcall(function() for i = 1, 100000 do "
        "local s = S.new(vantorix.graphics.image.new(16, 16, 0)) s:moveTo(i % 400, i % 240) "
        "s:setCollideRect(0, 0, 16, 16) s:add() s:setRotation(i % 360) s:moveWithCollisions(i % 400, 10) "
        "held[#held + 1] = s end end)");
    EXPECT_EQ(eval("ok"), "false");
    EXPECT_NE(eval("tostring(err)").find("memory"), std::string::npos) << eval("tostring(err)");
    // Both holders have to let go, the display list and held, before the collections can free
    // anything.
    run("S.removeAll() held = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(eval("S.spriteCount()"), "0");
    // Making, displaying and drawing a new sprite shows that the heap can be used again after the
    // failure.
    run("s = S.new(vantorix.graphics.image.new(16, 16, 0)) s:moveTo(50, 50) s:add() S.update()");
    EXPECT_EQ(eval("S.spriteCount()"), "1");
}

}  // namespace
