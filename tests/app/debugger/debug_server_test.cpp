// The debug adapter server over a real loopback socket: framing across reads,
// sequence numbers, a client taking over, departing and stalled clients, and
// oversized messages. The session behind it has no game.
#include "debugger/DebuggerConnection.h"
#include "debugger/DebuggerConnectionHandler.h"
#include "dap_test_client.h"
#include <gtest/gtest.h>
#include <atomic>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

namespace {

struct ServerFixture {
    wxInitializer init;
    DebuggerConnectionHandler handler;
    DebuggerConnection connection{&handler, 0};
    ServerFixture()
    {
        for (int i = 0; i < 5000 && connection.GetPort() == 0; ++i)
            wxMilliSleep(1);
    }
};

// Sees the server's log line for a dropped client. Lines from the server's
// thread reach the log target when this thread flushes them.
struct DropWatch : wxLog {
    wxLog* previous = wxLog::SetActiveTarget(this);
    std::atomic<bool> dropped{false};
    ~DropWatch() override { wxLog::SetActiveTarget(previous); }
    void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override
    {
        if (text.Contains("the client stopped reading"))
            dropped = true;
    }
    bool WaitForDrop()
    {
        for (int i = 0; i < 60000 && !dropped; ++i) {
            wxLog::FlushActive();
            wxMilliSleep(1);
        }
        return dropped;
    }
};

std::string Framed(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

std::string Initialize(int seq)
{
    return R"({"type":"request","command":"initialize","seq":)" + std::to_string(seq) + "}";
}

} // namespace

TEST(DebugServerThreads, MessagesAcrossReadsAreTakenWholeAndInOrder)
{
    ServerFixture f;
    ASSERT_GT(f.connection.GetPort(), 0);
    DapTestClient client(f.connection.GetPort());
    ASSERT_TRUE(client.connected);
    // Two in one write, then one split in three, then a body that is not JSON.
    client.SendRaw(Framed(Initialize(1)) + Framed(Initialize(2)));
    const std::string third = Framed(Initialize(3));
    client.SendRaw(third.substr(0, 10));
    wxMilliSleep(30);
    client.SendRaw(third.substr(10, 20));
    wxMilliSleep(30);
    client.SendRaw(third.substr(30));
    client.SendRaw(Framed("{not json") + Framed(R"({"type":"request","command":"threads","seq":5})"));
    for (int expected = 1, seq = 0; expected <= 3; ++expected, ++seq) {
        const Json::Value m = client.Read();
        ASSERT_EQ(m["type"].asString(), "response");
        EXPECT_EQ(m["request_seq"].asInt(), expected);
        EXPECT_EQ(m["seq"].asInt(), seq); // numbering starts at 0
        EXPECT_TRUE(m["success"].asBool());
        EXPECT_TRUE(m["body"]["supportsConfigurationDoneRequest"].asBool());
        EXPECT_FALSE(m["body"]["supportsRestartRequest"].asBool());
        EXPECT_EQ(m["body"]["exceptionBreakpointFilters"].size(), 2u);
    }
    const Json::Value threads = client.Read();
    EXPECT_EQ(threads["request_seq"].asInt(), 5);
    EXPECT_EQ(threads["body"]["threads"][0]["name"].asString(), "Main Thread");

    client.Request("frobnicate");
    const Json::Value unknown = client.Read();
    EXPECT_FALSE(unknown["success"].asBool());
    EXPECT_EQ(unknown["message"].asString(), "Unhandled message: frobnicate");
    EXPECT_TRUE(unknown["body"].isObject());
    // A header block with another header line is accepted.
    client.SendRaw("Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n" + Framed(Initialize(9)));
    EXPECT_EQ(client.Read()["request_seq"].asInt(), 9);
}

// One broken message loses that message only: the stream finds the next
// header and every good message after it is answered.
TEST(DebugServerThreads, AFrameWithABadOrMissingLengthLosesOnlyItself)
{
    const std::string request = Initialize(1); // stands in for the lost body
    const struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"digits then letters", "Content-Length: 13abc\r\n\r\n" + request.substr(0, 13)},
        {"no length line", "Content-Type: application/json\r\n\r\n" + request},
        {"a length that is no number", "Content-Length: abc\r\n\r\n" + request},
        {"not a header", "garbage\r\n\r\n" + request},
        {"a length shorter than the body", "Content-Length: 5\r\n\r\n" + request},
        {"a blank line alone", "\r\n\r\n" + request},
    };
    ServerFixture f;
    for (const Case& c : cases) {
        DapTestClient client(f.connection.GetPort());
        ASSERT_TRUE(client.connected);
        client.SendRaw(c.bytes);
        std::string good;
        for (int seq = 10; seq < 15; ++seq)
            good += Framed(Initialize(seq));
        client.SendRaw(good);
        for (int seq = 10; seq < 15; ++seq) {
            const Json::Value m = client.Read();
            ASSERT_EQ(m["request_seq"].asInt(), seq) << c.name;
        }
    }
}

