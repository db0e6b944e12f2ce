// The recording GIF writer and the recorder, read back by the naive decoder
// twin: header bytes, frame areas, LZW round trips (with the table restart),
// built-in palettes, every failed write reported, and the recorder's delays,
// merging, idle timing and one-bit frames.
#include "window/GifRecorder.h"
#include "window/GifWriter.h"
#include "gif_decoder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace {

// Directory for the files of one test, removed when the test ends. File() only builds a path and
// creates nothing.
struct TempDir {
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/vx-gif-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string File(const char* name) const { return path + "/" + name; }
};

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the frames (indices) through the writer and returns the file's bytes.
std::vector<uint8_t> WriteFrames(const std::string& path, int w, int h, int depth, int background,
                                 const std::vector<std::vector<uint8_t>>& frames, uint8_t* palette = nullptr,
                                 int loop = 0)
{
    // A null palette selects the writer's built-in colours, which BuiltInPalettes checks.
    GifWriter* g = gif_create(path.c_str(), uint16_t(w), uint16_t(h), palette, depth, background, loop);
    EXPECT_NE(g, nullptr);
    if (!g)
        return {};
    for (const auto& f : frames) {
        // The caller fills the writer's own buffer before each gif_add_frame, so every frame must
        // hold exactly w x h indices.
        std::copy(f.begin(), f.end(), gif_frameBuffer(g));
        EXPECT_EQ(gif_add_frame(g, 4), 0);
    }
    // The close comes before the read, so that the bytes include the trailer.
    EXPECT_EQ(gif_close(g), 0);
    return ReadAll(path);
}

// Repeatable random indices from 0 to values - 1. With values = 1 the picture is a single colour.
std::vector<uint8_t> Noise(int w, int h, int values, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> f(size_t(w) * size_t(h));
    for (auto& p : f)
        p = uint8_t(rng() % unsigned(values));
    return f;
}

// An RGB image of two colours: light where the pattern says so.
std::vector<uint8_t> Rgb(int w, int h, const std::vector<uint8_t>& light, bool device = false)
{
    // device picks the display's dark and light tones instead of pure black and white. Both pairs
    // must lead the recorder to the same bits.
    const uint8_t dark[3] = {uint8_t(device ? 50 : 0), uint8_t(device ? 47 : 0), uint8_t(device ? 41 : 0)};
    const uint8_t lit[3] = {uint8_t(device ? 215 : 255), uint8_t(device ? 212 : 255), uint8_t(device ? 204 : 255)};
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < light.size(); ++i)
        std::copy(light[i] ? lit : dark, (light[i] ? lit : dark) + 3, rgb.begin() + long(i * 3));
    return rgb;
}

} // namespace

// Compares the start of a file byte for byte, since the decoder alone would accept other layouts
// that are just as valid.
TEST(GifWriter, HeaderLoopExtensionAndTrailerBytes)
{
    TempDir dir;
    uint8_t palette[6] = {1, 2, 3, 250, 251, 252};
    const auto bytes = WriteFrames(dir.File("a.gif"), 5, 3, 1, -1, {std::vector<uint8_t>(15, 1)}, palette);
    // Packed byte 0xF0 announces a two-colour table, and background -1 is stored as 0xFF. After
    // the six palette bytes come the loop block with count 0, the graphic control with delay 4 and
    // transparent index 0xFF, and the full 5 by 3 area. The final 2 is the code size: one-bit
    // pictures still use 2, the smallest the format allows.
    const uint8_t head[] = {'G', 'I', 'F', '8', '9', 'a', 5, 0, 3, 0, 0xF0, 0xFF, 0, 1, 2, 3, 250, 251, 252,
                            0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,
                            0x21, 0xF9, 0x04, 0x05, 4, 0, 0xFF, 0, ',', 0, 0, 0, 0, 5, 0, 3, 0, 0, 2};
    ASSERT_GT(bytes.size(), sizeof head);
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), bytes.begin()));
    EXPECT_EQ(bytes.back(), ';');

    // A loop count out of range writes no extension.
    for (int loop : {-1, 65536}) {
        const auto none = WriteFrames(dir.File("b.gif"), 5, 3, 1, -1, {std::vector<uint8_t>(15, 0)}, palette, loop);
        EXPECT_EQ(gifcheck::Decode(none).loop, -1) << loop;
        // Offset 19 is the first byte after the 13 header bytes and the 6 palette bytes, so the
        // graphic control must follow the palette directly.
        EXPECT_EQ(none[19], 0x21);
        EXPECT_EQ(none[20], 0xF9) << loop;
    }
    const auto forty = WriteFrames(dir.File("c.gif"), 5, 3, 1, -1, {std::vector<uint8_t>(15, 0)}, palette, 40);
    EXPECT_EQ(gifcheck::Decode(forty).loop, 40);
}

