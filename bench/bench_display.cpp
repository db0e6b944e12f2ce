// Display conversion per frame (one-bit rows to the RGB image, every
// orientation, with and without an overlay blend) and the render thread's
// pacing jitter over a few hundred frames with the real clock.
#include "../kit/DisplayConvert.h"
#include "../kit/FramePacing.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> RandomRows()
{
    std::vector<uint8_t> rows(240 * VWX::kDisplayRowBytes);
    std::mt19937 rng(7);
    for (auto& b : rows)
        b = uint8_t(rng());
    return rows;
}

void BM_RenderLCDToImage(benchmark::State& state)
{
    const int orientation = int(state.range(0));
    const auto rows = RandomRows();
    std::vector<uint8_t> rgb(400 * 240 * 3);
    for (auto _ : state) {
        VWX::RenderLCDToImage(rgb.data(), nullptr, orientation, rows.data(), VWX::PackColour(215, 212, 204, 255),
                              VWX::PackColour(50, 47, 41, 255), 0, 0, 0, VWX::kDisplayRowBytes);
        benchmark::DoNotOptimize(rgb.data());
    }
    state.SetItemsProcessed(state.iterations() * 96000);
}
BENCHMARK(BM_RenderLCDToImage)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_FrameWithOverlay(benchmark::State& state)
{
    const auto rows = RandomRows(), overlayRows = RandomRows();
    std::vector<uint8_t> screen(400 * 240 * 3), overlay(400 * 240 * 3), alpha(400 * 240);
    for (auto _ : state) {
        VWX::RenderLCDToImage(screen.data(), nullptr, 0, rows.data(), 0xFFFFFFFFu, 0xFF000000u, 0, 0, 0, 52);
        VWX::RenderLCDToImage(overlay.data(), alpha.data(), 0, overlayRows.data(), 0x880088ffu, 0, 1, 3, -2, 52);
        VWX::BlendImageOver(screen.data(), overlay.data(), alpha.data(), 400 * 240);
        benchmark::DoNotOptimize(screen.data());
    }
}
BENCHMARK(BM_FrameWithOverlay);

// Frame starts measured against the ideal period: reports mean and worst
// lateness in microseconds as counters.
void BM_PacingJitter(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const float period = float(state.range(0));
    for (auto _ : state) {
        double worst = 0, sum = 0;
        const int frames = 300;
        auto start = Clock::now();
        for (int i = 0; i < frames; ++i) {
            auto frameStart = Clock::now();
            auto elapsed = [&] {
                return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - frameStart).count();
            };
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the frame's own work
            VWX::SleepOutFramePeriod(period, elapsed,
                                     [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
                                     [](int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); });
            const double late = std::fabs(std::chrono::duration<double, std::micro>(Clock::now() - frameStart).count() -
                                          period * 1000.0);
            worst = std::max(worst, late);
            sum += late;
        }
        state.counters["mean_error_us"] = sum / frames;
        state.counters["worst_error_us"] = worst;
        benchmark::DoNotOptimize(start);
    }
}
BENCHMARK(BM_PacingJitter)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
