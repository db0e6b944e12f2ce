// The network record's delivery: header lines collected on the network
// thread reach the game's callbacks on the game thread, every one, in order,
// while the game thread drains the list (guarded, handed over whole).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "gameapi_test_support.h"
#include "harness/runtime_harness.h"
#include "system/web/network.h"

namespace {

std::thread::id gameThread;
std::atomic<int> wrongThread{0};
int headerLines = 0, headerEnds = 0, lastIndex = -1, outOfOrder = 0;

void onHeader(HTTPConnection*, const char* name, const char* value)
{
    if (std::this_thread::get_id() != gameThread) wrongThread++;
    int index = std::stoi(value);
    if (index != lastIndex + 1 || std::string(name) != "X-Line") outOfOrder++;
    lastIndex = index;
    headerLines++;
}

void onHeadersRead(HTTPConnection*)
{
    if (std::this_thread::get_id() != gameThread) wrongThread++;
    headerEnds++;
}

TEST(GameApiNetworkThreads, HeaderLinesFromTheNetworkThreadReachTheGameThreadAllInOrder)
{
    vxh::Runtime rt;
    net_setSystemGameCheck([] { return 1; });  // no access prompt for the test's connection
    gameThread = std::this_thread::get_id();
    const VXApiHTTP* http = vx_getGameAPI()->network->http;
    HTTPConnection* c = http->newConnection("127.0.0.1", 9, 0);
    ASSERT_NE(c, nullptr);
    http->setHeaderReceivedCallback(c, onHeader);
    http->setHeadersReadCallback(c, onHeadersRead);

    const int kBatches = 20, kLines = 100;
    std::atomic<bool> done{false};
    std::thread network([&] {  // as the connection layer calls the adapters
        for (int b = 0; b < kBatches; ++b) {
            for (int i = 0; i < kLines; ++i) c->headerReceivedCallback(c, "X-Line", std::to_string(b * kLines + i).c_str());
            c->headersReadCallback(c, 200);
        }
        done = true;
    });
    while (!done || system_queuedCallbackCount() > 0) system_runQueuedCallbacks();
    network.join();
    system_runQueuedCallbacks();
    EXPECT_EQ(headerLines, kBatches * kLines);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_GE(headerEnds, 1);
    EXPECT_EQ(wrongThread.load(), 0);
    http->release(c);
    net_setSystemGameCheck(nullptr);
}

TEST(GameApiNetwork, HeadersBeforeAnyHeaderCallbackDeliverNothing)
{
    vxh::Runtime rt;
    net_setSystemGameCheck([] { return 1; });  // no access prompt for the test's connection
    gameThread = std::this_thread::get_id();
    headerLines = headerEnds = 0;
    lastIndex = -1;
    const VXApiHTTP* http = vx_getGameAPI()->network->http;
    HTTPConnection* c = http->newConnection("127.0.0.1", 9, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->headerReceivedCallback, nullptr);  // nothing collects yet
    c->headersReadCallback(c, 200);
    system_runQueuedCallbacks();
    EXPECT_EQ(headerEnds, 0);  // neither header callback set: nothing queued
    EXPECT_EQ(system_queuedCallbackCount(), 0);
    http->release(c);
    net_setSystemGameCheck(nullptr);
}

int closedCalls = 0;
void onClosed(HTTPConnection*, int) { closedCalls++; }

TEST(GameApiNetwork, AConnectionReleasedBeforeTheQueueRunsStillGetsItsLastCallback)
{
    vxh::Runtime rt;
    net_setSystemGameCheck([] { return 1; });
    const VXApiHTTP* http = vx_getGameAPI()->network->http;
    HTTPConnection* c = http->newConnection("127.0.0.1", 9, 0);
    ASSERT_NE(c, nullptr);
    http->setConnectionClosedCallback(c, onClosed);
    closedCalls = 0;
    c->connectionClosedCallback(c);  // the network thread's report
    http->release(c);                // the game lets go at once
    system_runQueuedCallbacks();     // ASan: the queued event kept it alive
    EXPECT_EQ(closedCalls, 1);
    net_setSystemGameCheck(nullptr);
}

}  // namespace
