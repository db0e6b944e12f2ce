// Scoreboards against the stub of the web API: pending scores kept on disk
// and sent later, cached lists answering a failed request (not a 403), the
// board list pruning old files, the personal best, refused ids; and the Lua
// module vantorix.scoreboards in a game.
#include "web_stub.h"
#include "foundation/allocator.h"
#include "luahost/host_runtime.h"
#include "system/web/kova_client.h"
#include "system/web/scores.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace webtest;

namespace {
// A key is the method, a blank and the path with its closing slash. The middle part, Test, is the
// game id that the tests pass in, and it also names the folder on disk.
const char kBoards[] = "GET /api/v2/games/Test/boards/";
const char kHigh[] = "GET /api/v2/games/Test/boards/high/";
const char kPostHigh[] = "POST /api/v2/games/Test/boards/high/";

// A missing file gives an empty string just as an empty file does, so a comparison with "" accepts
// both.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Callbacks append to one text, each entry closed by a semicolon, so several answers can be
// compared as a single string. Tests wait on the call count, and the object must live until its
// callback has run.
struct Log {
    std::string text;
    int calls = 0;
};

// Writes rank/value/player/board for a score, or "none" and the error. A dash stands for a null
// pointer, so "none -;" means neither a score nor an error came. The score belongs to the
// callback, which frees it after copying its text.
void scoreDone(Score* s, const char* e, void* u)
{
    Log* log = (Log*)u;
    log->calls++;
    if (s) log->text += "score " + std::to_string(s->rank) + "/" + std::to_string(s->value) + "/" +
                        (s->player ? s->player : "-") + "/" + (s->boardID ? s->boardID : "-") + ";";
    else log->text += std::string("none ") + (e ? e : "-") + ";";
    Score_free(s);
}

// A null list is logged with its error and there is nothing to free. For a real list the time is
// written last: "list 3 p2 t" is 11 characters, so a test can compare that prefix and read the
// time from position 11. The list is freed here.
void scoresDone(ScoresList* l, const char* e, void* u)
{
    Log* log = (Log*)u;
    log->calls++;
    if (l == nullptr) {
        log->text += std::string("error ") + (e ? e : "-") + ";";
        return;
    }
    log->text += "list " + std::to_string(l->count) + " p" + std::to_string(l->playerIncluded) + " t" +
                 std::to_string(l->lastUpdated) + ";";
    ScoresList_free(l);
}
}  // namespace

class ScoresThreads : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // The token is set after the base fixture has come up, so the requests in these tests
        // start out with one.
        system_setAccessToken("tok");
    }
    // The closing slash lets callers append a file name directly.
    std::string scores() { return rt->diskRoot() + "/Scores/Test/"; }
    // The player's name is read from this cached account file, so a test can choose the player
    // without a request. The stream is a temporary, closed at the end of the statement, so the
    // file is complete before the next call reads it.
    void setAccount(const std::string& name)
    {
        std::filesystem::create_directories(rt->diskRoot() + "/System/Data");
        std::ofstream(rt->diskRoot() + "/System/Data/cachedAccountInfo.json") << "{\"username\":\"" << name << "\"}";
    }
};

TEST_F(ScoresThreads, ScoresPostedWithoutAnAnswerStayPendingAndGoLater)
{
    stub->Answer(kPostHigh, 503, "{\"detail\":\"Down.\"}");
    Log first, second;
    vx_addKOVAScore("Test", "high", 10, scoreDone, &first);
    ASSERT_TRUE(Pump([&] { return first.calls > 0; }));
    // The first score is still on disk when this one is added, so the second post has to carry
    // both.
    vx_addKOVAScore("Test", "high", 20, scoreDone, &second);
    ASSERT_TRUE(Pump([&] { return second.calls > 0; }));
    EXPECT_EQ(first.text, "none Down.;");
    std::string pending = slurp(scores() + "high.local");
    // The file is a JSON array with one object on each line, oldest first. Only the start of each
    // object is compared because the posted time differs from run to run.
    EXPECT_EQ(pending.rfind("[\n{\"value\":10,\"posted\":", 0), 0u) << pending;
    EXPECT_NE(pending.find("},\n{\"value\":20,\"posted\":"), std::string::npos) << pending;
    EXPECT_EQ(pending.substr(pending.size() - 3), "}\n]");
    // The second post sent both; the file is also valid JSON.
    std::string body = stub->Last().substr(stub->Last().find("\r\n\r\n") + 4);
    EXPECT_EQ(body, pending);
    // At the next launch the pending scores go out and the file is emptied.
    stub->Set(kPostHigh, 201, "{\"rank\":3,\"value\":20,\"player\":\"ann\"}");
    // Static because the callback cannot capture. The -1 means no answer yet, which keeps a
    // reported failure of 0 distinct from still waiting.
    static int uploaded;
    uploaded = -1;
    // Two scores are pending, but they sit in one board file and the call returns 1.
    EXPECT_EQ(scores_uploadPending("Test", [](int ok, const char*) { uploaded = ok; }), 1);
    ASSERT_TRUE(Pump([&] { return uploaded >= 0; }));
    EXPECT_EQ(uploaded, 1);
    EXPECT_EQ(slurp(scores() + "high.local"), "");
    EXPECT_EQ(scores_uploadPending("Test", nullptr), 0) << "nothing pending";
    // A post answered 201 gives the score; 400 drops the refused scores.
    Log accepted, refused;
    vx_addKOVAScore("Test", "high", 30, scoreDone, &accepted);
    ASSERT_TRUE(Pump([&] { return accepted.calls > 0; }));
    // The score comes from the answer, not from what was sent: 30 was posted, yet the text shows
    // the 20 in the stub's reply. The reply names no board, so "high" is filled in from the
    // request.
    EXPECT_EQ(accepted.text, "score 3/20/ann/high;");
    stub->Set(kPostHigh, 400, "{\"detail\":\"Cheater.\"}");
    vx_addKOVAScore("Test", "high", 99999, scoreDone, &refused);
    ASSERT_TRUE(Pump([&] { return refused.calls > 0; }));
    EXPECT_EQ(refused.text, "none Cheater.;");
    // Unlike the 503 above, a 400 is final. If the refused score stayed in the file, it would be
    // sent again with each later post.
    EXPECT_EQ(slurp(scores() + "high.local"), "");
}

