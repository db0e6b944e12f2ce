// Stand-in tool windows; see the header.
#include "ToolWindows_standin.h"
#include <cstdio>
#include <wx/persist/toplevel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace {
void RestoreGeometry(wxFrame* frame, const char* name)
{
    frame->SetName(name);
    wxPersistentRegisterAndRestore(frame, name);
}
} // namespace

ConsoleFrame::ConsoleFrame(wxWindow* parent) : wxFrame(parent, wxID_ANY, "Console", wxDefaultPosition, wxSize(600, 400))
{
    log = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(log, 1, wxEXPAND);
    SetSizer(sizer);
    RestoreGeometry(this, "consoleFrame");
}

void ConsoleFrame::AppendText(const wxString& text)
{
    log->AppendText(text);
    const wxScopedCharBuffer utf8 = text.utf8_str();
    fputs(utf8.data() ? utf8.data() : "", stdout);
    fflush(stdout);
}

void ConsoleFrame::ClearLog() { log->Clear(); }

void ConsoleFrame::SetLogFont(const wxFont& font) { log->SetFont(font); }

wxString ConsoleFrame::GetLogText() const { return log->GetValue(); }
