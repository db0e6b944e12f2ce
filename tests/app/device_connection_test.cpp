// The device connection against the scripted device on a pseudo-terminal and
// a fake udev: plugging in and the greeting, every command's exact text,
// replies reaching the listeners, a screen dump, unplugging in mid-block,
// a busy port, and the disk coming and going.
#include "window/ButtonRouting.h"
#include "device/SerialReadThread.h"
#include "device_test_support.h"
#include <regex>

using namespace vxtest;

namespace {

// Drives a DeviceConnection from plug to unplug without hardware. The fixture announces a scripted
// device on a fake bus, a refresh makes the connection open it, and a reader thread brings the
// replies back to a recording listener. Commands are checked on the device's side once it has
// settled or counted them; replies are checked in the listener, after Drained where they arrive on
// their own time. One listener object fills four roles, so listener.changes grows by four entries
// for each change of state.
class DeviceLinkThreads : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        bus = std::make_unique<FakeDeviceBus>();
        connection = std::make_unique<DeviceConnection>(nullptr);
        listener.Attach(*connection);
    }
    void TearDown() override
    {
        // The connection goes while the bus and the listener it points to still exist.
        connection.reset();
        bus.reset();
        DeviceTest::TearDown();
    }
    // Plugs the device in and waits for its greeting and version report.
    void Connect(ScriptedDevice& device)
    {
        // Plugging only makes the port appear on the bus; the connection tries to open it in the
        // refresh.
        bus->PlugSerial(device.Path());
        connection->RefreshDeviceConnections();
        ASSERT_TRUE(connection->IsConnected(false));
        ASSERT_TRUE(device.WaitForCommands(3));
        // The commands having gone out does not mean the answers are in. The serial number comes
        // with the version report, so waiting for it lets a test read the version fields straight
        // away.
        ASSERT_TRUE(RunUntil(*connection, [&] { return !connection->serialNumber.empty(); }));
    }
    // Replies arrive asynchronously, so a test waits here for the listener's state instead of
    // reading it right after a request. False means the condition did not come true.
    bool Drained(std::function<bool()> done) { return RunUntil(*connection, std::move(done)); }

    // Declared before the connection, which keeps pointers to it, and so destroyed after it.
    RecordingListener listener;
    std::unique_ptr<FakeDeviceBus> bus;
    std::unique_ptr<DeviceConnection> connection;
};

// A pattern, because the time differs from run to run. regex_match wants the whole line to fit:
// three digits of milliseconds, a literal Z and one last digit from 0 to 6.
const std::regex kSettime(R"(settime \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [0-6])");

} // namespace

TEST_F(DeviceLinkThreads, APluggedDeviceIsGreetedAndAnUnpluggedOneForgotten)
{
    ScriptedDevice device;
    // The scripted device exists but is not on the bus yet, so this scan finds no port and has
    // nothing to tell.
    connection->RefreshDeviceConnections();
    EXPECT_FALSE(connection->HasSerialPort(false));
    EXPECT_TRUE(listener.changes.empty());

    Connect(device);
    EXPECT_TRUE(log.Has("Device Connected: " + device.Path()));
    EXPECT_EQ(listener.changes, std::vector<bool>(4, true)) << "device, memory, trace and stats listeners";
    const std::vector<std::string> greeting = device.CommandLines();
    // An ASSERT, since the lines below index up to greeting[2].
    ASSERT_EQ(greeting.size(), 3u);
    EXPECT_EQ(greeting[0], "echo off");
    EXPECT_EQ(greeting[1], "version");
    EXPECT_TRUE(std::regex_match(greeting[2], kSettime)) << greeting[2];
    EXPECT_EQ(connection->target, "VX1");
    wxString boot, build, sdk;
    connection->GetVersionInfo(&boot, &build, &sdk);
    EXPECT_EQ(boot, "b100");
    EXPECT_EQ(build, "r200");
    EXPECT_EQ(sdk, "2.6.0");
    EXPECT_EQ(console.size(), 5u) << "the version lines are device output";

    connection->RefreshDeviceConnections(); // nothing changed: nothing said
    EXPECT_EQ(listener.changes.size(), 4u);
    EXPECT_EQ(device.CommandLines().size(), 3u);

    bus->UnplugSerial();
    connection->RefreshDeviceConnections();
    EXPECT_TRUE(log.Has("Device Disconnected: " + device.Path()));
    EXPECT_FALSE(connection->IsConnected(false));
    // The record is cumulative: four entries from connecting, none from the idle refresh, four
    // from the loss.
    EXPECT_EQ(listener.changes, (std::vector<bool>{true, true, true, true, false, false, false, false}));
    // Connect waits for a serial number that is not empty. An old one left here would let the
    // second Connect return before the new version report is in.
    EXPECT_TRUE(connection->serialNumber.empty() && connection->target.empty() && connection->build.empty() &&
                connection->bootBuild.empty() && connection->sdkVersion.empty());
    ASSERT_NE(connection->GetReaderThread(), nullptr) << "kept, parked, for the next connection";
    EXPECT_TRUE(connection->GetReaderThread()->IsReadingPaused());

    listener.changes.clear();
    Connect(device);
    EXPECT_EQ(listener.changes, std::vector<bool>(4, true));
    EXPECT_FALSE(connection->GetReaderThread()->IsReadingPaused());
}