TEST(DebugServerThreads, ASecondClientTakesOverAndNumberingGoesOn)
{
    ServerFixture f;
    DapTestClient first(f.connection.GetPort());
    first.SendRaw(Framed(Initialize(1)));
    EXPECT_EQ(first.Read()["seq"].asInt(), 0);
    DapTestClient second(f.connection.GetPort());
    ASSERT_TRUE(second.connected);
    EXPECT_TRUE(first.SeesClose());
    second.SendRaw(Framed(Initialize(1)));
    const Json::Value m = second.Read();
    EXPECT_EQ(m["request_seq"].asInt(), 1);
    EXPECT_EQ(m["seq"].asInt(), 1);

    // The IPv6 loopback is served on the same port, where the machine has one.
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(uint16_t(f.connection.GetPort()));
    addr.sin6_addr = in6addr_loopback;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        DapTestClient third(-1);
        third.Close();
        third.fd = fd;
        third.SendRaw(Framed(Initialize(2)));
        EXPECT_EQ(third.Read()["seq"].asInt(), 2);
        EXPECT_TRUE(second.SeesClose());
    } else if (fd >= 0) {
        close(fd);
    }
}

TEST(DebugServerThreads, OversizedBodyOrEndlessHeaderClosesTheConnection)
{
    ServerFixture f;
    {
        DapTestClient client(f.connection.GetPort());
        client.SendRaw("Content-Length: 16777217\r\n\r\n{}");
        EXPECT_TRUE(client.SeesClose());
    }
    {
        DapTestClient client(f.connection.GetPort());
        client.SendRaw(std::string(9000, 'x'));
        EXPECT_TRUE(client.SeesClose());
    }
    DapTestClient client(f.connection.GetPort()); // the server goes on serving
    client.SendRaw(Framed(Initialize(4)));
    EXPECT_EQ(client.Read()["request_seq"].asInt(), 4);
}

TEST(DebugServerThreads, ADeeplyNestedRequestIsDroppedAndTheServerGoesOn)
{
    ServerFixture f;
    DapTestClient client(f.connection.GetPort());
    ASSERT_TRUE(client.connected);
    const std::string deep = R"({"type":"request","command":"initialize","seq":1,"arguments":)" +
                             std::string(5000, '[') + std::string(5000, ']') + "}";
    client.SendRaw(Framed(deep) + Framed(Initialize(2)));
    EXPECT_EQ(client.Read()["request_seq"].asInt(), 2);
    DapTestClient again(f.connection.GetPort()); // the port stays open
    ASSERT_TRUE(again.connected);
    again.SendRaw(Framed(Initialize(3)));
    EXPECT_EQ(again.Read()["request_seq"].asInt(), 3);
}

TEST(DebugServerThreads, AClientThatStopsReadingIsDroppedAfterTheSendTimeOut)
{
    ServerFixture f;
    DropWatch drops;  // after the toolkit starts, gone before it ends
    // A tiny receive window fills up after a few responses.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 2048;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(f.connection.GetPort()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Each answer repeats its 512 KiB path, so a few fill every buffer on the way.
    constexpr int kRequests = 24;
    const std::string path = "/nonexistent/" + std::string(512 * 1024, 'p');
    std::string burst;
    for (int i = 0; i < kRequests; ++i)
        burst += Framed(R"({"type":"request","command":"source","seq":)" + std::to_string(i) +
                        R"(,"arguments":{"source":{"path":")" + path + "\"}}}");
    (void)!send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
    // Not reading until the server has given up (its log says so) instead of
    // retrying for ever. Draining afterwards ends in the end of the stream,
    // short of all the answers.
    ASSERT_TRUE(drops.WaitForDrop());
    DapTestClient reader(-1);
    reader.Close();
    reader.fd = fd;
    int responses = 0;
    while (!reader.Read().isNull())
        ++responses;
    EXPECT_LT(responses, kRequests);
    pollfd p{fd, POLLIN, 0};
    char c;
    EXPECT_TRUE(poll(&p, 1, 1000) == 1 && recv(fd, &c, 1, 0) == 0); // end of stream, not a time-out
    reader.fd = -1;
    close(fd);
}
