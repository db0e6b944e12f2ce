// Display-list redraw of a frame of moving sprites, per frame, at 50, 200
// and 1,000 sprites so the growth shows; the incremental redraw against a
// full redraw of the same scene in the same run; and the dirty-rect merge on
// its own.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "graphics/LCDDisplayList.h"
#include "graphics/LCDFrame.h"
#include "graphics/LCDPrimitives.h"
#include "graphics/VUVEdadov.h"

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

struct Scene {
    LCDFrame* frame = LCDFrame_new();
    LCDDisplayList* list = nullptr;
    LCDBitmap* images[2];
    std::vector<VUVEdadov> sprites;
    std::vector<float> vx, vy;

    explicit Scene(int n, int maskedEvery, bool always = false)
    {
        list = LCDFrame_getDisplayList(frame);
        LCDDisplayList_setAlwaysRedraw(list, always);
        LCDDisplayList_setBackgroundColor(list, kColorWhite);
        images[0] = LCDBitmap_new(16, 16, 0);
        LCDBitmap_clear(images[0], kColorBlack);
        images[1] = LCDBitmap_new(16, 16, 1);
        LCDBitmap_clear(images[1], kColorClear);
        LCDBitmap_fillRect(images[1], nullptr, 4, 4, 8, 8, kColorBlack, LCDIntRect_make(0, 16, 0, 16));
        sprites.resize((size_t)n);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> px(0, 400), py(0, 240), v(-3, 3);
        for (int i = 0; i < n; i++) {
            VUVEdadov* s = &sprites[(size_t)i];
            VUVEdadov_init(s);
            VUVEdadov_setVisible(s, 1);
            VUVEdadov_setBitmap(s, images[maskedEvery && i % maskedEvery == 0 ? 1 : 0]);
            VUVEdadov_setPosition(s, px(rng), py(rng));
            s->zIndex = (int16_t)(i % 7);
            LCDDisplayList_addSprite(list, s);
            vx.push_back(v(rng));
            vy.push_back(v(rng));
        }
        LCDDisplayList_draw(list, frame);
    }
    ~Scene()
    {
        for (VUVEdadov& s : sprites) {
            LCDDisplayList_removeSprite(list, &s);
            VUVEdadov_deinit(&s);
        }
        LCDBitmap_free(images[0]);
        LCDBitmap_free(images[1]);
        LCDDisplayList_free(list);
        LCDFrame_free(frame);
    }
    void step(int moving)
    {
        for (int i = 0; i < moving; i++) {
            VUVEdadov* s = &sprites[(size_t)i];
            float x = s->x + vx[(size_t)i], y = s->y + vy[(size_t)i];
            if (x < 0 || x > 400) vx[(size_t)i] = -vx[(size_t)i];
            if (y < 0 || y > 240) vy[(size_t)i] = -vy[(size_t)i];
            VUVEdadov_setPosition(s, x, y);
        }
        LCDDisplayList_draw(list, frame);
        LCDFrame_clearDirtyRows(frame);
    }
};

void perFrame(benchmark::State& state)
{
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// Every sprite moves every frame; every fourth one has a mask.
void BM_RedrawAllMoving(benchmark::State& state)
{
    Scene scene((int)state.range(0), 4);
    for (auto _ : state) scene.step((int)state.range(0));
    perFrame(state);
    state.counters["dirtySlots"] = (double)scene.list->dirtyCapacity;
}
BENCHMARK(BM_RedrawAllMoving)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Ten sprites move among many still ones: the cost of what stands still.
void BM_RedrawFewMoving(benchmark::State& state)
{
    Scene scene((int)state.range(0), 4);
    for (auto _ : state) scene.step(10);
    perFrame(state);
}
BENCHMARK(BM_RedrawFewMoving)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Nothing changes: the marking walk alone.
void BM_RedrawIdle(benchmark::State& state)
{
    Scene scene((int)state.range(0), 4);
    for (auto _ : state) scene.step(0);
    perFrame(state);
}
BENCHMARK(BM_RedrawIdle)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// 16x16 sprites (every fourth masked), range(1) of them moving: the
// incremental redraw's time over the full redraw's (always redraw) of the
// same scene, in alternating blocks, the median of seven.
void BM_IncrementalVsFull(benchmark::State& state)
{
    int n = (int)state.range(0), moving = (int)state.range(1);
    Scene inc(n, 4), full(n, 4, true);
    for (auto _ : state) inc.step(moving);
    using Clock = ThreadClock;
    std::vector<double> ratios;
    for (int k = 0; k < 7; k++) {
        auto t0 = Clock::now();
        for (int i = 0; i < 100; i++) full.step(moving);
        auto t1 = Clock::now();
        for (int i = 0; i < 100; i++) inc.step(moving);
        auto t2 = Clock::now();
        ratios.push_back(std::chrono::duration<double>(t2 - t1).count() /
                         std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(ratios.begin(), ratios.end());
    perFrame(state);
    state.counters["ratio_vs_full"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_IncrementalVsFull)
    ->ArgNames({ "sprites", "moving" })
    ->Args({ 200, 200 })
    ->Args({ 200, 10 })
    ->Args({ 50, 50 })
    ->Unit(benchmark::kMicrosecond);

// Scattered small rects, as many moving sprites add them: the merge scan
// restarts from the first slot after each merge.
void BM_DirtyRectMerge(benchmark::State& state)
{
    LCDDisplayList* list = LCDDisplayList_new();
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> px(0, 384), py(0, 224);
    std::vector<LCDIntRect> rects;
    for (int i = 0; i < state.range(0); i++) {
        int x = px(rng), y = py(rng);
        rects.push_back(LCDIntRect_make(x, x + 16, y, y + 16));
    }
    int slots = 0;
    for (auto _ : state) {
        list->dirtyCount = 0;
        for (LCDIntRect r : rects) LCDDisplayList_addDirtyRect(list, r);
        slots = list->dirtyCount;
        benchmark::DoNotOptimize(list->dirtyRects);
    }
    state.counters["rects/s"] =
        benchmark::Counter((double)state.range(0) * (double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["slotsLeft"] = slots;
    LCDDisplayList_free(list);
}
BENCHMARK(BM_DirtyRectMerge)->Arg(50)->Arg(200)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
