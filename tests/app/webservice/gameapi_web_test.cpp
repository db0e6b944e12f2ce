// The C game interface's scoreboards and system web entries against the
// stub of the web API: answers come after the asking call, on the game
// thread, and score lists have the entry layout of the game's SDK version;
// the system games' requests reach the service and report their status.
#include "web_stub.h"
#include "foundation/sdk_version.h"
#include "gameapi/gameapi.h"
#include "gameapi/gameapi_internal.h"
#include "sim/sim.h"
#include "system/web/sysweb.h"

#include <string.h>

#include <mutex>
#include <thread>

using namespace webtest;

namespace {

// The stub finds its answers by method and path together, so reading and posting to the same board
// can be answered differently.
const char kHigh[] = "GET /api/v2/games/Test/boards/high/";
const char kPostHigh[] = "POST /api/v2/games/Test/boards/high/";

const GameAPI* api() { return vx_getGameAPI(); }

// Holds what the latest callback brought. Tests assign a fresh Heard before a new request so that
// an old answer can't satisfy the next wait.
struct Heard {
    int calls = 0;
    std::string text;
    void* result = nullptr;
    // Starts true and is and-ed in note(), so one call on a wrong thread keeps it false until the
    // record is reset.
    bool onGameThread = true;
};
// The scoreboard callbacks get a result and an error but no user pointer, so what they record has
// to be global.
Heard heard;
std::thread::id gameThread;

// Keeps the result pointer without freeing it; the test reads it afterwards and gives it back
// through the matching free function. A null error is stored as an empty text.
void note(void* result, const char* error)
{
    heard.calls++;
    heard.result = result;
    heard.text = error ? error : "";
    heard.onGameThread = heard.onGameThread && std::this_thread::get_id() == gameThread;
}

class GameApiWebThreads : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        system_setAccessToken("tok");
        heard = Heard();
        // SetUp runs on the same thread as the test body, which is also the one that pumps frames.
        gameThread = std::this_thread::get_id();
    }
    void TearDown() override
    {
        // The version is a global that tests change, so it is put back for whatever runs next in
        // this process.
        vx_gameSDKVersion = 30101;
        WebTest::TearDown();
    }
};

TEST_F(GameApiWebThreads, ScoreListsHaveTheEntryLayoutOfTheGamesSDK)
{
    stub->Set(kHigh, 200, "[{\"rank\":1,\"value\":50,\"player\":\"ann\"},{\"rank\":2,\"value\":40,\"player\":\"cy\"}]");
    const VXApiScoreboards* boards = api()->scoreboards;
    for (uint32_t sdk : {30101u, 30100u}) {
        vx_gameSDKVersion = sdk;
        heard = Heard();
        // 1 means the request was taken; the list itself comes later through the callback.
        EXPECT_EQ(boards->getScores("high", [](VXScoresList* l, const char* e) { note(l, e); }), 1);
        ASSERT_TRUE(Pump([] { return heard.calls > 0; })) << sdk;
        EXPECT_TRUE(heard.onGameThread);
        VXScoresList* list = (VXScoresList*)heard.result;
        ASSERT_NE(list, nullptr) << heard.text;
        ASSERT_EQ(list->count, 2u);
        // Version 30100 has entries of 24 bytes, 30101 of 16. The second entry therefore starts at
        // byte 24 or at byte 16.
        size_t stride = sdk == 30100 ? 24 : 16;
        // The entries are walked as bytes because indexing by the declared struct would use one
        // stride for both versions.
        const uint8_t* entries = (const uint8_t*)list->scores;
        for (uint32_t i = 0; i < 2; ++i) {
            VXScoresListEntry e;
            // Rank, value and player lie at the start of the entry in both layouts, so one copy
            // serves either.
            memcpy(&e, entries + i * stride, sizeof e);
            EXPECT_EQ(e.rank, i + 1) << sdk;
            EXPECT_EQ(e.value, i == 0 ? 50u : 40u) << sdk;
            EXPECT_STREQ(e.player, i == 0 ? "ann" : "cy") << sdk;
            if (stride == 24) {
                static const uint8_t zeros[8] = {};
                // The larger entry's last 8 bytes, 16 to 23, must be zero and not leftover memory.
                EXPECT_EQ(memcmp(entries + i * stride + 16, zeros, 8), 0);
            }
        }
        boards->freeScoresList(list);  // the sanitizers check that every entry's text is freed once
    }
}

