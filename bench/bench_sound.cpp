// The mixer with 1, 8 and 64 sample players over one second of audio,
// reported as a real-time factor per voice (one iteration is 44,100 frames
// per voice), and IMA ADPCM decoding in PCM bytes per second. Each figure is
// also given as a ratio to a naive loop timed in the same run: a plain
// 16-bit-to-mix-frame add per voice, and a plain copy of the decoded bytes
// (alternating blocks on the thread's CPU clock).
#include "bench_timing.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <math.h>
#include <string.h>
#include <vector>

#include "foundation/allocator.h"
#include "sound/AudioSample.h"
#include "sound/IMAADPCM.h"
#include "sound/SamplePlayer.h"
#include "sound/SoundLib.h"

namespace {

constexpr int kFrames = 44100;

std::vector<int16_t> tone(int frames)
{
    std::vector<int16_t> v((size_t)frames);
    for (int i = 0; i < frames; ++i) v[(size_t)i] = (int16_t)(12000 * sin(i * 0.05) + 3000 * sin(i * 0.31));
    return v;
}

AudioSample* sampleOf(const std::vector<int16_t>& pcm, uint32_t sampleRate = 44100)
{
    uint32_t bytes = (uint32_t)(pcm.size() * 2);
    AudioSample* s = (AudioSample*)vx_malloc(AudioSample_sizeForDataLength(bytes));
    AudioSample_init(s, bytes, kFormat16bitMono, sampleRate);
    uint8_t* d;
    AudioSample_getData(s, &d, nullptr, nullptr, nullptr);
    memcpy(d, pcm.data(), bytes);
    return s;
}

// One second of output through the mixer: 172 whole blocks and 68 frames.
void mixOneSecond(int32_t* out)
{
    int done = 0;
    while (done < kFrames) {
        int n = kFrames - done < kSoundBlockFrames ? kFrames - done : kSoundBlockFrames;
        memset(out, 0, sizeof(int32_t) * 2 * kSoundBlockFrames);
        SoundLib_mix(out, n);
        done += n;
    }
}

// The reference: each voice's 16-bit samples scaled into one mix buffer.
void naiveOneSecond(const std::vector<int16_t>& pcm, int voices, std::vector<int32_t>& acc)
{
    for (int v = 0; v < voices; ++v)
        for (int i = 0; i < kFrames; ++i) acc[(size_t)i] += pcm[(size_t)i] * 256;
    benchmark::DoNotOptimize(acc.data());
}

// args: voices, sample rate, playback rate in thousandths (1000 as recorded)
void BM_MixSamplePlayers(benchmark::State& state)
{
    const int voices = (int)state.range(0);
    const uint32_t sampleRate = state.range(1) ? (uint32_t)state.range(1) : 44100;
    const float rate = state.range(2) ? (float)state.range(2) / 1000.0f : 0;
    SoundLib_reset();
    std::vector<int16_t> pcm = tone(4 * kFrames);
    AudioSample* sample = sampleOf(pcm, sampleRate);
    std::vector<SamplePlayer*> players;
    for (int v = 0; v < voices; ++v) {
        SamplePlayer* p = (SamplePlayer*)vx_malloc(sizeof(SamplePlayer));
        SamplePlayer_init(p);
        SamplePlayer_setSample(p, sample);
        SamplePlayer_setOffset(p, v * 97);
        SamplePlayer_play(p, 0, 0, 0, 0, rate);
        players.push_back(p);
    }
    std::vector<int32_t> out(2 * kSoundBlockFrames);
    for (auto _ : state) {
        mixOneSecond(out.data());
        benchmark::ClobberMemory();
    }
    std::vector<int32_t> acc((size_t)kFrames);
    PairedTimes naive =
        alternating([&] { mixOneSecond(out.data()); }, [&] { naiveOneSecond(pcm, voices, acc); });
    state.counters["realtime_x_per_voice"] = (double)voices / naive.a;
    state.counters["x_naive_time"] = naive.ratio;
    state.counters["ns_per_voice_sample"] = naive.a * 1e9 / ((double)voices * kFrames);
    // The same second through the general loop, frame by frame.
    PairedTimes general = alternating([&] { mixOneSecond(out.data()); }, [&] {
        int was = SoundSource_setSteadyFrames(0);
        mixOneSecond(out.data());
        SoundSource_setSteadyFrames(was);
    });
    state.counters["x_general"] = general.ratio;
    for (SamplePlayer* p : players) {
        SoundLib_removeSource(&p->source);
        SoundSource_release(&p->source);
    }
    AudioSample_release(sample);
    SoundLib_reset();
}
BENCHMARK(BM_MixSamplePlayers)
    ->ArgNames({ "voices", "hz", "rate" })
    ->Args({ 1, 0, 0 })
    ->Args({ 8, 0, 0 })
    ->Args({ 64, 0, 0 })
    ->Args({ 8, 22050, 0 })
    ->Args({ 8, 0, 1370 })
    ->Unit(benchmark::kMicrosecond);

// ADPCM blocks of 1024 bytes holding one second of a tone's nibbles.
std::string adpcmData(bool stereo)
{
    const int B = 1024;
    std::string d{(char)(B & 0xFF), (char)(B >> 8)};
    uint32_t seed = 1;
    int frames = 0;
    while (frames < kFrames) {
        d += std::string("\0\0\x20\0", 4);
        if (stereo) d += std::string("\0\0\x20\0", 4);
        for (int i = stereo ? 8 : 4; i < B; ++i) {
            seed = seed * 1103515245u + 12345u;
            d.push_back((char)(seed >> 24));
        }
        frames += stereo ? B - 7 : 2 * B - 7;
    }
    return d;
}

void BM_ADPCMDecode(benchmark::State& state)
{
    const bool stereo = state.range(0) != 0;
    std::string data = adpcmData(stereo);
    IMAADPCMDecoder probe;
    IMAADPCM_initDecoder(&probe, (const uint8_t*)data.data(), (int)data.size(), stereo);
    const int pcmBytes = IMAADPCM_decodedSize(&probe, (int)data.size() - 2);
    std::vector<int16_t> out((size_t)pcmBytes / 2 + 4);
    auto decode = [&] {
        IMAADPCMDecoder d;
        IMAADPCM_initDecoder(&d, (const uint8_t*)data.data(), (int)data.size(), stereo);
        int n = IMAADPCM_decode(&d, out.data(), pcmBytes);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    };
    for (auto _ : state) decode();
    std::vector<int16_t> copy(out.size());
    PairedTimes t = alternating(decode, [&] {
        memcpy(copy.data(), out.data(), (size_t)pcmBytes);
        benchmark::ClobberMemory();
    });
    state.SetBytesProcessed((int64_t)state.iterations() * pcmBytes);
    state.counters["realtime_x"] = (double)pcmBytes / (stereo ? 4.0 : 2.0) / kFrames / t.a;
    state.counters["x_memcpy_time"] = t.ratio;
}
BENCHMARK(BM_ADPCMDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
