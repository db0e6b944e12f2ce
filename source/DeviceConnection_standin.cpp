// Stand-in device link: no port or disk is ever found, so the simulator
// behaves as with no device attached; a test sink stands for an open port.
#include "DeviceConnection_standin.h"
#include <cstring>
#include <utility>
#include <wx/log.h>

namespace {
std::function<void(const std::string&)> gSerialSink;
}

void VantorixSerialStandinSetSink(std::function<void(const std::string& bytes)> sink) { gSerialSink = std::move(sink); }

bool VantorixSerialIsOpen() { return static_cast<bool>(gSerialSink); }

void VantorixSerialWrite(const void* data, size_t length)
{
    if (!gSerialSink || !data || length == 0)
        return;
    gSerialSink(std::string(static_cast<const char*>(data), length));
}

size_t VantorixSerialWriteLine(const char* text)
{
    if (!text || !*text || !VantorixSerialIsOpen())
        return 0;
    const size_t n = std::strlen(text);
    // A line break inside the text would make it two commands; a line that
    // does not fit the device's 1024-byte line would lose its end.
    if (n + 2 > 1024 || std::strpbrk(text, "\r\n")) {
        wxLogMessage("Serial line refused: it holds a line break or is too long.");
        return 0;
    }
    std::string line(text, n);
    line += '\n';
    VantorixSerialWrite(line.data(), line.size());
    return line.size();
}

DeviceConnection::DeviceConnection(DeviceInterface* l) : listener(l) {}

DeviceConnection::~DeviceConnection() { controllerMode = false; }

void DeviceConnection::RefreshDeviceConnections() {}

void DeviceConnection::SetControllerMode(bool on, bool forced)
{
    if (!VantorixSerialIsOpen()) {
        if (!on)
            controllerMode = false;
        return;
    }
    if (on == controllerMode && !forced)
        return;
    controllerMode = on;
    VantorixSerialWriteLine(on ? "controller start" : "controller stop");
}

void DeviceConnection::ShowDataDisk() { VantorixSerialWriteLine("datadisk"); }

void DeviceConnection::ShowBootDisk() { VantorixSerialWriteLine("bootdisk"); }

bool DeviceConnection::IsDataDiskMounted()
{
    RefreshDeviceConnections();
    return false;
}

bool DeviceConnection::IsBootDiskMounted()
{
    RefreshDeviceConnections();
    return false;
}

void DeviceConnection::EjectDisk() { RefreshDeviceConnections(); }

bool DeviceConnection::IsConnected(bool refresh)
{
    if (refresh)
        RefreshDeviceConnections();
    return VantorixSerialIsOpen();
}

void DeviceConnection::RequestScreenshot()
{
    VantorixSerialWriteLine("screen");
    // No dump ever arrives here.
    wxLogMessage("Screenshot failed (%zu/%i received)", size_t(0), 12000);
    if (listener)
        listener->ReceiveScreenshot(nullptr);
}

bool DeviceConnection::HasSerialPort(bool refresh)
{
    if (refresh)
        RefreshDeviceConnections();
    return VantorixSerialIsOpen();
}

bool DeviceConnection::IsDeviceAvailable(bool refresh) { return HasSerialPort(refresh); }

wxString DeviceConnection::GetDiskPath(bool refresh)
{
    if (refresh)
        RefreshDeviceConnections();
    return wxString();
}

DeviceInfoFrame::DeviceInfoFrame(wxWindow* parent, DeviceConnection*)
    : wxFrame(parent, wxID_ANY, "Device Info", wxDefaultPosition, wxSize(400, 300))
{
}
