// The registration dialog. The token is a secret: it is shown masked, never
// logged, wiped from memory once used, and written (owner-only file) only
// after the web service accepted it.
#include "online/RegistrationDialog.h"
#include "online/RegistrationLink.h"

#include "RuntimeSeam.h"
#include "kit/ServiceHosts.h"
#include "kit/Theme.h"

#include <mutex>
#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/config.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

// Carries the service's verdict from PostRegistrationResult to OnRegistrationResult on the GUI
// thread; the event's int is nonzero for an accepted registration.
wxDEFINE_EVENT(EVT_REGISTRATION_RESULT, wxThreadEvent);

namespace {

std::mutex gRecordLock;               // guards gOpenDialog
// Set by the constructor, cleared by the destructor, and null while no dialog exists.
RegistrationDialog* gOpenDialog = nullptr;

// Clears this one string only; every copy of a token needs its own wipe.
void WipeString(wxString& text)
{
    // Overwrite before letting go, so the token does not linger in freed memory.
    for (size_t i = 0; i < text.length(); ++i)
        text[i] = ' ';
    text.clear();
}

} // namespace

// Trims both ends, so a pasted value with stray spaces or a line break is still usable and a field
// of blanks counts as empty.
wxString GetTrimmedValue(const wxTextCtrl* field)
{
    wxString text = field->GetValue();
    return text.Trim(true).Trim(false);
}

// The lock protects the pointer, not the dialog's lifetime. The result may be used only on the GUI
// thread, where the dialog is also destroyed.
RegistrationDialog* RegistrationDialog::Current()
{
    std::lock_guard<std::mutex> hold(gRecordLock);
    return gOpenDialog;
}

// Keeps to one dialog: a second link fills the fields of the open one and brings it to the front,
// and parent is then ignored. The dialog is modeless and destroys itself in OnClose, so the caller
// must not delete it.
RegistrationDialog* RegistrationDialog::Open(wxWindow* parent, const wxString& link)
{
    if (RegistrationDialog* open = Current()) {
        open->ParseRegistrationURL(link);
        open->Raise();
        return open;
    }
    auto* dialog = new RegistrationDialog(parent, link);
    dialog->Show();
    return dialog;
}

