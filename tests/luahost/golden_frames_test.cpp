// Golden frames: the example game and the fixture games run headless with
// scripted input, and the screen at chosen frames must match, pixel for
// pixel, the one-bit PNG baselines in tests/luahost/golden/. A changed
// picture fails with the number of differing pixels and is written beside
// its baseline as "<name>.new.png" for review. Baselines are made by this
// build: VX_UPDATE_GOLDEN=1 rewrites them, to be committed deliberately.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "harness/fault_loop.h"
#include "harness/png1bit.h"
#include "luahost_test_support.h"
#include "sim/sim.h"

namespace {

const std::string kBinary = VX_BINARY_DIR;
const std::string kGolden = std::string(VX_SOURCE_DIR) + "/tests/luahost/golden/";

struct Scene {
    const char* name;
    std::string packed;
    std::vector<int> frames; // frame numbers (from 1) whose screen is kept
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

std::vector<Scene> scenes()
{
    return {
        {"Example", kBinary + "/sdk/Disk/Games/Example.vxx", {1, 2, 10, 30, 60, 90}},
        {"Fixture", kBinary + "/fixtures/luahost/Fixture.vxx", {30}},
        {"FixtureZ", kBinary + "/fixtures/luahost/FixtureZ.vxx", {30}},
        {"InputGame", kBinary + "/fixtures/luahost/InputGame.vxx", {30}},
        {"QuietGame", kBinary + "/fixtures/luahost/QuietGame.vxx", {30}},
    };
}

// A and B presses and the crank, so the example game changes speed.
const std::vector<vxh::InputEvent> kScript = {
    {vxh::InputEvent::Button, 20, 32, 1, 0, 0, 0}, {vxh::InputEvent::Button, 21, 32, 0, 0, 0, 0},
    {vxh::InputEvent::Docked, 25, 0, 0, 0, 0, 0},  {vxh::InputEvent::Crank, 26, 0, 0, 45, 0, 0},
    {vxh::InputEvent::Button, 40, 16, 1, 0, 0, 0}, {vxh::InputEvent::Button, 41, 16, 0, 0, 0, 0},
};

class GoldenFrames : public ::testing::TestWithParam<Scene> {};

TEST_P(GoldenFrames, MatchTheBaselines)
{
    const Scene& s = GetParam();
    bool update = getenv("VX_UPDATE_GOLDEN") != nullptr;
    vxh::RuntimeOptions o;
    o.loadGame = false;
    vxh::Runtime rt(o);
    std::string device = std::string("/Games/") + s.name + ".vxx";
    lht::copyBundle(s.packed, rt.diskRoot() + device);
    // The system fonts this build compiled, so the frames show text.
    lht::copyBundle(kBinary + "/sdk/Disk/System/Fonts", rt.diskRoot() + "/System/Fonts");
    testing::internal::CaptureStdout();
    sim_requestGameSwitch(device.c_str(), nullptr);
    int last = s.frames.back();
    for (int f = 1; f <= last; ++f) {
        std::vector<vxh::InputEvent> now;
        for (const vxh::InputEvent& e : kScript)
            if (e.frame == f) {
                now.push_back(e);
                now.back().frame = 0;
            }
        ASSERT_EQ(rt.runFrames(1, now), 1) << s.name << " frame " << f;
        bool kept = false;
        for (int k : s.frames) kept = kept || k == f;
        if (!kept) continue;
        rt.copyRows(true);
        const uint8_t* rows = sim_getScreenRows();
        std::vector<uint8_t> screen(rows, rows + vxh::kScreenHeight * vxh::kScreenRowBytes);
        std::string base = kGolden + s.name + "_" + std::to_string(f);
        if (update) {
            ASSERT_TRUE(vxh::writeScreenPng(base + ".png", screen)) << base;
            continue;
        }
        std::vector<uint8_t> expected;
        if (!vxh::readScreenPng(base + ".png", &expected)) {
            vxh::writeScreenPng(base + ".new.png", screen);
            ADD_FAILURE() << base << ".png is missing or unreadable; the frame is in " << base
                          << ".new.png (VX_UPDATE_GOLDEN=1 makes the baselines)";
            continue;
        }
        int differing = vxh::differingPixels(expected, screen);
        if (differing != 0) {
            vxh::writeScreenPng(base + ".new.png", screen);
            ADD_FAILURE() << s.name << " frame " << f << ": " << differing << " pixels differ from " << base
                          << ".png; the new frame is in " << base << ".new.png";
        }
    }
    testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(Games, GoldenFrames, ::testing::ValuesIn(scenes()),
                         [](const ::testing::TestParamInfo<Scene>& i) { return std::string(i.param.name); });

}  // namespace
