// The launcher's library over the real web queue, against the stub of the
// web API and a second TLS server that serves the archives: a refresh merges
// the service's lists, a listed game downloads and installs, and a link
// that is not https is refused before anything goes out.
#include "web_stub.h"
#include "../../system/launcher/launcher_test_support.h"

#include "system/launcher/launcher_download.h"
#include "system/launcher/launcher_library.h"
#include "system/system.h"

using namespace webtest;

namespace {

// Two TLS stubs are at work here: the inherited one plays the service and the second serves the
// archives. The helpers below start one launcher action each and then pump frames until it has
// finished, so a test body reads as a plain sequence.
class LauncherWebThreads : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        files = std::make_unique<WebStub>();
    }
    // The base fixture goes down first, so the archive server is still alive while the launcher
    // and its network are being stopped.
    void TearDown() override
    {
        WebTest::TearDown();
        files.reset();
    }
    // Both strings are pasted in without JSON escaping, so they must hold no quotes or
    // backslashes. The sizes are fixed; the 3000 comes back later as the game's disk size.
    static std::string entry(const std::string& name, const std::string& url)
    {
        return "{\"name\":\"" + name + "\",\"bundle_id\":\"com.ormel." + name + "\",\"url\":\"" + url +
               "\",\"filesize\":900,\"unzipped_filesize\":3000,\"build_number\":7}";
    }
    // Looks through the groups in list order and gives the first match, or null when no group has
    // the id. Custom groups are skipped, so a hit comes from a group of another kind.
    LauncherGame* byBundleID(const char* id)
    {
        PointerArray* groups = gameList_getGroups();
        for (uint32_t i = 0; i < groups->count; ++i) {
            GameGroup* g = (GameGroup*)groups->items[i];
            if (g->kind == kGroupCustom) continue;
            if (LauncherGame* game = GameGroup_findGameWithBundleID(id, g)) return game;
        }
        return nullptr;
    }
    bool refresh()
    {
        // Static because the callback is a plain function without captures. It is set back to zero
        // on each call, otherwise a second refresh would seem finished at once.
        static int done;
        done = 0;
        gameList_refresh([](int) { ++done; });
        return Pump([] { return done > 0; });
    }
    bool download(LauncherGame* game)
    {
        gameList_downloadGame(game, nullptr, 1);
        // Success and failure both end this wait, so callers must still look at the download
        // state. The second condition keeps the pump going while the game is marked as queued,
        // even if no download is current.
        return Pump([&] { return gameList_getCurrentDownload() == nullptr && game->downloadState != kDownloadQueued; });
    }
    std::unique_ptr<WebStub> files;  // the download host
};

