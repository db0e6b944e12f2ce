// Full-screen bitmap draws (copy, XOR, masked source; byte aligned and
// shifted) reported as pixels per second, with a plain memcpy of the same
// bytes as the ceiling; and a small masked image at an unaligned x against a
// plain routine written for just that case, which must give the same bytes.
#include <benchmark/benchmark.h>

#include <time.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "graphics/LCDBitmap.h"
#include "graphics/LCDBitmapDraw.h"

namespace {

// Thread CPU time: the machine is shared, and wall time counts the waits.
struct ThreadClock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ThreadClock>;
    static time_point now()
    {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration((int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec));
    }
};

// The engine's time over the reference's: blocks of rounds calls each,
// alternating, timed on this thread's CPU clock; the median of seven.
template <typename Ref, typename Engine>
double medianRatio(int rounds, Ref&& ref, Engine&& engine)
{
    std::vector<double> ratios;
    for (int k = 0; k < 7; k++) {
        auto t0 = ThreadClock::now();
        for (int i = 0; i < rounds; i++) {
            ref();
            benchmark::ClobberMemory();
        }
        auto t1 = ThreadClock::now();
        for (int i = 0; i < rounds; i++) {
            engine();
            benchmark::ClobberMemory();
        }
        auto t2 = ThreadClock::now();
        ratios.push_back(std::chrono::duration<double>(t2 - t1).count() /
                         std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

const LCDIntRect kScreen = { 0, 400, 0, 240 };

LCDBitmap* screen()
{
    return LCDBitmap_newWithData(nullptr, nullptr, 400, 240, 52);
}

// A full-screen image as LCDBitmap_new makes it (50-byte rows), or with
// pad more bytes a row.
LCDBitmap* source(bool mask, int pad = 0)
{
    LCDBitmap* b = pad ? LCDBitmap_newWithData(nullptr, nullptr, 400, 240, 50 + pad) : LCDBitmap_new(400, 240, mask);
    if (pad && mask) LCDBitmap_addMask(b, nullptr, 1);
    uint32_t s = 12345;
    uint8_t* p = LCDBitmap_getPixelPlane(b);
    for (int i = 0; i < b->rowbytes * 240; i++) p[i] = (uint8_t)((s = s * 1103515245u + 12345u) >> 24);
    if (mask) memset(LCDBitmap_getMaskPlane(b), 0xF0, (size_t)b->rowbytes * 240);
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
// flip, extra bytes per source row (2: the frame's stride)
void BM_DrawBitmap(benchmark::State& state)
{
    LCDBitmap* d = screen();
    LCDBitmap* s = source(state.range(2) != 0, (int)state.range(4));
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
    // The reference in the same run: one memcpy of the source's bytes
    // between the same two bitmaps, so both start from warm caches.
    state.counters["speed_vs_memcpy"] = 1.0 / medianRatio(4000, [&] {
        memcpy(LCDBitmap_getPixelPlane(d), LCDBitmap_getPixelPlane(s), 50 * 240);
    }, [&] { LCDBitmap_drawBitmap(d, nullptr, s, x, 0, mode, flip, kScreen); });
    LCDBitmap_free(d);
    LCDBitmap_free(s);
}

// The plain routine for a 32-pixel-wide masked source drawn in copy mode
// into a bitmap without a mask: clipped once, then per row the source and
// mask words loaded, shifted into a word pair and merged through the mask.
void plainMasked32(LCDBitmap* dst, const LCDBitmap* src, int x, int y, LCDIntRect clip)
{
    auto be = [](uint32_t v) { return __builtin_bswap32(v); };
    auto load = [](const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; };
    auto store = [](uint8_t* p, uint32_t v) { memcpy(p, &v, 4); };
    int y0 = std::max(y, clip.miny), y1 = std::min(y + src->height, clip.maxy);
    int x0 = std::max(x, clip.minx), x1 = std::min(x + 32, clip.maxx);
    if (x0 >= x1 || y0 >= y1) return;
    int r = x & 31, word = x >> 5;
    // Pixel-order clip of the 64 bits the word pair covers.
    uint64_t span = (~0ull >> (x0 - word * 32)) & ~(x1 - word * 32 >= 64 ? 0 : ~0ull >> (x1 - word * 32));
    uint32_t c0 = (uint32_t)(span >> 32), c1 = (uint32_t)span;
    const uint8_t* sp = LCDBitmap_getPixelPlane(src) + (size_t)(y0 - y) * src->rowbytes;
    const uint8_t* sm = LCDBitmap_getMaskPlane(src) + (size_t)(y0 - y) * src->rowbytes;
    uint8_t* dp = LCDBitmap_getPixelPlane(dst) + (size_t)y0 * dst->rowbytes + word * 4;
    for (int row = y0; row < y1; row++) {
        uint64_t s = (uint64_t)be(load(sp)) << (32 - r), m = (uint64_t)be(load(sm)) << (32 - r);
        uint32_t m0 = be((uint32_t)(m >> 32) & c0), m1 = be((uint32_t)m & c1);
        uint32_t s0 = be((uint32_t)(s >> 32)), s1 = be((uint32_t)s);
        store(dp, (s0 & m0) | (load(dp) & ~m0));
        store(dp + 4, (s1 & m1) | (load(dp + 4) & ~m1));
        sp += src->rowbytes;
        sm += src->rowbytes;
        dp += dst->rowbytes;
    }
}

LCDBitmap* sprite32()
{
    LCDBitmap* b = LCDBitmap_new(32, 32, 1);
    uint32_t s = 99;
    for (int i = 0; i < 4 * 32; i++) {
        LCDBitmap_getPixelPlane(b)[i] = (uint8_t)((s = s * 1103515245u + 12345u) >> 24);
        LCDBitmap_getMaskPlane(b)[i] = (uint8_t)((s = s * 1103515245u + 12345u) >> 24);
    }
    return b;
}

// A 32x32 masked image at x = 101 (5 bits into a word), in copy mode; the
// ratio is the engine's time over the plain routine's in the same run.
void BM_MaskedSpriteUnaligned(benchmark::State& state)
{
    LCDBitmap* d = screen();
    LCDBitmap* ref = screen();
    LCDBitmap* s = sprite32();
    const int x = 101, y = 50;
    for (LCDBitmap* b : { d, ref }) memset(LCDBitmap_getPixelPlane(b), 0x5A, 52 * 240);
    LCDBitmap_drawBitmap(d, nullptr, s, x, y, kDrawModeCopy, kImageUnflipped, kScreen);
    plainMasked32(ref, s, x, y, kScreen);
    if (memcmp(LCDBitmap_getPixelPlane(d), LCDBitmap_getPixelPlane(ref), 52 * 240) != 0) {
        state.SkipWithError("the engine and the plain routine give different bytes");
        return;
    }
    for (auto _ : state) {
        LCDBitmap_drawBitmap(d, nullptr, s, x, y, kDrawModeCopy, kImageUnflipped, kScreen);
        benchmark::ClobberMemory();
    }
    state.counters["ratio_vs_plain"] = medianRatio(20000, [&] { plainMasked32(ref, s, x, y, kScreen); },
                                                   [&] { LCDBitmap_drawBitmap(d, nullptr, s, x, y,
                                                                              kDrawModeCopy, kImageUnflipped, kScreen); });
    LCDBitmap_free(d);
    LCDBitmap_free(ref);
    LCDBitmap_free(s);
}

}  // namespace

BENCHMARK(BM_MaskedSpriteUnaligned);
BENCHMARK(BM_MemcpyCeiling);
BENCHMARK(BM_RowMemcpyCeiling);
BENCHMARK(BM_DrawBitmap)
    ->ArgNames({ "mode", "x", "mask", "flip", "pad" })
    ->Args({ kDrawModeCopy, 0, 0, 0, 0 })
    ->Args({ kDrawModeCopy, 0, 0, 0, 2 })
    ->Args({ kDrawModeCopy, 0, 0, 0, 14 })
    ->Args({ kDrawModeCopy, 3, 0, 0, 0 })
    ->Args({ kDrawModeCopy, 0, 0, kImageFlippedX, 0 })
    ->Args({ kDrawModeXOR, 0, 0, 0, 0 })
    ->Args({ kDrawModeXOR, 3, 0, 0, 0 })
    ->Args({ kDrawModeCopy, 0, 1, 0, 0 })
    ->Args({ kDrawModeCopy, 3, 1, 0, 0 });
