// Allocation failures over whole runs of the two C test games: with the Nth
// allocation failing, for every N, a run ends in normal frames or a reported
// error (ASan finds crashes), and the next launch runs as a run without
// failures does. On the game heap only: a relaunch drops what a C game left
// in the sound engine, which only the heap's reset gives back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/fault_loop.h"
#include "harness/runtime_harness.h"

namespace {

struct Case {
    const char* name;
    const char* bundle;
    int64_t heapSize;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << (c.heapSize ? " on the game heap" : ""); }

const std::vector<vxh::InputEvent> kScript = {
    {vxh::InputEvent::Button, 2, 32, 1, 0, 0, 0},
    {vxh::InputEvent::Button, 3, 32, 0, 0, 0, 0},
};
const int kFrames = 6;

class CGameFaults : public ::testing::TestWithParam<Case> {};

TEST_P(CGameFaults, EveryAllocationFailsInTurn)
{
    vxh::RuntimeOptions o;
    o.loadGame = false;
    o.heapSize = GetParam().heapSize;
    vxh::Runtime rt(o);
    std::string device = std::string("/Games/") + GetParam().name + ".vxx";
    std::filesystem::copy(GetParam().bundle, rt.diskRoot() + device, std::filesystem::copy_options::recursive);
    testing::internal::CaptureStdout();
    vxh::RunRecord reference = vxh::runGame(rt, device, kFrames, kScript);
    // Reported once the capture ends, or their texts go with the output.
    std::vector<std::string> failures;
    vxh::FaultLoopResult r;
    if (reference.framesOk == kFrames) {
        r = vxh::faultLoop(rt, device, kFrames, kScript, false, 1, 1, 100000,
                           [&](int64_t n, const vxh::RunRecord& faulted, const vxh::RunRecord& after) {
                               if (failures.size() > 5 || n == 0) return;
                               bool ok = faulted.framesOk == kFrames || !faulted.error.empty() ||
                                         faulted.game != reference.game;
                               if (!ok)
                                   failures.push_back("N=" + std::to_string(n) + ": " +
                                                      std::to_string(faulted.framesOk) + " frames, no error");
                               if (!(after == reference))
                                   failures.push_back("N=" + std::to_string(n) + ": the next launch differs (" +
                                                      std::to_string(after.framesOk) + " frames, error \"" +
                                                      after.error + "\", game " + after.game + ")");
                           });
    }
    testing::internal::GetCapturedStdout();
    for (const std::string& f : failures) ADD_FAILURE() << f;
    ASSERT_EQ(reference.framesOk, kFrames) << reference.error;
    EXPECT_GT(r.allocations, 10);
    EXPECT_LT(r.runs, 100000);
}

INSTANTIATE_TEST_SUITE_P(Games, CGameFaults,
                         ::testing::Values(Case{"CGame", VX_CGAME_BUNDLE, 8 << 20},
                                           Case{"CLuaGame", VX_CLUAGAME_BUNDLE, 8 << 20}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.name) + (i.param.heapSize ? "GameHeap" : "HostAllocator");
                         });

}  // namespace
