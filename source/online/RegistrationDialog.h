// RegistrationDialog: the serial number and access token that link the
// simulator to the user's account, typed in or taken from a
// "vantorix-simulator:registration?..." link. "Register" verifies the
// candidate token with the web service without storing it; only an accepted
// token is stored, once, so a failed try keeps the token stored before.
// One dialog at a time: asking for another raises the open one.
#pragma once
#include <wx/dialog.h>
#include <wx/string.h>

class wxActivityIndicator;
class wxButton;
class wxTextCtrl;
class wxThreadEvent;

wxDECLARE_EVENT(EVT_REGISTRATION_RESULT, wxThreadEvent);

class RegistrationDialog : public wxDialog {
public:
    // link: a "vantorix-simulator:" link, or empty (from the menu).
    RegistrationDialog(wxWindow* parent, const wxString& link);
    ~RegistrationDialog() override;

    // The open dialog raised and refilled from link, or a new one shown.
    static RegistrationDialog* Open(wxWindow* parent, const wxString& link);
    static RegistrationDialog* Current();

    void ParseRegistrationURL(const wxString& link);
    void UpdateRegisterButton();
    bool IsVerifying() const { return !pendingToken.empty(); }

    // The network thread's verification callback.
    static void PostRegistrationResult(int accepted);

    wxTextCtrl* tokenField = nullptr;
    wxTextCtrl* serialField = nullptr;
    wxButton* registerButton = nullptr;

    void OnRegister(wxCommandEvent& event);
    void OnReset(wxCommandEvent& event);

private:
    void OnTextChanged(wxCommandEvent& event);
    void OnOpenWebPage(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnRegistrationResult(wxThreadEvent& event);
    void ClearPending();

    wxActivityIndicator* activity = nullptr;
    wxString pendingToken; // the candidate under verification; empty when none
};

wxString GetTrimmedValue(const wxTextCtrl* field);
