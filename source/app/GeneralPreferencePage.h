// The "General" page of the preferences editor: the console font (stored and
// applied the moment it is picked) and the two consents, "SendCrashReport"
// and "Analytics/AllowDataConnection" (both default true), stored with the
// font and whenever the editor takes the page's data. The privacy page the
// help line links to is the setting "PrivacyPageURL".
#pragma once
#include <wx/panel.h>
#include <wx/preferences.h>

class wxCheckBox;
class wxFontPickerCtrl;
class wxFontPickerEvent;
class wxGenericHyperlinkCtrl;

// The address the help line's link opens when "PrivacyPageURL" is not set.
extern const char kDefaultPrivacyPageURL[];

class VXGeneralPreferencePage : public wxPreferencesPage {
public:
    wxString GetName() const override;
    wxBitmapBundle GetIcon() const override;
    wxWindow* CreateWindow(wxWindow* parent) override;
};

class VXGeneralPreferencePanel : public wxPanel {
public:
    explicit VXGeneralPreferencePanel(wxWindow* parent);

    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;
    void SaveSettings();
    void OnFontChanged(wxFontPickerEvent& event);

    wxFontPickerCtrl* GetFontPicker() const { return fontPicker; }
    wxCheckBox* GetCrashReportCheck() const { return crashReports; }
    wxCheckBox* GetUsageStatisticsCheck() const { return usageStatistics; }
    wxGenericHyperlinkCtrl* GetPrivacyLink() const { return privacyLink; }

private:
    wxFontPickerCtrl* fontPicker = nullptr;
    wxCheckBox* crashReports = nullptr;
    wxCheckBox* usageStatistics = nullptr;
    wxGenericHyperlinkCtrl* privacyLink = nullptr;
};
