// The host file backend: device path mapping, sandbox warnings, the
// open-file limit and the operations over a temporary disk.
#include <algorithm>
#include <fcntl.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include "file_test_support.h"

using namespace filetest;

namespace {

struct MapCase {
    const char* device;
    const char* host; // null: refused
};

// Sets the three global roots for one scope and overwrites them on leaving it, so a test's paths
// do not carry over into the next one. As a destructor it also runs when a failed ASSERT returns
// early.
class RootsGuard {
public:
    RootsGuard(const char* data, const char* disk, const char* game)
    {
        simfs_setDataRoot(data);
        simfs_setDiskRoot(disk);
        simfs_setGameRoot(game);
    }
    ~RootsGuard()
    {
        simfs_setDataRoot("");
        simfs_setDiskRoot("");
        simfs_setGameRoot("");
    }
};

TEST(FileBackendMap, DevicePathsGoBelowTheirRoots)
{
    // The data and game roots are given without the closing "/" and the disk root with it; the
    // getter and the mapped paths show that it is added where it is missing. The game root equals
    // the disk root here, so "/Foo/bar" and "/" land on the disk.
    RootsGuard roots("/host/Data", "/host/Disk/", "/host/Disk");
    EXPECT_STREQ(simfs_getDataRoot(), "/host/Data/");
    // The root is chosen after the path is made canonical: "/Games/../Data/com.a/x" becomes
    // "/Data/com.a/x" and so goes to the data root. In "/Games/A.vxx/../../../x" two steps back
    // use up both folders and the third would leave the device, so the whole path is refused.
    const MapCase cases[] = {
        { "/Data/com.a/x", "/host/Data/com.a/x" },
        { "/Data", "/host/Data/" },
        { "/Data/", "/host/Data/" },
        { "/Games/A.vxx/main.vxz", "/host/Disk/Games/A.vxx/main.vxz" },
        { "/Shared", "/host/Disk/Shared" },
        { "/System", "/host/Disk/System" },
        { "/System/Fonts/a.vft", "/host/Disk/System/Fonts/a.vft" },
        { "/Foo/bar", "/host/Disk/Foo/bar" },
        { "/", "/host/Disk/" },
        // Canonical by components: "." and empty ones vanish, ".." steps back.
        { "//Data/./com.a//x", "/host/Data/com.a/x" },
        { "/Games/A.vxx/../B.vxx/x", "/host/Disk/Games/B.vxx/x" },
        { "/Games/../Data/com.a/x", "/host/Data/com.a/x" },
        // Nothing climbs above the device's top.
        { "/..", nullptr },
        { "/Data/../../etc/passwd", nullptr },
        { "/Games/A.vxx/../../../x", nullptr },
    };
    for (const MapCase& c : cases) {
        // Cleared for each case, so an EACCES seen below comes from this call and not from the
        // refused case before it.
        errno = 0;
        const char* host = map_device_path(c.device);
        if (c.host == nullptr) {
            EXPECT_EQ(host, nullptr) << c.device;
            EXPECT_EQ(errno, EACCES) << c.device;
        } else {
            ASSERT_NE(host, nullptr) << c.device;
            EXPECT_STREQ(host, c.host) << c.device;
        }
    }
}

TEST(FileBackendMap, BundleOutsideTheDiskIsTheGameRoot)
{
    // With the bundle outside the disk, the top-level path "/System" belongs to the game root,
    // while anything below "/System/" still goes to the disk. The first test cannot tell these
    // apart, because its two roots are the same folder.
    RootsGuard roots("/host/Data/", "/host/Disk/", "/other/Game.vxx");
    EXPECT_STREQ(map_device_path("/main.vxz"), "/other/Game.vxx/main.vxz");
    EXPECT_STREQ(map_device_path("/System"), "/other/Game.vxx/System");
    EXPECT_STREQ(map_device_path("/System/x"), "/host/Disk/System/x");
}

TEST(FileBackendMap, PathsThatDoNotFitAreRefusedNotCut)
{
    RootsGuard roots("/host/Data/", "/host/Disk/", "/host/Disk/");
    // Maps to 11 characters of "/host/Data/", 6 of "com.a/" and 1100 of name, 1117 in all. The
    // result must be null with ENAMETOOLONG, since a shortened path could name some other file.
    std::string longName = "/Data/com.a/" + std::string(1100, 'x');
    errno = 0;
    EXPECT_EQ(map_device_path(longName.c_str()), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // Just fitting: 1023 characters in all.
    std::string fits = "/Data/" + std::string(1023 - strlen("/host/Data/"), 'y');
    // "/Data/" is replaced by the 11 characters of "/host/Data/", which leaves 1012 for the name:
    // 11 + 1012 = 1023. It is the length of the host path that is brought to the edge here; the
    // device path has 1018 characters.
    const char* host = map_device_path(fits.c_str());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(strlen(host), 1023u);
    EXPECT_EQ(map_device_path(nullptr), nullptr);
}

// This refusal has an error code of its own: ENOENT, where climbing above the top gives EACCES and
// an overlong path ENAMETOOLONG.
TEST(FileBackendMap, UnsetRootIsRefused)
{
    RootsGuard roots("", "/host/Disk/", "/host/Disk/");
    EXPECT_EQ(map_device_path("/Data/x"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

using FileBackendOps = TempDisk;

// A warning goes to the log, but the open still succeeds: each case must yield a handle whether or
// not it is warned about. The expectations fit a running game with the bundle /Games/A.vxx and the
// data folder com.example.a.
TEST_F(FileBackendOps, SandboxWarnsButPerforms)
{
    const FileBackend* b = simfs_posixBackend();
    const char* warning = "warning: access to %s is not allowed on the device";
    (void)warning;
    // The cases probe the edges of the game's own areas. A path with ".." is warned about even
    // though it leads back into the bundle, and "A.vxxOther" is warned about because sharing the
    // first letters of "A.vxx" does not make it the same folder. Writing below /System warns where
    // reading does not, and the no-check flag silences the warning for /Screenshots.
    struct Case {
        const char* path;
        int flags;
        bool warned;
    } cases[] = {
        { "/Data/global.settings", kFileBackendWrite, false },
        { "/System/Fonts/f.vft", kFileBackendWrite, true },
        { "/System/Fonts/f.vft", kFileBackendRead, false },
        { "/Games/A.vxx/../A.vxx/x", kFileBackendWrite, true },
        { "/Games/A.vxx/own", kFileBackendWrite, false },
        { "/Games/A.vxxOther/own", kFileBackendWrite, true },
        { "/Data/com.example.a/save", kFileBackendWrite, false },
        { "/Data/com.other/save", kFileBackendWrite, true },
        { "/Shared/s", kFileBackendWrite, false },
        { "/Scores/s", kFileBackendWrite, false },
        { "/Screenshots/s", kFileBackendWrite, true },
        { "/Screenshots/s", kFileBackendWrite | kFileBackendNoCheck, false },
    };
    // Made on the host beforehand, so that a missing folder cannot be the reason an open below
    // fails.
    mkdir((data + "com.other").c_str(), 0777);
    mkdir(gameData().c_str(), 0777);
    mkdir((disk + "Games/A.vxxOther").c_str(), 0777);
    for (const Case& c : cases) {
        // Some cases repeat a path with other flags, so a line left from the case before would be
        // taken for this one's warning. The write to f.vft also comes before the read, which then
        // finds the file in place.
        logLines().clear();
        FileHandle* f = b->open(c.path, c.flags);
        ASSERT_NE(f, nullptr) << c.path << " " << strerror(errno);
        EXPECT_EQ(b->close(f), 0);
        std::string expected = std::string("warning: access to ") + c.path + " is not allowed on the device";
        EXPECT_EQ(logHas(expected), c.warned) << c.path;
    }
}

TEST_F(FileBackendOps, GamesOutsideGamesAreNeverWarned)
{
    // The bundle lies outside /Games and no id is given; for such a game the same write to
    // /Screenshots that is warned about above leaves the log empty.
    runGame("/System/Launcher.vxx", nullptr);
    FileHandle* f = simfs_posixBackend()->open("/Screenshots/a", kFileBackendWrite);
    ASSERT_NE(f, nullptr);
    simfs_posixBackend()->close(f);
    EXPECT_TRUE(logLines().empty());
    // 1 means allowed. Even a path with ".." passes here, while for the game in /Games set up next
    // a null or relative path gives 0.
    EXPECT_EQ(sandbox_check("/anything/..", 1), 1);
    runGame("/Games/A.vxx", "com.example.a");
    EXPECT_EQ(sandbox_check(nullptr, 0), 0);
    EXPECT_EQ(sandbox_check("relative", 0), 0);
    // This check by itself lets the token through when the second argument is 0 and stops it when
    // it is 1. Refusing to open the token for reading is a separate matter, which the hard link
    // test below covers.
    EXPECT_EQ(sandbox_check("/System/access_token", 0), 1);
    EXPECT_EQ(sandbox_check("/System/access_token", 1), 0);
}

// The cap is 64 handles opened with the game flag. Closing one frees its place at once, and a
// reset kills the rest while their pointers may still be passed in.
TEST_F(FileBackendOps, OpenFileLimitAndGameLoadClosesLeftovers)
{
    const FileBackend* b = simfs_posixBackend();
    writeHostFile(disk + "Shared/f", "x");
    std::vector<FileHandle*> open;
    for (int i = 0; i < 64; i++) {
        FileHandle* f = b->open("/Shared/f", kFileBackendRead | kFileBackendGame);
        ASSERT_NE(f, nullptr) << i;
        open.push_back(f);
    }
    EXPECT_EQ(simfs_getOpenFileCount(), 64);
    errno = 0;
    EXPECT_EQ(b->open("/Shared/f", kFileBackendRead | kFileBackendGame), nullptr);
    EXPECT_EQ(errno, EMFILE);
    // The runtime's own opens do not count against the game's cap.
    FileHandle* own = b->open("/Shared/f", kFileBackendRead);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(simfs_getOpenFileCount(), 64);
    EXPECT_EQ(b->close(own), 0);
    // Takes the count from 64 to 63, so the next open with the game flag is the 64th again and
    // fits.
    EXPECT_EQ(b->close(open.back()), 0);
    open.pop_back();
    FileHandle* again = b->open("/Shared/f", kFileBackendRead | kFileBackendGame);
    EXPECT_NE(again, nullptr);
    // A game load closes what the last game left open: its handles are dead.
    simfs_resetOpenFileCount();
    EXPECT_EQ(simfs_getOpenFileCount(), 0);
    char c;
    // A handle from before the reset is recognised as dead: reading gives -1 with EBADF and
    // closing gives -1.
    EXPECT_EQ(b->read(open[0], &c, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(b->close(open[1]), -1);
    // Closing a dead handle must not be counted a second time, or the count would drop below zero
    // and the cap would let through more than 64.
    EXPECT_EQ(simfs_getOpenFileCount(), 0);
    EXPECT_EQ(b->close(nullptr), -1);
    // Another 64 opens after the reset, this time without the game flag, so the count and its cap
    // play no part in them.
    for (int i = 0; i < 64; i++) {
        FileHandle* f = b->open("/Shared/f", kFileBackendRead);
        ASSERT_NE(f, nullptr) << i;
    }
}

TEST_F(FileBackendOps, ReadWriteSeekUngetTruncate)
{
    const FileBackend* b = simfs_posixBackend();
    FileHandle* f = b->open("/Shared/rw", kFileBackendWrite);
    ASSERT_NE(f, nullptr);
    // Eleven bytes are written and flushed, then the open file is cut to five. Closing must not
    // bring the rest back, so the host sees "hello".
    EXPECT_EQ(b->write(f, "hello world", 11), 11);
    EXPECT_EQ(b->tell(f), 11);
    EXPECT_EQ(b->flush(f), 0);
    EXPECT_EQ(b->truncate(f, 5), 0);
    EXPECT_EQ(b->close(f), 0);
    EXPECT_EQ(readHostFile(disk + "Shared/rw"), "hello");

    f = b->open("/Shared/rw", kFileBackendRead);
    ASSERT_NE(f, nullptr);
    // Zeroed, because read adds no terminator: three bytes arrive and the zeros behind them end
    // the string for the comparison.
    char buf[8] = {};
    // A null buffer moves the position without storing anything. Two of the five bytes are passed
    // over, so the next read asks for eight and gets the remaining three.
    EXPECT_EQ(b->read(f, nullptr, 2), 2); // skips
    EXPECT_EQ(b->read(f, buf, 8), 3);
    EXPECT_STREQ(buf, "llo");
    // The largest byte value is the one that could be mistaken for the end-of-file mark if it were
    // handled as a signed char. It is pushed back at the end of the file and must come out again
    // as 0xFF.
    EXPECT_EQ(b->unget(f, 0xFF), 1);
    unsigned char u = 0;
    EXPECT_EQ(b->read(f, &u, 1), 1);
    EXPECT_EQ(u, 0xFF);
    EXPECT_EQ(b->seek(f, 1, SEEK_SET), 0);
    EXPECT_EQ(b->read(f, buf, 1), 1);
    EXPECT_EQ(buf[0], 'e');
    EXPECT_EQ(b->write(f, "x", 1), -1); // opened for reading
    b->close(f);

    // Append: r+ at the end, created when missing; 1|4 keeps the contents.
    f = b->open("/Shared/rw", kFileBackendAppend);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(b->write(f, "!", 1), 1);
    b->close(f);
    EXPECT_EQ(readHostFile(disk + "Shared/rw"), "hello!");
    f = b->open("/Shared/new", kFileBackendAppend);
    ASSERT_NE(f, nullptr);
    b->close(f);
    EXPECT_TRUE(hostExists(disk + "Shared/new"));
    f = b->open("/Shared/rw", kFileBackendRead | kFileBackendWrite);
    ASSERT_NE(f, nullptr);
    // Reading and writing together starts at the first byte and does not empty the file, so "J"
    // replaces the "h" of "hello!". Opening with the write flag alone would leave just "J".
    EXPECT_EQ(b->write(f, "J", 1), 1);
    b->close(f);
    EXPECT_EQ(readHostFile(disk + "Shared/rw"), "Jello!");
}

TEST_F(FileBackendOps, StatMkdirRemoveRename)
{
    const FileBackend* b = simfs_posixBackend();
    writeHostFile(disk + "Shared/file", std::string(300, 'a'));
    FileStat st;
    ASSERT_EQ(b->stat("/Shared/file", &st), 0);
    EXPECT_EQ(st.isdir, 0);
    EXPECT_EQ(st.size, 300u);
    // The year is the full number and the month starts at 1, unlike struct tm, which counts from
    // 1900 and from 0.
    EXPECT_GE(st.m_year, 2020);
    EXPECT_GE(st.m_month, 1);
    EXPECT_LE(st.m_month, 12);
    // A null result pointer is accepted and asks just whether the path can be reached; later tests
    // use it that way.
    EXPECT_EQ(b->stat("/Shared/none", nullptr), -1);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(b->mkdir("/Shared/dir"), 0);
    // Making a folder that is already there counts as success, but a plain file of that name is an
    // error.
    EXPECT_EQ(b->mkdir("/Shared/dir"), 0); // an existing folder
    EXPECT_EQ(b->mkdir("/Shared/file"), -1);
    ASSERT_EQ(b->stat("/Shared/dir", &st), 0);
    EXPECT_EQ(st.isdir, 1);

    EXPECT_EQ(b->rename("/Shared/file", "/Shared/dir/moved"), 0);
    EXPECT_TRUE(hostExists(disk + "Shared/dir/moved"));
    EXPECT_EQ(b->remove("/Shared/dir"), -1); // not empty
    EXPECT_EQ(b->remove("/Shared/dir/moved"), 0);
    EXPECT_EQ(b->remove("/Shared/dir"), 0);
    EXPECT_EQ(b->remove("/Shared/dir"), -1);

    // Both start at 1, so the zeros checked below must have been written by the call.
    uint64_t freeBytes = 1, total = 1;
    b->diskSpace(&freeBytes, &total);
    EXPECT_EQ(freeBytes, 0u);
    EXPECT_EQ(total, 0u);
}

TEST_F(FileBackendOps, DirectoryListing)
{
    const FileBackend* b = simfs_posixBackend();
    writeHostFile(disk + "Shared/abc", "1");
    writeHostFile(disk + "Shared/.hidden", "2");
    mkdir((disk + "Shared/sub").c_str(), 0777);
    void* d = b->opendir("/Shared");
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    char name[64];
    FileStat st;
    int r;
    // readdir gives 1 for an entry, 0 at the end and -1 on failure, so the loop stops on both of
    // the latter and the check after it tells them apart.
    while ((r = b->readdir(d, name, sizeof name, &st, 0)) == 1)
        names.push_back(std::string(name) + (st.isdir ? "/" : ""));
    EXPECT_EQ(r, 0);
    // The host lists a folder in no fixed order, so names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{ "abc", "sub/" }));
    EXPECT_EQ(b->closedir(d), 0);

    d = b->opendir("/Shared");
    names.clear();
    // With the last argument 1, names beginning with a dot are listed too: ".hidden", "abc" and
    // "sub" make three. The entries "." and ".." are therefore left out even here.
    while (b->readdir(d, name, sizeof name, nullptr, 1) == 1)
        names.push_back(name);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(b->readdir(d, nullptr, 8, nullptr, 1), -1);
    b->closedir(d);

    // A name as long as the buffer does not fit.
    d = b->opendir("/Shared/sub");
    writeHostFile(disk + "Shared/sub/12345678", "x");
    // The listing is closed and opened anew, because an entry added after opendir may or may not
    // show up in a listing already open.
    d = (b->closedir(d), b->opendir("/Shared/sub"));
    // The eight characters of "12345678" need a ninth place for the terminator. The size passed is
    // 8 although the array holds 64, so this is an error and not a shortened name.
    EXPECT_EQ(b->readdir(d, name, 8, nullptr, 0), -1);
    b->closedir(d);
    EXPECT_EQ(b->opendir("/Shared/none"), nullptr);
}

// The file's mode must be 0600 after each open for writing, both when the open creates the file
// and when it finds one with other rights.
TEST_F(FileBackendOps, AccessTokenIsCreatedForItsOwnerOnly)
{
    const FileBackend* b = simfs_posixBackend();
    FileHandle* f = b->open("/System/access_token", kFileBackendWrite | kFileBackendNoCheck);
    ASSERT_NE(f, nullptr);
    b->write(f, "tok", 3);
    b->close(f);
    struct stat st;
    ASSERT_EQ(stat((disk + "System/access_token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An older token file with wider rights is narrowed when rewritten.
    chmod((disk + "System/access_token").c_str(), 0644);
    // Spelled with an empty and a "." component, so the rights are narrowed only if the token is
    // recognised by its canonical path.
    f = b->open("/System//./access_token", kFileBackendWrite | kFileBackendNoCheck);
    ASSERT_NE(f, nullptr);
    b->close(f);
    ASSERT_EQ(stat((disk + "System/access_token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileBackendOps, AnExclusiveOpenCreatesOnlyANewFile)
{
    const FileBackend* b = simfs_posixBackend();
    mkdir((disk + "System/tmp").c_str(), 0777);
    // The exclusive flag makes an existing name an error, EEXIST, where a plain write would empty
    // the file.
    const int flags = kFileBackendWrite | kFileBackendNoCheck | kFileBackendExclusive;
    FileHandle* f = b->open("/System/tmp/new", flags);
    ASSERT_NE(f, nullptr);
    b->write(f, "abc", 3);
    b->close(f);
    EXPECT_EQ(b->open("/System/tmp/new", flags), nullptr) << "it exists now";
    EXPECT_EQ(errno, EEXIST);
    // A name someone prepared as a link is not written through.
    writeHostFile(disk + "System/victim", "keep");
    // The link's name exists even though the game folder's caller never made a file there, so the
    // exclusive open fails instead of following it. An open that did follow it would have emptied
    // "victim", which the content check would show.
    ASSERT_EQ(symlink((disk + "System/victim").c_str(), (disk + "System/tmp/trap").c_str()), 0);
    EXPECT_EQ(b->open("/System/tmp/trap", flags), nullptr);
    std::ifstream in(disk + "System/victim");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep");
}

TEST_F(FileBackendOps, LinksOutOfWritableAreasAreRefused)
{
    const FileBackend* b = simfs_posixBackend();
    mkdir(gameData().c_str(), 0777);
    ASSERT_EQ(symlink((top + "/Outside").c_str(), (gameData() + "link").c_str()), 0);
    // The target does not exist. Opening this link for writing would create the file outside, so
    // refusing links with an existing target is not enough.
    ASSERT_EQ(symlink((top + "/Outside/nothing").c_str(), (gameData() + "dangling").c_str()), 0);
    ASSERT_EQ(symlink((top + "/Outside").c_str(), (disk + "Shared/link").c_str()), 0);
    // A relative link is resolved from the folder that holds it, so it may be made before its
    // target "inner" exists.
    ASSERT_EQ(symlink("inner", (gameData() + "inside").c_str()), 0);
    mkdir((gameData() + "inner").c_str(), 0777);
    // The paths cover an existing file behind a linked folder, a new file there, a dangling link
    // as the last name, and a link in the shared area.
    for (const char* p : { "/Data/com.example.a/link/secret", "/Data/com.example.a/link/new",
                           "/Data/com.example.a/dangling", "/Shared/link/secret" }) {
        errno = 0;
        EXPECT_EQ(b->open(p, kFileBackendWrite), nullptr) << p;
        EXPECT_EQ(errno, EACCES) << p;
        EXPECT_EQ(b->open(p, kFileBackendRead), nullptr) << p;
        EXPECT_EQ(b->stat(p, nullptr), -1) << p;
    }
    EXPECT_EQ(b->opendir("/Data/com.example.a/link"), nullptr);
    // A refusal must come before any effect: nothing may have been created outside, and "secret"
    // must not have been emptied by an open for writing.
    EXPECT_FALSE(hostExists(top + "/Outside/new"));
    EXPECT_FALSE(hostExists(top + "/Outside/nothing"));
    EXPECT_EQ(readHostFile(top + "/Outside/secret"), "outside");
    // A link that stays inside its area is fine.
    FileHandle* f = b->open("/Data/com.example.a/inside/x", kFileBackendWrite);
    ASSERT_NE(f, nullptr);
    b->close(f);
    EXPECT_TRUE(hostExists(gameData() + "inner/x"));
}

TEST_F(FileBackendOps, GuardedFilesAreTheRuntimesOwnWhileAGameRuns)
{
    // A game runs; the runtime replaces the token and a grants file as the
    // system's files are replaced (a temporary file moved over the old).
    const FileBackend* b = simfs_posixBackend();
    mkdir(gameData().c_str(), 0777);
    writeHostFile(disk + "System/t1", "new token");
    writeHostFile(gameData() + "t2", "grants");
    // Guarding the token's path against opening alone would still let another file be moved over
    // it, so rename checks its target as well.
    EXPECT_EQ(b->rename("/System/t1", "/System/access_token"), -1);
    EXPECT_EQ(errno, EACCES);
    // Between begin and end the guard is lifted for the runtime, even though the game is still
    // running. Each begin needs its end, after which the stat calls below are refused again.
    simfs_beginSystemAccess();
    EXPECT_EQ(b->rename("/System/t1", "/System/access_token"), 0);
    EXPECT_EQ(b->rename("/Data/com.example.a/t2", "/Data/com.example.a/Permissions"), 0);
    EXPECT_EQ(b->stat("/System/access_token", nullptr), 0);
    simfs_endSystemAccess();
    // Read on the host and not through the backend, which refuses both files once the bracket is
    // closed.
    EXPECT_EQ(readHostFile(disk + "System/access_token"), "new token");
    EXPECT_EQ(readHostFile(gameData() + "Permissions"), "grants");
    EXPECT_EQ(b->stat("/System/access_token", nullptr), -1);
    EXPECT_EQ(b->stat("/Data/com.example.a/Permissions", nullptr), -1);
    // The no-check flag opens the token for reading even outside the bracket.
    FileHandle* f = b->open("/System/access_token", kFileBackendRead | kFileBackendNoCheck);
    ASSERT_NE(f, nullptr);
    b->close(f);
}

} // namespace

// A disk folder named with its trailing "/" is still inside its own area.
TEST_F(FileBackendOps, DiskFoldersWithATrailingSlashAreTheirOwnArea)
{
    const FileBackend* b = simfs_posixBackend();
    // The closing "/" must not put the folder outside its area; stat below gets the same form for
    // a deeper folder.
    void* dir = b->opendir("/Games/");
    ASSERT_NE(dir, nullptr) << strerror(errno);
    b->closedir(dir);
    EXPECT_EQ(vx_fileMkdirRaw("/Games/Purchased/Sub"), 0) << strerror(errno);
    FileStat st;
    EXPECT_EQ(b->stat("/Games/Purchased/Sub/", &st), 0);
    EXPECT_EQ(st.isdir, 1);
}

namespace {

// Returns the file's content, up to 256 bytes, or the reason of the failure in angle brackets, so
// a comparison that fails shows what went wrong.
std::string readThrough(const FileBackend* b, const char* path)
{
    FileHandle* f = b->open(path, kFileBackendRead);
    if (f == nullptr)
        return "<" + std::string(strerror(errno)) + ">";
    char buf[256];
    int n = b->read(f, buf, sizeof buf);
    b->close(f);
    return n >= 0 ? std::string(buf, (size_t)n) : "<read failed>";
}

// Gives 0 when the file cannot be reached, a count no existing file would have here.
nlink_t linkCount(const std::string& host)
{
    struct stat st;
    return stat(host.c_str(), &st) == 0 ? st.st_nlink : 0;
}

} // namespace

// The user backs up the data folder with hard links: the game's files keep
// working, a write never shows through the backup's name, and the token and
// the grants file stay refused under any name.
TEST_F(FileBackendOps, HardLinkedSavesWorkAndWritesLeaveTheBackupAlone)
{
    const FileBackend* b = simfs_posixBackend();
    const std::string backup = top + "/Backup/";
    mkdir(backup.c_str(), 0777);
    mkdir(gameData().c_str(), 0777);
    writeHostFile(disk + "System/access_token", "token");
    writeHostFile(gameData() + "Permissions", "grants");
    // The token and the grants file get second names in places the game may use. Neither path
    // gives them away, so they must be recognised by the file itself.
    link((disk + "System/access_token").c_str(), (gameData() + "tok").c_str());
    link((gameData() + "Permissions").c_str(), (disk + "Shared/grants").c_str());
    const struct {
        int flags;
        const char* written;
        const char* after; // the save's content after writing
    } writes[] = {
        { kFileBackendWrite, "7", "7" },
        { kFileBackendRead | kFileBackendWrite, "7", "7evel 3" },
        { kFileBackendAppend, "!", "level 3!" },
        { kFileBackendAppend | kFileBackendRead | kFileBackendWrite, "!", "level 3!" },
    };
    for (const auto& w : writes) {
        // The save is written before the old backup is removed, which is harmless because the last
        // round has already parted the two. Linking them afterwards gives one file with two names
        // again.
        writeHostFile(gameData() + "save", "level 3");
        unlink((backup + "save").c_str());
        ASSERT_EQ(link((gameData() + "save").c_str(), (backup + "save").c_str()), 0);
        chmod((gameData() + "save").c_str(), 0640);
        EXPECT_EQ(readThrough(b, "/Data/com.example.a/save"), "level 3");
        FileStat st;
        ASSERT_EQ(b->stat("/Data/com.example.a/save", &st), 0);
        EXPECT_EQ(st.size, 7u);
        FileHandle* f = b->open("/Data/com.example.a/save", w.flags | kFileBackendGame);
        ASSERT_NE(f, nullptr) << w.flags << " " << strerror(errno);
        EXPECT_EQ(b->write(f, w.written, 1), 1);
        EXPECT_EQ(b->close(f), 0);
        // A write to a file with several names first gives the save a file of its own. For append,
        // the copy holds "level 3" and becomes "level 3!", while the backup keeps the old file and
        // the save's link count falls from 2 to 1.
        EXPECT_EQ(readHostFile(gameData() + "save"), w.after) << w.flags;
        EXPECT_EQ(readHostFile(backup + "save"), "level 3") << w.flags;
        EXPECT_EQ(linkCount(gameData() + "save"), 1u) << w.flags;
        struct stat hs;
        ASSERT_EQ(stat((gameData() + "save").c_str(), &hs), 0);
        EXPECT_EQ(hs.st_mode & 0777, 0640u) << "the new file keeps the old one's mode";
    }
    EXPECT_EQ(simfs_getOpenFileCount(), 0);
    // Nothing is left of the new files but the saves.
    std::vector<std::string> left;
    // Listed with dot names included, so a temporary copy left behind under a hidden name would
    // show up as well.
    void* d = b->opendir("/Data/com.example.a");
    char name[64];
    while (b->readdir(d, name, sizeof name, nullptr, 1) == 1)
        left.push_back(name);
    b->closedir(d);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{ "Permissions", "save", "tok" }));
    for (const char* secret : { "/Data/com.example.a/tok", "/Shared/grants", "/System/access_token" }) {
        for (int flags : { (int)kFileBackendRead, (int)kFileBackendWrite, (int)kFileBackendAppend }) {
            errno = 0;
            EXPECT_EQ(b->open(secret, flags), nullptr) << secret << " " << flags;
            EXPECT_EQ(errno, EACCES) << secret << " " << flags;
        }
        EXPECT_EQ(b->stat(secret, nullptr), -1) << secret;
        EXPECT_EQ(b->rename(secret, "/Shared/moved"), -1) << secret;
    }
    EXPECT_EQ(readHostFile(disk + "System/access_token"), "token");
    EXPECT_EQ(readHostFile(gameData() + "Permissions"), "grants");
    // Both names of the token are still there, so none of the refused calls moved it or split it
    // into a copy.
    EXPECT_EQ(linkCount(disk + "System/access_token"), 2u);
}

// What a host process may swap in between the walk of a path's folders and
// the operation on its last name: a hard link to the token, a link out, its
// folder replaced by a link out. No operation reaches the swapped-in file.
TEST_F(FileBackendOps, ASwapBetweenTheWalkAndTheCheckReachesNothingOutside)
{
    const FileBackend* b = simfs_posixBackend();
    writeHostFile(disk + "System/access_token", "token");
    // A swap gets its folders as arguments because a lambda that captures nothing is what converts
    // to a plain function pointer.
    struct Swap {
        const char* name;
        void (*run)(const std::string& top, const std::string& dir);
    };
    static const Swap swaps[] = {
        { "hard link to the token",
          [](const std::string& t, const std::string& dir) {
              unlink((dir + "save").c_str());
              link((t + "/Disk/System/access_token").c_str(), (dir + "save").c_str());
          } },
        { "link out",
          [](const std::string& t, const std::string& dir) {
              unlink((dir + "save").c_str());
              symlink((t + "/Outside/secret").c_str(), (dir + "save").c_str());
          } },
        { "folder replaced by a link out",
          [](const std::string& t, const std::string& dir) {
              // Drops the closing "/" from the folder's path, since the new link has to be created
              // under the bare name "d".
              std::string d = dir.substr(0, dir.size() - 1);
              rename(d.c_str(), (d + ".old").c_str());
              symlink((t + "/Outside").c_str(), d.c_str());
          } },
    };
    struct Hook {
        const Swap* swap = nullptr;
        std::string top, dir;
        int runs = 0;
    } hook;
    hook.top = top;
    hook.dir = gameData() + "d/";
    auto onWalk = [](const char* device, void* ud) {
        Hook* h = (Hook*)ud;
        // The swap is made on the first walk after runs is set to 0. Later walks, such as those
        // for /Shared/moved, are counted but change nothing more.
        if (h->swap != nullptr && h->runs++ == 0 && strstr(device, "/d/save") != nullptr)
            h->swap->run(h->top, h->dir);
    };
    // Negative, so these stand apart from the open flags and can share one loop with them. They
    // must be tested before any "flags &", because a negative number has many bits set.
    enum { kStat = -1, kMkdir = -2, kRemove = -3, kRename = -4 };
    for (const Swap& s : swaps) {
        for (int flags : { (int)kFileBackendRead, (int)kFileBackendWrite, (int)kFileBackendAppend, (int)kStat,
                           (int)kMkdir, (int)kRemove, (int)kRename }) {
            // Empties the game's folder from the deepest entry up. FTW_PHYS keeps it from
            // following links; without it, the folder link left by the last swap would lead the
            // removal into Outside.
            nftw((gameData()).c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
            mkdir(gameData().c_str(), 0777);
            mkdir((gameData() + "d").c_str(), 0777);
            writeHostFile(gameData() + "d/save", "own save");
            hook.swap = &s;
            hook.runs = 0;
            simfs_setWalkHook(onWalk, &hook);
            std::string got;
            if (flags == kStat) {
                FileStat st;
                // The size tells which file was reached: 8 for "own save", 5 for "token" and 7 for
                // "outside".
                if (b->stat("/Data/com.example.a/d/save", &st) == 0)
                    got = std::to_string(st.size);
            } else if (flags == kMkdir) {
                b->mkdir("/Data/com.example.a/d/save");
            } else if (flags == kRemove) {
                b->remove("/Data/com.example.a/d/save");
            } else if (flags == kRename) {
                // A rename may carry the swapped-in entry along, so what counts is whether its
                // content can be read under the new name. The moved entry is then removed for the
                // next round.
                b->rename("/Data/com.example.a/d/save", "/Shared/moved");
                if (b->stat("/Shared/moved", nullptr) == 0)
                    got = readThrough(b, "/Shared/moved");
                b->remove("/Shared/moved");
            } else if (FileHandle* f = b->open("/Data/com.example.a/d/save", flags)) {
                char buf[64];
                int n = (flags & kFileBackendRead) ? b->read(f, buf, sizeof buf) : 0;
                if (flags != kFileBackendRead)
                    b->write(f, "pwned", 5);
                got = n > 0 ? std::string(buf, (size_t)n) : "";
                b->close(f);
            }
            simfs_setWalkHook(nullptr, nullptr);
            EXPECT_EQ(hook.runs > 0, true) << s.name;
            // An operation may fail, or may still work on the file it found before the swap.
            // Either is accepted, as long as nothing from the token or the outside file comes
            // back.
            EXPECT_TRUE(got == "" || got == "own save" || got == "8") << s.name << " " << flags << ": " << got;
            EXPECT_EQ(readHostFile(disk + "System/access_token"), "token") << s.name << " " << flags;
            // At least 1, not exactly 1: the first swap adds a second name to the token, and that
            // name may still exist here.
            EXPECT_GE(linkCount(disk + "System/access_token"), 1u) << s.name << " " << flags;
            EXPECT_EQ(readHostFile(top + "/Outside/secret"), "outside") << s.name << " " << flags;
            // With the folder replaced by a link, "d/save" would lead to this path, so a file or
            // folder created through it would appear here.
            EXPECT_FALSE(hostExists(top + "/Outside/save")) << s.name << " " << flags;
        }
    }
    EXPECT_EQ(simfs_getOpenFileCount(), 0);
}

// The fault loop's counter: the Nth of the counted operations fails with
// EIO, the others go on, and a failed close still closes.
TEST_F(FileBackendOps, TheNthOperationFailsWithAnIOError)
{
    const FileBackend* b = simfs_posixBackend();
    writeHostFile(disk + "Shared/a", "abc");
    // open, read, write (fails: read only), rename, close
    auto run = [&](int64_t n) {
        simfs_failOperation(n, 0);
        std::string trace;
        FileHandle* f = b->open("/Shared/a", kFileBackendRead);
        trace += f != nullptr ? "o" : "O";
        char c;
        if (f != nullptr) {
            trace += b->read(f, &c, 1) == 1 ? "r" : "R";
            // The write fails in every run because the handle is read only, so "W" stands for the
            // injected EIO and "w" for the ordinary refusal.
            trace += b->write(f, "x", 1) == -1 && errno == EIO ? "W" : "w";
        }
        trace += b->rename("/Shared/a", "/Shared/b") == 0 ? "n" : "N";
        // Moves the file back for the next run and is itself the fifth counted operation, which
        // makes close the sixth. After a failed first rename there is no b to move and a is still
        // in place.
        b->rename("/Shared/b", "/Shared/a");
        if (f != nullptr)
            trace += b->close(f) == 0 ? "c" : "C";
        trace += simfs_operationFailed() ? "!" : "";
        // Switches the counter off, so what follows this run is not made to fail.
        simfs_failOperation(0, 0);
        return trace;
    };
    // Without a handle, read, write and close are skipped, so the trace holds just the failed open
    // and the rename.
    EXPECT_EQ(run(1), "On!");
    EXPECT_EQ(run(2), "oRwnc!");
    EXPECT_EQ(run(3), "orWnc!");
    EXPECT_EQ(run(4), "orwNc!");
    EXPECT_EQ(run(6), "orwnC!");
    // There are six counted operations, so the seventh is never reached: nothing fails and the "!"
    // is missing.
    EXPECT_EQ(run(7), "orwnc");
    EXPECT_EQ(simfs_getOpenFileCount(), 0);
    EXPECT_EQ(readHostFile(disk + "Shared/a"), "abc");
}
