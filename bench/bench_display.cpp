// Display conversion per frame (one-bit rows to the RGB image, every
// orientation, with and without an overlay blend) and the render thread's
// pacing jitter over a few hundred frames with the real clock.
#include "../kit/DisplayConvert.h"
#include "../kit/FramePacing.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <ctime>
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

// The render thread's wait on the real clock: frames of 2 ms of work paced
// at the period. Counters: the mean period as a ratio to the target (the
// reference), the 99th percentile of each period's deviation in
// microseconds, and sleeps per frame.
void BM_PacingJitter(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    auto micros = [] {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    };
    const float period = float(state.range(0)) + 1.0f / 3.0f;
    for (auto _ : state) {
        const int frames = 300;
        std::vector<double> deviations;
        int sleeps = 0;
        int64_t start = micros(), first = start, lastEvent = start;
        for (int i = 0; i < frames; ++i) {
            const int64_t event = micros();
            if (i > 0)
                deviations.push_back(std::fabs(double(event - lastEvent) - period * 1000.0));
            lastEvent = event;
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the frame's own work
            const VWX::FrameWait w = VWX::PlanFrameWait(period, start, micros());
            if (w.sleep) {
                timespec t{time_t(w.until / 1000000), long(w.until % 1000000) * 1000};
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
                ++sleeps;
            }
            start = w.nextStart;
        }
        std::sort(deviations.begin(), deviations.end());
        state.counters["mean_period_ratio"] = double(lastEvent - first) / (frames - 1) / (period * 1000.0);
        state.counters["p99_deviation_us"] = deviations[deviations.size() * 99 / 100];
        state.counters["sleeps_per_frame"] = double(sleeps) / frames;
        benchmark::DoNotOptimize(Clock::now());
    }
}
BENCHMARK(BM_PacingJitter)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
