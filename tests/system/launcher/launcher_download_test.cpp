// Game downloads and installation over a transport double that serves a
// zip archive from another thread: an archive made by the zip tool
// installs (hidden files left out), hostile archives are refused without
// writing outside the unpack folder or touching the games folder, only https
// is fetched, a cancel during the transfer or the unpacking wins cleanly
// over a late answer, and a download started "now" replaces the running one.
#include "launcher_test_support.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "system/launcher/launcher_download.h"

namespace {

using lt::hostExists;
using lt::readHost;
using lt::writeHost;
using lt::ZipEntry;

// The transport double: copies the archive into the download file on its
// own thread and answers 200, or holds the answer until the test fires it.
struct Transport {
    std::string archive;  // host path of the archive served
    // Prefix that turns the device path handed to start() into a host path: "/tmp/g.zip" is
    // written to diskRoot + "/tmp/g.zip".
    std::string diskRoot;
    // While false, start() answers 200 by itself. When true, the download stays running until the
    // test calls fire() or the saved callback.
    bool hold = false;
    int calls = 0;
    std::string host, path, file;
    // Overwritten by each start(), like the fields around it. A test that wants to answer an
    // earlier transfer has to copy done and userdata before the next one starts.
    gameDownload_TransferDone done = nullptr;
    void* userdata = nullptr;
    // A std::thread that is still joinable may be neither assigned to nor destroyed, or the
    // program terminates. So fire() joins before it starts a new one, and TearDown() joins before
    // the fixture goes.
    std::thread worker;
    // Only records that cancel() was called. A worker that is already copying carries on and still
    // answers, which is the late answer the tests need.
    std::atomic<bool> cancelled{false};

