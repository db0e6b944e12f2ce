// Transformed drawing per frame: a full-screen image rotated and scaled
// (the sampled path), scaled only, turned a quarter, and a rotated copy.
#include <benchmark/benchmark.h>

#include "graphics/LCDBitmapTransform.h"
#include "graphics/LCDFrame.h"

namespace {

// A 400 x 240 image of diagonal stripes and a few opaque holes.
LCDBitmap* screenImage(bool mask)
{
    LCDBitmap* b = LCDBitmap_new(400, 240, mask);
    uint8_t* pix = LCDBitmap_getPixelPlane(b);
    uint8_t* msk = LCDBitmap_getMaskPlane(b);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 400; x++) {
            // Stripes six pixels wide along the diagonal. The leftmost pixel is the top bit of its
            // byte: x = 6, y = 0 sets 0x02 in byte 0.
            if (((x + y) / 6) & 1) pix[y * b->rowbytes + x / 8] |= (uint8_t)(0x80 >> (x & 7));
            // A checkerboard of 40-pixel cells: the mask bit is set in the top left cell, not in
            // the next one, and so on. Without a mask plane msk is null and this is skipped.
            if (msk && ((x / 40 + y / 40) & 1) == 0) msk[y * b->rowbytes + x / 8] |= (uint8_t)(0x80 >> (x & 7));
        }
    return b;
}

struct Scene {
    LCDFrame* frame = LCDFrame_new();
    LCDBitmap* image;
    explicit Scene(bool mask) : image(screenImage(mask)) {}
    ~Scene()
    {
        LCDBitmap_free(image);
        LCDFrame_free(frame);
    }
};

void BM_RotatedAndScaledFullScreen(benchmark::State& state)
{
    Scene s(state.range(0) != 0);
    // The angle moves on by 0.5 each pass (17, 17.5, 18 and so on), so the figure covers many
    // angles instead of one.
    float angle = 0;
    for (auto _ : state) {
        LCD_drawBitmapRotated(s.frame, s.image, 200, 120, kDrawModeCopy, 17.0f + angle, 0.5f, 0.5f, 1.25f, 1.25f);
        angle += 0.5f;
    }
}
BENCHMARK(BM_RotatedAndScaledFullScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ScaledFullScreen(benchmark::State& state)
{
    Scene s(false);
    // At 1.5 the image is 600 x 360; starting at (-100, -60) it is centred and covers the whole
    // frame, with the overhang outside it.
    for (auto _ : state) LCD_drawBitmapScaled(s.frame, s.image, -100, -60, kDrawModeCopy, 1.5f, 1.5f);
}
BENCHMARK(BM_ScaledFullScreen)->Unit(benchmark::kMicrosecond);

void BM_QuarterTurn(benchmark::State& state)
{
    Scene s(false);
    // Turned, the image is 240 wide and 400 high, so (80, -80) centres it on the 400 x 240 frame.
    for (auto _ : state) LCD_drawBitmapRotatedRight(s.frame, s.image, 80, -80, 0, kDrawModeCopy);
}
BENCHMARK(BM_QuarterTurn)->Unit(benchmark::kMicrosecond);

void BM_NewRotatedCopy(benchmark::State& state)
{
    Scene s(false);
    // The copy is freed in each pass, so the time includes both making and releasing it.
    for (auto _ : state) {
        int size = 0;
        LCDBitmap* r = LCDBitmap_newRotated(s.image, &size, 30, 1, 1);
        benchmark::DoNotOptimize(r);
        LCDBitmap_free(r);
    }
}
BENCHMARK(BM_NewRotatedCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
