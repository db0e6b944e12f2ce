// IMA ADPCM: the block arithmetic, decoding in pieces, owed samples, seeks,
// bad headers, and bit-exactness with an independent decoder (ffmpeg) on
// fixtures encoded by sox and ffmpeg from a generated signal.
#include <gtest/gtest.h>

#include "foundation/allocator.h"
#include "foundation/file.h"
#include "sound/IMAADPCM.h"
#include "sound/sound_test_support.h"
#include "sound/tool_support.h"
#include "harness/runtime_harness.h"

using namespace sndtest;

namespace {

// A block of B bytes with a chosen header and a byte pattern.
std::string block(int B, bool stereo, int predictor, int index, uint8_t seed)
{
    std::string b = le16(predictor) + le16(index);
    if (stereo) b += le16(-predictor) + le16(index);
    while ((int)b.size() < B) b.push_back((char)(seed = (uint8_t)(seed * 13 + 7)));
    return b;
}

std::vector<int16_t> decodeAll(const std::string& data, bool stereo, int piece = 1 << 20)
{
    IMAADPCMDecoder d;
    IMAADPCM_initDecoder(&d, (const uint8_t*)data.data(), (int)data.size(), stereo);
    std::vector<int16_t> out;
    std::vector<int16_t> buf(piece / 2 + 2);
    for (;;) {
        int n = IMAADPCM_decode(&d, buf.data(), piece);
        if (n <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n / 2);
    }
    return out;
}

TEST(ADPCM, BlockSizes)
{
    std::string mono = le16(256) + block(256, false, 100, 10, 1);
    std::string stereo = le16(256) + block(256, true, 100, 10, 1);
    EXPECT_EQ(decodeAll(mono, false).size() * 2, 1010u);
    EXPECT_EQ(decodeAll(stereo, true).size() * 2, 996u);
    IMAADPCMDecoder d;
    IMAADPCM_initDecoder(&d, (const uint8_t*)mono.data(), (int)mono.size(), 0);
    EXPECT_EQ(IMAADPCM_decodedSize(&d, 300), 1172);
    EXPECT_EQ(IMAADPCM_decodedSize(&d, 256), 1010);
    EXPECT_EQ(decodeAll(mono, false)[0], 100) << "the header's predictor comes first";
}

TEST(ADPCM, PiecesGiveTheSameSamples)
{
    std::string data = le16(64);
    for (int i = 0; i < 5; ++i) data += block(64, false, i * 1000 - 2000, i * 9, (uint8_t)i);
    data += block(64, false, 5, 3, 9).substr(0, 20);  // the data may end inside the last block
    std::vector<int16_t> whole = decodeAll(data, false);
    for (int piece : {2, 3, 4, 6, 14, 50, 126}) EXPECT_EQ(decodeAll(data, false, piece), whole) << piece;
    std::string st = le16(72);
    for (int i = 0; i < 4; ++i) st += block(72, true, i * 300, i * 11, (uint8_t)(i + 3));
    std::vector<int16_t> wholeStereo = decodeAll(st, true);
    for (int piece : {4, 8, 12, 100}) EXPECT_EQ(decodeAll(st, true, piece), wholeStereo) << piece;
}

TEST(ADPCM, OwedSampleComesFirst)
{
    std::string data = le16(256) + block(256, false, 50, 20, 4);
    std::vector<int16_t> whole = decodeAll(data, false);
    IMAADPCMDecoder d;
    IMAADPCM_initDecoder(&d, (const uint8_t*)data.data(), (int)data.size(), 0);
    int16_t out[4];
    EXPECT_EQ(IMAADPCM_decode(&d, out, 4), 4);  // header sample and the first data byte's high nibble
    EXPECT_EQ(d.rightPredictor, (int32_t)0x80000000) << "the low nibble is owed";
    EXPECT_EQ(IMAADPCM_decode(&d, out + 2, 4), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], whole[i]);
}

