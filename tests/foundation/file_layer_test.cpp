// The sandboxed game file layer over a temporary disk: data directory
// first, copy-on-write of bundle files, "Permissions", merged listings,
// errno texts.
#include <string.h>

#include <algorithm>

#include "file_test_support.h"
#include "foundation/sdk_version.h"

using namespace filetest;

namespace {

using FileLayer = TempDisk;

// Reads in chunks of 100 bytes until vx_fileRead returns 0 or less, so a read error ends the text
// just as the end of the file does. The caller still owns the handle and closes it.
std::string readAll(FileHandle* f)
{
    std::string s;
    char buf[100];
    int n;
    while ((n = vx_fileRead(f, buf, sizeof buf)) > 0)
        s.append(buf, (size_t)n);
    return s;
}

TEST_F(FileLayer, WritesLandInTheDataDirectoryAndReadBackFirst)
{
    // The two copies hold different bytes, so each read below shows which one was opened.
    writeHostFile(disk + "Games/A.vxx/save.json", "bundle");
    FileHandle* f = vx_fileOpen("save.json", kFileWrite);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vx_fileWrite(f, "data", 4), 4);
    EXPECT_EQ(vx_fileClose(f), 0);
    EXPECT_EQ(readHostFile(gameData() + "save.json"), "data");
    EXPECT_EQ(readHostFile(disk + "Games/A.vxx/save.json"), "bundle");
    f = vx_fileOpen("save.json", kFileReadBundle | kFileReadData);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "data");
    vx_fileClose(f);
    // The bundle flag alone passes over the data copy, although one now exists.
    f = vx_fileOpen("save.json", kFileReadBundle);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "bundle");
    vx_fileClose(f);
    // A mode of 0 is accepted too, and finds the data copy before the bundle's.
    f = vx_fileOpen("save.json", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "data");
    vx_fileClose(f);
    // A refused mode returns null, and errno is read straight after it, before another call can
    // change it.
    EXPECT_EQ(vx_fileOpen("save.json", 0x10), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileLayer, AppendCopiesTheBundleFileFirst)
{
    // Only the bundle gets a levels folder here. The data side has none, so the open below has to
    // make it before it can copy the file.
    mkdir((disk + "Games/A.vxx/levels").c_str(), 0777);
    writeHostFile(disk + "Games/A.vxx/levels/level1.json", "old");
    // With both flags set, append wins: the result is "old+new", where a plain write would have
    // left just "+new".
    FileHandle* f = vx_fileOpen("levels/level1.json", kFileAppend | kFileWrite);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vx_fileWrite(f, "+new", 4), 4);
    vx_fileClose(f);
    EXPECT_EQ(readHostFile(gameData() + "levels/level1.json"), "old+new");
    EXPECT_EQ(readHostFile(disk + "Games/A.vxx/levels/level1.json"), "old");
}

TEST_F(FileLayer, FailedCopyOnWriteRemovesThePartialCopyAndFails)
{
    // A folder in the bundle stands for a file whose reading fails half-way.
    mkdir((disk + "Games/A.vxx/notafile").c_str(), 0777);
    // Cleared first, so that a nonzero value afterwards can only come from the failed open.
    errno = 0;
    EXPECT_EQ(vx_fileOpen("notafile", kFileAppend), nullptr);
    EXPECT_NE(errno, 0);
    // Data copies are read before bundle files, so a partial copy left behind would hide the
    // bundle's entry from later reads.
    EXPECT_FALSE(hostExists(gameData() + "notafile"));
    // SetUp resets this count, so zero means the failed copy closed whatever it had opened.
    EXPECT_EQ(simfs_getOpenFileCount(), 0);
}

