// See DeviceInfoFrame_standin.h.
#include "DeviceInfoFrame_standin.h"

// Builds an empty 400 by 300 window and ignores the connection.
DeviceInfoFrame::DeviceInfoFrame(wxWindow* parent, DeviceConnection*)
    : wxFrame(parent, wxID_ANY, "Device Info", wxDefaultPosition, wxSize(400, 300))
{
}
