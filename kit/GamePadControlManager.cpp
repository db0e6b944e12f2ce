// The game controller manager: see GamePadControlManager.h.
#include "kit/GamePadControlManager.h"
#include "kit/GamePadConfiguration.h"
#include "kit/Theme.h"
#include <algorithm>
#include <cmath>
#include <glib.h>
#include <utility>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

namespace VWX {

wxDEFINE_EVENT(EVT_GAMEPAD_ADDED, wxCommandEvent);
wxDEFINE_EVENT(EVT_GAMEPAD_REMOVED, wxCommandEvent);

namespace {
// While a pad plays (or a crank button repeats) the queue is read every 5 ms;
// with none current only arrivals matter, and a tenth of a second is sooner
// than a plugged-in pad is ready anyway: 10 wake-ups a second instead of 200.
const int kPollMilliseconds = 5;
const int kIdlePollMilliseconds = 100;
} // namespace

namespace {
GamePadControlManager* gProcessManager = nullptr;
}

GamePadControlManager& GamePadControlManager::Get()
{
    static GamePadControlManager manager;
    gProcessManager = &manager;
    return manager;
}

void GamePadControlManager::ShutdownProcessManager()
{
    if (gProcessManager)
        gProcessManager->Shutdown();
}

GamePadControlManager::GamePadControlManager() { AddSupplementalSDLControllerMappings(); }

GamePadControlManager::~GamePadControlManager() { Shutdown(); }

void GamePadControlManager::Shutdown()
{
    StopPolling();
    _handler = nullptr;
    _heldRepeatingActions.clear();
    _currentController = nullptr;
    for (GamePad* pad : _gamePads)
        delete pad;
    _gamePads.clear();
    DeletePendingEvents(); // their pads are gone
}

void GamePadControlManager::SetHandler(GamePadHandler* handler)
{
    _handler = handler;
    if (handler)
        StartPolling();
    else
        StopPolling();
}

void GamePadControlManager::SetPaused(bool paused)
{
    if (paused)
        StopPolling();
    else if (_handler)
        StartPolling();
}

void GamePadControlManager::StartPolling()
{
    StopPolling(); // a restart starts the period again, as a timer's does
    _pollPeriod = WantedPollPeriod();
    _pollSource = g_timeout_add(unsigned(_pollPeriod), GSourceFunc(&GamePadControlManager::OnPollTimer), this);
}

int GamePadControlManager::WantedPollPeriod() const
{
    return _currentController || !_heldRepeatingActions.empty() ? kPollMilliseconds : kIdlePollMilliseconds;
}

void GamePadControlManager::UpdatePollPeriod()
{
    if (_pollSource && _pollPeriod != WantedPollPeriod())
        StartPolling();
}

void GamePadControlManager::StopPolling()
{
    if (_pollSource)
        g_source_remove(std::exchange(_pollSource, 0u));
}

int GamePadControlManager::OnPollTimer(void* manager)
{
    // Input may have changed what windows show or queued work: then the
    // toolkit's idle pass runs, as after any event.
    // A poll that changes the period replaces this source; glib lets a
    // source be removed from its own callback.
    if (static_cast<GamePadControlManager*>(manager)->Poll())
        wxWakeUpIdle();
    return G_SOURCE_CONTINUE;
}

GamePad* GamePadControlManager::FindGamePad(SDL_GameController* controller) const
{
    for (GamePad* pad : _gamePads)
        if (pad->_controller == controller)
            return pad;
    return nullptr;
}

GamePad* GamePadControlManager::CurrentPad() const
{
    return _currentController ? FindGamePad(_currentController) : nullptr;
}

void GamePadControlManager::ReleaseHeldActions() { _heldRepeatingActions.clear(); }

void GamePadControlManager::LetGoOfCurrentPad()
{
    const uint64_t held = _heldButtons;
    GamePad* pad = CurrentPad();
    if (pad && pad->_configuration) {
        // Buttons let go of through their own bindings, sticks back to
        // their rest: the game must not keep a direction the pad no longer holds.
        for (int button = 0; button < 64; ++button)
            if (held & (uint64_t(1) << button))
                OnButton(false, button);
        GamePadConfiguration* config = pad->_configuration;
        GamePadStickAction* sticks[2] = {config->_leftStickAction.get(), config->_rightStickAction.get()};
        for (int s = 0; s < 2; ++s) {
            auto* directional = dynamic_cast<GamePadDirectionalStickAction*>(sticks[s]);
            if (!directional)
                continue;
            pad->_lastAxis[2 * s] = pad->_lastAxis[2 * s + 1] = 0.0f;
            directional->Apply(_handler, 0.0f, 0.0f);
        }
    }
    _heldButtons = 0;
    ReleaseHeldActions();
}

void GamePadControlManager::SelectGamePad(GamePad* pad, bool save)
{
    SDL_GameController* const chosen = pad ? pad->_controller : nullptr;
    if (chosen != _currentController)
        LetGoOfCurrentPad(); // the old pad's held buttons no longer count
    wxConfigBase* config = wxConfigBase::Get();
    _currentController = chosen;
    if (config && save) {
        if (pad) {
            config->Write("ControllerID", long(pad->GetProduct()));
            config->Write("ControllerVendor", long(pad->GetVendor()));
        } else {
            // Last written first: the toolkit's file configuration is left
            // with a stale line when the root group's first line goes first
            // and the group then empties.
            config->DeleteEntry("ControllerVendor", true);
            config->DeleteEntry("ControllerID", true);
        }
    }
    if (config)
        config->Flush();
    UpdatePollPeriod();
}

void GamePadControlManager::SaveConfiguration(GamePad* pad)
{
    wxConfigBase* config = wxConfigBase::Get();
    if (!pad || !pad->_configuration || !config)
        return;
    config->Write(pad->SettingsKey("config"), pad->_configuration->Serialize());
    config->Flush();
}

void GamePadControlManager::AddSupplementalSDLControllerMappings()
{
    wxFileName path(wxStandardPaths::Get().GetExecutablePath());
    path.SetFullName("gamecontrollerdb.txt");
    AddControllerMappingsFrom(path.GetFullPath());
}

void GamePadControlManager::AddControllerMappingsFrom(const wxString& path)
{
    if (!wxFileName::Exists(path)) {
        wxLogMessage("Warning: Failed to find %s", path);
        return;
    }
    // A folder opens as a stream whose size reads as huge: SDL would try
    // to allocate it.
    SDL_RWops* file = nullptr;
    if (wxFileName::DirExists(path))
        SDL_SetError("%s is a folder", path.utf8_str().data());
    else
        file = SDL_RWFromFile(path.utf8_str().data(), "rb");
    if (!file || SDL_GameControllerAddMappingsFromRW(file, 1) < 0)
        wxLogMessage("Failed to read controller mappings: %s", wxString::FromUTF8(SDL_GetError()));
}

bool GamePadControlManager::Poll()
{
    if (GamePad* pad = CurrentPad()) {
        // A binding replaced while its button was held: the held action may be gone.
        if (pad->_configuration && pad->_configuration->BindingsVersion() != _heldVersion)
            ReleaseHeldActions();
    } else {
        ReleaseHeldActions();
    }
    // Apply may not change the list, but copy in case a handler re-enters.
    const std::vector<GamePadRepeatingButtonAction*> held = _heldRepeatingActions;
    for (GamePadRepeatingButtonAction* action : held)
        action->Apply(true, _handler);
    bool acted = !held.empty();

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        acted = true;
        switch (event.type) {
        case SDL_CONTROLLERAXISMOTION:
            if (_currentController && SDL_GameControllerFromInstanceID(event.caxis.which) == _currentController)
                OnAxisMotion(event.caxis.axis, event.caxis.value);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (_currentController && SDL_GameControllerFromInstanceID(event.cbutton.which) == _currentController)
                OnButton(event.type == SDL_CONTROLLERBUTTONDOWN, event.cbutton.button);
            break;
        case SDL_CONTROLLERDEVICEADDED:
            OnControllerAdded(SDL_GameControllerOpen(event.cdevice.which));
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            OnControllerRemoved(SDL_GameControllerFromInstanceID(event.cdevice.which));
            break;
        default:
            break;
        }
    }
    UpdatePollPeriod();
    return acted;
}

