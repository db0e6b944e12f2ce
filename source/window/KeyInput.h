// Keyboard, mouse-wheel and volume rules of the main window, free of any
// window: the four key layouts, the fixed keys (Escape, Tab, Space, volume,
// crank), the crank steps of the keys and the wheel, the face's volume control. Key codes are the toolkit's
// (letters upper case, Left 314, Up 315, Right 316, Down 317); modifier bits
// Alt 1, Control 2, Shift 4, Meta 8; button masks Left 1 .. Menu 64.
#pragma once
#include <wx/string.h>

enum KeyCode : int {
    KeyTab = 9, KeyEscape = 27, KeySpace = 32,
    KeyLeft = 314, KeyUp = 315, KeyRight = 316, KeyDown = 317,
};

enum KeyModifier : int { ModAlt = 1, ModControl = 2, ModShift = 4, ModMeta = 8 };

constexpr int kKeyLayoutCount = 4;

// What a key does, in the order the window checks it.
enum class KeyAction {
    Button,       // value: the button mask
    Swallow,      // Tab: consumed, nothing happens
    TogglePause,  // Space
    VolumeDown,   // '-'
    VolumeUp,     // '='
    CrankBack,    // '['
    CrankForward, // ']'
    Skip,         // an unmapped key with modifiers: left to the toolkit
    SendToGame,   // value: the code, lower-cased when it is a character
};

struct KeyRoute {
    KeyAction action;
    int value;
};

// The button of a key in a layout; false when the layout does not map it.
bool MapKeyToButtonInLayout(int layout, int key, int* mask);
KeyRoute RouteKey(int layout, int key, int modifiers);
// The text the device face shows for a button in a layout (empty for Menu
// and for anything that is not one of the six face buttons).
wxString KeyLabelForButtonInLayout(int layout, int mask);
// The stored "KeyLayout" value as a layout: anything but 0 to 3 is 0.
int KeyLayoutFromSetting(long stored);

// Volume (0 to 255) after one press of '-' or '='.
int VolumeAfterKey(int volume, bool louder);
// The face's volume slider (0 to 1) as a volume, truncated.
int VolumeFromSlider(float value);
// The speaker button under the slider: mutes (0) unless the slider stands at
// 0, when it gives back the user's volume.
int VolumeAfterSpeakerButton(float sliderValue, int userVolume);
// One press of '[' or ']' as a fraction of a turn: 0.03, 0.06 with Shift,
// halved with Alt.
float CrankKeyStep(bool shift, bool alt);
// The crank angle (degrees) after a controller or key step of the crank
// from the dial's angle: action 16 forward, 15 back, others no change; one
// wrap into 0 to 1 turns, so exactly one turn stays 360.
double StepCrankAngle(double dialDegrees, int actionType, float amount);
// The wheel's step in degrees: 4, or 18 when it scrolls by pages; doubled
// with Shift, then halved with Alt.
double WheelStep(bool byPages, bool shift, bool alt);
// One wheel event turns by one step whatever its size; rotation 0 is forward.
double WheelTurn(double dialDegrees, double step, int rotation);
