// The refresh of the library against a stub of the device web API: the
// season and paged lists are merged into their groups (build numbers decide
// the download state, a newer build without URL is kept), pages are asked
// for as "count" says, the tidy pass drops catalog entries no list names and
// keeps sideloaded bundles as local games, a cancel ends the refresh without
// tidying, and failures end it with their codes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "luahost/host_runtime.h"
#include "system/launcher/launcher_internal.h"
#include "system/settings.h"

namespace {

// Answers the library's web requests from a table. Except for a held request, the callback runs
// inside get itself, so the library has its answer before get returns.
struct Stub {
    // The key is the endpoint alone, or the endpoint with "#" and the page number for one page.
    // The page's own key is tried first, then the plain endpoint, so one entry can serve all the
    // pages of a list.
    std::map<std::string, std::pair<int, std::string>> answers;  // endpoint (page) -> status, body
    // Each request in the order it was made, as endpoint plus query string, so tests can check
    // both the order and the paging.
    std::vector<std::string> asked;
    // While set, purchased requests are stored and not answered, which keeps a refresh in flight
    // until the test acts. Only the last such callback is kept.
    bool holdPurchased = false;
    gameList_WebAnswer held = nullptr;
    void* heldUserdata = nullptr;

    // The library receives a plain function pointer and its userdata is its own, so get finds the
    // stub of the running test here. It must be set before get can be called, because get uses it
    // without a null check.
    static Stub*& current()
    {
        static Stub* s = nullptr;
        return s;
    }
    static int get(const char* endpoint, const char* const* pairs, gameList_WebAnswer callback, gameList_WebDiscard,
                   void* userdata)
    {
        Stub* s = current();
        std::string key = endpoint;
        std::string query;
        // pairs alternates names and values and ends with a null. The pairs page=2 and
        // page_size=40 give the query "?page=2&page_size=40", and the key gains "#2" from the page
        // alone.
        for (int i = 0; pairs && pairs[i]; i += 2) {
            query += std::string(query.empty() ? "?" : "&") + pairs[i] + "=" + pairs[i + 1];
            if (std::string(pairs[i]) == "page") key.append("#").append(pairs[i + 1]);
        }
        s->asked.push_back(endpoint + query);
        // rfind with position 0 is a prefix test, so it matches whatever page suffix the key has
        // gained.
        if (s->holdPurchased && key.rfind("games/paged/purchased/", 0) == 0) {
            s->held = callback;
            s->heldUserdata = userdata;
            return 0;
        }
        auto it = s->answers.find(key);
        if (it == s->answers.end()) it = s->answers.find(endpoint);
        // A list the test says nothing about answers as an empty page, so the refresh passes over
        // it. The pair is a copy whose body lives until get returns; the pointer given to the
        // callback is good only during the call.
        std::pair<int, std::string> a = it != s->answers.end() ? it->second : std::make_pair(200, std::string("{\"count\":0,\"results\":[]}"));
        callback(a.first, a.second.empty() ? nullptr : (char*)a.second.c_str(), a.second.size(), userdata);
        return 0;
    }
};

// Builds one catalog entry as JSON. extra is pasted in directly after the last number, so it must
// be empty or begin with a comma.
std::string entry(const std::string& id, const std::string& extra)
{
    return "{\"name\":\"" + id + "\",\"bundle_id\":\"com.ormel." + id + "\",\"url\":\"https://dl.example.invalid/" + id +
           ".zip\",\"filesize\":1000,\"unzipped_filesize\":3000" + extra + "}";
}

class LauncherRefresh : public lht::HostRuntime {
protected:
    void SetUp() override
    {
        lht::HostRuntime::SetUp();
        Stub::current() = &stub;
        gameList_setWebGet(Stub::get);
        // The scheduled list is a bare array, unlike the paged lists, so the paged object that get
        // falls back on would not have its shape.
        stub.answers["games/scheduled/"] = {200, "[]"};
    }
    void TearDown() override
    {
        // The handler is taken out before the stub pointer is cleared, so nothing can reach get
        // while current() is null.
        gameList_setWebGet(nullptr);
        Stub::current() = nullptr;
        lht::HostRuntime::TearDown();
    }
    // Installs a launcher that keeps what it hears in Lua globals: started counts the begun
    // refreshes and finished holds the last result code. The game list must be loaded before a
    // refresh can be checked against it, hence the wait on loaded.
    void startLauncher()
    {
        std::string host = rt->addBundle("/System/Launcher.vxx", "bundleid=com.ormel.launcher\nvxxversion=30101\n");
        lht::writeFile(host + "/main.vxz",
                       lht::Archive()
                           .lua("main", "loaded = false finished = nil started = 0\n"
                                        "vantorix.system.loadGameList(function() loaded = true end)\n"
                                        "function vantorix.gameListRefreshStarted() started = started + 1 end\n"
                                        "function vantorix.gameListRefreshFinished(code) finished = code end\n"
                                        "function vantorix.update() end")
                           .file());
        ASSERT_EQ(sim_loadGame(host.c_str()), 0) << errorText();
        ASSERT_TRUE(runUntil("loaded"));
    }
    // The expression is checked before each frame, so one that already holds runs no frames at
    // all.
    bool runUntil(const std::string& expression, int frames = 600)
    {
        for (int i = 0; i < frames; ++i) {
            if (eval(expression) == "true") return true;
            rt->runFrames(1);
        }
        return false;
    }
    // The completion callback carries no userdata, so the count sits in a static that outlives
    // each test and has to be zeroed before every refresh.
    static void refreshed(int) { ++refreshes(); }
    static int& refreshes()
    {
        static int n = 0;
        return n;
    }
    // Runs a refresh to its end (tidy pass included); the result code.
    std::string refresh()
    {
        refreshes() = 0;
        // Clears the code of an earlier refresh, which would otherwise pass for the result of this
        // one.
        run("finished = nil");
        gameList_refresh(refreshed);
        for (int i = 0; i < 600 && refreshes() == 0; ++i) rt->runFrames(1);
        // A refresh that never completes leaves the count at 0 after 600 frames and fails here.
        EXPECT_EQ(refreshes(), 1);
        rt->runFrames(2);  // the event comes through the queue
        return eval("finished");
    }
    // Custom groups are skipped because they only refer to games that other groups own. The
    // pointer belongs to the library and a refresh may drop its record, so look the game up again
    // after each one.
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

