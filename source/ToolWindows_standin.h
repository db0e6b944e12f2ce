// Stand-in for the CPU sampler's window: a plain frame with the operations
// the main window calls, created hidden, with its geometry kept under its
// own name.
#pragma once
#include <wx/frame.h>
#include <wx/string.h>

class DeviceConnection;

class SamplerFrame : public wxFrame {
public:
    SamplerFrame(wxWindow* parent, DeviceConnection* connection);
    void StopSampling() { sampling = false; }
    DeviceConnection* GetConnection() const { return connection; }
    bool IsSampling() const { return sampling; }

private:
    DeviceConnection* connection;
    bool sampling = false;
};
