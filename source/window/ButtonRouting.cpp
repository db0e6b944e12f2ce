// Button and key routing. The runtime path keeps the runtime's own filters;
// the device path checks what it formats itself.
#include "window/ButtonRouting.h"
#include "kit/linux/VantorixSerial.h"
#include "RuntimeSeam.h"

ButtonRoute RouteButton(int mask, bool pressed, bool controlDevice, bool gameRunning)
{
    if (controlDevice) {
        SendDeviceButtonCommand(mask, pressed);
        return ButtonRoute::Device;
    }
    // The runtime drops the event while paused: that one test decides.
    if (gameRunning && sim_buttonEvent(uint32_t(mask), pressed ? 1 : 0))
        return ButtonRoute::Runtime;
    return pressed ? ButtonRoute::Bell : ButtonRoute::Dropped;
}

const char* DeviceButtonCommand(int mask, bool pressed)
{
    static const struct { int mask; const char* press; const char* release; } commands[] = {
        {1, "btn +l", "btn -l"},  {2, "btn +r", "btn -r"},  {4, "btn +u", "btn -u"}, {8, "btn +d", "btn -d"},
        {16, "btn +b", "btn -b"}, {32, "btn +a", "btn -a"}, {64, "btn +m", "btn -m"},
    };
    for (const auto& c : commands)
        if (c.mask == mask)
            return pressed ? c.press : c.release;
    return nullptr;
}

void SendDeviceButtonCommand(int mask, bool pressed)
{
    if (!VantorixSerialIsOpen())
        return;
    if (const char* command = DeviceButtonCommand(mask, pressed))
        SendDeviceCommand(command);
}

bool DeliverKey(int code, bool pressed, bool controlDevice)
{
    if (!controlDevice) {
        sim_keyEvent(code, pressed ? 1 : 0);
        return false;
    }
    // Printable in the C locale, whatever locale the process runs in.
    if (code < 0x20 || code > 0x7E)
        return false;
    const char text[] = {'b', 't', 'n', ' ', pressed ? 'v' : '^', char(code), '\0'};
    return SendDeviceCommand(text);
}

bool SendDeviceCommand(std::string_view text)
{
    if (text.empty() || !VantorixSerialIsOpen())
        return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    const std::string line(text);
    return VantorixSerialWriteLine(line.c_str()) > 0;
}
