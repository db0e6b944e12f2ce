// I/O failures over whole game runs: a game that reads its save at launch
// and writes a new one on frame 10 runs 30 frames with scripted input while
// the Nth file operation of the run (open, read, write, rename, close, the
// launch's own included) fails, for every N until a run no longer reaches
// it. Every such run must end with an error that gives the disk's reason,
// or with its frames run; nothing crashes (ASan); the save on disk is the
// old one or the new one, whole; and the next launch runs as a clean one.
#include <gtest/gtest.h>

#include <errno.h>

#include <set>
#include <string>

#include "harness/fault_loop.h"
#include "luahost_test_support.h"

namespace {

const std::vector<vxh::InputEvent> kScript = {
    {vxh::InputEvent::Button, 3, 32, 1, 0, 0, 0},
    {vxh::InputEvent::Button, 4, 32, 0, 0, 0, 0},
    {vxh::InputEvent::Crank, 7, 0, 0, 90, 0, 0},
};

const int kFrames = 30;

// Larger than the JSON writer's 4096-byte buffer: the save takes several
// writes, so a save written in place could be left half old, half new.
const char* const kGame = R"(
local saved, why = vantorix.datastore.read()
if saved == nil then error(why or "no save") end
local frame = 0
function vantorix.update()
    frame = frame + 1
    if frame == 10 then
        local ok, err = vantorix.datastore.write({level = saved.level + 1, pad = string.rep("b", 6000)})
        if not ok then error(err) end
    end
    vantorix.graphics.fillRect(0, 0, frame, 10)
end
)";

std::string saveText(int level, char pad)
{
    return "{\"level\":" + std::to_string(level) + ",\"pad\":\"" + std::string(6000, pad) + "\"}";
}

TEST(IOFaultLoop, EveryFileOperationOfALaunchAndASaveFailsInTurn)
{
    vxh::RuntimeOptions o;
    o.loadGame = false;
    vxh::Runtime rt(o);
    const std::string device = "/Games/Saver.vxx";
    std::string bundle = rt.addBundle(device, "bundleID=com.example.saver\nvxxversion=30101\n");
    lht::writeFile(bundle + "/main.vxz", lht::Archive().lua("main", kGame).file());
    const std::string data = rt.dataRoot() + "/com.example.saver";
    std::filesystem::create_directories(data);
    const std::string oldSave = saveText(3, 'a');
    auto reset = [&] {
        lht::writeFile(data + "/data.json", oldSave);
        rt.log().clear();
    };
    // The reason reaches the game's error or the console.
    auto saysWhy = [&](const vxh::RunRecord& run, std::string* text) {
        *text = run.error;
        if (run.error.find("I/O error") != std::string::npos) return true;
        for (const vxh::LogLine& l : rt.log().lines()) {
            if (l.text.find("I/O error") != std::string::npos) {
                *text = l.text;
                return true;
            }
            if (text->empty()) *text = l.text;
        }
        return false;
    };
    reset();
    vxh::RunRecord reference = vxh::runGame(rt, device, kFrames, kScript);
    ASSERT_EQ(reference.framesOk, kFrames) << reference.error;
    ASSERT_TRUE(reference.error.empty()) << reference.error;
    const std::string newSave = lht::readFile(data + "/data.json");
    ASSERT_NE(newSave, oldSave);
    ASSERT_NE(newSave.find("\"level\":4"), std::string::npos) << newSave.substr(0, 40);

    int failures = 0;
    std::set<std::string> errors;
    vxh::FaultLoopResult r = vxh::ioFaultLoop(
        rt, device, kFrames, kScript, 1, 1, 10000, EIO, reset,
        [&](int64_t n, const vxh::RunRecord& run) {
            if (failures > 5) return;
            std::string save = lht::readFile(data + "/data.json");
            // The new save's keys may come in either order.
            bool whole = save == oldSave || (save.size() == newSave.size() &&
                                             save.find("\"level\":4") != std::string::npos &&
                                             save.find(std::string(6000, 'b')) != std::string::npos);
            EXPECT_TRUE(whole) << "N=" << n << ": the save is neither the old nor the new one: " << save.substr(0, 30) << " size " << save.size() << " error " << run.error;
            EXPECT_FALSE(std::filesystem::exists(data + "/data.tmp")) << "N=" << n;
            if (n == 0) {
                EXPECT_TRUE(run == reference) << "a run without failures differs";
                return;
            }
            // The run went on as if nothing failed, or it ended with the
            // disk's reason.
            bool went_on = run == reference;
            std::string said;
            bool clear = saysWhy(run, &said);
            EXPECT_TRUE(went_on || clear) << "N=" << n << ": " << run.framesOk << " frames, error \"" << run.error
                                          << "\", game " << run.game << ", said \"" << said << "\"";
            if (!said.empty()) errors.insert(said.substr(0, 100));
            failures += !whole || !(went_on || clear);
        },
        [&](int64_t n, const vxh::RunRecord& after) {
            EXPECT_TRUE(after == reference) << "N=" << n << ": the next launch differs (" << after.framesOk
                                            << " frames, error \"" << after.error << "\")";
            failures += !(after == reference);
        });
    EXPECT_GT(r.operations, 5);
    EXPECT_LT(r.runs, 10000) << "the loop never completed";
    printf("%lld file operations in a run; errors seen:\n", (long long)r.operations);
    for (const std::string& e : errors) printf("  %s\n", e.c_str());
}

}  // namespace
