// A Lua game frame of 200 moving 8x8 sprites, each moved with collisions
// (the overlap response asked of its Lua table, so that the sprites do not
// clump and every frame costs the same) and then the sprite update and
// dirty-rect redraw, per frame; next to it the same scene driven in C
// straight on the engine (records, collision world, display list), timed in
// the same run, and the Lua frame's cost as a multiple of it ("x_C").
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "graphics/LCDDisplayList.h"
#include "graphics/LCDFrame.h"
#include "graphics/VUVEdadov.h"
#include "graphics/collisionWorld.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "foundation/sdk_version.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

const int kSprites = 200;

const char* kScript = R"(
local S = vantorix.graphics.sprite
local gfx = vantorix.graphics
local img = gfx.image.new(8, 8, gfx.kColorBlack)
local seed = 7
local function rnd(n) seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF return seed % n end
sprites = {}
for i = 1, 200 do
    local s = S.new(img)
    s:moveTo(rnd(392) + 4, rnd(232) + 4)
    s:setCollideRect(0, 0, 8, 8)
    s.collisionResponse = "overlap"
    s.dx, s.dy = rnd(5) - 2, rnd(5) - 2
    s:add()
    sprites[i] = s
end

function frame()
    for i = 1, #sprites do
        local s = sprites[i]
        local x, y = s.x + s.dx, s.y + s.dy
        if x < 4 or x > 396 then s.dx = -s.dx end
        if y < 4 or y > 236 then s.dy = -s.dy end
        s:moveWithCollisions(x, y)
    end
    S.update()
end
)";

lua_State* gameState()
{
    static lua_State* L = nullptr;
    if (L != nullptr) return L;
    vx_gameSDKVersion = 30101;
    LCD_initFrames();
    gfx_setScreenFrame(LCD_getFrame());
    const char* error = nullptr;
    L = lua_newGameState(&error);
    if (L == nullptr || luaL_dostring(L, kScript) != LUA_OK) {
        fprintf(stderr, "bench_lua_sprites: %s\n", L ? lua_tostring(L, -1) : error);
        exit(1);
    }
    return L;
}

void luaFrame(lua_State* L)
{
    lua_getglobal(L, "frame");
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        fprintf(stderr, "bench_lua_sprites: %s\n", lua_tostring(L, -1));
        exit(1);
    }
    LCDFrame_clearDirtyRows(LCD_getFrame());
}

int32_t overlap(VUVEdadov*, VUVEdadov*) { return kCollisionTypeOverlap; }

// The same scene on the engine alone, in a frame of its own.
struct CScene {
    LCDFrame* frame = LCDFrame_new();
    LCDDisplayList* list = LCDFrame_getDisplayList(frame);
    collisionWorld* world = LCDFrame_getCollisionWorld(frame);
    LCDBitmap* img = LCDBitmap_new(8, 8, 0);
    std::vector<VUVEdadov> sprites = std::vector<VUVEdadov>(kSprites);
    std::vector<float> dx, dy;
    uint32_t seed = 7;
    int rnd(int n)
    {
        seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFF;
        return (int)(seed % (uint32_t)n);
    }
    CScene()
    {
        LCDBitmap_clear(img, kColorBlack);
        LCDDisplayList_setBackgroundColor(list, kColorWhite);
        for (VUVEdadov& s : sprites) {
            VUVEdadov_init(&s);
            VUVEdadov_setVisible(&s, 1);
            VUVEdadov_setBitmap(&s, img);
            float x = (float)(rnd(392) + 4), y = (float)(rnd(232) + 4);
            VUVEdadov_setPosition(&s, x, y);
            VUVEdadov_setCollideRect(&s, LCDRect{0, 0, 8, 8});
            VUVEdadov_setCollisionFilterFunction(&s, overlap);
            dx.push_back((float)(rnd(5) - 2));
            dy.push_back((float)(rnd(5) - 2));
            LCDDisplayList_addSprite(list, &s);
            collisionWorld_addSprite(world, &s);
        }
        LCDDisplayList_draw(list, frame);
    }
    ~CScene()
    {
        for (VUVEdadov& s : sprites) {
            LCDDisplayList_removeSprite(list, &s);
            VUVEdadov_deinit(&s);
        }
        LCDBitmap_free(img);
        collisionWorld_free(world);
        LCDDisplayList_free(list);
        LCDFrame_free(frame);
    }
    void step()
    {
        for (size_t i = 0; i < sprites.size(); i++) {
            VUVEdadov* s = &sprites[i];
            float x = s->x + dx[i], y = s->y + dy[i];
            if (x < 4 || x > 396) dx[i] = -dx[i];
            if (y < 4 || y > 236) dy[i] = -dy[i];
            float ax, ay;
            PointerArray* hits;
            collisionWorld_move(world, s, x - 4, y - 4, &ax, &ay, &hits);
            VUVEdadov_setPosition(s, ax + 4, ay + 4);
        }
        LCDDisplayList_draw(list, frame);
        LCDFrame_clearDirtyRows(frame);
    }
};

double secondsPerCFrame()
{
    CScene scene;
    for (int i = 0; i < 20; i++) scene.step();
    const int frames = 200;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++) scene.step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / frames;
}

void BM_LuaSpriteFrame200(benchmark::State& state)
{
    lua_State* L = gameState();
    double reference = secondsPerCFrame();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) luaFrame(L);
    double perFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                      (double)state.iterations();
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["x_C"] = perFrame / reference;
    lua_gc(L, LUA_GCCOLLECT);
}
BENCHMARK(BM_LuaSpriteFrame200)->Unit(benchmark::kMicrosecond);

void BM_CSpriteFrame200Reference(benchmark::State& state)
{
    CScene scene;
    for (auto _ : state) scene.step();
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CSpriteFrame200Reference)->Unit(benchmark::kMicrosecond);

}  // namespace