    // The transport's functions are plain function pointers with no argument for the double, so
    // they find it through this static pointer. It is returned by reference so that SetUp() can
    // set it and TearDown() can clear it.
    static Transport*& current()
    {
        static Transport* t = nullptr;
        return t;
    }
    // Stores copies of the arguments before it answers, because fire() reads file, done and
    // userdata. Host, path and file are kept as std::string and so outlive the caller's buffers.
    static int start(const char* host, const char* path, const char* deviceFile, gameDownload_TransferDone done,
                     void* userdata)
    {
        Transport* t = current();
        t->calls++;
        t->host = host;
        t->path = path;
        t->file = deviceFile;
        t->done = done;
        t->userdata = userdata;
        if (!t->hold) t->fire(200);
        return 0;
    }
    static void cancel(void) { current()->cancelled = true; }
    static int progress(int* total)
    {
        *total = 0;
        return 0;
    }
    // Answers the transfer started last. The members are copied to locals first, so the lambda
    // captures values and not this; a later start() can then overwrite the members while the
    // worker runs.
    void fire(int status)
    {
        join();
        std::string copyTo = diskRoot + file;
        std::string from = archive;
        gameDownload_TransferDone d = done;
        void* u = userdata;
        worker = std::thread([=] {
            // The whole file is written before the callback runs, so the receiver finds it
            // complete. The status is passed on as given, and the first argument is the number of
            // bytes read.
            std::string bytes = readHost(from);
            writeHost(copyTo, bytes);
            d((int)bytes.size(), status, u);
        });
    }
    // The joinable() test allows repeated calls, and calls before the first transfer; join() on a
    // thread that isn't joinable would throw.
    void join()
    {
        if (worker.joinable()) worker.join();
    }
};

class LauncherDownloadThreads : public lt::Library {
protected:
    void SetUp() override
    {
        // The base class comes first, since diskRoot() is taken from the rt it provides. The
        // double is installed before load(), so a transfer begun from there on reaches it.
        lt::Library::SetUp();
        transport.diskRoot = rt->diskRoot();
        Transport::current() = &transport;
        GameDownloadTransport t = {Transport::start, Transport::cancel, Transport::progress};
        gameDownload_setTransport(&t);
        load();
        purchased = gameList_getGroup("Purchased", kGroupPurchased, 1);
    }
    void TearDown() override
    {
        // The order matters: the worker must have answered before frames run to apply its result,
        // and both must be over before the double is taken away. The base class, which the frames
        // depend on, goes last.
        transport.join();
        settle(5);
        gameDownload_setTransport(nullptr);
        Transport::current() = nullptr;
        lt::Library::TearDown();
    }
    // Makes a record that is offered for download but not installed, and puts it in the Purchased
    // group. The title also makes the bundle id: "Fresh" gives "com.ormel.Fresh".
    LauncherGame* catalogEntry(const char* title, const char* url)
    {
        LauncherGame* g = LauncherGame_new();
        LauncherGame_getUUID(g);
        LauncherGame_setTitle(g, title, -1);
        LauncherGame_setBundleID(g, (std::string("com.ormel.") + title).c_str(), -1);
        LauncherGame_setDownloadURL(g, url, -1);
        // Until an install the path names the group's folder and no bundle, so a refused download
        // is expected to leave "/Games/Purchased/" there.
        LauncherGame_setFolderPath(g, purchased);
        g->installedState = kGameNotInstalled;
        g->downloadState = kDownloadAvailable;
        g->loaded = 1;
        GameGroup_insertGame(g, purchased, 0, 1);
        return g;
    }
    // Frames until the queue of downloads has run dry (the transfer thread
    // has answered and its result was applied).
    void waitForDownloads()
    {
        // A finished thread stays joinable until it is joined, so the loop also sleeps 1 ms per
        // frame while the archive is unpacked after the transfer. The limit of 2000 rounds lets a
        // stuck download end in failed checks and not in a hang.
        for (int i = 0; i < 2000 && (gameList_getCurrentDownload() != nullptr || transport.worker.joinable()); ++i) {
            rt->runFrames(1);
            if (transport.worker.joinable() && gameList_getCurrentDownload() != nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Joining here makes joinable() false, which is what ends the loop once no download is
            // current.
            if (gameList_getCurrentDownload() == nullptr) transport.join();
        }
        settle(3);
    }
    // The tests judge a download by the record and the files, so the result passed to the callback
    // is ignored.
    static void noResult(int) {}

    Transport transport;
    GameGroup* purchased = nullptr;
};

TEST_F(LauncherDownloadThreads, AZipMadeByTheZipToolInstalls)
{
    std::string work = rt->temp().mkdirs("work/Game.vxx");
    writeHost(work + "/vxxinfo", "name=Fresh Game\nbundleID=com.ormel.fresh\nversion=2.0\n");
    writeHost(work + "/main.vxz", std::string(5000, 'x'));
    writeHost(work + "/.hidden", "h");
    writeHost(rt->temp().path() + "/work/__MACOSX/Game.vxx/._main.vxz", "junk");
    std::string archive = rt->temp().path() + "/game.zip";
    // Run from inside "work" so that the entry names begin with "Game.vxx/". The quotes keep a
    // temporary path with spaces in one piece.
    std::string command = "cd '" + rt->temp().path() + "/work' && zip -qr '" + archive + "' Game.vxx __MACOSX";
    ASSERT_EQ(system(command.c_str()), 0);
    transport.archive = archive;

    LauncherGame* g = catalogEntry("Fresh", "https://games.example.invalid/a/b/game.zip");
    gameList_downloadGame(g, noResult, 1);
    waitForDownloads();

    // The URL is split after the scheme at the first slash. The download file takes its name from
    // the path with slashes turned into underscores: "/a/b/game.zip" becomes "a_b_game.zip".
    EXPECT_EQ(transport.host, "games.example.invalid");
    EXPECT_EQ(transport.path, "/a/b/game.zip");
    EXPECT_EQ(transport.file, "/tmp/a_b_game.zip");
    EXPECT_STREQ(g->path, "/Games/Purchased/Game.vxx");
    EXPECT_EQ(readHost(disk("/Games/Purchased/Game.vxx/main.vxz")).size(), 5000u);
    EXPECT_FALSE(hostExists(disk("/Games/Purchased/Game.vxx/.hidden")));
    EXPECT_FALSE(hostExists(disk("/Games/Purchased/__MACOSX")));
    EXPECT_EQ(g->installedState, kGameInstalledNew);
    EXPECT_EQ(g->downloadState, kDownloadNone);
    EXPECT_STREQ(g->title, "Fresh Game") << "details come from the installed info file";
    EXPECT_FALSE(hostExists(disk("/tmp/a_b_game.zip"))) << "the download file is deleted";
    EXPECT_FALSE(hostExists(disk("/tmp/unzip/Game.vxx")));
    // The installed files hold 53 + 5000 bytes, and the two left out, .hidden and ._main.vxz, add
    // 1 + 4. The checks are therefore bounds and not exact sums.
    int done = 0, total = 0;
    gameList_getUnzipProgress(&done, &total);
    EXPECT_GE(done, 5000);
    EXPECT_GE(total, done) << "the total counts the left-out entries too";

    // An update replaces the old bundle.
    writeHost(work + "/main.vxz", std::string(7000, 'y'));
    // zip adds to an archive that already exists, so the old one is removed to get a fresh one.
    lt::fs::remove(archive);
    ASSERT_EQ(system(command.c_str()), 0);
    // The install left the state at kDownloadNone; the game is offered again before it is
    // requested a second time.
    LauncherGame_setDownloadState(g, kDownloadAvailable, 0);
    gameList_downloadGame(g, noResult, 1);
    waitForDownloads();
    EXPECT_EQ(readHost(disk("/Games/Purchased/Game.vxx/main.vxz")).size(), 7000u);
    EXPECT_EQ(transport.calls, 2);
}

// Four of the cases open with a valid "Game.vxx/" entry, so the refusal has to come from a later
// entry and must also leave no half-made bundle behind. From "/tmp/unzip", the name
// "Game.vxx/../../../Games/escape" would climb to "/Games/escape", which is looked for below.
TEST_F(LauncherDownloadThreads, HostileArchivesAreRefused)
{
    struct Case {
        const char* what;
        // The third field of an entry marks a symbolic link whose data is its target. Here the
        // link points to "/", and the next entry tries to write through it.
        std::vector<ZipEntry> entries;
    } cases[] = {
        {"absolute name", {{"Game.vxx/", ""}, {"/tmp/outside-escape", "x"}}},
        {"dot dot", {{"Game.vxx/", ""}, {"Game.vxx/../../../Games/escape", "x"}}},
        {"backslashes", {{"Game.vxx/", ""}, {"Game.vxx\\..\\..\\escape", "x"}}},
        {"a link", {{"Game.vxx/", ""}, {"Game.vxx/link", "/", true}, {"Game.vxx/link/escape", "x"}}},
        {"first entry without a folder", {{"loose", "x"}, {"Game.vxx/main.vxz", "x"}}},
        {"top folder that is no bundle", {{"Purchased/", ""}, {"Purchased/x", "x"}}},
        {"top folder that is dot dot", {{"../", ""}, {"../x.vxx/x", "x"}}},
    };
    bundle("/Games/Purchased/Neighbour.vxx", "name=Neighbour\n");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string archive = rt->temp().path() + "/hostile" + std::to_string(n++) + ".zip";
        lt::writeZip(archive, c.entries);
        // Unpacked alone: nothing is written outside the destination.
        std::string dest = rt->temp().mkdirs("unpack" + std::to_string(n));
        char top[256];
        EXPECT_EQ(gameDownload_unzip(archive.c_str(), dest.c_str(), top, nullptr, nullptr, nullptr), 0);
        EXPECT_TRUE(lt::fs::is_empty(dest));
        // Through a download: refused, and the games folder stays as it was.
        transport.archive = archive;
        purchased = gameList_getGroup("Purchased", kGroupPurchased, 1);  // gone with its last game
        LauncherGame* g = catalogEntry("Hostile", "https://games.example.invalid/hostile.zip");
        gameList_downloadGame(g, noResult, 1);
        waitForDownloads();
        EXPECT_EQ(g->downloadState, kDownloadFailed);
        EXPECT_EQ(g->installedState, kGameNotInstalled);
        EXPECT_STREQ(g->path, "/Games/Purchased/");
        EXPECT_TRUE(hostExists(disk("/Games/Purchased/Neighbour.vxx/vxxinfo")));
        EXPECT_FALSE(hostExists(disk("/Games/escape")));
        // Looked up without disk(), because an absolute entry name taken literally would land on
        // the host's own file system.
        EXPECT_FALSE(hostExists("/tmp/outside-escape"));
        EXPECT_FALSE(hostExists(disk("/escape")));
        // Taken out so that each round has a single "Hostile" record. The index is looked up
        // afresh, since the position in the group isn't fixed here.
        GameGroup_removeGameAt(purchased, PointerArray_indexOf(&purchased->games, g));
        settle(2);
    }
}

TEST_F(LauncherDownloadThreads, OnlyHttpsIsFetchedAndOnlyIntoAGamesFolder)
{
    LauncherGame* plain = catalogEntry("Plain", "http://games.example.invalid/plain.zip");
    gameList_downloadGame(plain, noResult, 1);
    waitForDownloads();
    EXPECT_EQ(transport.calls, 0) << "no fall-back to plain HTTP";
    EXPECT_EQ(plain->downloadState, kDownloadFailed);

    LauncherGame* climbing = catalogEntry("Climb", "https://games.example.invalid/c.zip");
    // The path starts with "/Games/" but resolves to "/System/", so comparing the prefix alone
    // would let it through. No transfer may start for it, hence the zero calls.
    LauncherGame_setPath(climbing, "/Games/../System/", -1);
    gameList_downloadGame(climbing, noResult, 1);
    waitForDownloads();
    EXPECT_EQ(transport.calls, 0);
    EXPECT_EQ(climbing->downloadState, kDownloadFailed);
}

TEST_F(LauncherDownloadThreads, ACancelledTransferIgnoresItsLateAnswer)
{
    lt::writeZip(rt->temp().path() + "/g.zip", {{"Late.vxx/", ""}, {"Late.vxx/main.vxz", "x"}});
    transport.archive = rt->temp().path() + "/g.zip";
    transport.hold = true;
    LauncherGame* g = catalogEntry("Late", "https://games.example.invalid/late.zip");
    gameList_downloadGame(g, noResult, 1);
    EXPECT_EQ(g->downloadState, kDownloadRunning);
    EXPECT_EQ(gameList_getCurrentDownload(), g);
    // No frame runs between the cancel and the checks below, so the cancel must take effect within
    // the call itself.
    gameList_cancelDownload(g);
    EXPECT_TRUE(transport.cancelled);
    EXPECT_EQ(gameList_getCurrentDownload(), nullptr);
    EXPECT_EQ(g->downloadState, kDownloadAvailable);
    transport.fire(200);  // the answer of the cancelled transfer still arrives
    // The answer has to be delivered and given frames to be applied. Without these two steps the
    // checks could pass merely because it hadn't arrived yet.
    transport.join();
    settle(5);
    EXPECT_FALSE(hostExists(disk("/Games/Purchased/Late.vxx")));
    EXPECT_EQ(g->downloadState, kDownloadAvailable);
    EXPECT_EQ(g->installedState, kGameNotInstalled);
}

TEST_F(LauncherDownloadThreads, ACancelDuringTheUnpackingStopsIt)
{
    // Enough stored data that the unpacking is still running when it is cancelled.
    std::vector<ZipEntry> entries = {{"Big.vxx/", ""}};
    // The fixed seed gives the same bytes on every run. 40 parts of 512 KiB make 20 MiB of data
    // that hardly compresses.
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) {
        std::string data(512 * 1024, '\0');
        for (char& c : data) c = (char)random();
        entries.push_back({"Big.vxx/part" + std::to_string(i), data});
    }
    lt::writeZip(rt->temp().path() + "/big.zip", entries, false);
    transport.archive = rt->temp().path() + "/big.zip";
    LauncherGame* g = catalogEntry("Big", "https://games.example.invalid/big.zip");
    gameList_downloadGame(g, noResult, 1);
    int done = 0, total = 0;
    // No frames run while this polls, so the progress has to advance without them. The deadline of
    // 20 seconds keeps a download that never starts unpacking from blocking the test.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done == 0 && std::chrono::steady_clock::now() < end) gameList_getUnzipProgress(&done, &total);
    ASSERT_GT(done, 0);
    gameList_cancelDownload(g);
    waitForDownloads();
    EXPECT_EQ(g->downloadState, kDownloadAvailable);
    EXPECT_FALSE(hostExists(disk("/Games/Purchased/Big.vxx")));
    EXPECT_FALSE(hostExists(disk("/tmp/unzip/Big.vxx")));
}

