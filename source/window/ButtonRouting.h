// Where a device button or key goes: to a connected device the simulator
// controls (text commands on its serial line), else to the runtime when a
// game runs and nothing pauses it, else nowhere (a press rings the bell).
// Every device command line passes SendDeviceCommand, which refuses control
// characters, so no text can split or cut a command.
#pragma once
#include <string>
#include <string_view>

enum class ButtonRoute { Device, Runtime, Bell, Dropped };

// Delivers a button and says where it went; the caller rings the bell for Bell.
ButtonRoute RouteButton(int mask, bool pressed, bool controlDevice, bool gameRunning);

// "btn +a" and friends; null for a mask that is not one of the seven buttons.
const char* DeviceButtonCommand(int mask, bool pressed);
// Sends the button's command when the serial port is open.
void SendDeviceButtonCommand(int mask, bool pressed);

// An unmapped key: to the device as "btn v<c>" / "btn ^<c>", or to the
// runtime's key entry. On the device path only printable codes 1 to 254 are
// sent (the runtime filters the same way), so no wider code is cut into a
// wrong character. Returns whether the device was sent a command.
bool DeliverKey(int code, bool pressed, bool controlDevice);

// Writes one command line to the device; false (nothing sent) when the port is
// closed, the text is empty or it holds a control character.
bool SendDeviceCommand(std::string_view text);
