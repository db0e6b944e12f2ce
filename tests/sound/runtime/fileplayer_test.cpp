// The file player on a temporary disk: name lookup and header errors, lengths
// and steps, loop ranges and repeats, offsets, volume holds and fades,
// underruns, ADPCM files, rendering to WAV read back by sox, and the refill
// depth guard across the game and audio threads.
#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <thread>

#include "foundation/file.h"
#include "harness/runtime_harness.h"
#include "sound/AudioSample.h"
#include "sound/FilePlayer.h"
#include "sound/sound_test_support.h"
#include "sound/tool_support.h"

using namespace sndtest;

namespace {

// Tallies of callback calls. A pointer to it travels as the callbacks' user data, since
// captureless lambdas have no other way to reach the test's state.
struct Counts {
    int loops = 0, finishes = 0, fades = 0;
};

// Frame i of a ramp file holds (i / 8) + 1 on the left, its negation on the right.
std::vector<int16_t> rampFrames(int frames, bool stereo)
{
    // Each value lasts eight frames, so a heard value tells the file position: frame 2999 holds
    // 2999 / 8 + 1 = 375. The + 1 keeps frame 0 from being zero, which lets sounding() tell file
    // data from silence. The longest ramp used, 132300 frames, peaks at 16538 and still fits 16
    // bits.
    std::vector<int16_t> v;
    for (int i = 0; i < frames; ++i) {
        v.push_back((int16_t)(i / 8 + 1));
        if (stereo) v.push_back((int16_t)-(i / 8 + 1));
    }
    return v;
}

// Runs one heap-allocated player against a temporary disk. The runtime is a member declared before
// the others, so it exists before SetUp makes the player and outlives TearDown. The tests drive
// refill and mix by hand through run(), so timing is counted in blocks of 256 frames and never
// depends on a clock.
class FilePlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This is a global, not fixture state, so TearDown sets it back to 0 for whatever test
        // runs next.
        vx_gameSDKVersion = 30000;
        player = (FilePlayer*)vx_malloc(sizeof(FilePlayer));
        FilePlayer_init(player);
        SoundSource_setFinishCallback(&player->source, [](SoundSource*, void* u) { ((Counts*)u)->finishes++; },
                                      &counts);
        FilePlayer_setLoopCallback(player, [](FilePlayer*, void* u) { ((Counts*)u)->loops++; }, &counts);
    }
    void TearDown() override
    {
        // Stopping a playing file calls the finish callback, which writes to counts; the member is
        // still alive here. The release comes after the stop and is the last use of player.
        FilePlayer_stop(player);
        SoundSource_release(&player->source);
        SoundLib_reset();
        vx_gameSDKVersion = 0;
    }
    void file(const std::string& name, const std::string& bytes)
    {
        // Written into the running game's bundle folder, which is why the tests can load by bare
        // name.
        sndtool::writeFile(rt.diskRoot() + "/Games/Test.vxx/" + name, bytes);
    }
    // Blocks as the audio callback runs them: refill, then mix. Left values.
    std::vector<int> run(int blocks, bool refill = true, std::vector<int32_t>* raw = nullptr)
    {
        // With refill false the player has only what its buffer already holds, which is how the
        // tests force an underrun. raw, if given, collects the undivided left and right values in
        // turn.
        std::vector<int> v;
        for (int b = 0; b < blocks; ++b) {
            if (refill) SoundLib_fillFilePlayerBuffers();
            Block k = mix();
            for (int i = 0; i < kSoundBlockFrames; ++i) {
                // At full volume the mixer's value is the 16-bit sample times 256, so a file
                // sample of 5 arrives as 1280 and is pushed as 5. The division rounds towards
                // zero.
                v.push_back(k.left(i) / 256);
                if (raw) {
                    raw->push_back(k.left(i));
                    raw->push_back(k.right(i));
                }
            }
        }
        return v;
    }
    // Counts values that are not zero. For a ramp file that is the number of file frames heard.
    static int sounding(const std::vector<int>& v)
    {
        int n = 0;
        for (int x : v) n += x != 0;
        return n;
    }
    vxh::Runtime rt;
    FilePlayer* player;
    Counts counts;
};