// Where the last code of a frame makes a reader widen its codes, the end
// code must come at the wider width (an 11 by 6 blank frame is one such).
TEST(GifWriter, TheEndCodeComesAtTheReadersWidth)
{
    TempDir dir;
    int checked = 0;
    for (int w = 1; w <= 40; ++w)
        for (int h = 1; h <= 8; ++h) {
            // 40 widths, 8 heights and these two background modes make the 640 files counted
            // below. Blank frames of so many sizes end at many different fill levels of the string
            // table, including those where the width has just grown.
            for (int background : {-1, 0}) {
                const auto bytes =
                    WriteFrames(dir.File("e.gif"), w, h, 1, background, {std::vector<uint8_t>(size_t(w * h), 0)});
                const auto file = gifcheck::Decode(bytes);
                // An end code written at the wrong width is misread, and Decode then fails on the
                // code, the pixel count or the data that follows.
                ASSERT_TRUE(file.ok) << w << "x" << h << " background " << background << ": " << file.error;
                ++checked;
            }
        }
    EXPECT_EQ(checked, 640);
}

// Four frames a, b, b, a cover the cases of a first frame, a change, no change and a change back.
TEST(GifWriter, LaterFramesCoverOnlyTheChangedRectangle)
{
    TempDir dir;
    const int w = 40, h = 30;
    std::vector<uint8_t> a(size_t(w * h), 0), b = a;
    b[size_t(7 * w + 11)] = 1;  // (11, 7)
    b[size_t(20 * w + 3)] = 1;  // (3, 20)
    b[size_t(12 * w + 25)] = 1; // (25, 12)
    const auto file = gifcheck::Decode(WriteFrames(dir.File("d.gif"), w, h, 1, -1, {a, b, b, a}));
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_EQ(file.frames.size(), 4u);
    auto area = [](const gifcheck::Frame& f) { return std::vector<int>{f.left, f.top, f.width, f.height}; };
    EXPECT_EQ(area(file.frames[0]), (std::vector<int>{0, 0, w, h}));
    // The smallest rectangle around the three points: x from 3 to 25 gives width 23, y from 7 to
    // 20 gives height 14.
    EXPECT_EQ(area(file.frames[1]), (std::vector<int>{3, 7, 23, 14}));
    EXPECT_EQ(area(file.frames[2]), (std::vector<int>{0, 0, 1, 1})); // no change: 1 by 1 carries the delay
    EXPECT_EQ(area(file.frames[3]), (std::vector<int>{3, 7, 23, 14}));
    // The canvas is compared as a whole, so pixels outside the written area must have survived
    // from the frame before.
    EXPECT_EQ(file.frames[1].canvas, b);
    EXPECT_EQ(file.frames[3].canvas, a);
    for (const auto& f : file.frames) {
        EXPECT_EQ(f.delay, 4);
        // 0x05 is disposal 1, keep the picture, plus the flag for a transparent index.
        EXPECT_EQ(f.flags, 0x05);
        EXPECT_EQ(f.transparent, 0xFF);
    }
}

// With a background index given, a frame is cut down to what differs from that index, not from the
// frame before. Here all of b is index 2 except (5, 3), which leaves a 1 by 1 area.
TEST(GifWriter, BackgroundModeDiffsAgainstTheBackgroundIndex)
{
    TempDir dir;
    const int w = 16, h = 8;
    std::vector<uint8_t> a(size_t(w * h), 2), b = a;
    b[size_t(3 * w + 5)] = 1;
    const auto bytes = WriteFrames(dir.File("e.gif"), w, h, 2, 2, {a, b});
    const auto file = gifcheck::Decode(bytes);
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(file.background, 2);
    ASSERT_EQ(file.frames.size(), 2u);
    // 0x09 is disposal 2, restore to background, plus the transparent flag. The decoder doesn't
    // carry out disposal, so this test looks at flags and areas and not at the canvas.
    EXPECT_EQ(file.frames[1].flags, 0x09);
    EXPECT_EQ(file.frames[1].left, 5);
    EXPECT_EQ(file.frames[1].top, 3);
    EXPECT_EQ(file.frames[1].width, 1);
    EXPECT_EQ(file.frames[1].height, 1);
}