TEST_F(LauncherWebThreads, ARefreshMergesAndAListedGameDownloadsAndInstalls)
{
    std::string zip = rt->temp().path() + "/fresh.zip";
    // The folder inside the archive gives the installed name, Fresh.vxx. The bundle id and build
    // number agree with the list entry that entry() makes for "fresh".
    lt::writeZip(zip, {{"Fresh.vxx/", ""},
                       {"Fresh.vxx/vxxinfo", "name=Fresh Game\nbundleID=com.ormel.fresh\nbuildNumber=7\n"},
                       {"Fresh.vxx/main.vxz", std::string(4000, 'm')}});
    files->Set("GET /files/fresh.zip", 200, lt::readHost(zip));
    std::string fresh = "https://" + files->Host() + "/files/fresh.zip";
    std::string plain = "http://" + files->Host() + "/files/plain.zip";
    stub->Set("GET /api/v2/games/scheduled/", 200, "[]");
    stub->Set("GET /api/v2/games/paged/purchased/", 200,
              "{\"count\":2,\"results\":[" + entry("fresh", fresh) + "," + entry("plain", plain) + "]}");
    // The scheduled list, one page of purchased games and these three empty lists make the five
    // requests expected below.
    for (const char* list : {"testing", "user", "system"})
        stub->Set(std::string("GET /api/v2/games/paged/") + list + "/", 200, "{\"count\":0,\"results\":[]}");
    system_setAccessToken("tok-9");

    ASSERT_TRUE(refresh());
    std::vector<std::string> asked = stub->Requests();
    ASSERT_EQ(asked.size(), 5u);
    // Cutting at " HTTP" leaves the method and the target with its query. Two results fit in a
    // page of 40, so no second page is requested.
    EXPECT_EQ(asked[1].substr(0, asked[1].find(" HTTP")),
              "GET /api/v2/games/paged/purchased/?firmware_version=30101&page=1&page_size=40");
    EXPECT_NE(asked[1].find("\r\nAuthorization: Token tok-9\r\n"), std::string::npos);
    LauncherGame* game = byBundleID("com.ormel.fresh");
    ASSERT_NE(game, nullptr) << "the purchased list was merged";
    // Before the install the path is only the group's folder; after it, the path includes the
    // bundle, as checked further down.
    EXPECT_STREQ(game->path, "/Games/Purchased/");
    EXPECT_EQ(game->downloadState, kDownloadAvailable);
    EXPECT_EQ(game->installedState, kGameNotInstalled);
    EXPECT_EQ(game->diskSize, 3000);
    EXPECT_EQ(fresh, game->downloadURL);

    // The archive host is no service host now: it gets TLS only because the link says https.
    platform_setServiceHostOverride("service.invalid");
    ASSERT_TRUE(download(game));
    EXPECT_EQ(files->Count(), 1u);
    EXPECT_EQ(files->Last().find("Authorization"), std::string::npos) << "the token stays with the service";
    EXPECT_STREQ(game->path, "/Games/Purchased/Fresh.vxx");
    EXPECT_EQ(game->installedState, kGameInstalledNew);
    EXPECT_EQ(game->downloadState, kDownloadNone);
    // Comparing all 4000 bytes shows that the file was unpacked whole, not merely created.
    EXPECT_EQ(lt::readHost(rt->diskRoot() + "/Games/Purchased/Fresh.vxx/main.vxz"), std::string(4000, 'm'));
    EXPECT_FALSE(lt::hostExists(rt->diskRoot() + "/tmp/files_fresh.zip")) << "the download file is deleted";
    EXPECT_FALSE(lt::hostExists(rt->diskRoot() + "/tmp/unzip/Fresh.vxx"));

    // A plain link is never fetched, not even from a host that speaks TLS.
    LauncherGame* other = byBundleID("com.ormel.plain");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(download(other));
    // Still the one request from the first game: the http link ends as failed without reaching the
    // server, although the launcher had it listed as available.
    EXPECT_EQ(files->Count(), 1u);
    EXPECT_EQ(other->downloadState, kDownloadFailed);
    EXPECT_EQ(other->installedState, kGameNotInstalled);
    EXPECT_FALSE(lt::hostExists(rt->diskRoot() + "/Games/Purchased/Plain.vxx"));
}

TEST_F(LauncherWebThreads, ADownloadFromAPlainServerFailsAndInstallsNothing)
{
    // A server that speaks only plain HTTP behind an https link: the
    // handshake fails; nothing is fetched over plain HTTP instead.
    std::atomic<int> served{0};
    nettest::Server plainServer(
        [&](nettest::Peer& p) {
            // Four bytes are enough to tell the two cases apart: a TLS record begins with a binary
            // type byte, so only an unencrypted request can read as "GET ".
            if (p.ReadCount(4) == "GET ") served++;  // a TLS hello starts otherwise
            p.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nzip!");
        },
        nullptr, 4);
    gameList_loadOrCreate(nullptr);
    rt->runFrames(20);
    GameGroup* purchased = gameList_getGroup("Purchased", kGroupPurchased, 1);
    ASSERT_NE(purchased, nullptr);
    // The game is built by hand instead of through a refresh, with the same two states that a
    // refreshed but not yet installed game has in the test above.
    LauncherGame* g = LauncherGame_new();
    LauncherGame_getUUID(g);
    LauncherGame_setTitle(g, "Cut", -1);
    LauncherGame_setBundleID(g, "com.ormel.cut", -1);
    std::string url = "https://127.0.0.1:" + std::to_string(plainServer.port) + "/cut.zip";
    LauncherGame_setDownloadURL(g, url.c_str(), -1);
    LauncherGame_setFolderPath(g, purchased);
    g->installedState = kGameNotInstalled;
    g->downloadState = kDownloadAvailable;
    g->loaded = 1;
    GameGroup_insertGame(g, purchased, 0, 1);
    // With another name as the service host, the address in the link gets no TLS by the host rule;
    // only its https scheme asks for it.
    platform_setServiceHostOverride("service.invalid");
    ASSERT_TRUE(download(g));
    // Zero shows that the failed handshake was not followed by a second try without encryption.
    EXPECT_EQ(served.load(), 0);
    EXPECT_EQ(g->downloadState, kDownloadFailed);
    EXPECT_EQ(g->installedState, kGameNotInstalled);
}

}  // namespace
