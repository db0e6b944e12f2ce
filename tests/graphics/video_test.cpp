// The video player against the pictures its files were made from: every
// route (forward, one step back over a combined frame, backward over
// deltas, jumps) must leave exactly frame n's picture, and bad files fail
// with their texts without writing outside the picture.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/allocator.h"
#include "graphics/LCDBitmap.h"
#include "graphics/LCDVideoPlayer.h"
#include "harness/foundation_harness.h"
#include "video_builder.h"
#include "video_memfile.h"

namespace {

using videogen::Bytes;

Bytes randomPicture(const videogen::Video& v, std::mt19937& rng)
{
    // Whole bytes are random, including the spare bits past the width: 21 pixels take 3 bytes and
    // leave 3 bits over. The fixture's shows() compares those bits as well, so the player has to
    // keep them.
    Bytes p((size_t)v.rowLength() * v.height);
    for (uint8_t& b : p) b = (uint8_t)rng();
    return p;
}

// A video whose pictures change a little from frame to frame.
videogen::Video makeVideo(int w, int h, const std::vector<int>& types, unsigned seed)
{
    videogen::Video v;
    v.width = w;
    v.height = h;
    // The same seed and types give the same video again, so a failing layout can be rebuilt.
    std::mt19937 rng(seed);
    Bytes pic = randomPicture(v, rng);
    for (int t : types) {
        // Flips up to three single bits before each frame, the first included, so a delta is
        // mostly zeros. The empty check keeps the modulo from dividing by zero for a picture
        // without bytes.
        for (int k = 0; k < 3 && !pic.empty(); k++) pic[rng() % pic.size()] ^= (uint8_t)(1u << (rng() % 8));
        // The empty third field means the frame is encoded from its picture. A test that needs
        // faulty data fills raw instead, and those bytes are written as they are.
        v.frames.push_back({ t, pic, {} });
    }
    return v;
}

// Holds one open video over the in-memory backend. The backend's Scope is the first member, so it
// outlives the others, and TearDown runs while it is still installed.
class VideoTest : public ::testing::Test {
protected:
    memfile::Scope files;
    LCDVideoPlayer* player = nullptr;
    FileHandle* file = nullptr;
    videogen::Video video;

    void TearDown() override
    {
        // Closing the player also closes the file it was opened on, so the file is closed here
        // just when opening gave no player. The player's own memory is freed separately after the
        // close.
        if (player) {
            LCDVideoPlayer_close(player);
            vx_free(player);
        } else if (file) {
            vx_fileClose(file);
        }
        EXPECT_EQ(memfile::openCount(), 0);
    }

    LCDVideoPlayer* openBytes(const Bytes& bytes)
    {
        memfile::files()["/v.vxv"] = videogen::asString(bytes);
        file = memfile::openRaw("/v.vxv", kFileReadBundle);
        // On success the player takes over the file; on failure it returns null and the file stays
        // with the fixture.
        player = LCDVideoPlayer_openFile(file);
        return player;
    }

    LCDVideoPlayer* open(const videogen::Video& v)
    {
        // Kept because shows() looks up the expected pictures in it. A test that calls openBytes
        // directly leaves this at its default and cannot use shows().
        video = v;
        return openBytes(videogen::fileBytes(v));
    }

    // The context's first rowLength bytes of each row against frame n.
    ::testing::AssertionResult shows(int n)
    {
        LCDBitmap* ctx = player->context;
        if (!ctx) return ::testing::AssertionFailure() << "no context";
        const Bytes& want = video.frames[(size_t)n].picture;
        int rl = video.rowLength();
        for (int y = 0; y < video.height; y++)
            if (memcmp(LCDBitmap_rowPtr(ctx, y), want.data() + (size_t)y * rl, (size_t)rl) != 0)
                return ::testing::AssertionFailure() << "row " << y << " differs from frame " << n;
        return ::testing::AssertionSuccess();
    }

    // Start of frame i's data in the file.
    long frameStart(int i) const { return 32 + 4 * (long)player->frameCount + (long)LCDVideoPlayer_frameOffset(player, i); }
};

}  // namespace

TEST_F(VideoTest, OpensAnyFourBytesAfterTheMagicAndReadsTheHeader)
{
    videogen::Video v = makeVideo(20, 3, { 1, 2 }, 1);
    v.rate = 12.5f;
    v.headerWord = 0xBEEF;
    Bytes b = videogen::fileBytes(v);
    // Overwrites bytes 12 to 15, which the builder leaves zero. Opening must not depend on them.
    memcpy(b.data() + 12, "\x01\x02\x03\x04", 4);
    ASSERT_NE(openBytes(b), nullptr);
    EXPECT_EQ(player->frameCount, 2);
    EXPECT_EQ(player->headerWord, 0xBEEF);
    EXPECT_EQ(player->frameRate, 12.5f);
    EXPECT_EQ(player->width, 20);
    EXPECT_EQ(player->height, 3);
    EXPECT_EQ(player->currentFrame, -1);
    EXPECT_EQ(player->context, nullptr);
    EXPECT_EQ(player->file, file);
}

