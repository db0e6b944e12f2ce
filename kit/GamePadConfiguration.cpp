// Controller configuration and its stored text: see GamePadConfiguration.h.
// Numbers are written and read with the dot whatever the C locale is, so a
// text stored under one locale reads back under another.
#include "kit/GamePadConfiguration.h"
#include "kit/GamePad.h"
#include <charconv>
#include <cmath>
#include <limits>
#include <wx/log.h>
#include <wx/tokenzr.h>

namespace VWX {

namespace {

// Keeps what each button, stick and D-pad of a controller triggers, and converts these bindings to
// and from one line of text. The constructor parses the text it is given or, when that is empty,
// chooses defaults from the pad's ids and abilities. Both routes end in the same setters, which
// store a fitting action, delete one of the wrong kind and raise _bindingsVersion. Parsing narrows
// from sections to key and value pairs to numbers to action objects, and passes over pairs whose
// numbers cannot be read.
const char kInvalid[] = "Invalid serialized GamePad configuration.";

// An id missing here is refused when stored text is read, even if GamePadActionFromInput can build
// it. A new button action therefore has to be added in both places.
bool IsButtonFamily(int type)
{
    return (type >= GamePadActionA && type <= GamePadActionMenu) || type == GamePadActionCrankBack ||
           type == GamePadActionCrankForward || type == GamePadActionDockCrank || type == GamePadActionCrankLock ||
           type == GamePadActionAccelerometerLock;
}

// Relies on the three stick ids being consecutive, 12 to 14.
bool IsStickFamily(int type) { return type >= GamePadActionCrankStick && type <= GamePadActionDirectionalStick; }

// The whole text as a number, or false.
bool ReadNumber(const wxString& text, double* value)
{
    const std::string s = text.utf8_string();
    const char* end = s.data() + s.size();
    // from_chars ignores the locale and stops at the first character that does not fit, so
    // comparing ptr with the end rejects "12x". Leading spaces and a plus sign are rejected too.
    auto [ptr, ec] = std::from_chars(s.data(), end, *value);
    return !s.empty() && ec == std::errc() && ptr == end;
}

// A number truncated towards zero that fits an int.
bool ReadInteger(const wxString& text, int* value)
{
    double d;
    // Converting an out-of-range double to int is undefined, so the range is tested first. The
    // limits are one wider than int because the fraction is cut off: 2147483647.5 still fits. The
    // finite test is needed because from_chars accepts "inf" and "nan".
    if (!ReadNumber(text, &d) || !std::isfinite(d) || d <= double(std::numeric_limits<int>::min()) - 1.0 ||
        d >= double(std::numeric_limits<int>::max()) + 1.0)
        return false;
    *value = int(d);
    return true;
}

std::string SixDecimals(float value)
{
    // The largest float has 39 digits before the dot; with sign, dot and six decimals that makes
    // 47 characters, so 64 are enough.
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, double(value), std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("0.000000");
}

// The action of a stored id when it belongs to the family; otherwise none,
// with the message for an id that is neither 0 nor of the family.
template <class T> T* ActionOfFamily(int typeId, bool (*family)(int))
{
    GamePadAction* action = GamePadActionFromInput(typeId);
    if (!action)
        return nullptr;
    // This must come before the static_cast, which checks nothing itself. An object of another
    // family is deleted here because no one else holds it yet.
    if (!family(typeId)) {
        delete action;
        wxLogMessage(kInvalid);
        return nullptr;
    }
    return static_cast<T*>(action);
}

bool IsDPad(int type) { return type == GamePadActionDPad; }

// Calls f(key, value) for each ":key,value" piece of a section's content.
template <class F> void ForEachItem(const wxString& content, F f)
{
    wxStringTokenizer pieces(content, ":");
    while (pieces.HasMoreTokens()) {
        const wxString piece = pieces.GetNextToken();
        const int comma = piece.Find(',');
        // The text starts with a colon, so the first piece is empty and is dropped here:
        // ":0,2:1,3" yields the pairs 0,2 and 1,3.
        if (comma == wxNOT_FOUND || comma == 0)
            continue;
        f(piece.Left(comma), piece.Mid(comma + 1));
    }
}

} // namespace

// Each call makes a new object that the caller owns. Id 0 gives null silently, while an unknown id
// such as 10 gives null and logs the message.
GamePadAction* GamePadActionFromInput(int typeId)
{
    switch (typeId) {
    case GamePadActionNone: return nullptr;
    case GamePadActionDPad: return new GamePadDPadAction;
    case GamePadActionA: return new GamePadAButtonAction;
    case GamePadActionB: return new GamePadBButtonAction;
    case GamePadActionUp: return new GamePadUpButtonAction;
    case GamePadActionDown: return new GamePadDownButtonAction;
    case GamePadActionLeft: return new GamePadLeftButtonAction;
    case GamePadActionRight: return new GamePadRightButtonAction;
    case GamePadActionPause: return new GamePadPauseButtonAction;
    case GamePadActionMenu: return new GamePadMenuButtonAction;
    case GamePadActionCrankStick: return new GamePadCrankStickAction;
    case GamePadActionAccelerometerStick: return new GamePadAccelerometerStickAction;
    case GamePadActionDirectionalStick: return new GamePadDirectionalStickAction;
    case GamePadActionCrankBack: return new GamePadCrankCounterClockwiseButtonAction;
    case GamePadActionCrankForward: return new GamePadCrankClockwiseButtonAction;
    case GamePadActionDockCrank: return new GamePadDockCrankButtonAction;
    case GamePadActionCrankLock: return new GamePadCrankLockButtonAction;
    case GamePadActionAccelerometerLock: return new GamePadAccelerometerLockButtonAction;
    default: wxLogMessage(kInvalid); return nullptr;
    }
}

GamePadConfiguration::GamePadConfiguration(const GamePad* pad, const wxString& text)
{
    if (pad) {
        _vendor = pad->GetVendor();
        _product = pad->GetProduct();
        _name = pad->_name;
    }
    // Given text replaces the defaults entirely: a binding it does not mention stays empty, even
    // when nothing in the text can be read.
    if (!text.empty()) {
        Parse(text);
        return;
    }
    // The specific model is tested before the general rules. Its three buttons are bound without
    // asking the pad whether it has them.
    if (_vendor == 0x12BD && _product == 0xD015)
        SetFixedButtonDefaults();
    else if (_vendor == 0 && _product == 0)
        SetDefaultsForUnknownVendor(pad);
    else
        SetDefaultsByCapabilities(pad);
}

GamePadConfiguration::~GamePadConfiguration() = default;

void GamePadConfiguration::SetFixedButtonDefaults()
{
    SetButtonAction(new GamePadAButtonAction, 0);
    SetButtonAction(new GamePadBButtonAction, 1);
    SetButtonAction(new GamePadMenuButtonAction, 4);
}

void GamePadConfiguration::SetStickAndDPadDefaults(const GamePad* pad)
{
    if (!pad)
        return;
    if (pad->HasDPad())
        SetDPadAction(new GamePadDPadAction);
    if (pad->HasLeftStick()) {
        // With a D-pad present the left stick is free for tilting; without one the stick has to
        // supply the directions.
        if (pad->HasDPad())
            SetLeftStickAction(new GamePadAccelerometerStickAction);
        else
            SetLeftStickAction(new GamePadDirectionalStickAction);
    }
    if (pad->HasRightStick())
        SetRightStickAction(new GamePadCrankStickAction);
}

void GamePadConfiguration::SetDefaultsForUnknownVendor(const GamePad* pad)
{
    SetStickAndDPadDefaults(pad);
    if (!pad)
        return;
    if (pad->HasButton(0))
        SetButtonAction(new GamePadAButtonAction, 0);
    if (pad->HasButton(1))
        SetButtonAction(new GamePadBButtonAction, 1);
    if (pad->HasButton(5))
        SetButtonAction(new GamePadMenuButtonAction, 5);
}

void GamePadConfiguration::SetDefaultsByCapabilities(const GamePad* pad)
{
    SetStickAndDPadDefaults(pad);
    if (!pad)
        return;
    // Pads with more buttons put the device's A on the right-hand face button.
    const bool few = pad->GetButtonCount() < 3;
    if (pad->HasButton(0))
        SetButtonAction(few ? static_cast<GamePadAction*>(new GamePadAButtonAction) : new GamePadBButtonAction, 0);
    if (pad->HasButton(1))
        SetButtonAction(few ? static_cast<GamePadAction*>(new GamePadBButtonAction) : new GamePadAButtonAction, 1);
    // Button 6 is preferred for the menu; button 4 is used only when the pad lacks it.
    if (pad->HasButton(6))
        SetButtonAction(new GamePadMenuButtonAction, 6);
    else if (pad->HasButton(4))
        SetButtonAction(new GamePadMenuButtonAction, 4);
}

wxString GamePadConfiguration::Serialize() const
{
    // With A and B bound to buttons 0 and 1, the crank on the right stick, the D-pad bound and
    // both dead zones 0.25, the result is
    // "root{buttons{:0,2:1,3}sticks{:r,12:r_d,0.250000:l_d,0.250000}dpad{:d,1}}". Dead zones are
    // written every time, actions only when set.
    wxString text = "root{buttons{";
    for (const auto& [button, action] : _buttonActions)
        text << wxString::Format(":%i,", button) << action->Serialize();
    text << "}sticks{";
    if (_rightStickAction)
        text << ":r," << _rightStickAction->Serialize();
    text << ":r_d," << SixDecimals(_rightDeadZone);
    if (_leftStickAction)
        text << ":l," << _leftStickAction->Serialize();
    text << ":l_d," << SixDecimals(_leftDeadZone);
    text << "}dpad{";
    if (_dpadAction)
        text << ":d," << _dpadAction->Serialize();
    text << "}}";
    return text;
}

void GamePadConfiguration::Parse(const wxString& text)
{
    std::vector<wxString> tokens;
    // For delimiters that are not white space the tokenizer keeps empty tokens. That matters for
    // "buttons{}": its empty content must remain a token, or the name "sticks" would be taken as
    // the content.
    wxStringTokenizer tokenizer(text, "{}");
    while (tokenizer.HasMoreTokens())
        tokens.push_back(tokenizer.GetNextToken());
    for (size_t i = 0; i < tokens.size(); ++i) {
        const wxString& token = tokens[i];
        if (token == "root")
            continue;
        if (token != "buttons" && token != "sticks" && token != "dpad")
            return; // anything else ends the reading
        if (i + 1 >= tokens.size())
            return;
        // Takes the content along with its name, so the loop continues at the next section name.
        const wxString& content = tokens[++i];
        if (token == "buttons")
            ParseButtons(content);
        else if (token == "sticks")
            ParseSticks(content);
        else
            ParseDPad(content);
    }
}

void GamePadConfiguration::ParseButtons(const wxString& content)
{
    ForEachItem(content, [this](const wxString& key, const wxString& value) {
        int button, type;
        if (!ReadInteger(key, &button) || !ReadInteger(value, &type))
            return;
        // An id that gives no action still reaches the setter and so unbinds the button. If a
        // button appears twice, the later readable pair wins.
        SetButtonAction(ActionOfFamily<GamePadAction>(type, IsButtonFamily), button);
    });
}

void GamePadConfiguration::ParseSticks(const wxString& content)
{
    ForEachItem(content, [this](const wxString& key, const wxString& value) {
        if (key == "r_d" || key == "l_d") {
            double zone;
            // A number that cannot be read leaves the dead zone as it was.
            if (ReadNumber(value, &zone))
                (key == "r_d" ? _rightDeadZone : _leftDeadZone) = float(zone);
            return;
        }
        int type;
        if ((key != "r" && key != "l") || !ReadInteger(value, &type))
            return;
        // Created only once the key is known to be "r" or "l", so one of the two setters receives
        // the object and it cannot leak.
        GamePadAction* action = ActionOfFamily<GamePadAction>(type, IsStickFamily);
        if (key == "r")
            SetRightStickAction(action);
        else
            SetLeftStickAction(action);
    });
}

void GamePadConfiguration::ParseDPad(const wxString& content)
{
    ForEachItem(content, [this](const wxString& key, const wxString& value) {
        int type;
        if (key == "d" && ReadInteger(value, &type))
            SetDPadAction(ActionOfFamily<GamePadAction>(type, IsDPad));
    });
}

// Shared by both sticks. Any action other than the none action passes to this class, which keeps
// or deletes it. Pass a new object, not the one already in the slot, because storing deletes the
// old one. The version rises on every call, even if the binding ends up the same.
void GamePadConfiguration::SetStick(std::unique_ptr<GamePadStickAction>& slot, GamePadAction* action)
{
    ++_bindingsVersion;
    if (action && action->TypeId() == GamePadActionNone) {
        slot.reset(); // the none action stays with the caller
        return;
    }
    // A null action casts to null, so passing null empties the slot.
    auto* stick = dynamic_cast<GamePadStickAction*>(action);
    if (action && !stick)
        delete action; // not a stick action: the slot ends up empty
    slot.reset(stick);
}

void GamePadConfiguration::SetLeftStickAction(GamePadAction* action) { SetStick(_leftStickAction, action); }

void GamePadConfiguration::SetRightStickAction(GamePadAction* action) { SetStick(_rightStickAction, action); }

// Follows the rules of SetStick, including that the none action is not taken over.
void GamePadConfiguration::SetDPadAction(GamePadAction* action)
{
    ++_bindingsVersion;
    if (action && action->TypeId() == GamePadActionNone) {
        _dpadAction.reset();
        return;
    }
    auto* dpad = dynamic_cast<GamePadDPadAction*>(action);
    if (action && !dpad)
        delete action;
    _dpadAction.reset(dpad);
}

void GamePadConfiguration::SetButtonAction(GamePadAction* action, int button)
{
    // Clearing first means a null, none or unsuitable action leaves the button unbound. It also
    // raises the version once for the whole change.
    ClearButtonAction(button);
    if (!action || action->TypeId() == GamePadActionNone)
        return;
    auto* buttonAction = dynamic_cast<GamePadButtonAction*>(action);
    if (!buttonAction) {
        delete action;
        return;
    }
    _buttonActions[button].reset(buttonAction);
}

void GamePadConfiguration::ClearButtonAction(int button)
{
    ++_bindingsVersion;
    // Destroys the action, so a pointer obtained earlier from GetButtonAction for this button is
    // no longer valid.
    _buttonActions.erase(button);
}

// The result still belongs to the configuration; null means the button is unbound.
GamePadButtonAction* GamePadConfiguration::GetButtonAction(int button) const
{
    auto it = _buttonActions.find(button);
    return it == _buttonActions.end() ? nullptr : it->second.get();
}

void GamePadConfiguration::ToggleLock(int type, bool pressed)
{
    // Only the press flips the lock; reacting to the release as well would undo it at once.
    if (!pressed)
        return;
    if (type == GamePadActionCrankLock)
        _crankLocked = !_crankLocked;
    else if (type == GamePadActionAccelerometerLock)
        _accelerometerLocked = !_accelerometerLocked;
}

// A lock hides the action without removing the binding, so unlocking brings it back. The
// directional stick has no lock and is returned as it is.
GamePadStickAction* GamePadConfiguration::ActiveStickAction(GamePadStickAction* action) const
{
    if (!action)
        return nullptr;
    if (action->TypeId() == GamePadActionAccelerometerStick && _accelerometerLocked)
        return nullptr;
    if (action->TypeId() == GamePadActionCrankStick && _crankLocked)
        return nullptr;
    return action;
}

// Every call creates fresh objects that the caller must delete or hand to a setter. The none
// action has to be deleted by the caller in either case, since the setters do not keep it.
std::vector<GamePadAction*> GamePadConfiguration::AvailableDPadActions()
{
    return {new GamePadNoneAction, new GamePadDPadAction};
}

std::vector<GamePadAction*> GamePadConfiguration::AvailableStickActions()
{
    return {new GamePadNoneAction, new GamePadCrankStickAction, new GamePadAccelerometerStickAction,
            new GamePadDirectionalStickAction};
}

// Ownership is as for the D-pad list. A new button action must be added here to be offered,
// besides GamePadActionFromInput and IsButtonFamily, which let it be read back.
std::vector<GamePadAction*> GamePadConfiguration::AvailableButtonActions()
{
    return {new GamePadNoneAction,
            new GamePadAButtonAction,
            new GamePadBButtonAction,
            new GamePadUpButtonAction,
            new GamePadDownButtonAction,
            new GamePadLeftButtonAction,
            new GamePadRightButtonAction,
            new GamePadMenuButtonAction,
            new GamePadPauseButtonAction,
            new GamePadCrankClockwiseButtonAction,
            new GamePadCrankCounterClockwiseButtonAction,
            new GamePadDockCrankButtonAction,
            new GamePadCrankLockButtonAction,
            new GamePadAccelerometerLockButtonAction};
}

} // namespace VWX
