// The box shown when a game fails to load: the error, and Retry, Home (or
// Quit for a system game) and Cancel. Answers wxID_YES, wxID_NO or
// wxID_CANCEL; Escape and closing the box answer Cancel. It is wide enough
// for its own title, which a window manager would otherwise cut.
#pragma once
#include <wx/dialog.h>

class LoadFailureDialog : public wxDialog {
public:
    LoadFailureDialog(wxWindow* parent, const wxString& message, const wxString& caption, const wxString& noLabel);

    const wxString& GetMessage() const { return message; }
    wxString GetYesLabel() const { return "Retry"; }
    const wxString& GetNoLabel() const { return noLabel; }
    wxString GetCancelLabel() const { return "Cancel"; }

private:
    wxString message, noLabel;
};