void GamePadControlManager::OnAxisMotion(int axis, int16_t value)
{
    GamePad* pad = CurrentPad();
    if (!pad || !pad->_configuration || axis < 0 || axis > SDL_CONTROLLER_AXIS_RIGHTY)
        return; // the triggers drive nothing
    GamePadConfiguration* config = pad->_configuration;
    const bool left = axis <= SDL_CONTROLLER_AXIS_LEFTY;
    GamePadStickAction* action =
        config->ActiveStickAction(left ? config->_leftStickAction.get() : config->_rightStickAction.get());
    if (!action)
        return;
    const float deadZone = left ? config->_leftDeadZone : config->_rightDeadZone;
    float v = float(value) / 32767.0f;
    if (std::fabs(v) < deadZone)
        v = 0.0f;
    float& last = pad->_lastAxis[axis];
    if (std::fabs(double(last) - double(v)) < 0.02)
        return; // stick noise
    last = v;
    const int first = left ? 0 : 2;
    action->Apply(_handler, pad->_lastAxis[first], pad->_lastAxis[first + 1]);
}

void GamePadControlManager::OnButton(bool pressed, int button)
{
    GamePad* pad = CurrentPad();
    if (!pad || !pad->_configuration)
        return;
    GamePadConfiguration* config = pad->_configuration;
    if (button >= 0 && button < 64) {
        const uint64_t bit = uint64_t(1) << button;
        if (!pressed && !(_heldButtons & bit))
            return; // let go of already, when the pad changed
        _heldButtons = pressed ? _heldButtons | bit : _heldButtons & ~bit;
    }
    if (button >= SDL_CONTROLLER_BUTTON_DPAD_UP && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT) {
        if (config->_dpadAction)
            config->_dpadAction->Apply(button, pressed, _handler);
        return;
    }
    GamePadButtonAction* action = config->GetButtonAction(button);
    if (!action)
        return;
    const int type = action->TypeId();
    if (type == GamePadActionCrankLock || type == GamePadActionAccelerometerLock) {
        config->ToggleLock(type, pressed);
        return;
    }
    action->Apply(pressed, _handler);
    if (!action->IsRepeating())
        return;
    auto* repeating = static_cast<GamePadRepeatingButtonAction*>(action);
    auto& held = _heldRepeatingActions;
    if (pressed) {
        if (held.empty() || _heldVersion != config->BindingsVersion()) {
            held.clear(); // entries from before a binding change
            _heldVersion = config->BindingsVersion();
        }
        held.push_back(repeating);
    } else {
        held.erase(std::remove(held.begin(), held.end(), repeating), held.end());
    }
}