TEST_F(FilePlayerTest, NameLookupAndHeaderErrors)
{
    // Each of these files is made to fail, or succeed, at a different stage: name lookup, size
    // check, header, block size, format.
    file("song.vxa", vxaFile(kFormat16bitMono, 44100, pcm16(rampFrames(100, false))));
    file("tune.mp3", std::string(100, '\0'));
    file("tiny.vxa", std::string(15, 'V'));
    file("junk.vxa", std::string(40, 'j'));
    // Sixteen header bytes and then one byte, half of the two-byte block size.
    file("short.vxa", vxaFile(kFormatADPCMMono, 44100, "").substr(0, 16) + "x");
    file("odd.vxa", vxaFile(7, 44100, std::string(10, '\0')));
    EXPECT_EQ(FilePlayer_load(player, "song"), 1);
    EXPECT_STREQ(player->path, "song.vxa");
    // There is no tune.vxa, so the lookup moves on to the mp3 name. Loading settles only the name;
    // the 100 zero bytes are first searched for mp3 data by the open below.
    EXPECT_EQ(FilePlayer_load(player, "tune"), 1);
    EXPECT_STREQ(player->path, "tune.mp3");
    EXPECT_EQ(FilePlayer_open(player), 0);
    EXPECT_STREQ(SoundLib_getError(), "couldn't find mp3 data");
    EXPECT_EQ(FilePlayer_load(player, "nothing"), 0);
    EXPECT_STREQ(SoundLib_getError(), "No such file") << "the file layer's text for the last lookup";
    EXPECT_EQ(FilePlayer_load(player, "tiny.vxa"), 0);
    EXPECT_STREQ(SoundLib_getError(), "file too small");
    ASSERT_EQ(FilePlayer_load(player, "junk.vxa"), 1);
    // Playing opens the file itself, so a header error shows up as a failed play.
    EXPECT_EQ(FilePlayer_play(player, 1), 0);
    EXPECT_STREQ(SoundLib_getError(), "couldn't read header");
    ASSERT_EQ(FilePlayer_load(player, "short.vxa"), 1);
    EXPECT_EQ(FilePlayer_open(player), 0);
    EXPECT_STREQ(SoundLib_getError(), "couldn't read block size");
    ASSERT_EQ(FilePlayer_load(player, "odd.vxa"), 1);
    EXPECT_EQ(FilePlayer_open(player), 0) << "no such format";
    EXPECT_EQ(FilePlayer_getOffset(player), 0) << "never opened";
    ASSERT_EQ(FilePlayer_load(player, "song"), 1);
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    // Even the same name is refused during play, and the refusal leaves an error text of its own.
    EXPECT_EQ(FilePlayer_load(player, "song"), 0);
    EXPECT_STREQ(SoundLib_getError(), "file already playing");
}

TEST_F(FilePlayerTest, LengthsAndStep)
{
    file("s.vxa", vxaFile(kFormat16bitStereo, 22050, pcm16(rampFrames(22050, true))));
    ASSERT_EQ(FilePlayer_load(player, "s.vxa"), 1);
    // The length is in frames, not bytes: 22050 stereo frames of 4 bytes give the 88200 below.
    EXPECT_EQ(FilePlayer_getLength(player), 22050);
    EXPECT_EQ(player->dataLength, 88200u);
    // The step is the file's rate over the 44100 output rate in 16.16 fixed point: 22050 / 44100 *
    // 65536 = 32768, half a file frame per output frame.
    EXPECT_EQ(player->step, 32768);
    EXPECT_EQ(FilePlayer_getLength(player) / (float)player->sampleRate, 1.0f);
}

TEST_F(FilePlayerTest, PlaysTheFileThenFinishes)
{
    file("s.vxa", vxaFile(kFormat16bitMono, 44100, pcm16(rampFrames(3000, false))));
    ASSERT_EQ(FilePlayer_load(player, "s.vxa"), 1);
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    // 14 blocks are 3584 frames, so the 3000 file frames end inside the twelfth block and the rest
    // must be silent.
    std::vector<int> out = run(14);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2999], 3000 / 8 - 1 + 1);
    EXPECT_EQ(sounding(out), 3000);
    EXPECT_EQ(counts.finishes, 1);
    EXPECT_FALSE(FilePlayer_isPlaying(player));
    EXPECT_EQ(FilePlayer_didUnderrun(player), 0) << "the end of the data is no underrun";
    // Playing again after the end starts from frame 0.
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    out = run(1);
    EXPECT_EQ(out[0], 1);
}

