// The device's USB serial port and disk: discovery through udev and the mount
// table, the disk's eject, and the one serial descriptor of the process (raw
// 115200 baud, record-locked against other processes). Free functions over
// process-wide state: the GUI thread opens, writes and closes the port, the
// serial reader thread only reads and waits on it. The descriptor is atomic;
// the reader must be parked before the GUI thread closes the port.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>
#include <wx/string.h>

// ---- discovery ----

wxString FindVantorixSerialPort();
// The mount directory of the device's disk partition; remembers its label.
wxString FindVantorixDiskPath();
wxString GetVantorixDiskLabel();
// Starts an eject of the mount whose root is the directory; not awaited.
bool EjectVantorixDisk(const wxString& mountDirectory);

// The USB ids that mark the device (four lower-case hex digits, as udev
// reports them): its vendor, the product of its serial interface and the
// product of its mass-storage disk. Settings of the application.
struct VantorixDeviceIds {
    std::string vendor = "5658";
    std::string serialProduct = "5301";
    std::string diskProduct = "4401";
};
void SetVantorixDeviceIds(const VantorixDeviceIds& ids);
VantorixDeviceIds GetVantorixDeviceIds();

// The properties of one udev device the searches read; a missing one is empty.
struct VantorixUdevDevice {
    std::string vendorId, modelId, devName, devType, fsLabel;
};

// Says when a search is worth running: Fd becomes readable (or raises a
// priority event) when a watched device came or went or the mounts changed;
// Drain takes what is pending so that the next wait blocks again.
class VantorixDeviceMonitor {
public:
    virtual ~VantorixDeviceMonitor() = default;
    virtual int Fd() const = 0;
    virtual void Drain() = 0;
};

// Where discovery looks. The default backend is libudev, "/etc/mtab" and
// GIO's volume monitor; tests install their own (a pseudo-terminal as the
// port, a temporary folder in a mount-table file of their own as the disk).
struct VantorixDiscoveryBackend {
    // Fills the devices of a subsystem ("tty", "block") in udev's order;
    // false when udev cannot be reached.
    std::function<bool(const char* subsystem, std::vector<VantorixUdevDevice>& out)> enumerate;
    std::string mountTable = "/etc/mtab";
    // Starts the eject of the mount with this root; false when none has it.
    std::function<bool(const std::string& mountDirectory)> eject;
    // The change monitor; none (or a null result): search once a second.
    std::function<std::unique_ptr<VantorixDeviceMonitor>()> openMonitor;
};
void SetVantorixDiscoveryBackend(const VantorixDiscoveryBackend& backend);
void ResetVantorixDiscoveryBackend();

// ---- the serial port ----

bool VantorixSerialOpen(const wxString& deviceNode);
void VantorixSerialClose();
bool VantorixSerialIsOpen();
// One read call; -1 when no port is open (errno as the call left it).
ssize_t VantorixSerialRead(void* buffer, size_t count);
// Writes every byte, waiting at most the write time-out for the port to take
// more; the total written, or 0 (nothing to write, port closed) or -1 (error,
// time-out) after logging "Serial write Failed: (%zd != %zu)".
ssize_t VantorixSerialWrite(const void* data, size_t count);
// Writes the text and "\n". A text that holds a control character or does
// not fit the 1024-byte line buffer with its line end is refused (0, logged):
// it would become two commands or lose its end.
ssize_t VantorixSerialWriteLine(const char* text);
ssize_t VantorixSerialWriteRaw(const void* data, size_t count);
void VantorixSerialFlush();

// How long a write waits for the port to drain before it gives up (ms).
void VantorixSerialSetWriteTimeout(int milliseconds);

enum class SerialWait { Readable, Woken, TimedOut, Failed };
// Waits until the port has input, wakeFd (when >= 0) is readable, or the
// time passes. Failed: no port, or the port hung up or reported an error.
SerialWait VantorixSerialWaitReadable(int wakeFd, int timeoutMilliseconds);
