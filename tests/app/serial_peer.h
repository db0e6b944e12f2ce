// Test support that plays the device: ScriptedDevice answers on the master
// side of a pseudo-terminal whose slave is the "serial port", and
// FakeDeviceBus installs a discovery backend that lists that port and a
// temporary folder (in a mount table of its own) as the device's disk.
// Reusable by any test that needs a connected device; header only.
#pragma once
#include "kit/linux/VantorixSerial.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vxtest {

// The 12000 bytes of a screen dump: first byte 0x80 (top-left pixel light),
// then a pattern that holds "\n" bytes, so a reader that takes screen data
// for lines is caught.
inline std::string ScreenPattern()
{
    std::string bytes(12000, '\0');
    bytes[0] = char(0x80);
    for (size_t i = 1; i < bytes.size(); i++)
        bytes[i] = char((i * 37 + 3) & 0xFF);
    return bytes;
}

class ScriptedDevice {
public:
    // A command the device received; payload holds the raw bytes that follow
    // "bitmap" (12000) or "eval N" (N).
    struct Command {
        std::string line;
        std::string payload;
    };

    ScriptedDevice()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        char name[128];
        if (ptsname_r(master, name, sizeof name) != 0)
            return;
        path = name;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        // Held open so that the host closing its end never hangs the line up.
        keeper = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        SetDefaultReplies();
        thread = std::thread([this] { Run(); });
    }

    ~ScriptedDevice()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (keeper >= 0)
            close(keeper);
        if (master >= 0)
            close(master);
    }

    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    bool IsOpen() const { return !path.empty(); }
    const std::string& Path() const { return path; }

    // Device output, written in order with the replies.
    void Send(const std::string& bytes)
    {
        std::lock_guard<std::mutex> guard(mutex);
        outbox += bytes;
    }

    // The reply to a command line (exact text); an empty reply answers nothing.
    void SetReply(const std::string& command, const std::string& reply)
    {
        std::lock_guard<std::mutex> guard(mutex);
        replies[command] = reply;
    }

    // Called on the device's thread with each command line as it arrives
    // (after its reply is queued): a test plays what the device does, such
    // as presenting its disk on "datadisk".
    void SetCommandHook(std::function<void(const std::string& line)> hook)
    {
        std::lock_guard<std::mutex> guard(mutex);
        commandHook = std::move(hook);
    }

    std::vector<Command> Commands()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return commands;
    }

    std::vector<std::string> CommandLines()
    {
        std::vector<std::string> lines;
        for (const Command& c : Commands())
            lines.push_back(c.line);
        return lines;
    }

    // Forgets the commands so far (after taking in what is under way).
    void ClearCommands()
    {
        Settle();
        std::lock_guard<std::mutex> guard(mutex);
        commands.clear();
    }

    // Waits until at least n commands have arrived with their payloads (the
    // minute guards against a hang on a loaded machine; it is not a measure).
    bool WaitForCommands(size_t n, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                [&] { return commands.size() - (payloadLeft > 0 ? 1 : 0) >= n; });
    }

    // Waits until every byte the host has written so far has been taken in.
    // The kernel moves bytes between the two ends a moment after the host's
    // write returns, so the line must stay empty for a while.
    bool Settle(int timeoutMs = 3000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            bool quiet;
            {
                std::lock_guard<std::mutex> guard(mutex);
                int pending = 0;
                quiet = !busy && payloadLeft == 0 && ioctl(master, FIONREAD, &pending) == 0 && pending == 0;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!quiet)
                quietSince = now;
            else if (now - quietSince >= std::chrono::milliseconds(20))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Waits until everything sent has left for the host.
    bool WaitSent(int timeoutMs = 60000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (outbox.empty())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    static std::string VersionReply()
    {
        return "~version:\ntarget=VX1\nSDK=2.6.0\nboot_build=b100\nbuild=r200\nserial#=VX-000123\n";
    }
    static std::string StatsReply()
    {
        return "~stats:\nframe count: 10\ncurrent time: 5000\nmem alloced: 100\nmem reserved: 200\naudio: 2.5\n\n";
    }
    static std::string MemoryReply() { return "~memstats:\n0x9000\n0x9100 64\n0x9200 128\n0x9800\n"; }

private:
    void SetDefaultReplies()
    {
        replies["version"] = VersionReply();
        replies["stats"] = StatsReply();
        replies["memstats"] = MemoryReply();
        replies["screen"] = "~screen\n" + ScreenPattern();
        replies["luatrace 10"] = "~lt:\nmain.lua:12 update\nmain.lua:3 draw\n\n";
        replies["trace 10"] = "~tr: 0x08001234 0x08005678  \n";
        replies["stoptrace"] = "~stoptrace: OK\n";
    }

    void Run()
    {
        std::string input;
        std::vector<std::string> arrivedLines;
        while (!stop) {
            Flush();
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            {
                std::lock_guard<std::mutex> guard(mutex);
                busy = true;
            }
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                input.append(buffer, size_t(n));
            for (;;) {
                std::lock_guard<std::mutex> guard(mutex);
                if (payloadLeft > 0) {
                    const size_t take = std::min(payloadLeft, input.size());
                    commands.back().payload += input.substr(0, take);
                    input.erase(0, take);
                    payloadLeft -= take;
                    if (payloadLeft > 0)
                        break;
                    arrived.notify_all();
                    continue;
                }
                const size_t end = input.find('\n');
                if (end == std::string::npos)
                    break;
                Command command{input.substr(0, end), {}};
                input.erase(0, end + 1);
                if (command.line == "bitmap")
                    payloadLeft = 12000;
                else if (command.line.compare(0, 5, "eval ") == 0)
                    payloadLeft = size_t(std::strtoul(command.line.c_str() + 5, nullptr, 10));
                auto reply = replies.find(command.line);
                if (reply != replies.end())
                    outbox += reply->second;
                commands.push_back(command);
                arrivedLines.push_back(command.line);
                if (payloadLeft == 0)
                    arrived.notify_all();
            }
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard<std::mutex> guard(mutex);
                hook = commandHook;
            }
            for (const std::string& line : arrivedLines)
                if (hook)
                    hook(line);
            arrivedLines.clear();
            std::lock_guard<std::mutex> guard(mutex);
            busy = false;
        }
    }

    // Writes what is waiting, as far as the line takes it now.
    void Flush()
    {
        std::lock_guard<std::mutex> guard(mutex);
        while (!outbox.empty()) {
            const ssize_t n = write(master, outbox.data(), std::min<size_t>(outbox.size(), 1024));
            if (n <= 0)
                return;
            outbox.erase(0, size_t(n));
        }
    }

    int master = -1, keeper = -1;
    std::string path;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable arrived;
    std::map<std::string, std::string> replies;
    std::function<void(const std::string&)> commandHook;
    std::vector<Command> commands;
    std::string outbox;
    bool busy = false; // between taking bytes off the line and recording them
    size_t payloadLeft = 0; // raw bytes still to come after the last command
};