RegistrationDialog::RegistrationDialog(wxWindow* parent, const wxString& link)
    : wxDialog(parent, wxID_ANY, _("Simulator Registration"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "dialog")
{
    {
        std::lock_guard<std::mutex> hold(gRecordLock);
        gOpenDialog = this;
    }
    wxString stored;
    // The returned buffer belongs to the caller. It is zeroed before free, since free does not
    // clear memory.
    if (char* token = system_copyAccessToken()) {
        stored = wxString::FromUTF8(token);
        vx_secureZero(token, strlen(token));
        free(token);
    }

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(12);
    auto* top = new wxFlexGridSizer(2, 0, 0);
    top->AddGrowableCol(0, 0);
    auto* intro = new wxStaticText(this, wxID_ANY, _("Register the Simulator to access the web APIs."));
    wxFont bold = GetFont();
    bold.SetNumericWeight(600);
    intro->SetFont(bold);
    top->Add(intro, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    auto* online = new wxButton(this, wxID_ANY, _("Register Online..."));
    VWX::StyleDialogButton(online);
    online->Bind(wxEVT_BUTTON, &RegistrationDialog::OnOpenWebPage, this);
    top->Add(online, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 12);
    column->Add(top, 1, wxEXPAND);
    column->AddSpacer(12);
    column->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    column->AddSpacer(12);

    auto* grid = new wxFlexGridSizer(2, 6, 6);
    grid->AddGrowableCol(1, 1);
    const char* serialText = system_getSerialNumber();
    // The runtime's placeholder for a missing serial number is shown as an empty field; otherwise
    // it would count as input and enable the Register button.
    const wxString serial = strcmp(serialText, "<not set>") == 0 ? wxString() : wxString::FromUTF8(serialText);
    grid->Add(new wxStaticText(this, wxID_ANY, _("Serial Number:")), 0,
              wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxLEFT, 12);
    serialField = new wxTextCtrl(this, wxID_ANY, serial, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "text");
    serialField->SetMinSize(wxSize(400, -1));
    grid->Add(serialField, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    grid->Add(new wxStaticText(this, wxID_ANY, _("Access Token:")), 0,
              wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxLEFT, 12);
    tokenField = new wxTextCtrl(this, wxID_ANY, stored, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD,
                                wxDefaultValidator, "text");
    // The field has its own text by now, so this copy is no longer needed.
    WipeString(stored);
    grid->Add(tokenField, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    // Two empty cells fill the third row of the two-column grid, so Reset and the button group
    // start the next row together.
    grid->AddSpacer(0);
    grid->AddSpacer(0);
    auto* reset = new wxButton(this, wxID_ANY, _("Reset"));
    reset->Bind(wxEVT_BUTTON, &RegistrationDialog::OnReset, this);
    grid->Add(reset, 0, wxLEFT, 12);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    activity = new wxActivityIndicator(this);
    buttons->Add(activity, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    auto* cancel = new wxButton(this, wxID_CANCEL, _("Cancel"));
    cancel->Bind(wxEVT_BUTTON, &RegistrationDialog::OnCancel, this);
    buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    registerButton = new wxButton(this, wxID_ANY, _("Register"));
    registerButton->Bind(wxEVT_BUTTON, &RegistrationDialog::OnRegister, this);
    buttons->Add(registerButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    grid->Add(buttons, 1, wxALIGN_RIGHT | wxBOTTOM, 12);
    column->Add(grid, 0, 0, 0);

    // Bound only after the fields and registerButton exist, because the handler uses all of them.
    serialField->Bind(wxEVT_TEXT, &RegistrationDialog::OnTextChanged, this);
    tokenField->Bind(wxEVT_TEXT, &RegistrationDialog::OnTextChanged, this);
    Bind(wxEVT_CLOSE_WINDOW, &RegistrationDialog::OnClose, this);
    Bind(EVT_REGISTRATION_RESULT, &RegistrationDialog::OnRegistrationResult, this);

    SetSizerAndFit(column);
    CentreOnParent();
    serialField->SetFocus();
    activity->Hide();
    UpdateRegisterButton();
    // Comes last because a link overwrites the stored values in the finished fields. Any other
    // text leaves them as they are.
    ParseRegistrationURL(link);
}

RegistrationDialog::~RegistrationDialog()
{
    WipeString(pendingToken);
    // Taking the lock makes the destructor wait for a PostRegistrationResult that is just queuing
    // an event to this dialog. The pointer is cleared only if it still names this dialog, so
    // another one's entry survives.
    std::lock_guard<std::mutex> hold(gRecordLock);
    if (gOpenDialog == this)
        gOpenDialog = nullptr;
}

void RegistrationDialog::ParseRegistrationURL(const wxString& link)
{
    const RegistrationLink parsed = ParseRegistrationLink(link.utf8_string());
    if (!parsed.isRegistration)
        return;
    // A link may carry just one of the two values; the other field keeps its text.
    if (parsed.hasSerial)
        serialField->SetValue(wxString::FromUTF8(parsed.serial));
    if (parsed.hasToken)
        tokenField->SetValue(wxString::FromUTF8(parsed.token));
    UpdateRegisterButton();
}

// Must be called after each change of the fields or of the pending request. SetValue triggers it
// through OnTextChanged, but ChangeValue sends no event and needs an explicit call.
void RegistrationDialog::UpdateRegisterButton()
{
    const bool ready = !GetTrimmedValue(tokenField).empty() && !GetTrimmedValue(serialField).empty() && !IsVerifying();
    registerButton->Enable(ready);
    if (ready)
        registerButton->SetDefault();
}

void RegistrationDialog::OnTextChanged(wxCommandEvent&) { UpdateRegisterButton(); }

void RegistrationDialog::OnOpenWebPage(wxCommandEvent&)
{
    const wxString url = VWX::OnlineServiceURL(VWX::OnlineService::Registration, "/register-simulator");
    // The bell is the only sign that no address is configured or that the browser did not start.
    if (url.empty() || !wxLaunchDefaultBrowser(url, wxBROWSER_NOBUSYCURSOR))
        wxBell();
}

void RegistrationDialog::OnReset(wxCommandEvent&)
{
    // Acts at once on the runtime's token, without waiting for Register. The serial number is
    // kept.
    system_setAccessToken(nullptr);
    tokenField->ChangeValue(wxString());
    UpdateRegisterButton();
}

// Goes through OnClose, so Cancel is refused during a verification just like the window's close
// button.
void RegistrationDialog::OnCancel(wxCommandEvent&) { Close(false); }

void RegistrationDialog::OnClose(wxCloseEvent& event)
{
    // A close that can be vetoed is refused while a request is running. A forced one goes ahead,
    // and the late result then finds no dialog in PostRegistrationResult.
    if (IsVerifying() && event.CanVeto()) {
        event.Veto();
        wxBell();
        return;
    }
    Destroy();
}

// Checks the input, then starts the request and returns; the answer arrives later as an event.
// Whichever branch runs, the fields end up showing the trimmed values.
void RegistrationDialog::OnRegister(wxCommandEvent&)
{
    wxString token = GetTrimmedValue(tokenField);
    const wxString serial = GetTrimmedValue(serialField);
    if (IsVerifying()) {
        wxBell();
    } else if (token.empty() || serial.empty()) {
        wxBell();
    } else if (settings_getKnownSSIDCount() == 0) {
        wxMessageBox(_("Please connect to WIFI in the Vantorix OS before registering."), _("The Simulator is offline."),
                     wxOK, this);
    } else {
        activity->Show();
        activity->Start();
        Layout();
        // The token under test is kept apart from the field, whose text a new link may replace
        // meanwhile. What gets stored later is the token that was checked.
        pendingToken = token;
        // The serial number is saved before the answer and stays saved even if the registration is
        // refused. Get(false) creates no configuration object if there is none.
        if (wxConfigBase* config = wxConfigBase::Get(false)) {
            config->Write("SerialNumber", serial);
            config->Flush();
        }
        system_setSerialNumber(serial.utf8_string().c_str());
        // The candidate goes with the request only; nothing is stored yet.
        std::string candidate = token.utf8_string();
        kova_verifyRegistration(candidate.c_str(), &RegistrationDialog::PostRegistrationResult);
        // The candidate's buffer is cleared as soon as the call returns, so the pointer passed in
        // is valid only during the call.
        vx_secureZero(candidate.data(), candidate.size());
    }
    // ChangeValue sends no text event, hence the explicit button update below.
    tokenField->ChangeValue(token);
    serialField->ChangeValue(serial);
    WipeString(token);
    UpdateRegisterButton();
}

// May run outside the GUI thread, so it touches no control and only queues an event. The lock is
// held from the null test to the queuing, so the dialog can't go away in between.
void RegistrationDialog::PostRegistrationResult(int accepted)
{
    std::lock_guard<std::mutex> hold(gRecordLock);
    if (!gOpenDialog)
        return; // the dialog went away meanwhile
    auto* event = new wxThreadEvent(EVT_REGISTRATION_RESULT, wxID_ANY);
    event->SetInt(accepted);
    // wxQueueEvent takes ownership of the event, which must not be used or deleted afterwards.
    wxQueueEvent(gOpenDialog, event);
}

void RegistrationDialog::ClearPending()
{
    WipeString(pendingToken);
    activity->Stop();
    activity->Hide();
}

// Runs on the GUI thread. The accepted token is read from pendingToken before ClearPending wipes
// it, and the activity indicator is stopped before a message box holds up this handler. After a
// refusal the runtime's token is left alone and the dialog stays open for another try.
void RegistrationDialog::OnRegistrationResult(wxThreadEvent& event)
{
    if (!IsVerifying())
        return; // not asked for (a result of an earlier dialog's request)
    const bool accepted = event.GetInt() != 0;
    if (accepted) {
        std::string token = pendingToken.utf8_string();
        system_setAccessToken(token.c_str());
        vx_secureZero(token.data(), token.size());
    }
    ClearPending();
    if (accepted)
        wxMessageBox(_("This simulator has been successfully registered."), _("Success!"), wxOK, this);
    else
        wxMessageBox(_("There was a problem registering the simulator, please make sure everything is correct and "
                       "try again."),
                     _("Unable to Register."), wxOK, this);
    UpdateRegisterButton();
    if (accepted)
        Close(false);
}
