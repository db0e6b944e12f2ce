// Envelopes and LFOs: the value tables the rules give (stage shapes, release,
// velocity, rate scaling, legato, stage boundaries, curvature) and the LFO's
// block step (phase per block, the announced discontinuity, delay and ramp,
// arpeggio, sample and hold, function), including rates from 256 Hz on.
#include <gtest/gtest.h>
#include <math.h>

#include "sound/VXSynthEnvelope.h"
#include "sound/VXSynthLFO.h"
#include "sound_test_support.h"

namespace {

class Envelope : public ::testing::Test {
protected:
    void SetUp() override { SoundLib_reset(); }
    VXSynthEnvelope e;
};

TEST_F(Envelope, StageValuesAndRelease)
{
    // Attack 0.1 s, decay 0.2 s, sustain level 0.5 and release 0.4 s.
    VXSynthEnvelope_init(&e, 0.1f, 0.2f, 0.5f, 0.4f);
    VXSynthEnvelope_trigger(&e, 1.0f, -1.0f);
    // At 0.2 s the decay is half done, so the value lies midway between 1 and 0.5, at 0.75.
    const struct { float t, v; } table[] = {{0.0f, 0.0f},  {0.05f, 0.5f}, {0.1f, 1.0f},
                                            {0.2f, 0.75f}, {0.3f, 0.5f},  {2.0f, 0.5f}};
    for (auto c : table) EXPECT_NEAR(VXSynthEnvelope_valueAtTime(&e, c.t), c.v, 1e-5) << "t=" << c.t;
    // valueAtTime takes its time as an argument and noteOff uses this field, so the field is set
    // by hand to place the release at 1 s.
    e.currentTime = 1.0f;
    VXSynthEnvelope_noteOff(&e.signal, 0, 17);
    EXPECT_FLOAT_EQ(e.releaseTime, 1.0f) << "released at the envelope's own time";
    // 0.2 s into a release of 0.4 s, half of the sustain level is left.
    EXPECT_NEAR(VXSynthEnvelope_valueAtTime(&e, 1.2f), 0.25f, 1e-5);
    // Reading past the end at 1.4 s also makes the envelope idle, so this call has to come before
    // the check of currentTime.
    EXPECT_EQ(VXSynthEnvelope_valueAtTime(&e, 1.41f), 0.0f);
    EXPECT_EQ(e.currentTime, -1.0f) << "idle after the release";
    float level;
    VXSynthEnvelope_trigger(&e, 1.0f, -1.0f);
    // Returns the time left until the current stage ends and stores the level reached there. From
    // 0.05 s that is 0.05 s to the peak; from 0.15 s it is 0.15 s to the end of the decay at 0.3
    // s.
    EXPECT_NEAR(VXSynthEnvelope_nextEvent(&e, &level, 0.05f), 0.05f, 1e-6);
    EXPECT_FLOAT_EQ(level, 1.0f);
    EXPECT_NEAR(VXSynthEnvelope_nextEvent(&e, &level, 0.15f), 0.15f, 1e-6);
    EXPECT_FLOAT_EQ(level, 0.5f);
    EXPECT_EQ(VXSynthEnvelope_nextEvent(&e, &level, 1.0f), -1.0f) << "sustain without a release";
}

TEST_F(Envelope, StepAdvancesByBlocks)
{
    VXSynthEnvelope_init(&e, 0.1f, 0.0f, 1.0f, 0.0f);
    EXPECT_EQ(VXSynthEnvelope_step(&e.signal, 256), 0.0f) << "idle";
    VXSynthEnvelope_trigger(&e, 1.0f, -1.0f);
    // 2205 frames at 44100 Hz are 0.05 s, half of the attack.
    float v = VXSynthEnvelope_step(&e.signal, 2205);  // 0.05 s
    EXPECT_NEAR(v, 0.5f, 1e-4);
    // The value moves smoothly, so no jump inside the block is announced.
    EXPECT_EQ(e.signal.changeFrame, -1);
}

TEST_F(Envelope, VelocitySensitivityAndRateScaling)
{
    VXSynthEnvelope_init(&e, 0.1f, 0.1f, 1.0f, 0.1f);
    VXSynthEnvelope_setVelocitySensitivity(&e, 0.5f);
    VXSynthEnvelope_noteOn(&e.signal, 60, 0.0f, -1);
    // With a sensitivity of 0.5, velocity 0 costs half of the level and velocity 1 costs nothing.
    EXPECT_FLOAT_EQ(e.noteLevel, 0.5f);
    VXSynthEnvelope_noteOff(&e.signal, 0, 0);
    EXPECT_GE(e.releaseTime, 0.0f);
    VXSynthEnvelope_noteOn(&e.signal, 60, 1.0f, -1);
    EXPECT_FLOAT_EQ(e.noteLevel, 1.0f);

    VXSynthEnvelope_setRateScaling(&e, 2.0f, 36, 84);
    // Note 60 is (60 - 36) / 48 = 0.5 of the way through the range, so its scale lies halfway
    // between 1 and 2. Notes outside the range take the value of the nearer end.
    const struct { float note, scale; } table[] = {{60, 1.5f}, {90, 2.0f}, {30, 1.0f}, {36, 1.0f}, {84, 2.0f}};
    for (auto c : table) {
        VXSynthEnvelope_noteOn(&e.signal, c.note, 1.0f, -1);
        EXPECT_FLOAT_EQ(e.timeScale, c.scale) << c.note;
    }
    VXSynthEnvelope_setRateScaling(&e, 3.0f, 50, 50);
    EXPECT_FLOAT_EQ(e.rateScaleAmount, 2.0f) << "ignored unless end > start";
}

TEST_F(Envelope, LegatoAndRetrigger)
{
    VXSynthEnvelope_init(&e, 0.1f, 0.1f, 0.5f, 0.1f);
    VXSynthEnvelope_setLegato(&e, 1);
    VXSynthEnvelope_noteOn(&e.signal, 60, 1.0f, -1);
    e.currentTime = 0.05f;
    VXSynthEnvelope_noteOn(&e.signal, 62, 0.5f, -1);
    // The second note's velocity still sets a new level.
    EXPECT_FLOAT_EQ(e.noteLevel, 0.5f);
    EXPECT_FLOAT_EQ(e.currentTime, 0.05f) << "legato does not restart";

    VXSynthEnvelope_setLegato(&e, 0);
    VXSynthEnvelope_noteOn(&e.signal, 60, 1.0f, -1);
    e.currentTime = 0.05f;
    // Read before the next noteOn, which resets the time and takes this value as its starting
    // point.
    float now = VXSynthEnvelope_valueAtTime(&e, 0.05f);
    VXSynthEnvelope_noteOn(&e.signal, 64, 1.0f, -1);
    EXPECT_EQ(e.currentTime, 0.0f);
    EXPECT_FLOAT_EQ(e.startValue, now) << "a restart continues from the current value";

    VXSynthSignal_setRetrigger(&e.signal, 1);
    e.currentTime = 0.05f;
    VXSynthEnvelope_noteOn(&e.signal, 64, 1.0f, -1);
    // The retrigger flag makes the attack begin at 0 even though the envelope was still sounding.
    EXPECT_EQ(e.startValue, 0.0f);
}

TEST_F(Envelope, Curvature)
{
    VXSynthEnvelope_reset(&e);
    // The table holds the 15 inner points of a straight line; the ends 0 and 1 are not stored.
    for (int i = 1; i <= 15; ++i) EXPECT_FLOAT_EQ(e.curve[i - 1], i / 16.0f);
    VXSynthEnvelope_setCurvature(&e, 1.0f);
    // Entry 7 is the midpoint, x = 0.5. Full curvature lifts it from 0.5 to 1 - (0.0625 -
    // 0.00195), or about 0.939.
    EXPECT_FLOAT_EQ(e.curve[7], 1.0f - (exp2f(-4.0f) - 0.5f * exp2f(-8.0f)));
    VXSynthEnvelope_setCurvature(&e, 5.0f);
    EXPECT_FLOAT_EQ(e.curve[7], 1.0f - (exp2f(-4.0f) - 0.5f * exp2f(-8.0f))) << "clamped to 1";
}

class LFO : public ::testing::Test {
protected:
    void SetUp() override { SoundLib_reset(); VXSynthLFO_init(&l); }
    void TearDown() override { VXSynthLFO_free(&l); }
    float step(int n = 256)
    {
        // A signal carries a flag for having been stepped in the current block. It is cleared so
        // that each call here counts as a new block.
        l.signal.flags &= (uint8_t)~kSignalStepped;
        VXSynthSignal_step(&l.signal, n);
        VXSynthSignal_endBuffer();
        return l.signal.value;
    }
    VXSynthLFO l;
};

TEST_F(LFO, SquareAnnouncesItsFlipAhead)
{
    VXSynthLFO_setDepth(&l, 0.5f);
    EXPECT_EQ(step(), 0.5f);
    // One block at 1 Hz advances the 16-bit phase by 256 * 65536 / 44100 = 380.4, cut to 380.
    EXPECT_EQ(l.phase, 380);
    // 22050 frames to the half cycle from the block's start (announced plus one block).
    int32_t c = l.signal.changeFrame;
    // 32388 phase steps remain to the half cycle, which is 21794 frames. With the 256 of the block
    // just done that makes 22050.
    EXPECT_EQ(c, (int32_t)((0x8000u - 380u) * 44100u / 65536u + 256u));
    EXPECT_EQ(l.signal.previousValue, 0.5f);
    int blocks = 0;
    // Stops once the flip is less than one block away. The test on blocks makes sure at least one
    // step is taken.
    while (l.signal.changeFrame >= 256 || blocks == 0) {
        step();
        ++blocks;
    }
    EXPECT_EQ(step(), -0.5f) << "the flip lies in the next block";
    EXPECT_GT(l.signal.changeFrame, 0);
}

TEST_F(LFO, WaveformsAndTriangleRange)
{
    VXSynthLFO_setType(&l, kLFOTriangle);
    VXSynthLFO_setDepth(&l, 0.5f);
    VXSynthLFO_setCenter(&l, 1.0f);
    EXPECT_TRUE(l.signal.flags & kSignalInterpolate);
    float lo = 9, hi = -9;
    // 400 blocks are about 2.3 s, more than two cycles at 1 Hz, so both extremes are passed.
    for (int i = 0; i < 400; ++i) {
        float v = step();
        lo = fminf(lo, v);
        hi = fmaxf(hi, v);
    }
    EXPECT_NEAR(lo, 0.5f, 0.01f);
    EXPECT_NEAR(hi, 1.5f, 0.01f);
    VXSynthLFO_setType(&l, kLFOSine);
    EXPECT_NEAR(VXSynthLFO_waveValue(&l, 0x4000), 1.0f, 1e-6);
    EXPECT_NEAR(VXSynthLFO_waveValue(&l, 0xC000), -1.0f, 1e-6);
    // An eighth of a cycle, where the sine is about 0.7071.
    EXPECT_NEAR(VXSynthLFO_waveValue(&l, 0x2000), 23170.0f / 32767.0f, 1e-6);
    VXSynthLFO_setType(&l, kLFOSawtoothDown);
    EXPECT_FLOAT_EQ(VXSynthLFO_waveValue(&l, 0), 1.0f);
}

TEST_F(LFO, RatesFrom256HzOnDoNotWrap)
{
    // 300 Hz x 256 frames in 16.16 is past 2^32: the phase must advance by
    // 300 x 256 / 44100 cycles, not by a wrapped product.
    VXSynthLFO_setType(&l, kLFOSawtoothUp);
    VXSynthLFO_setRate(&l, 300.0f);
    step();
    // 300 * 65536 * 256 is 5,033,164,800, so the product is formed in 64 bits. Divided by 44100 it
    // is 114130 phase steps, and 48594 after the wrap.
    uint64_t expected = ((uint64_t)(uint32_t)(300.0f * 65536.0f) * 256u / 44100u) & 0xFFFF;
    EXPECT_EQ(l.phase, expected);
}

TEST_F(LFO, DelayHoldAndRamp)
{
    // A hold of 0.5 s, then a ramp of 0.5 s from no depth to full depth. Both are counted from the
    // noteOn below.
    VXSynthLFO_setDelay(&l, 0.5f, 0.5f);
    VXSynthLFO_setCenter(&l, 2.0f);
    VXSynthSignal_noteOn(&l.signal, 440, 1, -1);
    int n = 0;
    // Fifty steps of 441 frames fill the hold of 22050 frames exactly.
    while (n + 441 <= 22050) {
        EXPECT_EQ(step(441), 2.0f) << "centre during the hold";
        n += 441;
    }
    step(441 * 25);  // 0.75 s: half way up the ramp
    EXPECT_NEAR(fabsf(l.signal.value - 2.0f), 0.5f * fabsf(VXSynthLFO_waveValue(&l, l.phase)), 0.02f);
    // This brings the total to 46305 frames, or 1.05 s, just past the end of the ramp.
    step(441 * 30);
    EXPECT_NEAR(fabsf(l.signal.value - 2.0f), 1.0f, 1e-6) << "full depth after 1 s";
}

TEST_F(LFO, ArpeggioSampleAndHoldAndFunction)
{
    // Semitones, which come out as fractions of an octave. Each step takes a third of the cycle:
    // phase 0x6000 is 0.375, so it falls in the second step and gives 4 / 12.
    const float steps[] = {0, 4, 7};
    VXSynthLFO_setArpeggiation(&l, 3, steps);
    EXPECT_FLOAT_EQ(VXSynthLFO_waveValue(&l, 0), 0.0f);
    EXPECT_FLOAT_EQ(VXSynthLFO_waveValue(&l, 0x6000), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(VXSynthLFO_waveValue(&l, 0xC000), 7.0f / 12.0f);
    VXSynthLFO_setDelay(&l, 0, 0);
    // A value the arpeggio cannot give, so the 0 afterwards must have been written by noteOn.
    l.signal.value = 5;
    VXSynthSignal_noteOn(&l.signal, 440, 1, -1);
    EXPECT_EQ(l.signal.value, 0.0f) << "first step at once";

    VXSynthLFO_setType(&l, kLFOSampleAndHold);
    // Choosing another type drops the stored steps.
    EXPECT_EQ(l.arpSteps, nullptr);
    EXPECT_EQ(l.shRegister, 56062);
    // The low 16 bits of this seed are 0, and the register takes its default value instead.
    VXSynthLFO_setRandomSeed(&l, 0x10000);
    EXPECT_EQ(l.shRegister, 56062);
    VXSynthLFO_setRandomSeed(&l, 7);
    EXPECT_EQ(l.shRegister, 7);
    VXSynthLFO_setType(&l, kLFOSquare);
    VXSynthLFO_setRandomSeed(&l, 9);
    VXSynthLFO_setType(&l, kLFOSampleAndHold);
    EXPECT_EQ(l.shRegister, 56062) << "seeding another type does nothing";

    // The lambda is passed as a plain function pointer and cannot capture, so the counter is
    // static. It is set to 0 separately because a static is initialised only once per process.
    static int calls;
    calls = 0;
    VXSynthLFO_setFunction(&l, [](VXSynthLFO*, void*) { return (float)++calls; }, nullptr, 0);
    VXSynthLFO_setRate(&l, 2.0f);
    // 344 blocks are just under 2 s, so at 2 Hz almost four cycles pass. The function runs once a
    // cycle and not once a block.
    for (int i = 0; i < 44100 / 256 * 2; ++i) step();  // about two seconds
    EXPECT_GE(calls, 4);
    EXPECT_LE(calls, 5);
}

}  // namespace
