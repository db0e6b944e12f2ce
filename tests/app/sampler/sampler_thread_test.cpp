// The simulator sampler thread against the example game in the headless
// runtime (this thread plays the GUI thread: frames and events): texts that
// decode, one pending notification at a time with nothing lost, nothing
// while paused or without a game, and a stop within one pass.
#include "sampler/LuaTraceSample.h"
#include "shared/PauseReason.h"
#include "sampler/RuntimeSeam.h"
#include "sim/sim.h"
#include "sampler/SamplerThread.h"
#include "harness/runtime_harness.h"
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

namespace {

// How long the GUI thread plays while it waits for an event the sampler
// must send: a guard against a hang only.
constexpr int kEventMs = 60000;

class Owner : public wxEvtHandler {
public:
    Owner() { Bind(wxEVT_THREAD, [this](wxThreadEvent& e) { events += e.GetId() == 6054 ? 1 : 1000; }); }
    int events = 0;
};

class SamplerThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        vxh::RuntimeOptions options;
        options.loadGame = false;
        runtime = std::make_unique<vxh::Runtime>(options);
    }
    void TearDown() override
    {
        Stop();
        runtime.reset();
    }
    void LoadExample()
    {
        const std::string path = runtime->diskRoot() + "/Games/Example.vxx/";
        std::filesystem::copy(VX_EXAMPLE_GAME, path, std::filesystem::copy_options::recursive);
        ASSERT_EQ(sim_loadGame(path.c_str()), 0);
    }
    void Start()
    {
        thread = new SamplerThread(&owner, 6054);
        ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    }
    void Stop()
    {
        if (thread) {
            thread->Delete();
            delete thread;
            thread = nullptr;
        }
    }
    // Plays the GUI thread for ms: frames (when a game runs) and queued events.
    void Run(int ms, bool frames = true, const std::function<bool()>& done = {})
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (frames)
                runtime->runFrames(1);
            wxAppConsole::GetInstance()->ProcessPendingEvents();
            if (done && done())
                return;
            wxMilliSleep(2);
        }
    }
    std::vector<wxString> Take()
    {
        std::vector<wxString> texts;
        thread->TakeSamples(texts);
        return texts;
    }

    wxInitializer toolkit;
    std::unique_ptr<vxh::Runtime> runtime;
    Owner owner;
    SamplerThread* thread = nullptr;
};

} // namespace

TEST_F(SamplerThreads, OneNotificationAtATimeAndNothingLost)
{
    LoadExample();
    Start();
    Run(kEventMs, true, [&] { return owner.events > 0; });
    ASSERT_EQ(owner.events, 1);
    // Without AllowNotify no second event comes, but texts keep arriving.
    std::vector<wxString> batch;
    for (int i = 0; i < 200 && batch.size() < 5; i++) {
        Run(300);
        EXPECT_EQ(owner.events, 1);
        std::vector<wxString> more = Take();
        batch.insert(batch.end(), more.begin(), more.end());
    }
    EXPECT_GE(batch.size(), 5u);
    LuaTraceClock clock;
    int64_t last = -1;
    for (const wxString& text : batch) {
        auto sample = DecodeLuaTrace(text, clock);
        ASSERT_TRUE(sample) << text;
        EXPECT_GE(sample->time, last) << "in order";
        last = sample->time;
    }
    thread->AllowNotify();
    Run(kEventMs, true, [&] { return owner.events > 1; });
    EXPECT_EQ(owner.events, 2) << "the next pass announces the waiting texts";
    EXPECT_FALSE(Take().empty());
    Stop();  // while the game runs
}

TEST_F(SamplerThreads, NothingWithoutAGameOrWhilePaused)
{
    Start();
    Run(200, false);
    EXPECT_TRUE(Take().empty()) << "no Lua game";
    EXPECT_EQ(owner.events, 0);
    LoadExample();
    runtime->runFrames(2);
    AddPauseReason(User);
    Take();
    Run(200, false);
    EXPECT_TRUE(Take().empty()) << "paused";
    RemovePauseReason(User);
    Run(kEventMs, true, [&] { return owner.events > 0; });
    EXPECT_EQ(owner.events, 1);
}