TEST_F(FileLayer, PermissionsIsStoredUnderAnotherName)
{
    // Different spellings of one top-level name. No folder "a" is made in this test, yet
    // "a/../Permissions" must work, so the path is resolved as text and not by walking the disk.
    const char* replaced[] = { "Permissions", "./././Permissions", "//Permissions", "a/../Permissions",
                               "/./Permissions" };
    for (const char* p : replaced) {
        FileHandle* f = vx_fileOpen(p, kFileWrite);
        ASSERT_NE(f, nullptr) << p;
        vx_fileWrite(f, "mine", 4);
        vx_fileClose(f);
        EXPECT_FALSE(hostExists(gameData() + "Permissions")) << p;
        EXPECT_EQ(readHostFile(gameData() + "Persimmons"), "mine") << p;
        // Removed after each round, so that the next spelling cannot pass on bytes left by the one
        // before.
        remove((gameData() + "Persimmons").c_str());
    }
    // Just the top-level name is replaced: the same name inside a folder is an ordinary file and
    // keeps its name.
    ASSERT_EQ(vx_fileMkdir("sub"), 0);
    FileHandle* f = vx_fileOpen("sub/Permissions", kFileWrite);
    ASSERT_NE(f, nullptr);
    vx_fileClose(f);
    EXPECT_TRUE(hostExists(gameData() + "sub/Permissions"));
    // The grants file itself is never read by the game.
    writeHostFile(gameData() + "Permissions", "grants");
    // The name shows only once "./sub/.." is resolved, so a check of the raw text would miss it.
    // Persimmons was removed in the loop, so a read sent to that name finds nothing either.
    f = vx_fileOpen("./sub/../Permissions", kFileReadData);
    EXPECT_EQ(f, nullptr);
}

