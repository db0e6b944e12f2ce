// The "Controllers" preference page and the configure dialog: see
// GamePadPreferences.h.
#include "kit/GamePadPreferences.h"
#include "kit/GamePad.h"
#include "kit/GamePadConfiguration.h"
#include "kit/GamePadControlManager.h"
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

namespace VWX {

wxString GamePadPreferencePage::GetName() const { return _("Controllers"); }

wxBitmapBundle GamePadPreferencePage::GetIcon() const { return wxBitmapBundle(); }

wxWindow* GamePadPreferencePage::CreateWindow(wxWindow* parent) { return new GamePadPreferencePanel(parent); }

// ---- the page ----

GamePadPreferencePanel::GamePadPreferencePanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel")
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, _("Controller:"), wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    _choice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                           "choice");
    // The choice has no items yet, so its natural width says nothing about the pad names to come;
    // 300 is the least width and the height stays the control's own.
    _choice->SetMinSize(wxSize(300, _choice->GetSize().GetHeight()));
    row->Add(_choice, 1, wxEXPAND);
    box->AddSpacer(12);
    box->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    box->AddSpacer(12);
    _configure = new wxButton(this, wxID_ANY, _("Configure..."), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "button");
    box->Add(_configure, 0, wxALIGN_RIGHT | wxRIGHT, 12);
    box->AddSpacer(12);
    SetSizerAndFit(box);

    _choice->Bind(wxEVT_CHOICE, &GamePadPreferencePanel::OnChoice, this);
    _configure->Bind(wxEVT_BUTTON, &GamePadPreferencePanel::OnConfigure, this);
    // The manager queues both events to itself, so listening there keeps the list current while
    // the page exists. The choice stays empty until TransferDataToWindow or one of these events
    // fills it.
    GamePadControlManager& manager = GamePadControlManager::Get();
    manager.Bind(EVT_GAMEPAD_ADDED, &GamePadPreferencePanel::OnGamePadsChanged, this);
    manager.Bind(EVT_GAMEPAD_REMOVED, &GamePadPreferencePanel::OnGamePadsChanged, this);
}

// The manager is process-wide and outlives the page, so both bindings are taken back with the same
// event, method and object that the constructor gave.
GamePadPreferencePanel::~GamePadPreferencePanel()
{
    GamePadControlManager& manager = GamePadControlManager::Get();
    manager.Unbind(EVT_GAMEPAD_ADDED, &GamePadPreferencePanel::OnGamePadsChanged, this);
    manager.Unbind(EVT_GAMEPAD_REMOVED, &GamePadPreferencePanel::OnGamePadsChanged, this);
}

// Goes through FindGamePad rather than keeping a pad pointer, since pads are deleted on
// unplugging. Empty when no pad is current, which FillControllerChoice then shows as "None".
wxString GamePadPreferencePanel::CurrentPadName() const
{
    GamePadControlManager& manager = GamePadControlManager::Get();
    GamePad* pad = manager._currentController ? manager.FindGamePad(manager._currentController) : nullptr;
    return pad ? pad->_name : wxString();
}

bool GamePadPreferencePanel::TransferDataToWindow()
{
    FillControllerChoice(CurrentPadName());
    return true;
}

bool GamePadPreferencePanel::TransferDataFromWindow()
{
    ApplySelection();
    return true;
}

// Rebuilds the list as "None" followed by the manager's pads in their own order. OnConfigure
// relies on that order: item i is _gamePads[i - 1].
void GamePadPreferencePanel::FillControllerChoice(const wxString& selected)
{
    _choice->Clear();
    _choice->Append(_("None"));
    // "None" is selected first, so a name that matches no pad, such as that of one just unplugged,
    // ends up there.
    _choice->SetSelection(0);
    for (GamePad* pad : GamePadControlManager::Get()._gamePads) {
        const int item = _choice->Append(pad->_name);
        if (pad->_name == selected)
            _choice->SetSelection(item);
    }
    // Item 0 has no pad behind it and so nothing to configure.
    _configure->Enable(_choice->GetSelection() != 0);
}