    Stub stub;
};

TEST_F(LauncherRefresh, ListsAreMergedAndTheLibraryTidied)
{
    // Local starting state: one bundle outside any catalog folder, and two purchased bundles at
    // build 5 to compare with the catalog's builds.
    rt->addBundle("/Games/Sideloaded.vxx", "bundleID=com.ormel.side\n");
    rt->addBundle("/Games/Purchased/Same.vxx", "bundleID=com.ormel.same\nbuildNumber=5\n");
    rt->addBundle("/Games/Purchased/Older.vxx", "bundleID=com.ormel.older\nbuildNumber=5\n");
    uint32_t now = 0, us = 0;
    platform_getSecondsSinceEpoch(&now, &us);
    // The catalog's timestamps lie 946684800 above the platform clock, and the library takes that
    // off again when it stores one. Here t1 is stored as now + 1000, and t2 is 5000 seconds later.
    uint32_t t1 = now + 946684800u + 1000, t2 = t1 + 5000;
    // The later season comes first, so taking the first timestamp would give the wrong time. The
    // third name contains path separators and would lead out of the seasons folder if it were used
    // as one.
    stub.answers["games/scheduled/"] = {
        200, "[{\"name\":\"Summer\",\"next_release_timestamp\":" + std::to_string(t2) + ",\"games\":[" +
                 entry("sun", "") + "]},{\"name\":\"Spring\",\"next_release_timestamp\":" + std::to_string(t1) +
                 ",\"games\":[" + entry("rain", "") + "]},{\"name\":\"../../System\",\"games\":[" + entry("bad", "") +
                 "]}]"};
    // Four cases against the disk: fresh has no bundle, same has the equal build 5 as a string,
    // older has build 6 as a number against 5, and soon has no URL but is flagged as having a
    // newer build.
    stub.answers["games/paged/purchased/"] = {
        200, "{\"count\":4,\"results\":[" + entry("fresh", ",\"build_number_string\":\"2\"") + "," +
                 entry("same", ",\"build_number_string\":\"5\"") + "," + entry("older", ",\"build_number\":6") + "," +
                 "{\"name\":\"soon\",\"bundle_id\":\"com.ormel.soon\",\"has_newer_build\":true}]}"};
    startLauncher();
    EXPECT_EQ(refresh(), "0");

    LauncherGame* fresh = byBundleID("com.ormel.fresh");
    ASSERT_NE(fresh, nullptr);
    // With no bundle on the disk yet, the path is just the folder of the group.
    EXPECT_STREQ(fresh->path, "/Games/Purchased/");
    EXPECT_EQ(fresh->installedState, kGameNotInstalled);
    EXPECT_EQ(fresh->downloadState, kDownloadAvailable);
    EXPECT_STREQ(fresh->downloadURL, "https://dl.example.invalid/fresh.zip");
    // The size comes from unzipped_filesize (3000), not from the archive's filesize (1000).
    EXPECT_EQ(fresh->diskSize, 3000);
    EXPECT_EQ(byBundleID("com.ormel.same")->downloadState, kDownloadNone) << "the same build is up to date";
    EXPECT_EQ(byBundleID("com.ormel.older")->downloadState, kDownloadAvailable) << "a newer build can be downloaded";
    ASSERT_NE(byBundleID("com.ormel.soon"), nullptr) << "a newer build needs no URL";
    EXPECT_EQ(byBundleID("com.ormel.soon")->downloadState, kDownloadNeedsUpdate);
    ASSERT_NE(gameList_getGroup("Spring", kGroupSeason, 0), nullptr);
    EXPECT_STREQ(byBundleID("com.ormel.rain")->path, "/Games/Seasons/Spring/");
    EXPECT_EQ(byBundleID("com.ormel.bad"), nullptr) << "a season name that is no folder name is not merged";
    EXPECT_EQ(settings_getSeasonGameTime(), t1 - 946684800u) << "the earliest next release";
    LauncherGame* side = byBundleID("com.ormel.side");
    ASSERT_NE(side, nullptr) << "a sideloaded bundle stays";
    EXPECT_EQ(side->installedState, kGameInstalled);
    EXPECT_EQ(side->downloadURL[0], '\0');
    EXPECT_EQ(eval("started"), "1");

    // Listed no more: the never-installed entry goes, the installed bundle stays as a local game.
    stub.answers["games/paged/purchased/"] = {200, "{\"count\":1,\"results\":[" + entry("same", "") + "]}"};
    stub.answers["games/scheduled/"] = {200, "[]"};
    EXPECT_EQ(refresh(), "0");
    EXPECT_EQ(byBundleID("com.ormel.fresh"), nullptr);
    ASSERT_NE(byBundleID("com.ormel.older"), nullptr);
    // The first refresh had left this game with a URL and an available download; the tidy pass
    // clears both and keeps the record.
    EXPECT_EQ(byBundleID("com.ormel.older")->downloadURL[0], '\0');
    EXPECT_EQ(byBundleID("com.ormel.older")->downloadState, kDownloadNone);
}

TEST_F(LauncherRefresh, PagesAreAskedForAsTheCountSays)
{
    // With 40 entries to a page, a count of 95 needs three pages: 40, 40 and 15. The same body
    // answers each of them, since no page has a key of its own.
    std::string page = "{\"count\":95,\"results\":[" + entry("a", "") + "]}";
    stub.answers["games/paged/purchased/"] = {200, page};
    startLauncher();
    EXPECT_EQ(refresh(), "0");
    std::vector<std::string> purchased, system;
    // asked holds the requests for all the lists together, so they are sorted out by endpoint
    // before counting.
    for (const std::string& a : stub.asked) {
        if (a.rfind("games/paged/purchased/", 0) == 0) purchased.push_back(a);
        if (a.rfind("games/paged/system/", 0) == 0) system.push_back(a);
    }
    ASSERT_EQ(purchased.size(), 3u);
    EXPECT_EQ(purchased[0], "games/paged/purchased/?firmware_version=30101&page=1&page_size=40");
    EXPECT_EQ(purchased[2], "games/paged/purchased/?firmware_version=30101&page=3&page_size=40");
    // The system list gets the default answer with count 0, so its first page is also its last.
    EXPECT_EQ(system.size(), 1u);
    EXPECT_EQ(stub.asked[0], "games/scheduled/?firmware_version=30101");
    GameList* one = kova_parseGameList("{\"count\":40,\"results\":[]}");
    GameList_free(one);
}

TEST_F(LauncherRefresh, ACancelEndsTheRefreshWithoutTidying)
{
    rt->addBundle("/Games/Purchased/Kept.vxx", "bundleID=com.ormel.kept\n");
    stub.holdPurchased = true;
    startLauncher();
    LauncherGame* kept = byBundleID("com.ormel.kept");
    ASSERT_NE(kept, nullptr);
    // No list names this game, so a tidy pass would empty its URL. The URL still being there at
    // the end shows that the pass did not run.
    LauncherGame_setDownloadURL(kept, "https://dl.example.invalid/kept.zip", -1);
    refreshes() = 0;
    // Started directly and not through refresh(), which would wait for an end that cannot come
    // while the answer is held.
    gameList_refresh(refreshed);
    for (int i = 0; i < 100 && stub.held == nullptr; ++i) rt->runFrames(1);
    ASSERT_NE(stub.held, nullptr);
    gameList_cancelRefresh();
    // A cancelled refresh reports 0, the same code as a successful one. The global starts as nil,
    // so a 0 can only come from this refresh.
    ASSERT_TRUE(runUntil("finished == 0"));
    EXPECT_EQ(refreshes(), 1);
    std::string late = "{\"count\":1,\"results\":[" + entry("late", "") + "]}";
    stub.held(200, (char*)late.c_str(), late.size(), stub.heldUserdata);  // the answer still in flight
    rt->runFrames(5);
    EXPECT_EQ(byBundleID("com.ormel.late"), nullptr);
    EXPECT_STREQ(kept->downloadURL, "https://dl.example.invalid/kept.zip") << "no tidy pass";
}

TEST_F(LauncherRefresh, FailuresEndTheRefreshWithTheirCodes)
{
    startLauncher();
    // code is text because eval returns Lua values as strings. A 401 becomes -2, a negative status
    // is passed on unchanged, and a 500 becomes -1.
    struct Case {
        int status;
        std::string body;
        const char* code;
    } cases[] = {
        {401, "{\"detail\":\"Authentication credentials were not provided.\"}", "-2"},
        {-16, "", "-16"},
        {500, "{\"error\":\"boom\"}", "-1"},
    };
    for (const Case& c : cases) {
        stub.answers["games/scheduled/"] = {c.status, c.body};
        EXPECT_EQ(refresh(), c.code) << c.status;
    }
    // The scheduled list has to succeed again for the refresh to get as far as the testing list,
    // which shows that a paged list's failure is passed on too.
    stub.answers["games/scheduled/"] = {200, "[]"};
    stub.answers["games/paged/testing/"] = {-12, ""};
    EXPECT_EQ(refresh(), "-12");
}

}  // namespace