TEST_F(VideoTest, BadHeadersAndTablesGiveNullAndLeaveTheFileOpen)
{
    videogen::Video v = makeVideo(16, 2, { 1, 2, 3 }, 2);
    Bytes good = videogen::fileBytes(v);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    Bytes b = good; b[8] = 'X'; cases.push_back({ "product word", b });
    b = good; memcpy(b.data() + 8, " VIX", 4); cases.push_back({ "kind", b });
    cases.push_back({ "short magic", Bytes(good.begin(), good.begin() + 10) });
    // The full header is 28 bytes, and here the table for 3 frames takes 16 more, up to 44.
    // Cutting at 10, 25 and 36 therefore ends the file inside the magic, the header and the table.
    cases.push_back({ "short header", Bytes(good.begin(), good.begin() + 25) });
    cases.push_back({ "short table", Bytes(good.begin(), good.begin() + 36) });
    // Entry 1 starts at 28 + 4. An entry holds the offset above two type bits, so adding 400 << 2
    // moves the offset past entry 2's and leaves the type as it was.
    b = good; { uint32_t e; memcpy(&e, b.data() + 32, 4); e += 400u << 2; memcpy(b.data() + 32, &e, 4); }
    cases.push_back({ "offsets fall", b });
    // The last table entry holds the end of the data, not a frame. This value puts that end far
    // beyond the few bytes the file has.
    b = good; { uint32_t e = 0xFFFFFFFCu; memcpy(b.data() + 28 + 4 * 3, &e, 4); }
    cases.push_back({ "end past the file", b });
    cases.push_back({ "last frame cut", Bytes(good.begin(), good.end() - 1) });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memfile::files()["/v.vxv"] = videogen::asString(c.bytes);
        FileHandle* f = memfile::openRaw("/v.vxv", kFileReadBundle);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(LCDVideoPlayer_openFile(f), nullptr);
        // The refused file must still be open, since closing it is left to the caller.
        EXPECT_EQ(memfile::openCount(), 1);
        vx_fileClose(f);
    }
    EXPECT_EQ(LCDVideoPlayer_openFile(nullptr), nullptr);
}

// Every route against the pictures: a seeded walk of renders in all directions.
TEST_F(VideoTest, EveryRouteShowsTheRequestedPicture)
{
    const std::vector<std::vector<int>> layouts = {
        { 1, 2, 2, 2, 2, 2, 2 },
        { 1, 2, 3, 2, 2, 3, 2, 1, 2, 3 },
        { 3, 2, 2, 3, 3, 2, 3 },
        { 1, 3, 3, 3, 3 },
        { 1, 2, 2, 1, 2, 2, 1, 2, 3 },  // ends in a combined frame
    };
    std::mt19937 rng(11);
    for (size_t l = 0; l < layouts.size(); l++) {
        SCOPED_TRACE(testing::Message() << "layout " << l);
        // The previous player has to be closed before the next open, which replaces the player
        // pointer and the bytes its file handle reads from.
        if (player) { LCDVideoPlayer_close(player); vx_free(player); player = nullptr; }
        ASSERT_NE(open(makeVideo(21, 5, layouts[l], (unsigned)l)), nullptr);
        int count = (int)layouts[l].size();
        for (int step = 0; step < 120; step++) {
            int n = (int)(rng() % (unsigned)count);
            // Noted before the call, which changes currentFrame, so a failure names the step that
            // caused it.
            int from = player->currentFrame;
            ASSERT_EQ(LCDVideoPlayer_renderFrame(player, n), 1) << from << " -> " << n << ": " << player->errorText;
            ASSERT_EQ(player->currentFrame, n);
            ASSERT_TRUE(shows(n)) << from << " -> " << n;
        }
        // A sweep down and up again.
        for (int n = count - 1; n >= 0; n--) ASSERT_TRUE(LCDVideoPlayer_renderFrame(player, n) && shows(n));
        for (int n = 0; n < count; n++) ASSERT_TRUE(LCDVideoPlayer_renderFrame(player, n) && shows(n));
    }
}

