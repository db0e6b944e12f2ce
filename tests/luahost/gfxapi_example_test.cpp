// The example game as the build packs it, with the system fonts: its frame
// shows the title text, its underline and box, the picture and the ball,
// and its blocks move and collide, redrawn by the display list exactly as a
// full redraw would draw them.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "sim/sim.h"
#include "gfx_test_support.h"
#include "sound/SoundLib.h"

namespace {

class ExampleGame : public lht::GfxGame {};

TEST_F(ExampleGame, DrawsShapesAPictureAndTextWithTheSystemFont)
{
    installFonts();
    lht::copyBundle(std::string(VX_BINARY_DIR) + "/sdk/Disk/Games/Example.vxx", rt->diskRoot() + "/Games/Example.vxx");
    sim_requestGameSwitch("/Games/Example.vxx", nullptr);
    ASSERT_EQ(rt->runFrames(3), 3) << errorText();
    EXPECT_GT(blackIn(6, 4, 6 + 32, 18), 20);   // "Ball" in the 14-pixel system font
    EXPECT_EQ(blackIn(6, 19, 38, 20), 32);      // its underline
    EXPECT_EQ(blackIn(386, 4, 396, 14), 36);    // the box outline
    EXPECT_GT(blackIn(372, 5, 381, 14), 15);    // the diamond picture
    EXPECT_EQ(px(376, 9), 1);                   // its transparent middle
    EXPECT_GT(blackIn(100, 40, 400, 240), 150); // the ball
    // VX_DUMP_DIR: the frame as a PBM picture, to look at.
    if (const char* dir = getenv("VX_DUMP_DIR")) {
        FILE* f = fopen((std::string(dir) + "/example.pbm").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "P1\n400 240\n");
        for (int y = 0; y < 240; y++) {
            for (int x = 0; x < 400; x++) fputc(px(x, y) == 0 ? '1' : '0', f);
            fputc('\n', f);
        }
        fclose(f);
    }
}

TEST_F(ExampleGame, BlocksMoveAndCollide)
{
    installFonts();
    lht::copyBundle(std::string(VX_BINARY_DIR) + "/sdk/Disk/Games/Example.vxx", rt->diskRoot() + "/Games/Example.vxx");
    testing::internal::CaptureStdout();
    sim_requestGameSwitch("/Games/Example.vxx", nullptr);
    ASSERT_EQ(rt->runFrames(2), 2) << errorText();
    auto pixels = [this] {
        std::vector<uint8_t> v;
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 400; x++) v.push_back((uint8_t)px(x, y));
        return v;
    };
    std::vector<uint8_t> before = pixels();
    ASSERT_EQ(rt->runFrames(240), 240) << errorText();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(before, pixels());
    // "frame 240: ball at x, y; n collisions" with some collisions by then.
    size_t at = out.find("frame 240: ball at");
    ASSERT_NE(at, std::string::npos) << out;
    int n = 0;
    ASSERT_EQ(sscanf(out.c_str() + out.find(';', at), "; %d collisions", &n), 1) << out;
    EXPECT_GT(n, 0);
    EXPECT_EQ(blackIn(6, 19, 38, 20), 32);  // the backdrop is still whole
    std::vector<uint8_t> incremental = pixels();
    run("vantorix.graphics.sprite.setAlwaysRedraw(true) vantorix.graphics.sprite.update()");
    EXPECT_EQ(incremental, pixels());
}

}  // namespace

namespace {

// Each bounce off a wall plays a blip: silent before the first, sounding after.
TEST_F(ExampleGame, BouncesAreHeard)
{
    installFonts();
    lht::copyBundle(std::string(VX_BINARY_DIR) + "/sdk/Disk/Games/Example.vxx", rt->diskRoot() + "/Games/Example.vxx");
    testing::internal::CaptureStdout();
    sim_requestGameSwitch("/Games/Example.vxx", nullptr);
    auto peak = [] {
        int32_t out[2 * kSoundBlockFrames] = {};
        int p = 0;
        for (int block = 0; block < 4; ++block) {
            for (int32_t& v : out) v = 0;
            SoundLib_mix(out, kSoundBlockFrames);
            for (int32_t v : out) p = std::max(p, std::abs(v));
        }
        return p;
    };
    ASSERT_EQ(rt->runFrames(2), 2) << errorText();
    EXPECT_EQ(peak(), 0);
    int frames = 0;
    while (frames < 200 && peak() == 0) {
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();
        ++frames;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_LT(frames, 200);
}

}  // namespace
