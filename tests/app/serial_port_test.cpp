// The serial layer on a pseudo-terminal (open, lock, raw setup, bounded
// writes, command lines) and discovery through a fake udev and mount table.
#include "device_test_support.h"
#include <pty.h>
#include <termios.h>
#include <wx/fileconf.h>

using namespace vxtest;

namespace {
class SerialPort : public DeviceTest {};
class DeviceDiscovery : public DeviceTest {};
} // namespace

TEST_F(SerialPort, OpenAndCloseSayWhatHappened)
{
    ScriptedDevice device;
    ASSERT_TRUE(device.IsOpen());
    // Nothing has been opened yet, so this close takes the not-open path, which only logs.
    VantorixSerialClose();
    EXPECT_TRUE(log.Has("Serial port was not open."));
    EXPECT_FALSE(VantorixSerialOpen("/dev/vx-no-such-port"));
    EXPECT_TRUE(log.Has("Device /dev/vx-no-such-port does not exist"));
    EXPECT_FALSE(VantorixSerialIsOpen());

    ASSERT_TRUE(VantorixSerialOpen(device.Path()));
    EXPECT_TRUE(VantorixSerialIsOpen());
    // Opening a port that is already open counts as success: it returns true and leaves a log
    // line.
    EXPECT_TRUE(VantorixSerialOpen(device.Path()));
    EXPECT_TRUE(log.HasPrefix("Serial port was already open ("));

    // Raw 115200 baud, no echo, reads that never wait.
    const int fd = open(device.Path().c_str(), O_RDWR | O_NOCTTY);
    termios tty;
    // Terminal settings belong to the line, not to a descriptor, so this second descriptor reads
    // back what VantorixSerialOpen set up.
    ASSERT_EQ(tcgetattr(fd, &tty), 0);
    close(fd);
    EXPECT_EQ(cfgetispeed(&tty), speed_t(B115200));
    EXPECT_EQ(cfgetospeed(&tty), speed_t(B115200));
    EXPECT_EQ(tty.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // Each of these would alter binary input: ICRNL turns a carriage return into a newline, IXON
    // swallows the flow-control bytes and ISTRIP clears the eighth bit.
    EXPECT_EQ(tty.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    // With output processing on, a terminal may send "\n" as "\r\n", which would spoil counted
    // payloads such as the 12000 newlines in WritesAndCommandLines.
    EXPECT_EQ(tty.c_oflag & OPOST, 0u);
    // PARENB and CSTOPB are in the mask but not in the expected value, so they must be off: eight
    // data bits, no parity, one stop bit. CLOCAL makes the line ignore modem control signals.
    EXPECT_EQ(tty.c_cflag & (CSIZE | CREAD | CLOCAL | PARENB | CSTOPB), tcflag_t(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(tty.c_cc[VMIN], 0);
    EXPECT_EQ(tty.c_cc[VTIME], 1);

    VantorixSerialClose();
    EXPECT_FALSE(VantorixSerialIsOpen());
    char byte;
    // A read on a closed port gives -1, whereas both write functions give 0 in that state.
    EXPECT_EQ(VantorixSerialRead(&byte, 1), -1);
}

TEST_F(SerialPort, APortLockedByAnotherProcessIsRefused)
{
    ScriptedDevice device;
    {
        // The other process holds its lock until the closing brace destroys this object; the open
        // after the block depends on that.
        LockingProcess other(device.Path());
        ASSERT_TRUE(other.locked);
        EXPECT_FALSE(VantorixSerialOpen(device.Path()));
        EXPECT_TRUE(log.Has("Serial port is in use."));
        // A refused open must not leave the port half open.
        EXPECT_FALSE(VantorixSerialIsOpen());
    }
    EXPECT_TRUE(VantorixSerialOpen(device.Path())) << "free again once the other process let go";
}

TEST_F(SerialPort, WritesAndCommandLines)
{
    // This call has to come before the raw write below, which does log; afterwards the empty-log
    // check could not hold.
    EXPECT_EQ(VantorixSerialWriteLine("stats"), 0) << "closed";
    EXPECT_TRUE(log.messages.empty()) << "a closed line writer says nothing";
    EXPECT_EQ(VantorixSerialWrite("abcde", 5), 0);
    EXPECT_TRUE(log.Has("Serial write Failed: (0 != 5)"));

    ScriptedDevice device;
    ASSERT_TRUE(VantorixSerialOpen(device.Path()));
    // A length of zero returns 0 even on an open port, and is logged as an invalid state.
    EXPECT_EQ(VantorixSerialWrite("x", 0), 0);
    EXPECT_TRUE(log.Has("Serial write invalid state."));

    using namespace std::string_literals;
    // Text typed by a user or taken from a file name never splits a command.
    for (const std::string& text : {"run /Games/x\n"s, "run a\rb"s, "fwup /a\tb"s, "\x7F"s, "\x1B[2J"s,
                                    std::string(1023, 'x')})
        EXPECT_EQ(VantorixSerialWriteLine(text.c_str()), 0) << text;
    EXPECT_EQ(VantorixSerialWriteLine(""), 0);
    // The result counts the newline that is added: 22 characters and 1 make 23. Blanks inside a
    // file name are allowed.
    EXPECT_EQ(VantorixSerialWriteLine("run /Games/My Game.vxx"), 23);
    EXPECT_EQ(VantorixSerialWriteLine(std::string(1022, 'y').c_str()), 1023);
    // The raw write adds nothing, so the newline that ends the command is part of the 7 bytes.
    EXPECT_EQ(VantorixSerialWrite("bitmap\n", 7), 7);
    // A payload made only of newlines shows that the bytes after "bitmap" are taken as data and
    // not as 12000 empty commands.
    const std::string row(12000, '\n');
    EXPECT_EQ(VantorixSerialWrite(row.data(), row.size()), 12000) << "more than the line holds at once";
    ASSERT_TRUE(device.WaitForCommands(3));
    ASSERT_TRUE(device.Settle());
    const std::vector<ScriptedDevice::Command> commands = device.Commands();
    // Exactly three commands also proves that none of the refused lines above reached the device.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].line, "run /Games/My Game.vxx");
    EXPECT_EQ(commands[1].line, std::string(1022, 'y'));
    EXPECT_EQ(commands[2].line, "bitmap");
    EXPECT_TRUE(commands[2].payload == row) << commands[2].payload.size() << " bytes";
}

TEST_F(SerialPort, AWriteToADeviceThatStopsReadingGivesUp)
{
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_TRUE(VantorixSerialOpen(name));
    VantorixSerialSetWriteTimeout(200);
    // Nobody reads from the master side, so the write can only fill the line's buffers and then
    // wait for its time-out.
    const std::string block(1 << 20, 'z'); // far more than the line buffers
    // Part of the block does fit into the buffers, yet the result is -1 and not a partial count.
    EXPECT_EQ(VantorixSerialWrite(block.data(), block.size()), -1);
    // The limit is set through a free function and not per call, so the short value is replaced at
    // once to keep it out of later writes.
    VantorixSerialSetWriteTimeout(2000);
    EXPECT_TRUE(log.HasPrefix("Serial write Failed: (-1 != "));
    VantorixSerialClose();
    close(slave);
    close(master);
}

TEST_F(DeviceDiscovery, FindsThePortAndTheMountedDisk)
{
    FakeDeviceBus bus;
    EXPECT_EQ(FindVantorixSerialPort(), "");
    EXPECT_EQ(FindVantorixDiskPath(), "");
    // The label comes from the latest FindVantorixDiskPath call, so each label check here follows
    // a search.
    EXPECT_EQ(GetVantorixDiskLabel(), "");

    bus.PlugSerial("/dev/ttyACM7");
    EXPECT_EQ(FindVantorixSerialPort(), "/dev/ttyACM7") << "the other tty has other ids";

    bus.AddDisk("VANTORIX", false);
    EXPECT_EQ(FindVantorixDiskPath(), "") << "present, not mounted";
    EXPECT_EQ(GetVantorixDiskLabel(), "");

    // Two partitions now carry the same label, and only the second is mounted. Its folder name
    // holds a blank, which a mount table writes as \040, so the search must decode it to match.
    const std::string folder = bus.AddDisk("VANTORIX", true);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(FindVantorixDiskPath(), folder) << "the last partition wins; the blank is unescaped";
    EXPECT_EQ(GetVantorixDiskLabel(), "VANTORIX");

    EXPECT_TRUE(EjectVantorixDisk(folder));
    EXPECT_FALSE(EjectVantorixDisk("/media/elsewhere"));
    // The failed eject is listed too: the path is handed on as given, and the refusal comes back
    // from the backend.
    EXPECT_EQ(bus.Ejects(), (std::vector<std::string>{folder, "/media/elsewhere"}));

    bus.RemoveDisks();
    EXPECT_EQ(FindVantorixDiskPath(), "");
    EXPECT_EQ(GetVantorixDiskLabel(), "") << "emptied by every search";

    // Without udev the searches return the same empty text as when no device is found; only the
    // log tells the two apart.
    bus.SetUdevDown(true);
    EXPECT_EQ(FindVantorixSerialPort(), "");
    EXPECT_EQ(FindVantorixDiskPath(), "");
    EXPECT_TRUE(log.Has("can not create udev"));
    EXPECT_TRUE(log.Has("Serial Connection: Can not create udev."));
}

TEST_F(DeviceDiscovery, AMissingMountTableIsReported)
{
    VantorixDiscoveryBackend backend;
    const VantorixDeviceIds ids = GetVantorixDeviceIds();
    // One partition with the right ids is reported so that the search gets as far as reading the
    // mount table. The lambda holds ids by reference, so the backend must be reset before this
    // function returns.
    backend.enumerate = [&](const char*, std::vector<VantorixUdevDevice>& out) {
        out.push_back({ids.vendor, ids.diskProduct, "/dev/vxfake1", "partition", "LOADER"});
        return true;
    };
    backend.mountTable = "/nonexistent/vx-mtab";
    SetVantorixDiscoveryBackend(backend);
    EXPECT_EQ(FindVantorixDiskPath(), "");
    EXPECT_TRUE(log.Has("setmntent failed"));
    ResetVantorixDiscoveryBackend();
}

TEST_F(DeviceDiscovery, TheRealBackendFindsNoDeviceHere)
{
    // No fake is installed here: the result depends on the machine that runs the test having no
    // such device attached.
    EXPECT_EQ(FindVantorixSerialPort(), "");
    EXPECT_EQ(FindVantorixDiskPath(), "");
    EXPECT_FALSE(EjectVantorixDisk("/nonexistent/vx-mount"));
}

TEST_F(DeviceDiscovery, TheUsbIdsAreSettings)
{
    // Serves twice: as the expected value for rejected settings and to restore the ids at the end.
    const VantorixDeviceIds defaults;
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char folder[] = "/tmp/vxids-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    auto* config = new wxFileConfig("vx", "", std::string(folder) + "/settings.ini", "", wxCONFIG_USE_LOCAL_FILE);
    wxConfigBase* old = wxConfigBase::Set(config);
    config->Write("DeviceVendorID", "ABCD");
    config->Write("DeviceSerialProductID", "12345");
    config->Write("DeviceDiskProductID", "0g12");
    // Each setting is judged alone: the vendor is taken and put in lower case, while the two bad
    // products keep their defaults.
    ApplyDeviceIdSettings();
    const VantorixDeviceIds ids = GetVantorixDeviceIds();
    EXPECT_EQ(ids.vendor, "abcd");
    EXPECT_EQ(ids.serialProduct, defaults.serialProduct) << "not four digits";
    EXPECT_EQ(ids.diskProduct, defaults.diskProduct) << "not hexadecimal";
    // Set returns the config it replaces, here the one made above, which this test owns. Deleting
    // it may still write the settings file, so it goes before the folder is removed.
    delete wxConfigBase::Set(old);
    SetVantorixDeviceIds(defaults);
    std::filesystem::remove_all(folder);
}
