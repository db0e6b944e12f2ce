// The runtime's HTTP/1.1 client against servers on 127.0.0.1: the request
// it writes, fixed, chunked and empty bodies, keep-alive with a waiting
// request, redirects and their limits, the device token's rules, responses
// cut short; and the URL parser.
#include "net_fixture.h"
#include "system/device_identity.h"

#include <string.h>

#include <mutex>

using namespace nettest;

// In these tests a Server plays a scripted peer on another thread, while the test thread waits in
// Pump until a condition over Seen's counters holds. Only after that wait are the results and the
// recorded requests compared.
class NetHttpThreads : public NetTest {};

namespace {
// What the network thread's callbacks saw; read on the test thread.
struct Seen {
    // Guards body alone, which the request callback appends to on the network thread. The counters
    // below are atomic and need no lock.
    std::mutex lock;
    std::string body;
    // errorAtComplete starts at 1, so an expectation of 0 cannot pass unless the complete callback
    // really ran.
    std::atomic<int> completes{0}, closes{0}, errorAtComplete{1}, statusAtComplete{0};
    bool consume = false;
};

// Valid only for connections made by connect(), which stores the Seen as user data before it
// installs any callback.
Seen* seenOf(HTTPConnection* c) { return (Seen*)HTTPConnection_getUserdata(c); }

// Builds a connection whose callbacks report into seen. Only the address of seen is stored, so it
// must outlive the callbacks. With consume the body is gathered in seen.body as it arrives;
// without it the bytes stay in the connection for HTTPConnection_read. Returns null if no
// connection could be made.
HTTPConnection* connect(Seen& seen, int port, int useTLS = 0, bool consume = false)
{
    HTTPConnection* c = HTTPConnection_new("127.0.0.1", port, useTLS);
    if (c == nullptr) return nullptr;
    HTTPConnection_setUserdata(c, &seen);
    seen.consume = consume;
    HTTPConnection_setRequestCompleteCallback(c, [](HTTPConnection* h) {
        Seen* s = seenOf(h);
        // Error and status are stored before completes is raised. A test that has seen the new
        // count can therefore rely on both values.
        s->errorAtComplete = HTTPConnection_getError(h);
        s->statusAtComplete = HTTPConnection_getResponseStatus(h);
        s->completes++;
        return 1;
    });
    HTTPConnection_setConnectionClosedCallback(c, [](HTTPConnection* h) { seenOf(h)->closes++; });
    if (consume) {
        HTTPConnection_setRequestCallback(c, [](HTTPConnection* h, int, const uint8_t* data, int length, int) {
            Seen* s = seenOf(h);
            std::lock_guard<std::mutex> lock(s->lock);
            s->body.append((const char*)data, size_t(length));
            // Returning the full length tells the connection that every byte was taken.
            return length;
        });
    }
    return c;
}

// Reads in 64-byte pieces until a read returns 0 or less. An error thus ends the loop just like an
// empty buffer, so tests that care about the error call HTTPConnection_read themselves.
std::string readBody(HTTPConnection* c)
{
    std::string out;
    char buf[64];
    int n;
    while ((n = HTTPConnection_read(c, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
}

// Empty headers or body are passed as null with length 0. Each header line must bring its own line
// ending, as in "X-One: 1\r\n", because nothing is added here.
int query(HTTPConnection* c, const char* method, const char* path, const std::string& headers = "",
          const std::string& body = "")
{
    return HTTPConnection_query(c, method, path, headers.empty() ? nullptr : headers.c_str(), headers.size(),
                                body.empty() ? nullptr : body.data(), body.size());
}

// Computes Content-Length from the body, so the response is complete even if the connection stays
// open. Every line in extra must end in \r\n, since the blank line that closes the head follows
// directly.
std::string response(const std::string& body, const std::string& extra = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}
}  // namespace

TEST_F(NetHttpThreads, GetWritesTheRequestAndReadsAFixedBody)
{
    std::string request;
    Server server([&](Peer& p) {
        request = p.ReadRequest();
        p.Write(response("hello"));
        p.Closed();
    });
    Seen seen;
    HTTPConnection* c = connect(seen, server.port);
    ASSERT_NE(c, nullptr);
    // The empty path is deliberate: the request line compared below must read "GET / HTTP/1.1".
    ASSERT_EQ(query(c, "GET", ""), 0);
    ASSERT_TRUE(Pump([&] { return seen.completes > 0; }));
    EXPECT_EQ(seen.statusAtComplete, 200);
    EXPECT_EQ(readBody(c), "hello");
    int done = 0, total = 0;
    HTTPConnection_getProgress(c, &done, &total);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(total, 5);
    ASSERT_TRUE(Pump([&] { return seen.closes > 0; }));
    // The whole request is compared, so this pins the order of the header lines, the port in Host
    // and "Connection: close" as the default without keep-alive.
    EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                           "\r\nUser-Agent: Vantorix/Sim\r\nConnection: close\r\n\r\n");
    HTTPConnection_release(c);
}

TEST_F(NetHttpThreads, KeepAliveServesTheWaitingRequestOnTheSameConnection)
{
    std::vector<std::string> requests;
    Server server([&](Peer& p) {
        requests.push_back(p.ReadRequest());
        p.Write(response("one", "Connection: keep-alive\r\n"));
        requests.push_back(p.ReadRequest());
        p.Write(response("two!"));
        p.Closed();
    });
    Seen seen;
    // Consuming matters here: the bodies of both responses are joined in seen.body and checked as
    // "onetwo!".
    HTTPConnection* c = connect(seen, server.port, 0, true);
    HTTPConnection_setKeepAlive(c, 1);
    HTTPConnection_setByteRange(c, 2, 9);
    HTTPConnection_setKeepResponseHeaders(c, 1);
    ASSERT_EQ(query(c, "GET", "/a", "X-One: 1\r\n"), 0);
    ASSERT_EQ(query(c, "POST", "/b", "", "payload"), 0) << "waits behind the first";
    // One running and one waiting request is the limit, so a third is turned away as busy.
    EXPECT_EQ(query(c, "GET", "/c"), kNetBusy);
    ASSERT_TRUE(Pump([&] { return seen.completes >= 2 && seen.closes > 0; }));
    // A single accepted connection proves that the second request reused the first one's.
    EXPECT_EQ(server.accepted, 1);
    ASSERT_EQ(requests.size(), 2u);
    // The requests are searched for parts, not compared whole. The range set as 2 and 9 appears as
    // "bytes=2-9", both ends included, and must be gone from the second request.
    EXPECT_NE(requests[0].find("GET /a HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("X-One: 1\r\nConnection: keep-alive\r\nRange: bytes=2-9\r\n\r\n"), std::string::npos);
    EXPECT_EQ(requests[1].find("Range:"), std::string::npos) << "a range applies to one request";
    EXPECT_NE(requests[1].find("POST /b HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(requests[1].find("Content-Length: 7\r\n\r\npayload"), std::string::npos);
    EXPECT_EQ(requests[1].find("Connection:"), std::string::npos) << "a body carries no Connection line";
    {
        std::lock_guard<std::mutex> lock(seen.lock);
        EXPECT_EQ(seen.body, "onetwo!");
    }
    HTTPConnection_release(c);
}

TEST_F(NetHttpThreads, ARequestMadeAsTheResponseEndsIsServed)
{
    // Whether it lands before or after the first connection's close, the
    // second request gets its answer and the query then ends.
    std::atomic<int> served{0};
    // The counter lives outside the script because the second request may arrive on a new
    // connection, which runs the script again. The answers are then still "one" followed by "two".
    // An empty ReadRequest ends the loop.
    Server server([&](Peer& p) {
        while (!p.ReadRequest().empty()) p.Write(response(served++ == 0 ? "one" : "two", "Connection: keep-alive\r\n"));
    });
    Seen seen;
    HTTPConnection* c = connect(seen, server.port, 0, true);
    HTTPConnection_setKeepAlive(c, 1);
    ASSERT_EQ(query(c, "GET", "/1"), 0);
    ASSERT_TRUE(Pump([&] { return seen.completes > 0; }));
    ASSERT_EQ(query(c, "GET", "/2"), 0);
    // Counting completes is not enough: the test also waits until no TCP connection is open, which
    // shows that the query ended whichever way the race went.
    ASSERT_TRUE(Pump([&] { return seen.completes >= 2 && seen.closes > 0 && TCPConnection_openCount() == 0; }));
    EXPECT_EQ(seen.completes, 2);
    EXPECT_EQ(seen.errorAtComplete, 0);
    std::lock_guard<std::mutex> lock(seen.lock);
    EXPECT_EQ(seen.body, "onetwo");
    HTTPConnection_release(c);
}

TEST_F(NetHttpThreads, ChunkedBodiesDecodeHoweverTheBytesArrive)
{
    // The second chunk's size line carries an extension, "; ext=1", which must be skipped: 5 bytes
    // of "hello" and 6 of " world" make the body.
    const std::string wire = "5\r\nhello\r\n6; ext=1\r\n world\r\n0\r\n\r\n";
    // The pieces are the whole text at once, single bytes, and 3 bytes. With 3, the first write is
    // just "5\r\n", a size line without data; with 1, even the size line arrives in parts.
    for (size_t piece : {wire.size(), size_t(1), size_t(3)}) {
        // Paces the server: the piece at offset n is written only once released has reached n, so
        // reads on the test thread fall between the writes.
        std::atomic<size_t> released{0};
        Server server([&](Peer& p) {
            p.ReadRequest();
            p.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            for (size_t at = 0; at < wire.size(); at += piece) {
                while (released < at) p.Pause(1);
                p.Write(wire.substr(at, piece));
            }
        });
        Seen seen;
        HTTPConnection* c = connect(seen, server.port);
        ASSERT_EQ(query(c, "GET", "/"), 0);
        std::string body;
        ASSERT_TRUE(Pump([&] {
            char buf[32];
            int n = HTTPConnection_read(c, buf, sizeof buf);
            EXPECT_GE(n, 0) << "a size line still arriving is no error (piece " << piece << ")";
            if (n > 0) body.append(buf, size_t(n));
            // Raised on each pass even if nothing was read. Otherwise a read that found only part
            // of a size line would leave the server waiting for ever.
            released = released + piece;
            // Closing alone does not end the loop, since decoded bytes may still be waiting to be
            // read.
            return seen.closes > 0 && HTTPConnection_getBytesAvailable(c) == 0;
        }));
        EXPECT_EQ(body + readBody(c), "hello world") << "piece " << piece;
        HTTPConnection_release(c);
    }
}

// The switch-off ends the running request; the one waiting behind it goes
// out on the next frame. With the layer gone by then, no thread may start to
// outlive it, and the waiting request fails as an open would: the query ends
// (nothing leaks) and the caller hears of it.
TEST_F(NetHttpThreads, ARequestWaitingWhenNetworkingEndsFailsWithoutAThread)
{
    std::atomic<bool> requested{false};
    Server server([&](Peer& p) {
        p.ReadRequest();
        requested = true;
        p.Closed();
    });
    Seen seen;
    HTTPConnection* c = connect(seen, server.port);
    ASSERT_EQ(query(c, "GET", "/1"), 0);
    ASSERT_EQ(query(c, "GET", "/2"), 0);
    // The server must hold the first request before networking ends, so that one request is truly
    // running and the other waiting.
    ASSERT_TRUE(Pump([&] { return requested.load(); }));
    // Taken before the switch-off. Each thread found afterwards must be in this set, so a thread
    // started for the waiting request would show up as a new id.
    std::set<std::string> before = NetworkThreads();
    EXPECT_EQ(before.size(), 1u);
    EndNetworking();
    for (const std::string& id : NetworkThreads()) EXPECT_EQ(before.count(id), 1u) << "thread " << id << " started";
    EXPECT_EQ(seen.completes, 2) << "the running request and the waiting one";
    EXPECT_EQ(seen.errorAtComplete, kNetConnectionFailed);
    // Two requests complete but only one close is reported: both belong to the same query, which
    // ends once.
    EXPECT_EQ(seen.closes, 1);
    EXPECT_EQ(query(c, "GET", "/3"), -1) << "idle, not busy: tried at once, and no layer takes it";
    HTTPConnection_release(c);
}

TEST_F(NetHttpThreads, MalformedChunksFailTheRead)
{
    // The first body has a size that is no hexadecimal number. The second has a good 5-byte chunk
    // followed by "XY" where the line ending belongs.
    for (std::string wire : {"zz\r\nhello\r\n", "5\r\nhelloXY0\r\n\r\n"}) {
        Server server([&](Peer& p) {
            p.ReadRequest();
            p.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + wire);
        });
        Seen seen;
        HTTPConnection* c = connect(seen, server.port);
        ASSERT_EQ(query(c, "GET", "/"), 0);
        ASSERT_TRUE(Pump([&] { return seen.closes > 0; }));
        char buf[32];
        // The error is the result of the read itself. For the second body this holds although
        // "hello" arrived intact before the bad bytes.
        int n = HTTPConnection_read(c, buf, sizeof buf);
        EXPECT_EQ(n, kNetUnexpectedResponse) << wire;
        HTTPConnection_release(c);
    }
}

TEST_F(NetHttpThreads, EmptyAndShortBodies)
{
    // Content-Length 0 completes at once, while the server keeps the line open.
    std::atomic<bool> done{false};
    // The script stays in its loop until done is set, so the completion awaited below cannot be
    // caused by the server closing.
    Server empty([&](Peer& p) {
        p.ReadRequest();
        p.Write(response(""));
        while (!done) p.Pause(5);
    });
    Seen a;
    HTTPConnection* c = connect(a, empty.port);
    ASSERT_EQ(query(c, "GET", "/"), 0);
    EXPECT_TRUE(Pump([&] { return a.completes > 0; }, 2000));
    EXPECT_EQ(a.errorAtComplete, 0);
    // Lets the server's script leave its loop; it would otherwise run on.
    done = true;
    HTTPConnection_release(c);

    // A body cut short: -19 in the complete callback.
    Server shortBody([](Peer& p) {
        p.ReadRequest();
        // Promises 10 bytes and sends 3, then the script ends and the connection closes.
        p.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    });
    Seen b;
    HTTPConnection* d = connect(b, shortBody.port);
    ASSERT_EQ(query(d, "GET", "/"), 0);
    ASSERT_TRUE(Pump([&] { return b.completes > 0; }));
    EXPECT_EQ(b.errorAtComplete, kNetConnectionClosed);
    HTTPConnection_release(d);
}

TEST_F(NetHttpThreads, RedirectsAreFollowedWithinBounds)
{
    // A relative 302 on a keep-alive connection reuses it; a 303 keeps the method.
    std::vector<std::string> requests;
    Server server([&](Peer& p) {
        requests.push_back(p.ReadRequest());
        p.Write("HTTP/1.1 302 Found\r\nLocation: /next\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n");
        requests.push_back(p.ReadRequest());
        p.Write("HTTP/1.1 303 See Other\r\nLocation: /last\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n");
        requests.push_back(p.ReadRequest());
        p.Write(response("end"));
    });
    Seen seen;
    HTTPConnection* c = connect(seen, server.port, 0, true);
    HTTPConnection_setKeepAlive(c, 1);
    // A POST with a body shows more than a GET would: method and body must both survive the two
    // redirects, as the last request is checked for "data".
    ASSERT_EQ(query(c, "POST", "/first", "", "data"), 0);
    ASSERT_TRUE(Pump([&] { return seen.completes > 0; }));
    EXPECT_EQ(server.accepted, 1);
    ASSERT_EQ(requests.size(), 3u);
    // rfind with position 0 matches only at the very start, so this compares the request line and
    // not some later text.
    EXPECT_EQ(requests[1].rfind("POST /next HTTP/1.1", 0), 0u);
    EXPECT_EQ(requests[2].rfind("POST /last HTTP/1.1", 0), 0u);
    EXPECT_NE(requests[2].find("\r\n\r\ndata"), std::string::npos);
    EXPECT_EQ(seen.statusAtComplete, 200);
    HTTPConnection_release(c);

    // A redirect loop ends with an error after ten redirects.
    std::atomic<int> served{0};
    Server loop([&](Peer& p) {
        while (true) {
            // An empty request means that the client has gone; without this return the script
            // would loop for ever.
            if (p.ReadRequest().empty()) return;
            served++;
            p.Write("HTTP/1.1 301 Moved\r\nLocation: /again\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n");
        }
    });
    Seen looped;
    HTTPConnection* d = connect(looped, loop.port);
    HTTPConnection_setKeepAlive(d, 1);
    ASSERT_EQ(query(d, "GET", "/"), 0);
    ASSERT_TRUE(Pump([&] { return looped.closes > 0; }));
    // Redirects do not reach the complete callback one by one. The caller hears once, with the
    // error that ended the chain.
    EXPECT_EQ(looped.completes, 1);
    EXPECT_EQ(looped.errorAtComplete, kNetBadResponse);
    // The first request is not a redirect itself, hence one more request than the limit.
    EXPECT_EQ(served, HTTP_MAX_REDIRECTS + 1);
    HTTPConnection_release(d);
}

TEST_F(NetHttpThreads, RedirectsNeverDowngradeNorCarryAuthorizationToAnotherHost)
{
    const Certificates& certs = Certificates::Get();
    std::string second;
    // The target of both redirects. The refused one comes first, so that accepted is still 0 when
    // it is checked.
    Server plain([&](Peer& p) {
        second = p.ReadRequest();
        p.Write(response("other"));
    });
    // https to http is refused.
    Server secure([&](Peer& p) {
        p.ReadRequest();
        p.Write("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(plain.port) +
                "/x\r\nContent-Length: 0\r\n\r\n");
    }, &certs.trusted);
    Seen a;
    HTTPConnection* c = connect(a, secure.port, 1);
    ASSERT_EQ(query(c, "GET", "/"), 0);
    ASSERT_TRUE(Pump([&] { return a.closes > 0; }));
    // The refusal reaches the caller as a permission error, and the check below shows that the
    // target was not even connected to.
    EXPECT_EQ(a.errorAtComplete, kNetPermissionDenied);
    EXPECT_EQ(plain.accepted, 0);
    HTTPConnection_release(c);

    // To another host: the Authorization line stays behind; the permission is asked again.
    Server first([&](Peer& p) {
        p.ReadRequest();
        p.Write("HTTP/1.1 307 Temporary\r\nLocation: http://localhost:" + std::to_string(plain.port) +
                "/y\r\nContent-Length: 0\r\n\r\n");
    });
    Seen b;
    HTTPConnection* d = connect(b, first.port, 0, true);
    ASSERT_EQ(query(d, "GET", "/", "Authorization: Bearer secret\r\nX-Keep: 1\r\n"), 0);
    ASSERT_TRUE(Pump([&] { return b.closes > 0; }));
    EXPECT_EQ(b.statusAtComplete, 200) << net_getErrorString(b.errorAtComplete);
    // Only the Authorization line is dropped. The other header goes along, and Host is rewritten
    // for the new target.
    EXPECT_EQ(second.find("secret"), std::string::npos);
    EXPECT_NE(second.find("X-Keep: 1\r\n"), std::string::npos);
    EXPECT_NE(second.find("Host: localhost:"), std::string::npos);
    HTTPConnection_release(d);
}

TEST_F(NetHttpThreads, TheDeviceTokenGoesOnlyToTheServiceHostOverVerifiedTls)
{
    const Certificates& certs = Certificates::Get();
    // Makes the local test server count as the service host, so that the rows below differ only in
    // the remaining conditions.
    kova_setDefaultServiceHost("127.0.0.1");
    system_setAccessToken("tok-123");
    // The first row meets every condition, and each later row breaks exactly one, so a failure
    // points to the rule concerned. The last row's header name is in lower case: a request's own
    // authorization counts in any letter case.
    struct Case {
        int systemGame, tls;
        const char* headers;
        const char* path;
        bool token;
    } cases[] = {
        {1, 1, "", "/api/v2/x", true},
        {1, 0, "", "/api/v2/x", false},    // plain HTTP
        {0, 1, "", "/api/v2/x", false},    // a game that is not a system game
        {1, 1, "", "/other", false},       // not below /api/
        {1, 1, "authorization: Basic u\r\n", "/api/v2/x", false},  // its own
    };
    for (const Case& k : cases) {
        std::string request;
        Server server([&](Peer& p) {
            request = p.ReadRequest();
            p.Write(response("ok"));
        }, k.tls ? &certs.trusted : nullptr);
        // Set before the query, because the request is built from the state at that time.
        systemGame = k.systemGame;
        Seen seen;
        HTTPConnection* c = connect(seen, server.port, k.tls);
        ASSERT_EQ(query(c, "GET", k.path, k.headers), 0);
        ASSERT_TRUE(Pump([&] { return seen.closes > 0; }));
        // Compares presence with the expected flag, so both a missing token and one sent wrongly
        // fail.
        EXPECT_EQ(request.find("Authorization: Token tok-123\r\n") != std::string::npos, k.token)
            << k.systemGame << k.tls << k.path << k.headers;
        HTTPConnection_release(c);
    }
    // The token is global state, and clearing it keeps it out of the requests of later tests.
    system_setAccessToken(nullptr);
}

TEST(HttpUrl, ParsesSchemeHostPortAndPath)
{
    // Without a scheme the parser assumes TLS and port 443, so "a.b:8080/x" changes only the port.
    // The scheme is matched in any letter case, and a missing path becomes "/". An empty port, one
    // above 65535, an empty host or an unknown scheme makes the parse fail.
    struct Case {
        const char* url;
        const char* host;  // null: path only; "" : failure
        int port, tls;
        const char* path;
    } cases[] = {
        {"http://a.b/c/d", "a.b", 80, 0, "/c/d"},
        {"HTTPS://a.b", "a.b", 443, 1, "/"},
        {"a.b:8080/x", "a.b", 8080, 1, "/x"},
        {"/only/path", nullptr, 443, 1, "/only/path"},
        {"http://a.b/x?y=http://c:9", "a.b", 80, 0, "/x?y=http://c:9"},  // the port is taken from the authority only
        {"ftp://a.b/", "", 0, 0, ""},
        {"http://a.b:/x", "", 0, 0, ""},
        {"http://a.b:99999/", "", 0, 0, ""},
        {"http://:80/", "", 0, 0, ""},
    };
    for (const Case& k : cases) {
        HTTPURL* u = HTTP_parseURL(k.url);
        // Tests for null before looking at the first character, because a null host is a valid
        // expectation here. The continue keeps the checks below from touching a null result.
        if (k.host && !*k.host) {
            EXPECT_EQ(u, nullptr) << k.url;
            continue;
        }
        ASSERT_NE(u, nullptr) << k.url;
        if (k.host) EXPECT_STREQ(u->host, k.host) << k.url;
        else EXPECT_EQ(u->host, nullptr) << k.url;
        EXPECT_EQ(u->port, k.port) << k.url;
        EXPECT_EQ(u->useTLS, k.tls) << k.url;
        EXPECT_STREQ(u->path, k.path) << k.url;
        // The caller owns the parsed URL and must free it; rows that expect a failure have nothing
        // to free.
        HTTPURL_free(u);
    }
}
