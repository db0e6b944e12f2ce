// The listener interfaces of the device connection. Every operation but
// ReceiveStats has an empty body, so a listener overrides only what it needs;
// the connection calls them on the GUI thread, only through non-null listener
// pointers. No listener is deleted through these bases (protected destructors).
#pragma once
#include "device/DeviceStats.h"
#include <wx/string.h>

class ByteBuffer;
class MemoryBlockList;

class DeviceInterfaceState {
public:
    // The serial connection or the device disk changed; true only right after
    // a new serial connection opened.
    virtual void ConnectionChanged(bool /*connected*/) {}

protected:
    ~DeviceInterfaceState() = default;
};

class DeviceInterface : public DeviceInterfaceState {
public:
    // A complete 12000-byte screen dump (the connection's, valid during the
    // call), or null when the dump failed.
    virtual void ReceiveScreenshot(ByteBuffer* /*screen*/) {}
    virtual void ReceiveCrankDock(bool /*docked*/) {}
    virtual void ReceiveCrankAngle(double /*degrees*/) {}
    virtual void ReceiveAccelerometer(double /*x*/, double /*y*/, double /*z*/) {}
    // One button: mask 1 left, 2 right, 4 up, 8 down, 16 B, 32 A, 64 menu.
    virtual void ReceiveButton(int /*mask*/, bool /*pressed*/) {}

protected:
    ~DeviceInterface() = default;
};

class MemoryInterface : public DeviceInterfaceState {
public:
    // One parsed memory block; the listener owns the list from then on.
    virtual void ReceiveMemoryStats(MemoryBlockList* /*list*/) {}

protected:
    ~MemoryInterface() = default;
};

class StatsInterface : public DeviceInterfaceState {
public:
    virtual void ReceiveStats(DeviceStats stats) = 0;

protected:
    ~StatsInterface() = default;
};

class TraceInterface : public DeviceInterfaceState {
public:
    // One Lua trace block, each line followed by "\n".
    virtual void ReceiveLuaTrace(wxString /*trace*/) {}
    // One native sample line, starting with "0x", trailing blanks removed.
    virtual void ReceiveCTrace(wxString /*trace*/) {}

protected:
    ~TraceInterface() = default;
};
