// The sample player through the mixer: repeats, back and forth, backwards,
// scheduled starts, play volumes, stop and pause fades, ranges, offsets and
// compressed samples. Frame i of the test sample holds the value i + 1.
#include <gtest/gtest.h>

#include "sound/SamplePlayer.h"
#include "sound_test_support.h"

using namespace sndtest;

namespace {

// Filled by the loop and finish callbacks, which both get its address as their user pointer.
struct Counts {
    int loops = 0, finishes = 0;
};

// Each test gets a player with both callbacks attached. Tests mix a number of blocks and then
// compare sample values and callback counts.
class SamplePlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SoundLib_reset();
        vx_gameSDKVersion = 30000;
        player = (SamplePlayer*)vx_malloc(sizeof(SamplePlayer));
        SamplePlayer_init(player);
        SamplePlayer_setLoopCallback(player, [](SamplePlayer*, void* u) { ((Counts*)u)->loops++; }, &counts);
        SoundSource_setFinishCallback(&player->source, [](SoundSource*, void* u) { ((Counts*)u)->finishes++; },
                                      &counts);
    }
    void TearDown() override
    {
        // The source is taken out of the mixer before it is released, so the mixer is not left
        // holding a player that is gone.
        SoundLib_removeSource(&player->source);
        SoundSource_release(&player->source);
        SoundLib_reset();
        vx_gameSDKVersion = 0;
    }
    // Values start at 1 so that frame 0 differs from silence. Stereo samples carry the negated
    // value on the right. The values are 16-bit, so frames must stay below 32768. The caller owns
    // the returned reference and normally passes it on to use().
    AudioSample* ramp(int frames, int format = kFormat16bitMono, uint32_t rate = 44100)
    {
        std::vector<int16_t> v;
        for (int i = 0; i < frames; ++i) {
            v.push_back((int16_t)(i + 1));
            if (format == kFormat16bitStereo) v.push_back((int16_t)-(i + 1));
        }
        std::string data = pcm16(v);
        AudioSample* s = (AudioSample*)vx_malloc(AudioSample_sizeForDataLength((uint32_t)data.size()));
        AudioSample_init(s, (uint32_t)data.size(), format, rate);
        uint8_t* p;
        AudioSample_getData(s, &p, nullptr, nullptr, nullptr);
        memcpy(p, data.data(), data.size());
        return s;
    }
    void use(AudioSample* s)
    {
        SamplePlayer_setSample(player, s);
        AudioSample_release(s);  // the player holds it now
    }
    // Left output of `blocks` blocks, as sample values.
    std::vector<int> play(int blocks)
    {
        // The mixer carries 16-bit samples times 256, so the division gives the sample's own
        // values back at full volume.
        std::vector<int> v;
        for (int b = 0; b < blocks; ++b) {
            Block k = mix();
            for (int i = 0; i < kSoundBlockFrames; ++i) v.push_back(k.left(i) / 256);
        }
        return v;
    }
    // Counts the values that aren't zero. As no frame of a ramp is 0, at full volume this is the
    // number of frames played.
    static int sounding(const std::vector<int>& v)
    {
        int n = 0;
        for (int x : v) n += x != 0;
        return n;
    }
    SamplePlayer* player;
    Counts counts;
};

TEST_F(SamplePlayerTest, RepeatsThreeTimes)
{
    use(ramp(1000));
    // The arguments are repeat count, start time, left and right volume, and rate. Zeros mean
    // start now, with the player's own volume and rate.
    SamplePlayer_play(player, 3, 0, 0, 0, 0);
    EXPECT_TRUE(SamplePlayer_isPlaying(player));
    // 14 blocks are 3584 frames, enough for the 3000 due and the silence after them.
    std::vector<int> out = play(14);
    EXPECT_EQ(sounding(out), 3000);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[999], 1000);
    // The second pass begins at output 1000, in the middle of a block, with no gap after the
    // first.
    EXPECT_EQ(out[1000], 1);
    EXPECT_EQ(out[2999], 1000);
    // The loop callback runs between passes, so three passes give two calls; the end of the last
    // one is reported as the finish.
    EXPECT_EQ(counts.loops, 2);
    EXPECT_EQ(counts.finishes, 1);
    EXPECT_FALSE(SamplePlayer_isPlaying(player));
}

