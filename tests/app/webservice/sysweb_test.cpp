// The system web request queue against servers on 127.0.0.1: strict order,
// results on the game thread, resumable downloads (Range, 416, a server that
// ignores the range, error pages), cancellation, progress, refused starts,
// the switch-off, and the host rule that picks port and TLS.
#include "net_fixture.h"
#include "foundation/allocator.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "system/web/sysweb.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace nettest;

// The namespace variable needs exactly one definition in the test program. A second one in another
// source file would break the link.
std::atomic<int> nettest::systemGame{0};

class SystemWebThreads : public NetTest {
protected:
    // Gives the base class's pump a default limit of 20 seconds, since several tests here hold
    // back the server on purpose.
    bool Pump(const std::function<bool()>& done, int ms = 20000) { return NetTest::Pump(done, ms); }
    std::string host(int port) { return "127.0.0.1:" + std::to_string(port); }
    // Device paths under /Data/ live in a separate host folder. Cutting five characters keeps the
    // slash: "/Data/dl.bin" becomes the data root plus "/dl.bin". Other paths are taken from the
    // disk root.
    std::string hostFile(const std::string& devicePath)
    {
        if (devicePath.rfind("/Data/", 0) == 0) return rt->dataRoot() + devicePath.substr(5);
        return rt->diskRoot() + devicePath;
    }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // bytes are on disk before a request looks at the file's size.
    void writeHostFile(const std::string& devicePath, const std::string& bytes)
    {
        std::ofstream(hostFile(devicePath), std::ios::binary) << bytes;
    }
    std::string readHostFile(const std::string& devicePath)
    {
        std::ifstream in(hostFile(devicePath), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

namespace {
// The length is computed from the body, so an answer made here is complete; tests that need a
// broken one write the text by hand. Each line in extra must bring its own CR LF, because the
// blank line follows directly.
std::string response(int status, const std::string& body, const std::string& extra = "")
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// The starting status of -99 shows that no callback ran, and the counter exposes a request that is
// answered twice.
struct Result {
    int calls = 0, status = -99;
    std::string body;
    bool bodyNull = false;
    std::thread::id thread;
};

// Copies the bytes during the call and does not free them. A null pointer is noted separately,
// because an empty body and no body would otherwise look the same.
void memoryDone(int status, char* data, size_t length, void* userdata)
{
    Result* r = (Result*)userdata;
    r->calls++;
    r->status = status;
    r->bodyNull = data == nullptr;
    if (data) r->body.assign(data, length);
    r->thread = std::this_thread::get_id();
}

struct DownloadResult {
    int calls = 0, size = -1, status = -99;
};
// The size comes first and the status second, the reverse of the memory callback, where the status
// leads.
void downloadDone(int size, int status, void* userdata)
{
    DownloadResult* r = (DownloadResult*)userdata;
    r->calls++;
    r->size = size;
    r->status = status;
}

// Makes test data in which a wrong offset shows. Steps of 7 visit all 26 letters before repeating,
// and i / 26 shifts each following run by one: byte 0 is 'a', byte 1 is 'h', byte 26 is 'b'. A
// file joined at the wrong place therefore differs from the original.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 26) % 26);
    return s;
}
}  // namespace

TEST_F(SystemWebThreads, RequestsRunOneAfterAnotherAndAnswerOnTheGameThreadInOrder)
{
    std::mutex lock;
    std::vector<std::string> events;
    // The first answer waits until the test has looked at the queue.
    std::atomic<bool> answerOne{false};
    Server server([&](Peer& p) {
        std::string req = p.ReadRequest();
        bool first = req.find("/one") != std::string::npos;
        {
            // The lock covers only the push. Held through the wait below, it would block anyone
            // else who needs the event list.
            std::lock_guard<std::mutex> g(lock);
            events.push_back(first ? "start one" : "start two");
        }
        // Only the first request waits. The loop is bounded, so the handler comes to an end even
        // if the test stops before setting the flag.
        for (int i = 0; i < 60000 && first && !answerOne; ++i) p.Pause(1);
        p.Write(response(200, first ? "first" : "second"));
        std::lock_guard<std::mutex> g(lock);
        events.push_back(first ? "end one" : "end two");
    });
    std::vector<int> order;
    Result a, b;
    ASSERT_EQ(sysweb_get(host(server.port).c_str(), "/one", nullptr, 0, memoryDone, &a), 0);
    ASSERT_EQ(sysweb_get(host(server.port).c_str(), "/two", nullptr, 0, memoryDone, &b), 0);
    // The running request counts as queued too: neither can be finished yet, because the server is
    // holding back the first answer.
    EXPECT_EQ(sysweb_queuedCount(), 2);
    answerOne = true;
    ASSERT_TRUE(Pump([&] {
        if (a.calls && order.empty()) order.push_back(1);
        if (b.calls && order.size() == 1) order.push_back(2);
        return a.calls && b.calls;
    }));
    // Extra frames, so that a callback delivered twice would be counted before the checks.
    rt->runFrames(3);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(a.body, "first");
    EXPECT_EQ(b.body, "second");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.thread, std::this_thread::get_id()) << "results arrive through the deferred-callback queue";
    std::lock_guard<std::mutex> g(lock);
    // The second request starts only after the first has ended; two requests running at the same
    // time would mix these events.
    EXPECT_EQ(events, (std::vector<std::string>{"start one", "end one", "start two", "end two"}));
    EXPECT_EQ(sysweb_queuedCount(), 0);
}

TEST_F(SystemWebThreads, PostsItsBodyAndKeepsAnErrorAnswer)
{
    std::string seen;
    Server server([&](Peer& p) {
        seen = p.ReadRequest();
        p.Write(response(500, "{\"error\":\"x\"}"));
    });
    Result r;
    // Body and headers are allocated with the program's own allocator and never freed here: the
    // request takes them over. The body has no terminator, so the length argument alone marks its
    // end.
    char* body = (char*)vx_malloc(5);
    memcpy(body, "a=b&c", 5);
    // Extra header lines are passed as raw text and must bring their own CR LF.
    char* headers = vx_strdup("X-Test: 1\r\n");
    ASSERT_EQ(sysweb_post(host(server.port).c_str(), "/p", headers, strlen(headers), body, 5, memoryDone, &r), 0);
    ASSERT_TRUE(Pump([&] { return r.calls > 0; }));
    // An HTTP error is still an answer, so status and body arrive as they would for a success.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"x\"}");
    EXPECT_NE(seen.find("POST /p HTTP/1.1\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("X-Test: 1\r\n"), std::string::npos);
    EXPECT_NE(seen.find("Content-Length: 5\r\n\r\na=b&c"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Host: 127.0.0.1:" + std::to_string(server.port)), std::string::npos);
}

// A 2xx whose body then fails is answered with the failure, for a get and
// a post alike: the part that came must not pass for the whole answer.
TEST_F(SystemWebThreads, ASuccessWhoseBodyFailsIsAnsweredAsTheFailure)
{
    // The chunk size is hexadecimal: 64 announces 100 bytes, of which ten follow, while "zz" is no
    // number at all. Lost data after a 200 turns into a network code. A 404 keeps its status even
    // when its page is cut short, because it already reports a failure.
    const struct {
        const char* name;
        std::string answer;
        int status;
    } cases[] = {
        {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", kNetConnectionClosed},
        {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n0123456789",
         kNetConnectionClosed},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n0123456789\r\n",
         kNetUnexpectedResponse},
        {"whole", response(200, "0123456789"), 200},
        {"error page cut short", "HTTP/1.1 404 X\r\nContent-Length: 100\r\n\r\nnot here", 404},
    };
    for (const auto& c : cases)
        for (bool post : {false, true}) {
            // Each run gets its own server, so a connection broken off in one case cannot affect
            // the next.
            Server server([&](Peer& p) {
                p.ReadRequest();
                p.Write(c.answer);
            });
            Result r;
            // The one-byte body is allocated inside the call because the post takes ownership of
            // it.
            int started = post ? sysweb_post(host(server.port).c_str(), "/p", nullptr, 0, vx_strdup("x"), 1,
                                             memoryDone, &r)
                               : sysweb_get(host(server.port).c_str(), "/g", nullptr, 0, memoryDone, &r);
            ASSERT_EQ(started, 0) << c.name;
            ASSERT_TRUE(Pump([&] { return r.calls > 0; })) << c.name;
            rt->runFrames(2);
            EXPECT_EQ(r.calls, 1) << c.name << (post ? ", post" : ", get");
            EXPECT_EQ(r.status, c.status) << c.name << (post ? ", post" : ", get");
        }
}

TEST_F(SystemWebThreads, ARefusedOrFailedStartCompletesOnceAndDoesNotBlockLaterRequests)
{
    Server server([&](Peer& p) {
        p.ReadRequest();
        p.Write(response(200, "ok"));
    });
    // No network layer: the request is refused at once, its callback never runs.
    NetworkLayer_Uninstall();
    Result refused;
    EXPECT_EQ(sysweb_get(host(server.port).c_str(), "/", nullptr, 0, memoryDone, &refused), -1);
    EXPECT_EQ(sysweb_queuedCount(), 0);
    Install();
    // A host nobody listens on fails with its network code; the next request still runs.
    Result failed, later;
    // This request is accepted with 0 because connecting happens later; the failure comes through
    // the callback, unlike the refusal above.
    ASSERT_EQ(sysweb_get("127.0.0.1:1", "/", nullptr, 0, memoryDone, &failed), 0);
    ASSERT_EQ(sysweb_get(host(server.port).c_str(), "/", nullptr, 0, memoryDone, &later), 0);
    // Waiting for the later request is enough: the queue keeps its order, so the failed one has
    // been answered by then.
    ASSERT_TRUE(Pump([&] { return later.calls > 0; }));
    rt->runFrames(2);
    EXPECT_EQ(refused.calls, 0);
    EXPECT_EQ(failed.calls, 1);
    EXPECT_LT(failed.status, 0) << "the network code, not a status";
    EXPECT_TRUE(failed.bodyNull);
    EXPECT_EQ(later.calls, 1);
    EXPECT_EQ(later.body, "ok");
}

TEST_F(SystemWebThreads, ABadHostTextIsRefused)
{
    Result r;
    // The text goes into the Host header and the connection, so CR LF would add a header line of
    // its own. Ports must lie between 1 and 65535, and a colon needs digits after it; user names
    // and paths do not belong in a host.
    for (const char* bad : {"", "a b", "h\r\nX: y", "h:0", "h:70000", "h:", "user@h", "h/x"})
        EXPECT_NE(sysweb_get(bad, "/", nullptr, 0, memoryDone, &r), 0) << bad;
    EXPECT_EQ(sysweb_queuedCount(), 0);
}

TEST_F(SystemWebThreads, SwitchingOffDropsWaitingRequestsWithoutCallbacks)
{
    std::atomic<bool> release{false};
    Server server([&](Peer& p) {
        p.ReadRequest();
        while (!release) p.Pause(10);
        p.Write(response(200, "late"));
    });
    // Counts the discard calls of all three requests. It is static because the discard functions
    // cannot capture, so it is set to zero here by hand.
    static std::atomic<int> discarded;
    discarded = 0;
    Result a, b;
    ASSERT_EQ(sysweb_memoryRequest(host(server.port).c_str(), "GET", "/", nullptr, 0, nullptr, 0, memoryDone,
                                   [](void*) { discarded++; }, &a),
              0);
    ASSERT_EQ(sysweb_memoryRequest(host(server.port).c_str(), "GET", "/", nullptr, 0, nullptr, 0, memoryDone,
                                   [](void*) { discarded++; }, &b),
              0);
    DownloadResult d;
    // Plain and TLS servers make no difference for this one: it waits behind the other two and
    // never connects.
    ASSERT_EQ(sysweb_downloadTLS(host(server.port).c_str(), "/", "/Data/dropped.bin", downloadDone,
                                 [](void*) { discarded++; }, &d),
              0);
    // Waits until the server has the first request, so the switch-off meets one that is running
    // and two that are still waiting.
    ASSERT_TRUE(Pump([&] { return server.accepted.load() == 1; }));
    network_switchOff();
    // Set only after the switch-off, so the late answer cannot arrive in time; it also lets the
    // server's handler leave its loop.
    release = true;
    rt->runFrames(3);
    EXPECT_EQ(a.calls + b.calls + d.calls, 0);
    // The running request is discarded as well, not just the waiting ones. The discard function
    // runs in place of the result callback, which gives the owner of the userdata a chance to
    // clean up.
    EXPECT_EQ(discarded.load(), 3);
    EXPECT_EQ(sysweb_queuedCount(), 0);
}

TEST_F(SystemWebThreads, DownloadsResumeSixteenBytesBeforeTheEndOrFromZero)
{
    const std::string full = pattern(3000);
    struct Case {
        size_t existing;
        // The start is the existing size minus 16, but not below zero: 1000 gives 984, and 10
        // gives 0, which is still sent as a range. With no file there is no Range line.
        int rangeFrom;  // -1: no Range line
    } cases[] = {{0, -1}, {10, 0}, {1000, 984}};
    for (const Case& k : cases) {
        std::string range;
        Server server([&](Peer& p) {
            std::string req = p.ReadRequest();
            size_t at = req.find("Range: bytes=");
            range = at == std::string::npos ? "" : req.substr(at, req.find("\r\n", at) - at);
            // The text "Range: bytes=" is 13 characters long, and the conversion stops at the dash
            // after the number.
            int from = at == std::string::npos ? 0 : std::stoi(req.substr(at + 13));
            if (at == std::string::npos) p.Write(response(200, full));
            else p.Write(response(206, full.substr(size_t(from))));
        });
        writeHostFile("/Data/dl.bin", full.substr(0, k.existing));
        // Writing zero bytes still creates a file, so it is removed to make the first case a
        // missing file, not an empty one.
        if (k.existing == 0) std::remove(hostFile("/Data/dl.bin").c_str());
        DownloadResult r;
        ASSERT_EQ(sysweb_download(host(server.port).c_str(), "/file", "/Data/dl.bin", downloadDone, &r), 0);
        ASSERT_TRUE(Pump([&] { return r.calls > 0; }));
        EXPECT_EQ(range, k.rangeFrom < 0 ? "" : "Range: bytes=" + std::to_string(k.rangeFrom) + "-") << k.existing;
        EXPECT_EQ(r.status, k.rangeFrom < 0 ? 200 : 206);
        // The size is that of the finished file, not of the transfer: when resuming at 984 the
        // server sends only 2016 bytes.
        EXPECT_EQ(r.size, 3000);
        EXPECT_EQ(readHostFile("/Data/dl.bin"), full) << k.existing;
    }
}

TEST_F(SystemWebThreads, A416RestartsWithoutRangeAndAServerIgnoringTheRangeRewritesTheFile)
{
    const std::string full = pattern(500);
    for (bool ignoreRange : {false, true}) {
        std::mutex lock;
        std::vector<std::string> ranges;
        Server server([&](Peer& p) {
            std::string req = p.ReadRequest();
            bool hasRange = req.find("Range:") != std::string::npos;
            {
                std::lock_guard<std::mutex> g(lock);
                ranges.push_back(hasRange ? "range" : "none");
            }
            // In one round the server refuses the range, in the other it ignores it and sends
            // everything with a 200. That 200 tells the client that the bytes start at zero and
            // must not be appended.
            if (hasRange && !ignoreRange) p.Write(response(416, "no such range"));
            else p.Write(response(200, full));
        });
        // If the file were not cut, 300 of the old bytes would remain behind the 500 new ones.
        writeHostFile("/Data/dl.bin", std::string(800, 'Z'));  // longer than the file: a stale partial
        DownloadResult r;
        ASSERT_EQ(sysweb_download(host(server.port).c_str(), "/f", "/Data/dl.bin", downloadDone, &r), 0);
        ASSERT_TRUE(Pump([&] { return r.calls > 0; }));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.size, 500);
        EXPECT_EQ(readHostFile("/Data/dl.bin"), full) << ignoreRange;
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> want = {"range"};
        // A refused range costs a second request without the header; an ignored one is settled by
        // the first answer.
        if (!ignoreRange) want.push_back("none");
        EXPECT_EQ(ranges, want);
    }
}

TEST_F(SystemWebThreads, AnErrorPageIsNotWrittenAndA416ToEverythingEnds)
{
    Server server([&](Peer& p) {
        std::string req = p.ReadRequest();
        if (req.find("/missing") != std::string::npos) p.Write(response(404, "<html>not found</html>"));
        else p.Write(response(416, "nope"));
    });
    // 19 bytes, so the request asks for a range starting at 3. The overlap must not be cut from
    // the file before a usable answer has come.
    writeHostFile("/Data/part.bin", "0123456789abcdefXYZ");
    DownloadResult missing, always416;
    ASSERT_EQ(sysweb_download(host(server.port).c_str(), "/missing", "/Data/part.bin", downloadDone, &missing), 0);
    ASSERT_TRUE(Pump([&] { return missing.calls > 0; }));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.size, 0);
    EXPECT_EQ(readHostFile("/Data/part.bin"), "0123456789abcdefXYZ") << "the partial file is kept as it was";
    // With no partial file the request has no Range line, so a 416 cannot be cured by dropping it
    // and must be reported.
    std::remove(hostFile("/Data/new.bin").c_str());
    ASSERT_EQ(sysweb_download(host(server.port).c_str(), "/x", "/Data/new.bin", downloadDone, &always416), 0);
    ASSERT_TRUE(Pump([&] { return always416.calls > 0; }));
    EXPECT_EQ(always416.status, 416);
    // One connection for each download; a client that restarted on any 416 would show more here,
    // or never finish.
    EXPECT_EQ(server.accepted.load(), 2) << "no Range was asked for, so no restart";
}

TEST_F(SystemWebThreads, ProgressCountsTheResumedOffsetAndCancelStopsAtTheNextBlock)
{
    const std::string full = pattern(40000);
    std::atomic<bool> goOn{false};
    Server server([&](Peer& p) {
        std::string req = p.ReadRequest();
        // The handler relies on a Range line being present, which the prepared partial file
        // guarantees.
        int from = std::stoi(req.substr(req.find("Range: bytes=") + 13));
        std::string rest = full.substr(size_t(from));
        // The client resumes at 1000, so 39000 bytes are announced; with the offset added, the
        // progress total is 40000.
        p.Write("HTTP/1.1 206 Partial\r\nContent-Length: " + std::to_string(rest.size()) + "\r\n\r\n");
        p.Write(rest.substr(0, 1000));
        while (!goOn) p.Pause(5);
        p.Write(rest.substr(1000, 1000));
        // The pause splits off the last 37000 bytes, so the cancel can take effect on the block
        // before them.
        p.Pause(300);
        p.Write(rest.substr(2000));
    });
    writeHostFile("/Data/dl.bin", full.substr(0, 1016));  // resumes at 1000
    DownloadResult r;
    ASSERT_EQ(sysweb_download(host(server.port).c_str(), "/f", "/Data/dl.bin", downloadDone, &r), 0);
    int total = 0, got = 0;
    ASSERT_TRUE(Pump([&] { return (got = sysweb_getProgress(&total)) >= 2000; }));
    // Offset 1000 plus the first 1000 bytes. The value is exact because the server sends no more
    // until the flag is set.
    EXPECT_EQ(got, 2000);
    EXPECT_EQ(total, 40000);
    // The cancel has to come before the flag, so that it is already in force when the next bytes
    // arrive.
    sysweb_cancel();
    goOn = true;
    ASSERT_TRUE(Pump([&] { return r.calls > 0; }));
    EXPECT_EQ(r.status, 206) << "the status received";
    EXPECT_LT(r.size, 40000);
    // Once the download is over, progress and total both read zero instead of keeping the last
    // values.
    EXPECT_EQ(sysweb_getProgress(&total), 0);
    EXPECT_EQ(total, 0);
    EXPECT_LT(readHostFile("/Data/dl.bin").size(), full.size());
}

// A cancel before any byte arrived still stops the download: it does not
// run to its end, holding up the request behind it.
TEST_F(SystemWebThreads, ACancelBeforeTheFirstBytesStopsTheDownload)
{
    const std::string full = pattern(400000);
    std::atomic<bool> goOn{false};
    Server server([&](Peer& p) {
        std::string req = p.ReadRequest();
        // The follow-up request is answered without delay, so anything that holds it up must come
        // from the download in front of it.
        if (req.find("/next") != std::string::npos) {
            p.Write(response(200, "next"));
            return;
        }
        while (!goOn) p.Pause(5);
        p.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(full.size()) + "\r\n\r\n");
        // Eight blocks with pauses between them: a download that ignored the cancel would reach
        // full length, and one that obeys has room to stop early.
        for (size_t at = 0; at < full.size(); at += 50000) {
            p.Write(full.substr(at, 50000));
            p.Pause(20);
        }
    });
    std::remove(hostFile("/Data/early.bin").c_str());
    DownloadResult r;
    Result next;
    ASSERT_EQ(sysweb_download(host(server.port).c_str(), "/f", "/Data/early.bin", downloadDone, &r), 0);
    ASSERT_EQ(sysweb_get(host(server.port).c_str(), "/next", nullptr, 0, memoryDone, &next), 0);
    // The connection exists but the handler is still waiting, so at this moment the download has
    // received no bytes.
    ASSERT_TRUE(Pump([&] { return server.accepted.load() >= 1; }));
    sysweb_cancel();
    goOn = true;
    ASSERT_TRUE(Pump([&] { return r.calls > 0 && next.calls > 0; }));
    EXPECT_EQ(r.calls, 1);
    // A file that was never created reads as empty and passes too, since the cancel may take
    // effect before anything is written.
    EXPECT_LT(readHostFile("/Data/early.bin").size(), full.size());
    EXPECT_EQ(next.body, "next");
}

TEST_F(SystemWebThreads, PostsTheRestOfAFile)
{
    std::string seen;
    Server server([&](Peer& p) {
        seen = p.ReadRequest();
        p.Write(response(201, "{\"rank\":1}"));
    });
    writeHostFile("/Data/up.txt", "skip:payload");
    FileHandle* f = vx_fileOpen("/Data/up.txt", kFileReadData | kFileRaw);
    ASSERT_NE(f, nullptr);
    // Moves past "skip:", so the upload begins at the current position and not at the start of the
    // file; the seven bytes of "payload" are left.
    vx_fileSeek(f, 5, SEEK_SET);
    // Both are static because the callback has no captures; the status is set back to zero since
    // the wait below depends on it.
    static int status;
    static std::string answer;
    status = 0;
    ASSERT_EQ(sysweb_postFile(
                  host(server.port).c_str(), "/up", nullptr, 0, f,
                  [](HTTPConnection*, int s, char* body, size_t n, void*) {
                      status = s;
                      answer.assign(body, n);
                  },
                  nullptr, nullptr),
              0);
    ASSERT_TRUE(Pump([&] { return status != 0; }));
    // The file stays the caller's. It is closed only after the answer, because the body is read
    // from it while the request runs.
    vx_fileClose(f);
    EXPECT_EQ(status, 201);
    EXPECT_EQ(answer, "{\"rank\":1}");
    EXPECT_NE(seen.find("Content-Length: 7\r\n\r\npayload"), std::string::npos) << seen;
}

TEST(SystemWebHosts, ServiceHostsGetTlsOn443AndOthersPlainOn80)
{
    char name[64];
    int port = -1;
    // Port 0 in the result means that the text named none. 65535 is the highest port accepted, and
    // a colon with no name before it, letters as the port or a second colon make the text invalid.
    struct {
        const char* text;
        int ok;
        const char* name;
        int port;
    } split[] = {{"a.b", 1, "a.b", 0}, {"127.0.0.1:8443", 1, "127.0.0.1", 8443}, {"x:65535", 1, "x", 65535},
                 {"", 0, "", 0}, {":80", 0, "", 0}, {"a b", 0, "", 0}, {"a:b", 0, "", 0}, {"a:1:2", 0, "", 0}};
    for (const auto& k : split) {
        EXPECT_EQ(sysweb_splitHost(k.text, name, sizeof name, &port), k.ok) << k.text;
        // Name and port are compared only after a success; on a refusal the test expects nothing
        // of them.
        if (k.ok) {
            EXPECT_STREQ(name, k.name);
            EXPECT_EQ(port, k.port);
        }
    }
    // The first argument is a whole host name. The second begins with a dot and matches endings,
    // so a.cdn.test gets TLS, while cdn.test and evilcdn.test do not.
    sysweb_setTLSHosts("dl.example.test", ".cdn.test");
    platform_setServiceHostOverride("stub.local:4443");
    // The override is matched by name without its port, so "stub.local" alone also gets TLS, on
    // 443. A port in the text replaces the default but does not change the TLS choice:
    // other.test:8080 stays plain.
    struct {
        const char* host;
        int port, tls;
    } rule[] = {{"stub.local:4443", 4443, 1},   {"stub.local", 443, 1},   {"play.vantorix.net", 443, 1},
                {"dl.example.test", 443, 1},    {"a.cdn.test", 443, 1},   {"cdn.test", 80, 0},
                {"evilcdn.test", 80, 0},        {"other.test", 80, 0},    {"other.test:8080", 8080, 0}};
    for (const auto& k : rule) {
        HTTPConnection* c = sysweb_newConnection(k.host, "/x");
        ASSERT_NE(c, nullptr) << k.host;
        EXPECT_EQ(c->tcp.port, k.port) << k.host;
        EXPECT_EQ(c->tcp.useTLS, k.tls) << k.host;
        EXPECT_TRUE(c->trusted);
        // The connection is only created and inspected, never opened, so the reference from the
        // call is given back here.
        HTTPConnection_release(c);
    }
    // Both settings outlive the test, so they are cleared for the tests that run after it.
    platform_setServiceHostOverride(nullptr);
    sysweb_setTLSHosts(nullptr, nullptr);
}
