// The device statistics page: its layout, polling and the texts of a sample.
#include "device/DeviceStatsWindow.h"
#include "device/DeviceConnection.h"
#include "kit/PieControl.h"
#include "device/StatsTimeline.h"
#include "kit/VXBox.h"
#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {
constexpr double kDeviceMemory = 16777216; // the device's 16 MB
constexpr long kPollMicros = 500999;       // more than this after an answer: ask again
} // namespace

namespace DeviceStatsText {

// Both tables are indexed by Row, so their entries must keep the order of the enum.
const char* const kInitial[RowCount] = {"System: -", "Game: -",      "Audio: -", "GC: -", "Idle: -",
                                        "In Use: -",  "Max Used: -", "Free: -",  "FPS: -"};
const char* const kColours[RowCount] = {"#ed5353", "#3689e6", "#ffe16b", "#9bdb4d", "#ffa154",
                                        "#28bca3", "#de3e80", "#a56de2", "#ffe16b"};

wxString Legend(Row row, const DeviceStats& s)
{
    switch (row) {
    case System: return wxString::Format("System: %.01f%%", s.GetSystemPercent());
    case Game: return wxString::Format("Game: %.01f%%", s.game);
    case Audio: return wxString::Format("Audio: %.01f%%", s.audio);
    case GC: return wxString::Format("GC: %.01f%%", s.gc);
    case Idle: return wxString::Format("Idle: %.01f%%", s.GetIdlePercent());
    case InUse: return wxString::Format("In Use: %.02f KB", s.memAlloced / 1024.0);
    case MaxUsed: return wxString::Format("Max Used: %.02f KB", s.memReserved / 1024.0);
    // The 16 MB are 16384 KB: with 1048576 bytes in use, the line reads "Free: 15360.00 KB".
    case Free: return wxString::Format("Free: %.02f KB", 16384 - s.memAlloced / 1024.0);
    // One sample has no frame rate, so FPS gets its placeholder; ReceiveStats works the rate out
    // from two samples.
    default: return kInitial[row];
    }
}

wxString FrameRateText(double rate) { return wxString::Format("FPS: %.01f", rate); }

} // namespace DeviceStatsText

using namespace DeviceStatsText;

// As only showing is wired here, OnShow decides when update events reach the page.
wxBEGIN_EVENT_TABLE(DeviceStatsWindow, wxWindow)
    EVT_SHOW(DeviceStatsWindow::OnShow)
wxEND_EVENT_TABLE()

DeviceStatsWindow::DeviceStatsWindow(wxWindow* parent, DeviceConnection* c)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Stats"), connection(c)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* box = new VWX::VXBox(this, 2);
    // The content box shows only its background: the controls paint themselves.
    box->drawCallback = [](VWX::VXBox* self, const wxRect&) {
        wxPaintDC dc(self);
        dc.SetBackground(wxBrush(self->GetBackgroundColour()));
        dc.Clear();
    };
    sizer->Add(box, 1, wxEXPAND);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(12);
    auto* grid = new wxFlexGridSizer(5, 6, 0);
    // The two outer columns share all spare width, which keeps the pies centred with a fixed gap
    // between them.
    grid->AddGrowableCol(0);
    grid->AddGrowableCol(4);
    column->Add(grid, 0, wxEXPAND);
    column->AddSpacer(12);

    // Puts a pie beside the legend rows first to last and records their labels and swatches by
    // row. It captures locals by reference, so it must not outlive the constructor.
    auto group = [&](VWX::PieControl* pie, int first, int last) {
        auto* g = new wxFlexGridSizer(2, 0, 12);
        g->Add(pie, 0, wxALIGN_CENTER_VERTICAL);
        auto* legend = new wxFlexGridSizer(2, 6, 6);
        for (int row = first; row <= last; row++)
            AddLegendRow(box, legend, kInitial[row], kColours[row], &texts[row], &swatches[row]);
        g->Add(legend);
        // A minimum width on one label widens the whole legend column, so the layout does not
        // depend on the short starting texts.
        texts[first]->SetMinSize(wxSize(150, texts[first]->GetSize().y));
        return g;
    };
    cpuPie = new VWX::PieControl(box, wxID_ANY, "CPU", wxDefaultPosition, wxSize(110, 110), 0, wxEmptyString);
    cpuPie->SetColors({new wxColour(kColours[System]), new wxColour(kColours[Game]), new wxColour(kColours[Audio]),
                       new wxColour(kColours[GC]), new wxColour(kColours[Idle])});
    // Until a sample arrives, the pie shows the processor as fully idle and, below, the memory as
    // fully free.
    cpuPie->SetValues({0, 0, 0, 0, 100});
    memoryPie = new VWX::PieControl(box, wxID_ANY, "Memory", wxDefaultPosition, wxSize(110, 110), 0, wxEmptyString);
    memoryPie->SetTotal(kDeviceMemory);
    memoryPie->SetColors(
        {new wxColour(kColours[InUse]), new wxColour(kColours[MaxUsed]), new wxColour(kColours[Free])});
    memoryPie->SetValues({0, 0, kDeviceMemory});
    memoryPie->SetRingTrackColor(new wxColour(255, 255, 255, 110));
    memoryPie->SetRingColor(new wxColour("#ffe16b"));
    memoryPie->SetRingMaximum(52);
    memoryPie->SetRingValue(0);

    grid->Add(0, 0, 1);
    grid->Add(group(cpuPie, System, Idle), 0, wxLEFT, 12);
    grid->Add(50, 50);
    grid->Add(group(memoryPie, InUse, FPS), 0, wxRIGHT, 12);
    grid->Add(0, 0, 1);

    timeline = new StatsTimeline(box, wxID_ANY, "Stats Timeline", wxDefaultPosition, wxSize(400, 250), wxEmptyString);
    const StatsTimeline::Series series[] = {StatsTimeline::FrameRateColour, StatsTimeline::SystemColour,
                                            StatsTimeline::GameColour,      StatsTimeline::AudioColour,
                                            StatsTimeline::GCColour,        StatsTimeline::InUseColour,
                                            StatsTimeline::MaxUsedColour};
    // Paired by index with the series array above, not by enum value. The loop runs to
    // SeriesCount, so a new series needs an entry in both arrays.
    const char* colours[] = {"#ffe16b", "#ed5353", "#3689e6", "#ffe16b", "#9bdb4d", "#28bca3", "#de3e80"};
    for (int i = 0; i < StatsTimeline::SeriesCount; i++)
        timeline->SetColour(series[i], wxColour(colours[i]));
    column->Add(timeline, 1, wxEXPAND);
    box->SetSizer(column);
    SetSizer(sizer);

    // From here on the connection holds a bare pointer to this page, so the destructor must clear
    // it.
    if (connection)
        connection->statsListener = this;
    Hide();
}