// Looks the pad up by its name in the list and makes it current, storing its ids. A choice that
// matches no pad, such as "None", makes no pad current and deletes the stored ids.
void GamePadPreferencePanel::ApplySelection()
{
    GamePadControlManager& manager = GamePadControlManager::Get();
    const wxString selected = _choice->GetStringSelection();
    for (GamePad* pad : manager._gamePads) {
        if (pad->_name == selected) {
            manager.SelectGamePad(pad, true);
            return;
        }
    }
    manager.SelectGamePad(nullptr, true);
}

// Takes effect at once, without waiting for TransferDataFromWindow. Refilling first drops pads
// that have gone and sets the Configure button, so ApplySelection works on the list as it now
// stands.
void GamePadPreferencePanel::OnChoice(wxCommandEvent&)
{
    FillControllerChoice(_choice->GetStringSelection());
    ApplySelection();
}

// Refreshes the list after a pad came or went, keeping the selection by name. It only changes what
// is shown: the manager has already updated its pads and its current one when the queued event
// arrives.
void GamePadPreferencePanel::OnGamePadsChanged(wxCommandEvent& event)
{
    // The event's pad is not used: a removed one no longer exists.
    std::vector<wxString> listed;
    // Starts at 1 to pass over "None". The names are taken before the refill, as they tell which
    // pads were known until now.
    for (unsigned i = 1; i < _choice->GetCount(); ++i)
        listed.push_back(_choice->GetString(i));
    const wxString current = CurrentPadName();
    wxString selected = _choice->GetStringSelection();
    // With "None" shown and a remembered pad plugged in, the manager has made it current but its
    // name is not in the old list, so the selection moves to it. If another pad is selected, that
    // selection stays.
    if (_choice->GetSelection() == 0 && !current.empty() &&
        std::find(listed.begin(), listed.end(), current) == listed.end())
        selected = current; // a pad the manager just made current
    FillControllerChoice(selected);
    event.Skip();
}

void GamePadPreferencePanel::OnConfigure(wxCommandEvent&)
{
    GamePadControlManager& manager = GamePadControlManager::Get();
    const int selection = _choice->GetSelection();
    // Covers no selection (-1), "None" (0) and an item beyond the pads. With two pads, item 2
    // passes and gives _gamePads[1].
    if (selection < 1 || size_t(selection) > manager._gamePads.size())
        return;
    GamePad* pad = manager._gamePads[selection - 1];
    auto* dialog = new GamePadConfigureDialog(pad, this, _("Configure") + " " + pad->_name);
    _dialog = dialog;
    // The dialog is modeless, so closing it would not free it by itself; the page handles the
    // close event and destroys it there.
    dialog->Bind(wxEVT_CLOSE_WINDOW, &GamePadPreferencePanel::OnConfigureDialogClose, this);
    dialog->CentreOnParent();
    dialog->Show();
}

// Every way out of the dialog ends here through Close. The sender is preferred to _dialog, which
// holds only the dialog opened last; _dialog is cleared only when it is the one closing.
void GamePadPreferencePanel::OnConfigureDialogClose(wxCloseEvent& event)
{
    auto* dialog = dynamic_cast<GamePadConfigureDialog*>(event.GetEventObject());
    if (!dialog)
        dialog = _dialog;
    if (dialog == _dialog)
        _dialog = nullptr;
    // Destroy defers the deletion of a top-level window, so the dialog's handler that called Close
    // can still return normally.
    if (dialog)
        dialog->Destroy();
}

// ---- the configure dialog ----