TEST_F(VideoTest, RenderingTheShownFrameReadsNothing)
{
    ASSERT_NE(open(makeVideo(16, 4, { 1, 2, 2 }, 3)), nullptr);
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 1), 1);
    // Forgets the reads of the first render, so what is left in the log belongs to the second one.
    memfile::readLog().clear();
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 1), 1);
    EXPECT_TRUE(memfile::readLog().empty());
    EXPECT_NE(player->context->flags & kBitmapDrawnInto, 0);
}

TEST_F(VideoTest, StepsReadOnlyTheStreamsTheyNeed)
{
    ASSERT_NE(open(makeVideo(40, 30, { 1, 2, 3, 2, 2, 2 }, 4)), nullptr);
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 1), 1);  // key 0, then delta 1
    EXPECT_TRUE(shows(1));

    // One step forward over a delta: only frame 1..2's bytes.
    memfile::readLog().clear();
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 2), 1);  // combined: its key part
    // Reads are judged by where they start: from the beginning of frame 2 up to, but not
    // including, frame 3.
    for (auto& r : memfile::readLog()) {
        EXPECT_GE(r.first, frameStart(2));
        EXPECT_LT(r.first, frameStart(3));
    }
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 3), 1);
    memfile::readLog().clear();
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 2), 1);  // back over delta 3: no combined at c, so route
    EXPECT_TRUE(shows(2));

    // One step back from a combined frame reads only its difference part.
    memfile::readLog().clear();
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 1), 1);
    EXPECT_TRUE(shows(1));
    uint8_t k[2];
    const std::string& f = memfile::files()["/v.vxv"];
    memcpy(k, f.data() + frameStart(2), 2);
    // A combined frame is a two-byte key length, low byte first, then the key stream, then the
    // difference. With bytes 0x10 0x01 the key is 272 long and the difference starts 274 bytes
    // into the frame.
    long diffStart = frameStart(2) + 2 + (k[0] | k[1] << 8);
    ASSERT_FALSE(memfile::readLog().empty());
    for (auto& r : memfile::readLog()) {
        // The length itself has to be read to find the difference, so that one read is allowed. A
        // read starting inside the key stream fails the test.
        bool keyLength = r.first == frameStart(2) && r.second == 2;
        EXPECT_TRUE(keyLength || (r.first >= diffStart && r.first < frameStart(3))) << r.first;
    }

    // 5 -> 3 costs the same either way (combined 2, then delta 3): forward.
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 5), 1);
    memfile::readLog().clear();
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 3), 1);
    EXPECT_TRUE(shows(3));
    // Undoing 5 and 4 would also take two streams, but both lie at or after frame 4's start. Reads
    // confined to frames 2 and 3 show that the forward route won the tie.
    for (auto& r : memfile::readLog()) EXPECT_GE(r.first, frameStart(2));
    for (auto& r : memfile::readLog()) EXPECT_LT(r.first, frameStart(4));
}

TEST_F(VideoTest, BackwardAcrossDeltasUndoesThemOneByOne)
{
    ASSERT_NE(open(makeVideo(32, 8, { 1, 2, 2, 2, 2, 2, 2 }, 13)), nullptr);
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 6), 1);
    memfile::readLog().clear();
    // A delta is the XOR of two neighbouring pictures, so applying it again takes it back. Two of
    // these are fewer than key 0 and four deltas, and reads from frame 5 on show which route was
    // used.
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 4), 1);  // undoes 6, then 5
    EXPECT_TRUE(shows(4));
    ASSERT_FALSE(memfile::readLog().empty());
    for (auto& r : memfile::readLog()) EXPECT_GE(r.first, frameStart(5));
}

TEST_F(VideoTest, ForwardFromAKeyDecodesKeyThenDeltas)
{
    ASSERT_NE(open(makeVideo(16, 3, { 1, 2, 2, 2, 1, 2, 2 }, 5)), nullptr);
    memfile::readLog().clear();
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 6), 1);
    EXPECT_TRUE(shows(6));
    for (auto& r : memfile::readLog()) EXPECT_GE(r.first, frameStart(4));  // from key 4
    // Undoing cannot carry the picture back past frame 4: a key holds a whole picture and no
    // difference from frame 3.
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 2), 1);                   // back to key 0 and on
    EXPECT_TRUE(shows(2));
}