TEST_F(SamplePlayerTest, BackAndForth)
{
    use(ramp(100));
    // A repeat count of -1 plays back and forth without end.
    SamplePlayer_play(player, -1, 0, 0, 0, 0);
    std::vector<int> out = play(2);
    EXPECT_EQ(out[99], 100);
    EXPECT_EQ(out[100], 100) << "turns around at the end it reached";
    EXPECT_EQ(out[199], 1);
    EXPECT_EQ(out[200], 1);
    EXPECT_EQ(out[299], 100);
    // A turn comes every 100 frames, at 100, 200, 300, 400 and 500, so five fall within the 512
    // frames mixed.
    EXPECT_EQ(counts.loops, 5);
    EXPECT_EQ(counts.finishes, 0) << "forever";
    EXPECT_EQ(sounding(out), 512);
}

TEST_F(SamplePlayerTest, BackwardsFromTheLastFrame)
{
    use(ramp(300));
    SamplePlayer_play(player, 1, 0, 0, 0, -1.0f);
    std::vector<int> out = play(2);
    // A negative rate starts from the last frame. From frame 0 a backward play would end at once.
    EXPECT_EQ(out[0], 300);
    EXPECT_EQ(out[299], 1);
    EXPECT_EQ(sounding(out), 300);
    EXPECT_EQ(counts.finishes, 1);
}

TEST_F(SamplePlayerTest, ScheduledStart)
{
    use(ramp(5000));
    // 1000 is 3 * 256 + 232, so the start falls inside the fourth block and the player must leave
    // that block's first 232 frames silent.
    SamplePlayer_play(player, 1, SoundLib_getCurrentFrame() + 1000, 0, 0, 0);
    EXPECT_FALSE(SamplePlayer_isPlaying(player));
    std::vector<int> out = play(8);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[1000], 1);
    EXPECT_EQ(out[1001], 2);
    EXPECT_EQ(player->phase, 0);
    // 2048 frames were mixed and 1000 of them were silence, so the 5000-frame sample is still
    // sounding.
    EXPECT_TRUE(SamplePlayer_isPlaying(player));
}

TEST_F(SamplePlayerTest, PlayVolumesLastOneplay)
{
    use(ramp(300));
    SamplePlayer_play(player, 1, 0, 0.5f, 0.5f, 0);
    SamplePlayer_setVolume(player, 0.25f, 0.25f);  // applies when this play ends
    std::vector<int> out = play(1);
    // Frame 199 holds 200, and half volume makes that 100. The 0.25 set meanwhile has not touched
    // this play.
    EXPECT_EQ(out[199], 100);
    EXPECT_FLOAT_EQ(player->source.leftVolume, 0.5f);
    // The 300 frames run out in this second block, and the waiting volume takes over then.
    play(1);
    EXPECT_FLOAT_EQ(player->source.leftVolume, 0.25f);
    SamplePlayer_play(player, 1, 0, 0, 0, 0);
    out = play(1);
    // Zero volumes in the play call leave the player's own 0.25 in force: 200 * 0.25 = 50.
    EXPECT_EQ(out[199], 50);
}

TEST_F(SamplePlayerTest, StopFadesOutOnceAndFinishesOnce)
{
    use(ramp(10000));
    SamplePlayer_play(player, 1, 0, 0, 0, 0);
    play(1);
    SamplePlayer_stop(player);
    // The finish is reported by the stop call itself, before the fade has been mixed.
    EXPECT_EQ(counts.finishes, 1);
    // The fade takes one block and goes on from where the sound was: frame 256 holds 257, so the
    // first value is still above 200.
    std::vector<int> fade = play(1);
    EXPECT_GT(fade[0], 200) << "fading from full volume";
    EXPECT_LT(fade[255], 10);
    EXPECT_EQ(sounding(play(1)), 0);
    SamplePlayer_stop(player);
    EXPECT_EQ(counts.finishes, 1);
    EXPECT_EQ(sounding(play(1)), 0) << "stopping again does nothing";
}