wxString GamePadControlManager::MakeGamePadName(SDL_GameController* controller) const
{
    wxString name = _("Game Controller");
    if (const char* known = SDL_GameControllerName(controller))
        name = wxString::FromUTF8(known);
    std::vector<wxString> names;
    for (const GamePad* pad : _gamePads)
        names.push_back(pad->_name);
    return MakeUniqueName(name, names);
}

void GamePadControlManager::LoadConfiguration(GamePad* pad)
{
    wxString text;
    if (wxConfigBase* config = wxConfigBase::Get())
        config->Read(pad->SettingsKey("config"), &text, wxString());
    pad->_configuration = new GamePadConfiguration(pad, text);
}

void GamePadControlManager::OnControllerAdded(SDL_GameController* controller)
{
    if (!controller)
        return; // SDL could not open it as a game controller
    if (FindGamePad(controller)) {
        // SDL hands out one handle per device: the same device reported twice.
        SDL_GameControllerClose(controller);
        return;
    }
    GamePad* pad = NewGamePadForModel(controller, MakeGamePadName(controller));
    LoadConfiguration(pad);
    _gamePads.push_back(pad);
    long vendor = 0, product = 0;
    if (wxConfigBase* config = wxConfigBase::Get()) {
        config->Read("ControllerVendor", &vendor, 0L);
        config->Read("ControllerID", &product, 0L);
    }
    if (uint16_t(vendor) == pad->GetVendor() && uint16_t(product) == pad->GetProduct())
        SelectGamePad(pad, false);
    wxCommandEvent* added = new wxCommandEvent(EVT_GAMEPAD_ADDED, 0);
    added->SetEventObject(pad);
    QueueEvent(added);
}

void GamePadControlManager::OnControllerRemoved(SDL_GameController* controller)
{
    auto it = std::find_if(_gamePads.begin(), _gamePads.end(),
                           [controller](GamePad* pad) { return controller && pad->_controller == controller; });
    if (it == _gamePads.end())
        return;
    GamePad* pad = *it;
    if (pad->_controller == _currentController) {
        LetGoOfCurrentPad();
        _currentController = nullptr; // the saved ids stay: it comes back as current
    }
    _gamePads.erase(it);
    wxCommandEvent* removed = new wxCommandEvent(EVT_GAMEPAD_REMOVED, 0);
    removed->SetEventObject(pad);
    QueueEvent(removed);
    delete pad;
}

} // namespace VWX
