// Stand-in for the console window of the debugging tools: a read-only log
// that also echoes to standard output, a plain frame with the operations the
// main window calls, created hidden, with its geometry kept under its name.
#pragma once
#include <wx/frame.h>
#include <wx/string.h>

class wxTextCtrl;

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