TEST_F(FilePlayerTest, LoopRangeWithRepeats)
{
    const int rate = 44100;
    file("s.vxa", vxaFile(kFormat16bitMono, rate, pcm16(rampFrames(3 * rate, false))));
    ASSERT_EQ(FilePlayer_load(player, "s.vxa"), 1);
    FilePlayer_setLoopCallback(player, [](FilePlayer*, void* u) { ((Counts*)u)->loops++; }, &counts);
    // The rate comes from the header, which is not read until play. The range then turns into
    // bytes: 1 s is 44100 * 2 = 88200 and 2 s is 176400.
    FilePlayer_setLoopRange(player, 1.0f, 2.0f);  // held in seconds until the rate is known
    ASSERT_EQ(FilePlayer_play(player, 3), 1);
    EXPECT_EQ(player->loopStart.bytes, 2u * rate);
    EXPECT_EQ(player->loopEnd.bytes, 4u * rate);
    // 220500 / 256 + 10 gives 871 blocks, or 222976 frames, a little more than the 5 s expected,
    // so the finish falls inside the run.
    std::vector<int> out = run(5 * rate / 256 + 10);
    // 0 to 2 s, 1 to 2 s, then 1 s to the end: 5 s of file frames.
    EXPECT_NEAR(sounding(out), 5 * rate, 2);
    // Three passes have two jumps back between them, and the last pass ignores the loop end and
    // runs to the end of the file.
    EXPECT_EQ(counts.loops, 2);
    EXPECT_EQ(counts.finishes, 1);
    // Output frame 88200 is file frame 44100 again, so eight frames later comes file frame 44108:
    // 44108 / 8 + 1 = 5514. Without the jump it would be 11027.
    EXPECT_EQ(out[2 * rate + 8], rate / 8 + 2) << "the second pass starts at 1 s";
}

TEST_F(FilePlayerTest, RepeatForever)
{
    file("s.vxa", vxaFile(kFormat16bitMono, 44100, pcm16(rampFrames(1000, false))));
    ASSERT_EQ(FilePlayer_load(player, "s.vxa"), 1);
    FilePlayer_setLoopCallback(player, [](FilePlayer*, void* u) { ((Counts*)u)->loops++; }, &counts);
    // A repeat count of 0 means no end.
    ASSERT_EQ(FilePlayer_play(player, 0), 1);
    testing::internal::CaptureStdout();  // a short loop in a long buffer reaches the depth guard
    std::vector<int> out = run(40);
    testing::internal::GetCapturedStdout();
    // Not one frame is silent, so the jump from frame 999 back to frame 0 leaves no gap.
    EXPECT_EQ(sounding(out), 40 * 256);
    // 40 blocks are 10240 frames, a little over ten passes of 1000 frames.
    EXPECT_GE(counts.loops, 9);
    EXPECT_EQ(counts.finishes, 0);
    EXPECT_TRUE(FilePlayer_isPlaying(player));
}

TEST_F(FilePlayerTest, OffsetBeforeTheFirstPlay)
{
    file("s.vxa", vxaFile(kFormat16bitMono, 44100, pcm16(rampFrames(100000, false))));
    ASSERT_EQ(FilePlayer_load(player, "s.vxa"), 1);
    // Given in seconds while the rate is still unknown; getOffset answers in frames once the file
    // is open.
    FilePlayer_setOffset(player, 1.0f);
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    EXPECT_EQ(FilePlayer_getOffset(player), 44100);
    std::vector<int> out = run(1);
    EXPECT_EQ(out[0], 44100 / 8 + 1);
    // The offset follows the frames mixed, not the frames read ahead into the buffer, which are
    // far more than 256 by now.
    EXPECT_EQ(FilePlayer_getOffset(player), 44100 + 256);
}

TEST_F(FilePlayerTest, VolumeZeroHoldsThePlace)
{
    file("s.vxa", vxaFile(kFormat16bitMono, 44100, pcm16(rampFrames(100000, false))));
    ASSERT_EQ(FilePlayer_load(player, "s.vxa"), 1);
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    run(1);
    FilePlayer_setVolume(player, 0, 0);
    // These ten blocks must not use up file data. If they did, the next value would be 2816 / 8 +
    // 1 = 353, not 33.
    EXPECT_EQ(sounding(run(10)), 0);
    FilePlayer_setVolume(player, 1, 1);
    std::vector<int> out = run(1);
    EXPECT_EQ(out[0], 256 / 8 + 1) << "goes on from frame 256";
}

