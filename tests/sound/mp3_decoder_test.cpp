// The MP3 decoder: frame lengths and sync search, the bit reservoir, crafted
// frames that must stay in bounds, and whole streams made by lame (mono and
// stereo, MPEG-1, 2 and 2.5 rates, CBR and VBR) against mpg123's decode of
// the same file. The accuracy figure is ISO 11172-4's: on a sine sweep at
// 44.1 kHz, 128 kbit/s stereo, the RMS error below 2^-15/sqrt(12) of full
// scale and the peak error at most 2^-14 (2 steps of 16-bit output).
#include <gtest/gtest.h>

#include <random>

#include "harness/foundation_harness.h"
#include "mp3_support.h"
#include "sound/MP3Decoder.h"

namespace {

const double kIsoRms = 1.0 / sqrt(12.0);  // 2^-15 / sqrt(12) in 16-bit steps
const int kIsoPeak = 2;                   // 2^-14

TEST(MP3Frame, LengthsAndSync)
{
    struct Case {
        uint8_t b1, b2, b3;
        int length, stereo, rate, samples;
    } cases[] = {
        {0xFB, 0x90, 0x00, 417, 1, 44100, 1152},   // MPEG-1 Layer III 128 kbit/s
        {0xFB, 0x92, 0x00, 418, 1, 44100, 1152},   // padding
        {0xFB, 0x94, 0xC0, 384, 0, 48000, 1152},   // mono
        {0xF3, 0x80, 0x00, 208, 1, 22050, 576},    // MPEG-2 64 kbit/s
        {0xE3, 0x40, 0xC0, 208, 0, 11025, 576},    // MPEG-2.5 32 kbit/s
        {0xFB, 0x00, 0x00, -1, 0, 0, 0},           // free format
        {0xFB, 0xF0, 0x00, -1, 0, 0, 0},           // bit-rate index 15
        {0xFB, 0x9C, 0x00, -1, 0, 0, 0},           // sample-rate index 3
        {0xF9, 0x90, 0x00, -1, 0, 0, 0},           // layer code 0
    };
    for (const Case& c : cases) {
        int stereo = 0, rate = 0, samples = 0;
        EXPECT_EQ(MP3_getFrameInfo(c.b1, c.b2, c.b3, &stereo, &rate, &samples), c.length) << std::hex << (int)c.b1 << " " << (int)c.b2;
        if (c.length < 0) continue;
        EXPECT_EQ(stereo, c.stereo);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(samples, c.samples);
    }
    EXPECT_EQ(MP3_getFrameInfo(0xFB, 0x90, 0x00, nullptr, nullptr, nullptr), 417);
    const uint8_t bytes[] = {0xFF, 0xDF, 0xFF, 0xE2};
    EXPECT_EQ(MP3_findSync(bytes, 4), 2);
    EXPECT_EQ(MP3_findSync(bytes, 3), -1);
    EXPECT_EQ(MP3_findSync(bytes, 1), -1);
}

class MP3StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!mp3test::haveTools()) GTEST_SKIP() << "lame, sox or mpg123 missing";
    }
    vxh::TempDir dir;
};

TEST_F(MP3StreamTest, MatchesAReferenceDecoder)
{
    struct Case {
        int rate, channels;
        const char* lame;
        int frameBytes;   // PCM of one decoded frame
    } cases[] = {
        {44100, 2, "-b 128", 4608},   // the ISO figure's stream
        {44100, 1, "-b 64 --add-id3v2 --tt title", 2304},
        {48000, 2, "-b 320", 4608},
        {32000, 2, "-V 2", 4608},
        {44100, 2, "-V 0 -m j", 4608},
        {22050, 2, "-b 64", 2304},
        {16000, 2, "-V 5", 2304},
        {24000, 2, "-b 48 -m s", 2304},
        {11025, 1, "-b 16", 1152},
        {12000, 2, "-b 24", 2304},
        {8000, 1, "-b 8", 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + c.lame);
        std::string file = mp3test::encode(dir.path(), c.rate, c.channels, c.lame);
        ASSERT_FALSE(file.empty());
        mp3test::Decoded ours = mp3test::decodeAll(file);
        EXPECT_EQ(ours.errors, 0);
        EXPECT_EQ(ours.rate, c.rate);
        EXPECT_EQ(ours.channels, c.channels);
        EXPECT_EQ(ours.pcm.size() * 2, (size_t)ours.frames * c.frameBytes);
        std::vector<int16_t> ref = mp3test::referenceDecode(dir.path(), file);
        mp3test::Difference d = mp3test::compare(ours.pcm, ref, c.channels);
        EXPECT_GT(d.compared, ref.size() * 9 / 10);
        EXPECT_LT(d.rms, kIsoRms);
        EXPECT_LE(d.peak, kIsoPeak);
    }
}

// The MPEG-1 main-data-begin of the frame at `at` (9 bits after the header and any CRC).
int mainDataBegin(const std::string& f, size_t at)
{
    size_t s = at + ((uint8_t)f[at + 1] & 1 ? 4 : 6);
    return (uint8_t)f[s] << 1 | (uint8_t)f[s + 1] >> 7;
}

