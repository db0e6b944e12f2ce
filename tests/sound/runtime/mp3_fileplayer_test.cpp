// The file player's MP3 input: files behind an ID3v2 tag, streams fed by a
// read callback (alignment on the first header, rate switches, a channel
// change, a full buffer), and the video stream's frame feed. The PCM that
// reaches the ring is compared with the decoder's own whole-stream decode.
#include <gtest/gtest.h>

#include "foundation/RingBuffer.h"
#include "harness/runtime_harness.h"
#include "sound/mp3_support.h"
#include "sound/FilePlayer.h"
#include "sound/fileplayer_internal.h"
#include "sound/sound_test_support.h"

using namespace sndtest;

namespace {

// Feeds the player from a string through the read callback's signature. `at` is the read position
// and moves only forward, so one object serves one pass over its bytes.
struct MemoryStream {
    std::string bytes;
    size_t at = 0;
    // Gives at most what is left, so the last read may be short and each later one returns 0, the
    // end of the stream. A null buffer skips: the position advances by n but nothing is copied.
    static int read(uint8_t* buffer, int count, void* u)
    {
        MemoryStream* m = (MemoryStream*)u;
        int n = (int)std::min<size_t>((size_t)count, m->bytes.size() - m->at);
        if (buffer && n > 0) memcpy(buffer, m->bytes.data() + m->at, (size_t)n);
        m->at += (size_t)n;
        return n;
    }
};

// Takes the samples out as it copies them, so the ring is empty afterwards. The byte count is
// halved for the vector's size and doubled again for the read.
std::vector<int16_t> ringContents(FilePlayer* p)
{
    std::vector<int16_t> v((size_t)RingBuffer_getBytesAvailable(&p->buffer) / 2);
    RingBuffer_read(&p->buffer, v.data(), (int32_t)v.size() * 2);
    return v;
}

// Needs external tools to make and decode its MP3 files, so without them each test is skipped
// rather than failed.
class MP3FilePlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns before the player is allocated. TearDown still runs after a skipped
        // SetUp, which is why `player` starts as null and is checked there.
        if (!mp3test::haveTools()) GTEST_SKIP() << "lame, sox or mpg123 missing";
        player = (FilePlayer*)vx_malloc(sizeof(FilePlayer));
        FilePlayer_init(player);
    }
    void TearDown() override
    {
        if (player) {
            FilePlayer_stop(player);
            SoundSource_release(&player->source);
        }
        SoundLib_reset();
    }
    // Decodes frames into the ring until the source ends or the ring is full.
    void drain()
    {
        // Only -1 (source ended) and -15 (ring full) stop the loop, other results are tried again.
        // The bound of 2000 calls keeps a decoder that returns neither from hanging the test.
        for (int i = 0; i < 2000; ++i) {
            int r = FilePlayer_decodeMP3Frame(player);
            if (r == -1 || r == -15) break;
        }
    }
    vxh::Runtime rt;
    vxh::TempDir dir;
    FilePlayer* player = nullptr;
};

TEST_F(MP3FilePlayerTest, AFileBehindAnID3TagPlaysFromItsFirstFrame)
{
    std::string mp3 = mp3test::encode(dir.path(), 44100, 2, "-b 128", "sine 440", 1.0);
    ASSERT_FALSE(mp3.empty());
    // Tag size bytes 00 00 02 01: 257 bytes, holding a false frame sync.
    std::string tag = std::string("ID3\x03\x00\x00", 6) + std::string("\x00\x00\x02\x01", 4);
    // ID3v2 sizes carry 7 bits per byte, so 02 01 means 2 * 128 + 1 = 257; read as plain bytes it
    // would be 513 and skip into the audio. The size leaves out the tag's own 10-byte header. The
    // explicit lengths above keep the zero bytes in the strings.
    std::string body(257, 'x');
    // FF FB looks like an MP3 frame header. A search for the first sync that didn't skip the tag
    // would stop here, inside the filler.
    body[100] = (char)0xFF;
    body[101] = (char)0xFB;
    sndtool::writeFile(rt.diskRoot() + "/Games/Test.vxx/tagged.mp3", tag + body + mp3);
    ASSERT_EQ(FilePlayer_load(player, "tagged"), 1);
    ASSERT_EQ(FilePlayer_open(player), 1);
    EXPECT_EQ(player->sampleRate, 44100u);
    EXPECT_EQ(player->format, 3);
    // The reference decode gets the audio without the tag, so a match below shows that the tag
    // added and removed nothing.
    mp3test::Decoded whole = mp3test::decodeAll(mp3);
    double truth = (double)whole.pcm.size() * 2;
    EXPECT_NEAR((double)player->dataLength, truth, truth * 0.05) << "length estimated from the bit rate";
    // Thirty seconds of room for a one-second clip, so drain() stops at the end of the file and
    // not at a full ring.
    ASSERT_EQ(FilePlayer_setBufferLength(player, 30.0f, 0), 1);
    drain();
    std::vector<int16_t> got = ringContents(player);
    ASSERT_EQ(got.size(), whole.pcm.size()) << "every frame, the first one included";
    EXPECT_TRUE(got == whole.pcm);

    // Seeking half-way restarts near the middle, frame-aligned, and decodes on.
    FilePlayer_seekMP3(player, (int)player->dataLength / 2);
    // The position is in bytes of decoded PCM, like dataLength. A stereo 16-bit frame has 4 bytes,
    // so a position off that grid would swap or split channels.
    int at = FilePlayer_getMP3DataPosition(player);
    EXPECT_NEAR(at, (double)player->dataLength / 2, player->dataLength * 0.05);
    EXPECT_EQ(at % 4, 0);
    drain();
    // ringContents() emptied the ring before the seek, so these bytes all come from after it.
    // About half the clip is due; a third leaves room for the estimated length.
    EXPECT_GT(RingBuffer_getBytesAvailable(&player->buffer), (int)truth / 3);
}

