// One connected host game controller: the open SDL controller, its display
// name, the labels of the buttons it has and its bindings. Model classes only
// relabel buttons; the class is chosen by the USB vendor and product ids.
// Button indexes are SDL's game-controller button numbers (A 0 .. TOUCHPAD 20).
#pragma once
#include <SDL.h>
#include <cstdint>
#include <map>
#include <vector>
#include <wx/object.h>
#include <wx/string.h>

namespace VWX {

class GamePadConfiguration;

// The 21 SDL button labels in index order, then "Left Dead Zone",
// "Right Dead Zone" and "D-Pad" (window names of the configure dialog).
extern const char* const kGamePadButtonNames[24];
enum { kLeftDeadZoneName = 21, kRightDeadZoneName = 22, kDPadName = 23 };

class GamePad : public wxObject {
public:
    GamePad(SDL_GameController* controller, const wxString& name);
    ~GamePad() override;
    GamePad(const GamePad&) = delete;
    GamePad& operator=(const GamePad&) = delete;

    // The label shown for a button: the model's, else the base map's, else empty.
    virtual wxString ButtonName(int button) const;
    // The base map's label alone (the configure dialog's window names).
    wxString BaseButtonName(int button) const;
    // The smallest button whose base label is the text, or -1.
    int ButtonForName(const wxString& label) const;
    std::vector<int> GetButtons() const;
    int GetButtonCount() const;
    bool HasButton(int button) const;
    bool HasLeftStick() const;
    bool HasRightStick() const;
    bool HasDPad() const;
    uint16_t GetVendor() const;
    uint16_t GetProduct() const;
    // "%s[%i:%i]" from the prefix and the decimal vendor and product ids.
    wxString SettingsKey(const wxString& prefix) const;

    GamePadConfiguration* _configuration = nullptr; // owned; set by the manager
    float _lastAxis[4] = {0, 0, 0, 0};             // left x, left y, right x, right y
    const wxString _name;
    SDL_GameController* const _controller; // owned: closed by the destructor
    std::map<int, wxString> _buttonNames;

private:
    void BuildButtonNames();
};

class XboxGamePad : public GamePad {
public:
    using GamePad::GamePad;
    wxString ButtonName(int button) const override;
};

class PS4GamePad : public GamePad {
public:
    using GamePad::GamePad;
    wxString ButtonName(int button) const override;
};

class NimbusGamePad : public GamePad {
public:
    using GamePad::GamePad;
    wxString ButtonName(int button) const override;
};

class NintendoProPad : public GamePad {
public:
    using GamePad::GamePad;
    wxString ButtonName(int button) const override;
};

// A pad of the class its model's ids choose (no configuration yet).
GamePad* NewGamePadForModel(SDL_GameController* controller, const wxString& name);

} // namespace VWX
