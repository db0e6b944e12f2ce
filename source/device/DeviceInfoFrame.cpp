// The device information window: header, pages and persistence.
#include "device/DeviceInfoFrame.h"
#include "kit/ToolWindowGeometry.h"
#include "device/DeviceMemoryWindow.h"
#include "device/DeviceStatsWindow.h"
#include "kit/ToolIcons.h"
#include "kit/Theme.h"
#include "kit/VXBox.h"
#include "kit/VXSegmentedControl.h"
#include <wx/persist/toplevel.h>
#include <wx/settings.h>
#include <wx/sizer.h>

namespace {
// Builds a window that switches between two device pages under a segmented control. The
// constructor creates both pages on one shared connection, lays out the header and shows the
// status page; after that OnSegmentSelected turns a click into a ShowPage call. ShowPage keeps one
// page in the sizer at a time and records it in currentPage, so the sizer must exist before its
// first call.
wxBitmap SegmentIcon(wxWindow* window, VWX::ToolIcons::Kind kind)
{
    // A scale factor of 2.0 picks the 48 pixel icon and 1.0 the 24 pixel one; the 1.1 threshold
    // keeps tiny deviations from 1 on the small icon.
    wxBitmap bitmap = VWX::ToolIcons::Make(kind, window->GetContentScaleFactor() > 1.1 ? 48 : 24);
    return VWX::BitmapForWindow(window, bitmap);
}
} // namespace

DeviceInfoFrame::DeviceInfoFrame(wxWindow* parent, DeviceConnection* c)
    : wxFrame(parent, wxID_ANY, "Device Info", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame"),
      connection(c)
{
    statsPage = new DeviceStatsWindow(this, connection);
    memoryPage = new DeviceMemoryWindow(this, connection);

    sizer = new wxBoxSizer(wxVERTICAL);
    auto* header = new VWX::VXBox(this, 1);
    auto* grid = new wxFlexGridSizer(3, 6, 0);
    // The two growable outer columns hold empty cells and share the spare width equally, which
    // keeps the segments centred.
    grid->AddGrowableCol(0);
    grid->AddGrowableCol(2);
    grid->Add(0, 0, 1);
    segments = new VWX::SegmentedControl(header, wxID_ANY, {"Status", "Memory"}, wxDefaultPosition, wxDefaultSize, 1,
                                         wxEmptyString);
    segments->tintSource = true;
    segments->SetBitmaps({SegmentIcon(this, VWX::ToolIcons::Chart), SegmentIcon(this, VWX::ToolIcons::Blocks)});
    segments->UpdateBitmaps();
    segments->SetSelection(0);
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetNumericWeight(500);
    segments->SetFont(font);
    segments->Bind(wxEVT_BUTTON, &DeviceInfoFrame::OnSegmentSelected, this);
    grid->Add(segments);
    grid->Add(0, 0, 1);
    header->SetSizer(grid);
    sizer->Add(header, 0, wxEXPAND);
    sizer->Add(new VWX::VXBox(this, 0), 0, wxEXPAND);
    SetSizer(sizer);
    ShowPage(statsPage);

    SetMinSize(wxSize(750, 600));
    if (!VWX::RestoreToolWindowGeometry(this, "deviceInfoFrame")) {
        SetSize(750, 600);
        Centre();
    }
    Bind(wxEVT_SYS_COLOUR_CHANGED, &DeviceInfoFrame::OnSysColourChanged, this);
}

void DeviceInfoFrame::ShowPage(wxWindow* page)
{
    if (page == currentPage)
        return;
    if (currentPage) {
        // Replace swaps the window inside the existing sizer item, so the new page inherits its
        // proportion and expand flag.
        sizer->Replace(currentPage, page);
        currentPage->Hide();
        page->Show();
    } else {
        sizer->Add(page, 1, wxEXPAND);
        page->Show();
    }
    currentPage = page;
    sizer->Layout();
    Refresh();
}

void DeviceInfoFrame::OnSegmentSelected(wxCommandEvent& event)
{
    const int selection = event.GetInt();
    // No segment is selected, so the current page stays.
    if (selection == -1)
        return;
    ShowPage(selection == 1 ? static_cast<wxWindow*>(memoryPage) : statsPage);
}
