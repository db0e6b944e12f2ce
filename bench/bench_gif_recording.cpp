// Screen recordings: one minute at 30 fps (1,800 frames of a scrolling
// pattern, a moving box and a noisy corner) recorded and saved as a GIF.
// The reference is the naive recorder that keeps every frame as an RGB copy
// and compares RGB bytes when saving; both write through the same GIF writer.
// Counters: time per recording, peak heap held (operator new), file size.
#include <benchmark/benchmark.h>

#include "window/GifRecorder.h"
#include "window/GifWriter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Global operator new and delete are replaced so that each block's size is counted in gHeld, while
// gPeak follows the highest total reached. Minute gives a recording function a callback that
// paints frame i; painting is kept off the clock, and gPeak is reset before each recording so that
// the figure covers that recording alone. The two benchmarks differ in the recorder they pass.
// RatioReporter keeps the reference's results until the one-bit run is reported, so the reference
// has to be registered first.
std::atomic<size_t> gHeld{0}, gPeak{0};

void Note(size_t n)
{
    const size_t now = gHeld.fetch_add(n) + n;
    size_t peak = gPeak.load();
    // A failed exchange loads the current peak into peak, so the loop ends once this value is
    // stored or another thread has set one at least as high.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
}

} // namespace

void* operator new(size_t n)
{
    // The 16 bytes ahead of the block hold its size. Using 16 rather than sizeof(size_t) keeps the
    // returned pointer on a 16-byte boundary whenever malloc's is.
    void* p = std::malloc(n + 16);
    if (!p)
        throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    Note(n);
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept
{
    if (!p)
        return;
    // Steps back to the header, so a pointer that arrives here must come from the operator new
    // above.
    char* base = static_cast<char*>(p) - 16;
    gHeld.fetch_sub(*reinterpret_cast<size_t*>(base));
    std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

constexpr int W = 400, H = 240, kFrames = 1800;

// Frame i of the minute, as the display image: two colours.
void Paint(std::vector<uint8_t>& rgb, int i, std::mt19937& rng)
{
    static const uint8_t dark[3] = {50, 47, 41}, light[3] = {215, 212, 204};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Squares of 20 pixels that move one pixel left per frame: the edge at x = 20 in frame
            // 0 is at x = 19 in frame 1. Neighbouring frames therefore differ, and the reference
            // finds nothing to merge.
            bool on = (((x + i) / 20 + y / 20) & 1) != 0;
            // The left edge is at most 357, so the 40-pixel box ends by x = 397, inside the image.
            if (x >= (i * 3) % 360 && x < (i * 3) % 360 + 40 && y >= 80 && y < 140)
                on = !on;
            if (x < 64 && y < 48 && (i & 1))
                on = (rng() & 1) != 0;
            std::memcpy(&rgb[size_t(y * W + x) * 3], on ? light : dark, 3);
        }
}

std::string TempPath()
{
    return "/tmp/vx-bench-gif-" + std::to_string(getpid()) + ".gif";
}

long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// The reference: RGB copies, merged by comparing RGB bytes when saving.
struct RgbRecorder {
    struct Frame {
        std::vector<uint8_t> rgb;
        uint16_t delay;
    };
    std::vector<Frame> frames;
    void Add(const std::vector<uint8_t>& rgb, uint16_t delay) { frames.push_back({rgb, delay}); }
    bool Save(const std::string& path)
    {
        uint8_t palette[6] = {50, 47, 41, 215, 212, 204};
        GifWriter* g = gif_create(path.c_str(), W, H, palette, 1, -1, 0);
        if (!g)
            return false;
        auto encode = [&](const Frame& f, uint16_t delay) {
            uint8_t* out = gif_frameBuffer(g);
            for (int p = 0; p < W * H; ++p) {
                const uint8_t* c = &f.rgb[size_t(p) * 3];
                // Weighted brightness against 128 gives the palette index: the light colour comes
                // to about 212 and gives 1, the dark one to about 47 and gives 0.
                out[p] = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2] > 128 ? 1 : 0;
            }
            gif_add_frame(g, delay);
        };
        const Frame* held = nullptr;
        uint16_t heldDelay = 0;
        for (const Frame& f : frames) {
            if (held && held->rgb == f.rgb) {
                heldDelay = uint16_t(heldDelay + f.delay);
                continue;
            }
            if (held)
                encode(*held, heldDelay);
            held = &f;
            heldDelay = f.delay;
        }
        // A run is written when a different frame follows it, so the last one is still pending
        // here.
        encode(*held, heldDelay);
        return gif_close(g) == 0;
    }
};

template <typename Record>
void Minute(benchmark::State& state, Record record)
{
    const std::string path = TempPath();
    std::vector<uint8_t> rgb(size_t(W * H * 3));
    size_t peak = 0;
    for (auto _ : state) {
        std::mt19937 rng(1);
        // Starts the peak at what is already held, such as the frame buffer, so that subtracting
        // base leaves what the recording added.
        gPeak.store(gHeld.load());
        const size_t base = gHeld.load();
        record(path, [&](int i) {
            state.PauseTiming();
            Paint(rgb, i, rng);
            state.ResumeTiming();
            // The next call paints over this same buffer, so a recorder must copy or convert what
            // it keeps.
            return &rgb;
        });
        peak = gPeak.load() - base;
    }
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["file_KB"] = double(FileSize(path)) / 1e3;
    state.counters["frames/s"] = benchmark::Counter(double(kFrames) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    std::remove(path.c_str());
}

void BM_Recording_OneBitFrames(benchmark::State& state)
{
    Minute(state, [](const std::string& path, auto frame) {
        GifRecorder rec;
        for (int i = 0; i < kFrames; ++i) {
            const std::vector<uint8_t>* rgb = frame(i);
            rec.AddFrame(rgb->data(), W, H, 4);
        }
        if (!rec.Save(path, true))
            std::abort();
    });
}

void BM_Recording_RgbReference(benchmark::State& state)
{
    Minute(state, [](const std::string& path, auto frame) {
        RgbRecorder rec;
        for (int i = 0; i < kFrames; ++i)
            rec.Add(*frame(i), 4);
        if (!rec.Save(path))
            std::abort();
    });
}

BENCHMARK(BM_Recording_RgbReference)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Recording_OneBitFrames)->Unit(benchmark::kMillisecond)->Iterations(2);

// Prints the ratios of the one-bit recorder to the reference run just before it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.benchmark_name().find("RgbReference") != std::string::npos) {
                refTime = r.GetAdjustedRealTime();
                refPeak = r.counters.at("peak_MB");
            } else if (refTime > 0) {
                // Skipped while refTime is zero, as when a filter leaves out the reference run.
                std::printf("one-bit / RGB reference: time %.2fx, peak memory %.3fx\n",
                            r.GetAdjustedRealTime() / refTime, double(r.counters.at("peak_MB")) / refPeak);
            }
        }
    }

private:
    double refTime = 0, refPeak = 0;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
