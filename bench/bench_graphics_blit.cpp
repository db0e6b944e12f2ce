// Full-screen bitmap draws (copy, XOR, masked source; byte aligned and
// shifted) reported as pixels per second, with a plain memcpy of the same
// bytes as the ceiling.
#include <benchmark/benchmark.h>

#include <string.h>

#include <chrono>

#include "graphics/LCDBitmap.h"
#include "graphics/LCDBitmapDraw.h"

namespace {

const LCDIntRect kScreen = { 0, 400, 0, 240 };

LCDBitmap* screen()
{
    return LCDBitmap_newWithData(nullptr, nullptr, 400, 240, 52);
}

LCDBitmap* source(bool mask)
{
    LCDBitmap* b = LCDBitmap_new(400, 240, mask);
    uint32_t s = 12345;
    uint8_t* p = LCDBitmap_getPixelPlane(b);
    for (int i = 0; i < 50 * 240; i++) p[i] = (uint8_t)((s = s * 1103515245u + 12345u) >> 24);
    if (mask) memset(LCDBitmap_getMaskPlane(b), 0xF0, 50 * 240);
    return b;
}

void pixels(benchmark::State& state, int64_t perIteration)
{
    state.counters["pixels/s"] =
        benchmark::Counter((double)perIteration * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_MemcpyCeiling(benchmark::State& state)
{
    LCDBitmap* d = screen();
    LCDBitmap* s = source(false);
    for (auto _ : state) {
        memcpy(LCDBitmap_getPixelPlane(d), LCDBitmap_getPixelPlane(s), 50 * 240);
        benchmark::ClobberMemory();
    }
    pixels(state, 400 * 240);
    LCDBitmap_free(d);
    LCDBitmap_free(s);
}

// The same bytes row by row (50 of each 52-byte row): the ceiling for a
// draw into a screen bitmap whose rows are wider than the source's.
void BM_RowMemcpyCeiling(benchmark::State& state)
{
    LCDBitmap* d = screen();
    LCDBitmap* s = source(false);
    for (auto _ : state) {
        for (int y = 0; y < 240; y++) memcpy(LCDBitmap_rowPtr(d, y), LCDBitmap_rowPtr(s, y), 50);
        benchmark::ClobberMemory();
    }
    pixels(state, 400 * 240);
    LCDBitmap_free(d);
    LCDBitmap_free(s);
}

// args: mode, x (0 takes the byte-copy path for copy mode), masked source,
// flip
void BM_DrawBitmap(benchmark::State& state)
{
    LCDBitmap* d = screen();
    LCDBitmap* s = source(state.range(2) != 0);
    LCDDrawMode mode = (LCDDrawMode)state.range(0);
    int x = (int)state.range(1);
    LCDImageFlip flip = (LCDImageFlip)state.range(3);
    int64_t drawn = 0;
    for (auto _ : state) {
        LCDIntRect r = LCDBitmap_drawBitmap(d, nullptr, s, x, 0, mode, flip, kScreen);
        drawn = (int64_t)(r.maxx - r.minx) * (r.maxy - r.miny);
        benchmark::ClobberMemory();
    }
    pixels(state, drawn);
    // The reference in the same run: one memcpy of the source's bytes.
    using Clock = std::chrono::steady_clock;
    const int rounds = 2000;
    auto t0 = Clock::now();
    for (int i = 0; i < rounds; i++) {
        memcpy(LCDBitmap_getPixelPlane(d), LCDBitmap_getPixelPlane(s), 50 * 240);
        benchmark::ClobberMemory();
    }
    auto t1 = Clock::now();
    for (int i = 0; i < rounds; i++) {
        LCDBitmap_drawBitmap(d, nullptr, s, x, 0, mode, flip, kScreen);
        benchmark::ClobberMemory();
    }
    auto t2 = Clock::now();
    state.counters["speed_vs_memcpy"] = std::chrono::duration<double>(t1 - t0).count() /
                                        std::chrono::duration<double>(t2 - t1).count();
    LCDBitmap_free(d);
    LCDBitmap_free(s);
}

}  // namespace

BENCHMARK(BM_MemcpyCeiling);
BENCHMARK(BM_RowMemcpyCeiling);
BENCHMARK(BM_DrawBitmap)
    ->ArgNames({ "mode", "x", "mask", "flip" })
    ->Args({ kDrawModeCopy, 0, 0, 0 })
    ->Args({ kDrawModeCopy, 3, 0, 0 })
    ->Args({ kDrawModeCopy, 0, 0, kImageFlippedX })
    ->Args({ kDrawModeXOR, 0, 0, 0 })
    ->Args({ kDrawModeXOR, 3, 0, 0 })
    ->Args({ kDrawModeCopy, 0, 1, 0 })
    ->Args({ kDrawModeCopy, 3, 1, 0 });
