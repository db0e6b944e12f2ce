// AudioSample records (frame counts, sub-samples, decompression, references)
// and the PCM renderer against a naive twin on seeded random cases.
#include <gtest/gtest.h>

#include <random>

#include "sound/AudioSample.h"
#include "sound/IMAADPCM.h"
#include "sound_test_support.h"

using namespace sndtest;

namespace {

// Builds a sample whose data sits in the same allocation as its header, so one block holds both.
// AudioSample_init has to come before AudioSample_getData, which then gives the address to copy
// to. The caller owns the returned reference.
AudioSample* inlineSample(const std::string& data, int format, uint32_t rate)
{
    AudioSample* s = (AudioSample*)vx_malloc(AudioSample_sizeForDataLength((uint32_t)data.size()));
    AudioSample_init(s, (uint32_t)data.size(), format, rate);
    uint8_t* p;
    AudioSample_getData(s, &p, nullptr, nullptr, nullptr);
    memcpy(p, data.data(), data.size());
    return s;
}

TEST(AudioSample, FrameCounts)
{
    // ADPCM data opens with its block size as a 16-bit value, here 256, followed by the blocks
    // themselves, here one of zeros.
    std::string adpcm = le16(256) + std::string(256, '\0');
    AudioSample* mono = inlineSample(adpcm, kFormatADPCMMono, 44100);
    AudioSample* stereo = inlineSample(adpcm, kFormatADPCMStereo, 44100);
    // A mono block spends 4 bytes on its header, which also holds the first sample: 252 * 2 + 1 =
    // 505.
    EXPECT_EQ(AudioSample_getFrameCount(mono), 505u);
    // Stereo needs two headers, 8 bytes, and shares the nibbles between two channels: 248 * 2 / 2
    // + 1 = 249.
    EXPECT_EQ(AudioSample_getFrameCount(stereo), 249u);
    // The SDK version is a global that other tests read too, so it is put back below. The checks
    // in between are EXPECTs, which don't return early, so the restore is reached even when one
    // fails.
    uint32_t saved = vx_gameSDKVersion;
    vx_gameSDKVersion = 11100;
    EXPECT_EQ(AudioSample_getLength(mono), 498u) << "the count older games were built against";
    vx_gameSDKVersion = 11200;
    EXPECT_EQ(AudioSample_getLength(mono), 505u);
    vx_gameSDKVersion = saved;
    AudioSample* pcm = inlineSample(std::string(2000, '\0'), kFormat16bitStereo, 22050);
    EXPECT_EQ(AudioSample_getFrameCount(pcm), 500u);
    EXPECT_EQ(AudioSample_sizeForDataLength(10), 54u);
    uint8_t* d;
    AudioSample_getData(pcm, &d, nullptr, nullptr, nullptr);
    EXPECT_EQ(d, (uint8_t*)pcm + 44) << "inline data right behind the 44-byte header";
    AudioSample_release(mono);
    AudioSample_release(stereo);
    AudioSample_release(pcm);
}

TEST(AudioSample, SubsamplesKeepTheirParent)
{
    AudioSample* parent = inlineSample(std::string(2000, 'x'), kFormat16bitStereo, 22050);
    AudioSample* sub = AudioSample_newSubsample(parent, 10, 1000);
    ASSERT_NE(sub, nullptr);
    // The end of 1000 is cut to the parent's 500 frames, which leaves 500 - 10.
    EXPECT_EQ(AudioSample_getFrameCount(sub), 490u);
    uint8_t *pd, *sd;
    AudioSample_getData(parent, &pd, nullptr, nullptr, nullptr);
    AudioSample_getData(sub, &sd, nullptr, nullptr, nullptr);
    // The sub-sample points into the parent's data and copies nothing: 10 frames of 4 bytes is an
    // offset of 40.
    EXPECT_EQ(sd, pd + 40);
    // A start at or past the parent's end gives null, and so does the empty range below.
    EXPECT_EQ(AudioSample_newSubsample(parent, 500, 600), nullptr);
    EXPECT_EQ(AudioSample_newSubsample(parent, 20, 20), nullptr);
    AudioSample_release(parent);  // the sub-sample's reference keeps it alive (ASan would see a use after free)
    AudioSample_getData(sub, &sd, nullptr, nullptr, nullptr);
    EXPECT_EQ(sd[0], 'x');
    AudioSample_release(sub);
}

TEST(AudioSample, SetDataRefusesADPCMAndFreesOwnedData)
{
    AudioSample* s = inlineSample(std::string(8, '\0'), kFormat8bitMono, 8000);
    uint8_t* owned = (uint8_t*)vx_malloc(16);
    // The last argument, 1, hands the block over to the sample, which then frees it. The test must
    // not free `owned` itself.
    AudioSample_setData(s, owned, kFormat16bitMono, 11025, 16, 1);
    // The refused call must leave everything as it was: pointer, format and rate are all checked
    // below against the previous call.
    AudioSample_setData(s, nullptr, kFormatADPCMMono, 1, 1, 0);
    int format;
    uint32_t rate, length;
    uint8_t* d;
    AudioSample_getData(s, &d, &format, &rate, &length);
    EXPECT_EQ(d, owned);
    EXPECT_EQ(format, kFormat16bitMono);
    EXPECT_EQ(rate, 11025u);
    // A null pointer selects the inline data. The length of 8 matches the 8 bytes the sample was
    // allocated with; a larger one would reach past the allocation.
    AudioSample_setData(s, nullptr, kFormat8bitMono, 8000, 8, 0);  // back inline; the owned block is freed
    AudioSample_getData(s, &d, nullptr, nullptr, nullptr);
    EXPECT_EQ(d, (uint8_t*)s + 44);
    AudioSample_release(s);
}

TEST(AudioSample, DecompressGivesTheDecodersSamples)
{
    // Three blocks of 40 bytes: a 16-bit first sample, a 16-bit step index and 36 data bytes. Each
    // gives 1 + 72 = 73 samples, so the sample has 219 frames.
    std::string adpcm = le16(40);
    for (int b = 0; b < 3; ++b) {
        adpcm += le16(b * 100) + le16(20);
        // The multiplier and the block number vary the nibbles, so a block decoded twice or out of
        // order would not match.
        for (int i = 0; i < 36; ++i) adpcm.push_back((char)(i * 37 + b));
    }
    AudioSample* s = inlineSample(adpcm, kFormatADPCMMono, 22050);
    uint32_t frames = AudioSample_getFrameCount(s);
    IMAADPCMDecoder d;
    IMAADPCM_initDecoder(&d, (const uint8_t*)adpcm.data(), (int)adpcm.size(), 0);
    std::vector<int16_t> expected(frames);
    // The decoder counts in bytes, hence frames * 2. It reads from the string and not from the
    // sample, so the reference doesn't depend on what decompression does to the sample.
    ASSERT_EQ(IMAADPCM_decode(&d, expected.data(), (int)frames * 2), (int)frames * 2);
    ASSERT_EQ(AudioSample_decompress(s), 1);
    int format;
    uint32_t length, rate;
    uint8_t* data;
    AudioSample_getData(s, &data, &format, &rate, &length);
    EXPECT_EQ(format, kFormat16bitMono);
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(length, frames * 2);
    EXPECT_EQ(memcmp(data, expected.data(), length), 0);
    EXPECT_EQ(AudioSample_decompress(s), 1) << "PCM: nothing to do";
    AudioSample_release(s);
}

// ---- the renderer and its twin ----

struct Render {
    std::vector<int32_t> left = std::vector<int32_t>(256, 0), right = std::vector<int32_t>(256, 0);
    int position = 0, done = 0;
    uint16_t fraction = 0;
    // 0x10000000 is full volume: (x * 2^28) >> 32 is x / 16, and the shift left by 4 in the twin's
    // add brings it back up.
    int32_t lg = 0x10000000, rg = 0x10000000;
};

// The index counts samples, not frames, so stereo callers add the channel. The bytes are made
// unsigned before they are joined, else a negative low byte would overwrite the high one; the cast
// to int16_t then restores the sign.
int32_t twinSample(const std::string& data, int format, int64_t index)
{
    if (format >= 2) return (int16_t)((uint8_t)data[2 * index] | (uint8_t)data[2 * index + 1] << 8);
    return (int8_t)data[index];
}

// Straight from the rules: one frame at a time, every test inside the loop.
Render twin(const std::string& data, int format, int count, int start, int end, int position, int32_t rate,
            int32_t rateStep, uint16_t fraction, int32_t lg, int32_t lt, int32_t rg, int32_t rt, bool withRight)
{
    Render r;
    // Odd formats are stereo, so t is the samples per frame. Positions are scaled by it here and
    // scaled back at the end.
    int t = 1 + (format & 1);
    int64_t g = (int64_t)position * t, s = (int64_t)start * t, e = (int64_t)end * t;
    int64_t h = fraction;
    // The ramp is a whole step per frame and the division drops the rest. Over 256 frames a
    // difference of 1000 gives steps of 3, so the gain moves by 768 and stops short of its target.
    // count must not be 0.
    int32_t ls = (int32_t)(((int64_t)lt - lg) / count), rs = (int32_t)(((int64_t)rt - rg) / count);
    // Full volume is a case of its own because the general path drops the low 4 bits of each
    // value. Both channels must be at unity with no ramp.
    bool unity = lg == 0x10000000 && rg == 0x10000000 && ls == 0 && rs == 0;
    r.position = position;
    r.fraction = fraction;
    r.lg = lg;
    r.rg = rg;
    // A start before the range renders nothing and only moves the position to the range's start,
    // so the next call can render.
    if (g < s) {
        r.position = start;
        return r;
    }
    if (g >= e) {
        if (r.position > end) r.position = end;
        return r;
    }
    // At exactly one frame per output frame nothing is interpolated, and the incoming fraction is
    // left unused and handed back unchanged.
    bool direct = rate == 0x10000 && rateStep == 0;
    while (r.done < count && g < e && g >= s) {
        int32_t v[2];
        for (int c = 0; c < t; ++c) {
            int64_t x0 = twinSample(data, format, g + c);
            // The neighbour is the following frame even when playing backwards. The range's last
            // frame has none and is used alone.
            if (!direct && g + t < e) {
                int64_t x1 = twinSample(data, format, g + t + c);
                // The weights add up to 65536. Half-way between 0 and 100 this gives 3276800, and
                // / 256 makes it 12800 = 50 * 256. 8-bit samples skip that division, which puts
                // them at the same loudness as 16-bit ones.
                int64_t mixv = (65536 - h) * x0 + h * x1;
                v[c] = (int32_t)(format >= 2 ? mixv / 256 : mixv);
            } else {
                v[c] = (int32_t)(format >= 2 ? x0 * 256 : x0 * 65536);
            }
        }
        if (t == 1) v[1] = v[0];
        auto add = [&](int32_t a, int32_t x, int32_t gain) {
            // Added as unsigned so that an overflow wraps instead of being undefined.
            if (unity) return (int32_t)((uint32_t)a + (uint32_t)x);
            return (int32_t)((uint32_t)((a >> 4) + (int32_t)(((int64_t)x * gain) >> 32)) << 4);
        };
        r.left[r.done] = add(r.left[r.done], v[0], lg);
        if (withRight) r.right[r.done] = add(r.right[r.done], v[1], rg);
        if (!unity) {
            // Stepped after the frame is written, so the first frame has the starting gain.
            // Without a right output its gain stays as it came in.
            lg += ls;
            if (withRight) rg += rs;
        }
        ++r.done;
        if (direct) {
            g += t;
        } else {
            // 64 bits hold the sum even at rates near 0x7FFFFFFF. Backwards at -0x7000 from
            // fraction 0, k is -28672: the shift gives -1 frame and the mask 36864, which together
            // are again -28672.
            int64_t k = h + rate;
            g += (k >> 16) * t;  // floor, like an arithmetic shift
            h = k & 0xFFFF;
            rate += rateStep;
        }
    }
    r.fraction = (uint16_t)h;
    r.lg = lg;
    r.rg = withRight ? rg : r.rg;
    // Fast rates can step well past either border, so the position is brought back to the end
    // frame or the start frame.
    r.position = g >= s ? (int)((g < e ? g : e) / t) : start;
    return r;
}

TEST(Renderer, MatchesTheTwin)
{
    // A fixed seed repeats the same cases on each run, so the round number in a failure message is
    // enough to find the case again.
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        int format = (int)(rng() % 4);
        int frames = 1 + (int)(rng() % 300);
        std::string data((size_t)frames * SoundFormat_bytesPerFrame(format), '\0');
        for (char& c : data) c = (char)rng();
        int start = (int)(rng() % frames), end = start + 1 + (int)(rng() % (frames - start));
        // Runs from start - 1 to end inclusive, so both early returns, before the range and at its
        // end, are covered too.
        int position = start + (int)(rng() % (end - start + 2)) - 1;
        int count = 1 + (int)(rng() % 256);
        // 0x15EB8 and 0x20000 / 0x20001: an odd rate, and either side of the last one the permuting loop takes.
        int32_t rates[] = {0x10000, 0x8000, 0x18000, -0x10000, -0x7000, 0, (int32_t)(rng() % 0x40000) - 0x20000,
                           0x15EB8, 0x20000, 0x20001};
        int32_t rate = rates[rng() % 10];
        int32_t step = rng() % 3 == 0 ? (int32_t)(rng() % 200) - 100 : 0;
        // Rates of 32767x and more, as a rate setter clamps them: steps that
        // stay within 32 bits over the call.
        bool huge = round % 8 == 0;
        // One round in eight, going through the four rates in turn. The step has the opposite sign
        // to the rate, since adding to 0x7FFFFFFF would overflow 32 bits.
        if (huge) {
            int32_t top[] = {0x7FFFFFFF, 0x7FFF0000, 0x7FFF8000, -0x7FFFFFFF};
            rate = top[(round / 8) % 4];
            step = rate > 0 ? -(int32_t)(rng() % 100) : (int32_t)(rng() % 100);
        }
        // The general loop alone, the steady frames aside.
        int steadyWas = SoundSource_setSteadyFrames(round % 16 != 0);
        uint16_t fraction = rng() % 2 ? (uint16_t)rng() : 0;
        bool unityGains = rng() % 3 == 0;
        int32_t lg = unityGains ? 0x10000000 : (int32_t)(rng() % 0x20000000);
        int32_t rg = unityGains ? 0x10000000 : (int32_t)(rng() % 0x20000000);
        int32_t lt = unityGains ? lg : (int32_t)(rng() % 0x20000000);
        int32_t rt = unityGains ? rg : (int32_t)(rng() % 0x20000000);
        // Stereo formats get both outputs. Mono ones go without a right buffer about half the
        // time, which tests the null pointer.
        bool withRight = (format & 1) || rng() % 2;
        Render want = twin(data, format, count, start, end, position, rate, step, fraction, lg, lt, rg, rt, withRight);
        Render got;
        got.position = position;
        got.fraction = fraction;
        got.lg = lg;
        got.rg = rg;
        got.done = SoundSource_renderSampleData(got.left.data(), withRight ? got.right.data() : nullptr, count,
                                                (const uint8_t*)data.data(), start, end, &got.position, format, rate,
                                                step, &got.fraction, &got.lg, lt, &got.rg, rt);
        // The switch is global and a failing ASSERT returns from the test at once, so it is
        // restored before the first comparison.
        SoundSource_setSteadyFrames(steadyWas);
        ASSERT_EQ(got.done, want.done) << "round " << round << " rate " << rate << " step " << step;
        ASSERT_EQ(got.position, want.position) << "round " << round;
        ASSERT_EQ(got.fraction, want.fraction) << "round " << round;
        ASSERT_EQ(got.left, want.left) << "round " << round;
        ASSERT_EQ(got.right, want.right) << "round " << round;
        ASSERT_EQ(got.lg, want.lg) << "round " << round;
    }
}

