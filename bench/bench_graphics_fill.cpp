// Fill and line throughput of the one-bit engine on a 400 x 240 screen
// bitmap, reported as pixels per second; a plain memset of the same bytes is
// the ceiling.
#include <benchmark/benchmark.h>

#include <string.h>

#include "graphics/LCDBitmap.h"
#include "graphics/LCDPrimitives.h"

namespace {

// Each benchmark draws into its own bitmap over and over, clipped to kScreen, then hands the pixel
// count of one pass to pixels, which turns it into a rate. The counts come from the geometry of
// the shapes, not from what the draw calls return. kScreen lists left, right, top and bottom in
// that order.
const LCDIntRect kScreen = { 0, 400, 0, 240 };

LCDBitmap* screen()
{
    // A row is 52 bytes: 50 for the 400 pixels and 2 of padding.
    return LCDBitmap_newWithData(nullptr, nullptr, 400, 240, 52);
}

void pixels(benchmark::State& state, int64_t perIteration)
{
    state.counters["pixels/s"] =
        benchmark::Counter((double)perIteration * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_MemsetCeiling(benchmark::State& state)
{
    LCDBitmap* b = screen();
    uint8_t v = 0;
    for (auto _ : state) {
        // Writes the padding too, 12,480 bytes in all, while the rate counts the 96,000 visible
        // pixels. The value changes on each pass and wraps from 255 to 0.
        memset(LCDBitmap_getPixelPlane(b), v++, 52 * 240);
        benchmark::ClobberMemory();
    }
    pixels(state, 400 * 240);
    LCDBitmap_free(b);
}

void BM_FillRect(benchmark::State& state)
{
    // arg 0: x offset of the rect (0 byte aligned, 3 not), arg 1: colour
    LCDBitmap* b = screen();
    int x = (int)state.range(0);
    LCDColorValue c = (LCDColorValue)state.range(1);
    for (auto _ : state) {
        // At x = 3 the 392-pixel width ends at 395, so nothing is clipped and the same pixel count
        // holds for both offsets.
        LCDBitmap_fillRect(b, nullptr, x, 0, 400 - 8, 240, c, kScreen);
        benchmark::ClobberMemory();
    }
    pixels(state, (400 - 8) * 240);
    LCDBitmap_free(b);
}

void BM_PatternFill(benchmark::State& state)
{
    static LCDPatternData opaque = { 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
    static LCDPatternData masked = { 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55,
                                     0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0 };
    LCDBitmap* b = screen();
    int x = (int)state.range(0);
    // A pattern travels as its address cast to a colour value, so the array has to stay in place
    // while draws use it.
    LCDColorValue c = state.range(1) ? (LCDColorValue)&masked : (LCDColorValue)&opaque;
    for (auto _ : state) {
        LCDBitmap_fillRect(b, nullptr, x, 0, 400 - 8, 240, c, kScreen);
        benchmark::ClobberMemory();
    }
    pixels(state, (400 - 8) * 240);
    LCDBitmap_free(b);
}

void BM_Lines(benchmark::State& state)
{
    // 240 lines fanning across the screen, width 1 (arg 0 = 1) or 4 (thick).
    LCDBitmap* b = screen();
    int w = (int)state.range(0);
    int64_t painted = 0;
    for (auto _ : state) {
        // Line i runs from row i on the left to row 239 - i on the right: the first falls from
        // corner to corner, the last rises.
        for (int i = 0; i < 240; i++) {
            LCDIntRect r = w < 2 ? LCDBitmap_drawLine(b, nullptr, 0, i, 399, 239 - i, w, kColorXOR, kScreen)
                                 : LCDBitmap_drawThickLine(b, nullptr, 0, i, 399, 239 - i, w, kLineCapStyleButt,
                                                           kColorXOR, kScreen);
            benchmark::DoNotOptimize(r);
        }
        benchmark::ClobberMemory();
    }
    // Each line covers about 400 columns times its width.
    painted = 240LL * 400 * (w < 2 ? 1 : w);
    pixels(state, painted);
    LCDBitmap_free(b);
}

void BM_FillEllipse(benchmark::State& state)
{
    LCDBitmap* b = screen();
    for (auto _ : state) {
        LCDBitmap_fillEllipse(b, nullptr, 0, 0, 400, 240, 0, 0, kColorXOR, kScreen);
        benchmark::ClobberMemory();
    }
    // The area of an ellipse with half axes 200 and 120, about 75,398 pixels.
    pixels(state, (int64_t)(3.14159 * 200 * 120));
    LCDBitmap_free(b);
}

}  // namespace

BENCHMARK(BM_MemsetCeiling);
BENCHMARK(BM_FillRect)->Args({ 0, kColorWhite })->Args({ 3, kColorWhite })->Args({ 3, kColorXOR });
BENCHMARK(BM_PatternFill)->Args({ 0, 0 })->Args({ 3, 0 })->Args({ 0, 1 });
BENCHMARK(BM_Lines)->Arg(1)->Arg(4);
BENCHMARK(BM_FillEllipse);
