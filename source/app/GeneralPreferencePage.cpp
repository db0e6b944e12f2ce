// The "General" preference page: see GeneralPreferencePage.h.
#include "app/GeneralPreferencePage.h"
#include "console/ConsoleFont.h"
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/fontpicker.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Builds the settings panel and moves three values, the console font and two consents, between its
// controls and the stored settings. The page object hands the editor a new panel; the constructor
// only lays out the controls, and TransferDataToWindow fills them. It has to run before any save,
// because SaveSettings writes whatever the controls hold. A font pick and TransferDataFromWindow
// both end in SaveSettings, which stores all three values together.
const char kDefaultPrivacyPageURL[] = "https://ormel.com/privacy";

wxString VXGeneralPreferencePage::GetName() const { return _("General"); }

wxBitmapBundle VXGeneralPreferencePage::GetIcon() const { return wxBitmapBundle(); }

// The panel becomes a child of parent, which destroys it; no pointer is kept here.
wxWindow* VXGeneralPreferencePage::CreateWindow(wxWindow* parent) { return new VXGeneralPreferencePanel(parent); }

VXGeneralPreferencePanel::VXGeneralPreferencePanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel")
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    // Two columns, filled row by row, so the order of the Add calls alone decides which cell a
    // control lands in.
    auto* grid = new wxFlexGridSizer(2, 6, 0);
    auto label = [this](const wxString& text) {
        return new wxStaticText(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT, "staticText");
    };

    grid->Add(label(_("Console Font:")), 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 6);
    fontPicker = new wxFontPickerCtrl(this, wxID_ANY, wxNullFont, wxDefaultPosition, wxDefaultSize,
                                      wxFNTP_DEFAULT_STYLE | wxFNTP_USE_TEXTCTRL, wxDefaultValidator, "fontpicker");
    fontPicker->SetMaxPointSize(30);
    // The text field shows the chosen font but takes no typing, so a font can only come from the
    // picker button. Its colour is lightened to look read-only: black (0) becomes grey 51.
    if (wxTextCtrl* field = fontPicker->GetTextCtrl()) {
        field->SetMinSize(wxSize(240, field->GetSize().GetHeight()));
        field->SetEditable(false);
        field->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT).ChangeLightness(120));
    }
    if (wxWindow* button = fontPicker->GetPickerCtrl())
        button->SetLabel(_("Select..."));
    grid->Add(fontPicker, 0, wxEXPAND | wxBOTTOM, 6);

    grid->Add(label(_("Privacy:")), 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxRIGHT, 6);
    crashReports = new wxCheckBox(this, wxID_ANY, _("Send Crash Reports"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "check");
    grid->Add(crashReports, 0, wxALIGN_CENTER_VERTICAL);
    // Fills the label column; without it the second check box would land under "Privacy:" and
    // shift every later cell.
    grid->Add(0, 0);
    usageStatistics = new wxCheckBox(this, wxID_ANY, _("Send Anonymous Usage Statistics"), wxDefaultPosition,
                                     wxDefaultSize, 0, wxDefaultValidator, "check");
    grid->Add(usageStatistics, 0, wxALIGN_CENTER_VERTICAL);

    grid->Add(new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(10, 10), wxTAB_TRAVERSAL, "panel"));
    auto* help = new wxFlexGridSizer(2, 0, 0);
    wxFont small = GetFont();
    small.SetSymbolicSize(wxFONTSIZE_SMALL);
    auto* line = new wxStaticText(this, wxID_ANY, _("Help Ormel improve Vantorix Simulator."), wxDefaultPosition,
                                  wxDefaultSize, 0, "staticText");
    line->SetFont(small);
    // Measured after SetFont, since the text extent depends on the small font.
    line->SetMaxSize(wxSize(line->GetTextExtent(line->GetLabel()).GetWidth(), line->GetSize().GetHeight()));
    help->Add(line, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    // The address is a setting, so that it is not a translator's text.
    wxString url = kDefaultPrivacyPageURL;
    // Get(false) creates no settings object. url is both target and default, so the built-in
    // address stays when the key is not set.
    if (wxConfigBase* config = wxConfigBase::Get(false))
        config->Read("PrivacyPageURL", &url, url);
    privacyLink = new wxGenericHyperlinkCtrl(this, wxID_ANY, _("Learn More."), url, wxDefaultPosition, wxDefaultSize,
                                             wxHL_ALIGN_LEFT | wxNO_BORDER | wxHL_CONTEXTMENU, "hyperlink");
    privacyLink->SetFont(small);
    help->Add(privacyLink, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(help);

    box->AddSpacer(12);
    box->Add(grid, 0, wxLEFT | wxRIGHT, 12);
    box->AddSpacer(12);
    SetSizerAndFit(box);
    fontPicker->Bind(wxEVT_FONTPICKER_CHANGED, &VXGeneralPreferencePanel::OnFontChanged, this);
}

bool VXGeneralPreferencePanel::TransferDataToWindow()
{
    fontPicker->SetSelectedFont(LoadConsoleFont());
    // Both consents show as ticked when there is no settings object or no stored key.
    // CrashReportBeforeSend reads "SendCrashReport" with the same default; the two must agree, or
    // the box would misstate what is sent.
    bool crash = true, usage = true;
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
        config->Read("SendCrashReport", &crash, true);
        config->Read("Analytics/AllowDataConnection", &usage, true);
    }
    crashReports->SetValue(crash);
    usageStatistics->SetValue(usage);
    return true;
}

bool VXGeneralPreferencePanel::TransferDataFromWindow()
{
    SaveSettings();
    return true;
}

void VXGeneralPreferencePanel::SaveSettings()
{
    SaveConsoleFont(fontPicker->GetSelectedFont());
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
        config->Write("SendCrashReport", crashReports->GetValue());
        config->Write("Analytics/AllowDataConnection", usageStatistics->GetValue());
        // Written to disk now, not at exit: Ctrl-C ends the process without saving the settings.
        config->Flush();
    }
}

// Picking a font also stores the check boxes as they stand at that moment.
void VXGeneralPreferencePanel::OnFontChanged(wxFontPickerEvent&) { SaveSettings(); }
