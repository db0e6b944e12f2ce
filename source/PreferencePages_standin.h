// Stand-ins for the two pages of the preferences editor until the controller
// and preference work lands: "General" and "Controllers", each a page with a
// short note, so the editor opens and shows both.
#pragma once
#include <wx/preferences.h>

class VXGeneralPreferencePage : public wxStockPreferencesPage {
public:
    VXGeneralPreferencePage() : wxStockPreferencesPage(Kind_General) {}
    wxWindow* CreateWindow(wxWindow* parent) override;
};

namespace VWX {
class GamePadPreferencePage : public wxPreferencesPage {
public:
    wxString GetName() const override { return "Controllers"; }
    wxWindow* CreateWindow(wxWindow* parent) override;
};
} // namespace VWX