TEST_F(VideoTest, ContextRules)
{
    ASSERT_NE(open(makeVideo(16, 4, { 1, 2 }, 6)), nullptr);
    EXPECT_EQ(LCDVideoPlayer_setContext(nullptr, nullptr), 1);
    LCDBitmap* narrow = LCDBitmap_new(15, 4, 0);
    EXPECT_EQ(LCDVideoPlayer_setContext(player, narrow), 0);
    EXPECT_STREQ(player->errorText, "LCDVideoPlayer_setContext: context size != video size");
    LCDBitmap* shortOne = LCDBitmap_new(16, 3, 0);
    EXPECT_EQ(LCDVideoPlayer_setContext(player, shortOne), 0);

    LCDBitmap* own = LCDVideoPlayer_getContext(player);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(player->ownsContext, 1);
    EXPECT_EQ(LCDVideoPlayer_getContext(player), own);
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 1), 1);
    EXPECT_EQ(LCDVideoPlayer_setContext(player, own), 1);  // the current one: no change
    EXPECT_EQ(player->currentFrame, 1);

    // A wider-row bitmap of the same size: rows land at its own stride.
    LCDBitmap* wide = LCDBitmap_newWithData(nullptr, nullptr, 16, 4, 8);
    // After this call own points to freed memory and must not be used. The new bitmap holds no
    // frame yet, which is why currentFrame goes back to -1.
    ASSERT_EQ(LCDVideoPlayer_setContext(player, wide), 1);  // frees the owned one
    EXPECT_EQ(player->ownsContext, 0);
    EXPECT_EQ(player->currentFrame, -1);
    ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 1), 1);
    EXPECT_TRUE(shows(1));
    for (int y = 0; y < 4; y++)
        for (int x = 2; x < 8; x++) EXPECT_EQ(LCDBitmap_rowPtr(wide, y)[x], 0);

    vxh::LogCapture log;
    EXPECT_EQ(LCDVideoPlayer_getContext(nullptr), nullptr);
    EXPECT_TRUE(log.contains(4, "LCDVideoPlayer_getContext: non-NULL value required for argument 'p'"));
    vx_reader none = { nullptr, nullptr, nullptr };
    EXPECT_EQ(LCDVideoPlayer_drawFrame(nullptr, 1, 0, &none), 0);
    EXPECT_TRUE(log.contains(4, "LCDVideoPlayer_drawFrame: non-NULL value required for argument 'player'"));
    LCDVideoPlayer_close(player);  // does not free a context it does not own
    vx_free(player);
    // Closed and freed by hand because the context outlives the player here. Clearing both
    // pointers keeps TearDown from closing them a second time.
    player = nullptr;
    file = nullptr;
    LCDBitmap_free(wide);
    LCDBitmap_free(narrow);
    LCDBitmap_free(shortOne);
}

TEST_F(VideoTest, RangeAndEmptyFrames)
{
    ASSERT_NE(open(makeVideo(16, 2, { 1, 0, 2 }, 7)), nullptr);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(nullptr, 0), 0);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, -1), 0);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 3), 0);
    EXPECT_EQ(LCDVideoPlayer_decodeFrame(player, 3, 0), 0);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 0), 1);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 1), 0);  // no frame: cannot be rendered
    // The failed request also gives up frame 0, which was shown before it.
    EXPECT_EQ(player->currentFrame, -1);
}