TEST_F(SamplePlayerTest, PauseAndResumeKeepThePosition)
{
    use(ramp(10000));
    SamplePlayer_play(player, 1, 0, 0, 0, 0);
    play(1);
    SamplePlayer_setPaused(player, 1);
    std::vector<int> out = play(1);
    EXPECT_LT(out[255], 600);
    // Read after the block that fades out, as that block may still move the position. From here on
    // it must stand still until the player resumes.
    int at = SamplePlayer_getOffset(player);
    EXPECT_EQ(sounding(play(2)), 0);
    EXPECT_EQ(SamplePlayer_getOffset(player), at);
    SamplePlayer_setPaused(player, 0);
    out = play(1);
    EXPECT_LT(out[0], 20) << "fading in";
    // The block's last output is frame at + 255, which holds at + 256. The tolerance covers a fade
    // that is not quite complete.
    EXPECT_NEAR(out[255], at + 256, 4) << "the frames that followed, nearly at full volume";
    // The next block continues with frame at + 256, so no frame was lost or repeated across the
    // pause.
    EXPECT_EQ(play(1)[0], at + 257);
    EXPECT_TRUE(SoundSource_isPlaying(&player->source));
}

TEST_F(SamplePlayerTest, PendingRangeIsUsedOnce)
{
    use(ramp(1000));
    SamplePlayer_setPlayRange(player, 100, 200);
    SamplePlayer_play(player, 1, 0, 0, 0, 0);
    std::vector<int> out = play(1);
    // The end is exclusive: frames 100 to 199 hold 101 to 200, which makes 100 frames.
    EXPECT_EQ(out[0], 101);
    EXPECT_EQ(out[99], 200);
    EXPECT_EQ(sounding(out), 100);
    // No new range is set, so this play covers the whole sample again.
    SamplePlayer_play(player, 1, 0, 0, 0, 0);
    out = play(4);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(sounding(out), 1000);
}

TEST_F(SamplePlayerTest, RangesPastTheSampleAreCut)
{
    use(ramp(100));
    // The end is cut to 100, which leaves frames 50 to 99.
    SamplePlayer_setPlayRange(player, 50, 100000);
    SamplePlayer_setOffset(player, 90);
    // A repeat count of 0 loops forever. The offset set before the play is kept, so the first
    // output is frame 90, value 91.
    SamplePlayer_play(player, 0, 0, 0, 0, -1.0f);
    std::vector<int> out = play(1);
    EXPECT_EQ(out[0], 91);
    // 40 frames further back is frame 50, the range's first. The next output wraps to frame 99.
    EXPECT_EQ(out[40], 51);
    EXPECT_EQ(out[41], 100) << "a backward loop restarts at the range's last frame";
}

TEST_F(SamplePlayerTest, EmptyRangeLoopingForeverEnds)
{
    use(ramp(100));
    SamplePlayer_setPlayRange(player, 60, 60);
    SamplePlayer_play(player, 0, 0, 0, 0, 0);
    play(1);  // would spin forever inside the block
    EXPECT_FALSE(SamplePlayer_isPlaying(player));
}

TEST_F(SamplePlayerTest, LessThanAFrameIsNotPlayed)
{
    AudioSample* s = (AudioSample*)vx_malloc(AudioSample_sizeForDataLength(2));
    // A stereo 16-bit frame needs 4 bytes, so 2 bytes make a length of zero frames.
    AudioSample_init(s, 2, kFormat16bitStereo, 44100);  // half a stereo frame
    use(s);
    SamplePlayer_play(player, 1, 0, 0, 0, -3.0f);
    EXPECT_EQ(sounding(play(1)), 0);
    EXPECT_FALSE(SamplePlayer_isPlaying(player));
}

TEST_F(SamplePlayerTest, RateAndStep)
{
    use(ramp(1000, kFormat16bitMono, 22050));
    SamplePlayer_play(player, 1, 0, 0, 0, 0);
    play(1);
    // The step is source frames per output frame in 16.16 fixed point: 22050 / 44100 * 65536 =
    // 32768.
    EXPECT_EQ(player->step, 32768);
    // The rate stays 1.0, since the sample's own sample rate goes into the step and not into the
    // player's rate.
    EXPECT_EQ(SamplePlayer_getRate(player), 1.0f);
    EXPECT_EQ(SamplePlayer_getLength(player), 1000);
}

