// Runtime TCP connections over the application's network thread, against
// servers on 127.0.0.1: open, write, read, close, the peer's close, the
// permission check, slot limits, TLS verification, switch-off and the
// simulated Wi-Fi; plus the error texts.
#include "net_fixture.h"
#include "foundation/allocator.h"
#include "system/permissions.h"
#include "system/settings.h"
#include "system/system.h"

#include <string.h>

// The tests start an operation from the game thread, then pump frames until a callback has set an
// atomic, and only then check the outcome. Operations run on the network thread and server scripts
// on the servers' threads, so what they report crosses over in atomics, or in plain values
// published by a later atomic write. The fixture installs a fresh layer for each test, and a test
// that needs another clock, wait or probe host calls Install again before it opens anything. This
// counter is what the fixture's system-game check reads; SetUp puts it back to 0.
std::atomic<int> nettest::systemGame{0};

using namespace nettest;

class NetTcpThreads : public NetTest {};
class NetWifiThreads : public NetTest {};

namespace {
// What one open reported. The code starts at 1, which no test expects as a result, so an open that
// was never answered cannot pass for the success code 0.
struct OpenResult {
    std::atomic<int> calls{0}, code{1};
    std::thread::id thread;
};

void onOpen(TCPConnection*, int code, void* userdata)
{
    OpenResult* r = (OpenResult*)userdata;
    r->thread = std::this_thread::get_id();
    r->code = code;
    // Counted last: a test that sees calls above 0 can then read the thread, which is not atomic,
    // and the code.
    r->calls++;
}

// The argument must be a std::atomic<int> that is still alive when the connection closes.
void countClose(void* arg) { ((std::atomic<int>*)arg)->fetch_add(1); }

// Takes at most 256 bytes in one read; an error and an empty buffer both give an empty string, so
// tests wait for the expected byte count first.
std::string readAll(TCPConnection* c)
{
    char buf[256];
    int n = TCPConnection_read(c, buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}
}  // namespace

TEST(NetErrorText, CodesAndUnknownCodes)
{
    EXPECT_STREQ(net_getErrorString(0), "OK");
    EXPECT_STREQ(net_getErrorString(-15), "Unexpected response");
    EXPECT_STREQ(net_getErrorString(-19), "Connection closed");
    EXPECT_STREQ(net_getErrorString(-22), "Out of memory");
    EXPECT_STREQ(net_getErrorString(-23), "unknown error 23");
    // Only the last two digits are printed, with their leading zero: 107 becomes 07.
    EXPECT_STREQ(net_getErrorString(-107), "unknown error 07");
}

// An association that outlasts any test: the test passes only if it is never waited out.
constexpr int kForever = 3600 * 1000;

TEST_F(NetTcpThreads, ServiceHostRuleMatchesTheHostItsSubdomainsAndApiPathsOnly)
{
    kova_setDefaultServiceHost("svc.test");
    EXPECT_TRUE(kova_isServiceHost("svc.test", "/api/v2/x"));
    EXPECT_TRUE(kova_isServiceHost("a.svc.test", "/api/"));
    // A subdomain needs the dot before the host, so merely ending in the same letters is not
    // enough.
    EXPECT_FALSE(kova_isServiceHost("evilsvc.test", "/api/"));
    // The path has to match with its closing slash: "/apix" shares only "/api".
    EXPECT_FALSE(kova_isServiceHost("svc.test", "/apix"));
    EXPECT_FALSE(kova_isServiceHost("svc.test.evil", "/api/"));
}

TEST_F(NetTcpThreads, OpenWriteReadCloseOnTheGameThread)
{
    std::string got;
    Server server([&](Peer& p) {
        got = p.ReadUntil("hello");
        p.Write("world!");
        // Holds the server's side open until the client closes; a script that returned here would
        // close the socket while the test still checks an open connection.
        p.Closed();
    });
    TCPConnection* c = TCPConnection_new("127.0.0.1", server.port, 0);
    OpenResult r;
    // The same read gives 0 once the connection is open with nothing buffered, so a game can tell
    // "no data yet" from "not open".
    EXPECT_EQ(TCPConnection_read(c, nullptr, 10), kNetConnectionClosed) << "never opened";
    EXPECT_EQ(TCPConnection_write(c, "x", 1), kNetConnectionClosed) << "never opened";
    ASSERT_EQ(TCPConnection_open(c, onOpen, &r), 0);
    ASSERT_TRUE(Pump([&] { return r.calls > 0; }));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.thread, std::this_thread::get_id()) << "the result reaches the game thread";
    EXPECT_EQ(TCPConnection_read(c, nullptr, 10), 0) << "open, nothing buffered";
    EXPECT_EQ(TCPConnection_write(c, "", 0), 0);
    EXPECT_EQ(TCPConnection_write(c, "hello", 5), 5);
    // Waits for all 6 bytes of "world!", since TCP may deliver them in parts and readAll reads
    // only once.
    ASSERT_TRUE(Pump([&] { return TCPConnection_getBytesAvailable(c) == 6; }));
    EXPECT_EQ(TCPConnection_getSentBytesPending(c), 0);
    EXPECT_EQ(readAll(c), "world!");
    EXPECT_EQ(TCPConnection_close(c), 0);
    TCPConnection_release(c);
    // Needs no lock: the script stored this before it sent "world!", which has been read above.
    EXPECT_EQ(got, "hello");
}

