// The Lua network API: present from SDK 20700 on; a fixture game uses http
// and tcp against servers on 127.0.0.1 after the access is granted (the
// device default), with its callbacks run on the game loop.
#include "online/NetworkLayer.h"
#include "harness/foundation_harness.h"
#include "harness/video_stream_builder.h"
#include "luahost/host_runtime.h"
#include "net_test_server.h"
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "system/permissions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

using namespace nettest;

namespace {

// Fixture for these tests: a host runtime with a network layer installed and access granted by
// default. A test that needs another permission state sets it before it launches its game.
class LuaNetworkThreads : public lht::HostRuntime {
protected:
    void SetUp() override
    {
        lht::HostRuntime::SetUp();
        NetworkSettings s;
        s.probeHost = "127.0.0.1";
        s.associationMs = 0;
        NetworkLayer_Install(s);
        NetworkLayer_RefreshReachability();
        // Launching with access already allowed means that creating a connection in a game needs
        // no prompt. The denied and undecided tests overwrite this default.
        permissions_resetDefaults(kPermissionAllowed);
    }
    void TearDown() override
    {
        network_switchOff();
        NetworkLayer_Uninstall();  // first: what the frames deliver starts no thread
        // Two more frames run on the game loop before the permission default and the runtime go,
        // so what is still queued for the game is delivered while the runtime exists.
        rt->runFrames(2);
        permissions_resetDefaults(0);
        lht::HostRuntime::TearDown();
    }
    // Evaluates the Lua expression before each frame and compares the text of the result with
    // "true", so the expression has to give a boolean; a merely truthy value such as 5 never
    // matches. Callbacks run inside runFrames, which is why waiting has to pump frames. Returns
    // false when the time is up, and the caller then decides how to fail.
    bool runUntil(const std::string& expression)
    {
        // A bound for a hung run only, as long as the C tests' pump: a loaded machine is slow.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (eval(expression) == "true") return true;
            rt->runFrames(1);
            // The servers answer in real time on their own threads; the pause leaves them time to
            // run instead of spinning through frames.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

// The version in the launch metadata decides: 20699 leaves vantorix.network nil, 20700 has the
// table. Both games are launched in turn on the same runtime, so the module has to follow the game
// and not the process.
TEST_F(LuaNetworkThreads, OnlyGamesOfSdk20700AndLaterSeeTheModule)
{
    ASSERT_EQ(launchSource("function vantorix.update() end", "vxxversion=20699\n"), 0);
    EXPECT_EQ(eval("tostring(vantorix.network)"), "nil");
    ASSERT_EQ(launchSource("function vantorix.update() end", "vxxversion=20700\n"), 0);
    EXPECT_EQ(eval("type(vantorix.network.http.new)"), "function");
    EXPECT_EQ(eval("vantorix.network.kStatusNotAvailable"), "2");
    EXPECT_EQ(eval("type(vantorix.network.https.new) .. type(vantorix.network.tcp.open)"), "functionfunction");
}

TEST_F(LuaNetworkThreads, AGameUsesHttpAndTcp)
{
    // Filled on the server's thread before it answers. The test reads it only after the body has
    // reached the game, so the write has long finished by then.
    std::string request;
    Server web([&](Peer& p) {
        request = p.ReadRequest();
        p.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Answer: yes\r\n\r\nhello");
        // Returning from a handler closes its connection, so the handler stays here until the
        // game's side is done.
        p.Closed();
    });
    // Keeps the handler below silent until the end of the test. The first request on `hold` stays
    // unanswered, the second has to wait behind it, and the third finds no room and gets "Busy".
    std::atomic<bool> done{false};
    Server holding([&](Peer& p) {
        while (!done) p.Pause(5);
    });
    Server echo([](Peer& p) {
        // Waits for the four bytes of "ping"; the answer is then "pong:ping", 5 + 4 = 9 bytes, the
        // count the test waits for.
        std::string got = p.ReadCount(4);
        p.Write("pong:" + got);  // then closes: the game sees the peer's close
    });
    // The `started` flag makes the first update do all the work, since update runs on each frame.
    // Results go to globals so that eval can read them from outside. The upper-case words are
    // placeholders for ports known only once the servers listen.
    std::string source = R"(
        log = {}
        function vantorix.update()
            if started then return end
            started = true
            http = vantorix.network.http.new("127.0.0.1", WEB, false, "to test")
            http:setRequestCompleteCallback(function(h)
                status = h:getResponseStatus()
                body = h:read()
                answer = h:getResponseHeaders()["X-Answer"]
            end)
            http:setConnectionClosedCallback(function() httpClosed = true end)
            sent = http:get("/hello", {["X-Key"] = "v"})
            hold = vantorix.network.http.new("127.0.0.1", HOLD)
            hold:get("/1")
            hold:get("/2")
            busy = select(2, hold:get("/3"))
            tcp = vantorix.network.tcp.new("127.0.0.1", ECHO, "to echo")
            tcp:setConnectionClosedCallback(function() tcpClosed = true end)
            tcp:open(function(connected, err)
                opened = connected
                empty = select(2, tcp:read())
                tcp:write("ping")
            end)
        end
    )";
    // Each replace changes the first match only, which is enough here because each placeholder
    // stands once in the script.
    source.replace(source.find("WEB"), 3, std::to_string(web.port));
    source.replace(source.find("ECHO"), 4, std::to_string(echo.port));
    source.replace(source.find("HOLD"), 4, std::to_string(holding.port));
    ASSERT_EQ(launchSource(source, "vxxversion=20700\n"), 0);
    // The order of the terms matters: `tcp` is nil until the first update has run, and the test of
    // `body` in front keeps Lua from indexing it before then.
    ASSERT_TRUE(runUntil("body ~= nil and opened ~= nil and tcp:getBytesAvailable() == 9")) << errorText();
    EXPECT_EQ(eval("status"), "200");
    EXPECT_EQ(eval("body"), "hello");
    EXPECT_EQ(eval("answer"), "yes");
    EXPECT_EQ(eval("sent"), "true");
    EXPECT_EQ(eval("busy"), "Busy") << "a second request waits, a third is refused";
    EXPECT_NE(request.find("X-Key: v\r\n"), std::string::npos);
    EXPECT_EQ(eval("opened"), "true");
    EXPECT_EQ(eval("empty"), "0") << "nothing buffered yet: an empty string";
    // This read takes all nine bytes, so the buffer is empty for the check after the close.
    EXPECT_EQ(eval("tcp:read()"), "pong:ping");
    ASSERT_TRUE(runUntil("tcpClosed == true"));
    // With the buffer drained and the peer gone, the second result is the reason as text, where
    // the earlier read on the open connection gave 0.
    EXPECT_EQ(eval("select(2, tcp:read())"), "Connection closed");
    // Ends the loop in the holding server's handler, which lets that handler return.
    done = true;
}

// A length far above what is buffered reads what is buffered, on a game heap
// far smaller than the length, as file:read does.
TEST_F(LuaNetworkThreads, ReadsOfAnyLengthTakeWhatIsBufferedOnASmallHeap)
{
    // Destroys the fixture's runtime before the new one is built. Assigning alone would construct
    // the new runtime while the old one was still alive.
    rt.reset();
    // The heap is 8 << 20 = 8388608 bytes, while the scripts ask for 2147483647, about 256 times
    // as much. A read that allocated the requested length up front could not succeed.
    rt = std::make_unique<vxh::Runtime>(vxh::RuntimeOptions{.heapSize = int64_t(8) << 20, .loadGame = false});
    permissions_resetDefaults(kPermissionAllowed);
    Server web([&](Peer& p) {
        p.ReadRequest();
        p.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        p.Closed();
    });
    Server echo([](Peer& p) { p.Write("pong:" + p.ReadCount(4)); });
    // A failed read is stored as "nil: " and its error, so `body` becomes non-nil either way: the
    // wait ends at once and the comparison shows the reason instead of a timeout.
    std::string source = R"(
        function vantorix.update()
            if started then return end
            started = true
            http = vantorix.network.http.new("127.0.0.1", WEB, false, "to test")
            http:setRequestCompleteCallback(function(h)
                local s, e = h:read(2147483647)
                body = s or ("nil: " .. tostring(e))
            end)
            http:get("/")
            tcp = vantorix.network.tcp.new("127.0.0.1", ECHO, "to echo")
            tcp:open(function(connected) tcp:write("ping") end)
        end
    )";
    source.replace(source.find("WEB"), 3, std::to_string(web.port));
    source.replace(source.find("ECHO"), 4, std::to_string(echo.port));
    ASSERT_EQ(launchSource(source, "vxxversion=20700\n"), 0);
    ASSERT_TRUE(runUntil("body ~= nil and tcp:getBytesAvailable() == 9")) << errorText();
    EXPECT_EQ(eval("body"), "hello");
    EXPECT_EQ(eval("tcp:read(2147483647)"), "pong:ping");
}

// Three consumers take their data from connections: a video stream over http, one over raw tcp,
// and a file player over http. The http objects are handed over before their get is sent, the tcp
// one once it is open.
TEST_F(LuaNetworkThreads, AGamePlaysVideoStreamsAndAFilePlayerFromConnections)
{
    vstream::Stream clip;
    // Two data entries around one picture. Each data entry calls the metadata callback once, so a
    // stream played to its end adds two lines to `got`.
    clip.data("from the web").key(vstream::picture(2)).data("done").end();
    std::string clipBytes(clip.bytes.begin(), clip.bytes.end());
    vstream::Stream tone;
    for (int i = 0; i < 20; ++i) tone.audio();
    std::string toneBytes(tone.bytes.begin(), tone.bytes.end());
    Server web([&](Peer& p) {
        std::string request = p.ReadRequest();
        // One server serves both http connections and picks the content by the path. The reference
        // binds to one of two strings that outlive the handler's call, so nothing is copied here.
        const std::string& body = request.find("/tone") != std::string::npos ? toneBytes : clipBytes;
        p.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        p.Closed();
    });
    Server raw([&](Peer& p) {
        // Nothing is read first: over plain tcp the stream's bytes begin as soon as the connection
        // is accepted, with no request or header before them.
        p.Write(clipBytes);
        p.Closed();
    });
    // After the first frame, update only drives the two streams. The nil checks are needed because
    // `tcpStream` is made in the open callback, which may come several frames later.
    std::string source = R"(
        got = {}
        function vantorix.update()
            if started then
                if web then web:update() end
                if tcpStream then tcpStream:update() end
                return
            end
            started = true
            local net = vantorix.network
            http = net.http.new("127.0.0.1", WEB, false, "to test")
            web = vantorix.graphics.videostream.new(http)
            web:setMetadataCallback(function(s, bytes) got[#got + 1] = "web:" .. bytes end)
            http:get("/clip.vvs")
            tcp = net.tcp.new("127.0.0.1", RAW, "to test")
            tcp:open(function(connected)
                tcpStream = vantorix.graphics.videostream.new(tcp)
                tcpStream:setMetadataCallback(function(s, bytes) got[#got + 1] = "tcp:" .. bytes end)
            end)
            toneConnection = net.http.new("127.0.0.1", WEB, false, "to test")
            player = vantorix.sound.fileplayer.new(toneConnection, 44100)
            toneConnection:get("/tone.mp3")
        end
    )";
    source.replace(source.find("WEB"), 3, std::to_string(web.port));
    source.replace(source.find("RAW"), 3, std::to_string(raw.port));
    // WEB stands twice in the script, once for the clip and once for the tone, and each replace
    // handles one occurrence, hence the second call.
    source.replace(source.find("WEB"), 3, std::to_string(web.port));
    ASSERT_EQ(launchSource(source, "vxxversion=20700\n"), 0);
    // Two streams with two data entries each give four lines.
    ASSERT_TRUE(runUntil("#got == 4")) << errorText() << eval("table.concat(got, '|')");
    // The two connections progress independently, so their lines can interleave in any order;
    // sorting makes the comparison stable.
    run("table.sort(got)");
    EXPECT_EQ(eval("table.concat(got, '|')"), "tcp:done|tcp:from the web|web:done|web:from the web");
    // Both counts equal the size of the clip, so the http stream counts the body alone and not the
    // response headers.
    EXPECT_EQ(eval("web:getBytesRead() .. ' ' .. tcpStream:getBytesRead()"),
              std::to_string(clip.bytes.size()) + " " + std::to_string(clip.bytes.size()));
    // The clip has a single picture, so the current frame stays at index 0.
    EXPECT_EQ(eval("web:getVideoPlayer():getCurrentFrame()"), "0");
    EXPECT_EQ(eval("tostring(player:play())"), "true") << "a player made over a connection plays";
}

// A server that keeps its connections open: the response ends by its
// Content-Length alone, so the body must complete without a close.
struct KeptOpenCase {
    const char* name;
    const char* requests;  // Lua run with `http` made and its callbacks set
    // Also the number of requests the server reads, one before each answer.
    int responses;
    const char* events;    // what the game saw, in order
};

class KeptOpenConnections : public LuaNetworkThreads, public ::testing::WithParamInterface<KeptOpenCase> {};

// The game reads the body either in the request callback as it arrives or in the completion
// callback, and both ways have to give the same list of events.
TEST_P(KeptOpenConnections, CompleteWithoutTheServerClosing)
{
    const KeptOpenCase& k = GetParam();
    Server web([&](Peer& p) {
        for (int i = 0; i < k.responses; ++i) {
            p.ReadRequest();
            std::string body = i == 0 ? "one" : "two";
            p.Write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\n" + body);
        }
        // The server does not close by itself after its last answer: it waits for the game's side
        // to do so, with a limited number of tries so that a connection left open cannot hold the
        // handler for ever.
        for (int i = 0; i < 4; ++i)
            if (p.Closed()) break;
    });
    // When the request callback has already taken the body, the read on completion gives an empty
    // string, which is not recorded. So "one" appears once whichever callback consumed it.
    std::string source = R"(
        events = {}
        function vantorix.update()
            if started then return end
            started = true
            http = vantorix.network.http.new("127.0.0.1", WEB, false, "to test")
            http:setRequestCompleteCallback(function(h)
                local body = h:read()
                if body ~= "" then events[#events + 1] = body end
                events[#events + 1] = "complete"
            end)
            http:setConnectionClosedCallback(function() events[#events + 1] = "closed" end)
            REQUESTS
        end
    )";
    source.replace(source.find("WEB"), 3, std::to_string(web.port));
    source.replace(source.find("REQUESTS"), 8, k.requests);
    ASSERT_EQ(launchSource(source, "vxxversion=20700\n"), 0);
    // While `events` is empty this looks up events[0], which is nil, so the wait simply goes on.
    EXPECT_TRUE(runUntil("events[#events] == 'closed'")) << errorText();
    EXPECT_EQ(eval("table.concat(events, ' ')"), k.events);
    // Two requests sent in the same update have to share the connection; a second accept would
    // mean that the client reconnected between them.
    EXPECT_EQ(web.accepted.load(), 1) << "every request on one connection";
}

// The post row leaves keep-alive at its default and the others turn it on. The last row has two
// requests and no request callback, so the first body must be kept apart from the second: "one
// complete two complete", not a merged "onetwo".
INSTANTIATE_TEST_SUITE_P(
    Http, KeptOpenConnections,
    ::testing::Values(
        KeptOpenCase{"PostReadByTheRequestCallback",
                     "http:setRequestCallback(function(h) events[#events + 1] = h:read() end)\n"
                     "http:post('/p', 'data')",
                     1, "one complete closed"},
        KeptOpenCase{"KeepAliveGetReadByTheRequestCallback",
                     "http:setRequestCallback(function(h) events[#events + 1] = h:read() end)\n"
                     "http:setKeepAlive(true) http:get('/g')",
                     1, "one complete closed"},
        KeptOpenCase{"KeepAliveGetWithoutConsumer", "http:setKeepAlive(true) http:get('/g')", 1,
                     "one complete closed"},
        KeptOpenCase{"TwoRequestsReadByTheRequestCallback",
                     "http:setRequestCallback(function(h) events[#events + 1] = h:read() end)\n"
                     "http:setKeepAlive(true) http:get('/1') http:get('/2')",
                     2, "one complete two complete closed"},
        KeptOpenCase{"TwoRequestsReadWhenComplete", "http:setKeepAlive(true) http:get('/1') http:get('/2')", 2,
                     "one complete two complete closed"}),
    [](const ::testing::TestParamInfo<KeptOpenCase>& i) { return std::string(i.param.name); });

// The count of results is checked as well: getError has to return one explicit nil, not an empty
// list. No request is sent, so nothing has to listen on port 80.
TEST_F(LuaNetworkThreads, GetErrorIsNilWithoutAnError)
{
    ASSERT_EQ(launchSource("function vantorix.update() end", "vxxversion=20700\n"), 0);
    EXPECT_EQ(eval("select('#', vantorix.network.http.new('127.0.0.1', 80):getError())"), "1");
    EXPECT_EQ(eval("tostring(vantorix.network.http.new('127.0.0.1', 80):getError())"), "nil");
    EXPECT_EQ(eval("tostring(vantorix.network.tcp.new('127.0.0.1', 80):getError())"), "nil");
}

// With the permission undecided, making the object would need a prompt, which the main chunk
// cannot wait for. The launch itself still returns 0; the script stops inside `new`, so `reached`
// is never set and the error text holds the reason.
TEST_F(LuaNetworkThreads, HttpFromTheMainChunkNeedingThePromptStopsWithTheReason)
{
    permissions_resetDefaults(kPermissionUndecided);
    ASSERT_EQ(launchSource("h = vantorix.network.http.new('127.0.0.1', 80)\nreached = true\n"
                           "function vantorix.update() end",
                           "vxxversion=20700\n"),
              0);
    rt->runFrames(3);
    EXPECT_NE(errorText().find("Network access must be requested from vantorix.update()"), std::string::npos)
        << errorText();
    EXPECT_EQ(eval("tostring(reached)"), "nil");
}

// A refusal is an ordinary result: `new` gives nil and requestAccess gives false, without stopping
// the script as the undecided case above does. Games can therefore test for it.
TEST_F(LuaNetworkThreads, RefusedAccessGivesNoObject)
{
    permissions_resetDefaults(kPermissionDenied);
    ASSERT_EQ(launchSource("function vantorix.update() end", "vxxversion=20700\n"), 0);
    EXPECT_EQ(eval("tostring(vantorix.network.http.new('127.0.0.1', 80))"), "nil");
    EXPECT_EQ(eval("tostring(vantorix.network.tcp.new('127.0.0.1', 80))"), "nil");
    EXPECT_EQ(eval("tostring(vantorix.network.http.requestAccess('127.0.0.1'))"), "false");
}

// The callback stores tostring(err), so success leaves the string "nil" in `enabled`. That differs
// from the nil of a callback that has not run yet, which is what the wait relies on.
TEST_F(LuaNetworkThreads, EnablingCallsBackWithNil)
{
    ASSERT_EQ(launchSource("function vantorix.update() end", "vxxversion=20700\n"), 0);
    run("vantorix.network.setEnabled(true, function(err) enabled = tostring(err) end)");
    ASSERT_TRUE(runUntil("enabled ~= nil"));
    EXPECT_EQ(eval("enabled"), "nil");
    EXPECT_EQ(eval("vantorix.network.getStatus()"), "1");
}

}  // namespace

namespace {

// Every kind of response a game can meet ends with its completion or a
// readable error, kept open or not, with or without a request waiting
// behind it. The server closes a connection after a response when the
// request asked for that, or when the case cuts the response short.
struct ResponseCase {
    const char* name;
    std::string first;   // what the server answers to the first request
    const char* call;    // the game's first request, on `http`
    // "h" entries come from the headers callback, so a row without one expects the response to
    // fail before its headers were complete. The status is 0 when not even the status line could
    // be used, and the error is "nil" on success.
    const char* seen;    // what the game saw of it: "h<status>" for headers read, then body|status|error
    bool cut = false;    // the server closes after the first answer
    int tls = 0;         // the server speaks TLS: 1 with a certificate nobody vouches for, 2 with a trusted one
};

// GoogleTest finds this by argument lookup and prints the case's name in failures instead of a
// dump of the struct's bytes.
void PrintTo(const ResponseCase& k, std::ostream* os) { *os << k.name; }

// Headers only; each row adds its own chunks, well formed or not.
const char* const kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const char* const kSecond = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo";

// The parameters are the response, whether the game asks for keep-alive, and whether a second
// request is queued behind the first.
class EveryResponseEnds
    : public LuaNetworkThreads,
      public ::testing::WithParamInterface<std::tuple<ResponseCase, bool, bool>> {};

TEST_P(EveryResponseEnds, WithItsCompletionOrAnError)
{
    const ResponseCase& k = std::get<0>(GetParam());
    bool keepAlive = std::get<1>(GetParam()), waiting = std::get<2>(GetParam());
    // Made once a process, and only by the rows that need them.
    static vxh::TempDir certDir;
    // Pointers to map elements stay valid when others are inserted, so `cert` can point into it
    // while later rows add theirs.
    static std::map<int, Certificate> made;
    const Certificate* cert = nullptr;
    if (k.tls != 0) {
        auto it = made.find(k.tls);
        if (it == made.end())
            it = made.emplace(k.tls, Certificate::Make(certDir.path(), k.tls == 1 ? "self" : "trusted")).first;
        cert = &it->second;
        ASSERT_FALSE(cert->cert.empty()) << "openssl tool missing";
    }
    // Installs the layer again with the test's own certificate as the trusted bundle, before the
    // game makes a connection. The self-signed row skips this, so its handshake has to fail.
    if (k.tls == 2) {
        NetworkSettings s;
        s.probeHost = "127.0.0.1";
        s.associationMs = 0;
        s.caBundle = cert->cert;
        NetworkLayer_Install(s);
    }
    // Counts over all connections and not per connection: if the first answer closes its
    // connection, the waiting request arrives on a new one and must still get kSecond.
    std::atomic<int> served{0};
    Server web([&](Peer& p) {
        for (;;) {
            std::string request = p.ReadRequest();
            // An empty request means that the client closed without sending another, which is how
            // a kept-open connection ends here.
            if (request.empty()) return;
            bool first = served++ == 0;
            p.Write(first ? k.first : kSecond);
            if ((first && k.cut) || request.find("Connection: close\r\n") != std::string::npos) return;
        }
    }, cert);
    std::string source = R"(
        events = {}
        function vantorix.update()
            if started then return end
            started = true
            http = vantorix.network.http.new("127.0.0.1", WEB, false, "to test")
            http:setKeepAlive(KEEP)
            http:setHeadersReadCallback(function(h) events[#events + 1] = "h" .. h:getResponseStatus() end)
            http:setRequestCompleteCallback(function(h)
                local body = h:read()
                events[#events + 1] = tostring(body) .. "|" .. h:getResponseStatus() .. "|" .. tostring(h:getError())
            end)
            http:setConnectionClosedCallback(function() events[#events + 1] = "closed" end)
            FIRST
            SECOND
        end
    )";
    // Port and secure flag are replaced together: the ten characters "WEB, false" become for
    // example "8080, true" for a TLS row.
    source.replace(source.find("WEB, false"), 10, std::to_string(web.port) + (k.tls ? ", true" : ", false"));
    source.replace(source.find("KEEP"), 4, keepAlive ? "true" : "false");
    source.replace(source.find("FIRST"), 5, k.call);
    source.replace(source.find("SECOND"), 6, waiting ? "http:get('/2')" : "");
    // For ChunkedBody with a waiting request this gives "h200 hello world|200|nil h200 two|200|nil
    // closed". With the self-signed certificate the second request meets the same failed
    // handshake, so the first result is repeated. "closed" is expected once, at the very end, even
    // when the server cut the connection between the two requests.
    std::string expected = k.seen;
    if (waiting) expected += k.tls == 1 ? std::string(" ") + k.seen : " h200 two|200|nil";
    expected += " closed";
    ASSERT_EQ(launchSource(source, "vxxversion=20700\n"), 0);
    EXPECT_TRUE(runUntil("events[#events] == 'closed'")) << errorText() << eval("table.concat(events, ' ')");
    EXPECT_EQ(eval("table.concat(events, ' ')"), expected);
    // Checked while the game still holds its `http` object, so the connection must have been
    // closed by the end of the requests and not by collecting the object.
    EXPECT_EQ(TCPConnection_openCount(), 0) << "nothing is left open";
}

// Chunk sizes are hexadecimal: "6; x=1" is six bytes with an extension to ignore, and "64"
// announces 100 bytes of which ten arrive before the cut, so the game gets those ten along with an
// error. A 204, a 304 and an answer to HEAD have no body whatever their Content-Length says;
// waiting for it would hang. The twenty-digit length does not fit a signed 64-bit integer. A bad
// chunk size is met after the headers, hence its "h200".
const ResponseCase kResponses[] = {
    {"ChunkedBody", std::string(kChunked) + "5\r\nhello\r\n6; x=1\r\n world\r\n0\r\n\r\n", "http:get('/1')",
     "h200 hello world|200|nil"},
    {"ChunkedBodyWithTrailer", std::string(kChunked) + "3\r\none\r\n0\r\nX-Sum: 3\r\n\r\n", "http:get('/1')",
     "h200 one|200|nil"},
    {"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", "http:get('/1')", "h204 |204|nil"},
    {"NotModifiedWithALength", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", "http:get('/1')",
     "h304 |304|nil"},
    {"HeadWithALength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "http:query('HEAD', '/1')", "h200 |200|nil"},
    {"ContinueAskedFor", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none",
     "http:query('POST', '/1', {'Expect: 100-continue'}, 'data')", "h200 one|200|nil"},
    {"ContinueUnasked", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none",
     "http:get('/1')", "h200 one|200|nil"},
    {"ChunkedBodyCutShort", std::string(kChunked) + "64\r\n0123456789", "http:get('/1')",
     "h200 0123456789|200|Connection closed", true},
    {"HeaderLineOver4096Bytes", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(1 << 20, 'a') + "\r\n\r\none",
     "http:get('/1')", "nil|200|Bad response"},
    {"BadStatusLine", "HTTP/1.1 OK\r\nContent-Length: 3\r\n\r\none", "http:get('/1')", "nil|0|Bad response"},
    {"BinaryGarbage", "\x16\x03\x01\xfe\xff\x80\x7f garbage\r\n\r\n", "http:get('/1')", "nil|0|Bad response"},
    {"TwentyDigitContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 12345678901234567890\r\n\r\none",
     "http:get('/1')", "nil|200|Bad response"},
    {"NegativeContentLength", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\none", "http:get('/1')",
     "nil|200|Bad response"},
    {"MalformedChunkSize", std::string(kChunked) + "zz\r\nhello\r\n", "http:get('/1')",
     "h200 nil|200|Unexpected response"},
    {"ChunkedBodyOverTls", std::string(kChunked) + "5\r\nhello\r\n0\r\n\r\n", "http:get('/1')", "h200 hello|200|nil",
     false, 2},
    {"SelfSignedCertificate", "", "http:get('/1')", "nil|0|Connection failed: self-signed certificate", false, 1},
};

// Sixteen responses with two switches each make 64 tests.
INSTANTIATE_TEST_SUITE_P(
    Http, EveryResponseEnds, ::testing::Combine(::testing::ValuesIn(kResponses), ::testing::Bool(), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<ResponseCase, bool, bool>>& i) {
        // GoogleTest needs names that are unique and free of punctuation, so both switches are
        // spelled out, as in "NoContentKeptOpenWithAWaitingRequest".
        return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "KeptOpen" : "Closing") +
               (std::get<2>(i.param) ? "WithAWaitingRequest" : "");
    });

}  // namespace