TEST_F(FilePlayerTest, FadeReachesItsTargetAndCallsBackOnce)
{
    // Every sample is 0x4040, or 16448, so any change in the output comes from the volume alone.
    file("s.vxa", vxaFile(kFormat16bitMono, 44100, std::string(40000, '\x40')));
    ASSERT_EQ(FilePlayer_load(player, "s.vxa"), 1);
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    FilePlayer_fadeVolume(player, 0, 0, 1000, [](FilePlayer*, void* u) { ((Counts*)u)->fades++; }, &counts);
    // 1024 frames, just enough to pass the end of the 1000-frame fade in the fourth block.
    std::vector<int> out = run(4);
    EXPECT_GT(out[0], out[500]);
    EXPECT_GT(out[999 - 10], 0);
    EXPECT_EQ(out[1000], 0);
    EXPECT_EQ(counts.fades, 1);
    EXPECT_EQ(player->source.leftVolume, 0.0f);
    // More blocks after the target is reached must not call back again.
    run(2);
    EXPECT_EQ(counts.fades, 1);
}

TEST_F(FilePlayerTest, UnderrunKeepsPlayingUnlessAskedToStop)
{
    file("s.vxa", vxaFile(kFormat16bitMono, 44100, pcm16(rampFrames(100000, false))));
    ASSERT_EQ(FilePlayer_load(player, "s.vxa"), 1);
    // The length is set before play so that the ring is small from the start; the default buffer
    // could outlast the blocks that run without refills.
    ASSERT_EQ(FilePlayer_setBufferLength(player, 0.01f, 0), 1);  // 441 frames
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    // Three blocks want 768 frames and the pre-fill at play holds at most 441, so the second block
    // runs dry.
    run(3, false);  // nobody refills
    EXPECT_EQ(FilePlayer_didUnderrun(player), 1);
    EXPECT_EQ(FilePlayer_didUnderrun(player), 0) << "read and cleared";
    EXPECT_TRUE(FilePlayer_isPlaying(player));
    EXPECT_EQ(counts.finishes, 0);
    FilePlayer_setStopOnUnderrun(player, 1);
    run(1);
    EXPECT_EQ(sounding(run(1)), 256) << "refilled, it plays on";
    // The same shortage as before now ends playback, and an end of this kind calls the finish
    // callback too.
    run(3, false);
    EXPECT_FALSE(FilePlayer_isPlaying(player));
    EXPECT_EQ(counts.finishes, 1);
}

TEST_F(FilePlayerTest, BufferLengthRules)
{
    file("s.vxa", vxaFile(kFormat16bitStereo, 44100, pcm16(rampFrames(50000, true))));
    ASSERT_EQ(FilePlayer_load(player, "s.vxa"), 1);
    EXPECT_EQ(FilePlayer_setBufferLength(player, 0.5f, 0), 1) << "not open yet: sized at play";
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    // Half a second is 22050 frames of 4 bytes, or 88200 bytes.
    EXPECT_EQ(RingBuffer_getSize(&player->buffer), 4 * 22050);
    EXPECT_EQ(FilePlayer_setBufferLength(player, 1.0f, 1), 0);
    EXPECT_STREQ(SoundLib_getError(), "Can't change buffer size while fileplayer is playing");
    FilePlayer_stop(player);
    EXPECT_EQ(FilePlayer_setBufferLength(player, 1.0f, 1), 1);
    // The file has 200000 bytes. The pre-fill at play took 88196 and nothing was mixed, so 111804
    // are left to read, which fit in the new ring of 176400 bytes.
    EXPECT_EQ(RingBuffer_getBytesAvailable(&player->buffer), 200000 - (4 * 22050 - 4)) << "refilled at once from where the pre-fill stopped (the ring keeps 4 bytes free)";
    EXPECT_EQ(FilePlayer_setBufferLength(player, 0.0f, 0), 0);
    EXPECT_STREQ(SoundLib_getError(), "Couldn't allocate buffer");
}