TEST_F(NetTcpThreads, BytesStayReadableAfterThePeerClosed)
{
    // The script returns straight after writing, which makes the server close the connection.
    Server server([](Peer& p) { p.Write("abcdef"); });
    TCPConnection* c = TCPConnection_new("127.0.0.1", server.port, 0);
    std::atomic<int> closed{0};
    TCPConnection_setConnectionClosedCallback(c, countClose, &closed);
    OpenResult r;
    ASSERT_EQ(TCPConnection_open(c, onOpen, &r), 0);
    ASSERT_TRUE(Pump([&] { return closed > 0; }));
    EXPECT_EQ(closed, 1);
    char buf[8];
    // The six bytes go in three steps: "ab" is copied, "cde" is dropped, and a read of 8 returns
    // the single "f". Only the read after that reports the close.
    EXPECT_EQ(TCPConnection_read(c, buf, 2), 2);
    EXPECT_EQ(memcmp(buf, "ab", 2), 0);
    EXPECT_EQ(TCPConnection_read(c, nullptr, 3), 3) << "a null destination drops";
    EXPECT_EQ(TCPConnection_read(c, buf, 8), 1);
    EXPECT_EQ(buf[0], 'f');
    EXPECT_EQ(TCPConnection_read(c, buf, 8), kNetConnectionClosed);
    TCPConnection_release(c);
}

TEST_F(NetTcpThreads, PermissionIsCheckedUnlessTheGameIsASystemGame)
{
    permissions_resetDefaults(kPermissionDenied);
    TCPConnection* c = TCPConnection_new("127.0.0.1", 9, 0);
    OpenResult r;
    EXPECT_EQ(TCPConnection_open(c, onOpen, &r), kNetPermissionDenied);
    EXPECT_EQ(HTTPConnection_new("127.0.0.1", 9, 0), nullptr);
    // Gives a wrongly deferred callback the frames it would need to show up.
    rt->runFrames(3);
    EXPECT_EQ(r.calls, 0) << "no callback after a refusal";
    systemGame = 1;
    Server server([](Peer& p) { p.Closed(); });
    TCPConnection* d = TCPConnection_new("127.0.0.1", server.port, 0);
    ASSERT_EQ(TCPConnection_open(d, onOpen, &r), 0) << "system games are not asked";
    ASSERT_TRUE(Pump([&] { return r.calls > 0; }));
    EXPECT_EQ(r.code, 0);
    TCPConnection_close(d);
    TCPConnection_release(d);
    TCPConnection_release(c);
}

