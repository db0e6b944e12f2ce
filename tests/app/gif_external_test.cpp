// A recording read back by independent decoders from Debian's packages
// (gifsicle, ImageMagick, Python's PIL): frame count, delays, loop, palette
// and every composited pixel match what was recorded. Skipped when a tool
// is missing.
#include "window/GifRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs a command and returns what it wrote to standard output. A non-zero exit adds a "(failed)"
// line, which the caller can look for; standard error is included only if the command redirects
// it.
std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        if (pclose(p) != 0)
            out += "\n(failed)";
    }
    return out;
}

// A file that can't be opened gives an empty vector, which then fails the size check in
// ExpectFrames.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// An empty path counts as a missing tool; otherwise the file must be executable.
bool Have(const char* path) { return path[0] && access(path, X_OK) == 0; }

constexpr int W = 400, H = 240;
// The same colours as #322F29 and #D7D4CC in the gifsicle test.
const uint8_t kDark[3] = {50, 47, 41}, kLight[3] = {215, 212, 204};

// What a reader should find. written and delays run in parallel, with one entry for each frame
// after merging, not for each AddFrame call.
struct Recording {
    std::vector<std::vector<uint8_t>> written; // RGB of each frame the file should hold
    std::vector<int> delays;
    std::string path;
};

// A box moving over a changing background, a still run that merges, and a
// noise frame that makes the coder restart its table.
Recording Make(const std::string& dir)
{
    Recording r;
    r.path = dir + "/rec.gif";
    GifRecorder rec;
    // The fixed seed makes the noise frame the same in every run.
    std::mt19937 rng(5);
    std::vector<uint8_t> rgb(size_t(W * H * 3));
    auto paint = [&](int step) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Checkerboard of 16-pixel cells that swaps its colours every third step, so some
                // frames change all over and others only around the box.
                bool light = ((x / 16 + y / 16 + step / 3) & 1) != 0;
                // The 40 by 40 box moves 7 pixels a step and inverts what is under it. Its left
                // edge stays below 360, so the box fits in the 400-pixel width.
                if (x >= step * 7 % 360 && x < step * 7 % 360 + 40 && y >= 100 && y < 140)
                    light = !light;
                if (step == 20)
                    light = (rng() & 1) != 0;
                std::copy(light ? kLight : kDark, (light ? kLight : kDark) + 3, rgb.begin() + (y * W + x) * 3);
            }
    };
    for (int step = 0; step < 30; ++step) {
        paint(step);
        // Step 10 is added four times with delay 4. It should come out as one frame with delay 16,
        // hence the single push_back after the loop.
        const int repeats = step == 10 ? 4 : 1;
        for (int k = 0; k < repeats; ++k)
            rec.AddFrame(rgb.data(), W, H, 4);
        r.written.push_back(rgb);
        r.delays.push_back(4 * repeats);
    }
    EXPECT_TRUE(rec.Save(r.path, true));
    return r;
}