TEST_F(LauncherDownloadThreads, DownloadingNowReplacesTheRunningDownload)
{
    lt::writeZip(rt->temp().path() + "/b.zip", {{"Second.vxx/", ""}, {"Second.vxx/main.vxz", "x"}});
    transport.archive = rt->temp().path() + "/b.zip";
    transport.hold = true;
    LauncherGame* first = catalogEntry("First", "https://games.example.invalid/first.zip");
    LauncherGame* second = catalogEntry("Second", "https://games.example.invalid/second.zip");
    // The last argument 0 queues the download, and the frames after it let the queue start it.
    // With 1, as for the second game, it starts at once.
    gameList_downloadGame(first, noResult, 0);
    settle(2);
    EXPECT_EQ(gameList_getCurrentDownload(), first);
    // Saved now because starting the second download overwrites both fields in the double.
    gameDownload_TransferDone firstDone = transport.done;
    void* firstJob = transport.userdata;
    gameList_downloadGame(second, noResult, 1);
    EXPECT_EQ(first->downloadState, kDownloadAvailable) << "cancelled, not queued again";
    EXPECT_EQ(gameList_getCurrentDownload(), second);
    EXPECT_EQ(transport.path, "/second.zip");
    // Answered on the test's own thread with status 200, so it must be dropped because its job was
    // cancelled, not because the transfer failed. The second game is then answered by hand, as
    // hold is still set.
    firstDone(0, 200, firstJob);  // the cancelled transfer's answer: dropped
    transport.fire(200);
    waitForDownloads();
    EXPECT_STREQ(second->path, "/Games/Purchased/Second.vxx");
    EXPECT_EQ(first->downloadState, kDownloadAvailable);
    EXPECT_EQ(transport.calls, 2);
}

