// The device information window with a real toolkit under Xvfb, over the
// scripted device on a pseudo-terminal: the pages poll at their rates only
// while shown, fill their texts and map, keep "MemAutoRefresh" and the
// window's geometry; the pie's pixels for the page's first state.
#include "device/DeviceConnection.h"
#include "device/DeviceInfoFrame.h"
#include "device/DeviceMemoryWindow.h"
#include "device/DevicePollTimer.h"
#include "device/DeviceStatsWindow.h"
#include "memory/MemoryPool.h"
#include "kit/PieControl.h"
#include "device/StatsTimeline.h"
#include "kit/VXBitmapButton.h"
#include "kit/VXSegmentedControl.h"
#include "serial_peer.h"
#include "gui_test_main.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/dcmemory.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stattext.h>

namespace {

// Serial events, then idle time (the pages poll from their update events).
void Pump(int milliseconds)
{
    const wxLongLong end = wxGetLocalTimeMillis() + milliseconds;
    do {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
        wxMilliSleep(5);
    } while (wxGetLocalTimeMillis() < end);
}

// Pumps until done() holds; the minute guards against a hang, it is no measure.
bool PumpUntil(const std::function<bool()>& done)
{
    const wxLongLong end = wxGetLocalTimeMillis() + 60000;
    while (!done() && wxGetLocalTimeMillis() < end)
        Pump(0);
    return done();
}

// The pages' poll clock, stepped by the tests (microseconds).
std::atomic<int64_t> gPollClock{1000000};
int64_t PollClock() { return gPollClock; }

std::string StatsBlock(int n)
{
    // 15 frames and 500 ms of device time per sample: 30 frames a second.
    return "~stats:\nframe count: " + std::to_string(15 * n) + "\ncurrent time: " + std::to_string(500 * n) +
           "\nmem alloced: 102400\nmem reserved: 204800\nkernel: 1\nserial: 2\ngame: 40\nGC: 3\nwifi: 0\n"
           "trace: 0\naudio: 4\n\n";
}

class DeviceInfoGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.IsOpen());
        device.SetReply("stats", StatsBlock(1));
        device.SetCommandHook([this](const std::string& line) {
            if (line == "stats")
                device.SetReply("stats", StatsBlock(++answered + 1));
        });
        bus.PlugSerial(device.Path());
        connection.RefreshDeviceConnections();
        ASSERT_TRUE(connection.IsConnected(false));
        device.Settle();
        device.ClearCommands();
        DevicePollTimer::SetClock(PollClock);
    }
    void TearDown() override
    {
        DevicePollTimer::SetClock(nullptr);
        device.SetCommandHook({});
        connection.Disconnect();
        connection.StopReaderThread();
    }
    size_t Count(const std::string& command)
    {
        size_t n = 0;
        for (const std::string& line : device.CommandLines())
            n += line == command;
        return n;
    }

    vxtest::FakeDeviceBus bus;
    vxtest::ScriptedDevice device;
    DeviceConnection connection{nullptr};
    std::atomic<int> answered{0};
};

void Select(DeviceInfoFrame* frame, int segment)
{
    wxCommandEvent e(wxEVT_BUTTON);
    e.SetInt(segment);
    frame->OnSegmentSelected(e);
}

} // namespace

