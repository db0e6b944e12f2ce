// The bindings of one connected pad: the action of each named button, of the
// D-pad and of each stick, the two dead zones and two lock switches (never
// stored). Built from the stored text of the pad's model, or from defaults
// chosen by the model's ids and what the controller has; written back as
// root{buttons{:i,t...}sticks{:r,t:r_d,f:l,t:l_d,f}dpad{:d,t}}.
#pragma once
#include "kit/GamePadAction.h"
#include <cstdint>
#include <map>
#include <memory>
#include <vector>
#include <wx/object.h>
#include <wx/string.h>

namespace VWX {

class GamePad;

// A new action of that type id; none for 0 (silently) and for unknown ids
// (logging "Invalid serialized GamePad configuration.").
GamePadAction* GamePadActionFromInput(int typeId);

class GamePadConfiguration : public wxObject {
public:
    GamePadConfiguration(const GamePad* pad, const wxString& text);
    ~GamePadConfiguration() override;

    wxString Serialize() const;
    // Take ownership of an action of the right family; none or type 0 clears.
    // An action of another family is destroyed and leaves the slot empty.
    void SetLeftStickAction(GamePadAction* action);
    void SetRightStickAction(GamePadAction* action);
    void SetDPadAction(GamePadAction* action);
    void SetButtonAction(GamePadAction* action, int button);
    void ClearButtonAction(int button);
    GamePadButtonAction* GetButtonAction(int button) const;
    // A press of type 19 flips the crank lock, of 20 the accelerometer lock.
    void ToggleLock(int type, bool pressed);
    // The stick action unless it is none or locked.
    GamePadStickAction* ActiveStickAction(GamePadStickAction* action) const;
    // Counts every change of a binding, so that a holder of an action
    // pointer can tell the action may be gone.
    uint64_t BindingsVersion() const { return _bindingsVersion; }

    static std::vector<GamePadAction*> AvailableDPadActions();
    static std::vector<GamePadAction*> AvailableStickActions();
    static std::vector<GamePadAction*> AvailableButtonActions();

    uint16_t _vendor = 0;
    uint16_t _product = 0;
    float _leftDeadZone = 0.16f;
    float _rightDeadZone = 0.16f;
    std::unique_ptr<GamePadStickAction> _leftStickAction;
    std::unique_ptr<GamePadStickAction> _rightStickAction;
    std::unique_ptr<GamePadDPadAction> _dpadAction;
    bool _accelerometerLocked = false;
    bool _crankLocked = false;
    std::map<int, std::unique_ptr<GamePadButtonAction>> _buttonActions;
    wxString _name;

private:
    void SetFixedButtonDefaults();
    void SetDefaultsForUnknownVendor(const GamePad* pad);
    void SetDefaultsByCapabilities(const GamePad* pad);
    void SetStickAndDPadDefaults(const GamePad* pad);
    void Parse(const wxString& text);
    void ParseButtons(const wxString& content);
    void ParseSticks(const wxString& content);
    void ParseDPad(const wxString& content);
    void SetStick(std::unique_ptr<GamePadStickAction>& slot, GamePadAction* action);

    uint64_t _bindingsVersion = 0;
};

} // namespace VWX
