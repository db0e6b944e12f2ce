// Screen-sized work of the video player, the GIF writer and the noise
// functions: frames rendered per second stepping forward and backward,
// GIF screenshots per second (noise and flat), noise samples per second.
#include <benchmark/benchmark.h>

#include <random>

#include "../tests/graphics/video_builder.h"
#include "../tests/graphics/video_memfile.h"
#include "foundation/allocator.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDVideoPlayer.h"
#include "graphics/gif_writer.h"
#include "graphics/perlin.h"

namespace {

// Times one operation per pass of the state loop on input built from fixed seeds, so each run sees
// the same pixels. screenVideo makes the clip that BM_VideoRender puts into the in-memory file
// system, opens and steps through; BM_GifScreen writes its output to the same kind of file. Setup
// and teardown stand outside the loops and are not timed. The item count equals the iteration
// count, which makes the reported rate frames, screenshots or samples per second.
videogen::Video screenVideo(int frames)
{
    videogen::Video v;
    v.width = 400;
    v.height = 240;
    std::mt19937 rng(1);
    videogen::Bytes pic((size_t)v.rowLength() * 240);
    for (auto& b : pic) b = (uint8_t)(rng() & rng());
    for (int i = 0; i < frames; i++) {
        for (int k = 0; k < 600; k++) pic[rng() % pic.size()] ^= (uint8_t)rng();
        // The picture carries over, so a frame differs from the one before in at most 600 bytes.
        // Of 30 frames, 0, 10 and 20 get type 1, frames 5, 15 and 25 type 3, the rest type 2.
        v.frames.push_back({ i % 10 == 0 ? 1 : (i % 5 == 0 ? 3 : 2), pic, {} });
    }
    return v;
}

void BM_VideoRender(benchmark::State& state, bool backward)
{
    memfile::Scope scope;
    const int n = 30;
    memfile::files()["/v.vxv"] = videogen::asString(videogen::fileBytes(screenVideo(n)));
    FileHandle* f = memfile::openRaw("/v.vxv", kFileReadBundle);
    LCDVideoPlayer* p = LCDVideoPlayer_openFile(f);
    int frame = backward ? n - 1 : 0;
    for (auto _ : state) {
        LCDVideoPlayer_renderFrame(p, frame);
        // Wraps at both ends: forward 29 is followed by 0, backward 0 by 29.
        frame = backward ? (frame == 0 ? n - 1 : frame - 1) : (frame + 1) % n;
    }
    state.SetItemsProcessed(state.iterations());
    LCDVideoPlayer_close(p);
    vx_free(p);
}
BENCHMARK_CAPTURE(BM_VideoRender, forward, false);
BENCHMARK_CAPTURE(BM_VideoRender, backward, true);

void BM_GifScreen(benchmark::State& state, bool noise)
{
    memfile::Scope scope;
    LCDBitmap* b = LCDBitmap_new(400, 240, 1);
    std::mt19937 rng(2);
    uint8_t* px = LCDBitmap_getPixelPlane(b);
    uint8_t* mk = LCDBitmap_getMaskPlane(b);
    for (int i = 0; i < 50 * 240; i++) {
        // A row has 400 / 8 = 50 bytes, so i / 50 is the row: the flat picture has ones in rows 0
        // to 119 and zeros in 120 to 239.
        px[i] = noise ? (uint8_t)rng() : (i / 50 < 120 ? 0xFF : 0x00);
        mk[i] = noise ? (uint8_t)(rng() | rng()) : 0xFF;
    }
    for (auto _ : state) {
        FileHandle* f = memfile::openRaw("/s.gif", kFileWrite);
        benchmark::DoNotOptimize(gif_encodeLZW(f, px, mk, 400, 240, b->rowbytes));
        vx_fileClose(f);
    }
    state.SetItemsProcessed(state.iterations());
    LCDBitmap_free(b);
}
BENCHMARK_CAPTURE(BM_GifScreen, noise, true);
BENCHMARK_CAPTURE(BM_GifScreen, flat, false);

void BM_Perlin(benchmark::State& state, int dims)
{
    float x = 0.1f, sum = 0.0f;
    for (auto _ : state) {
        sum += dims == 1 ? perlinNoise1D(0, x) : dims == 2 ? perlinNoise2D(8, x, 0.3f) : perlinNoise3D(0, x, 0.3f, 1.7f);
        x += 0.013f;
    }
    // Keeps the sum in use, so the compiler cannot drop the noise calls.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Perlin, 1d, 1);
BENCHMARK_CAPTURE(BM_Perlin, 2d, 2);
BENCHMARK_CAPTURE(BM_Perlin, 3d, 3);

}  // namespace