TEST_F(FilePlayerTest, ADPCMFiles)
{
    // A header and a block size with no blocks after them.
    file("empty.vxa", vxaFile(kFormatADPCMMono, 44100, "", 256));
    ASSERT_EQ(FilePlayer_load(player, "empty"), 1);
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    EXPECT_EQ(player->dataLength, 0u);
    run(2);
    EXPECT_FALSE(FilePlayer_isPlaying(player)) << "ends at once";
    ASSERT_EQ(FilePlayer_play(player, 1), 1);  // opened afresh: its first decoder is not leaked
    run(1);

    std::string blocks;
    uint8_t seed = 5;
    for (int b = 0; b < 12; ++b) {
        // A stereo block opens with predictor and index for the left, then for the right. The
        // predictors differ in sign, so swapped channels would show from block 1 on.
        blocks += le16(b * 40) + le16(25) + le16(-b * 40) + le16(25);
        // The pattern is fixed by its seed, 5 then 172 then 229, so each run decodes the same
        // bytes.
        for (int i = 8; i < 256; ++i) blocks.push_back((char)(seed = (uint8_t)(seed * 31 + 17)));
    }
    // The decoder in memory expects the block size in front of the blocks. vxaFile takes it as an
    // argument instead, so it gets the blocks without this prefix.
    std::string data = le16(256) + blocks;
    IMAADPCMDecoder d;
    IMAADPCM_initDecoder(&d, (const uint8_t*)data.data(), (int)data.size(), 1);
    // A 256-byte stereo block has 8 header bytes and 248 data bytes of one frame each. With the
    // header's own frame that makes 249, and 2988 for twelve blocks.
    std::vector<int16_t> pcm(12 * 249 * 2);
    ASSERT_EQ(IMAADPCM_decode(&d, pcm.data(), (int)pcm.size() * 2), (int)pcm.size() * 2);
    file("a.vxa", vxaFile(kFormatADPCMStereo, 44100, blocks, 256));
    ASSERT_EQ(FilePlayer_load(player, "a"), 1);
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    EXPECT_EQ(FilePlayer_getLength(player), 12 * 249);
    std::vector<int32_t> raw;
    // 13 mixed blocks are 3328 frames, enough for all 2988 and for the finish.
    run(13, true, &raw);
    for (int i = 0; i < 12 * 249; ++i) {
        ASSERT_EQ(raw[2 * i] / 256, pcm[2 * i]) << i;
        ASSERT_EQ(raw[2 * i + 1] / 256, pcm[2 * i + 1]) << i;
    }
    EXPECT_EQ(counts.finishes, 3) << "the empty file twice, then this one";
}

TEST_F(FilePlayerTest, StopKeepsTheResumePosition)
{
    file("s.vxa", vxaFile(kFormat16bitMono, 44100, pcm16(rampFrames(100000, false))));
    ASSERT_EQ(FilePlayer_load(player, "s.vxa"), 1);
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    run(4);
    FilePlayer_stop(player);
    // Stopping closes the file but keeps the position, so the next play has to open it again and
    // go on from there.
    EXPECT_EQ(player->file, nullptr);
    EXPECT_EQ(counts.finishes, 1);
    int at = FilePlayer_getOffset(player);
    EXPECT_EQ(at, 1024);
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    // Four blocks were heard, so the next frame is 1024 and its value 129.
    EXPECT_EQ(run(1)[0], 1024 / 8 + 1) << "the buffered data, then the file from where it stopped";
}

