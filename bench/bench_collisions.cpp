// Collision world at 50, 200 and 1,000 sprites: every sprite moving with
// collisions once per frame (slide, the usual response), rect queries, and
// the all-pairs overlap query, each reported per frame.
#include <benchmark/benchmark.h>

#include <math.h>

#include <random>
#include <vector>

#include "bench_timing.h"
#include "graphics/collisionWorld.h"

namespace {

int32_t slide(VUVEdadov*, VUVEdadov*) { return kCollisionTypeSlide; }

// Sprites of 8 x 8 scattered over a field that keeps the density of 1,000
// sprites on a 1,600 x 960 area, whatever their number.
struct Field {
    collisionWorld* world = collisionWorld_new();
    std::vector<VUVEdadov> sprites;
    std::vector<float> vx, vy;
    float width, height;

    explicit Field(int n) : Field(n, 1600 * sqrtf((float)n / 1000.0f), 960 * sqrtf((float)n / 1000.0f)) {}
    Field(int n, float fieldWidth, float fieldHeight)
    {
        width = fieldWidth;
        height = fieldHeight;
        sprites.resize((size_t)n);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> px(0, width), py(0, height), v(-4, 4);
        for (int i = 0; i < n; i++) {
            VUVEdadov* s = &sprites[(size_t)i];
            VUVEdadov_init(s);
            VUVEdadov_setCenter(s, 0, 0);
            s->width = s->height = 8;
            s->x = px(rng);
            s->y = py(rng);
            VUVEdadov_setCollideRect(s, LCDRect{ 0, 0, 8, 8 });
            VUVEdadov_setCollisionFilterFunction(s, slide);
            collisionWorld_addSprite(world, s);
            vx.push_back(v(rng));
            vy.push_back(v(rng));
        }
    }
    ~Field() { collisionWorld_free(world); }

    // One frame: each sprite moves toward its goal and stops or slides at
    // what it meets; it turns back at the field's edges.
    int frame()
    {
        int collisions = 0;
        for (size_t i = 0; i < sprites.size(); i++) {
            VUVEdadov* s = &sprites[i];
            float gx = s->x + vx[i], gy = s->y + vy[i];
            if (gx < 0 || gx > width) vx[i] = -vx[i];
            if (gy < 0 || gy > height) vy[i] = -vy[i];
            float ax, ay;
            PointerArray* list;
            collisionWorld_move(world, s, gx, gy, &ax, &ay, &list);
            s->x = ax;
            s->y = ay;
            collisions += (int)list->count;
        }
        return collisions;
    }
};

void perFrame(benchmark::State& state)
{
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_MoveWithCollisions(benchmark::State& state)
{
    Field f((int)state.range(0));
    int64_t collisions = 0;
    for (auto _ : state) collisions += f.frame();
    perFrame(state);
    state.counters["collisions/frame"] = (double)collisions / (double)state.iterations();
}
BENCHMARK(BM_MoveWithCollisions)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One 64 x 64 rect query per sprite per frame.
void BM_RectQueries(benchmark::State& state)
{
    Field f((int)state.range(0));
    int64_t found = 0;
    for (auto _ : state) {
        for (const VUVEdadov& s : f.sprites)
            found += collisionWorld_querySpritesInRect(f.world, s.x - 28, s.y - 28, 64, 64)->count;
    }
    perFrame(state);
    state.counters["found/query"] = (double)found / ((double)state.iterations() * (double)f.sprites.size());
}
BENCHMARK(BM_RectQueries)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One 200-unit segment query per sprite per frame.
void BM_SegmentQueries(benchmark::State& state)
{
    Field f((int)state.range(0));
    for (auto _ : state) {
        for (const VUVEdadov& s : f.sprites)
            benchmark::DoNotOptimize(collisionWorld_querySegment(f.world, s.x, s.y, s.x + 160, s.y + 120));
    }
    perFrame(state);
}
BENCHMARK(BM_SegmentQueries)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_AllOverlapping(benchmark::State& state)
{
    Field f((int)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(collisionWorld_allOverlappingSprites(f.world));
    perFrame(state);
}
BENCHMARK(BM_AllOverlapping)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Dense scenes: n sprites of 8 x 8 on the 400 x 240 screen, so the number of
// touching pairs grows with n squared. The figure is the cost growth from
// 1,000 sprites, timed in the same run, over the growth of the collisions
// reported: 1.0 when the work follows the touching pairs; and the cost over
// the general path's on the same scene.
struct DenseField : Field {
    explicit DenseField(int n) : Field(n, 400, 240) {}
};

void BM_DenseMoveWithCollisions(benchmark::State& state)
{
    int n = (int)state.range(0);
    DenseField f(n), reference(1000);
    for (auto _ : state) f.frame();
    perFrame(state);
    // Against 1,000 sprites and against the same scene through the whole
    // sorted lists of the general path, each pair in alternating blocks of
    // at least 15 frames a side.
    int64_t collisions = 0, frames = 0, refCollisions = 0, refFrames = 0;
    PairedTimes growth = alternating(
        [&] {
            collisions += f.frame();
            frames++;
        },
        [&] {
            refCollisions += reference.frame();
            refFrames++;
        },
        15, 0.15);
    DenseField general(n);
    PairedTimes overGeneral = alternating([&] { f.frame(); }, [&] {
        int was = collisionWorld_setFastProjection(0);
        general.frame();
        collisionWorld_setFastProjection(was);
    }, 9, 0.15);
    double perFrameCollisions = (double)collisions / (double)frames;
    double refPerFrame = (double)refCollisions / (double)refFrames;
    state.counters["collisions/frame"] = perFrameCollisions;
    state.counters["cost_x1000"] = growth.ratio;
    state.counters["x_general"] = overGeneral.ratio;
    state.counters["pairs_x1000"] = perFrameCollisions / refPerFrame;
    state.counters["growth_over_pairs"] = growth.ratio / (perFrameCollisions / refPerFrame);
}
BENCHMARK(BM_DenseMoveWithCollisions)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