TEST_F(ScoresThreads, AScoreMadeWithoutNetworkingIsKept)
{
    NetworkLayer_Uninstall();
    Log log;
    vx_addKOVAScore("Test", "high", 7, scoreDone, &log);
    // There is no pump before this check: without a network layer the callback runs before the
    // call returns.
    EXPECT_EQ(log.text, "none Internal Error: -1;");
    EXPECT_NE(slurp(scores() + "high.local").find("{\"value\":7,"), std::string::npos);
    // The layer is put back so that the fixture's teardown finds the same state as after the other
    // tests.
    Install();
}

TEST_F(ScoresThreads, AFailedListFallsBackToTheCacheExceptOnA403)
{
    setAccount("bob");
    stub->Answer(kHigh, 200, "[{\"rank\":1,\"value\":50,\"player\":\"ann\"},{\"rank\":2,\"value\":40,\"player\":\"cy\"},"
                             "{\"rank\":3,\"value\":30,\"player\":\"bob\"}]");
    // The two answers are for successive requests: the first call gets the list and fills the
    // cache, the second gets the 500.
    stub->Answer(kHigh, 500, "{\"detail\":\"Broken.\"}");
    Log fresh;
    vx_getKOVAScores("Test", "high", scoresDone, &fresh);
    ASSERT_TRUE(Pump([&] { return fresh.calls > 0; }));
    EXPECT_EQ(fresh.text.substr(0, 11), "list 3 p2 t") << fresh.text;
    ASSERT_TRUE(std::filesystem::exists(scores() + "high.list"));
    // Age the cache so that its time shows.
    auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    // Without this the cached time and the fresh time would be nearly equal, and the test could
    // not tell which one was reported.
    std::filesystem::last_write_time(scores() + "high.list", old);
    Log cached;
    vx_getKOVAScores("Test", "high", scoresDone, &cached);
    ASSERT_TRUE(Pump([&] { return cached.calls > 0; }));
    // The number begins after the 11-character prefix, and the conversion stops at the closing
    // semicolon.
    uint32_t freshTime = (uint32_t)std::stoul(fresh.text.substr(11));
    uint32_t cachedTime = (uint32_t)std::stoul(cached.text.substr(11));
    EXPECT_EQ(cached.text.substr(0, 11), "list 3 p2 t");
    // Two days are 172800 seconds. The 120 seconds of slack cover the time the test itself takes
    // and any rounding of the file time.
    EXPECT_NEAR(double(freshTime - cachedTime), 48 * 3600.0, 120.0) << "the cache file's time";
    // The personal best now comes from the cache without a request.
    size_t before = stub->Count();
    Log best;
    vx_getKOVAPersonalBest("Test", "high", scoreDone, &best);
    // The account is bob, so his line, rank 3 with 30 points, is picked out of the cached list.
    // The callback has already run when the call returns.
    EXPECT_EQ(best.text, "score 3/30/bob/high;");
    EXPECT_EQ(stub->Count(), before);
    // 403 always reports the service's text.
    stub->Set(kHigh, 403, "{\"detail\":\"Forbidden.\"}");
    Log forbidden;
    vx_getKOVAScores("Test", "high", scoresDone, &forbidden);
    ASSERT_TRUE(Pump([&] { return forbidden.calls > 0; }));
    EXPECT_EQ(forbidden.text, "error Forbidden.;");
}