TEST_F(FilePlayerTest, RendersToAWavThatSoxReadsBack)
{
    if (!sndtool::have("sox")) GTEST_SKIP() << "sox missing (scripts/setup installs it)";
    std::vector<int16_t> tone;
    for (int i = 0; i < 44100; ++i) {
        // 441 Hz at 44100 is exactly 100 frames a period, so a sample falls on the very peak:
        // 16384, half of full scale. The right channel gets half of that, so a swap or a mix of
        // the channels would show.
        int16_t v = (int16_t)lrint(16384.0 * sin(2 * M_PI * 441.0 * i / 44100.0));
        tone.push_back(v);
        tone.push_back((int16_t)(v / 2));
    }
    file("tone.vxa", vxaFile(kFormat16bitStereo, 44100, pcm16(tone)));
    ASSERT_EQ(FilePlayer_load(player, "tone"), 1);
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    std::vector<int32_t> raw;
    int blocks = 0;
    while (FilePlayer_isPlaying(player) && blocks++ < 400) run(1, true, &raw);
    // The last block ends in silence: 173 blocks are 44288 frames. It is cut to the tone's length,
    // or the sample count and RMS would be off.
    raw.resize(2 * 44100);
    std::vector<int16_t> out;
    // Drops the mixer's 8 extra bits and clamps to 16. The upper limit is tested before the shift,
    // the lower one after it.
    for (int32_t x : raw) out.push_back((int16_t)(x > 0x7FFFFF ? 0x7FFF : (x >> 8 < -0x8000 ? -0x8000 : x >> 8)));
    std::string path = rt.temp().path() + "/out.wav";
    sndtool::writeFile(path, sndtool::wav16(out, 2, 44100));
    int status = 0;
    std::string info = sndtool::run("sox --i -s " + path, &status);
    ASSERT_EQ(status, 0) << info;
    EXPECT_EQ(atoi(info.c_str()), 44100);
    std::string left = sndtool::run("sox " + path + " -n remix 1 stat", &status);
    std::string right = sndtool::run("sox " + path + " -n remix 2 stat", &status);
    // Reads the number after the first colon that follows the label. The label must match sox's
    // spacing exactly; a missing one gives -1, which no expected amplitude is near.
    auto field = [](const std::string& text, const char* name) {
        size_t at = text.find(name);
        return at == std::string::npos ? -1.0 : atof(text.c_str() + text.find(':', at) + 1);
    };
    EXPECT_NEAR(field(left, "Maximum amplitude"), 0.5, 0.001);
    EXPECT_NEAR(field(left, "RMS     amplitude"), 0.5 / sqrt(2.0), 0.002);
    EXPECT_NEAR(field(right, "RMS     amplitude"), 0.25 / sqrt(2.0), 0.002);
}

// Game-thread pre-fills run while the audio thread refills other players:
// the depth guard of each thread stays its own, so neither ever finds it
// exhausted and skips a refill.
TEST(FilePlayerThreads, RefillDepthIsPerThread)
{
    vxh::Runtime rt;
    std::string bytes = vxaFile(kFormat16bitMono, 44100, std::string(200000, '\x11'));
    for (int i = 0; i < 3; ++i) sndtool::writeFile(rt.diskRoot() + "/Games/Test.vxx/f" + std::to_string(i) + ".vxa", bytes);
    FilePlayer* background = (FilePlayer*)vx_malloc(sizeof(FilePlayer));
    FilePlayer_init(background);
    ASSERT_EQ(FilePlayer_load(background, "f0"), 1);
    // Repeats forever, so nothing but a fault in refilling could end it during the test.
    ASSERT_EQ(FilePlayer_play(background, 0), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    // This thread does what the audio callback does, refill and then mix. It captures locals by
    // reference, so it has to be joined before they go out of scope.
    std::thread audio([&] {
        while (!stop) {
            SoundLib_fillFilePlayerBuffers();
            int32_t out[2 * kSoundBlockFrames] = {};
            SoundLib_mix(out, kSoundBlockFrames);
            ++blocks;
        }
    });
    // Each play pre-fills on this thread while the audio thread may be refilling the background
    // player; stopping at once makes room for the next overlap.
    for (int round = 0; round < 60; ++round) {
        FilePlayer* p = (FilePlayer*)vx_malloc(sizeof(FilePlayer));
        FilePlayer_init(p);
        ASSERT_EQ(FilePlayer_load(p, round % 2 ? "f1" : "f2"), 1);
        ASSERT_EQ(FilePlayer_play(p, 1), 1);
        FilePlayer_stop(p);
        SoundSource_release(&p->source);
    }
    while (blocks < 100) std::this_thread::yield();
    // The join comes before the checks and the release, so no refill or mix can still be using the
    // background player.
    stop = true;
    audio.join();
    EXPECT_TRUE(FilePlayer_isPlaying(background)) << "refilled all along";
    EXPECT_EQ(FilePlayer_didUnderrun(background), 0);
    FilePlayer_stop(background);
    SoundSource_release(&background->source);
    SoundLib_reset();
}

}  // namespace
