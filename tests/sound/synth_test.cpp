// Synth voices: notes on the frame clock (start inside a block, the pending
// note, the automatic release, note-off before the start), the envelope over
// a rendered note, the sample and wavetable generators and the built-in
// waveforms' tables and shapes.
#include <gtest/gtest.h>
#include <math.h>

#include "sound/VXSynth.h"
#include "sound/synth_internal.h"
#include "synth_test_support.h"

using namespace sndtest;

namespace {

// Plays notes on a synth voice and checks them by mixing blocks, then reading the output, the
// voice's flags or its generator's state. Timing tests swap in a probe generator that records when
// notes start and release, while the others use the real sample, wavetable and waveform
// generators. The derived Waveforms fixture goes round the mixer and calls a generator's render
// function with chosen increments and gains, so samples can be compared exactly. The fixture owns
// the voice and also sets the global SDK version, on which some behaviour depends.
class Synth : public ::testing::Test {
protected:
    void SetUp() override
    {
        SoundLib_reset();
        vx_gameSDKVersion = 30000;
        v = VXSynth_new();
    }
    void TearDown() override
    {
        // Taken out of the mixer before the reference is dropped, because playing a note puts the
        // voice in the default channel without the test asking.
        SoundLib_removeSource(&v->source);
        SoundSource_release(&v->source);
        SoundLib_reset();
        vx_gameSDKVersion = 0;
    }
    VXSynth* v = nullptr;
    // A fixture member, so it outlives the voice: TearDown releases the voice while the
    // generator's state may still point here.
    Probe probe;
};

TEST_F(Synth, ScheduledNoteStartsInsideItsBlock)
{
    probe.attach(v);
    // Short blocks put the clock at 900, off the 256-frame grid. The next block starts there, so a
    // note at 1000 must begin at its index 100.
    for (int i = 0; i < 4; ++i) mix(225);
    ASSERT_EQ(SoundLib_getCurrentFrame(), 900u);
    VXSynth_playNote(v, 440, 1, -1, 1000);
    EXPECT_TRUE(v->source.flags & kSourceInChannel) << "put in the default channel";
    Block b = mix();
    ASSERT_EQ(probe.starts.size(), 1u);
    EXPECT_EQ(probe.starts[0], 1000u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(b.left(i), 0) << i;
    EXPECT_NE(b.left(120), 0);
}

TEST_F(Synth, PendingNotesReplaceEachOther)
{
    probe.attach(v);
    VXSynth_playNote(v, 440, 1, -1, 0);  // at once
    VXSynth_playNote(v, 220, 1, -1, 600);
    VXSynth_playNote(v, 330, 1, -1, 700);
    EXPECT_EQ(v->pending.frequency, 330.0f) << "the third replaces the waiting second";
    // Three blocks cover 768 frames, enough to pass 700. Two starts in total show that the note at
    // 600 never sounded.
    mix();
    mix();
    mix();
    ASSERT_EQ(probe.starts.size(), 2u);
    EXPECT_EQ(probe.starts[1], 700u);
    // This is 69 + 12 x log2(f / 440) with the constants folded together; 330 Hz gives about
    // 64.02.
    EXPECT_NEAR(probe.notes[1], 12 * log2f(330) - 36.376316562, 1e-4);
}

TEST_F(Synth, AutomaticReleaseFallsOnItsFrame)
{
    probe.attach(v);
    VXSynth_playNote(v, 440, 1, 0.5f, 100);
    // Stops at frame 22016, after 86 blocks, since one more would pass 22050. The release is due
    // at 100 + 22050 = 22150, inside the very next block.
    mixUntil(22050);
    EXPECT_EQ(probe.releases, 0);
    // The block holding frame 100 + 22050 releases the note there.
    while (SoundLib_getCurrentFrame() <= 22150) mix();
    EXPECT_EQ(probe.releases, 1);
    EXPECT_TRUE(v->voiceFlags & kSynthReleased);
}

TEST_F(Synth, NoteOffBeforeTheStartDropsTheNote)
{
    probe.attach(v);
    VXSynth_playNote(v, 440, 1, -1, 5000);
    VXSynth_noteOff(v, 10);
    // 30 blocks are 7680 frames, well past the scheduled start at 5000, so a note that was merely
    // delayed would show up.
    for (int i = 0; i < 30; ++i) mix();
    EXPECT_TRUE(probe.starts.empty());
    EXPECT_FALSE(VXSynth_isPlaying(v));
}

TEST_F(Synth, EnvelopeShapesAndEndsTheNote)
{
    VXSynth_setWaveform(v, kWaveSquare);
    VXSynth_setAttackTime(v, 0.01f);
    VXSynth_setReleaseTime(v, 0.01f);
    // Static because the callback is a lambda without captures, and set to 0 separately because a
    // static keeps its value if the test is repeated.
    static int finished;
    finished = 0;
    SoundSource_setFinishCallback(&v->source, [](SoundSource*, void*) { ++finished; }, nullptr);
    VXSynth_playNote(v, 100, 1, 0.1f, 0);
    int32_t early = 0, held = 0;
    // At 44100 Hz the attack takes 441 frames, the release begins at 4410 and lasts another 441,
    // and the loop covers 10240. The first 64 frames are therefore early in the attack, block 10
    // (from frame 2560) lies in the held part, and the note ends well before the loop does.
    for (int i = 0; i < 40; ++i) {
        Block b = mix();
        for (int k = 0; k < 256; ++k) {
            int32_t a = abs(b.left(k));
            if (i == 0 && k < 64) early = std::max(early, a);
            if (i == 10) held = std::max(held, a);
        }
    }
    EXPECT_LT(early, held / 2) << "attack ramps up";
    EXPECT_GT(held, 0x600000);
    EXPECT_EQ(finished, 1) << "the envelope ran out after the release";
    EXPECT_FALSE(VXSynth_isPlaying(v));
    EXPECT_FALSE(SoundSource_isPlaying(&v->source));
}

// Puts the header and data in one allocation and returns a reference that the caller must release.
// The byte count is two per value whatever the format, so stereo input holds half as many frames
// as values.
AudioSample* pcmSample(const std::vector<int16_t>& pcm, int format, uint32_t rate)
{
    uint32_t bytes = (uint32_t)(pcm.size() * 2);
    AudioSample* s = (AudioSample*)vx_malloc(AudioSample_sizeForDataLength(bytes));
    AudioSample_init(s, bytes, format, rate);
    uint8_t* d;
    AudioSample_getData(s, &d, nullptr, nullptr, nullptr);
    memcpy(d, pcm.data(), bytes);
    return s;
}

TEST_F(Synth, SampleVoiceLoopsUntilNoteOffThenPlaysOut)
{
    std::vector<int16_t> pcm(2000, 1000);
    AudioSample* s = pcmSample(pcm, kFormat16bitMono, 44100);
    VXSynth_setSample(v, s, 500, 1500);
    // Released before the note is played, so the voice has to hold the sample by itself.
    AudioSample_release(s);
    EXPECT_FALSE(v->voiceFlags & kSynthEnvelopeOn) << "a looping sample has no envelope";
    static int finished;
    finished = 0;
    SoundSource_setFinishCallback(&v->source, [](SoundSource*, void*) { ++finished; }, nullptr);
    VXSynth_playNote(v, 261.63f, 1, -1, 0);
    // 40 blocks are 10240 frames, about five times the sample's length, so sound this late can
    // only come from looping.
    for (int i = 0; i < 40; ++i) ASSERT_NE(mix().left(100), 0) << "held in the loop, block " << i;
    SynthSampleVoice* st = (SynthSampleVoice*)v->generator.state;
    EXPECT_TRUE(st->inLoop);
    VXSynth_noteOff(v, SoundLib_getCurrentFrame());
    int blocks = 0;
    while (finished == 0 && blocks < 20) {
        mix();
        ++blocks;
    }
    EXPECT_EQ(finished, 1);
    // The bound depends on the 40 blocks above. 10240 frames at the sample's own rate leave the
    // position near 500 + 9740 mod 1000 = 1240, so about 760 frames remain, or three blocks.
    EXPECT_LE(blocks, 4) << "played on to the end (at most 2000 frames)";
}

TEST_F(Synth, SampleRateConversion)
{
    std::vector<int16_t> pcm(44100, 100);
    AudioSample* s = pcmSample(pcm, kFormat16bitMono, 22050);
    VXSynth_setSample(v, s, 0, 0);
    AudioSample_release(s);
    VXSynth_playNote(v, 261.63f, 1, -1, 0);
    mix();
    SynthSampleVoice* st = (SynthSampleVoice*)v->generator.state;
    // 261.63 Hz plays a sample at its recorded rate, so 256 output frames at 22050 against 44100
    // advance it by 128.
    EXPECT_NEAR(st->position, 128, 1) << "half a source frame per output frame";
}

TEST_F(Synth, WavetableChecks)
{
    std::vector<int16_t> pcm(1000, 0);
    AudioSample* stereo = pcmSample(pcm, kFormat16bitStereo, 44100);
    EXPECT_EQ(VXSynth_setWavetable(v, stereo, 8, 4, 2), 0);
    EXPECT_STREQ(SoundLib_getError(), "wavetable source must be 16 bit mono");
    AudioSample* mono = pcmSample(pcm, kFormat16bitMono, 44100);
    VXSynthGeneratorRenderFunc before = v->generator.render;
    // The third argument is the cell size as a power of two: 8 means 256 samples, and 4 x 2 cells
    // of that need 2048.
    EXPECT_EQ(VXSynth_setWavetable(v, mono, 8, 4, 2), 0);
    EXPECT_STREQ(SoundLib_getError(), "wavetable requires 4 x 2 x 256 = 2048 samples, only 1000 in sample");
    EXPECT_EQ(v->generator.render, before) << "keeps its generator";
    // Cells of 64 samples, five columns and one row need 320, which the 1000 values cover.
    EXPECT_EQ(VXSynth_setWavetable(v, mono, 6, 5, 1), 1);
    EXPECT_EQ(VXSynth_getParameterCount(v), 2);
    EXPECT_EQ(VXSynth_setParameter(v, 2, 0.5f), 1);
    // x is 16.16 fixed point. Parameter 2 takes a fraction of the table's width, 0.5 x (5 - 1) =
    // column 2, whereas parameter 1 takes the column number itself.
    EXPECT_EQ(((SynthWavetable*)v->generator.state)->x, 2 << 16) << "column 2 exactly";
    EXPECT_EQ(VXSynth_setParameter(v, 3, 0.5f), 0) << "no rows";
    AudioSample_release(stereo);
    AudioSample_release(mono);
}

TEST_F(Synth, WavetablePlaysItsCell)
{
    // Two cells of 64: a constant +8000 and a constant -8000; x on the second.
    std::vector<int16_t> pcm(128);
    for (int i = 0; i < 128; ++i) pcm[i] = i < 64 ? 8000 : -8000;
    AudioSample* s = pcmSample(pcm, kFormat16bitMono, 44100);
    VXSynth_setWavetable(v, s, 6, 2, 1);
    AudioSample_release(s);
    // Without an envelope the output level is the cell's constant, so it can be compared with a
    // number.
    VXSynth_clearEnvelope(v);
    VXSynth_setParameter(v, 1, 1.0f);
    VXSynth_playNote(v, 440, 1, -1, 0);
    mix();
    Block b = mix();
    // A 16-bit sample comes out scaled by 256, here to -2048000, with one percent allowed.
    EXPECT_NEAR(b.left(200), -8000 * 256, 8000 * 256 / 100);
}

TEST_F(Synth, WavetableGlidesBetweenCells)
{
    // Three constant cells: +8000, -8000, +4000. x moves from column 0 to 2
    // in one step: a block glides only to the edge of the cell it started in.
    std::vector<int16_t> pcm(192);
    for (int i = 0; i < 192; ++i) pcm[i] = i < 64 ? 8000 : (i < 128 ? -8000 : 4000);
    AudioSample* s = pcmSample(pcm, kFormat16bitMono, 44100);
    VXSynth_setWavetable(v, s, 6, 3, 1);
    AudioSample_release(s);
    VXSynth_clearEnvelope(v);
    VXSynth_playNote(v, 440, 1, -1, 0);
    mix();
    EXPECT_NEAR(mix().left(200), 8000 * 256, 8000) << "on column 0 alone";
    VXSynth_setParameter(v, 1, 2.0f);
    Block b = mix();
    // The tolerance is one percent of the swing, 16000 x 256 here and 12000 x 256 in the next
    // block. Frame 255 is still 1/256 short of the edge, about 0.4 percent, so it passes too.
    EXPECT_NEAR(b.left(0), 8000 * 256, 2 * 8000 * 256 / 100);
    EXPECT_NEAR(b.left(128), 0, 2 * 8000 * 256 / 100) << "half way from column 0 to column 1";
    EXPECT_NEAR(b.left(255), -8000 * 256, 2 * 8000 * 256 / 100);
    b = mix();
    // Half way from -8000 to 4000 is -2000.
    EXPECT_NEAR(b.left(128), -2000 * 256, 12000 * 256 / 100) << "then on from column 1 to 2";
    EXPECT_NEAR(mix().left(100), 4000 * 256, 4000) << "and there";
}

TEST_F(Synth, NoiseClockIsCappedForNewGames)
{
    // One version on each side of the limit: at 20400 a 5000 Hz note is held to 2756 Hz, and at
    // 20300 it is not.
    for (uint32_t sdk : {20400u, 20300u}) {
        vx_gameSDKVersion = sdk;
        VXSynth_setWaveform(v, kWaveNoise);
        VXSynth_playNote(v, 5000, 1, -1, 0);
        mix();
        double hz = sdk >= 20400 ? 2756.0 : 5000.0;
        // The division is done in float and only then widened. The comparison below is exact, so a
        // quotient taken in double could give a different increment.
        uint32_t inc = (uint32_t)((double)((float)hz / 44100.0f) * 4294967296.0);
        // The noise clock runs at 16 times the increment, and the product wraps at 32 bits just as
        // the phase does.
        EXPECT_EQ(v->generator.phase, (uint32_t)(256u * 16u * inc)) << sdk;
        VXSynth_stop(v);
    }
}

class Waveforms : public Synth {
protected:
    std::vector<int32_t> render(int waveform, uint32_t inc, int n = 256)
    {
        // Choosing the waveform again restarts the generator, so each call renders from phase 0.
        VXSynth_setWaveform(v, waveform);
        std::vector<int32_t> out((size_t)n, 0);
        v->generator.render(&v->generator, out.data(), nullptr, n, inc, 0, 0x10000000, 0x10000000, 0, 0);
        return out;
    }
    // Expected values go through the same addScaled call and gain as the generator's output, so
    // rounding is equal on both sides and the tests can ask for exact equality.
    static int32_t unity(int32_t x) { return vxsound::addScaled(0, x, 0x10000000); }
    // A full cycle is 2^32, so 440 Hz gives about 42.85 million per frame.
    static uint32_t incFor(double hz) { return (uint32_t)(hz / 44100.0 * 4294967296.0); }
};

TEST_F(Waveforms, TablesFollowTheirRules)
{
    const vxsynth::Tables& t = vxsynth::tables();
    EXPECT_EQ(t.sine[256], 32767);
    // The table spans 1024 steps, so this entry is one past the cycle and repeats the value at 0.
    EXPECT_EQ(t.sine[1024], 0);
    EXPECT_EQ(t.pulse[512], 32767);
    EXPECT_EQ(t.pulse[768], 16383);
    static const int sawH[6] = {85, 42, 21, 10, 5, 2};
    for (int k = 0; k < 6; ++k) {
        double m = 0;
        std::vector<double> s(256);
        for (int n = 0; n < 256; ++n) {
            // Each table sums sin(hx) / h up to its own harmonic limit and is then scaled so that
            // its peak is 32767. The 1.01 tolerance below lets truncation differ by one unit.
            for (int h = 1; h <= sawH[k]; ++h) s[n] += sin(2 * M_PI * h * n / 256) / h;
            m = std::max(m, fabs(s[n]));
        }
        for (int n = 0; n < 256; ++n) EXPECT_NEAR(t.saw[k][n], trunc(s[n] * 32767 / m), 1.01) << k << " " << n;
    }
}

TEST_F(Waveforms, BandLimitedTableByIncrement)
{
    const vxsynth::Tables& t = vxsynth::tables();
    uint32_t inc = incFor(440);
    std::vector<int32_t> out = render(kWaveSawtooth, inc);
    uint32_t p = 0;
    // At 440 Hz the table with 21 harmonics is used, whose highest partial is 9240 Hz, below half
    // the sample rate.
    for (int i = 0; i < 256; ++i, p += inc) ASSERT_EQ(out[i], unity(vxsynth::tableRead(t.saw[2], 8, p))) << i;
    out = render(kWaveSawtooth, incFor(60));
    p = 0;
    // At 60 Hz no table is read: the phase taken as signed is the ramp, rising from 0 to 0x7FFFFF
    // and then jumping to -0x800000.
    for (int i = 0; i < 256; ++i, p += incFor(60)) ASSERT_EQ(out[i], unity((int32_t)p >> 8));
    // 2^30 is a quarter cycle per frame, or 11025 Hz. Above that a triangle's next partial, three
    // times the pitch, cannot be represented, so only the sine is left.
    uint32_t high = incFor(12000);
    out = render(kWaveTriangle, high);
    p = 0;
    for (int i = 0; i < 256; ++i, p += high) ASSERT_EQ(out[i], unity(vxsynth::tableRead(t.sine, 10, p))) << "sine above 2^30";
}

TEST_F(Waveforms, EqualSidesMatchTheGeneralLoop)
{
    // The shared-product loop for equal gains against the per-side loop
    // (reached with gains that differ by one unit on the right).
    for (int w : {kWaveSine, kWaveSawtooth, kWaveTriangle, kWavePOPhase}) {
        // The buffers start with nonzero values, so both loops must add to what is there rather
        // than overwrite it.
        std::vector<int32_t> l1(200, 12345), r1(200, -999), l2 = l1, r2 = r1;
        VXSynth_setWaveform(v, w);
        v->generator.render(&v->generator, l1.data(), r1.data(), 200, incFor(300), 1000, 0x01000000, 0x0C000000,
                            0x01000000, 0x0C000000);
        // Restarts the phase, without which the second run would carry on where the first ended.
        VXSynth_setWaveform(v, w);
        v->generator.render(&v->generator, l2.data(), r2.data(), 200, incFor(300), 1000, 0x01000000, 0x0C000000,
                            0x01000000, 0x0C000000 + 1);
        // The left gains are the same in both runs, so the left side must match exactly. Only the
        // right side, whose end gain differs, gets a tolerance.
        EXPECT_EQ(l1, l2) << w;
        for (int i = 0; i < 200; ++i) ASSERT_NEAR(r1[i], r2[i], 16) << w << " " << i;
    }
}

TEST_F(Waveforms, SquareDutyAndNoiseRegister)
{
    VXSynth_setWaveform(v, kWaveSquare);
    VXSynth_setParameter(v, 1, 0.75f);
    // The duty is a fraction of the 32-bit cycle: 0.75 x 2^32 = 0xC0000000. The output is low
    // while the phase is below it.
    EXPECT_EQ(v->generator.aux, 0xC0000000u);
    uint32_t inc = incFor(50);
    // 882 frames are one cycle at 50 Hz, so about 661 of them should be low.
    std::vector<int32_t> out((size_t)882, 0);
    v->generator.render(&v->generator, out.data(), nullptr, 882, inc, 0, 0x10000000, 0x10000000, 0, 0);
    int low = 0;
    for (int i = 0; i < 882; ++i) {
        ASSERT_EQ(out[i], unity((uint32_t)i * inc < 0xC0000000u ? -0x800000 : 0x7FFFFF)) << i;
        low += out[i] < 0;
    }
    EXPECT_NEAR(low, 882 * 3 / 4, 1) << "low for three quarters of the cycle";

    VXSynth_setWaveform(v, kWaveNoise);
    EXPECT_EQ(v->generator.aux, 1u);
    // The clock grows by 16 x 0x0F000000 per frame: it passes 2^32 from the second frame on.
    std::vector<int32_t> n3(3, 0);
    v->generator.render(&v->generator, n3.data(), nullptr, 3, 0x0F000000u, 0, 0x10000000, 0x10000000, 0, 0);
    // The register starts at 1 and is heard unchanged in the first frame. Its low bit then moves
    // to the top, giving 0x8000, which is -32768 as a signed value, and the next shift gives
    // 0x4000.
    EXPECT_EQ(n3[0], unity(1 * 256));
    EXPECT_EQ(n3[1], unity((int32_t)(int16_t)0x8000 * 256));
    EXPECT_EQ(n3[2], unity(0x4000 * 256));
}

TEST_F(Waveforms, POWaveformsResetTheirParametersOnNoteOn)
{
    VXSynth_setWaveform(v, kWavePODigital);
    EXPECT_EQ(VXSynth_getParameterCount(v), 2);
    VXSynth_setParameter(v, 1, 0.2f);
    EXPECT_EQ(*(uint8_t*)v->generator.state, 51);
    VXSynth_playNote(v, 440, 1, -1, 0);
    // Nothing has been mixed since the note was played, so the reset from 51 to 128 happens inside
    // the call itself.
    EXPECT_EQ(*(uint8_t*)v->generator.state, 128);
    for (int w : {kWavePOPhase, kWavePOVosim}) {
        // 441 frames are one full cycle at 100 Hz, so the peak is taken over the whole shape.
        std::vector<int32_t> out = render(w, incFor(100), 441);
        int32_t peak = 0;
        for (int32_t x : out) peak = std::max(peak, abs(x));
        EXPECT_GT(peak, 0x100000) << w;
    }
    // The copy is a local, so it is ended with VXSynth_free here, while v is left to TearDown.
    // With a state of its own, ending the copy leaves v usable.
    VXSynth copy;
    VXSynth_copy(&copy, v);
    EXPECT_NE(copy.generator.state, v->generator.state) << "the copy has its own state";
    VXSynth_free(&copy.source);
}

}  // namespace