TEST(ADPCM, BadIndexStops)
{
    std::string data = le16(32) + block(32, false, 0, 89, 1);
    IMAADPCMDecoder d;
    IMAADPCM_initDecoder(&d, (const uint8_t*)data.data(), (int)data.size(), 0);
    int16_t out[8];
    testing::internal::CaptureStdout();
    EXPECT_EQ(IMAADPCM_decode(&d, out, 16), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad index value\n");
    std::string negative = le16(32) + block(32, true, 0, -1, 1);
    IMAADPCM_initDecoder(&d, (const uint8_t*)negative.data(), (int)negative.size(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(IMAADPCM_decode(&d, out, 16), 0);
    testing::internal::GetCapturedStdout();
}

TEST(ADPCM, BlockSizesTooSmallForTheirHeaderDecodeNothing)
{
    for (int B : {0, 1, 4, 7, 8}) {
        std::string data = le16(B) + std::string(40, '\0');
        IMAADPCMDecoder d;
        IMAADPCM_initDecoder(&d, (const uint8_t*)data.data(), (int)data.size(), 1);
        int16_t out[16];
        EXPECT_EQ(IMAADPCM_decode(&d, out, 32), 0) << B;
        EXPECT_EQ(IMAADPCM_decodedSize(&d, 30), 0) << B;
        IMAADPCM_seek(&d, 100);  // no division by a zero block length
    }
}

TEST(ADPCM, SeekGoesToTheBlockStart)
{
    std::string data = le16(256);
    for (int i = 0; i < 3; ++i) data += block(256, false, i * 100, 5, (uint8_t)i);
    std::vector<int16_t> whole = decodeAll(data, false);
    IMAADPCMDecoder d;
    IMAADPCM_initDecoder(&d, (const uint8_t*)data.data(), (int)data.size(), 0);
    IMAADPCM_seek(&d, 2000);  // 1010 bytes per block: block 1
    EXPECT_EQ(d.readOffset, 256);
    int16_t out[2];
    IMAADPCM_decode(&d, out, 4);
    EXPECT_EQ(out[0], whole[505]);
    EXPECT_EQ(out[1], whole[506]);
}

TEST(ADPCM, FileDecoderSeeksPastTheHeaders)
{
    vxh::Runtime rt;
    std::string data;
    for (int i = 0; i < 80; ++i) data += block(256, false, i, 7, (uint8_t)i);  // 20 KB: more than one read
    sndtool::writeFile(rt.diskRoot() + "/Games/Test.vxx/a.vxa", vxaFile(4, 44100, data, 256));
    std::vector<int16_t> whole = decodeAll(le16(256) + data, false);
    IMAADPCMDecoder d;
    ASSERT_EQ(IMAADPCM_initFileDecoder(&d, 256, 0), 1);
    d.file = vx_fileOpen("a.vxa", kFileReadBundle);
    ASSERT_NE(d.file, nullptr);
    vx_fileSeek(d.file, 18, 0);
    std::vector<int16_t> got(whole.size());
    int n = 0, r;
    while ((r = IMAADPCM_decode(&d, got.data() + n / 2, 3000)) > 0) n += r;
    EXPECT_EQ(n / 2, (int)whole.size());
    EXPECT_EQ(got, whole);
    IMAADPCM_seek(&d, 2000);
    EXPECT_EQ(vx_fileTell(d.file), 274);
    int16_t s;
    IMAADPCM_decode(&d, &s, 2);
    EXPECT_EQ(s, whole[505]);
    vx_fileClose(d.file);
    IMAADPCM_deinit(&d);
}

// WAV IMA ADPCM into our layout: mono swaps the nibbles of each byte (WAV has
// the low nibble first); stereo interleaves the 4-byte channel groups into one
// byte per frame, high nibble left.
std::string repack(const sndtool::Wav& w)
{
    int B = w.blockAlign;
    std::string out = le16(B);
    for (size_t at = 0; at + (size_t)B <= w.data.size(); at += (size_t)B) {
        std::string b = w.data.substr(at, (size_t)B);
        if (w.channels == 1) {
            out += b.substr(0, 4);
            for (int i = 4; i < B; ++i) {
                uint8_t v = (uint8_t)b[(size_t)i];
                out.push_back((char)((v >> 4) | (v << 4)));
            }
        } else {
            out += b.substr(0, 8);
            for (int g = 8; g + 8 <= B; g += 8)
                for (int k = 0; k < 8; ++k) {
                    uint8_t l = (uint8_t)b[(size_t)(g + k / 2)], r = (uint8_t)b[(size_t)(g + 4 + k / 2)];
                    int ln = k % 2 ? l >> 4 : l & 15, rn = k % 2 ? r >> 4 : r & 15;
                    out.push_back((char)(ln << 4 | rn));
                }
        }
    }
    return out;
}

std::vector<int16_t> rawSamples(const std::string& raw)
{
    std::vector<int16_t> v(raw.size() / 2);
    memcpy(v.data(), raw.data(), v.size() * 2);
    return v;
}

// QuickTime IMA (AIFF-C "ima4") packets into our layout: each 34-byte channel
// block (big-endian preamble: predictor's top 9 bits, 7-bit index; 64 samples
// low nibble first) becomes one block whose header predictor is output first.
// QuickTime decoders keep the running state when the preamble's index matches
// and its predictor is within 0x7F: the block header then carries that state.
std::string repackQuickTime(const std::string& ssnd, int channels)
{
    int B = channels == 1 ? 36 : 72;
    std::string out = le16(B);
    int32_t state[2][2] = {{0, 0}, {0, 0}};  // predictor, index per channel
    bool first = true;
    for (size_t at = 0; at + 34 * (size_t)channels <= ssnd.size(); at += 34 * (size_t)channels) {
        const uint8_t* p = (const uint8_t*)ssnd.data() + at;
        std::string blk;
        for (int c = 0; c < channels; ++c) {
            int pre = (int16_t)(p[34 * c] << 8 | p[34 * c + 1]);
            int index = pre & 0x7F, predictor = pre & ~0x7F;
            int diff = predictor - state[c][0];
            if (first || state[c][1] != index || diff > 0x7F || diff < -0x7F) {
                state[c][0] = predictor;
                state[c][1] = index;
            }
            blk += le16(state[c][0]) + le16(state[c][1]);
        }
        for (int k = 0; k < 64; k += channels == 1 ? 2 : 1) {
            auto nib = [&](int c, int j) { uint8_t b = p[34 * c + 2 + j / 2]; return j % 2 ? b >> 4 : b & 15; };
            if (channels == 1) blk.push_back((char)(nib(0, k) << 4 | nib(0, k + 1)));
            else blk.push_back((char)(nib(0, k) << 4 | nib(1, k)));
        }
        // The state this block leaves behind, for the next preamble.
        std::string one = le16(B) + blk;
        IMAADPCMDecoder d;
        IMAADPCM_initDecoder(&d, (const uint8_t*)one.data(), (int)one.size(), channels == 2);
        int16_t scratch[130];
        IMAADPCM_decode(&d, scratch, (int)sizeof scratch);
        state[0][0] = d.leftPredictor;
        state[0][1] = d.leftIndex;
        state[1][0] = d.rightPredictor;
        state[1][1] = d.rightIndex;
        first = false;
        out += blk;
    }
    return out;
}

std::string aiffSoundData(const std::string& f)
{
    auto be32 = [&](size_t at) {
        return (uint32_t)(uint8_t)f[at] << 24 | (uint8_t)f[at + 1] << 16 | (uint8_t)f[at + 2] << 8 | (uint8_t)f[at + 3];
    };
    for (size_t at = 12; at + 8 <= f.size();) {
        uint32_t len = be32(at + 4);
        if (f.compare(at, 4, "SSND") == 0) return f.substr(at + 16, len - 8);
        at += 8 + len + (len & 1);
    }
    return "";
}

std::string generated(const std::string& path, int channels)
{
    // A chirp (and noise in mono), loud enough to walk the whole step table.
    std::string gen = channels == 1
        ? "sox -n -r 44100 -c 1 -b 16 " + path + " synth 0.7 sine 50-9000 synth 0.7 whitenoise amod 0.3 vol 0.8"
        : "sox -n -r 44100 -c 2 -b 16 " + path + " synth 0.7 sine 50-9000 sine 3000-100 vol 0.9";
    int status = 0;
    std::string msg = sndtool::run(gen, &status);
    return status == 0 ? "" : msg;
}

void expectSameSamples(const std::vector<int16_t>& ours, const std::vector<int16_t>& expected)
{
    ASSERT_GT(expected.size(), 20000u);
    ASSERT_GE(ours.size(), expected.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (ours[i] != expected[i] && mismatches++ < 5)
            ADD_FAILURE() << "sample " << i << ": " << ours[i] << " vs " << expected[i];
    EXPECT_EQ(mismatches, 0u);
}

// sox encodes IMA ADPCM WAV and decodes it again with its own decoder.
TEST(ADPCMExternal, BitExactWithSoxOnWavBlocks)
{
    if (!sndtool::have("sox")) GTEST_SKIP() << "sox missing (scripts/setup installs it)";
    vxh::TempDir dir;
    for (int channels : {1, 2}) {
        for (const char* blockOption : {"", "-D"}) {
            SCOPED_TRACE(channels);
            std::string in = dir.path() + "/in.wav", enc = dir.path() + "/enc.wav", ref = dir.path() + "/ref.raw";
            ASSERT_EQ(generated(in, channels), "");
            int status = 0;
            std::string msg = sndtool::run(std::string("sox ") + blockOption + " " + in + " -e ima-adpcm " + enc, &status);
            ASSERT_EQ(status, 0) << msg;
            msg = sndtool::run("sox " + enc + " -t s16 " + ref, &status);
            ASSERT_EQ(status, 0) << msg;
            sndtool::Wav w;
            ASSERT_TRUE(sndtool::parseWav(sndtool::readFile(enc), &w));
            ASSERT_EQ(w.format, 0x11);
            ASSERT_EQ(w.channels, channels);
            expectSameSamples(decodeAll(repack(w), channels == 2, 4 * 997), rawSamples(sndtool::readFile(ref)));
        }
    }
}

// ffmpeg encodes and decodes QuickTime IMA, whose nibble step is the standard
// one. (Its IMA WAV decoder works the step out by multiplication, which rounds
// differently from the standard's shifts and so from this decoder.)
TEST(ADPCMExternal, BitExactWithFfmpegOnQuickTimeBlocks)
{
    if (!sndtool::have("sox") || !sndtool::have("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing (scripts/setup installs them)";
    vxh::TempDir dir;
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::string in = dir.path() + "/in.wav", enc = dir.path() + "/enc.aiff", ref = dir.path() + "/ref.raw";
        ASSERT_EQ(generated(in, channels), "");
        int status = 0;
        std::string msg =
            sndtool::run("ffmpeg -loglevel error -y -i " + in + " -c:a adpcm_ima_qt -f aiff " + enc, &status);
        ASSERT_EQ(status, 0) << msg;
        msg = sndtool::run("ffmpeg -loglevel error -y -i " + enc + " -f s16le -acodec pcm_s16le " + ref, &status);
        ASSERT_EQ(status, 0) << msg;
        std::string ssnd = aiffSoundData(sndtool::readFile(enc));
        ASSERT_FALSE(ssnd.empty());
        std::vector<int16_t> ours = decodeAll(repackQuickTime(ssnd, channels), channels == 2, 4 * 333);
        // Drop each block's header frame: QuickTime does not output it.
        std::vector<int16_t> packets;
        for (size_t i = 0; i < ours.size(); ++i)
            if ((i / channels) % 65 != 0) packets.push_back(ours[i]);
        expectSameSamples(packets, rawSamples(sndtool::readFile(ref)));
    }
}

}  // namespace