TEST_F(MP3StreamTest, ReservoirUnderflowSkipsTheFrameAndFeedsTheReservoir)
{
    std::string f = mp3test::encode(dir.path(), 44100, 2, "-b 96", "sine 300:3000", 1.0);
    ASSERT_FALSE(f.empty());
    // Frames by length from the first sync; the first one from the middle that borrows.
    std::vector<size_t> frames;
    for (size_t at = (size_t)MP3_findSync((const uint8_t*)f.data(), (int)f.size()); at + 4 < f.size();) {
        frames.push_back(at);
        int len = MP3_getFrameInfo((uint8_t)f[at + 1], (uint8_t)f[at + 2], (uint8_t)f[at + 3], nullptr, nullptr, nullptr);
        ASSERT_GT(len, 0);
        at += (size_t)len;
    }
    size_t k = 5;
    while (k + 3 < frames.size() && mainDataBegin(f, frames[k]) == 0) ++k;
    ASSERT_LT(k + 3, frames.size());
    MP3Decoder* d = MP3Decoder_new();
    ASSERT_NE(d, nullptr);
    std::vector<int16_t> out(2304, 0x5555);
    const uint8_t* p = (const uint8_t*)f.data() + frames[k];
    int len = (int)(f.size() - frames[k]);
    int main = MP3Decoder_readFrameHeader(d, &p, &len, nullptr);
    ASSERT_GT(main, 0);
    int before = len;
    EXPECT_EQ(MP3Decoder_decodeFrame(d, &p, &len, out.data(), 0), kMP3Underflow);
    EXPECT_EQ(before - len, main) << "the frame is consumed";
    for (int16_t s : out) ASSERT_EQ(s, 0) << "silence";
    // The following frames decode once what they borrow has been fed.
    int good = 0;
    for (size_t j = k + 1; j < k + 4; ++j) {
        p = (const uint8_t*)f.data() + frames[j];
        len = (int)(f.size() - frames[j]);
        ASSERT_GT(MP3Decoder_readFrameHeader(d, &p, &len, nullptr), 0);
        int r = MP3Decoder_decodeFrame(d, &p, &len, out.data(), 0);
        EXPECT_TRUE(r == 4608 || r == kMP3Underflow) << r;
        good += r == 4608;
    }
    EXPECT_GE(good, 2);
    // Direct mode refuses a frame that needs earlier data.
    MP3Decoder_reset(d);
    p = (const uint8_t*)f.data() + frames[k];
    len = (int)(f.size() - frames[k]);
    ASSERT_GT(MP3Decoder_readFrameHeader(d, &p, &len, nullptr), 0);
    std::fill(out.begin(), out.end(), 0x5555);
    EXPECT_EQ(MP3Decoder_decodeFrame(d, &p, &len, out.data(), 1), kMP3InvalidHeader);
    EXPECT_EQ(out[100], 0);
    MP3Decoder_free(d);
}

TEST(MP3Decoder, CraftedFramesStayInBoundsAndGiveTheirCodes)
{
    MP3Decoder* d = MP3Decoder_new();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(MP3Decoder_readFrameHeader(nullptr, nullptr, nullptr, nullptr), kMP3NullDecoder);
    EXPECT_EQ(MP3Decoder_decodeFrame(nullptr, nullptr, nullptr, nullptr, 0), kMP3NullDecoder);
    std::mt19937 rng(29);
    const uint8_t headers[][2] = {{0xFB, 0x90}, {0xFB, 0x94}, {0xF3, 0x80}, {0xE3, 0x40}, {0xFA, 0x90}, {0xFB, 0xE8}};
    std::vector<int16_t> out(2304 + 16, 0);
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> frame(1500);
        for (auto& b : frame) b = (uint8_t)rng();
        const uint8_t* h = headers[i % 6];
        frame[0] = 0xFF;
        frame[1] = h[0];
        frame[2] = (uint8_t)(h[1] | (rng() & 2));
        frame[3] = (uint8_t)(rng() & 0xF0) | (uint8_t)(i & 1 ? 0xC0 : 0);
        if (i % 5 == 0) MP3Decoder_reset(d);
        const uint8_t* p = frame.data();
        int len = (int)frame.size(), samples = 0;
        int main = MP3Decoder_readFrameHeader(d, &p, &len, &samples);
        ASSERT_GE(main, 0);
        out[samples] = 0x1234;  // the guard past the frame
        int r = MP3Decoder_decodeFrame(d, &p, &len, out.data(), i % 7 == 0);
        ASSERT_TRUE(r == samples * 2 || r == kMP3ShortInput || r == kMP3Underflow || r == kMP3InvalidHeader ||
                    r == kMP3BadPart23 || r == kMP3BadHuffman)
            << r;
        ASSERT_EQ(out[samples], 0x1234) << "nothing written past the frame";
    }
    // Free format without a second header to measure it by.
    uint8_t free[64] = {0xFF, 0xFB, 0x00, 0x00};
    const uint8_t* p = free;
    int len = sizeof free;
    EXPECT_EQ(MP3Decoder_readFrameHeader(d, &p, &len, nullptr), kMP3FreeFormat);
    uint8_t bad[8] = {0xFF, 0xFB, 0xF0, 0x00};
    p = bad;
    len = sizeof bad;
    EXPECT_EQ(MP3Decoder_readFrameHeader(d, &p, &len, nullptr), kMP3InvalidHeader);
    MP3FrameInfo info;
    EXPECT_EQ(MP3Decoder_getNextFrameInfo(d, (const uint8_t*)"\xFF\xFB\x90\x00", &info), 0);
    EXPECT_EQ(info.bitRate, 128000);
    EXPECT_EQ(info.outputSamples, 2304);
    EXPECT_EQ(MP3Decoder_getNextFrameInfo(d, (const uint8_t*)"\xFF\xFD\x90\x00", &info), kMP3InvalidHeader) << "layer II";
    MP3Decoder_free(d);
}

}  // namespace