// Temporary directory that is deleted with its contents when the test leaves its scope, also on an
// early return from a failed assertion.
struct Scratch {
    std::string path;
    Scratch()
    {
        char pattern[] = "/tmp/vx-gifx-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Scratch() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Expects the raw RGB of all frames back to back, 400 x 240 x 3 = 288000 bytes each. The size is
// asserted first, because the comparisons index into raw without a check of their own.
void ExpectFrames(const std::vector<uint8_t>& raw, const Recording& r, const char* tool)
{
    const size_t frame = size_t(W * H * 3);
    ASSERT_EQ(raw.size(), frame * r.written.size()) << tool;
    for (size_t i = 0; i < r.written.size(); ++i)
        EXPECT_TRUE(std::equal(r.written[i].begin(), r.written[i].end(), raw.begin() + long(i * frame)))
            << tool << " frame " << i;
}

} // namespace

TEST(GifExternal, GifsicleReadsFramesDelaysLoopAndPalette)
{
    if (!Have(VX_GIFSICLE))
        GTEST_SKIP() << "gifsicle missing";
    Scratch dir;
    const Recording r = Make(dir.path);
    const std::string info = Shell(std::string(VX_GIFSICLE) + " --info --color-info '" + r.path + "'");
    EXPECT_NE(info.find(std::to_string(r.written.size()) + " images"), std::string::npos) << info;
    EXPECT_NE(info.find("logical screen 400x240"), std::string::npos) << info;
    EXPECT_NE(info.find("global color table [2]"), std::string::npos) << info;
    EXPECT_NE(info.find("0: #322F29"), std::string::npos) << info;
    EXPECT_NE(info.find("1: #D7D4CC"), std::string::npos) << info;
    EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
    std::vector<int> delays;
    // The 6 skips "delay " itself. gifsicle prints seconds, so 0.16 becomes 16 hundredths;
    // rounding is needed because the product may fall just under the whole number.
    for (size_t at = info.find("delay "); at != std::string::npos; at = info.find("delay ", at + 1))
        delays.push_back(int(std::lround(std::atof(info.c_str() + at + 6) * 100)));
    EXPECT_EQ(delays, r.delays);
    EXPECT_EQ(info.find("(failed)"), std::string::npos) << info;
}

TEST(GifExternal, PilComposesTheRecordedPixels)
{
    // The import error goes to standard error, so it is redirected for Shell to see it.
    if (!Have(VX_PYTHON3) || Shell(std::string(VX_PYTHON3) + " -c 'import PIL' 2>&1").find("Error") != std::string::npos)
        GTEST_SKIP() << "python3 with PIL missing";
    Scratch dir;
    const Recording r = Make(dir.path);
    // The script gets the recording and the name of the raw pixel file to fill; its standard
    // output is parsed below.
    const std::string out = Shell(std::string(VX_PYTHON3) + " '" VX_SOURCE_DIR "/tests/app/gif_read_pil.py' '" +
                                r.path + "' '" + dir.path + "/pil.rgb'");
    std::istringstream lines(out);
    std::string word;
    std::vector<int> durations;
    // Each keyword is followed by its values, and an unknown word is passed over.
    while (lines >> word) {
        if (word == "size") {
            int w, h;
            lines >> w >> h;
            EXPECT_EQ(w, W);
            EXPECT_EQ(h, H);
        } else if (word == "loop") {
            // A count of 0 means that the animation repeats forever.
            lines >> word;
            EXPECT_EQ(word, "0");
        } else if (word == "palette") {
            std::vector<int> p(6);
            for (int& v : p)
                lines >> v;
            EXPECT_EQ(p, (std::vector<int>{50, 47, 41, 215, 212, 204}));
        } else if (word == "frame") {
            int d;
            lines >> d;
            // PIL gives milliseconds, the recording hundredths: 40 becomes 4.
            durations.push_back(d / 10);
        }
    }
    EXPECT_EQ(durations, r.delays) << out;
    ExpectFrames(ReadAll(dir.path + "/pil.rgb"), r, "PIL");
}

TEST(GifExternal, ImageMagickComposesTheRecordedPixels)
{
    if (!Have(VX_CONVERT) || !Have(VX_IDENTIFY))
        GTEST_SKIP() << "ImageMagick missing";
    Scratch dir;
    const Recording r = Make(dir.path);
    // %T is the frame delay in hundredths, so the numbers compare without conversion.
    const std::string delays = Shell(std::string(VX_IDENTIFY) + " -format '%T ' '" + r.path + "'");
    std::istringstream in(delays);
    std::vector<int> got;
    for (int d; in >> d;)
        got.push_back(d);
    EXPECT_EQ(got, r.delays) << delays;
    // -coalesce turns partial frames into full pictures, as later frames may hold only the changed
    // area. The output of Shell is dropped here: a failed conversion shows up as a wrong size in
    // ExpectFrames.
    Shell(std::string(VX_CONVERT) + " '" + r.path + "' -coalesce rgb:'" + dir.path + "/im.rgb'");
    ExpectFrames(ReadAll(dir.path + "/im.rgb"), r, "ImageMagick");
}