TEST(GifWriter, LzwRoundTripsAndRestartsAfter4096Codes)
{
    TempDir dir;
    // values is the number of different indices in the noise, which may be lower than depth
    // allows. restarts says whether the first frame is expected to fill the 4096-entry table and
    // so contain a clear code after the opening one.
    struct Case { int w, h, depth, values; unsigned seed; bool restarts; } cases[] = {
        {1, 1, 1, 2, 1, false},
        {7, 3, 1, 2, 2, false},
        {400, 240, 1, 2, 3, true},   // noise fills the table many times
        {255, 100, 2, 4, 4, true},
        {128, 128, 4, 16, 5, true},
        {100, 50, 8, 255, 6, true},  // 255 is the transparent index
        {400, 240, 1, 1, 7, false},  // one colour: long runs
    };
    for (const Case& c : cases) {
        // The second frame uses another seed, so the round trip also covers a frame coded against
        // an earlier one. In the one-colour case both frames are equal.
        std::vector<std::vector<uint8_t>> frames = {Noise(c.w, c.h, c.values, c.seed),
                                                    Noise(c.w, c.h, c.values, c.seed + 100)};
        const auto file = gifcheck::Decode(WriteFrames(dir.File("f.gif"), c.w, c.h, c.depth, -1, frames));
        ASSERT_TRUE(file.ok) << file.error << " " << c.w << "x" << c.h;
        ASSERT_EQ(file.frames.size(), 2u);
        EXPECT_EQ(file.frames[0].canvas, frames[0]) << c.w << "x" << c.h << " depth " << c.depth;
        EXPECT_EQ(file.frames[1].canvas, frames[1]) << c.w << "x" << c.h << " depth " << c.depth;
        EXPECT_EQ(file.frames[0].clearCodes > 0, c.restarts) << c.w << "x" << c.h;
        if (c.restarts) {
            // The table can only fill up at the widest code, 12 bits.
            EXPECT_EQ(file.frames[0].maxCodeWidth, 12);
            // After the restart the width must fall back to code size + 1: 3 bits for depth 1,
            // whose code size is raised to 2, 5 bits for depth 4 and 9 for depth 8.
            EXPECT_EQ(file.frames[0].widthAfterClear, (c.depth < 2 ? 2 : c.depth) + 1);
        }
    }
}

