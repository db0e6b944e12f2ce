// DeviceInfoFrame: the "Device Info" window with the device's "Status" and
// "Memory" pages under a segmented control. One page is shown at a time, and
// only the shown page polls the device. Its geometry is kept under
// "deviceInfoFrame". The main window creates it and destroys it on close.
#pragma once
#include <wx/frame.h>

class DeviceConnection;
class DeviceStatsWindow;
class DeviceMemoryWindow;
class wxBoxSizer;
namespace VWX {
class SegmentedControl;
}

class DeviceInfoFrame : public wxFrame {
public:
    DeviceInfoFrame(wxWindow* parent, DeviceConnection* connection);

    void ShowPage(wxWindow* page);
    wxWindow* GetCurrentPage() const { return currentPage; }
    DeviceStatsWindow* GetStatsPage() const { return statsPage; }
    DeviceMemoryWindow* GetMemoryPage() const { return memoryPage; }
    VWX::SegmentedControl* GetSegments() const { return segments; }
    void OnSegmentSelected(wxCommandEvent& event);

private:
    void OnSysColourChanged(wxSysColourChangedEvent& event) { event.Skip(); }

    DeviceConnection* connection;
    wxBoxSizer* sizer = nullptr;
    wxWindow* currentPage = nullptr;
    DeviceMemoryWindow* memoryPage = nullptr;
    DeviceStatsWindow* statsPage = nullptr;
    VWX::SegmentedControl* segments = nullptr;
};
