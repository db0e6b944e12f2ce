// Kit logic that needs no display: artwork sizes, image-window scaling, the
// screen box size, and the render thread's frame hand-shake and stop.
#include "kit/DeviceInterfacePanel.h"
#include "kit/FaceArtwork.h"
#include "kit/RenderThread.h"
#include "kit/VXBox.h"
#include "kit/VXLCDBox.h"
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/utils.h>

// The table is checked in both directions: the loop proves that each entry is expected and has the
// right size, and the count at the end shows whether any expected picture is absent.
TEST(FaceArtwork, EveryPictureHasItsSizeAtOneAndTwoTimes)
{
    const std::map<std::string, wxSize> sizes = {
        {"lock_normal", {32, 20}},  {"lock_lit", {32, 20}},       {"menu_normal", {31, 31}}, {"menu_lit", {31, 31}},
        {"speaker", {16, 16}},      {"speaker_muted", {16, 16}},  {"centre_normal", {42, 42}}, {"centre_alt", {42, 42}},
        {"a_normal", {61, 61}},     {"a_lit", {61, 61}},          {"b_normal", {61, 61}},    {"b_lit", {61, 61}},
        {"round_normal", {61, 61}}, {"round_lit", {61, 61}},
    };
    std::map<std::string, wxSize> expected = sizes;
    for (const char* arm : {"up", "down"})
        for (const char* v : {"_normal", "_lit", "_alt", "_alt_lit"})
            expected[std::string(arm) + v] = wxSize(42, 44);
    // Width and height swap for the sideways arms: 44 by 42 here, against 42 by 44 for up and
    // down.
    for (const char* arm : {"left", "right"})
        for (const char* v : {"_normal", "_lit", "_alt", "_alt_lit"})
            expected[std::string(arm) + v] = wxSize(44, 42);
    // The control strip's icons (tools/artwork/draw_icons.py), 18 by 18.
    for (const char* icon : {"pause", "resume", "step", "restart", "restart_pause", "restart_clear", "console",
                             "sampler", "memory", "camera", "camera_copy", "record", "record_on", "device", "crank"})
        expected[std::string("icon_") + icon] = wxSize(18, 18);
    // PNG decoding needs this handler. wxImage takes ownership of it, so the test must not delete
    // it.
    wxImage::AddHandler(new wxPNGHandler);
    int found = 0;
    // An entry with a null name ends the table.
    for (const VWX::ArtworkEntry* e = VWX::kArtwork; e->name; ++e) {
        std::string name = e->name;
        // The length check comes first because size() - 3 would wrap around for a shorter name.
        // "lock_lit@2x" is looked up as "lock_lit" and must measure 64 by 40, twice 32 by 20.
        const bool twice = name.size() > 3 && name.compare(name.size() - 3, 3, "@2x") == 0;
        if (twice)
            name.resize(name.size() - 3);
        auto it = expected.find(name);
        // This has to be an ASSERT: the end iterator must not reach the size check below.
        ASSERT_NE(it, expected.end()) << "unexpected picture " << e->name;
        wxMemoryInputStream in(e->data, e->size);
        wxImage img(in, wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(img.IsOk()) << e->name;
        EXPECT_TRUE(img.HasAlpha()) << e->name;
        const int k = twice ? 2 : 1;
        EXPECT_EQ(img.GetSize(), wxSize(it->second.x * k, it->second.y * k)) << e->name;
        ++found;
    }
    // 14 listed names, 16 arm pictures and 15 icons make 45, so 90 entries are expected, one of
    // each name per scale.
    EXPECT_EQ(found, int(2 * expected.size()));
}

TEST(ImageWindow, ScaleToOneDecimalAndCentre)
{
    using VWX::VXImageWindow;
    // In the third case 700/400 and 420/240 are both 1.75, which rounds to 1.8. The 720 by 432
    // picture is then larger than the window, and centring gives negative offsets: (700 - 720) / 2
    // = -10 and (420 - 432) / 2 = -6. In the last case about 0.02 rounds to 0.0, leaving an empty
    // rectangle at the middle.
    struct Case { wxSize client, image; double scale; wxRect place; } cases[] = {
        {{400, 240}, {400, 240}, 1.0, {0, 0, 400, 240}},
        {{800, 480}, {400, 240}, 2.0, {0, 0, 800, 480}},
        {{700, 420}, {400, 240}, 1.8, {-10, -6, 720, 432}},
        {{900, 400}, {240, 400}, 1.0, {330, 0, 240, 400}}, // quarter-turned: the height decides
        {{10, 5}, {400, 240}, 0.0, {5, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(VXImageWindow::ImageScale(c.client, c.image), c.scale);
        EXPECT_EQ(VXImageWindow::ImagePlacement(c.client, c.image), c.place);
    }
}

TEST(VXBoxFill, OnlyOpaqueColoursUseThePlainContext)
{
    EXPECT_TRUE(VWX::VXBox::FillsWithPlainContext(wxColour(10, 20, 30, 255)));
    EXPECT_FALSE(VWX::VXBox::FillsWithPlainContext(wxColour(0, 0, 0, 1))); // nearly clear: must blend
    EXPECT_FALSE(VWX::VXBox::FillsWithPlainContext(wxColour(0, 0, 0, 90)));
    // A default-constructed wxColour is invalid and must not count as opaque.
    EXPECT_FALSE(VWX::VXBox::FillsWithPlainContext(wxColour()));
}

TEST(DeviceFace, ScreenBoxSizeFollowsZoomAndRotation)
{
    // The box adds 18 pixels in each direction, and zoom does not scale them: 400 * 2 + 18 = 818,
    // but 240 * 1 + 18 = 258. The size passed in is already the turned one.
    EXPECT_EQ(VWX::DeviceInterfacePanel::ScreenBoxSize({400, 240}, 2.0), wxSize(818, 498));
    EXPECT_EQ(VWX::DeviceInterfacePanel::ScreenBoxSize({240, 400}, 1.0), wxSize(258, 418));
}

namespace {
// Stands in for a window that owns a render thread. The fields are atomic because the render
// thread writes some of them while the test thread reads them; frames goes up only when the test
// thread delivers the queued events.
struct Owner : wxEvtHandler, VWX::RenderInterface {
    std::atomic<int> frames{0};
    std::atomic<bool> destroyed{false};
    std::atomic<pid_t> threadId{0}; // the render thread's, as the kernel knows it
    Owner() { Bind(VWX::EVT_RENDER_FRAME, [this](wxThreadEvent&) { ++frames; }); }
    wxEvtHandler* GetRenderEventHandler() override
    {
        // The kernel's id is kept, not a pthread handle, because /proc/self/task names its entries
        // by it.
        threadId = pid_t(syscall(SYS_gettid));
        return this;
    }
    // Called on the render thread as it goes. The test waits for the
    // pointer to clear, so that store comes last: the owner may be gone
    // right after it.
    void RenderThreadDestroyed() override
    {
        // Set before the pointer clears, so a test that has seen the null pointer also sees true
        // here.
        destroyed = true;
        renderThread.store(nullptr);
    }
};
}

TEST(RenderThreads, OneFrameEventPerHandShakeAndAnOrderlyStop)
{
    // Declared before the owner and so destroyed after it: the library is still up when the event
    // handler goes.
    wxInitializer init;
    ASSERT_TRUE(init.IsOk());
    wxAppConsole* app = wxAppConsole::GetInstance();
    ASSERT_NE(app, nullptr);
    Owner owner;
    auto* thread = new VWX::RenderThread(5.0f, &owner);
    // Stored before Run, since the thread clears this pointer as it ends; a later store could put
    // back a pointer to a freed thread.
    owner.renderThread.store(thread);
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    // One deadline covers all the waits together. A wait that runs out just falls through, and the
    // checks after it report the failure.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // No event loop runs here, so queued events are delivered only by these calls. The argument is
    // the total number of frames to reach, not how many more.
    auto pump = [&](int wanted) {
        while (owner.frames < wanted && std::chrono::steady_clock::now() < deadline) {
            app->ProcessPendingEvents();
            wxMilliSleep(1);
        }
    };
    pump(1);
    ASSERT_EQ(owner.frames, 1);
    // Without SetFrameInterval the thread waits: no second event.
    wxMilliSleep(30);
    // An extra event would sit uncounted in the queue, so it is emptied before the count is
    // checked.
    app->ProcessPendingEvents();
    EXPECT_EQ(owner.frames, 1);
    // Each call lets one more frame through. The first frame came without a call, hence i + 1,
    // ending at 4.
    for (int i = 1; i <= 3; ++i) {
        owner.renderThread.load()->SetFrameInterval(5.0f);
        pump(i + 1);
        EXPECT_EQ(owner.frames, i + 1);
    }
    EXPECT_FLOAT_EQ(owner.renderThread.load()->GetFrameInterval(), 5.0f);
    // Paused first, so that the stop is tried on a thread that is not running freely.
    owner.renderThread.load()->Pause();
    owner.renderThread.load()->Stop(); // resumes, disables, wakes
    // After Stop the pointer is only compared with null, never followed: the thread may already be
    // freeing itself.
    while (owner.renderThread.load() && std::chrono::steady_clock::now() < deadline)
        wxMilliSleep(1);
    EXPECT_TRUE(owner.destroyed);
    EXPECT_EQ(owner.renderThread.load(), nullptr);
    const int after = owner.frames;
    app->ProcessPendingEvents();
    EXPECT_LE(owner.frames, after + 1); // at most the event queued before the stop
    // The detached thread still frees its own state after telling the owner;
    // the test ends (and the leak checker looks) once it is gone.
    const std::string task = "/proc/self/task/" + std::to_string(owner.threadId.load());
    // access gives 0 as long as the thread's entry exists.
    while (access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
        wxMilliSleep(1);
    // Checked again because the loop also ends when the deadline passes.
    EXPECT_NE(access(task.c_str(), F_OK), 0) << "the render thread ends";
}