TEST_F(DeviceInfoGui, PagesPollAtTheirRatesOnlyWhileShown)
{
    wxConfigBase::Get()->Write("MemAutoRefresh", false);
    auto* frame = new DeviceInfoFrame(nullptr, &connection);
    frame->Show();
    DeviceStatsWindow* stats = frame->GetStatsPage();
    DeviceMemoryWindow* memory = frame->GetMemoryPage();
    EXPECT_EQ(frame->GetCurrentPage(), stats) << "opens on Status";
    EXPECT_EQ(frame->GetTitle(), "Device Info");
    EXPECT_EQ(frame->GetMinSize(), wxSize(750, 600));
    EXPECT_EQ(frame->GetSize(), wxSize(750, 600)) << "no stored geometry yet";
    EXPECT_EQ(connection.statsListener, stats);
    EXPECT_EQ(connection.memoryListener, memory);
    for (int row = 0; row < DeviceStatsText::RowCount; row++)
        EXPECT_EQ(stats->GetLegendText(DeviceStatsText::Row(row)), DeviceStatsText::kInitial[row]);

    // One request when shown, then one more than half a second after each
    // answer: while the clock stands nothing is asked, at the half second
    // not yet, a microsecond later once.
    const size_t requests = 4;
    for (size_t n = 1; n <= requests; ++n) {
        ASSERT_TRUE(PumpUntil([&] { return stats->GetTimeline()->Samples().size() == n; })) << "answer " << n;
        Pump(30);
        device.Settle();
        EXPECT_EQ(Count("stats"), n) << "the clock stands";
        gPollClock += 500999;
        Pump(30);
        device.Settle();
        EXPECT_EQ(Count("stats"), n) << "half a second after answer " << n;
        gPollClock += 1;
        ASSERT_TRUE(PumpUntil([&] { return Count("stats") == n + 1; })) << "after answer " << n;
    }
    ASSERT_TRUE(PumpUntil([&] { return stats->GetTimeline()->Samples().size() == requests + 1; }));
    EXPECT_EQ(Count("memstats"), 0u) << "the hidden page does not poll";
    EXPECT_EQ(stats->GetLegendText(DeviceStatsText::System), "System: 3.0%");
    EXPECT_EQ(stats->GetLegendText(DeviceStatsText::Idle), "Idle: 50.0%");
    EXPECT_EQ(stats->GetLegendText(DeviceStatsText::InUse), "In Use: 100.00 KB");
    EXPECT_EQ(stats->GetLegendText(DeviceStatsText::FPS), "FPS: 30.0");
    EXPECT_DOUBLE_EQ(stats->GetMemoryPie()->GetRingValue(), 30);
    EXPECT_EQ(stats->GetCpuPie()->GetValues(), (std::vector<double>{3, 40, 4, 3, 50}));
    EXPECT_EQ(stats->GetMemoryPie()->GetValues(), (std::vector<double>{102400, 102400, 16777216 - 204800}));

    // The Memory page: one report when shown, none after with the box clear.
    Select(frame, 1);
    EXPECT_EQ(frame->GetCurrentPage(), memory);
    EXPECT_FALSE(stats->IsShown());
    const wxString firstReport = "In Use: 1.81 KB, Max Used: 2.00 KB";
    ASSERT_TRUE(PumpUntil([&] { return memory->GetSummary()->GetLabel() == firstReport; }));
    device.Settle();
    EXPECT_EQ(Count("memstats"), 1u);
    device.ClearCommands();
    gPollClock += 10000000;
    Pump(30);
    device.Settle();
    EXPECT_EQ(Count("stats"), 0u) << "hidden: no more samples asked";
    EXPECT_EQ(Count("memstats"), 0u);
    EXPECT_EQ(memory->GetSummary()->GetLabel(), firstReport);
    EXPECT_EQ(memory->GetPool()->GetTotalBytes(), 0x800);
    Select(frame, 1); // already shown: nothing new
    EXPECT_EQ(Count("memstats"), 0u);

    // Automatically Refresh: about one request a second, and remembered.
    memory->GetAutoRefreshBox()->SetValue(true);
    wxCommandEvent tick(wxEVT_CHECKBOX, memory->GetAutoRefreshBox()->GetId());
    tick.SetInt(1);
    tick.SetEventObject(memory->GetAutoRefreshBox());
    memory->GetAutoRefreshBox()->ProcessWindowEvent(tick);
    // Each answer tells by its summary: the device answers the two reports in turn.
    const std::string otherReply = "~memstats:\n0x9000\n0x9100 64\n0x9800\n";
    std::atomic<int> reports{0};
    device.SetCommandHook([&](const std::string& line) {
        if (line == "memstats")
            device.SetReply("memstats", ++reports % 2 ? vxtest::ScriptedDevice::MemoryReply() : otherReply);
    });
    device.SetReply("memstats", otherReply);
    wxString last = memory->GetSummary()->GetLabel();
    for (size_t n = 1; n <= 2; ++n) {
        gPollClock += 1000999;
        Pump(30);
        device.Settle();
        EXPECT_EQ(Count("memstats"), n - 1) << "a second after answer " << n - 1;
        gPollClock += 1;
        ASSERT_TRUE(PumpUntil([&] { return Count("memstats") == n; })) << n;
        ASSERT_TRUE(PumpUntil([&] { return memory->GetSummary()->GetLabel() != last; })) << "answer " << n;
        last = memory->GetSummary()->GetLabel();
    }
    device.SetCommandHook({});
    bool saved = false;
    wxConfigBase::Get()->Read("MemAutoRefresh", &saved, false);
    EXPECT_TRUE(saved);

    // The refresh button asks at once; back on Status, one request at once.
    Select(frame, 0);
    device.ClearCommands();
    wxCommandEvent press(wxEVT_BUTTON, memory->GetRefreshButton()->GetId());
    memory->GetRefreshButton()->ProcessWindowEvent(press);
    Select(frame, 1);
    Select(frame, 0);
    device.Settle();
    EXPECT_EQ(Count("stats"), 1u);
    EXPECT_GE(Count("memstats"), 2u); // the button, and the showing in between

    frame->SetSize(820, 640);
    frame->Destroy();
    wxTheApp->ProcessIdle();
    EXPECT_EQ(connection.statsListener, nullptr);
    EXPECT_EQ(connection.memoryListener, nullptr);
    EXPECT_TRUE(wxConfigBase::Get()->HasGroup("/Persistent_Options/Window/deviceInfoFrame"));

    // A new window: restored geometry, fresh pages, the box as saved.
    frame = new DeviceInfoFrame(nullptr, &connection);
    frame->Show();
    EXPECT_EQ(frame->GetSize(), wxSize(820, 640));
    EXPECT_TRUE(frame->GetMemoryPage()->GetAutoRefreshBox()->GetValue());
    EXPECT_TRUE(frame->GetStatsPage()->GetTimeline()->Samples().empty());
    frame->Destroy();
    wxTheApp->ProcessIdle();
}

