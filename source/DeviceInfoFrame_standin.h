// Stand-in for the device information window (statistics and memory pages)
// until it lands: an empty frame with the constructor the main window calls.
#pragma once
#include <wx/frame.h>

class DeviceConnection;

class DeviceInfoFrame : public wxFrame {
public:
    DeviceInfoFrame(wxWindow* parent, DeviceConnection* connection);
};
