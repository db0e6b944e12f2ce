// The device connection's life: the watcher's searches, connecting and
// greeting, losing the port, the reader thread, commands, the screen request
// and the manual line mode. Parsing lives in DeviceLineProtocol.cpp.
#include "device/DeviceConnection.h"
#include "app/ByteBuffer.h"
#include "console/ConsoleLog.h"
#include "memory/MemoryBlockList.h"
#include "device/SerialReadThread.h"
#include "kit/linux/DeviceWatcher.h"
#include "kit/linux/VantorixSerial.h"
#include <chrono>
#include <ctime>
#include <sys/time.h>
#include <thread>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/log.h>

namespace {
// Both events are of type wxEVT_THREAD; the ids alone tell the event table which handler to call.
constexpr int SerialEventId = 2;
constexpr int DevicesEventId = 3;
// udev reports ids as four lower-case hex digits.
std::string UsbId(wxConfigBase* config, const char* key, const std::string& fallback)
{
    wxString value;
    if (!config || !config->Read(key, &value))
        return fallback;
    value.MakeLower();
    // "1A2B" is accepted as "1a2b", while "12" and "12g4" give the fallback.
    if (value.length() != 4 || !value.IsAscii())
        return fallback;
    for (wxUniChar c : value)
        if (!wxIsxdigit(c))
            return fallback;
    return std::string(value.ToAscii());
}
} // namespace

void ApplyDeviceIdSettings()
{
    // With false no config object is created on demand, so this may be null, which UsbId answers
    // with the fallback.
    wxConfigBase* config = wxConfigBase::Get(false);
    const VantorixDeviceIds defaults;
    VantorixDeviceIds ids;
    // Each id falls back by itself, so one bad setting leaves the other two in force.
    ids.vendor = UsbId(config, "DeviceVendorID", defaults.vendor);
    ids.serialProduct = UsbId(config, "DeviceSerialProductID", defaults.serialProduct);
    ids.diskProduct = UsbId(config, "DeviceDiskProductID", defaults.diskProduct);
    SetVantorixDeviceIds(ids);
}

wxBEGIN_EVENT_TABLE(DeviceConnection, wxEvtHandler)
    EVT_THREAD(SerialEventId, DeviceConnection::OnSerialData)
    EVT_THREAD(DevicesEventId, DeviceConnection::OnDevicesChanged)
wxEND_EVENT_TABLE()

DeviceConnection::DeviceConnection(DeviceInterface* listener) : deviceListener(listener)
{
    // Its first search starts at once; the result arrives as an event.
    watcher = std::make_unique<VantorixDeviceWatcher>(
        [this] { wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, DevicesEventId)); });
}

DeviceConnection::~DeviceConnection()
{
    watcher.reset(); // no more events from its thread
    // With an open port this still notifies the listeners, so they must be alive at this point.
    Disconnect();
    // Disconnect returns early on a closed port, but ApplyScan may have closed it and left a
    // paused reader behind. That one is joined here.
    StopReaderThread();
    ResetInput();
}

// The event carries no data. Several queued events can find the same latest scan, and ApplyScan
// drops the repeats by generation.
void DeviceConnection::OnDevicesChanged(wxThreadEvent&) { ApplyScan(watcher->Latest()); }

void DeviceConnection::NotifyConnectionChanged(bool connected)
{
    if (deviceListener)
        deviceListener->ConnectionChanged(connected);
    if (memoryListener)
        memoryListener->ConnectionChanged(connected);
    if (traceListener)
        traceListener->ConnectionChanged(connected);
    if (statsListener)
        statsListener->ConnectionChanged(connected);
}

void DeviceConnection::SendCommand(const char* text) { VantorixSerialWriteLine(text); }

void DeviceConnection::SendCommand(const wxString& text)
{
    // Keeps the UTF-8 bytes alive until the write below has returned.
    const wxScopedCharBuffer bytes = text.utf8_str();
    VantorixSerialWriteLine(bytes.data() ? bytes.data() : "");
}

// ---- the scan ----

void DeviceConnection::RefreshDeviceConnections() { ApplyScan(watcher->ScanNow()); }

