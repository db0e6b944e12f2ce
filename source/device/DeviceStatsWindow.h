// DeviceStatsWindow: the "Status" page of the device information window.
// While shown, with a device connected, it asks for a statistics sample about
// half a second after each answer (one request in flight at most) and shows
// each sample as legend lines, a CPU pie, a memory pie with a frame-rate ring
// and the rolling timeline. GUI thread only.
#pragma once
#include "device/DeviceInterfaces.h"
#include "device/DevicePollTimer.h"
#include <wx/window.h>

class DeviceConnection;
namespace VWX {
class PieControl;
class ColorSwatch;
}
class StatsTimeline;
class wxFlexGridSizer;
class wxStaticText;

namespace DeviceStatsText {
enum Row { System, Game, Audio, GC, Idle, InUse, MaxUsed, Free, FPS, RowCount };
extern const char* const kInitial[RowCount];
extern const char* const kColours[RowCount];
// The legend line of a row for a sample (FPS: use FrameRateText).
wxString Legend(Row row, const DeviceStats& sample);
wxString FrameRateText(double rate);
} // namespace DeviceStatsText

class DeviceStatsWindow : public wxWindow, public StatsInterface {
public:
    DeviceStatsWindow(wxWindow* parent, DeviceConnection* connection);
    ~DeviceStatsWindow() override;

    void ReceiveStats(DeviceStats stats) override;
    void ConnectionChanged(bool connected) override;
    void RequestStats();

    static void AddLegendRow(wxWindow* parent, wxFlexGridSizer* grid, const wxString& text, const wxString& colour,
                             wxStaticText** label, VWX::ColorSwatch** swatch);

    wxString GetLegendText(DeviceStatsText::Row row) const;
    VWX::PieControl* GetCpuPie() const { return cpuPie; }
    VWX::PieControl* GetMemoryPie() const { return memoryPie; }
    StatsTimeline* GetTimeline() const { return timeline; }
    VWX::ColorSwatch* GetSwatch(DeviceStatsText::Row row) const { return swatches[row]; }

private:
    void OnShow(wxShowEvent& event);
    void OnUpdateUI(wxUpdateUIEvent& event);

    DeviceConnection* connection;
    DevicePollTimer watch; // since the last answer; stopped while a request is out
    VWX::PieControl* cpuPie = nullptr;
    VWX::PieControl* memoryPie = nullptr;
    wxStaticText* texts[DeviceStatsText::RowCount] = {};
    VWX::ColorSwatch* swatches[DeviceStatsText::RowCount] = {};
    StatsTimeline* timeline = nullptr;
    bool polling = false;

    wxDECLARE_EVENT_TABLE();
};
