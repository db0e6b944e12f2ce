// The "Controllers" page of the preferences editor: a choice of the connected
// pads ("None" first) whose change makes that pad current at once, and a
// "Configure..." button opening a non-modal dialog that binds the pad's
// sticks, D-pad and named buttons and sets the dead zones. Everything is
// stored through the manager the moment it changes; the manager outlives the
// page, so the page and the dialog unbind from it when they go.
#pragma once
#include <vector>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/preferences.h>

class wxButton;
class wxChoice;
class wxFlexGridSizer;
class wxSlider;

namespace VWX {

class GamePad;
class GamePadAction;

class GamePadPreferencePage : public wxPreferencesPage {
public:
    wxString GetName() const override;
    wxBitmapBundle GetIcon() const override;
    wxWindow* CreateWindow(wxWindow* parent) override;
};

class GamePadConfigureDialog : public wxDialog {
public:
    GamePadConfigureDialog(GamePad* pad, wxWindow* parent, const wxString& title);
    ~GamePadConfigureDialog() override;

    wxChoice* AddStickChoice(wxFlexGridSizer* grid, const wxString& label, GamePadAction* configured);
    wxChoice* AddDPadChoice(wxFlexGridSizer* grid, const wxString& label, GamePadAction* configured);
    wxChoice* AddButtonChoice(wxFlexGridSizer* grid, const wxString& label, GamePadAction* configured);
    wxSlider* AddDeadZoneSlider(wxFlexGridSizer* grid, const wxString& label, float deadZone);

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnGamePadRemoved(wxCommandEvent& event);

    GamePad* GetGamePad() const { return _pad; }
    // The editing controls in creation order; the window name says what each edits.
    const std::vector<wxWindow*>& GetControls() const { return _controls; }

private:
    wxChoice* AddChoice(wxFlexGridSizer* grid, const wxString& label, const wxString& name,
                        std::vector<GamePadAction*> actions, GamePadAction* configured);
    void AddRow(wxFlexGridSizer* grid, const wxString& label, wxWindow* control);

    GamePad* _pad; // none once the pad was unplugged
    std::vector<wxWindow*> _controls;
};

class GamePadPreferencePanel : public wxPanel {
public:
    explicit GamePadPreferencePanel(wxWindow* parent);
    ~GamePadPreferencePanel() override;

    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;
    void FillControllerChoice(const wxString& selected);
    void ApplySelection();

    void OnChoice(wxCommandEvent& event);
    void OnConfigure(wxCommandEvent& event);
    void OnGamePadsChanged(wxCommandEvent& event);
    void OnConfigureDialogClose(wxCloseEvent& event);

    wxChoice* GetChoice() const { return _choice; }
    wxButton* GetConfigureButton() const { return _configure; }
    GamePadConfigureDialog* GetConfigureDialog() const { return _dialog; }

private:
    wxString CurrentPadName() const;

    wxChoice* _choice = nullptr;
    wxButton* _configure = nullptr;
    GamePadConfigureDialog* _dialog = nullptr;
};

} // namespace VWX