// The scripted change monitor: every monitor the watchers open gets an
// eventfd of its own, and the bus raises them all on each change it makes.
struct FakeMonitorHub {
    std::mutex mutex;
    std::vector<int> fds;
    void Raise()
    {
        std::lock_guard<std::mutex> guard(mutex);
        const uint64_t one = 1;
        for (int fd : fds)
            if (write(fd, &one, sizeof one) < 0) {
            }
    }
};

class FakeDeviceMonitor : public VantorixDeviceMonitor {
public:
    explicit FakeDeviceMonitor(std::shared_ptr<FakeMonitorHub> h) : hub(std::move(h))
    {
        fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::lock_guard<std::mutex> guard(hub->mutex);
        hub->fds.push_back(fd);
    }
    ~FakeDeviceMonitor() override
    {
        {
            std::lock_guard<std::mutex> guard(hub->mutex);
            hub->fds.erase(std::remove(hub->fds.begin(), hub->fds.end(), fd), hub->fds.end());
        }
        close(fd);
    }
    int Fd() const override { return fd; }
    void Drain() override
    {
        uint64_t count;
        if (read(fd, &count, sizeof count) < 0) {
        }
    }

private:
    std::shared_ptr<FakeMonitorHub> hub;
    int fd = -1;
};

// The udev and mount-table view of the machine while a test runs: at most one
// device serial port and any number of disk partitions, each optionally
// mounted on a temporary folder, and a monitor raised on every change.
// Counts the searches made on the thread that made the bus (the GUI thread).
// Restores the real backend when it goes.
class FakeDeviceBus {
public:
    FakeDeviceBus()
    {
        char pattern[] = "/tmp/vxdevbus-XXXXXX";
        if (mkdtemp(pattern))
            folder = pattern;
        mountTable = folder + "/mtab";
        WriteMountTable();
        VantorixDiscoveryBackend backend;
        backend.mountTable = mountTable;
        backend.enumerate = [this](const char* subsystem, std::vector<VantorixUdevDevice>& out) {
            if (std::this_thread::get_id() == owner)
                ownerSearches++;
            searches++;
            std::lock_guard<std::mutex> guard(mutex);
            if (udevDown)
                return false;
            for (const VantorixUdevDevice& d : std::string(subsystem) == "tty" ? ttys : blocks)
                out.push_back(d);
            return true;
        };
        backend.eject = [this](const std::string& directory) {
            std::lock_guard<std::mutex> guard(mutex);
            ejects.push_back(directory);
            const bool known = mounts.count(directory) > 0;
            if (known && ejectUnmounts) {
                mounts.erase(directory);
                WriteMountTableLocked();
                hub->Raise();
            }
            return known;
        };
        backend.openMonitor = [hub = hub]() -> std::unique_ptr<VantorixDeviceMonitor> {
            return std::make_unique<FakeDeviceMonitor>(hub);
        };
        SetVantorixDiscoveryBackend(backend);
    }