TEST_F(DeviceLinkThreads, EveryCommandGoesOutAsItsExactText)
{
    ScriptedDevice device;
    Connect(device);
    // Drops the greeting, so that index 0 below is "datadisk".
    device.ClearCommands();

    connection->ShowDataDisk();
    connection->ShowBootDisk();
    connection->RequestStats();
    connection->RequestMemoryStats();
    connection->StartFirmwareUpdate("firmware.bin", "");
    connection->StartFirmwareUpdate("boot.bin", "main.bin");
    connection->StartFirmwareUpdate("evil\nreboot", ""); // refused: it would be two commands
    connection->SetControllerMode(true, false);
    connection->SetControllerMode(true, false); // unchanged: nothing sent
    connection->SetControllerMode(true, true);  // forced
    connection->SetControllerMode(false, false);
    connection->SendTime();
    // Button 32 goes out as "a", with + for pressed and - for released.
    SendDeviceButtonCommand(32, true);
    SendDeviceButtonCommand(32, false);
    // Switched on again to give Disconnect a mode to stop.
    connection->SetControllerMode(true, false);
    connection->Disconnect();
    ASSERT_TRUE(device.Settle());
    std::vector<std::string> sent = device.CommandLines();
    // Six commands up to the second fwup, three controller lines, settime, two buttons, then the
    // last start and stop make 14. The refused update and the unchanged mode add none.
    ASSERT_EQ(sent.size(), 14u);
    // The one line that varies is matched by its pattern, then cut to its first word so that the
    // whole list can be compared at once.
    EXPECT_TRUE(std::regex_match(sent[9], kSettime)) << sent[9];
    sent[9] = "settime";
    EXPECT_EQ(sent, (std::vector<std::string>{"datadisk", "bootdisk", "stats", "memstats", "fwup /firmware.bin",
                                              "fwup /boot.bin /main.bin", "controller start", "controller start",
                                              "controller stop", "settime", "btn +a", "btn -a", "controller start",
                                              "controller stop"}))
        << "the last one is Disconnect's own";
    EXPECT_TRUE(log.Has("Serial line refused: it holds a control character."));
}

TEST_F(DeviceLinkThreads, DisconnectStopsControllerModeAndTellsTheListeners)
{
    ScriptedDevice device;
    Connect(device);
    connection->SetControllerMode(true, false);
    device.ClearCommands();
    listener.changes.clear();
    connection->Disconnect();
    ASSERT_TRUE(device.Settle());
    EXPECT_EQ(device.CommandLines(), std::vector<std::string>{"controller stop"});
    EXPECT_FALSE(connection->IsControllerMode());
    EXPECT_EQ(listener.changes, std::vector<bool>(4, false));
    // An unplug keeps the reader thread parked; an explicit Disconnect leaves none.
    EXPECT_EQ(connection->GetReaderThread(), nullptr);
}