TEST_F(MP3FilePlayerTest, AFilePlaysThroughTheMixerToItsEnd)
{
    std::string mp3 = mp3test::encode(dir.path(), 44100, 1, "-b 64", "sine 440", 0.5);
    sndtool::writeFile(rt.diskRoot() + "/Games/Test.vxx/tone.mp3", mp3);
    int finishes = 0;
    // A lambda without captures converts to the plain function pointer, so the counter travels as
    // the user pointer.
    SoundSource_setFinishCallback(&player->source, [](SoundSource*, void* u) { ++*(int*)u; }, &finishes);
    ASSERT_EQ(FilePlayer_load(player, "tone"), 1);
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    int sounding = 0, blocks = 0;
    // The ring is refilled before each block is mixed, so the player has data to read. 2000 blocks
    // are over 11 seconds, far more than the half-second clip needs.
    while (FilePlayer_isPlaying(player) && blocks < 2000) {
        SoundLib_fillFilePlayerBuffers();
        Block k = mix();
        for (int i = 0; i < kSoundBlockFrames; ++i) sounding += k.left(i) != 0;
        ++blocks;
    }
    EXPECT_FALSE(FilePlayer_isPlaying(player));
    EXPECT_EQ(finishes, 1);
    EXPECT_NEAR(sounding, 22050, 22050 * 0.1) << "about half a second of the tone";
}

TEST_F(MP3FilePlayerTest, AStreamAlignsOnItsFirstHeaderAndSwitchesRateWhereTheNewPCMStarts)
{
    // The -t switch leaves out LAME's info frame, so the stream holds audio frames only and b's
    // first frame follows a's last directly.
    std::string a = mp3test::encode(dir.path(), 44100, 2, "-b 128 -t", "sine 440", 0.3);
    std::string b = mp3test::encode(dir.path(), 32000, 2, "-b 96 -t", "sine 660", 0.3);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    MemoryStream s;
    s.bytes = std::string("\x01\x02\x03\x04\x05", 5) + a + b;  // the first header at offset 5
    FilePlayer_setStreamSource(player, MemoryStream::read, &s, 44100 * 5);
    EXPECT_TRUE(player->playerFlags & kFilePlayerMP3Header);
    EXPECT_EQ(player->sampleRate, 44100u);
    drain();
    mp3test::Decoded da = mp3test::decodeAll(a), db = mp3test::decodeAll(b);
    // The switch is a byte position in the ring's stream of PCM, so the sample count of the first
    // part is doubled.
    int bytesA = (int)da.pcm.size() * 2;
    EXPECT_EQ(player->pendingRateSwitch, bytesA) << "the switch sits where the 32 kHz PCM begins";
    EXPECT_EQ(player->mp3StreamRate, 32000u);
    EXPECT_EQ(player->sampleRate, 44100u) << "the buffered audio keeps its rate";
    // Each part is timed at its own rate: stereo samples / 2 gives frames, then 44100 or 32000
    // frames a second. One rate for all of it would give a wrong time.
    float expect = (float)(da.pcm.size() / 2) / 44100.0f + (float)(db.pcm.size() / 2) / 32000.0f;
    EXPECT_NEAR(FilePlayer_getBufferedTime(player), expect, 1e-4);
    int32_t step44 = player->step;
    // Play through the mixer until the 44.1 kHz part has gone.
    ASSERT_EQ(FilePlayer_play(player, 1), 1);
    int blocks = 0;
    // A negative pendingRateSwitch means that no switch is waiting. Nothing refills the ring here,
    // because drain() has already decoded both parts.
    while (player->pendingRateSwitch >= 0 && blocks < 400) {
        Block k = mix();
        ++blocks;
        (void)k;
    }
    EXPECT_EQ(player->pendingRateSwitch, -1);
    EXPECT_EQ(player->sampleRate, 32000u);
    EXPECT_NE(player->step, step44);
    // At least, not exactly: the mixer works in blocks and may have read some 32 kHz data by the
    // time the loop sees the switch.
    EXPECT_GE(RingBuffer_getReadTotal(&player->buffer), bytesA) << "the old rate ran to its last byte";
}