// Frames whose bytes are wrong, each with its text.
TEST_F(VideoTest, BadFramesFailWithTheirTexts)
{
    videogen::Video base = makeVideo(24, 6, { 1 }, 8);
    Bytes pic = base.frames[0].picture;
    Bytes z = videogen::deflateBytes(pic);
    Bytes big(pic.size() * 3, 0x5A);  // three pictures' worth
    // Inflates to 54 bytes while the picture has room for 18, which has to stop the decoder before
    // it writes past the end.
    Bytes zBig = videogen::deflateBytes(big);
    Bytes trailing = z; trailing.insert(trailing.end(), { 1, 2, 3, 4 });
    Bytes trailingFar = z; trailingFar.resize(z.size() + 2000, 7);  // past the first 512-byte piece
    // Takes off the four checksum bytes that end a zlib stream and two more, so the input runs out
    // before the stream is complete.
    Bytes cut(z.begin(), z.end() - 6);
    Bytes corrupt = z; corrupt[0] ^= 0xFF;
    Bytes dict = { 0x78, 0xBB, 0, 0, 0, 1, 3, 0 };  // FDICT set
    Bytes combinedShort = { 5 };
    // The length bytes say 0x7FFF, or 32767, far more than the frame holds, so the difference part
    // cannot be located.
    Bytes combinedBadK(z.size() + 2);
    combinedBadK[0] = 0xFF;
    combinedBadK[1] = 0x7F;
    std::copy(z.begin(), z.end(), combinedBadK.begin() + 2);
    struct Case {
        const char* name;
        int type;
        Bytes raw;
        const char* text;
    };
    const Case cases[] = {
        { "stream ends early", 1, trailing, "LCDVideoPlayer_nextFrame: unexpected Z_STREAM_END" },
        { "stream ends a piece early", 1, trailingFar, "LCDVideoPlayer_nextFrame: unexpected Z_STREAM_END" },
        { "stream cut", 1, cut, "LCDVideoPlayer_nextFrame: unexpected end of compressed data" },
        { "corrupt", 1, corrupt, "LCDVideoPlayer_nextFrame: inflate() failed (data error)" },
        { "dictionary", 2, dict, "LCDVideoPlayer_nextFrame: inflate() failed (data error)" },
        { "past the picture", 1, zBig, "LCDVideoPlayer_nextFrame: frame data past the end of the picture" },
        { "delta past the picture", 2, zBig, "LCDVideoPlayer_nextFrame: frame data past the end of the picture" },
        { "no key length", 3, combinedShort, "LCDVideoPlayer_nextFrame: IDFrame offset read failed" },
        { "key length past the frame", 3, combinedBadK, "LCDVideoPlayer_nextFrame: IDFrame offset read failed" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (player) { LCDVideoPlayer_close(player); vx_free(player); player = nullptr; }
        videogen::Video v = base;
        v.frames.push_back({ c.type, pic, c.raw });
        ASSERT_NE(open(v), nullptr);
        LCDBitmap* ctx = LCDVideoPlayer_getContext(player);
        // A good frame is shown first, so the -1 checked below comes from the failure and is not
        // the starting value.
        ASSERT_EQ(LCDVideoPlayer_renderFrame(player, 0), 1);
        EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 1), 0);
        EXPECT_STREQ(player->errorText, c.text);
        EXPECT_EQ(player->currentFrame, -1);  // the picture is no longer known
        EXPECT_EQ(player->context, ctx);
    }
}

TEST_F(VideoTest, AFailedRenderIsNotReportedAsShownNextTime)
{
    videogen::Video v = makeVideo(16, 2, { 1, 1 }, 9);
    // A valid zlib header followed by a block type that deflate does not define, so the failure
    // comes while the data is being decoded.
    v.frames[1].raw = { 0x78, 0x9C, 0xFF, 0xFF };
    ASSERT_NE(open(v), nullptr);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 1), 0);
    // Had the first failure left currentFrame at 1, the shortcut for a frame already shown would
    // answer 1 here.
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 1), 0);  // tried again, fails again
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 0), 1);
    EXPECT_TRUE(shows(0));
}

TEST_F(VideoTest, AFileThatShrinksAfterOpenFailsTheRead)
{
    ASSERT_NE(open(makeVideo(64, 40, { 1, 2 }, 10)), nullptr);
    std::string& bytes = memfile::files()["/v.vxv"];
    // The open handle reads from this same string, so the cut takes effect at once. Frame 0 stays
    // whole and frame 1 keeps 3 bytes, which makes a later read come back empty.
    bytes.resize((size_t)frameStart(1) + 3);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 0), 1);
    EXPECT_EQ(LCDVideoPlayer_renderFrame(player, 1), 0);
    EXPECT_STREQ(player->errorText, "LCDVideoPlayer_nextFrame: read returned 0");
}

TEST_F(VideoTest, LargePicturesDrainThroughTheOutputBuffer)
{
    // 400 x 240: 12000 bytes a picture, three 4096-byte output pieces.
    ASSERT_NE(open(makeVideo(400, 240, { 1, 2, 3, 2 }, 12)), nullptr);
    // The order takes in a start without a picture, a return to the key, a jump forward, one step
    // back over combined frame 2 and a last run forward.
    for (int n : { 3, 0, 2, 1, 3 }) {
        ASSERT_EQ(LCDVideoPlayer_renderFrame(player, n), 1) << player->errorText;
        EXPECT_TRUE(shows(n));
    }
}

TEST_F(VideoTest, NewPlayerStartsEmpty)
{
    LCDVideoPlayer p;
    // Filled with a pattern that is not zero, so a field the constructor leaves unset would show
    // up in the checks.
    memset(&p, 0xAB, sizeof p);
    ASSERT_EQ(newLCDVideoPlayer(&p), 1);
    EXPECT_EQ(p.currentFrame, -1);
    EXPECT_EQ(p.frameCount, 0);
    EXPECT_EQ(p.context, nullptr);
    EXPECT_NE(p.stream, nullptr);
    // The player is a local variable, so it is closed but not handed to vx_free. Closing null must
    // do no harm.
    LCDVideoPlayer_close(&p);
    LCDVideoPlayer_close(nullptr);
}