TEST_F(DeviceLinkThreads, RepliesReachTheirListeners)
{
    ScriptedDevice device;
    Connect(device);
    connection->RequestStats();
    connection->RequestMemoryStats();
    // Both traces are sent unasked. The Lua trace is a block that ends at the empty line and keeps
    // its inner line break; the C trace is a single line, delivered without its prefix and line
    // break.
    device.Send("~lt:\nmain.lua:1 update\n\n~tr: 0x1 0x2\n");
    ASSERT_TRUE(Drained([&] { return listener.stats.size() == 1 && listener.memory.size() == 1 && listener.cTraces.size() == 1; }));
    EXPECT_EQ(listener.stats[0].currentTime, 5000);
    EXPECT_EQ(listener.memory[0]->size, 2048);
    EXPECT_EQ(listener.luaTraces, std::vector<std::string>{"main.lua:1 update\n"});
    EXPECT_EQ(listener.cTraces, std::vector<std::string>{"0x1 0x2"});
}

TEST_F(DeviceLinkThreads, ControllerModeComesBackWithTheDevice)
{
    ScriptedDevice device;
    connection->SetControllerMode(true, false); // no device: not stored
    EXPECT_FALSE(connection->IsControllerMode());
    Connect(device);
    connection->SetControllerMode(true, false);
    // The device's button A arrives as 32, the same number that SendDeviceButtonCommand turns into
    // "a".
    device.Send("~ctl: btn A 1\n~ctl: crank 90\n");
    ASSERT_TRUE(Drained([&] { return listener.events.size() == 2; }));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"button 32 down", "crank 90.000000"}));

    bus->UnplugSerial();
    connection->RefreshDeviceConnections();
    EXPECT_TRUE(connection->IsControllerMode()) << "a lost port keeps the mode";
    // Cleared so that the four commands awaited below belong to the new connection: three of
    // greeting, then the restored controller mode.
    device.ClearCommands();
    Connect(device);
    ASSERT_TRUE(device.WaitForCommands(4));
    EXPECT_EQ(device.CommandLines().back(), "controller start");

    bus->UnplugSerial();
    connection->RefreshDeviceConnections();
    connection->SetControllerMode(false, false); // no device: switching off still counts
    EXPECT_FALSE(connection->IsControllerMode());
}

TEST_F(DeviceLinkThreads, AScreenDumpArrives)
{
    ScriptedDevice device;
    Connect(device);
    connection->RequestScreenshot();
    // No waiting here: RequestScreenshot returns only when the dump has arrived or failed.
    ASSERT_EQ(listener.screenshots.size(), 1u);
    EXPECT_EQ(listener.screenshots[0], ScreenPattern());
    EXPECT_EQ(connection->GetInputMode(), 0);

    // A dump cut short, then a silent device: both fail, only the first is logged.
    connection->SetScreenshotPolls(5, 20);
    // 100 bytes where a full dump has 12000 (400 x 240 pixels at one bit each), hence the
    // 100/12000 in the log.
    device.SetReply("screen", "~screen\n" + std::string(100, 'x'));
    connection->RequestScreenshot();
    device.SetReply("screen", "");
    connection->RequestScreenshot();
    EXPECT_EQ(listener.screenshots, (std::vector<std::string>{ScreenPattern(), "<null>", "<null>"}));
    EXPECT_TRUE(log.Has("Screenshot failed (100/12000 received)"));
    // Compares the 17 characters of "Screenshot failed", whatever byte counts follow them.
    int failures = 0;
    for (const std::string& m : log.messages)
        failures += m.compare(0, 17, "Screenshot failed") == 0;
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(connection->GetInputMode(), 0);
}