TEST_F(GameApiWebThreads, ScoreAnswersComeAfterTheAskingCallEvenWhenRefusedAtOnce)
{
    stub->Set(kPostHigh, 201, "{\"rank\":3,\"value\":20,\"player\":\"ann\"}");
    const VXApiScoreboards* boards = api()->scoreboards;
    EXPECT_EQ(boards->addScore("high", 20, [](VXScore* s, const char* e) { note(s, e); }), 1);
    ASSERT_TRUE(Pump([] { return heard.calls > 0; }));
    VXScore* score = (VXScore*)heard.result;
    ASSERT_NE(score, nullptr) << heard.text;
    EXPECT_EQ(score->rank, 3u);
    EXPECT_EQ(score->value, 20u);
    EXPECT_STREQ(score->player, "ann");
    // The stub's answer names no board, so this id must come from the request.
    EXPECT_STREQ(score->boardID, "high");
    boards->freeScore(score);

    struct Case {
        const char* board;
        const char* error;
    } cases[] = {{"a/b", "Invalid board id"}, {"..", "Invalid board id"}};
    for (const Case& k : cases) {
        heard = Heard();
        // A refused id still returns 1; the game learns of the refusal through the callback alone.
        EXPECT_EQ(boards->getPersonalBest(k.board, [](VXScore* s, const char* e) { note(s, e); }), 1);
        EXPECT_EQ(heard.calls, 0) << "never from inside the call";
        // No network is involved in a refusal, so a single frame is enough to deliver it.
        rt->runFrames(1);
        EXPECT_EQ(heard.calls, 1) << k.board;
        EXPECT_EQ(heard.result, nullptr);
        EXPECT_EQ(heard.text, k.error);
        EXPECT_TRUE(heard.onGameThread);
    }
}

// Asking without a callback: the answer is dropped (its result freed), the
// game goes on. The last, heard request shows the earlier answers are in.
TEST_F(GameApiWebThreads, AnswersToAGameThatGaveNoCallbackAreSkipped)
{
    stub->Set(kHigh, 200, "[{\"rank\":1,\"value\":50,\"player\":\"ann\"}]");
    stub->Set(kPostHigh, 201, "{\"rank\":1,\"value\":20,\"player\":\"ann\"}");
    stub->Set("GET /api/v2/games/Test/boards/", 200, "{\"boards\":[{\"boardID\":\"high\",\"name\":\"High\"}]}");
    const VXApiScoreboards* boards = api()->scoreboards;
    // Gives the four calls one signature so that a loop can run them all. The lambdas capture
    // nothing, which lets them become plain function pointers.
    struct Case {
        const char* name;
        int (*ask)(const VXApiScoreboards*, const char* board);
    } cases[] = {
        {"addScore", [](const VXApiScoreboards* b, const char* board) { return b->addScore(board, 20, nullptr); }},
        {"getPersonalBest", [](const VXApiScoreboards* b, const char* board) { return b->getPersonalBest(board, nullptr); }},
        {"getScores", [](const VXApiScoreboards* b, const char* board) { return b->getScores(board, nullptr); }},
        {"getScoreboards", [](const VXApiScoreboards* b, const char*) { return b->getScoreboards(nullptr); }},
    };
    for (uint32_t sdk : {30101u, 30100u}) {
        vx_gameSDKVersion = sdk;
        for (const char* board : {"high", "a/b"}) {  // answered by the service, and refused at once
            // getScoreboards ignores the board, so it is a real request in both rounds, while the
            // other three are refused for "a/b".
            for (const Case& c : cases) EXPECT_EQ(c.ask(boards, board), 1) << c.name << " " << board;
            rt->runFrames(2);
        }
        heard = Heard();
        boards->getScores("high", [](VXScoresList* l, const char* e) { note(l, e); });
        ASSERT_TRUE(Pump([] { return heard.calls > 0; })) << sdk;
        boards->freeScoresList((VXScoresList*)heard.result);
        // The heard answer is in, but the queue must also be empty before the count below means
        // anything.
        ASSERT_TRUE(Pump([] { return sysweb_queuedCount() == 0; }));
        rt->runFrames(2);
        // Still one call after two more frames: none of the answers without a callback ended up in
        // note().
        EXPECT_EQ(heard.calls, 1) << sdk;
    }
}

// Reached through the user pointer, so two requests can be under way with separate records.
struct WebHeard {
    int calls = 0, status = 0, length = 0, length2 = 0;
    std::string body;
    // Starts false, so it is true only if the callback ran and found itself on the game's thread.
    bool onGameThread = false;
};