TEST_F(ScoresThreads, APersonalBestNeedsAnAccount)
{
    Log log;
    vx_getKOVAPersonalBest("Test", "high", scoreDone, &log);
    // With no account file the call answers at once, and the count below confirms that nothing was
    // sent.
    EXPECT_EQ(log.text, "none Player not registered;");
    EXPECT_EQ(stub->Count(), 0u);
    setAccount("zed");
    stub->Answer(kHigh, 200, "[{\"rank\":1,\"value\":5,\"player\":\"ann\"}]");
    Log none;
    vx_getKOVAPersonalBest("Test", "high", scoreDone, &none);
    ASSERT_TRUE(Pump([&] { return none.calls > 0; }));
    // The player zed is not in the list that came back. That is no error: the callback gets a null
    // score and a null message.
    EXPECT_EQ(none.text, "none -;");
}

TEST_F(ScoresThreads, ABoardListDropsTheFilesOfBoardsItNoLongerNames)
{
    std::filesystem::create_directories(scores());
    // The board id level.1 itself contains a dot, so its file is kept only if the ending is cut at
    // the last dot; cut at the first, it would look like an unlisted board "level". The name
    // "keep" has neither of the two endings and must be left alone.
    for (const char* f : {"high.list", "high.local", "gone.list", "gone.local", "level.1.list", "keep"})
        std::ofstream(scores() + f) << "x";
    stub->Answer(kBoards, 200, "[{\"board_id\":\"high\",\"name\":\"High\"},{\"board_id\":\"level.1\",\"name\":\"L1\"}]");
    // An empty body with a 500 gives no error text to parse, and the cached list must still be
    // found.
    stub->Answer(kBoards, 500, "");
    static std::string log;
    log.clear();
    // One callback serves both requests, so the live list and the cached list are written in the
    // same form and can be compared with the same string. It frees the list once its text is
    // copied.
    auto done = [](BoardsList* l, const char* e, void*) {
        if (l == nullptr) {
            log += std::string("error ") + e + ";";
            return;
        }
        log += std::to_string(l->count) + ":";
        for (uint32_t i = 0; i < l->count; ++i) log += std::string(l->boards[i].boardID) + "=" + l->boards[i].name + ",";
        log += ";";
        vx_freeBoardList(l);
    };
    kova_getScoreboards("Test", done, nullptr);
    ASSERT_TRUE(Pump([&] { return !log.empty(); }));
    EXPECT_EQ(log, "2:high=High,level.1=L1,;");
    // The last name, boards.json, was not created by the test: it is the saved copy that answers
    // the failed request below.
    for (const char* f : {"high.list", "high.local", "level.1.list", "keep", "boards.json"})
        EXPECT_TRUE(std::filesystem::exists(scores() + f)) << f;
    for (const char* f : {"gone.list", "gone.local"}) EXPECT_FALSE(std::filesystem::exists(scores() + f)) << f;
    // A failed request answers the cached list.
    log.clear();
    kova_getScoreboards("Test", done, nullptr);
    ASSERT_TRUE(Pump([&] { return !log.empty(); }));
    EXPECT_EQ(log, "2:high=High,level.1=L1,;");
    // Takes away the whole folder of the game, including the file "keep" that the pruning had
    // spared.
    vx_deleteKOVAScores("Test");
    EXPECT_FALSE(std::filesystem::exists(scores()));
}

TEST_F(ScoresThreads, IdsThatCouldLeaveTheScoresFolderAreRefused)
{
    Log log;
    // The ids become parts of a path. The first two contain slashes, ".." names the parent folder,
    // and an empty id would leave no file name at all.
    for (const char* board : {"../../System/access_token", "a/b", "..", ""}) vx_addKOVAScore("Test", board, 1, scoreDone, &log);
    for (const char* game : {"..", "a/b", ""}) vx_getKOVAScores(game, "high", scoresDone, &log);
    // Four boards and three games. No frames are pumped, so the refusals arrive before the calls
    // return.
    EXPECT_EQ(log.calls, 7);
    EXPECT_EQ(log.text, "none Invalid board id;none Invalid board id;none Invalid board id;none Invalid board id;"
                        "error Invalid game id;error Invalid game id;error Invalid game id;");
    EXPECT_EQ(stub->Count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(rt->diskRoot() + "/Scores/Test/a"));
    // Joined to the scores folder, this id would mean the root of the disk, and deleting that
    // would take /System with it.
    vx_deleteKOVAScores("..");
    EXPECT_TRUE(std::filesystem::exists(rt->diskRoot() + "/System"));
}

// ---- the Lua module ----