TEST_F(DeviceInfoGui, WithoutADeviceNothingIsSentUntilItConnects)
{
    bus.UnplugSerial();
    connection.RefreshDeviceConnections();
    ASSERT_FALSE(connection.IsConnected(false));
    device.ClearCommands();
    auto* frame = new DeviceInfoFrame(nullptr, &connection);
    frame->Show();
    Pump(100);
    gPollClock += 10000000;
    Pump(100);
    device.Settle();
    EXPECT_TRUE(device.CommandLines().empty());
    EXPECT_EQ(frame->GetStatsPage()->GetLegendText(DeviceStatsText::Game), "Game: -");
    bus.PlugSerial(device.Path());
    connection.RefreshDeviceConnections();
    ASSERT_TRUE(device.WaitForCommands(1));
    EXPECT_TRUE(PumpUntil([frame] { return frame->GetStatsPage()->GetLegendText(DeviceStatsText::Game) == "Game: 40.0%"; }));
    device.Settle();
    EXPECT_GE(Count("stats"), 1u) << "the shown page asks as soon as the device connects";
    EXPECT_EQ(Count("memstats"), 0u);
    frame->Destroy();
    wxTheApp->ProcessIdle();
}

// The first state of the statistics page's pies, painted: an all-idle disc,
// and a pie whose total is 0 shows only its background disc.
TEST(DeviceMonitorPixels, PiesPaintTheirSlicesAndSurviveATotalOfZero)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "pie");
    auto* pie = new VWX::PieControl(frame, wxID_ANY, "CPU", wxDefaultPosition, wxSize(110, 110));
    pie->SetBackgroundColour(*wxWHITE);
    pie->SetColors({new wxColour("#ed5353"), new wxColour("#ffa154")});
    pie->SetValues({0, 100});
    frame->Show();
    auto paint = [pie] {
        wxBitmap bitmap(110, 110, 24);
        {
            wxMemoryDC dc(bitmap);
            pie->Draw(dc, wxSize(110, 110));
        }
        return bitmap.ConvertToImage();
    };
    wxImage image = paint();
    EXPECT_EQ(wxColour(image.GetRed(55, 30), image.GetGreen(55, 30), image.GetBlue(55, 30)), wxColour("#ffa154"));
    EXPECT_EQ(wxColour(image.GetRed(80, 80), image.GetGreen(80, 80), image.GetBlue(80, 80)), wxColour("#ffa154"));
    EXPECT_EQ(wxColour(image.GetRed(0, 0), image.GetGreen(0, 0), image.GetBlue(0, 0)), *wxWHITE);
    pie->SetTotal(0);
    image = paint();
    const wxColour disc = wxColour(*wxWHITE).ChangeLightness(85);
    EXPECT_EQ(wxColour(image.GetRed(55, 30), image.GetGreen(55, 30), image.GetBlue(55, 30)), disc);
    frame->Destroy();
    wxTheApp->ProcessIdle();
}

int main(int argc, char** argv)
{
    return RunGuiTests(argc, argv, "vxdeviceinfo", [] {
        delete wxLog::SetActiveTarget(new wxLogStderr); // no log window over the test
    });
}
