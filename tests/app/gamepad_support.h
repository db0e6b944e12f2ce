// Test helpers for the game controller code: a virtual SDL game controller
// with chosen USB ids, buttons and sticks (SDL's virtual joystick driver,
// no device needed), a handler that records every call as a line of text,
// and a log target that keeps the toolkit's messages.
#pragma once
#include "kit/GamePadAction.h"
#include <SDL.h>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>
#include <wx/log.h>

namespace gamepad_test {

// Button indexes of SDL's game controller.
enum { A = 0, B = 1, X = 2, Y = 3, BACK = 4, GUIDE = 5, START = 6, LSTICK = 7, RSTICK = 8, LB = 9, RB = 10,
       DUP = 11, DDOWN = 12, DLEFT = 13, DRIGHT = 14, MISC = 15, PADDLE1 = 16 };

struct VirtualPad {
    SDL_JoystickID instance = -1;
    uint32_t buttonMask = 0, axisMask = 0;

    VirtualPad(uint16_t vendor, uint16_t product, std::initializer_list<int> buttons, bool leftStick, bool rightStick,
               const char* name = "Virtual Pad")
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name;
        for (int b : buttons)
            buttonMask |= 1u << b;
        desc.button_mask = buttonMask;
        axisMask = (leftStick ? 3u : 0u) | (rightStick ? 12u : 0u) | 48u; // and both triggers
        desc.axis_mask = axisMask;
        desc.naxes = uint16_t(__builtin_popcount(axisMask));
        desc.nbuttons = uint16_t(__builtin_popcount(buttonMask));
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index >= 0)
            instance = SDL_JoystickGetDeviceInstanceID(index);
    }
    ~VirtualPad() { Detach(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    int DeviceIndex() const
    {
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == instance)
                return i;
        return -1;
    }
    void Detach()
    {
        const int index = DeviceIndex();
        if (index >= 0)
            SDL_JoystickDetachVirtual(index);
        instance = -1;
    }
    // Opens it as a game controller (the caller owns the handle).
    SDL_GameController* Open() const { return SDL_GameControllerOpen(DeviceIndex()); }
    // The virtual joystick numbers its buttons by rank among the present ones.
    void Press(int button, bool down) const
    {
        const int rank = __builtin_popcount(buttonMask & ((1u << button) - 1));
        if (SDL_Joystick* j = SDL_JoystickFromInstanceID(instance))
            SDL_JoystickSetVirtualButton(j, rank, down ? 1 : 0);
    }
    // An axis in SDL's game-controller order, numbered by rank like the buttons.
    void Move(int axis, int16_t value) const
    {
        const int rank = __builtin_popcount(axisMask & ((1u << axis) - 1));
        if (SDL_Joystick* j = SDL_JoystickFromInstanceID(instance))
            SDL_JoystickSetVirtualAxis(j, rank, value);
    }
};

class RecordingHandler : public VWX::GamePadHandler {
public:
    std::vector<std::string> calls;
    void SetCrankPosition(float turns) override { calls.push_back("crank " + Number(turns)); }
    void StepCrank(int type, float step) override { calls.push_back("step " + std::to_string(type) + " " + Number(step)); }
    void SetAccelerometer(float x, float y, float z) override
    {
        calls.push_back("accel " + Number(x) + " " + Number(y) + " " + Number(z));
    }
    void HandleAction(int type, bool pressed) override
    {
        calls.push_back("action " + std::to_string(type) + (pressed ? " down" : " up"));
    }
    static std::string Number(float v)
    {
        char text[32];
        snprintf(text, sizeof text, "%.5g", double(v));
        return text;
    }
};

class LogCapture : public wxLog {
public:
    std::vector<std::string> lines;
    LogCapture() { previous = wxLog::SetActiveTarget(this); }
    ~LogCapture() override { wxLog::SetActiveTarget(previous); }

protected:
    void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override
    {
        lines.push_back(text.utf8_string());
    }

private:
    wxLog* previous = nullptr;
};

} // namespace gamepad_test