class LuaScoreboardsThreads : public lht::HostRuntime {
protected:
    void SetUp() override
    {
        lht::HostRuntime::SetUp();
        NetworkSettings s;
        s.probeHost = "127.0.0.1";
        s.associationMs = 0;
        // The stub speaks TLS with a test certificate, so the client needs the matching bundle to
        // accept it.
        s.caBundle = nettest::Certificates::Get().bundle;
        NetworkLayer_Install(s);
        NetworkLayer_RefreshReachability();
        stub = std::make_unique<WebStub>();
        platform_setServiceHostOverride(stub->Host().c_str());
    }
    void TearDown() override
    {
        network_switchOff();
        NetworkLayer_Uninstall();  // first: what the frames deliver starts no thread
        // What the network had already queued is delivered while the runtime still exists; the
        // stub is freed only after that.
        rt->runFrames(2);
        lht::HostRuntime::TearDown();
        stub.reset();
        // The override is held outside the fixture, so it must be cleared or later tests would
        // still be sent to a server that is gone.
        platform_setServiceHostOverride(nullptr);
    }
    // The expression has to give a Lua boolean, because its text is compared with "true"; a merely
    // truthy value such as 1 would run into the time limit. It is tested before each frame, and
    // the short sleep gives the network threads time to work.
    bool runUntil(const std::string& expression)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (eval(expression) == "true") return true;
            rt->runFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    std::unique_ptr<WebStub> stub;
};

TEST_F(LuaScoreboardsThreads, AGamePostsAndReadsScores)
{
    // The bundle id in this text is the game id in the request paths below; the script itself
    // never names it.
    ASSERT_EQ(launchSource("function vantorix.update() end", "vxxversion=30101\nbundleID=com.test.scores\n"), 0);
    system_setAccessToken("tok");
    stub->Answer("POST /api/v2/games/com.test.scores/boards/high/", 201, "{\"rank\":1,\"value\":12,\"player\":\"ann\"}");
    stub->Answer("GET /api/v2/games/com.test.scores/boards/high/", 200, "[{\"rank\":1,\"value\":12,\"player\":\"ann\"}]");
    stub->Answer("GET /api/v2/games/com.test.scores/boards/", 200, "[]");
    run(R"(
        log = {}
        vantorix.scoreboards.addScore("high", -5, function(r, d) log.negative = r.code .. ":" .. r.message .. ":" .. tostring(d) end)
    )");
    ASSERT_TRUE(runUntil("log.negative ~= nil"));
    EXPECT_EQ(eval("log.negative"), "ERROR:negative scores not allowed:nil");
    // The negative score is refused on the device: the error reaches the callback, but no request
    // goes out.
    EXPECT_EQ(stub->Count(), 0u);
    // The second getScores is dropped because the first is still pending, while getScoreboards
    // goes through, so a pending request of one kind does not hold off the other. addScore also
    // works without a callback.
    run(R"(
        vantorix.scoreboards.addScore("high", 12)
        vantorix.scoreboards.getScores("high", function(r, d) log.scores = r.code .. ":" .. #d.scores .. ":" .. d.scores[1].player .. ":" .. type(d.lastUpdated) end)
        vantorix.scoreboards.getScores("high", function() log.second = true end)
        vantorix.scoreboards.getScoreboards(function(r, d) log.boards = r.code .. ":" .. #d.boards end)
    )");
    ASSERT_TRUE(runUntil("log.scores ~= nil and log.boards ~= nil"));
    EXPECT_EQ(eval("log.scores"), "OK:1:ann:number");
    EXPECT_EQ(eval("log.boards"), "OK:0");
    // A few more frames, so that a wrongly accepted second call would have a chance to show
    // itself.
    rt->runFrames(3);
    EXPECT_EQ(eval("tostring(log.second)"), "nil") << "a second call while one is pending does nothing";
    run(R"(vantorix.scoreboards.addScore("high", 12, function(r, d) log.added = r.code .. ":" .. d.rank .. ":" .. d.value .. ":" .. d.player .. ":" .. d.boardid end))");
    ASSERT_TRUE(runUntil("log.added ~= nil"));
    EXPECT_EQ(eval("log.added"), "OK:1:12:ann:high");
    run(R"(vantorix.scoreboards.getPersonalBest("a/b", function(r) log.bad = r.message end))");
    ASSERT_TRUE(runUntil("log.bad ~= nil"));
    EXPECT_EQ(eval("log.bad"), "Invalid board id");
    // A bad argument type raises a Lua error instead of reaching the callback. pcall returns false
    // and the message, and select(2, ...) takes the message.
    EXPECT_NE(eval("select(2, pcall(vantorix.scoreboards.addScore, 'high', 1.5))").find("number has no integer representation"),
              std::string::npos);
}
