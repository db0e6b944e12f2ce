// The simulator's one connection to a device on USB. The device watcher's
// thread looks for the device's serial port and mounted disk whenever udev or
// the mount table changes and hands the result here; a new port is opened,
// the reader thread started and the device greeted; a lost one is closed. It
// sends the device's text commands, drains and parses what comes back (the
// line protocol in DeviceLineProtocol.cpp) and routes the results to four
// listeners. Everything runs on the GUI thread except the reader thread and
// the watcher, which only queue their wxThreadEvents (ids 2 and 3) here.
#pragma once
#include "device/DeviceInterfaces.h"
#include "device/DeviceStats.h"
#include <cstdint>
#include <memory>
#include <wx/event.h>
#include <wx/string.h>

class ByteBuffer;
class MemoryBlockList;
class SerialReadThread;
class VantorixDeviceWatcher;
struct VantorixDeviceScan;

class DeviceConnection : public wxEvtHandler {
public:
    static constexpr int ScreenBytes = 12000; // 240 rows of 50 bytes
    enum InputMode { Lines = 0, ScreenData = 1, StatsBlock = 2, MemoryBlock = 3, VersionBlock = 4 };

    explicit DeviceConnection(DeviceInterface* deviceListener);
    ~DeviceConnection() override;
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    // ---- queries (refresh: rescan first) ----
    bool HasSerialPort(bool refresh);
    bool IsConnected(bool refresh);
    bool IsDeviceAvailable(bool refresh);
    wxString GetDiskPath(bool refresh);
    wxString GetDiskLabel(bool refresh);
    bool IsDataDiskMounted();
    bool IsBootDiskMounted();
    // While the port is open: the boot build, build and SDK version.
    void GetVersionInfo(wxString* bootBuild, wxString* build, wxString* sdkVersion) const;
    bool IsControllerMode() const { return controllerMode; }
    int GetInputMode() const { return inputMode; }

    // ---- actions ----
    // A fresh search (on the watcher's thread, waited for) and its result.
    void RefreshDeviceConnections();
    void EjectDisk();
    void SetControllerMode(bool on, bool force);
    void ShowDataDisk();
    void ShowBootDisk();
    void RequestStats();
    void RequestMemoryStats();
    void StartFirmwareUpdate(const wxString& file, const wxString& secondFile);
    void SendTime();
    void RequestScreenshot();
    void Disconnect();
    void StartReaderThread();
    void StopReaderThread();

    // ---- input ----
    wxString HandleSerialInput();
    bool ParseStatsLine(const wxString& line);
    bool ReadFreeBlocks(const wxString& line);
    bool ParseVersionLine(const wxString& line);
    void OnSerialControl(const wxString& text);
    void SetManualRead(bool on);
    wxString ReadLine();

    // A block whose lines stop coming for this long is abandoned (ms), so a
    // cut-off reply cannot swallow every later line.
    void SetBlockTimeout(int milliseconds) { blockTimeoutMs = milliseconds; }
    // The screen request's wait: polls times interval (ms); 50 x 100 by default.
    void SetScreenshotPolls(int polls, int intervalMs)
    {
        screenshotPolls = polls;
        screenshotPollMs = intervalMs;
    }
    SerialReadThread* GetReaderThread() const { return readerThread; }

    // Listeners: each window assigns itself, and null before it goes away.
    DeviceInterface* deviceListener;
    StatsInterface* statsListener = nullptr;
    TraceInterface* traceListener = nullptr;
    MemoryInterface* memoryListener = nullptr;

    // The device's version report; emptied when the port changes.
    wxString target, sdkVersion, bootBuild, build, serialNumber;
    bool controllerMode = false;

private:
    void OnDevicesChanged(wxThreadEvent& event);
    // Takes a search's result: opens a new port, closes a lost one, notes the disk.
    void ApplyScan(const VantorixDeviceScan& scan);
    void OnSerialData(wxThreadEvent& event);
    void NotifyConnectionChanged(bool connected);
    void SendCommand(const char* text);
    void SendCommand(const wxString& text);
    // Drops every half-read block: a new connection starts from lines.
    void ResetInput();
    void EndBlock();
    void HandleTaggedLine(const wxString& line);

    wxString portPath, diskPath, diskLabel;
    uint64_t appliedScan = 0; // generation of the last result taken
    std::unique_ptr<VantorixDeviceWatcher> watcher;
    SerialReadThread* readerThread = nullptr;
    ByteBuffer* screenBuffer = nullptr;
    wxString* luaTrace = nullptr;
    int inputMode = Lines;
    int manualRead = 0;
    DeviceStats stats;
    MemoryBlockList* memoryList = nullptr;
    int64_t lastBlockLineMs = 0;
    int blockTimeoutMs = 2000;
    int screenshotPolls = 50, screenshotPollMs = 100;

    wxDECLARE_EVENT_TABLE();
};

// Reads the device's USB ids from the settings ("DeviceVendorID",
// "DeviceSerialProductID", "DeviceDiskProductID": four hex digits each; a
// missing or malformed value keeps the default) and hands them to discovery.
void ApplyDeviceIdSettings();
