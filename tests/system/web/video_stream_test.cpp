// The video stream's parser and update on the game thread: pieces of any
// size give the same result, invalid headers and time marks reset, the
// pause mark stops a call, a late update skips to the latest due key frame,
// a frame that fails to decode does not shift the next one, an audio frame
// the player cannot take yet is offered again whole, data chunks reach the
// callback, and a file source keeps what the parser could not take.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "foundation/platform.h"
#include "graphics/LCDBitmap.h"
#include "harness/runtime_harness.h"
#include "harness/video_stream_builder.h"
#include "sound/FilePlayer.h"
#include "sound/SoundLib.h"
#include "system/web/video_stream.h"

using vstream::Bytes;
using vstream::Stream;

namespace {

// The steady clock the tests control: it moves only when a test calls advance, so due times do not
// depend on how fast the machine runs.
std::atomic<uint64_t> fakeMicros{0};
uint64_t fakeClock() { return fakeMicros.load(); }

class VideoStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform_setSteadyClockSource(fakeClock);
        fakeMicros = 5000000;
        platform_setCurrentTimeMilliseconds(1000);
    }
    // Runs before the fixture's members are destroyed, so the streams are freed while rt still
    // exists. The fake clock is removed here too, or it would stay installed for later tests.
    void TearDown() override
    {
        for (LCDVideoStream* s : streams) videoStream_free(s);
        platform_setSteadyClockSource(nullptr);
        SoundLib_reset();
    }
    // The fixture keeps each stream and frees it in TearDown, so a test must not free one itself.
    LCDVideoStream* make()
    {
        LCDVideoStream* s = videoStream_new();
        streams.push_back(s);
        return s;
    }
    void advance(int ms) { fakeMicros += (uint64_t)ms * 1000; }
    vxh::Runtime rt;
    std::vector<LCDVideoStream*> streams;
};

// Copies kRowBytes from each row and steps by the bitmap's own rowbytes, so any padding at the end
// of a row stays out of comparisons with vstream::picture.
Bytes shown(LCDVideoStream* s)
{
    LCDBitmap* b = LCDVideoPlayer_getContext(videoStream_getVideoPlayer(s));
    Bytes out;
    for (int y = 0; y < vstream::kRows; ++y) {
        const uint8_t* row = LCDBitmap_getPixelPlane(b) + (size_t)y * b->rowbytes;
        out.insert(out.end(), row, row + vstream::kRowBytes);
    }
    return out;
}

// Suits only input the parser can take in full, since a short count fails at once. The last piece
// may be smaller than the others. A failed ASSERT leaves this helper but not the test that called
// it.
void feedInPieces(LCDVideoStream* s, const Bytes& b, size_t piece)
{
    for (size_t at = 0; at < b.size();) {
        size_t n = std::min(piece, b.size() - at);
        int took = videoStream_parse(s, b.data() + at, (int)n);
        ASSERT_EQ(took, (int)n) << "at " << at;
        at += n;
    }
}

// What the parser left in the record, for comparing two streams.
std::string record(LCDVideoStream* s)
{
    std::string r = std::to_string(s->state) + "/" + std::to_string(s->bytesRead) + "/" +
                    std::to_string(s->mediaTime) + "/" + std::to_string(s->bufferedFrames) + "/" +
                    std::to_string(RingBuffer_getBytesAvailable(&s->bytes)) + ":";
    // Walks the buffered frames from the oldest, wrapping at the end of the slot array. The read
    // index itself is left out of the text, so two streams compare by content and not by where it
    // lies in the ring.
    for (int i = s->readIndex, n = 0; n < s->bufferedFrames; i = (i + 1) % kVideoStreamFrameSlots, ++n)
        r += std::to_string(s->frames[i].dueTime) + "," + std::to_string(s->frames[i].word) + ";";
    return r;
}

}  // namespace

