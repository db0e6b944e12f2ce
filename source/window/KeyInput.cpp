// Key layouts and the fixed keys. Mapped keys ignore modifiers, so that
// Control+Left is still Left; only unmapped keys look at them.
#include "window/KeyInput.h"
#include <algorithm>
#include <cctype>

namespace {

// One row per layout: Up, Down, Left, Right, B, A.
const int kLayoutKeys[kKeyLayoutCount][6] = {
    {KeyUp, KeyDown, KeyLeft, KeyRight, 'A', 'S'},
    {KeyUp, KeyDown, KeyLeft, KeyRight, 'B', 'A'},
    {'W', 'S', 'A', 'D', ',', '.'},
    {',', 'O', 'A', 'E', 'V', 'S'},
};
// Columns line up with kLayoutKeys: Up 4, Down 8, Left 1, Right 2, B 16, A 32. A column index
// turns a key into its mask, and SlotOfMask turns a mask back into the column.
const int kLayoutMasks[6] = {4, 8, 1, 2, 16, 32};

int SlotOfMask(int mask)
{
    for (int i = 0; i < 6; ++i)
        if (kLayoutMasks[i] == mask)
            return i;
    return -1;
}

} // namespace

bool MapKeyToButtonInLayout(int layout, int key, int* mask)
{
    int m = 0;
    // Tested before the layout range, so Escape gives Menu (64) even when the layout number is out
    // of range.
    if (key == KeyEscape) {
        m = 64;
    } else if (layout >= 0 && layout < kKeyLayoutCount) {
        for (int i = 0; i < 6 && !m; ++i)
            if (kLayoutKeys[layout][i] == key)
                m = kLayoutMasks[i];
    }
    if (!m)
        return false;
    // A caller that only wants the yes or no may pass null; on false the target is left untouched.
    if (mask)
        *mask = m;
    return true;
}

KeyRoute RouteKey(int layout, int key, int modifiers)
{
    int mask = 0;
    // The layout goes first, so a key it maps would win over a fixed key of the same code.
    if (MapKeyToButtonInLayout(layout, key, &mask))
        return {KeyAction::Button, mask};
    switch (key) {
    case KeyTab: return {KeyAction::Swallow, 0};
    case KeySpace: return {KeyAction::TogglePause, 0};
    case '-': return {KeyAction::VolumeDown, 0};
    case '=': return {KeyAction::VolumeUp, 0};
    case '[': return {KeyAction::CrankBack, 0};
    case ']': return {KeyAction::CrankForward, 0};
    default: break;
    }
    if (modifiers != 0)
        return {KeyAction::Skip, 0};
    // tolower is defined for unsigned char values and EOF; -128..-2 stand for
    // the signed-char view of the upper half, which it maps to itself.
    const int code = key >= 0 && key <= 255 ? std::tolower(key) : key;
    return {KeyAction::SendToGame, code};
}

wxString KeyLabelForButtonInLayout(int layout, int mask)
{
    const int slot = SlotOfMask(mask);
    if (slot < 0 || layout < 0 || layout >= kKeyLayoutCount)
        return wxString();
    // Columns 0 to 3 of layouts 0 and 1 hold arrow key codes (314 to 317), which are not
    // characters to print; the label is a triangle instead.
    if (slot < 4 && layout <= 1) {
        static const wchar_t* const arrows[4] = {L"\u25B4", L"\u25BE", L"\u25C2", L"\u25B8"};
        return wxString(arrows[slot]);
    }
    return wxString(wxUniChar(kLayoutKeys[layout][slot]));
}

int KeyLayoutFromSetting(long stored) { return stored >= 0 && stored < kKeyLayoutCount ? int(stored) : 0; }

int VolumeAfterKey(int volume, bool louder)
{
    // The cast drops the fraction: 100 goes up to 125 (125.5), and one press back gives 99 (99.5).
    const float v = float(volume) + (louder ? 25.5f : -25.5f);
    return std::clamp(int(v), 0, 255);
}

int VolumeFromSlider(float value) { return std::clamp(int(value * 255.0f), 0, 255); }

int VolumeAfterSpeakerButton(float sliderValue, int userVolume)
{
    return (int(sliderValue * 255.0f) & 0xFF) != 0 ? 0 : userVolume;
}

float CrankKeyStep(bool shift, bool alt)
{
    float step = shift ? 0.06f : 0.03f;
    if (alt)
        step *= 0.5f;
    return step;
}

double StepCrankAngle(double dialDegrees, int actionType, float amount)
{
    // Worked in turns: 350 degrees with action 16 and 0.06 is 1.032 turns, wrapped to 0.032, about
    // 11.6 degrees.
    double a = dialDegrees / 360.0;
    if (actionType == 16)
        a += amount;
    else if (actionType == 15)
        a -= amount;
    if (a > 1.0)
        a -= 1.0;
    else if (a < 0.0)
        a += 1.0;
    return a * 360.0;
}

double WheelStep(bool byPages, bool shift, bool alt)
{
    double step = byPages ? 18.0 : 4.0;
    if (shift)
        step *= 2.0;
    if (alt)
        step *= 0.5;
    return step;
}

double WheelTurn(double dialDegrees, double step, int rotation)
{
    double angle;
    if (rotation >= 0) {
        angle = dialDegrees + step;
        // Here exactly 360 becomes 0, unlike StepCrankAngle: 350 plus 18 is 368, so 8.
        while (angle >= 360.0)
            angle -= 360.0;
    } else {
        angle = dialDegrees - step;
        while (angle < 0.0)
            angle += 360.0;
    }
    return angle;
}