TEST_F(FileLayer, ListingMergesBundleAndDataInByteOrder)
{
    mkdir((disk + "Games/A.vxx/images").c_str(), 0777);
    // a.vxi is written to both folders, and the merged list must name it once.
    writeHostFile(disk + "Games/A.vxx/images/a.vxi", "1");
    mkdir(gameData().c_str(), 0777);
    mkdir((gameData() + "images").c_str(), 0777);
    writeHostFile(gameData() + "images/a.vxi", "2");
    mkdir((gameData() + "images/b").c_str(), 0777);
    writeHostFile(gameData() + "images/.h", "3");
    std::vector<std::string> names;
    // The lambda captures nothing, so it converts to a plain function pointer; the vector reaches
    // it through ud.
    auto cb = [](const char* name, void* ud) { ((std::vector<std::string>*)ud)->push_back(name); };
    vx_gameSDKVersion = 20000;
    EXPECT_EQ(vx_fileListFiles("images", cb, &names, 0), 0);
    // With 0 as the last argument, a game of this SDK version does not see ".h". Folders are told
    // apart from files by a trailing slash, as in "b/".
    EXPECT_EQ(names, (std::vector<std::string>{ "a.vxi", "b/" }));
    names.clear();
    // Older games always see hidden names.
    vx_gameSDKVersion = 11000;
    // The slashes around the name make no difference to the folder found. ".h" comes first because
    // '.' is 0x2E and 'a' is 0x61.
    EXPECT_EQ(vx_fileListFiles("/images/", cb, &names, 0), 0);
    EXPECT_EQ(names, (std::vector<std::string>{ ".h", "a.vxi", "b/" }));
    // This is a global that TearDown does not touch, so it is set back here before other tests
    // run.
    vx_gameSDKVersion = 0;
    EXPECT_EQ(vx_fileListFiles("missing", cb, &names, 0), -1);
    EXPECT_EQ(vx_fileListFiles(nullptr, cb, &names, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileLayer, ErrorTexts)
{
    EXPECT_EQ(vx_fileOpen("missing", kFileReadBundle | kFileReadData), nullptr);
    EXPECT_STREQ(vx_fileGetLastErrorText(), "No such file");
    // Asking for the text also clears the error, so a second call has nothing left to report.
    EXPECT_STREQ(vx_fileGetLastErrorText(), "No error");
    FileHandle* f = vx_fileOpen("t", kFileWrite);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vx_fileTruncate(f, -1), -1);
    EXPECT_STREQ(vx_fileGetLastErrorText(), "Invalid argument");
    vx_fileClose(f);
    struct {
        int e;
        const char* text;
    } table[] = { { EPERM, "Operation not permitted" }, { EIO, "I/O error" },  { EACCES, "Permission denied" },
                  { EEXIST, "File exists" },           { ENFILE, "Too many open files" },
                  { EMFILE, "Too many open files" },   { ENOSPC, "Device out of space" },
                  { EISDIR, "Is a directory" },        { ENAMETOOLONG, "File name too long" },
                  { 9999, "Unknown error, errno=9999" } };
    // Setting errno by hand tests the table of texts alone, without having to provoke each failure
    // on a real disk.
    for (auto& row : table) {
        errno = row.e;
        EXPECT_STREQ(vx_fileGetLastErrorText(), row.text);
        EXPECT_EQ(errno, 0);
    }
    // A name longer than the device allows says so.
    EXPECT_EQ(vx_fileOpen(std::string(255, 'n').c_str(), kFileWrite), nullptr);
    // The 255 characters come after the 20 of "/Data/com.example.a/", which makes 275 and is over
    // the 255 a device path may have.
    EXPECT_STREQ(vx_fileGetLastErrorText(), "File name too long");
    EXPECT_EQ(vx_fileClose(nullptr), -1);
    EXPECT_EQ(vx_fileRead(nullptr, nullptr, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    // There is no result to check; the test passes if the call returns.
    vx_fileUngetc(nullptr, 1);
}

TEST_F(FileLayer, NoBackendFailsWithInvalidArgument)
{
    vx_fileSetBackend(nullptr);
    errno = 0;
    EXPECT_EQ(vx_fileOpen("x", kFileWrite), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vx_fileStat("x", nullptr), -1);
    EXPECT_EQ(vx_fileMkdir("x"), -1);
    // The backend is shared by all tests in the process, so it is put back before TearDown runs.
    vx_fileSetBackend(simfs_posixBackend());
}

TEST_F(FileLayer, SystemGameReachesAbsolutePathsUnchanged)
{
    // The "/System/" prefix makes testIsSystemGame return 1. The data directory is then
    // /System/Data/, whatever the bundle ID says.
    runGame("/System/Settings.vxx", "com.vantorix.settings");
    EXPECT_STREQ(vx_fileGetDataDirectory(), "/System/Data/");
    // SetUp makes System but not System/Data, so the folder must come from the file layer itself.
    EXPECT_TRUE(hostExists(disk + "System/Data"));
    writeHostFile(disk + "System/Data/global.settings", "{}");
    FileHandle* f = vx_fileOpen("/System/Data/global.settings", kFileReadBundle | kFileReadData);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "{}");
    vx_fileClose(f);
    // Only system games write the device's access token.
    f = vx_fileOpen("/System/access_token", kFileWrite);
    ASSERT_NE(f, nullptr);
    vx_fileWrite(f, "t", 1);
    vx_fileClose(f);
    struct stat st;
    ASSERT_EQ(stat((disk + "System/access_token").c_str(), &st), 0);
    // The mask drops the file type bits. 0600 lets the owner alone read and write the token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileLayer, StatSizeAndDates)
{
    writeHostFile(disk + "Games/A.vxx/b.txt", "12345");
    FileStat st;
    ASSERT_EQ(vx_fileStat("b.txt", &st), 0);
    EXPECT_EQ(st.size, 5u);
    EXPECT_EQ(vx_fileGetSize("b.txt"), 5);
    // A missing file gives -1, which keeps it apart from an empty one of size 0.
    EXPECT_EQ(vx_fileGetSize("none"), -1);
    int y = 0, mo = 0, d = 0;
    // Success is 1 here, not 0 as in vx_fileStat, and parts the caller does not want may be null.
    EXPECT_EQ(vx_fileStatDateTime("b.txt", &y, &mo, &d, nullptr, nullptr, nullptr), 1);
    EXPECT_GE(y, 2020);
    EXPECT_GT(vx_fileModificationTime("b.txt"), 0u);
    // Times are unsigned, so a missing file is reported as 0 and not as -1.
    EXPECT_EQ(vx_fileModificationTime("none"), 0u);
    EXPECT_EQ(vx_fileStat(nullptr, &st), -1);
}

TEST_F(FileLayer, MkdirDeleteRename)
{
    EXPECT_EQ(vx_fileMkdir("a/b/c"), 0);
    EXPECT_TRUE(hostExists(gameData() + "a/b/c"));
    // The last part of the path is taken as a file name: x and x/y are made, file.txt is not.
    EXPECT_EQ(vx_fileMkdirForFile("x/y/file.txt"), 0);
    EXPECT_TRUE(hostExists(gameData() + "x/y"));
    EXPECT_FALSE(hostExists(gameData() + "x/y/file.txt"));
    // With no folder in the path there is nothing to make, and that counts as success.
    EXPECT_EQ(vx_fileMkdirForFile("plain"), 0);
    EXPECT_EQ(vx_fileMkdirSingle("single"), 0);
    EXPECT_TRUE(hostExists(gameData() + "single"));
    EXPECT_EQ(vx_fileMkdirRaw("/Shared/r/s/"), 0);
    EXPECT_TRUE(hostExists(disk + "Shared/r/s"));

    writeHostFile(gameData() + "a/b/c/f", "1");
    // A recursive delete has to take hidden names as well, or "a" would not be empty when its own
    // turn comes.
    writeHostFile(gameData() + "a/.hidden", "1");
    EXPECT_EQ(vx_fileDelete("a", 0), -1); // not empty
    EXPECT_EQ(vx_fileDelete("a", kFileDeleteRecursive), 0);
    EXPECT_FALSE(hostExists(gameData() + "a"));
    EXPECT_EQ(vx_fileDelete("a", kFileDeleteRecursive), -1);

    writeHostFile(gameData() + "old", "o");
    // The folder x is there from the vx_fileMkdirForFile call above.
    EXPECT_EQ(vx_fileRename("old", "x/new"), 0);
    EXPECT_EQ(readHostFile(gameData() + "x/new"), "o");
    EXPECT_EQ(vx_fileRename("x/new", "/Shared/new"), 0);
    EXPECT_TRUE(hostExists(disk + "Shared/new"));

    EXPECT_EQ(vx_fileDelete("/Shared/r", kFileDeleteRecursive), 0);
    EXPECT_FALSE(hostExists(disk + "Shared/r"));
    EXPECT_EQ(vx_fileDelete("/Shared/new", kFileDeleteRaw), 0);
}

TEST_F(FileLayer, RecursiveDeleteRemovesLinksNotTheirTargets)
{
    mkdir((gameData()).c_str(), 0777);
    mkdir((gameData() + "d").c_str(), 0777);
    writeHostFile(gameData() + "d/f", "1");
    ASSERT_EQ(symlink((top + "/Outside").c_str(), (gameData() + "d/out").c_str()), 0);
    // The link is removed as a link, never followed: the outside folder
    // keeps its file.
    EXPECT_EQ(vx_fileDelete("d", kFileDeleteRecursive), 0);
    EXPECT_EQ(readHostFile(top + "/Outside/secret"), "outside");
    EXPECT_FALSE(hostExists(gameData() + "d"));
    // A link that stays inside is removed as a link.
    mkdir((gameData() + "e").c_str(), 0777);
    mkdir((gameData() + "target").c_str(), 0777);
    writeHostFile(gameData() + "target/t", "1");
    // The target is resolved from the link's own folder, e, so it names the folder target beside
    // it.
    ASSERT_EQ(symlink("../target", (gameData() + "e/in").c_str()), 0);
    EXPECT_EQ(vx_fileDelete("e", kFileDeleteRecursive), 0);
    EXPECT_EQ(readHostFile(gameData() + "target/t"), "1");
}

TEST_F(FileLayer, RecursiveDeleteWithNamesThatDoNotFitFails)
{
    // The data path is "/Data/com.example.a/" (20 characters): a folder of
    // 200 and a name of 40 characters under it do not fit in 255.
    std::string dir(200, 'd');
    std::string name(40, 'n');
    mkdir(gameData().c_str(), 0777);
    mkdir((gameData() + dir).c_str(), 0777);
    writeHostFile(gameData() + dir + "/" + name, "keep");
    // This shorter path does fit, at 20 + 200 + 1 + 20 = 241 characters, while the one above needs
    // 261. The folder so holds one name of each kind.
    writeHostFile(gameData() + dir + "/" + name.substr(0, 20), "cut");
    EXPECT_EQ(vx_fileDelete(dir.c_str(), kFileDeleteRecursive), -1);
    EXPECT_EQ(readHostFile(gameData() + dir + "/" + name), "keep");
    EXPECT_TRUE(hostExists(gameData() + dir));
}

TEST_F(FileLayer, RawDeleteOfAPathThatDoesNotFitFailsInsteadOfCutting)
{
    // Cut to 255 characters, the path would name its parent folder.
    std::string parent = "/Shared/" + std::string(247, 'p');
    ASSERT_EQ(parent.size(), 255u);
    // disk ends in a slash, so the leading one of the device path is dropped.
    mkdir((disk + parent.substr(1)).c_str(), 0777);
    mkdir((disk + parent.substr(1) + "/sub").c_str(), 0777);
    writeHostFile(disk + parent.substr(1) + "/sibling", "keep");
    std::string full = parent + "/sub";
    errno = 0;
    EXPECT_EQ(vx_fileDelete(full.c_str(), kFileDeleteRecursive | kFileDeleteRaw), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(readHostFile(disk + parent.substr(1) + "/sibling"), "keep");
}

TEST_F(FileLayer, ScoresDirectoryAndDirectoryHandles)
{
    mkdir((disk + "Scores/board").c_str(), 0777);
    writeHostFile(disk + "Scores/board/s1", "1");
    void* d = vx_fileOpenScoresDir("board");
    ASSERT_NE(d, nullptr);
    char name[32];
    // A return of 1 means an entry was read; the stat output may be null.
    EXPECT_EQ(vx_fileReadDir(d, name, sizeof name, nullptr, 0), 1);
    EXPECT_STREQ(name, "s1");
    EXPECT_EQ(vx_fileCloseDir(d), 0);
    d = vx_fileOpenScoresDir(nullptr);
    ASSERT_NE(d, nullptr);
    vx_fileCloseDir(d);
    EXPECT_EQ(vx_fileOpenScoresDir("../Data"), nullptr);
    EXPECT_EQ(vx_fileReadDir(nullptr, name, 4, nullptr, 0), -1);

    writeHostFile(disk + "Games/A.vxx/inbundle", "1");
    d = vx_fileOpenDir("/");
    ASSERT_NE(d, nullptr);
    // inbundle is the one file this test puts at the top of the bundle, and the data folder adds
    // none, so it must be the first entry.
    EXPECT_EQ(vx_fileReadDir(d, name, sizeof name, nullptr, 0), 1);
    EXPECT_STREQ(name, "inbundle");
    vx_fileCloseDir(d);
}

TEST_F(FileLayer, BundleIdsMustBeReverseDomainNames)
{
    struct {
        const char* id;
        const char* dir;
    } cases[] = {
        { "com.example.game", "/Data/com.example.game/" },
        { "single_label-1", "/Data/single_label-1/" },
        { "..", "" },
        { ".", "" },
        { "com/../..", "" },
        { "com..x", "" },
        { ".com.x", "" },
        { "com.x.", "" },
        { "com.x/y", "" },
        { "com.\xff", "" },
        { "", "" },
    };
    // The good ids come first, so a refused one has a directory to clear: keeping the last good
    // one would let a game write into another game's folder.
    for (auto& c : cases) {
        vx_fileSetDataDirectory(c.id);
        EXPECT_STREQ(vx_fileGetDataDirectory(), c.dir) << c.id;
    }
    // "/Data/" and the closing slash add 7 characters to the 249, which makes 256, one over the
    // limit of 255.
    std::string tooLong(249, 'a');
    vx_fileSetDataDirectory(tooLong.c_str());
    EXPECT_STREQ(vx_fileGetDataDirectory(), "");
    // Without a data directory nothing is written anywhere.
    errno = 0;
    EXPECT_EQ(vx_fileOpen("save", kFileWrite), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(hostExists(disk + "save"));
    EXPECT_FALSE(hostExists(disk + "Games/A.vxx/save"));
}

TEST_F(FileLayer, BundleOutsideTheDiskCannotNameSystemFolders)
{
    std::string bundle = top + "/Elsewhere.vxx";
    mkdir(bundle.c_str(), 0777);
    writeHostFile(bundle + "/main", "m");
    writeHostFile(disk + "System/access_token", "token");
    // The bundle itself becomes the game root, so the device path "/" given to runGame stands for
    // the bundle folder.
    simfs_setGameRoot(bundle.c_str());
    runGame("/", "com.example.a");
    // Changes only what testGamePath reports; the bundle path set by runGame stays "/".
    gamePathText() = "/Games/Elsewhere"; // not a system game
    FileHandle* f = vx_fileOpen("main", kFileReadBundle);
    ASSERT_NE(f, nullptr);
    vx_fileClose(f);
    // Joined to the bundle path "/", these relative names read like the device's own top folders,
    // for example "/System/access_token", and must not be taken for them.
    for (const char* p : { "System/access_token", "Data/com.other/x", "Games/B.vxx/x", "Shared/../System/access_token" })
        EXPECT_EQ(vx_fileOpen(p, kFileReadBundle), nullptr) << p;
    // TearDown does not reset the game root, so the test does it.
    simfs_setGameRoot(disk.c_str());
}

} // namespace