TEST_F(VideoStreamTest, OneByteAtATimeEqualsAllAtOnce)
{
    Bytes p0 = vstream::picture(0), p1 = vstream::picture(1), p2 = vstream::picture(2), p3 = vstream::picture(3);
    Stream st;
    st.raw({ 1, 2, 3 }).timeMark(0).audio().key(p0).audio().delta(p1, p0).audio().delta(p2, p1).audio().delta(p3, p2).end();
    LCDVideoStream* whole = make();
    LCDVideoStream* bytewise = make();
    ASSERT_EQ(videoStream_parse(whole, st.bytes.data(), (int)st.bytes.size()), (int)st.bytes.size());
    feedInPieces(bytewise, st.bytes, 1);
    EXPECT_EQ(record(whole), record(bytewise));
    EXPECT_EQ(whole->bufferedFrames, 4);
    EXPECT_EQ(whole->mediaTime, 4 * vstream::kAudioFrameMicros);
    // Each audio frame gives 1152 samples of 4 bytes, so four frames leave 18432 bytes. A frame
    // decoded again after a partial parse would raise the sum.
    EXPECT_EQ(RingBuffer_getBytesAvailable(&whole->filePlayer->buffer), 4 * 1152 * 4)
        << "every audio frame decoded once";

    // Due at the end of the audio before each frame: 26, 52, 78, 104 ms.
    const Bytes* expect[] = { &p0, &p1, &p3 };
    // The clock reaches 30, 60 and 120 ms. The last step passes both 78 and 104 ms, so p2 is never
    // seen, yet it must still be decoded because p3 is a delta against it.
    int steps[] = { 30, 30, 60 };
    for (int i = 0; i < 3; ++i) {
        advance(steps[i]);
        videoStream_update(whole);
        videoStream_update(bytewise);
        EXPECT_TRUE(shown(whole) == *expect[i]) << "step " << i;
        EXPECT_TRUE(shown(bytewise) == *expect[i]) << "step " << i;
    }
    EXPECT_EQ(whole->bufferedFrames, 0);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&whole->bytes), 0) << "every payload taken";
    EXPECT_STREQ(whole->videoPlayer.errorText, "");
}

TEST_F(VideoStreamTest, ParserCases)
{
    Bytes key = vstream::deflated(vstream::picture(0));
    struct Case {
        const char* name;
        Stream stream;
        // The pause mark case expects a 4-byte header, the payload and the 4-byte mark; the frame
        // after the mark is left for a later call.
        int consumed;      // -1: all
        int buffered;
        // Microseconds, while time marks are given in milliseconds: a mark of 1000 gives 1000000.
        // A reset brings it back to 0.
        uint32_t media;
    } cases[] = {
        { "garbage before the first 0xFF is skipped", Stream().raw({ 0, 9, 0xFE }).frame(1, key).end(), -1, 1, 0 },
        { "an invalid header resets and parsing goes on",
          Stream().frame(1, key).header(0x12, 0x3456).frame(1, key).end(), -1, 1, 0 },
        { "a payload not followed by 0xFF resets", Stream().frame(1, key).raw({ 0x00 }).frame(1, key).end(), -1, 1, 0 },
        { "a time mark of 1000 ms", Stream().timeMark(1000).frame(1, key).end(), -1, 1, 1000000 },
        { "a time mark of 1001 ms resets", Stream().timeMark(500).frame(1, key).timeMark(1001), -1, 0, 0 },
        { "the pause mark ends the call", Stream().frame(1, key).pauseMark().frame(1, key).end(),
          4 + (int)key.size() + 4, 1, 0 },
        { "audio, then a frame due at its end", Stream().audio().frame(2, key).end(), -1, 1, vstream::kAudioFrameMicros },
        { "a free-format audio header resets", Stream().frame(1, key).raw({ 0xFF, 0xFB, 0x00, 0x00 }), -1, 0, 0 },
    };
    for (Case& c : cases) {
        // A new stream for each case, so that state left by one cannot change the next.
        LCDVideoStream* s = make();
        int n = (int)c.stream.bytes.size();
        EXPECT_EQ(videoStream_parse(s, c.stream.bytes.data(), n), c.consumed < 0 ? n : c.consumed) << c.name;
        EXPECT_EQ(s->bufferedFrames, c.buffered) << c.name;
        EXPECT_EQ(s->mediaTime, c.media) << c.name;
        // Every case uses the same payload, so the ring must hold exactly one copy for each
        // buffered frame. This shows that a reset drops the payload bytes along with the frames.
        EXPECT_EQ(RingBuffer_getBytesAvailable(&s->bytes), c.buffered * (int)key.size()) << c.name;
        // The count covers all consumed bytes, skipped garbage included, and a reset does not set
        // it back.
        EXPECT_EQ(videoStream_getBytesRead(s), (uint32_t)(c.consumed < 0 ? n : c.consumed)) << c.name;
    }
}