TEST_F(SamplePlayerTest, NullsAndMissingSamplesAreReported)
{
    // No sample has been set, so the play must not start. The calls with a null player below only
    // have to return.
    SamplePlayer_play(player, 1, 0, 0, 0, 0);
    EXPECT_FALSE(SamplePlayer_isPlaying(player));
    SamplePlayer_setSample(nullptr, nullptr);
    SamplePlayer_play(nullptr, 1, 0, 0, 0, 0);
    EXPECT_EQ(SamplePlayer_getOffset(player), 0);
    EXPECT_EQ(SamplePlayer_getLength(player), 0);
}

// An ADPCM sample of n blocks of 256 bytes and its decoded samples.
struct Compressed {
    std::string data;
    std::vector<int16_t> pcm;
};

// Makes valid block headers with pseudo-random nibbles behind them, and decodes the whole in one
// go as the reference for the player's piecewise decoding.
Compressed compressed(int blocks, bool stereo)
{
    Compressed c;
    c.data = le16(256);
    uint8_t seed = 3;
    for (int b = 0; b < blocks; ++b) {
        // Each block starts from its own first sample, so a block that is skipped or taken twice
        // shows up in the output.
        c.data += le16(b * 50) + le16(30);
        if (stereo) c.data += le16(-b * 50) + le16(30);
        while ((c.data.size() - 2) % 256 != 0) c.data.push_back((char)(seed = (uint8_t)(seed * 29 + 11)));
    }
    IMAADPCMDecoder d;
    IMAADPCM_initDecoder(&d, (const uint8_t*)c.data.data(), (int)c.data.size(), stereo);
    // Room for the most a block can give: 505 samples in mono, 2 * 249 = 498 in stereo. The
    // decoder returns the bytes it wrote, and the vector is then cut to half that number.
    c.pcm.resize((size_t)blocks * 520);
    int n = IMAADPCM_decode(&d, c.pcm.data(), (int)c.pcm.size() * 2);
    c.pcm.resize((size_t)n / 2);
    return c;
}

TEST_F(SamplePlayerTest, CompressedSamplesDecodeAhead)
{
    Compressed c = compressed(8, false);
    AudioSample* s = (AudioSample*)vx_malloc(AudioSample_sizeForDataLength((uint32_t)c.data.size()));
    AudioSample_init(s, (uint32_t)c.data.size(), kFormatADPCMMono, 44100);
    uint8_t* p;
    AudioSample_getData(s, &p, nullptr, nullptr, nullptr);
    memcpy(p, c.data.data(), c.data.size());
    use(s);
    ASSERT_NE(player->adpcm, nullptr);
    EXPECT_EQ(player->adpcm->capacity, 512);
    SamplePlayer_play(player, 1, 0, 0, 0, 0);
    std::vector<int> out = play(2);
    // A block decodes to 505 samples, so the 512 compared here also cross into the second one.
    for (int i = 0; i < 512; ++i) ASSERT_EQ(out[i], c.pcm[i]) << i;
    SamplePlayer_stop(player);
    // Lets the fade of the stopped play run out, so that it doesn't mix into the next one.
    play(1);
    SamplePlayer_play(player, 1, 0, 0, 0, 2.0f);
    EXPECT_EQ(player->adpcm->capacity, 513) << "a block at rate 2 needs 513 samples";
    out = play(1);
    // At rate 2 each output moves on two samples, so output 1 is sample 2 and output 100 is sample
    // 200.
    EXPECT_EQ(out[1], c.pcm[2]);
    EXPECT_EQ(out[100], c.pcm[200]);
    // A jump lands on the asked frame, not on its block's start.
    SamplePlayer_setOffset(player, 1000);
    SamplePlayer_setRate(player, 1.0f);
    // The step is written directly so that one output is one sample from the very next block.
    player->step = 0x10000;
    out = play(1);
    // The second block holds samples 505 to 1009, so frame 1000 lies 495 samples into it and the
    // decoder has to run through those first. Sample 1010 is the first of the third block.
    EXPECT_EQ(out[0], c.pcm[1000]);
    EXPECT_EQ(out[10], c.pcm[1010]);
    // Backwards: silent, the state is kept.
    player->step = -0x10000;
    EXPECT_EQ(sounding(play(1)), 0);
    // 1000 plus the 256 frames of the forward block; the silent one did not move it.
    EXPECT_EQ(SamplePlayer_getOffset(player), 1256);
}

}  // namespace
