// Installing a bundle on the scripted device: its data disk is a temporary
// folder that the device "presents" when it receives "datadisk" and that an
// eject takes away again; the waits' deadlines are shortened. Also the
// names, paths and pictures that travel to the device.
#include "device/DeviceInstall.h"
#include "window/MainFrame.h"
#include "device_test_support.h"
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <wx/stopwatch.h>

namespace fs = std::filesystem;

namespace {

// Runs the installer against a temporary folder that plays the device's disk, then checks the
// files, log, console and progress messages it leaves. The fixture builds a bundle and connects a
// scripted device whose command hook mounts the disk on request, so an install goes through its
// wait, copy and eject steps. Tests compare whole folder trees and modification times to see what
// was copied, kept or deleted, which makes the age given to each file part of the setup. The last
// two tests need no device and call the name, path and picture functions directly.
void WriteFile(const fs::path& path, const std::string& text)
{
    // Missing parents are made, so one call can write images/deep/b.bin. An existing file is
    // replaced and gets the current time, which is how a test makes a source newer than its copy.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& path)
{
    // A file that cannot be opened gives an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Modification time in nanoseconds, fine enough to tell two copies made shortly after each other
// apart. lstat gives a link's own time rather than its target's; -1 means that nothing could be
// read there.
int64_t TimeOf(const fs::path& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Every entry under a folder (relative path -> "file:<contents>", "dir" or
// "link"), links not followed.
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    // A missing folder gives an empty map; the iterator would throw.
    if (!fs::exists(fs::symlink_status(root)))
        return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // Links are asked about first, because is_directory follows them and would report a link
        // to a folder as "dir".
        if (it->is_symlink())
            tree[rel] = "link";
        else if (it->is_directory())
            tree[rel] = "dir";
        else
            tree[rel] = "file:" + ReadFile(it->path());
    }
    return tree;
}

void SetAge(const fs::path& path, int secondsAgo)
{
    // last_write_time takes time points of the file clock, so "now" comes from that clock too.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

// Gives each test a bundle, a connected device and a disk that is not mounted yet. A test steers
// the disk through presentsDisk and reads what an install reported from pulses, console and log,
// which Install empties before each run.
class DeviceInstallThreads : public vxtest::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_TRUE(device.IsOpen());
        // The wait times are set through free functions and would outlast this test, so TearDown
        // puts the old ones back.
        saved = GetDeviceWaitTimes();
        // Three deadlines, then the pause between two tries, in milliseconds.
        SetDeviceWaitTimes({3000, 1000, 3000, 20});
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/vxinstall-XXXXXX";
        root = mkdtemp(pattern);
        bundle = root / "Game.vxx";
        WriteFile(bundle / "main.vxz", "archive");
        WriteFile(bundle / "vxxinfo", "name=Game\n");
        WriteFile(bundle / "images/a.png", "picture");
        WriteFile(bundle / "images/deep/b.bin", "deep");
        // The install is expected to leave this one out; the first test takes it off the expected
        // tree.
        WriteFile(bundle / "._main.vxz", "resource fork");
        // A mode that the copy must carry over; the first test compares it.
        fs::permissions(bundle / "main.vxz", fs::perms(0755));
        // The bundle's files are older than anything copied now.
        for (const char* f : {"main.vxz", "vxxinfo", "images/a.png", "images/deep/b.bin"})
            SetAge(bundle / f, 100);
        // Gives the path the disk will have. The disk itself appears only when the hook below sees
        // "datadisk".
        disk = bus.MountFolder("VANTORIX");
        destination = fs::path(disk) / "Games/Game.vxx";
        bus.SetEjectUnmounts(true);
        device.SetCommandHook([this](const std::string& line) {
            if (line == "datadisk" && presentsDisk)
                bus.AddDisk("VANTORIX", true);
        });
        bus.PlugSerial(device.Path());
        connection.RefreshDeviceConnections();
        ASSERT_TRUE(connection.IsConnected(false));
        // Without waiting, a late greeting line could land in the list after it was cleared and
        // upset the counts.
        ASSERT_TRUE(device.Settle());
        device.ClearCommands();
    }

    void TearDown() override
    {
        // The reader thread goes before the port closes.
        connection.Disconnect();
        connection.StopReaderThread();
        // The hook captures this fixture, so it must not outlast it.
        device.SetCommandHook({});
        SetDeviceWaitTimes(saved);
        // With an error code a failed clean-up is ignored instead of throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
        DeviceTest::TearDown();
    }

    // A new installer for each call, whose progress messages are added to pulses in the order they
    // come.
    DeviceInstaller Installer()
    {
        DeviceProgress progress;
        progress.pulse = [this](const wxString& m) { pulses.push_back(m.utf8_string()); };
        return DeviceInstaller(&connection, progress);
    }

    bool Install(const fs::path& path)
    {
        // Emptied first, so that a message from an earlier install cannot satisfy a check on this
        // one.
        pulses.clear();
        console.clear();
        log.messages.clear();
        const bool ok = Installer().InstallVXX(wxString::FromUTF8(path.string()));
        // wxLog holds back messages logged by other threads until a flush; the tests read the log
        // right after this.
        wxLog::FlushActive();
        return ok;
    }

    // Wants the whole line to be equal; a part of it does not count.
    bool ConsoleHas(const std::string& text) const
    {
        for (const vxtest::ConsoleLine& line : console)
            if (line.text == text)
                return true;
        return false;
    }

    // Used with kind 4, under which a refused install reports its reason.
    size_t ConsoleCount(int kind) const
    {
        size_t n = 0;
        for (const vxtest::ConsoleLine& line : console)
            n += line.kind == kind;
        return n;
    }

    // Settles first, so that commands still on their way are counted as well.
    size_t Count(const std::string& command)
    {
        device.Settle();
        size_t n = 0;
        for (const std::string& line : device.CommandLines())
            n += line == command;
        return n;
    }

    // The bus and the device are declared before the connection and so outlive it.
    vxtest::FakeDeviceBus bus;
    vxtest::ScriptedDevice device;
    DeviceConnection connection{nullptr};
    DeviceWaitTimes saved;
    fs::path root, bundle, destination;
    std::string disk;
    std::vector<std::string> pulses;
    // Atomic, so that the command hook can read it from a thread other than the test's.
    std::atomic<bool> presentsDisk{true};
};

} // namespace

TEST_F(DeviceInstallThreads, MirrorsTheBundleAndASecondInstallChangesNothing)
{
    ASSERT_TRUE(Install(bundle));
    EXPECT_EQ(Count("datadisk"), 1u);
    EXPECT_FALSE(connection.IsDataDiskMounted()) << "ejected at the end";
    EXPECT_FALSE(bus.Ejects().empty());
    std::map<std::string, std::string> expected = Tree(bundle);
    expected.erase("._main.vxz");
    EXPECT_EQ(Tree(destination), expected);
    EXPECT_EQ(fs::status(destination / "main.vxz").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(log.Has("Installation Complete (0 errors)"));
    EXPECT_FALSE(log.HasPrefix("Deletion Complete")) << "a first install runs no deletion pass";
    EXPECT_TRUE(log.HasPrefix("Copying finished in "));
    EXPECT_EQ(pulses.front(), "Waiting for Vantorix disk...");
    EXPECT_NE(std::find(pulses.begin(), pulses.end(), "Copying \"a.png\" to Vantorix..."), pulses.end());
    EXPECT_EQ(pulses.back(), "Ejecting Vantorix...");

    // Equal contents would not reveal a second copy, so the times of all entries, folders
    // included, are kept for comparison.
    std::map<std::string, int64_t> times;
    for (const auto& [rel, kind] : expected)
        times[rel] = TimeOf(destination / rel);
    ASSERT_TRUE(Install(bundle));
    EXPECT_TRUE(log.Has("Deletion Complete (0 errors)"));
    EXPECT_TRUE(log.Has("Installation Complete (0 errors)"));
    EXPECT_TRUE(console.empty()) << console.front();
    for (const auto& [rel, time] : times)
        EXPECT_EQ(TimeOf(destination / rel), time) << rel << " was copied again";
    EXPECT_EQ(std::count_if(pulses.begin(), pulses.end(),
                            [](const std::string& p) { return p.find("\" to Vantorix...") != std::string::npos; }),
              1) << "only the whole bundle's pulse, no file copied";
}

TEST_F(DeviceInstallThreads, RemovedEntriesGoAndOnlyNewerFilesAreCopied)
{
    ASSERT_TRUE(Install(bundle));
    fs::remove_all(bundle / "images/deep");
    fs::remove(bundle / "vxxinfo");
    WriteFile(bundle / "main.vxz", "archive 2"); // newer than its copy
    // New text with an old time. The expected tree still holds "picture", because the time decides
    // and not the contents.
    WriteFile(bundle / "images/a.png", "picture 2");
    SetAge(bundle / "images/a.png", 100); // older than its copy: stays
    WriteFile(destination / "._junk", "left by a desktop");
    ASSERT_TRUE(Install(bundle));
    // Hides the fixture's device: in this test the name stands for the installed bundle's path.
    const std::string device = destination.string();
    EXPECT_TRUE(ConsoleHas("Local dir doesn't exist, deleting `" + device + "/images/deep`"));
    EXPECT_FALSE(ConsoleHas("Local file doesn't exist, deleting `" + device + "/images/deep/b.bin`"))
        << "a removed folder goes whole, its files are not visited";
    EXPECT_TRUE(ConsoleHas("Local file doesn't exist, deleting `" + device + "/vxxinfo`"));
    EXPECT_TRUE(ConsoleHas("Local file doesn't exist, deleting `" + device + "/._junk`"));
    EXPECT_EQ(Tree(destination), (std::map<std::string, std::string>{
                                     {"images", "dir"}, {"images/a.png", "file:picture"}, {"main.vxz", "file:archive 2"}}));
    EXPECT_NE(std::find(pulses.begin(), pulses.end(), "Deleting \"deep\"..."), pulses.end());
}

// Links in the bundle (one out of it, one back to its parent: a cycle) are
// skipped and reported; "~" is a name like any other; links on the device
// are removed, never written through.
TEST_F(DeviceInstallThreads, HostileEntriesStayInsideTheGameFolder)
{
    const fs::path outside = root / "outside.txt";
    WriteFile(outside, "host secret");
    fs::create_symlink(outside, bundle / "secret");
    // The target is relative to the bundle, so it leads to the test's root folder; a copy that
    // followed it would come upon the bundle again and again.
    fs::create_directory_symlink("..", bundle / "loop");
    fs::create_directory_symlink(bundle / "images", bundle / "images/self");
    WriteFile(bundle / "~", "tilde file");
    WriteFile(bundle / "~user/x", "tilde folder");
    // A device copy whose file is a link to a file of this machine.
    fs::create_directories(destination);
    const fs::path victim = root / "victim.txt";
    WriteFile(victim, "untouched");
    // Opening this path for writing would change victim.txt, so the link has to be removed before
    // the file is copied.
    fs::create_symlink(victim, destination / "main.vxz");
    // The same for a folder: through this link copies would land in the test's root folder, and a
    // deletion pass could reach the bundle itself. The check on b.bin below covers that.
    fs::create_directory_symlink(root, destination / "images");

    ASSERT_TRUE(Install(bundle));
    EXPECT_TRUE(ConsoleHas("Link not copied: " + (bundle / "secret").string()));
    EXPECT_TRUE(ConsoleHas("Link not copied: " + (bundle / "loop").string()));
    EXPECT_TRUE(ConsoleHas("Link not copied: " + (bundle / "images/self").string()));
    EXPECT_EQ(ReadFile(victim), "untouched");
    EXPECT_EQ(ReadFile(outside), "host secret");
    EXPECT_TRUE(fs::exists(root / "Game.vxx/images/deep/b.bin")) << "the bundle itself is untouched";
    const auto tree = Tree(destination);
    EXPECT_EQ(tree.at("~"), "file:tilde file");
    EXPECT_EQ(tree.at("~user/x"), "file:tilde folder");
    EXPECT_EQ(tree.at("main.vxz"), "file:archive");
    EXPECT_EQ(tree.at("images"), "dir");
    EXPECT_EQ(tree.count("secret") + tree.count("loop") + tree.count("images/self"), 0u);
    for (const auto& [rel, kind] : tree)
        EXPECT_NE(kind, "link") << rel;
}

TEST_F(DeviceInstallThreads, NamesThatWouldLeaveTheGamesFolderFailTheInstall)
{
    struct Case {
        fs::path path;
        std::string message;
    };
    WriteFile(root / "Bad\nName.vxx/main.vxz", "x");
    // Under Games, ".." would mean the disk's root and "." the Games folder itself, so a mirror
    // with deletions would work on the wrong folder.
    const Case cases[] = {
        {bundle / "..", "Copying \"..\" failed: it would leave the Games folder"},
        {bundle / ".", "Copying \".\" failed: it would leave the Games folder"},
        {root / "Bad\nName.vxx", "Copying \"Bad\nName.vxx\" failed: it holds a control character"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Install(c.path)) << c.path;
        EXPECT_TRUE(ConsoleHas(c.message)) << c.message;
        EXPECT_EQ(ConsoleCount(4), 1u);
    }
    EXPECT_EQ(Count("datadisk"), 0u) << "refused before the device is asked";
    EXPECT_FALSE(fs::exists(fs::path(disk) / "Games"));

    // The disk's "Games" is a link to a folder of this machine.
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(disk);
    // The bundle's name is fine this time. The link can be seen only with the disk mounted, so
    // this refusal comes after the wait, and the disk must still be ejected.
    fs::create_directory_symlink(elsewhere, fs::path(disk) / "Games");
    EXPECT_FALSE(Install(bundle));
    EXPECT_TRUE(ConsoleHas("Copying \"Game.vxx\" failed: " + disk + "/Games is not a folder on the device disk"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(connection.IsDataDiskMounted()) << "the disk is ejected after a failure too";
}

TEST_F(DeviceInstallThreads, WaitsEndAtOnceOrAtTheirDeadline)
{
    // Not mounted, never presented: "datadisk" once, false at the deadline.
    presentsDisk = false;
    SetDeviceWaitTimes({300, 300, 300, 50});
    wxStopWatch watch;
    EXPECT_FALSE(Installer().WaitForDataDisk());
    EXPECT_GE(watch.Time(), 290); // wall clock against the stopwatch
    EXPECT_EQ(Count("datadisk"), 1u);
    // No disk: ejecting is done at once.
    const size_t ejects = bus.Ejects().size();
    EXPECT_TRUE(Installer().EjectDataDisk());
    EXPECT_EQ(bus.Ejects().size(), ejects);

    // Mounted already: true at once, nothing sent.
    device.ClearCommands();
    // Mounted by hand, since presentsDisk is off and "datadisk" would bring nothing.
    bus.AddDisk("VANTORIX", true);
    EXPECT_TRUE(Installer().WaitForDataDisk());
    EXPECT_EQ(Count("datadisk"), 0u);
    // A disk that refuses to go: asked about every pause, false at the deadline.
    bus.SetEjectUnmounts(false);
    watch.Start();
    EXPECT_FALSE(Installer().EjectDataDisk());
    EXPECT_GE(watch.Time(), 290); // wall clock against the stopwatch
    // A deadline of 300 ms with pauses of 50 ms has room for about six requests; the bounds leave
    // some play for a slow machine.
    const size_t asked = bus.Ejects().size() - ejects;
    EXPECT_GE(asked, 4u);
    EXPECT_LE(asked, 7u);

    // A serial port already there: the first pass.
    pulses.clear();
    EXPECT_TRUE(Installer().WaitForDevice());
    EXPECT_EQ(pulses, (std::vector<std::string>{"Waiting for Vantorix..."}));
    // No refresh follows, so the wait has to notice the missing port by itself.
    bus.UnplugSerial();
    watch.Start();
    EXPECT_FALSE(Installer().WaitForDevice());
    EXPECT_GE(watch.Time(), 290); // wall clock against the stopwatch
}

TEST(DeviceInstall, NamesPathsAndRunLines)
{
    // Trailing slashes go before the last part is taken: "Game.vxx//" gives "Game.vxx" and "/"
    // leaves nothing. A ".." is passed on as it is, because refusing it falls to BadNameReason.
    const std::pair<const char*, const char*> names[] = {
        {"/home/me/Game.vxx", "Game.vxx"}, {"/home/me/Game.vxx/", "Game.vxx"}, {"Game.vxx//", "Game.vxx"},
        {"/", ""}, {"", ""}, {"/a/..", ".."}};
    for (const auto& [path, name] : names)
        EXPECT_EQ(BundleNameOf(path), name) << path;
    EXPECT_EQ(BadNameReason("Game.vxx"), "");
    EXPECT_EQ(BadNameReason("~"), "");
    EXPECT_EQ(BadNameReason(".."), "it would leave the Games folder");
    EXPECT_EQ(BadNameReason("a/b"), "it would leave the Games folder");
    // U+0085 is C2 85 in UTF-8, so control characters beyond ASCII count too. The literal is split
    // because "b" would otherwise be read as another hex digit.
    EXPECT_EQ(BadNameReason(wxString::FromUTF8("a\xc2\x85" "b")), "it holds a control character"); // NEL
    EXPECT_EQ(BadNameReason("a\x7f"), "it holds a control character");

    EXPECT_EQ(RunCommandFor("/Games/X.vxx"), "run /Games/X.vxx");
    EXPECT_EQ(RunCommandFor(wxString::FromUTF8("/Games/Ü ~.vxx")), wxString::FromUTF8("run /Games/Ü ~.vxx"));
    // An empty result means refused. A line break would end the run command and make the rest a
    // second one.
    for (const char* bad : {"", "/Games/X.vxx\nbitmap", "/Games/X\r", "/a\tb", "/a\x1b[2J"})
        EXPECT_EQ(RunCommandFor(bad), "") << bad;

    // The part below the bundle folder is moved under the destination; an empty mirror means
    // refused. "/b/Game.vxxy/x" begins with the same characters but lies in another folder, so
    // comparing the bare prefix is not enough. Empty, "." and ".." parts are refused, while "~" is
    // kept as a plain name.
    const struct {
        const char *entry, *mirror;
    } mirrors[] = {
        {"/b/Game.vxx/main.vxz", "/d/Games/Game.vxx/main.vxz"},
        {"/b/Game.vxx/~/x", "/d/Games/Game.vxx/~/x"},
        {"/b/Game.vxx/../x", ""},
        {"/b/Game.vxx/a/./x", ""},
        {"/b/Game.vxx//x", ""},
        {"/b/Game.vxx", ""},
        {"/b/Game.vxxy/x", ""},
        {"/etc/passwd", ""},
    };
    for (const auto& m : mirrors)
        EXPECT_EQ(MirrorPathOf(m.entry, "/b/Game.vxx", "/d/Games/Game.vxx"), m.mirror) << m.entry;
}

TEST(DeviceInstall, PicturesBecomeTheDevicesScreenBytes)
{
    // One bit per pixel: 400 x 240 gives 96000 bits, or 12000 bytes. White sets a bit, black
    // leaves it clear.
    wxImage image(400, 240);
    image.SetRGB(wxRect(0, 0, 400, 240), 255, 255, 255);
    EXPECT_EQ(ImageToDeviceScreen(image), std::string(12000, char(0xFF)));
    image.SetRGB(wxRect(0, 0, 400, 240), 0, 0, 0);
    EXPECT_EQ(ImageToDeviceScreen(image), std::string(12000, '\0'));
    // The BT.709 threshold: each pixel alone in the leftmost slot of a row.
    const struct {
        // With the BT.709 weights full green comes to about 182 of 255, red to 54 and blue to 18.
        // Grey passes at 128 and fails at 127, so the limit lies between them.
        unsigned char r, g, b;
        bool set;
    } pixels[] = {{0, 255, 0, true}, {0, 0, 255, false}, {128, 128, 128, true}, {127, 127, 127, false},
                  {255, 0, 0, false}, {255, 255, 0, true}};
    for (const auto& p : pixels) {
        // Back to black, so that only the pixel under test can set a bit.
        image.SetRGB(wxRect(0, 0, 400, 240), 0, 0, 0);
        image.SetRGB(0, 7, p.r, p.g, p.b);
        const std::string bytes = ImageToDeviceScreen(image);
        // A row takes 400 / 8 = 50 bytes, so row 7 starts at byte 350. The leftmost pixel is the
        // highest bit of its byte.
        EXPECT_EQ(uint8_t(bytes[7 * 50]), p.set ? 0x80 : 0) << int(p.r) << "," << int(p.g) << "," << int(p.b);
    }
    image.SetRGB(wxRect(0, 0, 400, 240), 0, 0, 0);
    image.SetRGB(399, 239, 255, 255, 255);
    const std::string last = ImageToDeviceScreen(image);
    // The last pixel sits in byte 239 x 50 + 49 = 11999, as its lowest bit; the 11999 bytes before
    // it stay zero.
    EXPECT_EQ(uint8_t(last[11999]), 0x01);
    EXPECT_EQ(std::count(last.begin(), last.end(), '\0'), 11999);
}
