// MP3 decoding speed as a real-time factor, beside libmpg123 decoding the
// same file in the same run (linked into this benchmark only). The file is
// made at start by sox and lame: 10 s of a stereo sweep with noise at
// 44.1 kHz, 128 kbit/s. x_mpg123_time is our time over libmpg123's, in
// alternating blocks on the thread's CPU clock.
#include "bench_timing.h"
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sound/MP3Decoder.h"

namespace {

// Decodes one MP3 clip with two decoders and reports for each the seconds of audio decoded per
// second of work. file makes the clip on first use and keeps its bytes; decodeOurs walks them
// frame by frame, while decodeMpg123 feeds them in one piece and drains the output. Both write
// over the same small buffer again and again, since only the time matters. kSeconds must match the
// length given to sox, because the speed factors divide it by the decoding time.
const double kSeconds = 10.0;

// The initializer runs once, so a failure is remembered too: the string stays empty and the
// benchmark is skipped.
const std::string& file()
{
    static std::string bytes = [] {
        char dir[] = "/tmp/vxbenchmp3.XXXXXX";
        if (mkdtemp(dir) == nullptr) return std::string();
        std::string d = dir;
        std::string cmd = "sox -n -r 44100 -c 2 -b 16 " + d + "/in.wav synth 10 sine 50:16000 whitenoise mix gain -6 "
                          "2>/dev/null && lame --quiet -b 128 " + d + "/in.wav " + d + "/out.mp3";
        if (system(cmd.c_str()) != 0) return std::string();
        std::ifstream f(d + "/out.mp3", std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        system(("rm -rf " + d).c_str());
        return s.str();
    }();
    return bytes;
}

size_t decodeOurs(const std::string& f, std::vector<int16_t>& out)
{
    MP3Decoder* d = MP3Decoder_new();
    const uint8_t* b = (const uint8_t*)f.data();
    size_t pos = 0, total = 0;
    while (pos + 4 < f.size()) {
        int k = MP3_findSync(b + pos, (int)(f.size() - pos));
        if (k < 0) break;
        // The offset found counts from pos: with pos = 1000 and k = 17 the frame starts at 1017.
        pos += (size_t)k;
        const uint8_t* p = b + pos;
        int len = (int)(f.size() - pos);
        if (MP3Decoder_readFrameHeader(d, &p, &len, nullptr) < 0) {
            // A sync pattern without a valid header is passed over by one byte; otherwise the
            // search would find the same place forever.
            ++pos;
            continue;
        }
        int r = MP3Decoder_decodeFrame(d, &p, &len, out.data(), 0);
        if (r > 0) total += (size_t)r;
        // The decoder calls take p by address, and the next search begins where they left it.
        pos = (size_t)(p - b);
    }
    MP3Decoder_free(d);
    return total;
}

size_t decodeMpg123(const std::string& f, std::vector<int16_t>& out)
{
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_open_feed(h);
    size_t total = 0, done = 0;
    // The output size is in bytes, two for each 16-bit sample.
    int r = mpg123_decode(h, (const unsigned char*)f.data(), f.size(), (unsigned char*)out.data(), out.size() * 2, &done);
    total += done;
    while (r != MPG123_ERR && r != MPG123_NEED_MORE) {
        // No new input: this only drains what the first call left buffered, until the library asks
        // for more data or reports an error.
        r = mpg123_decode(h, nullptr, 0, (unsigned char*)out.data(), out.size() * 2, &done);
        total += done;
    }
    mpg123_delete(h);
    return total;
}

void BM_MP3Decode(benchmark::State& state)
{
    const std::string& f = file();
    if (f.empty()) {
        state.SkipWithError("sox or lame missing");
        return;
    }
    mpg123_init();
    // A stereo frame of 1152 samples per channel takes 2304 values, so there is room for eight.
    std::vector<int16_t> out(1152 * 2 * 8);
    for (auto _ : state) benchmark::DoNotOptimize(decodeOurs(f, out));
    PairedTimes t = alternating([&] { benchmark::DoNotOptimize(decodeOurs(f, out)); },
                                [&] { benchmark::DoNotOptimize(decodeMpg123(f, out)); }, 9, 0.1);
    // 10 s of audio decoded in 0.05 s gives 200.
    state.counters["realtime_x"] = kSeconds / t.a;
    state.counters["mpg123_realtime_x"] = kSeconds / t.b;
    state.counters["x_mpg123_time"] = t.ratio;
}
BENCHMARK(BM_MP3Decode)->Unit(benchmark::kMillisecond);

}  // namespace
