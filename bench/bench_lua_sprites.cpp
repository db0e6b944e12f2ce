// A Lua game frame of 50 or 200 moving 8x8 sprites, each moved with collisions
// (the overlap response asked of its Lua table, so that the sprites do not
// clump and every frame costs the same) and then the sprite update and
// dirty-rect redraw, per frame; next to it the same scene driven in C
// straight on the engine (records, collision world, display list), timed in
// the same run in alternating blocks of thread CPU time, and the Lua frame's
// cost as a multiple of it ("x_C", the median of seven).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <time.h>

#include <algorithm>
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

// Runs one scene of moving sprites twice, as a Lua game and as direct engine calls in CScene, and
// reports how many times the cost of the C frame the Lua frame has. Both sides take starting
// places and speeds from the same generator with the same seed and in the same order, so the
// sprites begin alike. The Lua state is shared between runs and setup rebuilds its sprites for
// each count, while a CScene has its own frame, display list and collision world. A frame on
// either side moves the sprites, redraws and then clears the dirty rows.
const char* kScript = R"(
local S = vantorix.graphics.sprite
local gfx = vantorix.graphics
local img = gfx.image.new(8, 8, gfx.kColorBlack)
local seed = 7
local function rnd(n) seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF return seed % n end
sprites = {}
function setup(n)
    S.removeAll()
    seed = 7
    sprites = {}
    for i = 1, n do
        local s = S.new(img)
        s:moveTo(rnd(392) + 4, rnd(232) + 4)
        s:setCollideRect(0, 0, 8, 8)
        s.collisionResponse = "overlap"
        s.dx, s.dy = rnd(5) - 2, rnd(5) - 2
        s:add()
        sprites[i] = s
    end
    collectgarbage()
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

// Made once, because the runs with 50 and 200 sprites use the same state; setup removes the
// sprites of the run before.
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
    // CScene::step ends with the same call, so both sides pay for it and each frame starts with no
    // rows marked.
    LCDFrame_clearDirtyRows(LCD_getFrame());
}

// The C counterpart of collisionResponse = "overlap" in the script; both scenes need the same
// answer for their costs to be comparable.
int32_t overlap(VUVEdadov*, VUVEdadov*) { return kCollisionTypeOverlap; }

// The same scene on the engine alone, in a frame of its own.
struct CScene {
    // Members are initialized in the order they are declared, and list and world are fetched from
    // frame, so frame has to come first.
    LCDFrame* frame = LCDFrame_new();
    LCDDisplayList* list = LCDFrame_getDisplayList(frame);
    collisionWorld* world = LCDFrame_getCollisionWorld(frame);
    LCDBitmap* img = LCDBitmap_new(8, 8, 0);
    // Sized once by the constructor. The list and the world are given the addresses of its
    // elements, so it must not grow or be reassigned afterwards.
    std::vector<VUVEdadov> sprites;
    std::vector<float> dx, dy;
    uint32_t seed = 7;
    int rnd(int n)
    {
        // Unsigned arithmetic wraps, and the mask keeps the low 31 bits, which matches the
        // script's integer arithmetic. From seed 7 the next seed is 1282168116; modulo 392 that is
        // 12, so the first sprite starts at x = 16.
        seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFF;
        return (int)(seed % (uint32_t)n);
    }
    explicit CScene(int n) : sprites((size_t)n)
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
        // Draws the scene once here, so that step begins with one that is already on the frame.
        LCDDisplayList_draw(list, frame);
    }
    ~CScene()
    {
        // The sprites leave the list and are shut down before the bitmap they were given and the
        // list itself are freed.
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
            // Turns the speed round for the next frame but still asks for the target already
            // computed, as the script does. At x = 395 with a speed of 2 the target is 397, the
            // speed becomes -2, and the frame after asks for 395 again.
            if (x < 4 || x > 396) dx[i] = -dx[i];
            if (y < 4 || y > 236) dy[i] = -dy[i];
            float ax, ay;
            PointerArray* hits;
            // Sprite positions are the centre of the 8x8 image, while the move works on the
            // corner, so 4 is taken off before and added back after: 100 goes in as 96, and an
            // unhindered 96 comes back as 100.
            collisionWorld_move(world, s, x - 4, y - 4, &ax, &ay, &hits);
            VUVEdadov_setPosition(s, ax + 4, ay + 4);
        }
        LCDDisplayList_draw(list, frame);
        LCDFrame_clearDirtyRows(frame);
    }
};

double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

void BM_LuaSpriteFrame(benchmark::State& state)
{
    const int n = (int)state.range(0);
    lua_State* L = gameState();
    lua_getglobal(L, "setup");
    lua_pushinteger(L, n);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        fprintf(stderr, "bench_lua_sprites: %s\n", lua_tostring(L, -1));
        exit(1);
    }
    CScene scene(n);
    // Twenty untimed frames on each side keep the work of the first frames out of the figures.
    for (int i = 0; i < 20; i++) {
        scene.step();
        luaFrame(L);
    }
    for (auto _ : state) luaFrame(L);
    std::vector<double> ratios;
    const int frames = 40;
    for (int k = 0; k < 7; k++) {
        double t0 = threadSeconds();
        for (int i = 0; i < frames; i++) scene.step();
        double t1 = threadSeconds();
        for (int i = 0; i < frames; i++) luaFrame(L);
        double t2 = threadSeconds();
        // Lua time over C time for 40 frames each: 6 ms against 4 ms gives 1.5.
        ratios.push_back((t2 - t1) / (t1 - t0));
    }
    std::sort(ratios.begin(), ratios.end());
    // A rate counter is divided by the measured time of the loop above; the paired blocks come
    // after that loop and do not count.
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    // Index 7 / 2 = 3 is the fourth of seven sorted ratios.
    state.counters["x_C"] = ratios[ratios.size() / 2];
    lua_gc(L, LUA_GCCOLLECT);
}
BENCHMARK(BM_LuaSpriteFrame)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_CSpriteFrameReference(benchmark::State& state)
{
    // Building the scene, with its first draw, stays outside the timed loop.
    CScene scene((int)state.range(0));
    for (auto _ : state) scene.step();
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CSpriteFrameReference)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
