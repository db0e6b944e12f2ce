// Synthesis through the mixer as a real-time factor (one iteration is one
// second of output): an 8-voice instrument (sawtooth voices with an envelope
// and a shared vibrato LFO) through a two-pole low-pass filter, and a 4-track
// sequence of such instruments. Each is also given as a ratio to a naive loop
// timed in the same run: per voice and frame, a float sawtooth times a linear
// envelope added into a mix buffer, then a float biquad over the buffer.
#include "bench_timing.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <math.h>
#include <string.h>
#include <vector>

#include "sound/SoundEffects.h"
#include "sound/SoundLib.h"
#include "sound/SoundSequence.h"
#include "sound/SynthInstrument.h"
#include "sound/VXSynthLFO.h"

namespace {

constexpr int kFrames = 44100;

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

// The reference: the same amount of work written plainly in float.
void naiveOneSecond(int voices, std::vector<float>& acc)
{
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int v = 0; v < voices; ++v) {
        float phase = 0, inc = (220.0f + 30.0f * v) / 44100.0f;
        for (int i = 0; i < kFrames; ++i) {
            float env = i < 441 ? i / 441.0f : 1.0f;
            acc[(size_t)i] += (2.0f * phase - 1.0f) * env * 0.1f;
            phase += inc;
            if (phase >= 1.0f) phase -= 1.0f;
        }
    }
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    const float b0 = 0.02f, b1 = 0.04f, b2 = 0.02f, a1 = -1.56f, a2 = 0.64f;
    for (float& x : acc) {
        float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        x = y;
    }
    benchmark::DoNotOptimize(acc.data());
}

struct Rig {
    std::vector<SynthInstrument*> instruments;
    VXSynthLFO vibrato;
    TwoPoleFilter filter;
    SoundChannel* channel = SoundLib_getDefaultChannel();

    explicit Rig(int count)
    {
        SoundLib_reset();
        VXSynthLFO_init(&vibrato);
        VXSynthLFO_setType(&vibrato, kLFOSine);
        VXSynthLFO_setRate(&vibrato, 5.0f);
        VXSynthLFO_setDepth(&vibrato, 0.01f);
        for (int k = 0; k < count; ++k) {
            SynthInstrument* inst = SynthInstrument_new();
            for (int v = 0; v < 8; ++v) {
                VXSynth* s = VXSynth_new();
                VXSynth_setWaveform(s, kWaveSawtooth);
                VXSynth_setAttackTime(s, 0.01f);
                VXSynth_setDecayTime(s, 0.1f);
                VXSynth_setSustainLevel(s, 0.7f);
                VXSynth_setReleaseTime(s, 0.1f);
                VXSynth_setFrequencyModulator(s, &vibrato.signal);
                SoundSource_setVolume(&s->source, 0.1f, 0.1f);
                SynthInstrument_addVoice(inst, s, 0, 127, 0);
                SoundSource_release(&s->source);
            }
            SoundChannel_addSource(channel, &inst->source);
            instruments.push_back(inst);
        }
        TwoPoleFilter_init(&filter);
        TwoPoleFilter_setFrequency(&filter, 2000);
        TwoPoleFilter_setResonance(&filter, 0.5f);
        SoundChannel_addEffect(channel, &filter.effect);
    }
    ~Rig()
    {
        SoundChannel_removeEffect(channel, &filter.effect);
        for (SynthInstrument* i : instruments) {
            SoundLib_removeSource(&i->source);
            SoundSource_release(&i->source);
        }
        SoundLib_reset();
    }
};

void BM_Instrument8Voices(benchmark::State& state)
{
    Rig rig(1);
    // Eight held notes: every voice sounds for the whole run.
    for (int v = 0; v < 8; ++v) SynthInstrument_playMIDINote(rig.instruments[0], 48.0f + 3 * v, 1, -1, 0);
    std::vector<int32_t> out(2 * kSoundBlockFrames);
    for (auto _ : state) {
        mixOneSecond(out.data());
        benchmark::ClobberMemory();
    }
    std::vector<float> acc((size_t)kFrames);
    PairedTimes t = alternating([&] { mixOneSecond(out.data()); }, [&] { naiveOneSecond(8, acc); });
    state.counters["realtime_x"] = 1 / t.a;
    state.counters["x_naive_time"] = t.ratio;
}
BENCHMARK(BM_Instrument8Voices)->Unit(benchmark::kMicrosecond);

void BM_Sequence4Tracks(benchmark::State& state)
{
    Rig rig(4);
    SoundSequence seq;
    SoundSequence_init(&seq);
    SoundSequence_setTempo(&seq, 8);
    for (int k = 0; k < 4; ++k) {
        SequenceTrack* t = SoundSequence_addTrack(&seq);
        SequenceTrack_setInstrument(t, rig.instruments[(size_t)k]);
        // Two-note chords on every step, each held for two steps: four voices per track sound.
        for (uint32_t s = 0; s < 8; ++s) {
            SequenceTrack_addNoteEvent(t, s, 2, 40.0f + 7 * k + (float)(s % 4), 0.8f);
            SequenceTrack_addNoteEvent(t, s, 2, 47.0f + 7 * k + (float)(s % 3), 0.8f);
        }
    }
    SoundSequence_setLoops(&seq, 0, 7, 0);
    SoundSequence_play(&seq, nullptr, nullptr);
    std::vector<int32_t> out(2 * kSoundBlockFrames);
    for (auto _ : state) {
        mixOneSecond(out.data());
        benchmark::ClobberMemory();
    }
    std::vector<float> acc((size_t)kFrames);
    PairedTimes t = alternating([&] { mixOneSecond(out.data()); }, [&] { naiveOneSecond(16, acc); });
    state.counters["realtime_x"] = 1 / t.a;
    state.counters["x_naive_time"] = t.ratio;
    SoundSequence_stop(&seq);
    SoundSequence_free(&seq);
}
BENCHMARK(BM_Sequence4Tracks)->Unit(benchmark::kMicrosecond);

}  // namespace
