// Lua binding overhead of the graphics API: a frame of 500 fillRect, 500
// drawLine and 200 image draws called from Lua, single primitives, and
// vector and rect arithmetic of the geometry classes, each reported per
// call (items per second), next to a Lua call of a trivial getter; and
// img:draw against the same LCD_drawBitmap called from C.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <time.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "graphics/LCDFrame.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_graphics_internal.h"
#include "luahost/lua_host.h"
#include "foundation/sdk_version.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

// Loads one Lua script into a game state that the benchmarks share and times its global functions
// through protected calls. gameState builds that state on first use; callWith looks a function up
// by name, passes it a repeat count and ends the process if the call fails. PerCall hands a count
// of 1000 to a loop written in Lua, so the cost of entering Lua is spread over 1000 calls and the
// item rate reads as calls per second. BM_LuaImageDrawVsC takes the bitmap out of the script's
// image and draws it from C as well, into the current frame.
const char* kScript = R"(
local gfx = vantorix.graphics
local geo = vantorix.geometry
local img = gfx.image.new(16, 16, gfx.kColorBlack)

function frame()
    gfx.clear(gfx.kColorWhite)
    for i = 0, 499 do
        gfx.fillRect(i % 390, (i * 7) % 230, 10, 10)
    end
    for i = 0, 499 do
        gfx.drawLine(i % 400, 0, 399 - i % 400, 239)
    end
    for i = 0, 199 do
        img:draw((i * 13) % 384, (i * 29) % 224)
    end
end

function fillRects(n)
    for i = 1, n do gfx.fillRect(10, 10, 20, 20) end
end

function drawLines(n)
    for i = 1, n do gfx.drawLine(0, 0, 100, 37) end
end

function drawImages(n)
    for i = 1, n do img:draw(100, 100) end
end

function theImage()
    return img
end

function getters(n)
    for i = 1, n do gfx.getLineWidth() end
end

function vectors(n)
    local v, w = geo.vector2D.new(1, 2), geo.vector2D.new(0.5, -0.25)
    for i = 1, n do v = v + w * 0.5 end
    return v
end

function vectorsInPlace(n)
    local v, w = geo.vector2D.new(1, 2), geo.vector2D.new(0.5, -0.25)
    for i = 1, n do v:addVector(w) end
    return v
end

function rects(n)
    local r, s = geo.rect.new(0, 0, 10, 10), geo.rect.new(5, 5, 10, 10)
    local c = 0
    for i = 1, n do
        local u = r:intersection(s)
        if u:containsPoint(7, 7) then c = c + 1 end
    end
    return c
end

function fastRects(n)
    local c = 0
    for i = 1, n do
        local x, y, w, h = geo.rect.fast_union(0, 0, 10, 10, 5, 5, 10, 10)
        c = c + w
    end
    return c
end
)";

// Built once and kept until the process ends, so the script's globals, its image and the frame's
// contents carry over from one benchmark to the next.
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
        // Without a state the message is in error; with one it is what the failed script left on
        // top of the stack.
        fprintf(stderr, "bench_lua_graphics: %s\n", L ? lua_tostring(L, -1) : error);
        exit(1);
    }
    return L;
}

void callWith(lua_State* L, const char* name, int n)
{
    lua_getglobal(L, name);
    lua_pushinteger(L, n);
    // One argument and no results: the call takes the function and the count off the stack and
    // drops what vectors or rects return, so the stack keeps its height however often this runs.
    // frame has no parameter, and Lua discards the extra argument.
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        fprintf(stderr, "bench_lua_graphics: %s\n", lua_tostring(L, -1));
        exit(1);
    }
}

void BM_LuaGraphicsFrame(benchmark::State& state)
{
    lua_State* L = gameState();
    for (auto _ : state) callWith(L, "frame", 0);
    // 500 + 500 + 200 = 1200. The clear at the start of the frame is in the time but not in the
    // count.
    state.SetItemsProcessed(state.iterations() * 1200);  // per drawing call
}
BENCHMARK(BM_LuaGraphicsFrame)->Unit(benchmark::kMicrosecond);

void PerCall(benchmark::State& state, const char* name)
{
    lua_State* L = gameState();
    const int n = 1000;
    for (auto _ : state) callWith(L, name, n);
    state.SetItemsProcessed(state.iterations() * n);
    // Runs after the timed loop and frees the vectors and rects it left, so the next benchmark on
    // the shared state does not pay for collecting them.
    lua_gc(L, LUA_GCCOLLECT);
}

void BM_LuaFillRect(benchmark::State& s) { PerCall(s, "fillRects"); }
void BM_LuaDrawLine(benchmark::State& s) { PerCall(s, "drawLines"); }
void BM_LuaImageDraw(benchmark::State& s) { PerCall(s, "drawImages"); }
void BM_LuaTrivialGetter(benchmark::State& s) { PerCall(s, "getters"); }
void BM_LuaVectorArithmetic(benchmark::State& s) { PerCall(s, "vectors"); }
void BM_LuaVectorInPlace(benchmark::State& s) { PerCall(s, "vectorsInPlace"); }
void BM_LuaRectIntersection(benchmark::State& s) { PerCall(s, "rects"); }
void BM_LuaRectFastUnion(benchmark::State& s) { PerCall(s, "fastRects"); }
double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

// img:draw(100, 100) from Lua over LCD_drawBitmap of the same bitmap at the
// same place from C: the ratio of this thread's CPU time, in alternating
// blocks of 1,000 calls, the median of nine.
void BM_LuaImageDrawVsC(benchmark::State& state)
{
    lua_State* L = gameState();
    lua_getglobal(L, "theImage");
    lua_call(L, 0, 1);
    // The script's functions hold img as an upvalue, so the image stays reachable after the pop
    // and while b is in use.
    LCDBitmap* b = lua_checkImage(L, -1);
    lua_pop(L, 1);
    LCDFrame* f = gfx_frame();
    const int n = 1000;
    for (auto _ : state) callWith(L, "drawImages", n);
    std::vector<double> ratios;
    for (int k = 0; k < 9; k++) {
        double t0 = threadSeconds();
        for (int i = 0; i < n; i++) LCD_drawBitmap(f, b, 100, 100, kDrawModeCopy, kImageUnflipped, 0);
        // Makes the compiler treat the drawn pixels as read, so that it cannot drop or delay the
        // writes past the second clock reading.
        benchmark::ClobberMemory();
        double t1 = threadSeconds();
        callWith(L, "drawImages", n);
        double t2 = threadSeconds();
        ratios.push_back((t2 - t1) / (t1 - t0));
    }
    std::sort(ratios.begin(), ratios.end());
    state.SetItemsProcessed(state.iterations() * n);
    // Index 9 / 2 = 4 is the fifth of nine sorted ratios, so a few disturbed blocks at either end
    // do not move the result.
    state.counters["ratio_vs_c"] = ratios[ratios.size() / 2];
}

BENCHMARK(BM_LuaImageDrawVsC);
BENCHMARK(BM_LuaFillRect);
BENCHMARK(BM_LuaDrawLine);
BENCHMARK(BM_LuaImageDraw);
BENCHMARK(BM_LuaTrivialGetter);
BENCHMARK(BM_LuaVectorArithmetic);
BENCHMARK(BM_LuaVectorInPlace);
BENCHMARK(BM_LuaRectIntersection);
BENCHMARK(BM_LuaRectFastUnion);

}  // namespace