void DeviceConnection::ApplyScan(const VantorixDeviceScan& scan)
{
    // A queued result may be older than one a refresh has already taken.
    if (scan.generation <= appliedScan)
        return;
    appliedScan = scan.generation;
    const wxString& port = scan.port;
    // Covers a device going, one arriving and a change of port. The version texts are cleared
    // since they described the old device.
    if (port != portPath) {
        const wxString old = portPath;
        build.clear();
        sdkVersion.clear();
        bootBuild.clear();
        serialNumber.clear();
        target.clear();
        // Set before the listeners are told, so a listener that asks HasSerialPort() gets the new
        // state.
        portPath = port;
        if (!old.empty()) {
            wxLogMessage("Device Disconnected: %s", old);
            NotifyConnectionChanged(false);
            // The reader must be off the descriptor before it is closed.
            if (readerThread)
                readerThread->PauseReading();
            if (VantorixSerialIsOpen())
                VantorixSerialClose();
        }
    }
    // Checked apart from the change above, so a port that failed to open, or was closed by
    // Disconnect, is tried again on the next newer scan.
    if (!portPath.empty() && !VantorixSerialIsOpen()) {
        if (VantorixSerialOpen(portPath)) {
            wxLogMessage("Device Connected: %s", portPath);
            // Drops half-received data of the previous connection before the reader starts.
            ResetInput();
            NotifyConnectionChanged(true);
            StartReaderThread();
            SendCommand("echo off");
            SendCommand("version");
            SendTime();
            // Losing the port leaves controllerMode set, so a device that comes back is put into
            // that mode again. Disconnect clears it instead.
            if (controllerMode && VantorixSerialIsOpen()) {
                controllerMode = true;
                SendCommand("controller start");
            }
        }
    }
    diskLabel = scan.diskLabel;
    if (scan.diskPath != diskPath) {
        diskPath = scan.diskPath;
        NotifyConnectionChanged(false);
        if (!diskPath.empty())
            wxLogMessage("Found Device Disk [%s]: %s", diskLabel, diskPath);
    }
}

// ---- queries ----

bool DeviceConnection::HasSerialPort(bool refresh)
{
    // A refresh applies a new scan on the spot, so this query can open or close the port and call
    // listeners before it returns.
    if (refresh)
        RefreshDeviceConnections();
    return !portPath.empty();
}

bool DeviceConnection::IsConnected(bool refresh)
{
    if (refresh)
        RefreshDeviceConnections();
    // Stricter than HasSerialPort: the port must be open, not just found.
    return VantorixSerialIsOpen();
}

bool DeviceConnection::IsDeviceAvailable(bool refresh)
{
    if (refresh)
        RefreshDeviceConnections();
    // A mounted disk is enough, even with no serial port.
    return !portPath.empty() || !diskLabel.empty();
}

wxString DeviceConnection::GetDiskPath(bool refresh)
{
    if (refresh)
        RefreshDeviceConnections();
    return diskPath;
}

wxString DeviceConnection::GetDiskLabel(bool refresh)
{
    if (refresh)
        RefreshDeviceConnections();
    return diskLabel;
}

bool DeviceConnection::IsDataDiskMounted()
{
    RefreshDeviceConnections();
    return diskLabel == "VANTORIX";
}

bool DeviceConnection::IsBootDiskMounted()
{
    RefreshDeviceConnections();
    return diskLabel == "LOADER";
}

void DeviceConnection::GetVersionInfo(wxString* boot, wxString* main, wxString* sdk) const
{
    // With a closed port the caller's strings are left untouched, so they need a sensible value
    // beforehand. Null pointers are skipped.
    if (!VantorixSerialIsOpen())
        return;
    if (boot)
        *boot = bootBuild;
    if (main)
        *main = build;
    if (sdk)
        *sdk = sdkVersion;
}

// ---- actions ----

void DeviceConnection::EjectDisk()
{
    // The new scan after a successful eject is what updates diskPath and diskLabel.
    if (!diskPath.empty() && EjectVantorixDisk(diskPath))
        RefreshDeviceConnections();
}

void DeviceConnection::SetControllerMode(bool on, bool force)
{
    // Without a port, switching off is remembered so that a reconnect won't start the mode, while
    // switching on is ignored.
    if (!VantorixSerialIsOpen()) {
        if (!on)
            controllerMode = false;
        return;
    }
    // force sends the command again even when the mode already matches.
    if (on == controllerMode && !force)
        return;
    controllerMode = on;
    SendCommand(on ? "controller start" : "controller stop");
}

void DeviceConnection::ShowDataDisk() { SendCommand("datadisk"); }
void DeviceConnection::ShowBootDisk() { SendCommand("bootdisk"); }
void DeviceConnection::RequestStats() { SendCommand("stats"); }
void DeviceConnection::RequestMemoryStats() { SendCommand("memstats"); }

void DeviceConnection::StartFirmwareUpdate(const wxString& file, const wxString& secondFile)
{
    // A file name with a control character is refused by the line writer.
    if (secondFile.empty())
        SendCommand(wxString::Format("fwup /%s", file));
    else
        SendCommand(wxString::Format("fwup /%s /%s", file, secondFile));
}

