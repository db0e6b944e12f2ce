// The sprite functions of the C-game interface, with a Lua state (a C game
// beside Lua code: the sprites are full Lua sprites whose tables follow) and
// without one (plain VUVEdadov records): moves reach the Lua fields, a sprite
// the C game holds survives collection until it frees it, stencil patterns,
// collisions in the argument order of the C interface, and null arguments.
#include <gtest/gtest.h>

#include <string>

#include "sim/sim.h"
#include "gfx_test_support.h"
#include "graphics/collisionWorld.h"
#include "luahost/lua_sprite_internal.h"
#include "luahost/vc_sprite.h"

namespace {

class VcSpriteWithLua : public lht::GfxGame {
protected:
    void SetUp() override
    {
        GfxGame::SetUp();
        start();
    }
    // Makes the Lua table of a C sprite the global `name`.
    void expose(VUVEdadov* s, const char* name)
    {
        ASSERT_TRUE(lua_pushSpriteTable(L(), s));
        lua_setglobal(L(), name);
    }
};

TEST_F(VcSpriteWithLua, NoSpritesNoCount) { EXPECT_EQ(vc_sprite_getSpriteCount(), 0); }

TEST_F(VcSpriteWithLua, MovesReachTheLuaTable)
{
    VUVEdadov* s = vc_sprite_newSprite();
    ASSERT_NE(s, nullptr);
    vc_sprite_moveTo(s, 10, 20);
    expose(s, "cs");
    EXPECT_EQ(eval("cs.x .. ',' .. cs.y"), "10.0,20.0");
    vc_sprite_moveBy(s, 1, 2);
    vc_sprite_setSize(s, 8, 4);
    EXPECT_EQ(eval("cs.x .. ',' .. cs.y .. ',' .. cs.width .. ',' .. cs.height"), "11.0,22.0,8.0,4.0");
    vc_sprite_setbounds(s, LCDRect{0, 0, 10, 10});
    EXPECT_EQ(eval("cs.x .. ',' .. cs.y"), "5.0,5.0");
    float x = 0, y = 0;
    vc_sprite_getPosition(s, &x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 5);
    run("cs = nil");
    vc_sprite_free(s);
}

TEST_F(VcSpriteWithLua, HeldSpritesSurviveCollectionUntilFreed)
{
    LCDBitmap* b = LCDBitmap_new(8, 8, 0);
    LCDBitmap_erase(b, kColorBlack);
    VUVEdadov* s = vc_sprite_newSprite();
    VUVEdadov* c = vc_sprite_copy(s);
    run("collectgarbage() collectgarbage()");
    // Not yet in the display list and referenced by no Lua value: still there.
    vc_sprite_setBitmap(s, b, 0);
    vc_sprite_moveTo(s, 100, 100);
    vc_sprite_addSprite(s);
    EXPECT_EQ(vc_sprite_getSpriteCount(), 1);
    run("vantorix.graphics.sprite.update()");
    EXPECT_EQ(blackIn(96, 96, 104, 104), 64);
    // Freed by the C game: drawn until its table is collected, then gone.
    vc_sprite_free(s);
    vc_sprite_free(c);
    run("collectgarbage() collectgarbage()");
    EXPECT_EQ(vc_sprite_getSpriteCount(), 0);
    run("vantorix.graphics.sprite.update()");
    EXPECT_EQ(blackIn(96, 96, 104, 104), 0);
    run("collectgarbage()");  // the borrowed image object goes; the bitmap stays ours
    LCDBitmap_free(b);
}

TEST_F(VcSpriteWithLua, FreedSpriteCollectedDuringTheRedraw)
{
    LCDBitmap* b = LCDBitmap_new(8, 8, 0);
    LCDBitmap_erase(b, kColorBlack);
    VUVEdadov* s = vc_sprite_newSprite();
    vc_sprite_setBitmap(s, b, 0);
    vc_sprite_moveTo(s, 200, 100);
    vc_sprite_addSprite(s);
    vc_sprite_free(s);  // shown until its table goes
    // A sprite below it collects in its draw function, in the middle of the walk.
    run("d = vantorix.graphics.sprite.new() d:setBounds(0, 0, 400, 240) d:setZIndex(-100) "
        "function d:draw() collectgarbage() collectgarbage() end d:add()");
    run("vantorix.graphics.sprite.update()");
    EXPECT_EQ(vc_sprite_getSpriteCount(), 1);
    run("d:markDirty() vantorix.graphics.sprite.update()");
    EXPECT_EQ(blackIn(190, 90, 210, 110), 0);
    run("d:remove() d = nil collectgarbage()");
    LCDBitmap_free(b);
}

TEST_F(VcSpriteWithLua, StencilPatternTilesItsBytes)
{
    VUVEdadov* s = vc_sprite_newSprite();
    const uint8_t pattern[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
    vc_sprite_setStencilPattern(s, pattern);
    ASSERT_NE(s->stencil, nullptr);
    EXPECT_EQ(LCDBitmap_getWidth(s->stencil), 32);
    EXPECT_TRUE(s->stencil->stencilFlags & kStencilTiled);
    for (int y = 0; y < 8; y++)
        for (int i = 0; i < 4; i++) EXPECT_EQ(LCDBitmap_rowPtr(s->stencil, y)[i], pattern[y]);
    // The Lua side holds the stencil image, so a collection keeps it.
    run("collectgarbage() collectgarbage()");
    EXPECT_EQ(LCDBitmap_rowPtr(s->stencil, 1)[0], 0x55);
    vc_sprite_free(s);
}

TEST_F(VcSpriteWithLua, CollisionsTakeGoalThenOutputs)
{
    run("w = vantorix.graphics.sprite.new() w:setBounds(50, 0, 10, 100) w:setCollideRect(0, 0, 10, 100) w:add()");
    VUVEdadov* s = vc_sprite_newSprite();
    vc_sprite_setSize(s, 10, 10);
    vc_sprite_moveTo(s, 20, 20);
    vc_sprite_setCollideRect(s, LCDRect{0, 0, 10, 10});
    vc_sprite_addSprite(s);
    float x = 0, y = 0;
    PointerArray* hits = vc_sprite_checkCollisions(s, 80, 20, &x, &y);
    ASSERT_NE(hits, nullptr);
    EXPECT_EQ(hits->count, 1u);
    EXPECT_EQ(x, 45);
    EXPECT_EQ(s->x, 20);
    hits = vc_sprite_moveWithCollisions(s, 80, 20, &x, &y);
    EXPECT_EQ(s->x, 45);
    expose(s, "cs");
    EXPECT_EQ(eval("cs.x"), "45.0");
    PointerArray* at = vc_sprite_querySpritesAtPoint(55, 10);
    ASSERT_NE(at, nullptr);
    ASSERT_EQ(at->count, 1u);
    vc_sprite_setCollisionsEnabled(s, 0);
    EXPECT_EQ(vc_sprite_querySpritesInRect(0, 0, 40, 40)->count, 0u);
    vc_sprite_setCollisionsEnabled(s, 1);
    EXPECT_EQ(vc_sprite_querySpritesInRect(0, 0, 50, 40)->count, 1u);
    vc_sprite_resetCollisionWorld();
    EXPECT_EQ(vc_sprite_querySpritesInRect(0, 0, 100, 100)->count, 0u);
    run("cs = nil");
    vc_sprite_removeAllSprites();
    vc_sprite_free(s);
}

TEST_F(VcSpriteWithLua, NullArgumentsAreReported)
{
    rt->log().clear();
    vc_sprite_moveTo(nullptr, 1, 2);
    vc_sprite_setStencilImage(nullptr, nullptr, 0);
    EXPECT_EQ(vc_sprite_checkCollisions(nullptr, 0, 0, nullptr, nullptr), nullptr);
    float x = 7, y = 7;
    vc_sprite_getPosition(nullptr, &x, &y);
    EXPECT_EQ(x, 0);
    for (const char* fn : {"vc_sprite_moveTo", "vc_sprite_setStencilImage", "vc_sprite_evaluateCollisions",
                           "vc_sprite_getPosition"})
        EXPECT_TRUE(rt->log().contains(4, std::string(fn) + ": non-NULL value required for argument 's'")) << fn;
}

// A C game without Lua: the records are plain.
class VcSpriteWithoutLua : public lht::HostRuntime {};

TEST_F(VcSpriteWithoutLua, PlainSpritesMoveCollideAndDraw)
{
    std::string host = rt->addBundle("/Games/C.vxx", "vxxversion=30101\n");
    ASSERT_EQ(sim_loadGame(host.c_str()), 0) << errorText();
    ASSERT_EQ(gameLuaState, nullptr);
    LCDBitmap* b = LCDBitmap_new(10, 10, 0);
    LCDBitmap_erase(b, kColorBlack);
    VUVEdadov* wall = vc_sprite_newSprite();
    vc_sprite_setBitmap(wall, b, 0);
    vc_sprite_moveTo(wall, 55, 20);
    vc_sprite_setCollideRect(wall, LCDRect{0, 0, 10, 10});
    vc_sprite_addSprite(wall);
    VUVEdadov* s = vc_sprite_copy(wall);
    vc_sprite_moveTo(s, 20, 20);
    vc_sprite_addSprite(s);
    EXPECT_EQ(vc_sprite_getSpriteCount(), 2);
    float x = 0, y = 0;
    vc_sprite_moveWithCollisions(s, 80, 20, &x, &y);
    EXPECT_EQ(x, 45);
    EXPECT_EQ(s->x, 45);
    LCD_clear(LCD_getFrame(), kColorWhite);
    vc_sprite_setAlwaysRedraw(1);
    vc_sprite_updateSprites();
    vc_sprite_drawSprites();
    int black = 0;
    for (int yy = 0; yy < 240; yy++)
        for (int xx = 0; xx < 400; xx++) black += LCDBitmap_getPixel(LCD_getFrame()->bitmap, xx, yy) == 0;
    EXPECT_EQ(black, 200);
    vc_sprite_removeSprites(&s, 1);
    EXPECT_EQ(vc_sprite_getSpriteCount(), 1);
    vc_sprite_free(s);
    vc_sprite_free(wall);
    EXPECT_EQ(vc_sprite_getSpriteCount(), 0);
    LCDBitmap_free(b);
}

}  // namespace