TEST_F(GameApiWebThreads, SystemGamesReachTheServiceAndGetTheStatusRule)
{
    // The bundle is loaded from under /System/ before the network entries are used; the system
    // requests are meant for such games.
    ASSERT_EQ(sim_loadGame(rt->addBundle("/System/Store.vxx").c_str()), 0);
    const VXApiNetwork* net = api()->network;
    ASSERT_NE(net->systemGet, nullptr);
    stub->Set("GET /api/v2/store/", 200, "{\"ok\":1}");
    stub->Set("POST /api/v2/store/", 201, "made");
    std::string host = stub->Host();
    auto done = [](int status, const char* data, int length, int length2, void* u) {
        WebHeard* w = (WebHeard*)u;
        w->calls++;
        w->status = status;
        // The body is copied by its length, so it needs no terminating NUL, and a null body stays
        // distinct from an empty one.
        w->body = data ? std::string(data, (size_t)length) : "<null>";
        w->length = length;
        w->length2 = length2;
        w->onGameThread = std::this_thread::get_id() == gameThread;
    };
    WebHeard got, posted;
    // The header text goes with its byte count: "X-Store: 1" is 10, and the line break makes 12.
    // The post below gives 7 for its body in the same way.
    EXPECT_EQ(net->systemGet(host.c_str(), "/api/v2/store/", "X-Store: 1\r\n", 12, done, &got), 0);
    EXPECT_EQ(net->systemPost(host.c_str(), "/api/v2/store/", nullptr, 0, "{\"a\":2}", 7, done, &posted), 0);
    ASSERT_TRUE(Pump([&] { return got.calls > 0 && posted.calls > 0; }));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "{\"ok\":1}");
    EXPECT_EQ(got.length2, got.length);
    EXPECT_TRUE(got.onGameThread);
    EXPECT_EQ(posted.status, 201);
    EXPECT_EQ(posted.body, "made");
    std::vector<std::string> requests = stub->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The line breaks on both sides show that the header went out as a line of its own.
    EXPECT_NE(requests[0].find("\r\nX-Store: 1\r\n"), std::string::npos);
    EXPECT_EQ(requests[1].substr(requests[1].size() - 7), "{\"a\":2}");

    // The streamed GET: the game's callbacks on the network thread, then the status.
    struct Streamed {
        // Guards body and length, which the network thread writes. The status is atomic, so the
        // wait can poll it without the lock.
        std::mutex lock;
        std::string body, length;
        std::atomic<int> status{-1};
    };
    // Static because the callbacks capture nothing and the request passes no user pointer. It
    // outlives the test, hence the reset by hand below.
    static Streamed s;
    s.body.clear();
    s.length.clear();
    s.status = -1;
    stub->Set("GET /api/v2/file/", 200, std::string(3000, 'f'));
    VXSystemWebFileCallbacks callbacks = {};
    callbacks.progress = [](int, const uint8_t* data, int length, int, void*) -> int {
        std::lock_guard<std::mutex> g(s.lock);
        // The 3000 bytes may arrive in several pieces, so each piece is appended.
        s.body.append((const char*)data, (size_t)length);
        return 1;
    };
    callbacks.requestComplete = [](int status, void*) { s.status = status; };
    callbacks.headerReceived = [](const char* name, const char* value, void*) {
        std::lock_guard<std::mutex> g(s.lock);
        // HTTP header names do not depend on case, so the comparison must not either.
        if (strcasecmp(name, "Content-Length") == 0) s.length = value;
    };
    EXPECT_EQ(net->systemGetToFile(host.c_str(), "/api/v2/file/", &callbacks, nullptr), 0);
    ASSERT_TRUE(Pump([&] { return s.status.load() >= 0; }));
    EXPECT_EQ(s.status.load(), 200);
    std::lock_guard<std::mutex> g(s.lock);
    EXPECT_EQ(s.body, std::string(3000, 'f'));
    EXPECT_EQ(s.length, "3000");

    // A request that cannot start: the network code as a positive status, no callback.
    ASSERT_TRUE(Pump([] { return sysweb_queuedCount() == 0; }));
    // Done after the queue has run empty, so that no earlier request is still under way when the
    // network layer goes.
    NetworkLayer_Uninstall();
    WebHeard refused;
    EXPECT_EQ(net->systemGet(host.c_str(), "/api/v2/store/", nullptr, 0, done, &refused), 1);
    // Gives a wrongly queued callback the chance to show itself before the count is checked.
    rt->runFrames(3);
    EXPECT_EQ(refused.calls, 0);
    // Puts the network layer back before the fixture's TearDown runs.
    Install();
}

}  // namespace