TEST_F(NetTcpThreads, FailuresAreReportedThroughTheOpenCallback)
{
    int port;
    {
        // With a limit of 0 connections the server accepts nothing, and its destructor closes the
        // listening socket, which leaves a port number that refuses connections.
        Server gone([](Peer&) {}, nullptr, 0);
        port = gone.port;
    }
    TCPConnection* c = TCPConnection_new("127.0.0.1", port, 0);
    OpenResult r;
    ASSERT_EQ(TCPConnection_open(c, onOpen, &r), 0);
    ASSERT_TRUE(Pump([&] { return r.calls > 0; }));
    EXPECT_EQ(r.code, kNetConnectionFailed) << "refused";
    TCPConnection_release(c);

    Install(0, "");  // the probe fails: not connected to an access point
    EXPECT_EQ(network_getStatus(), 2);
    TCPConnection* d = TCPConnection_new("127.0.0.1", port, 0);
    OpenResult s;
    // The open itself still returns 0. The port is the refusing one from above, yet the code
    // differs: the missing access point is reported, not the refusal.
    ASSERT_EQ(TCPConnection_open(d, onOpen, &s), 0);
    ASSERT_TRUE(Pump([&] { return s.calls > 0; }));
    EXPECT_EQ(s.code, kNetNotConnectedToAP);
    TCPConnection_release(d);
}

TEST_F(NetTcpThreads, TlsVerifiesTheChainAndTheName)
{
    const Certificates& certs = Certificates::Get();
    // Make clears the path when the openssl command fails, so the cause is named here rather than
    // by a failed handshake later.
    ASSERT_FALSE(certs.trusted.cert.empty()) << "openssl tool missing";
    struct Case {
        const Certificate* cert;
        int expected;
        // The bundle holds the trusted and the wrongName certificates. The second is left out of
        // it and fails on the chain; the third passes the chain and fails on its name alone. Both
        // give the same code, so only the text tells them apart.
        const char* text;  // what the game is told
    } cases[] = {{&certs.trusted, 0, "OK"},
                 {&certs.untrusted, kNetConnectionFailed, "Connection failed: self-signed certificate"},
                 {&certs.wrongName, kNetConnectionFailed, "Connection failed: certificate for another host"}};
    for (const Case& k : cases) {
        std::atomic<int> served{0};
        Server server([&](Peer& p) {
            served++;
            p.Write("hi");
            p.Closed();
        }, k.cert);
        TCPConnection* c = TCPConnection_new("127.0.0.1", server.port, 1);
        OpenResult r;
        ASSERT_EQ(TCPConnection_open(c, onOpen, &r), 0);
        ASSERT_TRUE(Pump([&] { return r.calls > 0; }));
        EXPECT_EQ(r.code, k.expected) << k.cert->cert;
        char text[160];
        EXPECT_STREQ(TCPConnection_describeError(c, TCPConnection_getError(c), text, (int)sizeof text), k.text);
        if (k.expected == 0) {
            ASSERT_TRUE(Pump([&] { return TCPConnection_getBytesAvailable(c) == 2; }));
            EXPECT_EQ(readAll(c), "hi");
        }
        TCPConnection_close(c);
        TCPConnection_release(c);
    }
}

TEST_F(NetTcpThreads, FourSlotsAndAtMostTwoTls)
{
    const Certificates& certs = Certificates::Get();
    std::atomic<bool> done{false};
    // Keeps the server's side open, so that no slot comes free through a close by the peer.
    auto hold = [&](Peer& p) {
        while (!done) p.Pause(10);
    };
    Server plain(hold), tls(hold, &certs.trusted);
    struct Try {
        // Two TLS connections fit and the third is refused with two slots still free. Two plain
        // ones then fill slots three and four, which shows that the refused one took none, and the
        // last finds all four in use.
        int port, useTLS, expected;
    } tries[] = {{tls.port, 1, 0}, {tls.port, 1, 0}, {tls.port, 1, kNetBusy}, {plain.port, 0, 0},
                 {plain.port, 0, 0}, {plain.port, 0, kNetBusy}};
    std::vector<TCPConnection*> conns;
    for (const Try& t : tries) {
        TCPConnection* c = TCPConnection_new("127.0.0.1", t.port, t.useTLS);
        OpenResult r;
        ASSERT_EQ(TCPConnection_open(c, onOpen, &r), 0);
        ASSERT_TRUE(Pump([&] { return r.calls > 0; }));
        EXPECT_EQ(r.code, t.expected) << "connection " << conns.size() + 1;
        conns.push_back(c);
    }
    // Must come before the servers are destroyed: their destructors join the handler threads,
    // which loop until this is set.
    done = true;
    for (TCPConnection* c : conns) TCPConnection_release(c);  // still open: closed on the network thread
    rt->runFrames(3);
}

