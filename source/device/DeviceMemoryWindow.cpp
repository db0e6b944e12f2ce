// The device memory page: layout, refresh cycle and the summary of a report.
#include "device/DeviceMemoryWindow.h"
#include "device/DeviceConnection.h"
#include "memory/MemoryBlockList.h"
#include "memory/MemoryPool.h"
#include "kit/ToolIcons.h"
#include "kit/Theme.h"
#include "kit/VXBitmapButton.h"
#include "kit/VXBox.h"
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {
constexpr long kAutoRefreshMicros = 1000999; // more than this after an answer: ask again
}

// Only the show event is wired permanently. OnShow binds the update event that drives the polling,
// and only while the page is visible.
wxBEGIN_EVENT_TABLE(DeviceMemoryWindow, wxWindow)
    EVT_SHOW(DeviceMemoryWindow::OnShow)
wxEND_EVENT_TABLE()

DeviceMemoryWindow::DeviceMemoryWindow(wxWindow* parent, DeviceConnection* c)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Memory"), connection(c)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    pool = new MemoryPool(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxEmptyString);
    pool->SetFillColours(wxColour("#28bca3"));
    pool->SetBlockColours(wxColour("#de3e80"));
    sizer->Add(pool, 1, wxEXPAND);
    sizer->Add(new VWX::VXBox(this, 0), 0, wxEXPAND);

    auto* bar = new wxBoxSizer(wxHORIZONTAL);
    refresh = new vxButton(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 2);
    refresh->tintSource = true;
    wxBitmap icon = VWX::ToolIcons::Make(VWX::ToolIcons::Refresh, GetContentScaleFactor() > 1.1 ? 29 : 15);
    refresh->sourceBitmap = VWX::BitmapForWindow(this, icon);
    refresh->SetToolTip("Refresh");
    refresh->UpdateTint();
    refresh->InvalidateBestSize();
    refresh->Bind(wxEVT_BUTTON, &DeviceMemoryWindow::OnRefresh, this);
    bar->Add(refresh, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 4);
    autoRefresh = new wxCheckBox(this, wxID_ANY, "Automatically Refresh", wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "check");
    autoRefresh->Bind(wxEVT_CHECKBOX, &DeviceMemoryWindow::OnAutoRefresh, this);
    bar->Add(autoRefresh, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
    bar->Add(0, 0, 1);
    summary = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT,
                               "staticText");
    bar->Add(summary, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    bar->AddSpacer(12);
    sizer->Add(bar, 0, wxEXPAND);
    SetSizer(sizer);

    // The connection keeps a bare pointer to this page, which the destructor has to take back.
    if (connection)
        connection->memoryListener = this;
    // The page starts hidden, so the first showing goes through OnShow and fetches a report.
    Hide();
    bool on = false;
    wxConfigBase::Get()->Read("MemAutoRefresh", &on, false);
    // SetValue sends no checkbox event, so loading the setting does not write it back.
    autoRefresh->SetValue(on);
}

DeviceMemoryWindow::~DeviceMemoryWindow()
{
    // Another listener may have registered since, and its pointer must stay.
    if (connection && connection->memoryListener == this)
        connection->memoryListener = nullptr;
    // The pool is a child window that the wxWindow destructor deletes later, so it can still be
    // used here to let go of the list.
    pool->SetBlocks(nullptr);
}

void DeviceMemoryWindow::UpdateRefreshTimer(bool requesting)
{
    // The timer runs only between an answer and the next request. Passing true stops it whatever
    // the checkbox says, so it reads 0 and OnUpdateUI sends nothing.
    watch.Restart(!requesting && IsShown() && autoRefresh->GetValue());
}

void DeviceMemoryWindow::RequestMemory()
{
    // Stopped before sending, so update events cannot ask again while the answer is pending.
    // Without a connection it stays stopped until ConnectionChanged, a new showing or the user
    // starts another cycle.
    UpdateRefreshTimer(true);
    if (connection && connection->IsConnected(false))
        connection->RequestMemoryStats();
}

void DeviceMemoryWindow::OnShow(wxShowEvent& event)
{
    event.Skip();
    if (event.IsShown()) {
        // Show events may repeat; the flag keeps the handler from being bound twice.
        if (!polling) {
            Bind(wxEVT_UPDATE_UI, &DeviceMemoryWindow::OnUpdateUI, this);
            polling = true;
        }
        RequestMemory();
    } else {
        if (polling) {
            Unbind(wxEVT_UPDATE_UI, &DeviceMemoryWindow::OnUpdateUI, this);
            polling = false;
        }
        UpdateRefreshTimer(true);
    }
}

void DeviceMemoryWindow::OnUpdateUI(wxUpdateUIEvent& event)
{
    event.Skip();
    // Update events serve as the clock tick. A reading of 1000999 still waits, 1001000 asks again.
    if (watch.ElapsedMicros() > kAutoRefreshMicros)
        RequestMemory();
}

void DeviceMemoryWindow::OnRefresh(wxCommandEvent&) { RequestMemory(); }

void DeviceMemoryWindow::OnAutoRefresh(wxCommandEvent&)
{
    // Ticking the box counts from now, so the first automatic request follows about a second
    // later; clearing it stops the timer.
    UpdateRefreshTimer(false);
    wxConfigBase* config = wxConfigBase::Get();
    config->Write("MemAutoRefresh", autoRefresh->GetValue());
    config->Flush();
}

void DeviceMemoryWindow::ConnectionChanged(bool connected)
{
    // A hidden page can skip this, since showing it fetches a report anyway.
    if (connected && IsShown())
        RequestMemory();
}

void DeviceMemoryWindow::ReceiveMemoryStats(MemoryBlockList* list)
{
    // The pool must have the new list before the summary reads its totals.
    pool->SetBlocks(list);
    summary->SetLabel(wxString::Format("In Use: %.02f KB, Max Used: %.02f KB", pool->GetFillBytes() / 1024.0,
                                       pool->GetTotalBytes() / 1024.0));
    // The new text may have a different width, and the summary is aligned to the right.
    Layout();
    UpdateRefreshTimer(false);
}