TEST(Renderer, EdgeCases)
{
    // Frame i holds i * 10, so an output value tells which frame it came from.
    std::vector<int16_t> ramp(200);
    for (int i = 0; i < 200; ++i) ramp[i] = (int16_t)(i * 10);
    std::string mono = pcm16(ramp);
    Render r;
    int32_t g = 0x10000000;
    r.position = 100;
    // Backwards from 100 with start 0: 100, 99, ...; past frame 0 the position is the start.
    int n = SoundSource_renderSampleData(r.left.data(), nullptr, 256, (const uint8_t*)mono.data(), 0, 200,
                                         &r.position, kFormat16bitMono, -0x10000, 0, &r.fraction, &g, g, &g, g);
    // Frames 100 down to 0, both included, make 101.
    EXPECT_EQ(n, 101);
    EXPECT_EQ(r.left[0], 1000 * 256);
    EXPECT_EQ(r.left[1], 990 * 256);
    EXPECT_EQ(r.position, 0);
    // A range ending after 30 frames: 30 rendered, the position at the end frame.
    r = Render();
    r.position = 20;
    n = SoundSource_renderSampleData(r.left.data(), nullptr, 256, (const uint8_t*)mono.data(), 0, 50, &r.position,
                                     kFormat16bitMono, 0x10000, 0, &r.fraction, &g, g, &g, g);
    EXPECT_EQ(n, 30);
    EXPECT_EQ(r.position, 50);
    // Half rate over 16-bit stereo: every frame interpolated but the last, used alone.
    std::string stereo = pcm16({0, 0, 100, -100, 200, -200});
    r = Render();
    // At half rate three frames give six outputs, at 0, 0.5, 1, 1.5, 2 and 2.5. Output 3 on the
    // right lies between -100 and -200, hence -150.
    n = SoundSource_renderSampleData(r.left.data(), r.right.data(), 256, (const uint8_t*)stereo.data(), 0, 3,
                                     &r.position, kFormat16bitStereo, 0x8000, 0, &r.fraction, &g, g, &g, g);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(r.left[1], 50 * 256);
    EXPECT_EQ(r.right[3], -150 * 256);
    EXPECT_EQ(r.left[4], 200 * 256);
    EXPECT_EQ(r.left[5], 200 * 256) << "the last frame alone";
    // Formats above 5 render nothing.
    r = Render();
    EXPECT_EQ(SoundSource_renderSampleData(r.left.data(), nullptr, 10, (const uint8_t*)stereo.data(), 0, 3,
                                           &r.position, 6, 0x10000, 0, &r.fraction, &g, g, &g, g),
              0);
}

}  // namespace
