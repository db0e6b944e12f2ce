// The float stages of the decoder against their int64 twins on seeded random
// granules: quiet, full-scale and clipping spectra, carried over many
// granules. Both form the same sums; the float ones are off by far less
// than half an output step, so a sample may differ by one step where the
// exact value lies near a rounding edge, and no more. The float stages give
// the same values on the baseline instruction set as on wider ones.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sound/MP3Decoder.h"
#include "sound/mp3_internal.h"

namespace {

// The decoders one comparison runs side by side, freed however the test ends.
template <int N>
struct Decoders {
    MP3Decoder* d[N];
    Decoders() { for (MP3Decoder*& p : d) p = MP3Decoder_new(); }
    ~Decoders() { for (MP3Decoder* p : d) MP3Decoder_free(p); }
    bool made() const
    {
        for (MP3Decoder* p : d)
            if (p == nullptr) return false;
        return true;
    }
};

TEST(MP3Synthesis, FloatMatchesTheFixedTwin)
{
    Decoders<3> twins;  // the float path, the fixed one, the float path on the baseline instruction set
    ASSERT_TRUE(twins.made());
    MP3Decoder *fast = twins.d[0], *fixed = twins.d[1], *baseline = twins.d[2];
    std::mt19937 rng(55);
    const int32_t scales[] = {1 << 8, 1 << 14, 1 << 21, 1 << 23, 1 << 26, 1 << 30};
    std::vector<int16_t> a(576 * 2), b(576 * 2), c(576 * 2);
    long differing = 0, total = 0, clipped = 0, offBaseline = 0;
    int worst = 0;
    for (int gr = 0; gr < 600; ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
            int32_t scale = scales[(gr / 20 + ch) % 6];
            int last = (int)(rng() % 577);  // lines past it stay zero, as after the Huffman data
            for (int i = 0; i < 576; ++i) {
                int32_t s = i < last ? (int32_t)(rng() % (2u * (uint32_t)scale)) - scale : 0;
                if (s > mp3::kSpectrumLimit) s = mp3::kSpectrumLimit;
                fast->work->spectrum[ch][i] = fixed->work->spectrum[ch][i] = s;
                baseline->work->spectrum[ch][i] = s;
            }
            mp3::synthesize(fast, ch, a.data() + ch, 2);
            mp3::synthesizeFixed(fixed, ch, b.data() + ch, 2);
            bool was = mp3::baselineOnly(true);
            mp3::synthesize(baseline, ch, c.data() + ch, 2);
            mp3::baselineOnly(was);
        }
        for (size_t i = 0; i < a.size(); ++i) {
            int e = abs(a[i] - b[i]);
            worst = std::max(worst, e);
            differing += e != 0;
            offBaseline += a[i] != c[i];
            clipped += b[i] == 32767 || b[i] == -32768;
        }
        total += (long)a.size();
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(offBaseline, 0);
    EXPECT_LT(differing * 200, total) << differing << " of " << total;
    EXPECT_GT(clipped, 0) << "the loud granules reach the clip";
}

TEST(MP3Hybrid, FloatImdctMatchesTheFixedTwin)
{
    Decoders<3> twins;  // the float path, the fixed one, the float path on the baseline instruction set
    ASSERT_TRUE(twins.made());
    MP3Decoder *fast = twins.d[0], *fixed = twins.d[1], *baseline = twins.d[2];
    std::mt19937 rng(56);
    const int32_t scales[] = {1 << 8, 1 << 14, 1 << 21, 1 << 23, 1 << 26, 1 << 30};
    int64_t worst = 0;
    long blocks[4] = {}, offBaseline = 0;
    int32_t previous = scales[0];
    for (int gr = 0; gr < 800; ++gr) {
        mp3::GranuleChannel g = {};
        // Long, start, short, mixed short, stop, long again, and the mixed flag on a start or a stop block.
        int kind = (int)(rng() % 8);
        g.windowSwitching = kind != 0 && kind != 5;
        g.blockType = kind == 1 || kind == 6 ? 1 : kind == 2 || kind == 3 ? 2 : kind == 4 || kind == 7 ? 3 : 0;
        g.mixed = kind == 3 || kind >= 6;
        ++blocks[g.blockType];
        int32_t scale = scales[(gr / 25) % 6];
        fast->work->side.gr[0][0] = fixed->work->side.gr[0][0] = baseline->work->side.gr[0][0] = g;
        // Every third granule stops at a random line, as after the Huffman data: the subbands past it take the fixed path.
        int last = gr % 3 == 2 ? (int)(rng() % 577) : 576;
        for (int i = 0; i < 576; ++i) {
            int32_t s = (int32_t)(rng() % (2u * (uint32_t)scale)) - scale;
            if (s > mp3::kSpectrumLimit) s = mp3::kSpectrumLimit;
            if (i >= last) s = 0;
            fast->work->spectrum[0][i] = fixed->work->spectrum[0][i] = baseline->work->spectrum[0][i] = s;
        }
        fast->work->nonZero[0] = fixed->work->nonZero[0] = baseline->work->nonZero[0] = last;
        int32_t feeding = std::max(scale, previous);
        previous = scale;
        mp3::hybrid(fast, 0, 0);
        mp3::hybridFixed(fixed, 0, 0);
        bool was = mp3::baselineOnly(true);
        mp3::hybrid(baseline, 0, 0);
        mp3::baselineOnly(was);
        for (int i = 0; i < 576; ++i) {
            int64_t a = fast->work->spectrum[0][i], b = fixed->work->spectrum[0][i];
            offBaseline += a != baseline->work->spectrum[0][i];
            int64_t e = a > b ? a - b : b - a;
            // Past two units of truncation, in 2^-24 of the loudest input feeding it (the overlap holds the last granule).
            worst = std::max(worst, std::max<int64_t>(0, e - 2) * (1 << 24) / feeding);
        }
    }
    // At full scale (2^23) an output step is 2^8 units, 2^9 of these.
    EXPECT_LE(worst, 1 << 6);
    EXPECT_EQ(offBaseline, 0);
    EXPECT_GT(blocks[0] * blocks[1] * blocks[2] * blocks[3], 0);
}

TEST(MP3Dequantize, DoubleMatchesTheFixedTwin)
{
    Decoders<3> twins;  // the float path, the fixed one, the float path on the baseline instruction set
    ASSERT_TRUE(twins.made());
    MP3Decoder *fast = twins.d[0], *fixed = twins.d[1], *baseline = twins.d[2];
    std::mt19937 rng(57);
    long differing = 0, lines = 0, offBaseline = 0, clipped = 0, kinds[3] = {};
    for (int gr = 0; gr < 3000; ++gr) {
        mp3::Header h = {};
        h.version = (int)(rng() % 3);
        h.sampleRateIndex = (int)(rng() % 3);
        mp3::GranuleChannel g = {};
        int kind = (int)(rng() % 3);     // long, short, mixed
        ++kinds[kind];
        g.windowSwitching = kind != 0;
        g.blockType = kind ? 2 : (int)(rng() % 2) * 3;
        g.mixed = kind == 2;
        g.globalGain = (int)(rng() % 256);
        g.scalefacScale = (int)(rng() % 2);
        g.preflag = (int)(rng() % 2);
        for (int w = 0; w < 3; ++w) g.subblockGain[w] = (int)(rng() % 8);
        mp3::Scalefactors sf = {};
        for (int b = 0; b < 22; ++b) sf.l[b] = (uint8_t)(rng() % 16);
        for (int b = 0; b < 13; ++b)
            for (int w = 0; w < 3; ++w) sf.s[b][w] = (uint8_t)(rng() % 16);
        int nz = (int)(rng() % 289) * 2;
        for (MP3Decoder* d : {fast, fixed, baseline}) {
            d->header = h;
            d->work->side.gr[0][0] = g;
            d->work->sf[0] = sf;
            d->work->nonZero[0] = nz;
        }
        for (int i = 0; i < 576; ++i) {
            // Mostly small values as the Huffman tables give them, some escapes up to the largest.
            uint32_t r = rng();
            int32_t v = i >= nz ? 0 : r % 4 == 0 ? (int32_t)(r >> 8) % 8207 : (int32_t)(r >> 8) % 16;
            if (r & 2) v = -v;
            fast->work->spectrum[0][i] = fixed->work->spectrum[0][i] = baseline->work->spectrum[0][i] = v;
        }
        mp3::dequantize(fast, 0, 0);
        mp3::dequantizeFixed(fixed, 0, 0);
        bool was = mp3::baselineOnly(true);
        mp3::dequantize(baseline, 0, 0);
        mp3::baselineOnly(was);
        for (int i = 0; i < 576; ++i) {
            int32_t a = fast->work->spectrum[0][i], b = fixed->work->spectrum[0][i];
            differing += a != b;
            offBaseline += a != baseline->work->spectrum[0][i];
            clipped += b == mp3::kSpectrumLimit || b == -mp3::kSpectrumLimit;
        }
        lines += 576;
    }
    EXPECT_EQ(differing, 0) << "of " << lines;
    EXPECT_EQ(offBaseline, 0);
    EXPECT_GT(clipped, 0) << "the loud bands reach the clip";
    EXPECT_GT(kinds[0] * kinds[1] * kinds[2], 0);
}

// Whole frames of random bytes behind valid headers, decoded by the wide and
// the baseline builds side by side: the same samples and codes. Random side
// information reaches flag combinations no encoder writes.
TEST(MP3Decoder, RandomFramesDecodeAlikeOnBothBuilds)
{
    Decoders<2> builds;
    ASSERT_TRUE(builds.made());
    MP3Decoder *wide = builds.d[0], *baseline = builds.d[1];
    std::mt19937 rng(58);
    const uint8_t headers[][2] = {{0xFB, 0x90}, {0xFB, 0x94}, {0xF3, 0x80}, {0xE3, 0x40}, {0xFA, 0x90}, {0xFB, 0xE8}};
    std::vector<int16_t> a(2304), b(2304);
    int decoded = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> frame(1500);
        for (auto& byte : frame) byte = (uint8_t)rng();
        frame[0] = 0xFF;
        frame[1] = headers[i % 6][0];
        frame[2] = (uint8_t)(headers[i % 6][1] | (rng() & 2));
        frame[3] = (uint8_t)(rng() & 0xF0) | (uint8_t)(i & 1 ? 0xC0 : 0);
        if (i % 5 == 0) {
            MP3Decoder_reset(wide);
            MP3Decoder_reset(baseline);
        }
        int r[2];
        MP3Decoder* decoders[2] = {wide, baseline};
        std::vector<int16_t>* outs[2] = {&a, &b};
        for (int k = 0; k < 2; ++k) {
            const uint8_t* p = frame.data();
            int len = (int)frame.size();
            ASSERT_GE(MP3Decoder_readFrameHeader(decoders[k], &p, &len, nullptr), 0);
            bool was = mp3::baselineOnly(k == 1);
            r[k] = MP3Decoder_decodeFrame(decoders[k], &p, &len, outs[k]->data(), 0);
            mp3::baselineOnly(was);
        }
        ASSERT_EQ(r[0], r[1]) << "frame " << i;
        ASSERT_TRUE(a == b) << "frame " << i;
        decoded += r[0] > 0;
    }
    EXPECT_GT(decoded, 100);
}

}  // namespace