    ~FakeDeviceBus()
    {
        ResetVantorixDiscoveryBackend();
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

    // A tty of the device's serial interface; other ttys come before it.
    void PlugSerial(const std::string& devName)
    {
        const VantorixDeviceIds ids = GetVantorixDeviceIds();
        {
            std::lock_guard<std::mutex> guard(mutex);
            ttys = {{"1d6b", "0002", "/dev/ttyS0", "", ""}, {ids.vendor, ids.serialProduct, devName, "", ""}};
        }
        hub->Raise();
    }

    void UnplugSerial()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            ttys.clear();
        }
        hub->Raise();
    }

    // A partition of the device's disk with this label; mounted when asked.
    // Returns the mount folder (made here), or empty when not mounted.
    std::string AddDisk(const std::string& label, bool mounted)
    {
        const VantorixDeviceIds ids = GetVantorixDeviceIds();
        struct RaiseAfter {
            FakeMonitorHub& hub;
            ~RaiseAfter() { hub.Raise(); }
        } raise{*hub};
        std::lock_guard<std::mutex> guard(mutex);
        const std::string devName = "/dev/vxfake" + std::to_string(blocks.size() + 1);
        blocks.push_back({ids.vendor, ids.diskProduct, devName.substr(0, devName.size() - 1), "disk", ""});
        blocks.push_back({ids.vendor, ids.diskProduct, devName, "partition", label});
        if (!mounted)
            return {};
        const std::string directory = MountFolder(label); // a blank, as mount tables escape it
        std::filesystem::create_directories(directory);
        mounts[directory] = devName;
        WriteMountTableLocked();
        return directory;
    }

    void RemoveDisks()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            blocks.clear();
            mounts.clear();
            WriteMountTableLocked();
        }
        hub->Raise();
    }

    // Whether an eject takes the disk out of the mount table (as the desktop
    // does) or leaves it mounted (a disk that refuses to go). The folder and
    // its files stay either way, so a later AddDisk shows them again.
    void SetEjectUnmounts(bool on)
    {
        std::lock_guard<std::mutex> guard(mutex);
        ejectUnmounts = on;
    }

    // The folder a disk of this label is mounted on by AddDisk.
    std::string MountFolder(const std::string& label) const { return folder + "/mnt " + label; }

    void SetUdevDown(bool down)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            udevDown = down;
        }
        hub->Raise();
    }

    // Searches made so far, and those made on the thread that made the bus.
    int Searches() const { return searches.load(); }
    int OwnerThreadSearches() const { return ownerSearches.load(); }

    std::vector<std::string> Ejects()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return ejects;
    }

private:
    void WriteMountTable()
    {
        std::lock_guard<std::mutex> guard(mutex);
        WriteMountTableLocked();
    }

    void WriteMountTableLocked()
    {
        FILE* f = fopen(mountTable.c_str(), "w");
        if (!f)
            return;
        fprintf(f, "proc /proc proc rw 0 0\n/dev/vxfake9 /media/other vfat rw 0 0\n");
        for (const auto& [directory, devName] : mounts) {
            std::string escaped;
            for (char c : directory)
                escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
            fprintf(f, "%s %s vfat rw,nosuid 0 0\n", devName.c_str(), escaped.c_str());
        }
        fclose(f);
    }

    std::shared_ptr<FakeMonitorHub> hub = std::make_shared<FakeMonitorHub>();
    const std::thread::id owner = std::this_thread::get_id();
    std::atomic<int> searches{0}, ownerSearches{0};
    std::mutex mutex;
    std::string folder, mountTable;
    std::vector<VantorixUdevDevice> ttys, blocks;
    std::map<std::string, std::string> mounts; // directory -> device node
    std::vector<std::string> ejects;
    bool udevDown = false;
    bool ejectUnmounts = false;
};

} // namespace vxtest