TEST_F(NetTcpThreads, SwitchOffClosesEveryConnectionOnceAndDropsQueuedWork)
{
    // A command that lasts until the switch-off has taken the queue behind it.
    static std::atomic<bool> taken;
    taken = false;
    // The hook is a plain function pointer, so the lambda cannot capture; that is why its flag is
    // static and is reset at the start of the test.
    Install(0, "127.0.0.1", nullptr, [] {
        taken = true;
        taken.notify_all();
    });
    std::atomic<bool> done{false};
    Server server([&](Peer& p) {
        while (!done) p.Pause(10);
    });
    std::atomic<int> closed[3] = {};
    TCPConnection* conns[3];
    for (int i = 0; i < 3; ++i) {
        conns[i] = TCPConnection_new("127.0.0.1", server.port, 0);
        TCPConnection_setConnectionClosedCallback(conns[i], countClose, &closed[i]);
        OpenResult r;
        ASSERT_EQ(TCPConnection_open(conns[i], onOpen, &r), 0);
        ASSERT_TRUE(Pump([&] { return r.calls > 0; }));
        ASSERT_EQ(r.code, 0);
    }
    EXPECT_EQ(TCPConnection_openCount(), 3);
    // Work queued behind a running command never runs.
    static std::atomic<int> ran;
    ran = 0;
    // Blocks the network thread until the hook fires, so the five commands after it are certain to
    // be still queued when the switch-off takes the queue.
    vx_network_runCommand([](void*) { taken.wait(false); }, nullptr);
    for (int i = 0; i < 5; ++i) vx_network_runCommand([](void*) { ran++; }, nullptr);
    network_switchOff();
    EXPECT_EQ(ran, 0);
    // Checked before any frame runs: the close callbacks have been made by the time the switch-off
    // returns.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(closed[i], 1) << i;
    EXPECT_EQ(TCPConnection_openCount(), 0);
    rt->runFrames(2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(closed[i], 1) << "once only, " << i;
    // A new open starts a new thread.
    OpenResult r;
    ASSERT_EQ(TCPConnection_open(conns[0], onOpen, &r), 0);
    ASSERT_TRUE(Pump([&] { return r.calls > 0; }));
    EXPECT_EQ(r.code, 0);
    done = true;
    for (TCPConnection* c : conns) TCPConnection_release(c);
}

TEST_F(NetTcpThreads, SwitchOffEndsTheAssociationWait)
{
    // Only a switch-off ends this wait; its clock tells when the wait began.
    static std::atomic<int> clockReads;
    clockReads = 0;
    // This clock stays at 0, so no simulated time passes; a first read shows that the wait has
    // been entered.
    Install(kForever, "127.0.0.1", [] {
        clockReads++;
        return 0LL;
    });
    Server server([](Peer& p) { p.Pause(300); });
    TCPConnection* c = TCPConnection_new("127.0.0.1", server.port, 0);
    OpenResult r;
    ASSERT_EQ(TCPConnection_open(c, onOpen, &r), 0);
    ASSERT_TRUE(Pump([&] { return clockReads > 0; })) << "inside the association wait";
    network_switchOff();
    ASSERT_TRUE(Pump([&] { return r.calls > 0; })) << "the open that was under way still answers";
    EXPECT_NE(r.code, 0);
    TCPConnection_release(c);
}

// An open still queued behind one in the wait is dropped by the switch-off,
// and answered all the same.
TEST_F(NetTcpThreads, AnOpenTheSwitchOffDropsIsAnswered)
{
    Install(kForever);
    Server server([](Peer& p) { p.Pause(300); });
    TCPConnection* first = TCPConnection_new("127.0.0.1", server.port, 0);
    TCPConnection* queued = TCPConnection_new("127.0.0.1", server.port, 0);
    OpenResult a, b;
    ASSERT_EQ(TCPConnection_open(first, onOpen, &a), 0);
    ASSERT_EQ(TCPConnection_open(queued, onOpen, &b), 0);
    network_switchOff();
    ASSERT_TRUE(Pump([&] { return a.calls > 0 && b.calls > 0; })) << a.calls << " " << b.calls;
    // Nothing here waits for the first open to reach the association, so only its failure is
    // checked, not which code it gets.
    EXPECT_NE(a.code, 0);
    EXPECT_EQ(b.code, kNetConnectionFailed);
    TCPConnection_release(first);
    TCPConnection_release(queued);
}

TEST_F(NetTcpThreads, EnablingTheNetworkCallsBackOnTheGameThread)
{
    // The association's clock moves 10 ms a pump: the answer comes only once 200 ms passed on it.
    static std::atomic<long long> now, answeredAt;
    now = 0;
    Install(200, "127.0.0.1", [] { return now.load(); });
    static std::atomic<int> code;
    static std::thread::id where;
    code = 1;
    ASSERT_EQ(net_setHostCallback(1, [](int c) {
        where = std::this_thread::get_id();
        answeredAt = now.load();
        code = c;
    }), 0);
    ASSERT_TRUE(Pump([&] {
        // Each test of the condition moves the clock by 10, so a wait that began at 30 ends no
        // earlier than 230, on the 23rd step.
        now += 10;
        return code != 1;
    }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_GE(answeredAt, 200) << "association";
    EXPECT_EQ(network_getStatus(), 1);
    // Associated already: a second bring-up does not wait, however long an
    // association would take now.
    Install(kForever);
    code = 1;
    ASSERT_EQ(net_setHostCallback(1, [](int c) { code = c; }), 0);
    ASSERT_TRUE(Pump([&] { return code != 1; })) << "associated already";
    // The 0 returned does not mean that the network is off yet, so the Wi-Fi state is polled next.
    ASSERT_EQ(net_setHostCallback(0, nullptr), 0);  // the switch-off runs on the network thread itself
    ASSERT_TRUE(Pump([&] { return network_isWifiConnected() == 0; }));
    rt->runFrames(3);
}

TEST_F(NetWifiThreads, ScanAndJoin)
{
    static std::vector<std::string> ssids;
    static std::atomic<int> scans;
    ssids.clear();
    scans = 0;
    network_scanWifi(4, [](WifiScanResult* list, void*) {
        // The list ends at an entry without a name. The callback owns it and frees each name as
        // well as the list, so the text is copied first.
        for (WifiScanResult* e = list; e && e->ssid; ++e) {
            ssids.push_back(e->ssid + std::string(":") + std::to_string(e->rssi) + ":" + std::to_string(e->channel));
            vx_free(e->ssid);
        }
        vx_free(list);
        scans++;
    }, nullptr);
    ASSERT_TRUE(Pump([&] { return scans > 0; }));
    EXPECT_EQ(ssids, (std::vector<std::string>{"test1:-74:11", "test2:-88:6", "test3:-91:4"}));

    static std::atomic<int> joined;
    static std::thread::id where;
    struct Join {
        const char *ssid, *password;
        int expected;
    } joins[] = {{"test3", "", 1}, {"test1", "wrong", 0}, {"test1", "vx4t1", 1}, {"nope", "", 0}};
    for (const Join& j : joins) {
        // 0 is a real answer here, a failed join, so "not answered yet" needs another value.
        joined = -1;
        network_connectToSSID(j.ssid, j.password, [](int ok) {
            where = std::this_thread::get_id();
            joined = ok;
        });
        ASSERT_TRUE(Pump([&] { return joined != -1; }));
        EXPECT_EQ(joined, j.expected) << j.ssid;
        EXPECT_EQ(network_isWifiConnected(), j.expected) << j.ssid;
        EXPECT_EQ(where, std::this_thread::get_id()) << "the settings are saved on the game thread";
    }
    // The successful joins were test3, then test1; the failed "nope" after them has not taken the
    // first place.
    EXPECT_STREQ(settings_getKnownSSID(0), "test1") << "the last joined network comes first";
}
