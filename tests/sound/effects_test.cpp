// Effects: biquad coefficients against an independent computation of the
// cookbook mapping, the saturating float-to-frame conversion, the filters'
// bounds and silence, the one-pole filter, bit crusher, ring modulator and
// overdrive rules, and the delay line with its taps.
#include <gtest/gtest.h>
#include <math.h>

#include <numeric>

#include "sound/DelayLine.h"
#include "sound/SoundEffects.h"
#include "sound_test_support.h"

using namespace sndtest;

namespace {

// The sound library keeps global state, so it is reset on both sides of each test and nothing
// carries over.
class Effects : public ::testing::Test {
protected:
    void SetUp() override { SoundLib_reset(); }
    void TearDown() override { SoundLib_reset(); }
};

// There is no a0 here: the other five are already divided by it.
struct Coefficients {
    float b0, b1, b2, a1, a2;
};

// The mapping written out again from the rules, in single precision.
Coefficients reference(int type, float f, float r, float gainDB)
{
    const float R = 44100.0f, PI = 3.1415927410125732f;
    // Resonance becomes a bandwidth of 1 - r held within 0 to 1: 0.9 gives 0.1, -1 gives 1 and 2
    // gives 0.
    float bw = r < 0 ? 1.0f : (r > 1 ? 0.0f : 1.0f - r);
    // The constant is half of ln 2, the factor the cookbook puts in front of a bandwidth in
    // octaves.
    float v = 0.34657359027997264f * bw;
    // The frequency as a fraction of half the sample rate: 1000 Hz is 1000 / 22050, or about
    // 0.045.
    float d = f / (R * 0.5f), sn, cs;
    if (d < 0) {
        // A negative frequency is treated as 0 Hz, with the sine and cosine of angle 0.
        sn = 0, cs = 1;
    } else if (d > 0.999f) {
        // Above 0.999 of half the rate the sine nears 0 and w / sn would grow without bound, so
        // the values for 0.999 are used instead. 22040 Hz (0.9995) and 22100 Hz (1.002) both end
        // up here.
        sn = 0.003141548950225115f, cs = -0.9999950528144836f;
        v *= 999.013916015625f;
    } else {
        float w = d * PI;
        sn = sinf(w), cs = cosf(w);
        // At 0 Hz the sine is 0, and the guard avoids the division by it.
        if (sn > 0) v *= w / sn;
    }
    // sinh is taken in double and narrowed afterwards, so a large v can become infinite at this
    // point. The order matters for matching the filter's results bit by bit or nearly so.
    float al = (float)(sinh((double)v) * sn);
    // The exponent divides by 40 and not 20, so A is the square root of the linear gain: +12 dB
    // gives about 2, for a gain of about 4.
    float A = powf(10.0f, gainDB / 40.0f), s = sqrtf(2 * A);
    float c[6];  // b0 b1 b2 a0 a1 a2
    switch (type) {
    case kFilterLowPass: c[0] = (1 - cs) / 2, c[1] = 1 - cs, c[2] = c[0], c[3] = 1 + al, c[4] = -2 * cs, c[5] = 1 - al; break;
    case kFilterHighPass: c[0] = (1 + cs) / 2, c[1] = -(1 + cs), c[2] = c[0], c[3] = 1 + al, c[4] = -2 * cs, c[5] = 1 - al; break;
    case kFilterBandPass: c[0] = al, c[1] = 0, c[2] = -al, c[3] = 1 + al, c[4] = -2 * cs, c[5] = 1 - al; break;
    case kFilterNotch: c[0] = 1, c[1] = -2 * cs, c[2] = 1, c[3] = 1 + al, c[4] = -2 * cs, c[5] = 1 - al; break;
    case kFilterPEQ: c[0] = 1 + al * A, c[1] = -2 * cs, c[2] = 1 - al * A, c[3] = 1 + al / A, c[4] = -2 * cs, c[5] = 1 - al / A; break;
    // The two shelves use s and sn but not al, so resonance has no effect on them.
    case kFilterLowShelf:
        c[0] = A * ((A + 1) - (A - 1) * cs + s * sn), c[1] = 2 * A * ((A - 1) - (A + 1) * cs);
        c[2] = A * ((A + 1) - (A - 1) * cs - s * sn), c[3] = (A + 1) + (A - 1) * cs + s * sn;
        c[4] = -2 * ((A - 1) + (A + 1) * cs), c[5] = (A + 1) + (A - 1) * cs - s * sn;
        break;
    // The calling loop stops at kFilterHighShelf, so that is the type that arrives here.
    default:
        c[0] = A * ((A + 1) + (A - 1) * cs + s * sn), c[1] = -2 * A * ((A - 1) + (A + 1) * cs);
        c[2] = A * ((A + 1) + (A - 1) * cs - s * sn), c[3] = (A + 1) - (A - 1) * cs + s * sn;
        c[4] = 2 * ((A - 1) - (A + 1) * cs), c[5] = (A + 1) - (A - 1) * cs - s * sn;
    }
    // c[3] is a0. Dividing by it leaves the feed-forward and feedback terms ready for use.
    return {c[0] / c[3], c[1] / c[3], c[2] / c[3], c[4] / c[3], c[5] / c[3]};
}

TEST_F(Effects, BiquadCoefficientsFollowTheMapping)
{
    // The rows cover ordinary values, 0 Hz, a frequency just below half the rate and one above it,
    // a negative one, and resonances on both sides of the 0 to 1 range.
    const struct { float f, r, g; } cases[] = {{1000, 0.5f, 0},   {200, 0, 6},      {5000, 0.9f, -12},
                                               {22040, 0.3f, 3},  {22100, 0.5f, 0}, {-5, 0.2f, 0},
                                               {800, -1, 0},      {800, 2, 0},      {60, 0.999f, 24}};
    // Relies on the filter type constants being consecutive from low-pass to high-shelf.
    for (int type = kFilterLowPass; type <= kFilterHighShelf; ++type)
        for (auto c : cases) {
            TwoPoleFilter f;
            TwoPoleFilter_init(&f);
            TwoPoleFilter_setType(&f, type);
            TwoPoleFilter_computeCoefficients(&f, c.f, c.r, c.g);
            Coefficients e = reference(type, c.f, c.r, c.g);
            // At 22100 Hz and r 0.5, v is about 0.173 * 999 = 173. Its sinh is near 10^75, far
            // above the largest float, so al is infinite and a2 becomes infinity over infinity,
            // which is NaN.
            if (!isfinite(e.b0) || !isfinite(e.b1) || !isfinite(e.b2) || !isfinite(e.a1) || !isfinite(e.a2))
                e = {0, 0, 0, 0, 0};  // sinh overflowed: the filter keeps its previous (here initial) coefficients
            SCOPED_TRACE(testing::Message() << "type " << type << " f " << c.f << " r " << c.r << " g " << c.g);
            EXPECT_FLOAT_EQ(f.b0, e.b0);
            EXPECT_FLOAT_EQ(f.b1, e.b1);
            EXPECT_FLOAT_EQ(f.b2, e.b2);
            EXPECT_FLOAT_EQ(f.a1, e.a1);
            EXPECT_FLOAT_EQ(f.a2, e.a2);
        }
    TwoPoleFilter f;
    TwoPoleFilter_init(&f);
    TwoPoleFilter_setType(&f, kFilterNotch);
    TwoPoleFilter_computeCoefficients(&f, 1000, 0.5f, 0);
    float b0 = f.b0;
    TwoPoleFilter_setType(&f, 99);
    TwoPoleFilter_computeCoefficients(&f, 3000, 0.1f, 0);
    EXPECT_EQ(f.b0, b0) << "an unknown type keeps its coefficients";
    // The frequency is cached even though no coefficients were computed for it.
    EXPECT_EQ(f.cachedFrequency, 3000.0f);
}

TEST_F(Effects, BiquadOutputSaturates)
{
    // A +12 dB low shelf on a DC of 2^30 wants 2^32: the frame must stay at the positive limit.
    TwoPoleFilter f;
    TwoPoleFilter_init(&f);
    TwoPoleFilter_setType(&f, kFilterLowShelf);
    TwoPoleFilter_setFrequency(&f, 2000);
    TwoPoleFilter_setGain(&f, 12);
    std::vector<int32_t> b(256);
    // Rendering works in place, so the input is written afresh for each block. The 20 blocks give
    // the filter 5120 frames to settle before the last one is checked.
    for (int k = 0; k < 20; ++k) {
        std::fill(b.begin(), b.end(), 1 << 30);
        ASSERT_EQ(TwoPoleFilter_render(&f.effect, b.data(), nullptr, 256, 1), 1);
    }
    EXPECT_EQ(b[255], INT32_MAX);
    // The filter still holds the state of the positive run, so this also takes it from one limit
    // to the other.
    for (int k = 0; k < 20; ++k) {
        std::fill(b.begin(), b.end(), -(1 << 30));
        TwoPoleFilter_render(&f.effect, b.data(), nullptr, 256, 1);
    }
    EXPECT_EQ(b[255], INT32_MIN);
}

TEST_F(Effects, BiquadBoundsAndSilence)
{
    TwoPoleFilter f;
    TwoPoleFilter_init(&f);
    std::vector<int32_t> l(256, 5000), r(256, 7000);
    // The result 0 means silence, and the buffers of both channels are cleared as well.
    EXPECT_EQ(TwoPoleFilter_render(&f.effect, l.data(), r.data(), 256, 1), 0) << "a new filter: low-pass at 0 Hz";
    EXPECT_EQ(l[10], 0);
    EXPECT_EQ(r[10], 0);
    TwoPoleFilter_setFrequency(&f, 22050);
    std::fill(l.begin(), l.end(), 5000);
    EXPECT_EQ(TwoPoleFilter_render(&f.effect, l.data(), nullptr, 256, 1), 1);
    EXPECT_EQ(l[10], 5000) << "at half the rate: untouched";
    // The mirror case: a high-pass at 0 Hz has nothing to remove, as a low-pass at half the rate
    // has nothing to cut.
    TwoPoleFilter_setType(&f, kFilterHighPass);
    TwoPoleFilter_setFrequency(&f, 0);
    EXPECT_EQ(TwoPoleFilter_render(&f.effect, l.data(), nullptr, 256, 1), 1);
    EXPECT_EQ(l[10], 5000);

    TwoPoleFilter_setType(&f, kFilterLowPass);
    TwoPoleFilter_setFrequency(&f, 500);
    TwoPoleFilter_setResonance(&f, 0.7f);
    std::fill(l.begin(), l.end(), 1 << 20);
    // One loud block charges the filter's state. From here on the input is zero and flagged as
    // silent.
    TwoPoleFilter_render(&f.effect, l.data(), nullptr, 256, 1);
    int silentBlocks = 0, lastOne = -1;
    // The limit of 4000 blocks is about 23 seconds of sound, so a filter that never settles ends
    // the loop and fails the check instead of hanging.
    for (int k = 0; k < 4000; ++k) {
        std::fill(l.begin(), l.end(), 0);
        int result = TwoPoleFilter_render(&f.effect, l.data(), nullptr, 256, 0);
        if (result) lastOne = k;
        else ++silentBlocks;
        if (silentBlocks > 3) break;
    }
    EXPECT_GE(lastOne, 0) << "rings on after its input stops";
    EXPECT_GT(silentBlocks, 3) << "then stops once its state is exactly zero";
    EXPECT_EQ(f.hasState, 0);
}

TEST_F(Effects, OnePoleFilter)
{
    OnePoleFilter f;
    OnePoleFilter_init(&f);
    std::vector<int32_t> b(256, 1 << 20);
    EXPECT_EQ(OnePoleFilter_render(&f.effect, b.data(), nullptr, 256, 0), 1) << "parameter 0: still 1";
    EXPECT_EQ(b[3], 1 << 20);
    // The sign of the parameter picks the response: negative gives a low-pass, positive a
    // high-pass.
    OnePoleFilter_setParameter(&f, -0.9f);
    // Ten blocks let the output settle on the constant input. The tolerance of one fiftieth is 2
    // percent of the level.
    for (int k = 0; k < 10; ++k) {
        std::fill(b.begin(), b.end(), 1 << 20);
        OnePoleFilter_render(&f.effect, b.data(), nullptr, 256, 1);
    }
    EXPECT_NEAR(b[255], 1 << 20, (1 << 20) / 50) << "a low-pass passes DC";
    OnePoleFilter_setParameter(&f, 0.9f);
    for (int k = 0; k < 10; ++k) {
        std::fill(b.begin(), b.end(), 1 << 20);
        OnePoleFilter_render(&f.effect, b.data(), nullptr, 256, 1);
    }
    EXPECT_LT(abs(b[255]), (1 << 20) / 50) << "a high-pass removes it";
}

TEST_F(Effects, BitCrusher)
{
    BitCrusher c;
    BitCrusher_init(&c);
    std::vector<int32_t> b(16);
    std::iota(b.begin(), b.end(), 1000);
    std::vector<int32_t> in = b;
    EXPECT_EQ(BitCrusher_render(&c.effect, b.data(), nullptr, 16, 1), 1);
    EXPECT_EQ(b, in) << "B and C both 0";
    BitCrusher_setUndersampling(&c, 0.5f);
    EXPECT_EQ(BitCrusher_render(&c.effect, b.data(), nullptr, 16, 1), 1);
    // A gain of 1 in 4.28 fixed point, which loses the low four bits: 1000 * 2^28 >> 32 is 62, and
    // shifted back up by four it is 992.
    auto unity = [](int32_t x) { return vxsound::shl4((int32_t)(((int64_t)x * 0x10000000) >> 32)); };
    std::vector<int32_t> expected = {in[0], in[0], in[0], in[3], in[3], in[5], in[5], in[7], in[7]};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(b[i], unity(expected[i])) << i;
    BitCrusher_setUndersampling(&c, 1.0f);
    b = in;
    // At the top setting the effect returns 0 and leaves the buffer as it was.
    EXPECT_EQ(BitCrusher_render(&c.effect, b.data(), nullptr, 16, 1), 0);
    EXPECT_EQ(b, in) << "C at 1";
    BitCrusher_setUndersampling(&c, 0);
    BitCrusher_setDepth(&c, 1.0f);
    b.assign(16, 0x123456);
    BitCrusher_render(&c.effect, b.data(), nullptr, 16, 1);
    // 0x123456 is smaller than one step of 2^23, so the mask takes it down to 0.
    EXPECT_EQ(b[0], unity(0x123456 & -(1 << 23))) << "15 bits plus 8: a grid of 2^23";
    EXPECT_EQ(BitCrusher_render(&c.effect, b.data(), nullptr, 16, 0), 0) << "silent input";
}

TEST_F(Effects, RingModulator)
{
    RingModulator r;
    RingModulator_init(&r);
    EXPECT_EQ(r.frequency, 220.0f);
    std::vector<int32_t> b(256, 1 << 22);
    RingModulator_render(&r.effect, b.data(), nullptr, 256, 1);
    // The phase counts 65536 steps to a cycle. 220 * 65536 / 44100 is 326.9, and the cast cuts it
    // to 326.
    uint32_t inc = (uint32_t)(int32_t)(220.0f * 65536.0f / 44100.0f) & 0xFFFF;
    uint32_t p = 0;
    // Each frame uses the phase before it is advanced, so frame 0 is at phase 0.
    for (int i = 0; i < 256; ++i, p = (p + inc) & 0xFFFF) {
        // The cast comes first so that the whole product is formed in 64 bits; it would not fit in
        // 32.
        int32_t t = vxsound::shl4((int32_t)(((int64_t)vxsound::quarterSine(p) * 4096 * (1 << 22)) >> 32));
        ASSERT_EQ(b[i], t) << i;
    }
    // The phase must carry over to the next block without a jump: 256 * 326 is 83456, which wraps
    // to 17920.
    EXPECT_EQ(r.phase, p);
    // With no effect in the mix the samples stay as they are, yet the result is still 1.
    SoundEffect_setMix(&r.effect, 0);
    b.assign(256, 77);
    EXPECT_EQ(RingModulator_render(&r.effect, b.data(), nullptr, 256, 1), 1);
    EXPECT_EQ(b[9], 77);
}

TEST_F(Effects, Overdrive)
{
    Overdrive d;
    Overdrive_init(&d);
    Overdrive_setLimit(&d, 0);
    // A block ramps from the previous limit to the new one. Making them equal removes the ramp
    // from the initial limit of 1.
    d.previousLimit = 0;
    std::vector<int32_t> b(256, 1000);
    EXPECT_EQ(Overdrive_render(&d.effect, b.data(), nullptr, 256, 1), 0);
    EXPECT_EQ(b[0], 1000);

    Overdrive_init(&d);
    Overdrive_setOffset(&d, 0.5f);
    // As with the limit above, this holds the offset constant over the block.
    d.previousOffset = 0.5f;
    b.assign(256, 0);
    // Runs from -25,600,000 to 25,400,000, well past full scale at both ends, so the smallest and
    // largest outputs are the clipping levels.
    for (int i = 0; i < 256; ++i) b[i] = (i - 128) * 200000;
    EXPECT_EQ(Overdrive_render(&d.effect, b.data(), nullptr, 256, 1), 1);
    int32_t lo = *std::min_element(b.begin(), b.end()), hi = *std::max_element(b.begin(), b.end());
    // The clipping range of plus and minus 8388607 is shifted by half of full scale, about
    // 4194303, which gives roughly -4194303 and 12582910.
    EXPECT_NEAR(lo, -4194303, 256);
    EXPECT_NEAR(hi, 12582910, 256);

    Overdrive_init(&d);
    Overdrive_setLimit(&d, 0.5f);  // from 1 to 0.5 across the block
    // With the input at full scale the output is the limit itself, so the samples trace the ramp.
    b.assign(256, 0x7FFFFF);
    Overdrive_render(&d.effect, b.data(), nullptr, 256, 1);
    EXPECT_NEAR(b[0], 8388607, 512);
    EXPECT_NEAR(b[128], (int)(8388607 * 0.75), 512);
    // The last frame is 255/256 of the way along, about 4210687, and not yet at the target of
    // 4194303.
    EXPECT_NEAR(b[255], 8388607 + (255 * (4194303 - 8388607)) / 256, 512);
}

// TearDown frees the line without a check, so each test has to call DelayLine_init first.
class Delay : public Effects {
protected:
    void TearDown() override
    {
        // The line goes before the base class resets the library.
        DelayLine_free(&line);
        Effects::TearDown();
    }
    DelayLine line;
};

TEST_F(Delay, OutputsItsInputOneLengthLater)
{
    // 1000 is not a multiple of 256, so the buffer wraps in the middle of a block.
    DelayLine_init(&line, 1000, 0);
    std::vector<int32_t> out;
    for (int k = 0; k < 12; ++k) {
        std::vector<int32_t> b(256);
        // 300 numbered frames, then silence. Multiples of 16 have no low four bits to lose in a
        // 4.28 gain, which allows an exact comparison.
        for (int i = 0; i < 256; ++i) b[i] = k * 256 + i < 300 ? (k * 256 + i + 1) * 16 : 0;
        DelayLine_render(&line.effect, b.data(), nullptr, 256, 1);
        out.insert(out.end(), b.begin(), b.end());
    }
    for (int i = 0; i < (int)out.size(); ++i) {
        // Frames outside the window must be 0: the dry input is not heard with the initial mix,
        // and without feedback there is no second echo at 2000.
        int32_t want = (i >= 1000 && i < 1300) ? (i - 1000 + 1) * 16 : 0;
        ASSERT_EQ(out[i], want) << i;
    }
}

TEST_F(Delay, FeedbackHalvesEachEcho)
{
    DelayLine_init(&line, 300, 0);
    SoundEffect_setMix(&line.effect, 0.5f);
    DelayLine_setFeedback(&line, 0.5f);
    std::vector<int32_t> out;
    for (int k = 0; k < 5; ++k) {
        std::vector<int32_t> b(256, 0);
        // A single impulse. The half mix brings its first echo at 300 down to 2^23, and each pass
        // through the feedback halves it: 2^22 at 600, 2^21 at 900.
        if (k == 0) b[0] = 1 << 24;
        DelayLine_render(&line.effect, b.data(), nullptr, 256, 1);
        out.insert(out.end(), b.begin(), b.end());
    }
    EXPECT_NEAR(out[300], (1 << 24) / 2, 64);
    EXPECT_NEAR(out[600], out[300] / 2, 64);
    EXPECT_NEAR(out[900], out[600] / 2, 64);
}

TEST_F(Delay, StopsAfterALengthOfSilence)
{
    DelayLine_init(&line, 600, 0);
    DelayLineTap tap;
    DelayLine_addTap(&tap, &line, 100);
    std::vector<int32_t> b(256, 100);
    DelayLine_render(&line.effect, b.data(), nullptr, 256, 1);
    int ones = 0;
    for (int k = 0; k < 10; ++k) {
        b.assign(256, 0);
        // The last argument says the input is silent. The line may return 0 only when everything
        // it stored has had time to come out.
        if (DelayLine_render(&line.effect, b.data(), nullptr, 256, 0) == 0) break;
        ++ones;
    }
    EXPECT_EQ(ones, 3) << "while the countdown (256, 512, 768) has not passed 600";
    // A tap has no countdown to wait for here: once its line has stopped it returns 0 as well.
    EXPECT_EQ(DelayLineTap_render(&tap.source, b.data(), nullptr, 256), 0);
}

TEST_F(Delay, TapsReadTheBuffer)
{
    DelayLine_init(&line, 512, 1);
    for (int i = 0; i < 512; ++i) {
        // Each frame holds 16 times its index, negated on the right, so an output value tells both
        // the position and the channel it was read from.
        line.left[i] = i * 16;
        line.right[i] = -i * 16;
    }
    // The index written next is also the oldest frame, so a delay of 512 wraps round to read index
    // 10.
    line.writeIndex = 10;
    DelayLineTap tap;
    DelayLine_addTap(&tap, &line, 512);
    EXPECT_TRUE(tap.source.flags & kSourceStereo);
    std::vector<int32_t> l(4, 0), r(4, 0);
    DelayLineTap_render(&tap.source, l.data(), nullptr, 4);
    EXPECT_EQ(l[0], 10 * 16) << "delay = length reads the oldest frame";
    DelayLineTap_setDelay(&tap, 512);
    EXPECT_EQ(tap.delay, 512) << "set to the length: ignored (it was set at creation)";
    DelayLineTap_setDelay(&tap, 5);
    DelayLineTap_render(&tap.source, l.data(), nullptr, 4);  // crossfade block
    // Makes the change of delay complete, so the next block reads straight from index 10 - 5 = 5.
    tap.previousDelay = 5;
    // Set by hand because the buffers were filled directly and no stereo block was rendered into
    // the line.
    line.stereoInput = 1;
    DelayLineTap_setChannelsFlipped(&tap, 1);
    l.assign(4, 0);
    DelayLineTap_render(&tap.source, l.data(), r.data(), 4);
    EXPECT_EQ(l[0], -5 * 16) << "flipped: the right buffer on the left";
    EXPECT_EQ(r[0], 5 * 16);
    // Levels: the tap's volumes in 4.28, added to what the buffers hold.
    SoundSource_setVolume(&tap.source, 0.5f, 0.25f);
    DelayLineTap_setChannelsFlipped(&tap, 0);
    l.assign(4, 1600);
    r.assign(4, 0);
    DelayLineTap_render(&tap.source, l.data(), r.data(), 4);
    // 1.0 is 0x10000000 in 4.28, so the volumes 0.5 and 0.25 are 0x08000000 and 0x04000000. The
    // 1600 already in the buffer must be kept and added to.
    EXPECT_EQ(l[0], vxsound::addScaled(1600, 5 * 16, 0x08000000));
    EXPECT_EQ(r[0], vxsound::addScaled(0, -5 * 16, 0x04000000));
    line.left[5] = 1 << 20;
    l.assign(4, 0);
    DelayLineTap_render(&tap.source, l.data(), nullptr, 4);
    EXPECT_EQ(l[0], 1 << 19) << "half volume, half level";
}

TEST_F(Delay, DelayChangeCrossfades)
{
    DelayLine_init(&line, 1000, 0);
    // Both read ranges lie within one constant half, so the output shows nothing but the weights
    // of the fade.
    for (int i = 0; i < 1000; ++i) line.left[i] = (i < 500 ? 1 : 2) << 20;
    line.writeIndex = 700;  // delay 100 reads 600.. (2s), delay 400 reads 300.. (1s)
    DelayLineTap tap;
    DelayLine_addTap(&tap, &line, 100);
    // No block has been rendered since the tap was added, so the fade starts from its first delay
    // of 100.
    DelayLineTap_setDelay(&tap, 400);
    std::vector<int32_t> l(100, 0);
    DelayLineTap_render(&tap.source, l.data(), nullptr, 100);
    EXPECT_NEAR(l[0], 2 << 20, 64);
    EXPECT_NEAR(l[50], 3 << 19, 1 << 16);
    // At frame 99 of 100 about one percent of the old level may remain, some 10486, which the
    // tolerance of 32768 allows for.
    EXPECT_NEAR(l[99], 1 << 20, 1 << 15);
    EXPECT_EQ(tap.previousDelay, 400);
}

TEST_F(Delay, GlideTooFarSilencesOneBlock)
{
    // Long enough to hold the modulated delay of 100 + 44100 = 44200 frames.
    DelayLine_init(&line, 100000, 0);
    std::fill(line.left, line.left + 100000, 1 << 20);
    HandSignal mod;
    VXSynthSignal_setInterpolate(&mod.signal, 1);
    mod.script = {{1.0f, -1}};  // one second more: 44,100 frames
    DelayLineTap tap;
    DelayLine_addTap(&tap, &line, 100);
    DelayLineTap_setDelayModulator(&tap, &mod.signal);
    std::vector<int32_t> l(256, 0);
    EXPECT_EQ(DelayLineTap_render(&tap.source, l.data(), nullptr, 256), 0);
    // The new delay is stored even in the silenced block, so the next one has no distance left to
    // glide.
    EXPECT_EQ(tap.previousDelay, 44200);
    VXSynthSignal_endBuffer();
    EXPECT_EQ(DelayLineTap_render(&tap.source, l.data(), nullptr, 256), 1) << "the new delay plays from the next block";
}

TEST_F(Delay, MonoLineInAStereoBlock)
{
    DelayLine_init(&line, 256, 0);
    std::vector<int32_t> l(256, 160), r(256, 320);
    // The length equals the block, so the whole left output comes from the still empty buffer.
    DelayLine_render(&line.effect, l.data(), r.data(), 256, 1);
    EXPECT_EQ(l[0], 0) << "left delayed";
    EXPECT_EQ(r[0], 320) << "right passes unchanged";
}

TEST_F(Delay, LengthChangesKeepTheOldestFrames)
{
    DelayLine_init(&line, 4, 0);
    int32_t abcd[] = {1, 2, 3, 4};
    memcpy(line.left, abcd, sizeof abcd);
    // The oldest frame is at the write index. Read from there the line holds 2, 3, 4, 1, and
    // growing stores that order from index 0 with zeros behind it.
    line.writeIndex = 1;
    DelayLine_setLength(&line, 6);
    EXPECT_EQ(std::vector<int32_t>(line.left, line.left + 6), (std::vector<int32_t>{2, 3, 4, 1, 0, 0}));
    EXPECT_EQ(line.writeIndex, 0);
    int32_t abcdef[] = {1, 2, 3, 4, 5, 6};
    memcpy(line.left, abcdef, sizeof abcdef);
    // From the oldest on, the order is 5, 6, 1, 2, 3, 4. Shrinking to four drops the newest, 3 and
    // 4, and index 2 now points at 5, the oldest one kept.
    line.writeIndex = 4;
    DelayLine_setLength(&line, 4);
    EXPECT_EQ(std::vector<int32_t>(line.left, line.left + 4), (std::vector<int32_t>{1, 2, 5, 6}));
    EXPECT_EQ(line.writeIndex, 2);
    EXPECT_EQ(line.length, 4);
}

}  // namespace
