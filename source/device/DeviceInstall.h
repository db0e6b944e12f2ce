// Putting a game bundle on a connected device and the waits around it: the
// device presents its data disk, the bundle is mirrored into the disk's
// "Games/<name>" folder and the disk is ejected. Runs on the GUI thread; each
// step pulses the caller's progress text and yields to the event loop.
// The walks never follow links (a link in the bundle is skipped and reported,
// a link on the device is removed itself), join names literally and keep
// every destination under "Games/<name>"; a folder reached twice (a bind
// mount loop) is not entered again.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <wx/dir.h>
#include <wx/string.h>

class DeviceConnection;

// How the long operations keep the window alive.
struct DeviceProgress {
    std::function<void(const wxString& message)> pulse;
    std::function<void()> yield;
    void Pulse(const wxString& message) const
    {
        if (pulse)
            pulse(message);
    }
    void Yield() const
    {
        if (yield)
            yield();
    }
};

// The waits' deadlines (ms) and the pause between eject requests; tests
// shorten them.
struct DeviceWaitTimes {
    int dataDiskMs = 60000;
    int ejectMs = 30000;
    int deviceMs = 60000;
    int ejectPauseMs = 500;
};
void SetDeviceWaitTimes(const DeviceWaitTimes& times);
DeviceWaitTimes GetDeviceWaitTimes();

// The bundle folder's own name: the last component, trailing "/" ignored;
// empty for the root or an empty path.
wxString BundleNameOf(const wxString& bundlePath);
// Why a name cannot be a folder under "Games" or travel in a "run" line
// (empty, ".", "..", a "/", a control character); empty when it can.
wxString BadNameReason(const wxString& name);
// The line "run <path>", or empty when the path is empty or holds a control
// character (it would end the line early or start another command).
wxString RunCommandFor(const wxString& devicePath);

// A walk's sink, in the toolkit's directory-sink shape (wxDirTraverseResult
// answers), over byte-exact host paths.
class vxTreeSink {
public:
    virtual wxDirTraverseResult OnFile(const std::string& path) = 0;
    virtual wxDirTraverseResult OnDir(const std::string& path) = 0;
    virtual void OnLink(const std::string& path) = 0;

protected:
    ~vxTreeSink() = default;
};

// Walks a folder depth-first in name order without following links: each
// folder reaches OnDir before its contents and is entered on wxDIR_CONTINUE;
// links reach OnLink, everything else OnFile. A folder already entered (by
// device and inode) is not entered again. False when the root cannot be opened.
bool WalkFolder(const std::string& root, vxTreeSink& sink);

// Mirror path of an entry under walkRoot: its components joined literally to
// mirrorRoot. Empty when the entry is not strictly under walkRoot or a
// component is empty, "." or ".." (it would leave the mirror folder).
std::string MirrorPathOf(const std::string& entry, const std::string& walkRoot, const std::string& mirrorRoot);

// Removes a file, link or whole folder without following any link.
bool RemoveTree(const std::string& path);

// Walks the device copy: entries the bundle no longer has are deleted.
class vxDeleteTraverser final : public vxTreeSink {
public:
    vxDeleteTraverser(const std::string& deviceFolder, const std::string& bundle, const DeviceProgress& progress)
        : walkRoot(deviceFolder), mirrorRoot(bundle), progress(progress)
    {
    }
    wxDirTraverseResult OnFile(const std::string& path) override;
    wxDirTraverseResult OnDir(const std::string& path) override;
    void OnLink(const std::string& path) override;
    int errors = 0;

private:
    std::string walkRoot, mirrorRoot;
    const DeviceProgress& progress;
};

// Walks the bundle: new and changed files are copied, "._" files skipped.
class vxCopyTraverser final : public vxTreeSink {
public:
    vxCopyTraverser(const std::string& bundle, const std::string& deviceFolder, const DeviceProgress& progress)
        : walkRoot(bundle), mirrorRoot(deviceFolder), progress(progress)
    {
    }
    wxDirTraverseResult OnFile(const std::string& path) override;
    wxDirTraverseResult OnDir(const std::string& path) override;
    void OnLink(const std::string& path) override;
    int errors = 0;
    int links = 0;

private:
    std::string walkRoot, mirrorRoot;
    const DeviceProgress& progress;
};

// The device's side of an install, over its connection.
class DeviceInstaller {
public:
    DeviceInstaller(DeviceConnection* connection, DeviceProgress progress)
        : connection(connection), progress(std::move(progress))
    {
    }
    bool WaitForDataDisk();
    bool EjectDataDisk();
    bool WaitForDevice();
    // Mirrors the bundle folder into "Games/<its name>" on the data disk.
    bool InstallVXX(const wxString& bundlePath);

private:
    DeviceConnection* connection;
    DeviceProgress progress;
};