// Time marks add up, so the six frames are due at 0, 0, 10, 20, 30 and 530 ms. At 100 ms the first
// five are due, and p[3] at 20 ms is the latest key frame among them.
TEST_F(VideoStreamTest, ALateUpdateSkipsToTheLatestDueKeyFrameAndCountsWhatItSkipped)
{
    Bytes p[5];
    for (int i = 0; i < 5; ++i) p[i] = vstream::picture(i);
    Stream st;
    // The skipped frames cannot be decoded: drawing one would leave an error.
    st.timeMark(0).key(p[0]).frame(2, vstream::brokenPayload()).timeMark(10).frame(2, vstream::brokenPayload())
        .timeMark(10).key(p[3]).timeMark(10).delta(p[4], p[3]).timeMark(500).key(p[0]).end();
    LCDVideoStream* s = make();
    ASSERT_EQ(videoStream_parse(s, st.bytes.data(), (int)st.bytes.size()), (int)st.bytes.size());
    ASSERT_EQ(s->bufferedFrames, 6);
    int before = s->videoPlayer.currentFrame;
    advance(100);
    videoStream_update(s);
    EXPECT_STREQ(s->videoPlayer.errorText, "") << "frames before the key frame were not decoded";
    EXPECT_TRUE(shown(s) == p[4]);
    // Three frames skipped plus two decoded: the frame number counts both, so it stays in step
    // with the stream.
    EXPECT_EQ(s->videoPlayer.currentFrame, before + 5);
    EXPECT_EQ(s->bufferedFrames, 1) << "the frame due at 530 ms waits";
}

// The frames are due at 0, 10 and 20 ms and the updates come at 1, 11 and 21 ms, so each update
// meets exactly one new frame. The third is a key frame and needs nothing from the broken one.
TEST_F(VideoStreamTest, AFrameThatFailsToDecodeStillAdvancesPastItsPayload)
{
    Bytes p0 = vstream::picture(0), p2 = vstream::picture(2);
    Stream st;
    st.timeMark(0).key(p0).timeMark(10).frame(2, vstream::brokenPayload()).timeMark(10).key(p2).end();
    LCDVideoStream* s = make();
    ASSERT_EQ(videoStream_parse(s, st.bytes.data(), (int)st.bytes.size()), (int)st.bytes.size());
    advance(1);
    videoStream_update(s);
    EXPECT_TRUE(shown(s) == p0);
    advance(10);
    videoStream_update(s);
    EXPECT_NE(std::string(s->videoPlayer.errorText), "");
    // Cleared by hand so that the next check can only see an error raised by the third update.
    s->videoPlayer.errorText[0] = 0;
    advance(10);
    videoStream_update(s);
    EXPECT_STREQ(s->videoPlayer.errorText, "");
    EXPECT_TRUE(shown(s) == p2) << "the next frame's payload began where it should";
    EXPECT_EQ(RingBuffer_getBytesAvailable(&s->bytes), 0);
}

TEST_F(VideoStreamTest, AnAudioFrameThePlayerCannotTakeYetIsOfferedAgainWhole)
{
    Stream all;
    for (int i = 0; i < 7; ++i) all.audio();
    all.end();
    LCDVideoStream* s = make();
    // The first frame, with the 0xFF after it that hands it over.
    ASSERT_EQ(videoStream_parse(s, all.bytes.data(), 418), 418);
    ASSERT_EQ(s->mediaTime, vstream::kAudioFrameMicros);
    FilePlayer* fp = videoStream_getFilePlayer(s);
    // Set after the first frame has been decoded, so that the later frames meet a player with
    // little room.
    FilePlayer_setBufferLength(fp, 0.05f, 0);  // room for one frame of PCM
    FilePlayer_stop(fp);
    int pcm = 0, offered = 418, calls = 0;
    const int total = (int)all.bytes.size();
    // Each round offers only the bytes not yet taken, then drains the player to make room. The
    // limit of 100 calls ends the loop if the parser stops taking input.
    while (offered < total && calls < 100) {
        offered += videoStream_parse(s, all.bytes.data() + offered, total - offered);
        ++calls;
        int n = RingBuffer_getBytesAvailable(&fp->buffer);
        pcm += n;
        RingBuffer_advanceRead(&fp->buffer, n);
    }
    // A call without new input still offers the player the frame the stream is holding.
    videoStream_parse(s, nullptr, 0);  // the last frame, refused at the end of the loop
    pcm += RingBuffer_getBytesAvailable(&fp->buffer);
    EXPECT_GT(calls, 2) << "the player's buffer was full in between";
    EXPECT_EQ(offered, total);
    EXPECT_EQ(s->mediaTime, 7 * vstream::kAudioFrameMicros) << "no frame lost or decoded twice";
    // The sum starts after the first frame was parsed, so it covers the other six: 6 * 1152 * 4 =
    // 27648 bytes.
    EXPECT_EQ(pcm, 6 * 1152 * 4);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&s->bytes), 0) << "audio frames leave the ring";
}