// Mono MPEG-2 or 2.5 frames of one short granule, mixed or not, whose lines are
// +-1 from the count1 quadruples (table B) in [from, to) and zero elsewhere.
std::string shortGranules(uint8_t b1, uint8_t b2, bool mixed, int from, int to, int frames)
{
    struct Writer {
        std::string out;
        int bits = 0;
        void put(unsigned v, int n)
        {
            for (int i = n - 1; i >= 0; --i, ++bits) {
                if ((bits & 7) == 0) out.push_back(0);
                if (v >> i & 1) out.back() = (char)(out.back() | 0x80 >> (bits & 7));
            }
        }
    };
    std::mt19937 rng(7);
    int len = MP3_getFrameInfo(b1, b2, 0xC0, nullptr, nullptr, nullptr);
    std::string f;
    for (int fr = 0; fr < frames; ++fr) {
        Writer main;   // scale factors: 3 bits each in the first two partitions (6 long + 9 or 9 + 9)
        for (int i = 0; i < (mixed ? 6 : 9); ++i) main.put(mixed ? (i < 3 ? 1 : 5) : i % 3 + 1, 3);
        for (int i = 0; i < 9; ++i) main.put(i * 5 % 8, 3);
        for (int q = 0; q < 144; ++q) {
            unsigned v = rng() & 15, signs = rng() & 15;
            if (q * 4 < from || q * 4 >= to) v = 0;
            main.put(15 - v, 4);
            for (int k = 3; k >= 0; --k)
                if (v >> k & 1) main.put(signs >> k & 1, 1);
        }
        Writer h;
        for (uint8_t c : {(uint8_t)0xFF, b1, b2, (uint8_t)0xC0}) h.put(c, 8);
        h.put(0, 8), h.put(0, 1);                                             // main data begin, private bit
        h.put(main.bits, 12), h.put(0, 9), h.put(190, 8), h.put(18 << 4, 9);  // no big values; slen 3, 3, 0, 0
        h.put(1, 1), h.put(2, 2), h.put(mixed, 1), h.put(0, 10);              // short, mixed or not, tables
        h.put(0, 3), h.put(1, 3), h.put(2, 3);                                // subblock gains
        h.put(0, 1), h.put(1, 1);                                             // scale factor scale, count1 table B
        std::string frame = h.out + main.out;
        frame.resize(len, 0);
        f += frame;
    }
    return f;
}

// Mixed blocks at each MPEG-2 and 2.5 rate: the long part, then the short
// bands from band 3 on, which at 8 kHz starts at line 72 and not 36.
TEST_F(MP3StreamTest, MixedBlocksMatchTheReference)
{
    struct Case {
        uint8_t b1, b2;
        int rate;
        int from, to;   // non-zero lines
    } cases[] = {
        {0xE3, 0x88, 8000, 0, 36},    {0xE3, 0x88, 8000, 72, 576}, {0xE3, 0x80, 11025, 0, 576},
        {0xF3, 0x88, 16000, 0, 576}, {0xF3, 0x80, 22050, 0, 576}, {0xF3, 0x84, 24000, 0, 576},
    };
    for (const Case& c : cases)
        for (bool mixed : {false, true}) {
            SCOPED_TRACE(std::to_string(c.rate) + " Hz, lines " + std::to_string(c.from) + "-" + std::to_string(c.to) +
                         (mixed ? ", mixed" : ""));
            std::string file = shortGranules(c.b1, c.b2, mixed, c.from, c.to, 40);
            mp3test::Decoded ours = mp3test::decodeAll(file);
            EXPECT_EQ(ours.errors, 0);
            EXPECT_EQ(ours.rate, c.rate);
            std::vector<int16_t> ref = mp3test::referenceDecode(dir.path(), file);
            ASSERT_EQ(ours.pcm.size(), ref.size());
            double e = 0;
            int peak = 0, loud = 0;
            for (size_t i = 0; i < ref.size(); ++i) {
                int d = ours.pcm[i] - ref[i];
                e += (double)d * d;
                peak = std::max(peak, abs(d));
                loud = std::max(loud, abs((int)ref[i]));
            }
            EXPECT_GT(loud, 1000);
            EXPECT_LT(sqrt(e / (double)ref.size()), kIsoRms);
            EXPECT_LE(peak, kIsoPeak);
        }
}