TEST_F(MP3FilePlayerTest, AFullBufferAndAChannelChangeWait)
{
    std::string a = mp3test::encode(dir.path(), 44100, 2, "-b 128 -t", "sine 440", 0.5);
    std::string mono = mp3test::encode(dir.path(), 44100, 1, "-b 64 -t", "sine 440", 0.2);
    MemoryStream s;
    s.bytes = a + mono;
    FilePlayer_setStreamSource(player, MemoryStream::read, &s, 4410);  // 0.1 s: under 4 frames
    int r = 0;
    // An MP3 frame decodes to 1152 * 4 = 4608 bytes and 4410 stereo frames take 17640. Three
    // decoded frames use 13824 and leave 3816, too little for a fourth.
    for (int i = 0; i < 100 && r != -15; ++i) r = FilePlayer_decodeMP3Frame(player);
    EXPECT_EQ(r, -15);
    EXPECT_LT(RingBuffer_getFreeSpace(&player->buffer), 4608);
    EXPECT_EQ(FilePlayer_decodeMP3Frame(player), -15) << "the frame waits for room";
    // Room again: the stereo frames go on, then the mono one is refused.
    bool refused = false;
    // Clearing the ring on each pass makes room for one more frame. Half a second is about 20 MP3
    // frames, so 200 passes reach the mono part, which gives -14.
    for (int i = 0; i < 200 && !refused; ++i) {
        RingBuffer_clear(&player->buffer);
        refused = FilePlayer_decodeMP3Frame(player) == -14;
    }
    EXPECT_TRUE(refused);
}

TEST_F(MP3FilePlayerTest, TheVideoStreamFeedsOneFrameAtATime)
{
    std::string a = mp3test::encode(dir.path(), 44100, 2, "-b 128 -t", "sine 440", 0.5);
    FilePlayer_setBufferLength(player, 5.0f, 0);
    // No file is opened and no stream header read up front here, so the test sets format and rate
    // by hand.
    player->format = 3;
    FilePlayer_setSampleRate(player, 44100);
    player->playerFlags |= kFilePlayerFedByOwner | kFilePlayerStopOnUnderrun;
    RingBuffer ring;
    RingBuffer_init(&ring);
    ASSERT_EQ(RingBuffer_setSize(&ring, 1 << 16, 1), 1);
    RingBuffer_write(&ring, a.data(), (int32_t)a.size());
    // The result is the frame's length in microseconds: 1152 / 44100 s = 0.026122 s.
    EXPECT_EQ(FilePlayer_setVideoStreamSource(player, &ring, (int)a.size()), 26122) << "1152 frames at 44.1 kHz";
    EXPECT_EQ(player->streamRead, nullptr) << "the callback is cleared after each frame";
    // With 0 as the last argument the call still produces a frame.
    EXPECT_EQ(FilePlayer_setVideoStreamSource(player, &ring, 0), 26122);
    RingBuffer empty;
    RingBuffer_init(&empty);
    // A new player, since the first one has already been fed MP3 data. TearDown knows only
    // `player`, so this one is released by hand.
    FilePlayer* fresh = (FilePlayer*)vx_malloc(sizeof(FilePlayer));
    FilePlayer_init(fresh);
    EXPECT_EQ(FilePlayer_setVideoStreamSource(fresh, &empty, 0), -13) << "no MP3 data in the first bytes";
    SoundSource_release(&fresh->source);
    RingBuffer_deinit(&ring);
}

}  // namespace
