// Controller models and button names: see GamePad.h.
#include "kit/GamePad.h"
#include "kit/GamePadConfiguration.h"

namespace VWX {

// Wraps one open SDL controller and answers which inputs it has and what its buttons are called.
// Construction asks SDL about each button that may be bound and fills a map of base labels, which
// the lookups, the button list and the count then read. The model classes override ButtonName
// alone, replacing some labels and passing the rest to the base class. NewGamePadForModel picks
// the class from the vendor and product ids.
const char* const kGamePadButtonNames[24] = {
    "A",        "B",        "X",           "Y",         "Back",           "Guide",           "Start",     "Left Stick",
    "Right Stick", "L1",    "R1",          "D-Pad Up",  "D-Pad Down",     "D-Pad Left",      "D-Pad Right", "Misc",
    "Paddle 1", "Paddle 2", "Paddle 3",    "Paddle 4",  "Touchpad",       "Left Dead Zone",  "Right Dead Zone", "D-Pad",
};

GamePad::GamePad(SDL_GameController* controller, const wxString& name) : _name(name), _controller(controller)
{
    // HasButton reads _controller, which the initialiser list has already set. With a null
    // controller no button is found and the map stays empty.
    BuildButtonNames();
}

GamePad::~GamePad()
{
    // Deleting needs the complete type, which the header only forward-declares; that is why
    // GamePadConfiguration.h is included here.
    delete _configuration;
    if (_controller)
        SDL_GameControllerClose(_controller);
}

void GamePad::BuildButtonNames()
{
    // Stick clicks and the D-pad's buttons get no entry: the D-pad is bound
    // whole, and unnamed buttons are not offered for binding.
    static const int order[] = {0, 1, 2, 3, 9, 10, 6, 4, 5, 15, 16, 17, 18, 19, 20};
    // The map sorts by index, so GetButtons returns ascending numbers whatever the order of this
    // list.
    for (int button : order)
        if (HasButton(button))
            _buttonNames[button] = wxString::FromUTF8(kGamePadButtonNames[button]);
}

wxString GamePad::ButtonName(int button) const { return BaseButtonName(button); }

wxString GamePad::BaseButtonName(int button) const
{
    auto it = _buttonNames.find(button);
    return it == _buttonNames.end() ? wxString() : it->second;
}

int GamePad::ButtonForName(const wxString& label) const
{
    // Only base labels are compared: a model's own text such as "Share" gives -1.
    for (const auto& [button, name] : _buttonNames)
        if (name == label)
            return button;
    return -1;
}

std::vector<int> GamePad::GetButtons() const
{
    std::vector<int> buttons;
    for (const auto& entry : _buttonNames)
        buttons.push_back(entry.first);
    return buttons;
}

// Counts named buttons only, so stick clicks and D-pad directions do not add to it; the default
// bindings depend on this number.
int GamePad::GetButtonCount() const { return int(_buttonNames.size()); }

bool GamePad::HasButton(int button) const
{
    // Asks SDL rather than the map, so it also answers for buttons without a label, such as the
    // D-pad's.
    return _controller && SDL_GameControllerHasButton(_controller, SDL_GameControllerButton(button)) == SDL_TRUE;
}

static bool HasAxes(SDL_GameController* c, SDL_GameControllerAxis x, SDL_GameControllerAxis y)
{
    return c && SDL_GameControllerHasAxis(c, x) == SDL_TRUE && SDL_GameControllerHasAxis(c, y) == SDL_TRUE;
}

bool GamePad::HasLeftStick() const { return HasAxes(_controller, SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY); }
bool GamePad::HasRightStick() const { return HasAxes(_controller, SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY); }
// The up button stands for the whole D-pad.
bool GamePad::HasDPad() const { return HasButton(SDL_CONTROLLER_BUTTON_DPAD_UP); }
uint16_t GamePad::GetVendor() const { return _controller ? SDL_GameControllerGetVendor(_controller) : 0; }
uint16_t GamePad::GetProduct() const { return _controller ? SDL_GameControllerGetProduct(_controller) : 0; }

wxString GamePad::SettingsKey(const wxString& prefix) const
{
    // Ids 0x054C and 0x05C4 with the prefix "Pad" give "Pad[1356:1476]". Two pads of one model
    // share a key.
    return wxString::Format("%s[%i:%i]", prefix, int(GetVendor()), int(GetProduct()));
}

wxString XboxGamePad::ButtonName(int button) const
{
    switch (button) {
    case 4: return "View";
    case 5: return "Xbox";
    case 6: return "Menu";
    default: return GamePad::ButtonName(button);
    }
}

wxString PS4GamePad::ButtonName(int button) const
{
    switch (button) {
    case 0: return wxString::FromUTF8("\u2715");
    case 1: return wxString::FromUTF8("\u25CB");
    case 2: return wxString::FromUTF8("\u25A2");
    case 3: return wxString::FromUTF8("\u25B3");
    case 4: return "Share";
    case 6: return "Options";
    default: return GamePad::ButtonName(button);
    }
}

wxString NimbusGamePad::ButtonName(int button) const
{
    return button == 5 ? wxString("Menu") : GamePad::ButtonName(button);
}

wxString NintendoProPad::ButtonName(int button) const
{
    switch (button) {
    case 4: return wxString::FromUTF8("\u2212");
    case 5: return wxString::FromUTF8("\u2302");
    case 6: return "+";
    default: return GamePad::ButtonName(button);
    }
}

GamePad* NewGamePadForModel(SDL_GameController* controller, const wxString& name)
{
    const uint16_t vendor = controller ? SDL_GameControllerGetVendor(controller) : 0;
    const uint16_t product = controller ? SDL_GameControllerGetProduct(controller) : 0;
    if (vendor == 0x054C && (product == 0x05C4 || product == 0x09CC || product == 0x0CE6))
        return new PS4GamePad(controller, name);
    if (vendor == 0x0111 && product == 0x1420)
        return new NimbusGamePad(controller, name);
    if (vendor == 0x045E && product == 0x02FD)
        return new XboxGamePad(controller, name);
    // A null controller also reads as 0 and 0, so it ends up here too.
    if (vendor == 0 && product == 0)
        return new NintendoProPad(controller, name);
    return new GamePad(controller, name);
}

} // namespace VWX