GamePadConfigureDialog::GamePadConfigureDialog(GamePad* pad, wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
               "dialog"),
      _pad(pad)
{
    GamePadControlManager::Get().Bind(EVT_GAMEPAD_REMOVED, &GamePadConfigureDialog::OnGamePadRemoved, this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(4, 0, 0);
    // The sizer fills four columns from left to right, so these four spacers make up the top
    // margin row. Each later row must also add exactly four cells, as AddRow does.
    for (int i = 0; i < 4; ++i)
        grid->Add(6, 6);
    GamePadConfiguration* config = pad->_configuration;
    if (pad->HasLeftStick()) {
        wxChoice* choice = AddStickChoice(grid, _("Left Stick:"), config ? config->_leftStickAction.get() : nullptr);
        choice->SetMinSize(wxSize(250, choice->GetSize().GetHeight()));
        AddDeadZoneSlider(grid, _("Left Dead Zone:"), config ? config->_leftDeadZone : 0.16f);
    }
    if (pad->HasRightStick()) {
        wxChoice* choice = AddStickChoice(grid, _("Right Stick:"), config ? config->_rightStickAction.get() : nullptr);
        choice->SetMinSize(wxSize(250, choice->GetSize().GetHeight()));
        AddDeadZoneSlider(grid, _("Right Dead Zone:"), config ? config->_rightDeadZone : 0.16f);
    }
    if (pad->HasDPad())
        AddDPadChoice(grid, _("D-Pad:"), config ? config->_dpadAction.get() : nullptr);
    for (int button : pad->GetButtons()) {
        // The label is the pad's display name for the button, while the window name set below is
        // the base name, which OnOK turns back into a button index with ButtonForName.
        wxChoice* choice = AddButtonChoice(grid, pad->ButtonName(button) + ":",
                                           config ? config->GetButtonAction(button) : nullptr);
        choice->SetName(pad->BaseButtonName(button));
    }
    box->Add(grid);
    box->AddSpacer(6);
    box->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALIGN_RIGHT);
    box->AddSpacer(12);
    SetSizerAndFit(box);
    // These handlers do not skip the event, so the toolkit's own OK and Cancel handling, which
    // would just hide a modeless dialog, does not run.
    Bind(wxEVT_BUTTON, &GamePadConfigureDialog::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &GamePadConfigureDialog::OnCancel, this, wxID_CANCEL);
}

GamePadConfigureDialog::~GamePadConfigureDialog()
{
    GamePadControlManager::Get().Unbind(EVT_GAMEPAD_REMOVED, &GamePadConfigureDialog::OnGamePadRemoved, this);
}

// Adds margin, label, control and margin as one grid row, and records the control for OnOK, which
// recognises it by its window name.
void GamePadConfigureDialog::AddRow(wxFlexGridSizer* grid, const wxString& label, wxWindow* control)
{
    grid->Add(12, 12);
    grid->Add(new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT, "staticText"),
              1, wxEXPAND | wxTOP | wxRIGHT, 6);
    grid->Add(control, 1, wxEXPAND | wxTOP, 6);
    grid->Add(12, 12);
    _controls.push_back(control);
}

// Fills a choice with the given actions and selects the one of the configured type. Types are
// compared, not pointers, because the configured action belongs to the configuration and is not in
// the list. Without a match the first item is selected.
wxChoice* GamePadConfigureDialog::AddChoice(wxFlexGridSizer* grid, const wxString& label, const wxString& name,
                                            std::vector<GamePadAction*> actions, GamePadAction* configured)
{
    auto* choice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                                name);
    int selection = 0;
    for (GamePadAction* action : actions) {
        const int item = choice->Append(action->Name(), action); // the choice owns the action
        if (configured && action->TypeId() == configured->TypeId())
            selection = item;
    }
    choice->SetSelection(selection);
    AddRow(grid, label, choice);
    return choice;
}

wxChoice* GamePadConfigureDialog::AddStickChoice(wxFlexGridSizer* grid, const wxString& label,
                                                 GamePadAction* configured)
{
    // The side is read from the translated label, so callers must pass exactly this text for the
    // left stick; any other label counts as the right one.
    const bool left = label == _("Left Stick:");
    return AddChoice(grid, label, kGamePadButtonNames[left ? 7 : 8], GamePadConfiguration::AvailableStickActions(),
                     configured);
}