DeviceStatsWindow::~DeviceStatsWindow()
{
    // Cleared only if it still points here, so a listener registered later keeps its place.
    if (connection && connection->statsListener == this)
        connection->statsListener = nullptr;
}

// Adds a colour swatch and its label, and returns both through the pointers. The grid fills its
// cells in order, so with two columns each call makes one row, swatch first.
void DeviceStatsWindow::AddLegendRow(wxWindow* parent, wxFlexGridSizer* grid, const wxString& text,
                                     const wxString& colour, wxStaticText** label, VWX::ColorSwatch** swatch)
{
    *swatch =
        new VWX::ColorSwatch(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(16, 16), 0, wxEmptyString);
    (*swatch)->SetColour(wxColour(colour));
    grid->Add(*swatch, 0, wxALIGN_CENTER_VERTICAL);
    *label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    grid->Add(*label, 0, wxALIGN_CENTER_VERTICAL);
}

wxString DeviceStatsWindow::GetLegendText(Row row) const { return texts[row]->GetLabel(); }

// ---- polling ----

void DeviceStatsWindow::RequestStats()
{
    // A stopped timer reads 0, so OnUpdateUI cannot send a second request before ReceiveStats
    // starts it again. With no connection it also stays stopped, and ConnectionChanged resumes the
    // polling.
    watch.Restart(false);
    if (connection && connection->IsConnected(false))
        connection->RequestStats();
}

void DeviceStatsWindow::OnUpdateUI(wxUpdateUIEvent& event)
{
    event.Skip();
    // 500999 microseconds still wait; 501000 trigger the next request.
    if (watch.ElapsedMicros() > kPollMicros)
        RequestStats();
}

void DeviceStatsWindow::OnShow(wxShowEvent& event)
{
    event.Skip();
    if (event.IsShown()) {
        // Guards against binding the handler twice when show events repeat.
        if (!polling) {
            Bind(wxEVT_UPDATE_UI, &DeviceStatsWindow::OnUpdateUI, this);
            polling = true;
        }
        RequestStats();
    } else {
        if (polling) {
            Unbind(wxEVT_UPDATE_UI, &DeviceStatsWindow::OnUpdateUI, this);
            polling = false;
        }
        // Without this, time counted while hidden could remain on the timer.
        watch.Restart(false);
    }
}

void DeviceStatsWindow::ConnectionChanged(bool connected)
{
    // Polling that stopped for lack of a connection starts again here; a hidden page waits for
    // OnShow.
    if (connected && IsShown())
        RequestStats();
}

// ---- a sample ----

void DeviceStatsWindow::ReceiveStats(DeviceStats s)
{
    for (Row row : {System, Game, Audio, GC, Idle})
        texts[row]->SetLabel(Legend(row, s));
    // The values follow the colour order given in the constructor: system, game, audio, GC, idle.
    cpuPie->SetValues({s.GetSystemPercent(), s.game, s.audio, s.gc, s.GetIdlePercent()});
    cpuPie->Refresh(false);
    for (Row row : {InUse, MaxUsed, Free})
        texts[row]->SetLabel(Legend(row, s));
    // The slices are used, reserved but unused, and never reserved, so they add up to the whole
    // memory: 4 MB used of 6 MB reserved gives 4, 2 and 10 MB. Converting before subtracting
    // avoids integer overflow.
    memoryPie->SetValues({double(s.memAlloced), double(s.memReserved) - double(s.memAlloced),
                          kDeviceMemory - double(s.memReserved)});
    memoryPie->Refresh(false);
    // The sample has to be in the timeline first, because the rate below is taken from its last
    // two entries.
    timeline->AddItem(s);
    const std::vector<DeviceStats>& samples = timeline->Samples();
    double rate;
    // Two samples of the same device time have no rate: the FPS line and the
    // ring keep the last one.
    if (samples.size() >= 2 &&
        StatsTimelineGeometry::FrameRate(samples[samples.size() - 2], samples.back(), &rate)) {
        texts[FPS]->SetLabel(FrameRateText(rate));
        memoryPie->SetRingValue(rate);
        memoryPie->Refresh(false);
    }
    // An answer may come in after the page was hidden. It still updates the controls but must not
    // start the timer again.
    if (IsShown()) {
        watch.Restart(true);
    }
}
