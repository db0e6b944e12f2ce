// DeviceMemoryWindow: the "Memory" page of the device information window: the
// device heap's block map (free blocks as reported, used memory between
// them), a summary line, a refresh button and "Automatically Refresh" (one
// request about a second after each answer while shown; the box's state is
// the setting "MemAutoRefresh"). Every showing fetches one report. GUI thread.
#pragma once
#include "device/DeviceInterfaces.h"
#include "device/DevicePollTimer.h"
#include <wx/window.h>

class DeviceConnection;
class MemoryPool;
class wxCheckBox;
class wxStaticText;
class vxButton;

class DeviceMemoryWindow : public wxWindow, public MemoryInterface {
public:
    DeviceMemoryWindow(wxWindow* parent, DeviceConnection* connection);
    ~DeviceMemoryWindow() override;

    void ReceiveMemoryStats(MemoryBlockList* list) override;
    void ConnectionChanged(bool connected) override;
    void RequestMemory();
    void UpdateRefreshTimer(bool requesting);

    MemoryPool* GetPool() const { return pool; }
    wxStaticText* GetSummary() const { return summary; }
    wxCheckBox* GetAutoRefreshBox() const { return autoRefresh; }
    vxButton* GetRefreshButton() const { return refresh; }

private:
    void OnShow(wxShowEvent& event);
    void OnUpdateUI(wxUpdateUIEvent& event);
    void OnRefresh(wxCommandEvent& event);
    void OnAutoRefresh(wxCommandEvent& event);

    DeviceConnection* connection;
    MemoryPool* pool = nullptr;
    wxStaticText* summary = nullptr;
    wxCheckBox* autoRefresh = nullptr;
    vxButton* refresh = nullptr;
    DevicePollTimer watch; // since the last answer; stopped at 0 when no refresh is due
    bool polling = false;

    wxDECLARE_EVENT_TABLE();
};