wxChoice* GamePadConfigureDialog::AddDPadChoice(wxFlexGridSizer* grid, const wxString& label,
                                                GamePadAction* configured)
{
    return AddChoice(grid, label, kGamePadButtonNames[kDPadName], GamePadConfiguration::AvailableDPadActions(),
                     configured);
}

wxChoice* GamePadConfigureDialog::AddButtonChoice(wxFlexGridSizer* grid, const wxString& label,
                                                  GamePadAction* configured)
{
    return AddChoice(grid, label, "button", GamePadConfiguration::AvailableButtonActions(), configured);
}

wxSlider* GamePadConfigureDialog::AddDeadZoneSlider(wxFlexGridSizer* grid, const wxString& label, float deadZone)
{
    const bool left = label == _("Left Dead Zone:");
    // The zone is a fraction and the slider shows hundredths: 0.25 appears as 25, and OnOK divides
    // by 100 to get 0.25 back.
    auto* slider = new wxSlider(this, wxID_ANY, int(deadZone * 100.0f), 0, 100, wxDefaultPosition, wxDefaultSize,
                                wxSL_HORIZONTAL, wxDefaultValidator,
                                kGamePadButtonNames[left ? kLeftDeadZoneName : kRightDeadZoneName]);
    AddRow(grid, label, slider);
    return slider;
}

// Writes each control's value into the pad's configuration, stores it and closes. Until then
// nothing has been changed, so Cancel has nothing to undo.
void GamePadConfigureDialog::OnOK(wxCommandEvent&)
{
    GamePadConfiguration* config = _pad ? _pad->_configuration : nullptr;
    // After the pad's removal _pad is null, so there is nothing to write to.
    if (!config) {
        Close(true);
        return;
    }
    for (wxWindow* control : _controls) {
        const wxString name = control->GetName();
        if (auto* slider = dynamic_cast<wxSlider*>(control)) {
            const float zone = float(slider->GetValue()) / 100.0f;
            if (name == kGamePadButtonNames[kRightDeadZoneName])
                config->_rightDeadZone = zone;
            else
                config->_leftDeadZone = zone;
            continue;
        }
        auto* choice = dynamic_cast<wxChoice*>(control);
        const int item = choice ? choice->GetSelection() : wxNOT_FOUND;
        if (item == wxNOT_FOUND)
            continue;
        // The configuration takes the action over; the None action stays ours.
        auto* action = static_cast<GamePadAction*>(choice->DetachClientObject(unsigned(item)));
        // Read before the setters run, because they take the action over and may destroy it, after
        // which its type could not be asked for.
        const bool none = action && action->TypeId() == GamePadActionNone;
        if (name == kGamePadButtonNames[7])
            config->SetLeftStickAction(action);
        else if (name == kGamePadButtonNames[8])
            config->SetRightStickAction(action);
        else if (name == kGamePadButtonNames[kDPadName])
            config->SetDPadAction(action);
        else if (const int button = _pad->ButtonForName(name); button >= 0)
            config->SetButtonAction(action, button);
        else if (!none)
            delete action;
        if (none)
            delete action;
    }
    // Stored under the model's key. The running manager uses the same configuration object, so the
    // new bindings apply without a reload.
    GamePadControlManager::Get().SaveConfiguration(_pad);
    Close(true);
}

// Actions still in the choices are freed with them, as their client objects.
void GamePadConfigureDialog::OnCancel(wxCommandEvent&) { Close(true); }

void GamePadConfigureDialog::OnGamePadRemoved(wxCommandEvent& event)
{
    if (event.GetEventObject() == _pad) { // by address: the pad is gone
        _pad = nullptr;
        SetReturnCode(wxID_CANCEL);
        // Closed rather than only hidden: under GTK a map notice that is
        // still on its way shows a just-hidden dialog again.
        Close(true);
    }
    // Passes the event on, so that the preference page's own handler also runs and takes the pad
    // off its list.
    event.Skip();
}

} // namespace VWX
