// Stand-in for the device link: the listener interfaces, a
// DeviceConnection that never finds a device, the serial line writers and an
// empty device information window. The serial "port" here is open only while
// a sink is installed (tests install a recording one), so every command the
// shell would send a device can be checked without a device.
#pragma once
#include "ByteBuffer.h"
#include <cstddef>
#include <functional>
#include <string>
#include <wx/frame.h>
#include <wx/string.h>

class DeviceInterfaceState {
public:
    virtual ~DeviceInterfaceState() = default;
    virtual void ConnectionChanged(bool /*connected*/) {}
};

class DeviceInterface : public DeviceInterfaceState {
public:
    virtual void ReceiveScreenshot(ByteBuffer* /*screen*/) {}
    virtual void ReceiveCrankDock(bool /*docked*/) {}
    virtual void ReceiveCrankAngle(double /*degrees*/) {}
    virtual void ReceiveAccelerometer(double /*x*/, double /*y*/, double /*z*/) {}
    virtual void ReceiveButton(int /*mask*/, bool /*pressed*/) {}
};

class DeviceConnection {
public:
    explicit DeviceConnection(DeviceInterface* listener);
    ~DeviceConnection();
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    void RefreshDeviceConnections();
    void SetControllerMode(bool on, bool forced);
    bool IsControllerMode() const { return controllerMode; }
    void ShowDataDisk();
    void ShowBootDisk();
    bool IsDataDiskMounted();
    bool IsBootDiskMounted();
    void EjectDisk();
    bool IsConnected(bool refresh);
    void RequestScreenshot();
    bool HasSerialPort(bool refresh);
    bool IsDeviceAvailable(bool refresh);
    wxString GetDiskPath(bool refresh);

    bool controllerMode = false;
    wxString serialNumber;

private:
    DeviceInterface* listener;
};

class DeviceInfoFrame : public wxFrame {
public:
    DeviceInfoFrame(wxWindow* parent, DeviceConnection* connection);
};

// The serial line.
bool VantorixSerialIsOpen();
// Writes text and "\n"; the count written, 0 when the text is empty, holds a
// line break or NUL, does not fit a 1024-byte line, or the port is closed.
size_t VantorixSerialWriteLine(const char* text);
void VantorixSerialWrite(const void* data, size_t length);

// Test seam: the port counts as open while a sink is installed; the sink gets
// every byte written. An empty function closes the port.
void VantorixSerialStandinSetSink(std::function<void(const std::string& bytes)> sink);
