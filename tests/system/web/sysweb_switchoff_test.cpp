// The system web queue across a switch-off that drops a request's finish:
// a network host whose commands wait until the test runs them, so the
// finish queued by a closing connection is dropped unrun for certain.
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "system/web/sysweb.h"
#include "system/system_test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

struct Command {
    NetworkCommand run, discard;
    void* data;
};
std::deque<Command> commands;
NetworkCallback closedCallback = nullptr;
void* closedArg = nullptr;
int opened = 0;
std::string written;

int runCommand(NetworkCommand run, NetworkCommand discard, void* data)
{
    commands.push_back({run, discard, data});
    return 0;
}
int bringUp(void) { return 0; }
void switchOff(void)
{
    std::deque<Command> dropped;
    dropped.swap(commands);
    closedCallback = nullptr;
    for (Command& c : dropped)
        if (c.discard) c.discard(c.data);
}
int openConnection(const char*, int, int, int, NetReceiveBuffer*) { return opened++; }
int closeConnection(int) { return 0; }
int write(int, const void* bytes, int32_t length)
{
    written.append((const char*)bytes, (size_t)length);
    return length;
}
void setDataCallback(int, NetworkCallback, void*) {}
void setClosedCallback(int, NetworkCallback callback, void* arg)
{
    closedCallback = callback;
    closedArg = arg;
}
int yes(void) { return 1; }
int reachable(void) { return 0; }

void runAll()
{
    while (!commands.empty()) {
        Command c = commands.front();
        commands.pop_front();
        c.run(c.data);
    }
}

int answers = 0, discards = 0;
void answered(int, char*, size_t, void*) { ++answers; }
void discarded(void*) { ++discards; }

void installHost(NetworkHost& host)
{
    host = {};
    host.runCommand = runCommand;
    host.bringUp = bringUp;
    host.switchOff = switchOff;
    host.openConnection = openConnection;
    host.closeConnection = closeConnection;
    host.write = write;
    host.setDataCallback = setDataCallback;
    host.setClosedCallback = setClosedCallback;
    host.isWifiConnected = yes;
    host.isInternetReachable = reachable;
    network_setHost(&host);
    commands.clear();
    written.clear();
    answers = discards = opened = 0;
}

int completed(HTTPConnection*)
{
    ++answers;
    return 1;
}

TEST(SystemWebSwitchOff, ARequestWhoseFinishIsDroppedIsForgottenAndDiscardedOnce)
{
    systest::SystemFixture f;
    NetworkHost host;
    installHost(host);

    ASSERT_EQ(sysweb_memoryRequest("127.0.0.1:1", "GET", "/first", nullptr, 0, nullptr, 0, answered, discarded,
                                   nullptr),
              0);
    ASSERT_EQ(sysweb_memoryRequest("127.0.0.1:1", "GET", "/second", nullptr, 0, nullptr, 0, answered, discarded,
                                   nullptr),
              0);
    runAll();
    ASSERT_NE(written.find("GET /first"), std::string::npos) << written;
    ASSERT_NE(closedCallback, nullptr);
    closedCallback(closedArg);  // the peer closes: the finish waits in the queue
    ASSERT_FALSE(commands.empty());
    network_switchOff();  // drops it unrun; the reset must not read the freed head
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(discards, 2);
    EXPECT_EQ(sysweb_queuedCount(), 0);
    f.rt.runFrames(2);
    EXPECT_EQ(answers, 0);
    network_setHost(nullptr);
}

// Streamed requests own their userdata too: the running one whose finish is
// dropped and the waiting one are both discarded, with no completion.
TEST(SystemWebSwitchOff, DroppedStreamedRequestsDiscardTheirUserdata)
{
    systest::SystemFixture f;
    NetworkHost host;
    installHost(host);
    int owned[2];
    for (const char* path : {"/first", "/second"})
        ASSERT_EQ(sysweb_getStreamed("127.0.0.1:1", path, nullptr, nullptr, nullptr, completed, discarded,
                                     &owned[path[1] == 's']),
                  0);
    runAll();
    ASSERT_NE(written.find("GET /first"), std::string::npos) << written;
    ASSERT_NE(closedCallback, nullptr);
    closedCallback(closedArg);
    network_switchOff();
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(discards, 2);
    EXPECT_EQ(sysweb_queuedCount(), 0);
    network_setHost(nullptr);
}

}  // namespace