TEST_F(DeviceLinkThreads, AnUnplugInMidBlockRecovers)
{
    {
        ScriptedDevice device;
        // Cut off after its first entry, so the block stays open and the input mode stays at 3.
        device.SetReply("memstats", "~memstats:\n0x9000\n0x9100 64\n");
        Connect(device);
        connection->RequestMemoryStats();
        ASSERT_TRUE(Drained([&] { return connection->GetInputMode() == 3; }));
        bus->UnplugSerial();
        connection->RefreshDeviceConnections();
    }
    // The first device went with the scope above, and its shortened memstats reply with it; this
    // one answers in full.
    ScriptedDevice replugged;
    Connect(replugged);
    EXPECT_EQ(connection->GetInputMode(), 0) << "a new connection starts from lines";
    // Sent ahead of the memory request, so the line has been handled by the time the report is in.
    // Had the old mode survived, it would have been taken for part of the block.
    replugged.Send("ready\n");
    connection->RequestMemoryStats();
    ASSERT_TRUE(Drained([&] { return listener.memory.size() == 1; }));
    EXPECT_EQ(listener.memory[0]->base, 0x9000u);
    EXPECT_EQ(console.back(), (ConsoleLine{2, "ready"}));
}

TEST_F(DeviceLinkThreads, ABusyPortIsRetriedAndNobodyIsTold)
{
    ScriptedDevice device;
    {
        // Holds the port locked until this scope closes.
        LockingProcess other(device.Path());
        ASSERT_TRUE(other.locked);
        bus->PlugSerial(device.Path());
        connection->RefreshDeviceConnections();
        connection->RefreshDeviceConnections();
        // Seen on the bus but not opened: the one case here where HasSerialPort and IsConnected
        // differ.
        EXPECT_TRUE(connection->HasSerialPort(false));
        EXPECT_FALSE(connection->IsConnected(false));
        EXPECT_TRUE(listener.changes.empty());
        int busy = 0;
        for (const std::string& m : log.messages)
            busy += m == "Serial port is in use.";
        EXPECT_EQ(busy, 2) << "tried on every scan";
    }
    // The lock is gone, and a plain scan connects without a new plug event.
    connection->RefreshDeviceConnections();
    EXPECT_TRUE(connection->IsConnected(false));
}

TEST_F(DeviceLinkThreads, TheDiskComesAndGoes)
{
    EXPECT_FALSE(connection->IsDeviceAvailable(true));
    const std::string folder = bus->AddDisk("VANTORIX", true);
    EXPECT_TRUE(connection->IsDataDiskMounted());
    EXPECT_FALSE(connection->IsBootDiskMounted());
    // Listeners hear of disks too; the value is false because no serial connection exists.
    EXPECT_EQ(listener.changes, std::vector<bool>(4, false));
    EXPECT_TRUE(log.Has("Found Device Disk [VANTORIX]: " + folder));
    EXPECT_EQ(connection->GetDiskPath(false), folder);
    EXPECT_EQ(connection->GetDiskLabel(false), "VANTORIX");
    EXPECT_TRUE(connection->IsDeviceAvailable(false)) << "a disk alone makes the device available";
    EXPECT_FALSE(connection->HasSerialPort(false));

    connection->EjectDisk();
    EXPECT_EQ(bus->Ejects(), std::vector<std::string>{folder});

    bus->RemoveDisks();
    log.messages.clear();
    EXPECT_FALSE(connection->IsDataDiskMounted());
    EXPECT_EQ(listener.changes, std::vector<bool>(8, false));
    EXPECT_TRUE(log.messages.empty());

    // The label tells the disks apart: VANTORIX counts as the data disk, LOADER as the boot disk.
    bus->AddDisk("LOADER", true);
    EXPECT_TRUE(connection->IsBootDiskMounted());
    EXPECT_FALSE(connection->IsDataDiskMounted());

    connection->deviceListener = nullptr;
    connection->memoryListener = nullptr;
    connection->statsListener = nullptr;
    connection->traceListener = nullptr;
    bus->RemoveDisks();
    connection->RefreshDeviceConnections(); // nobody listens: nothing breaks
    // The data disk's arrival, its removal and the boot disk's arrival gave four entries each; the
    // last removal found no listener.
    EXPECT_EQ(listener.changes.size(), 12u);
}
