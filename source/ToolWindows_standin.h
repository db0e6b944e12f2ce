// Stand-ins for the tool windows of the debugging tools and the CPU sampler:
// the console (a read-only log that also echoes to standard
// output) and the sampler. Each is a
// plain frame with the operations the main window calls, created hidden, with
// its geometry kept under its own name.
#pragma once
#include <wx/frame.h>
#include <wx/string.h>

class wxTextCtrl;
class DeviceConnection;

class ConsoleFrame : public wxFrame {
public:
    explicit ConsoleFrame(wxWindow* parent);
    void AppendText(const wxString& text);
    void ClearLog();
    void SetLogFont(const wxFont& font);
    wxString GetLogText() const;

private:
    wxTextCtrl* log;
};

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
