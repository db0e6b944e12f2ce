// Allocation failures over whole game runs: the example game and the fixture
// games launch and run 30 frames with scripted input while the Nth
// allocation fails, for every N until a run no longer reaches it, with the
// host allocator and with the emulated game heap. Every run ends in a
// reported error or normal frames (ASan finds crashes and leaks), and the
// next launch in the same process runs exactly as a run without failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/fault_loop.h"
#include "luahost_test_support.h"

namespace {

const std::string kBinary = VX_BINARY_DIR;

struct Game {
    const char* name;
    std::string packed;
    int shards; // tests the loop is split over (N = shard + 1 + k * shards)
};

std::vector<Game> games()
{
    return {
        {"Example", kBinary + "/sdk/Disk/Games/Example.vxx", 12},
        {"Fixture", kBinary + "/fixtures/luahost/Fixture.vxx", 3},
        {"FixtureZ", kBinary + "/fixtures/luahost/FixtureZ.vxx", 3},
        {"InputGame", kBinary + "/fixtures/luahost/InputGame.vxx", 3},
        {"QuietGame", kBinary + "/fixtures/luahost/QuietGame.vxx", 3},
    };
}

// A, B, the crank and the menu button within the 30 frames.
const std::vector<vxh::InputEvent> kScript = {
    {vxh::InputEvent::Button, 3, 32, 1, 0, 0, 0},   {vxh::InputEvent::Button, 4, 32, 0, 0, 0, 0},
    {vxh::InputEvent::Docked, 6, 0, 0, 0, 0, 0},    {vxh::InputEvent::Crank, 7, 0, 0, 90, 0, 0},
    {vxh::InputEvent::Button, 9, 16, 1, 0, 0, 0},   {vxh::InputEvent::Button, 12, 16, 0, 0, 0, 0},
    {vxh::InputEvent::Crank, 14, 0, 0, 200, 0, 0},  {vxh::InputEvent::Button, 20, 32, 1, 0, 0, 0},
    {vxh::InputEvent::Button, 21, 32, 0, 0, 0, 0},
};

const int kFrames = 30;

struct Case {
    Game game;
    int64_t heapSize; // 0: the host allocator
    int shard;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.game.name << (c.heapSize ? " on the game heap" : "") << ", shard " << c.shard;
}

class WholeRunFaults : public ::testing::TestWithParam<Case> {};

TEST_P(WholeRunFaults, EveryAllocationFailsInTurn)
{
    const Game& g = GetParam().game;
    vxh::RuntimeOptions o;
    o.loadGame = false;
    o.heapSize = GetParam().heapSize;
    vxh::Runtime rt(o);
    std::string device = std::string("/Games/") + g.name + ".vxx";
    lht::copyBundle(g.packed, rt.diskRoot() + device);
    // The system fonts, as on the device: without them every text call of a
    // run looks for them again on the disk.
    lht::copyBundle(kBinary + "/sdk/Disk/System/Fonts", rt.diskRoot() + "/System/Fonts");
    testing::internal::CaptureStdout(); // what the games print, hundreds of times
    vxh::RunRecord reference = vxh::runGame(rt, device, kFrames, kScript);
    // Failures are kept until the capture ends: reported inside it, their
    // texts would be swallowed with the games' output.
    std::vector<std::string> failures;
    vxh::FaultLoopResult r;
    if (reference.framesOk == kFrames) {
        r = vxh::faultLoop(rt, device, kFrames, kScript, false, GetParam().shard + 1, g.shards, 100000,
                           [&](int64_t n, const vxh::RunRecord& faulted, const vxh::RunRecord& after) {
                               if (failures.size() > 5) return;
                               if (n == 0) {
                                   if (!(faulted == reference)) failures.push_back("a run without failures differs");
                                   return;
                               }
                               // A failed run says why, or falls back to the
                               // launcher as a failed launch does; a run that
                               // went on is normal.
                               bool loud = !faulted.error.empty() || faulted.game != reference.game;
                               if (faulted.framesOk != kFrames && !loud)
                                   failures.push_back("N=" + std::to_string(n) + ": " +
                                                      std::to_string(faulted.framesOk) + " frames, no error");
                               if (!(after == reference))
                                   failures.push_back("N=" + std::to_string(n) + ": the next launch differs (" +
                                                      std::to_string(after.framesOk) + " frames, error \"" +
                                                      after.error + "\", game " + after.game + ", screen " +
                                                      (after.screen == reference.screen ? "same" : "differs") +
                                                      "; the faulted run: " + std::to_string(faulted.framesOk) +
                                                      " frames, error \"" + faulted.error + "\")");
                           });
    }
    testing::internal::GetCapturedStdout();
    for (const std::string& f : failures) ADD_FAILURE() << f;
    ASSERT_EQ(reference.framesOk, kFrames) << reference.error;
    EXPECT_GT(r.allocations, 100);
    if (GetParam().shard == 0) printf("%lld allocations in a whole run\n", (long long)r.allocations);
    EXPECT_LT(r.runs, 100000) << "the loop never completed";
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const Game& g : games())
        for (int64_t heap : {int64_t(0), int64_t(8) << 20})
            for (int s = 0; s < g.shards; ++s) all.push_back({g, heap, s});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Games, WholeRunFaults, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string name = std::string(i.param.game.name) + (i.param.heapSize ? "GameHeap" : "HostAllocator");
                             return i.param.game.shards > 1 ? name + std::to_string(i.param.shard) : name;
                         });

}  // namespace