TEST(LauncherUnzip, TheAbortCallbackStopsTheUnpacking)
{
    vxh::TempDir temp;
    std::string archive = temp.path() + "/a.zip";
    lt::writeZip(archive, {{"A.vxx/", ""}, {"A.vxx/one", std::string(20000, 'a')}, {"A.vxx/two", "b"}});
    char top[256];
    // Static, so the lambda can use it without a capture and still convert to a plain function
    // pointer. It is set to 0 separately because a static is initialised only once, even if the
    // test is repeated.
    static int calls;
    calls = 0;
    // Nonzero means go on: the first call gives 1 < 2 and continues, the second 2 < 2 and stops.
    auto stopAfterTwo = [](void*) -> int { return ++calls < 2; };
    std::string dest = temp.mkdirs("out");
    EXPECT_EQ(gameDownload_unzip(archive.c_str(), dest.c_str(), top, nullptr, stopAfterTwo, nullptr), 0);
    EXPECT_FALSE(hostExists(dest + "/A.vxx/two"));
    // The same folder is used again, so a full run must succeed over whatever the stopped one left
    // there.
    EXPECT_EQ(gameDownload_unzip(archive.c_str(), dest.c_str(), top, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(top, "A.vxx");
    EXPECT_EQ(readHost(dest + "/A.vxx/one").size(), 20000u);
    // The extension is compared without case and spaces are allowed, but something must stand
    // before it, and neither kind of slash may appear.
    for (const char* name : {"A.vxx", "a b.VXX"}) EXPECT_EQ(gameDownload_isBundleFolderName(name), 1) << name;
    for (const char* name : {"", ".", "..", ".vxx", "a/b.vxx", "a\\b.vxx", "Games", "x.vxz"})
        EXPECT_EQ(gameDownload_isBundleFolderName(name), 0) << name;
}

}  // namespace