void DeviceConnection::SendTime()
{
    timeval now;
    gettimeofday(&now, nullptr);
    tm utc;
    gmtime_r(&now.tv_sec, &utc);
    char text[96];
    size_t n = strftime(text, sizeof text, "settime %FT%H:%M:%S", &utc);
    // Milliseconds are cut, not rounded: 7250 microseconds give ".007Z". The weekday follows, with
    // 0 for Sunday.
    n += size_t(snprintf(text + n, sizeof text - n, ".%03dZ ", int(now.tv_usec / 1000)));
    snprintf(text + n, sizeof text - n, "%hi", short(utc.tm_wday));
    SendCommand(text);
}

void DeviceConnection::Disconnect()
{
    if (!VantorixSerialIsOpen())
        return;
    // Sent while the port is still open. The reader is then joined before the close, so it can't
    // read from a closed descriptor. portPath stays set.
    if (controllerMode) {
        SendCommand("controller stop");
        controllerMode = false;
    }
    StopReaderThread();
    VantorixSerialClose();
    NotifyConnectionChanged(false);
}

void DeviceConnection::StartReaderThread()
{
    // The thread is made once and then reused: ApplyScan pauses it when a port goes, and the next
    // connection resumes it.
    if (!readerThread) {
        readerThread = new SerialReadThread(this, SerialEventId);
        // On failure the pointer is reset, so the next connection tries with a new thread.
        if (readerThread->Create() != wxTHREAD_NO_ERROR) {
            wxLogMessage("readerThread->Create() failed");
            delete readerThread;
            readerThread = nullptr;
            return;
        }
        readerThread->Run();
    } else if (readerThread->IsReadingPaused()) {
        readerThread->ResumeReading();
    }
    // Lets the device settle before the greeting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void DeviceConnection::StopReaderThread()
{
    if (!readerThread)
        return;
    // Told to end, then joined: Delete() skips the join of a thread that has
    // already ended, and that thread would never be released.
    readerThread->RequestStop();
    if (readerThread->Wait() != wxThread::ExitCode(0))
        wxLogMessage("Can't delete reader thread!\n");
    delete readerThread;
    readerThread = nullptr;
}

// ---- input hand-off ----

void DeviceConnection::OnSerialData(wxThreadEvent&)
{
    // In manual mode input is neither taken nor re-armed here; ReadLine and SetManualRead(false)
    // do both.
    if (!readerThread || manualRead)
        return;
    HandleSerialInput();
    readerThread->ArmNotification();
}

void DeviceConnection::RequestScreenshot()
{
    SendCommand("screen");
    // Blocks the caller for about screenshotPolls times screenshotPollMs milliseconds at most,
    // plus the time spent on events.
    for (int poll = 0; poll < screenshotPolls; poll++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(screenshotPollMs));
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->Yield(true);
        HandleSerialInput();
        if (screenBuffer && screenBuffer->GetSize() == uint64_t(ScreenBytes)) {
            inputMode = Lines;
            // The buffer is only lent: it is deleted right after the call, so a listener must copy
            // what it wants to keep.
            if (deviceListener)
                deviceListener->ReceiveScreenshot(screenBuffer);
            delete screenBuffer;
            screenBuffer = nullptr;
            return;
        }
    }
    // The polls ran out. A partial image is dropped, and the listener gets null, so it hears of
    // the failure too.
    inputMode = Lines;
    if (screenBuffer) {
        wxLogMessage("Screenshot failed (%zu/%i received)", size_t(screenBuffer->GetSize()), ScreenBytes);
        delete screenBuffer;
        screenBuffer = nullptr;
    }
    if (deviceListener)
        deviceListener->ReceiveScreenshot(nullptr);
}

void DeviceConnection::SetManualRead(bool on)
{
    manualRead = on ? 1 : 0;
    if (on)
        return;
    // Takes in what arrived while OnSerialData was holding back, then lets the automatic events go
    // on.
    HandleSerialInput();
    if (readerThread)
        readerThread->ArmNotification();
}

wxString DeviceConnection::ReadLine()
{
    // Reading by hand in automatic mode would compete with OnSerialData, so it is refused with an
    // empty string.
    if (manualRead != 1) {
        VXLogToConsole(3, "Attempted to manually read serial connection in automatic mode.");
        return wxString();
    }
    const wxString line = HandleSerialInput();
    if (readerThread)
        readerThread->ArmNotification();
    return line;
}

void DeviceConnection::ResetInput()
{
    // Back to line mode with no partial screenshot, trace or memory list. The pointers are nulled
    // after deletion because this runs again on the next connection and in the destructor.
    inputMode = Lines;
    delete screenBuffer;
    screenBuffer = nullptr;
    delete luaTrace;
    luaTrace = nullptr;
    delete memoryList;
    memoryList = nullptr;
    stats = DeviceStats();
}