// The 256-colour table has 16 basic colours, a 6 x 6 x 6 cube and a grey ramp. Checking the ends
// of each part and one step along the cube catches a shifted or swapped order.
TEST(GifWriter, BuiltInPalettes)
{
    TempDir dir;
    const auto eight = gifcheck::Decode(WriteFrames(dir.File("g.gif"), 2, 2, 8, -1, {{0, 1, 2, 3}}));
    ASSERT_TRUE(eight.ok) << eight.error;
    ASSERT_EQ(eight.palette.size(), 768u);
    auto entry = [&](int i) {
        return std::vector<int>{eight.palette[size_t(3 * i)], eight.palette[size_t(3 * i + 1)],
                                eight.palette[size_t(3 * i + 2)]};
    };
    EXPECT_EQ(entry(1), (std::vector<int>{170, 0, 0}));
    EXPECT_EQ(entry(15), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(entry(16), (std::vector<int>{0, 0, 0}));      // the colour cube starts
    EXPECT_EQ(entry(17), (std::vector<int>{0, 0, 51}));     // blue innermost
    // The cube index is 16 + 36 x red + 6 x green + blue in steps of 51, so 52 is one step of red,
    // and the last cube entry is 16 + 215 = 231.
    EXPECT_EQ(entry(16 + 36), (std::vector<int>{51, 0, 0})); // red outermost
    EXPECT_EQ(entry(231), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(entry(232), (std::vector<int>{10, 10, 10}));
    EXPECT_EQ(entry(255), (std::vector<int>{244, 244, 244}));
    // The low three bits are 7, which stands for 256 entries.
    EXPECT_EQ(eight.packed, 0xF7);

    // A negative depth writes the built-in table and copies it out.
    uint8_t copy[12] = {};
    // Depth -2 means two bits, hence four entries and 12 bytes in copy. The same bytes must appear
    // in the file.
    const auto two = gifcheck::Decode(WriteFrames(dir.File("h.gif"), 2, 1, -2, -1, {{3, 1}}, copy));
    ASSERT_TRUE(two.ok) << two.error;
    const uint8_t expected[12] = {0, 0, 0, 170, 0, 0, 0, 170, 0, 170, 85, 0};
    EXPECT_TRUE(std::equal(copy, copy + 12, expected));
    EXPECT_TRUE(std::equal(two.palette.begin(), two.palette.end(), expected));
}

namespace {
long gWriteBudget = -1; // bytes the failing writer still accepts; -1 unlimited
// When set, FailingWrite accepts only about half of each request.
bool gShortWrites = false;
// Stands in for write() behind gif_setWriteFunction. It can shorten writes, fail after a set
// number of bytes, or do both; the bytes it accepts really go to the file.
ssize_t FailingWrite(int fd, const void* bytes, size_t count)
{
    // Rounding up keeps at least one byte in every call, so a writer that repeats the rest gets to
    // the end: 5 bytes go as 3, 1, 1.
    if (gShortWrites && count > 1)
        count = (count + 1) / 2;
    // The call that crosses the budget is cut short, and only the next one fails. With a budget of
    // 5, a 13-byte request writes 5 and the following one returns -1 with ENOSPC, as on a full
    // disk.
    if (gWriteBudget >= 0 && long(count) > gWriteBudget) {
        if (gWriteBudget == 0) {
            errno = ENOSPC;
            return -1;
        }
        count = size_t(gWriteBudget);
    }
    const ssize_t n = write(fd, bytes, count);
    // Only the bytes really written are taken off the budget.
    if (n > 0 && gWriteBudget >= 0)
        gWriteBudget -= n;
    return n;
}
// Installs FailingWrite for one scope. The destructor also resets both globals, so a test that
// stops early leaves nothing behind for the next one.
struct WriteHook {
    WriteHook() { gif_setWriteFunction(FailingWrite); }
    ~WriteHook()
    {
        gif_setWriteFunction(nullptr);
        gWriteBudget = -1;
        gShortWrites = false;
    }
};
} // namespace

TEST(GifWriter, EveryFailedWriteIsReportedAndShortWritesAreCompleted)
{
    TempDir dir;
    const std::vector<std::vector<uint8_t>> frames = {Noise(400, 240, 2, 9), Noise(400, 240, 2, 10)};
    // Written before the hook is installed, as the reference for the short writes and for the last
    // budget.
    const auto good = WriteFrames(dir.File("good.gif"), 400, 240, 1, -1, frames);
    // Ensures that the budget of 20000 below really cuts the file.
    ASSERT_GT(good.size(), 20000u);
    WriteHook hook;
    gShortWrites = true;
    EXPECT_EQ(WriteFrames(dir.File("short.gif"), 400, 240, 1, -1, frames), good);
    gShortWrites = false;
    // The file ends after `budget` bytes: create, a frame or the close reports it.
    for (long budget : {0L, 5L, 40L, 1000L, 20000L, long(good.size()) - 1}) {
        gWriteBudget = budget;
        GifWriter* g = gif_create(dir.File("cut.gif").c_str(), 400, 240, nullptr, 1, -1, 0);
        int failures = g ? 0 : 1;
        // The loop goes on after a failed frame, so the calls that follow an error, and gif_close
        // after them, are exercised as well. It is enough that one of the calls reports the
        // failure.
        for (size_t i = 0; g && i < frames.size(); ++i) {
            std::copy(frames[i].begin(), frames[i].end(), gif_frameBuffer(g));
            failures += gif_add_frame(g, 4) != 0;
        }
        if (g)
            failures += gif_close(g) != 0;
        EXPECT_GT(failures, 0) << "budget " << budget;
    }
    // Lifting the limit first makes the two null results below come from the missing directory and
    // from depth 9, not from the budget.
    gWriteBudget = -1;
    EXPECT_EQ(gif_create((dir.path + "/missing/x.gif").c_str(), 4, 4, nullptr, 1, -1, 0), nullptr);
    EXPECT_EQ(gif_create(dir.File("x.gif").c_str(), 4, 4, nullptr, 9, -1, 0), nullptr);
}

// Only neighbours merge: a, a, b, a becomes three frames with delays 4 + 4 = 8, 4 and 5, and the
// last a stays separate from the first.
TEST(GifRecorder, EqualFramesMergeAndDelaysAdd)
{
    TempDir dir;
    const int w = 20, h = 10;
    std::vector<uint8_t> a(size_t(w * h), 0), b = a;
    // Five pixels, x from 4 to 8 in row 6, which is the 5 by 1 area expected for the second frame.
    for (int x = 4; x < 9; ++x)
        b[size_t(6 * w + x)] = 1;
    GifRecorder rec;
    rec.AddFrame(Rgb(w, h, a).data(), w, h, 4);
    rec.AddFrame(Rgb(w, h, a).data(), w, h, 4);
    rec.AddFrame(Rgb(w, h, b).data(), w, h, 4);
    rec.AddFrame(Rgb(w, h, a).data(), w, h, 5);
    ASSERT_TRUE(rec.Save(dir.File("m.gif"), false));
    const auto file = gifcheck::Decode(ReadAll(dir.File("m.gif")));
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_EQ(file.frames.size(), 3u);
    EXPECT_EQ(file.frames[0].delay, 8);
    EXPECT_EQ(file.frames[1].delay, 4);
    EXPECT_EQ(file.frames[2].delay, 5);
    EXPECT_EQ(file.frames[1].left, 4);
    EXPECT_EQ(file.frames[1].top, 6);
    EXPECT_EQ(file.frames[1].width, 5);
    EXPECT_EQ(file.frames[1].height, 1);
    EXPECT_EQ(file.frames[1].canvas, b);
    EXPECT_EQ(file.frames[2].canvas, a);
    EXPECT_EQ(file.palette, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(file.loop, 0);
}

// At rate zero the frames bring no delay of their own, so the time a still picture lasts must come
// from the clock between StartTiming and StopTiming.
TEST(GifRecorder, AStillScreenAtRateZeroIsTimedByTheIdleTimer)
{
    TempDir dir;
    int64_t now = 1000;
    // The test supplies the clock, in milliseconds, so that no real waiting is needed and the sums
    // are exact.
    GifRecorder rec([&] { return now; });
    const int w = 8, h = 2;
    std::vector<uint8_t> a(16, 0), b(16, 1);
    // The frame feed: rows changed -> StopTiming, else StartTiming; then AddFrame.
    rec.StopTiming();
    rec.AddFrame(Rgb(w, h, a).data(), w, h, 2); // a full repaint
    for (int i = 0; i < 90; ++i) { // 3 s of unchanged frames
        // StartTiming is called for every unchanged frame, but a running span must not start
        // again. Otherwise only the last 33 + 30 ms would be counted instead of all 90 x 33 + 30 =
        // 3000 ms.
        rec.StartTiming();
        rec.AddFrame(Rgb(w, h, a).data(), w, h, 0);
        now += 33;
    }
    now += 30;
    EXPECT_EQ(rec.FrameCount(), 2u); // the unchanged run keeps one frame
    // The stop has to come before the new frame is added, so that the 3000 ms go to the still
    // frame, as 300 hundredths, and not to b.
    rec.StopTiming();
    rec.AddFrame(Rgb(w, h, b).data(), w, h, 2);
    EXPECT_EQ(rec.FrameDelay(1), 300);
    // A still tail is timed when saving.
    rec.StartTiming();
    rec.AddFrame(Rgb(w, h, b).data(), w, h, 0);
    // 1234 ms is 123.4 hundredths and is expected as 124, so a started hundredth counts in full.
    now += 1234;
    ASSERT_TRUE(rec.Save(dir.File("t.gif"), false));
    const auto file = gifcheck::Decode(ReadAll(dir.File("t.gif")));
    ASSERT_TRUE(file.ok) << file.error;
    // The recorder kept the repaint and the still run apart, but the saved file joins them because
    // their pixels are equal.
    ASSERT_EQ(file.frames.size(), 2u); // a (2 + 300), then b (2 + 124)
    EXPECT_EQ(file.frames[0].delay, 302);
    EXPECT_EQ(file.frames[1].delay, 126);
}

// The same picture in both colour pairs must give the same indices, 0 for dark and 1 for light.
// Only the palette follows the flag passed to Save.
TEST(GifRecorder, FramesAreOneBitAndUseTheDisplayColours)
{
    TempDir dir;
    const int w = 13, h = 5; // rows that do not end on a byte
    const auto light = Noise(w, h, 2, 11);
    for (bool device : {false, true}) {
        GifRecorder rec;
        rec.AddFrame(Rgb(w, h, light, device).data(), w, h, 3);
        // 13 pixels need 2 bytes, and there are 5 rows.
        EXPECT_EQ(rec.PixelBytes(), 10u); // 2 bytes a row
        ASSERT_TRUE(rec.Save(dir.File("c.gif"), device));
        const auto file = gifcheck::Decode(ReadAll(dir.File("c.gif")));
        ASSERT_TRUE(file.ok) << file.error;
        EXPECT_EQ(file.palette, device ? (std::vector<uint8_t>{50, 47, 41, 215, 212, 204})
                                       : (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
        ASSERT_EQ(file.frames.size(), 1u);
        EXPECT_EQ(file.frames[0].canvas, light);
    }
    GifRecorder screen;
    std::vector<uint8_t> rgb(400 * 240 * 3, 0);
    screen.AddFrame(rgb.data(), 400, 240, 4);
    // 400 / 8 = 50 bytes a row, times 240 rows.
    EXPECT_EQ(screen.PixelBytes(), 12000u);
    // The threshold is on the luminance.
    EXPECT_TRUE(GifRecorder::IsLight(129, 129, 129));
    // The limit lies between the greys 128 and 129.
    EXPECT_FALSE(GifRecorder::IsLight(128, 128, 128));
    EXPECT_FALSE(GifRecorder::IsLight(255, 0, 255)); // 0.2848 x 255 = 72.6
    // Green alone weighs the remaining 0.7152, and 0.7152 x 255 = 182.4 is well above the limit.
    EXPECT_TRUE(GifRecorder::IsLight(0, 255, 0));
}

TEST(GifRecorder, CapEmptySaveAndFailedSave)
{
    TempDir dir;
    GifRecorder rec;
    // With nothing recorded, Save must return false and leave no file behind, which the next line
    // checks.
    EXPECT_FALSE(rec.Save(dir.File("none.gif"), false));
    EXPECT_FALSE(std::ifstream(dir.File("none.gif")).good());
    std::vector<uint8_t> rgb(4 * 2 * 3, 255);
    for (size_t i = 0; i < GifRecorder::kMaxFrames; ++i) {
        EXPECT_FALSE(rec.IsFull());
        // The first pixel alternates between light and dark, so no two neighbouring frames are
        // equal and none can merge; the count then reaches the cap exactly.
        rgb[0] = rgb[1] = rgb[2] = uint8_t(i & 1 ? 0 : 255);
        rec.AddFrame(rgb.data(), 4, 2, 2);
    }
    EXPECT_TRUE(rec.IsFull());
    EXPECT_EQ(rec.FrameCount(), 9000u);
    // A failed save must leave the recording intact: the two failures here are followed by a good
    // save of the same frames.
    EXPECT_FALSE(rec.Save(dir.path + "/missing/x.gif", false));
    {
        // The inner scope removes the hook before that good save. 2000 bytes are far too few for
        // 9000 frames, so the write fails partway.
        WriteHook hook;
        gWriteBudget = 2000;
        EXPECT_FALSE(rec.Save(dir.File("cut.gif"), false));
    }
    ASSERT_TRUE(rec.Save(dir.File("all.gif"), false));
    const auto file = gifcheck::Decode(ReadAll(dir.File("all.gif")));
    ASSERT_TRUE(file.ok) << file.error;
    // All frames are still there after the cap was reached and after both failed saves.
    EXPECT_EQ(file.frames.size(), 9000u);
    rec.Clear();
    EXPECT_TRUE(rec.IsEmpty());
}

// Three equal frames of 30000 add up to 90000, more than the 65535 that the 16-bit delay field
// holds, so one frame can't carry the run.
TEST(GifRecorder, AMergedRunLongerThanTheDelayFieldIsSplit)
{
    TempDir dir;
    GifRecorder rec;
    std::vector<uint8_t> rgb(3, 0);
    for (int i = 0; i < 3; ++i)
        rec.AddFrame(rgb.data(), 1, 1, 30000);
    ASSERT_TRUE(rec.Save(dir.File("long.gif"), false));
    const auto file = gifcheck::Decode(ReadAll(dir.File("long.gif")));
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_EQ(file.frames.size(), 2u);
    // Only the sum is checked, so the test doesn't depend on where the recorder splits the run.
    EXPECT_EQ(file.frames[0].delay + file.frames[1].delay, 90000);
}