TEST_F(VideoStreamTest, WithAFullFrameRingNothingIsConsumedAndTheUpdateStartsTheAudio)
{
    Stream st;
    for (int i = 0; i < 130; ++i) st.data("x");
    st.end();
    LCDVideoStream* s = make();
    int n = (int)st.bytes.size();
    int took = videoStream_parse(s, st.bytes.data(), n);
    // Each chunk is a 4-byte header and one payload byte, and counts as complete only once the
    // 0xFF after it is seen: 127 * 5 + 1 = 636.
    EXPECT_EQ(took, 127 * 5 + 1) << "up to the 0xFF that completes the 127th";
    // Zero here means full, not finished: the caller must keep the rest and offer it again after
    // an update has freed slots.
    EXPECT_EQ(videoStream_parse(s, st.bytes.data() + took, n - took), 0);
    EXPECT_EQ(s->bufferedFrames, 127);
    // Parsing alone does not start the player; the update below does.
    EXPECT_FALSE(FilePlayer_isPlaying(s->filePlayer));
    videoStream_update(s);  // due at 0: all of them go
    EXPECT_TRUE(FilePlayer_isPlaying(s->filePlayer));
    EXPECT_EQ(s->bufferedFrames, 0);
}

TEST_F(VideoStreamTest, DataChunksReachTheCallbackInOrderWithTheirBytes)
{
    Stream st;
    st.timeMark(0).data("first").key(vstream::picture(1)).timeMark(20).data("second").end();
    LCDVideoStream* s = make();
    std::vector<std::string> got;
    // The lambda captures nothing, so it can serve as a plain function pointer; the result vector
    // travels as the userdata instead.
    videoStream_setDataCallback(s, [](LCDVideoStream* stream, RingBuffer* view, int length) {
        std::string text((size_t)length, '\0');
        RingBuffer_read(view, text.data(), length);
        ((std::vector<std::string>*)videoStream_getDataUserdata(stream))->push_back(text);
    }, &got);
    ASSERT_EQ(videoStream_parse(s, st.bytes.data(), (int)st.bytes.size()), (int)st.bytes.size());
    // At 5 ms the first chunk and the picture are due, both at 0. The second chunk is due at 20 ms
    // and must wait for the update at 25 ms.
    advance(5);
    videoStream_update(s);
    EXPECT_EQ(got, (std::vector<std::string>{ "first" }));
    EXPECT_TRUE(shown(s) == vstream::picture(1));
    advance(20);
    videoStream_update(s);
    EXPECT_EQ(got, (std::vector<std::string>{ "first", "second" }));
}

TEST_F(VideoStreamTest, AFileSourceKeepsWhatTheParserCouldNotTake)
{
    std::vector<Bytes> pics;
    Stream st;
    st.timeMark(0);
    for (int i = 0; i < 12; ++i) {
        pics.push_back(vstream::picture(i));
        // Puts picture i at i * 10 ms. The mark after the last picture also supplies the 0xFF that
        // completes its payload.
        st.key(pics.back()).timeMark(10);
    }
    std::string path = rt.diskRoot() + "/Games/Test.vxx/clip.vvs";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(path, std::ios::binary).write((const char*)st.bytes.data(), (std::streamsize)st.bytes.size());
    FileHandle* f = vx_fileOpen("clip.vvs", kFileReadBundle);
    ASSERT_NE(f, nullptr);
    LCDVideoStream* s = make();
    // A ring of a few frames: the file is read ahead of the parser.
    videoStream_setBufferSize(s, 3 * (int)vstream::deflated(pics[0]).size() + 2100, 0);
    videoStream_setFile(s, f);
    size_t next = 0;
    // Steps of 5 ms against pictures 10 ms apart let each one be seen before the next is due. The
    // last is due at 110 ms, well within the 200 rounds.
    for (int frame = 0; frame < 200 && next < pics.size(); ++frame) {
        advance(5);
        videoStream_update(s);
        // The sign is tested before the cast, since a negative number would turn into a huge
        // size_t. If a picture were skipped, the frame number would pass next and never match
        // again, and the count after the loop would fall short.
        if (s->videoPlayer.currentFrame >= 0 && (size_t)s->videoPlayer.currentFrame == next) {
            EXPECT_TRUE(shown(s) == pics[next]) << next;
            ++next;
        }
    }
    EXPECT_EQ(next, pics.size()) << "every frame was shown";
    EXPECT_EQ(videoStream_getBytesRead(s), (uint32_t)st.bytes.size());
    vx_fileClose(f);
}
