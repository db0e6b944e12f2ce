// The deferred-callback queue: order, one-shot and repeating entries, work
// queued during a drain, failures that stop the drain, teardown by a launch,
// and entries posted from other threads, including a network completion
// racing a game switch.
#include "system/system.h"
#include "system/system_internal.h"
#include "system/web/network_host.h"
#include "system_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// What ran, in order. The callbacks are plain functions, so they all write to this one list, which
// a test clears before it counts.
std::vector<std::string> calls;

// A one-shot entry carries a number and returns nothing, so unlike the int callbacks below it has
// no way to ask for another run.
void once(int64_t value) { calls.push_back("once " + std::to_string(value)); }

// Answering 0 takes the entry off the queue after this run.
int repeatDone(void* ud)
{
    calls.push_back(std::string("repeat ") + (const char*)ud);
    return 0;
}

// Answering 1 keeps the entry queued, so it runs once in every later drain.
int repeatForever(void* ud)
{
    calls.push_back(std::string("forever ") + (const char*)ud);
    return 1;
}

int failing(void* ud)
{
    calls.push_back(std::string("fail ") + (const char*)ud);
    system_setErrorMessage("callback failed");
    return 0;
}

int failingButStays(void* ud)
{
    calls.push_back(std::string("stay ") + (const char*)ud);
    system_setErrorMessage("callback failed");
    return 1;
}

void failingOnce(int64_t value)
{
    calls.push_back("failonce " + std::to_string(value));
    system_setErrorMessage("callback failed");
}

// Adds to the queue from inside a drain, the case where a queue walking its own live list would go
// wrong.
int requeues(void* ud)
{
    calls.push_back(std::string("requeue ") + (const char*)ud);
    system_queueCallbackWithValue(once, 99);
    return 0;
}

// The queue and the error message outlive a single test, so both are reset before and after each
// one. Starting without a queue is also what the first check below relies on.
class DeferredQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        system_tearDownCallbackQueue();
        system_clearErrorMessage();
    }
    void TearDown() override
    {
        system_tearDownCallbackQueue();
        system_clearErrorMessage();
    }
};

TEST_F(DeferredQueue, RunsEntriesInQueueingOrderAndRemovesFinishedOnes)
{
    EXPECT_FALSE(system_hasCallbackQueue()) << "absent until the first enqueue";
    // A drain with no queue must simply return.
    system_runQueuedCallbacks();
    system_queueCallbackWithValue(once, 1);
    EXPECT_TRUE(system_hasCallbackQueue());
    system_queueCallback(repeatDone, (void*)"a");
    system_queueCallback(repeatForever, (void*)"b");
    system_queueCallbackWithValue(once, -7);
    EXPECT_EQ(system_queuedCallbackCount(), 4);

    system_runQueuedCallbacks();
    // Number and pointer entries share one order: they were queued alternately and must not be
    // grouped by kind.
    EXPECT_EQ(calls, (std::vector<std::string>{"once 1", "repeat a", "forever b", "once -7"}));
    EXPECT_EQ(system_queuedCallbackCount(), 1) << "only the entry answering 1 stays";

    calls.clear();
    system_runQueuedCallbacks();
    system_runQueuedCallbacks();
    EXPECT_EQ(calls, (std::vector<std::string>{"forever b", "forever b"}));
}

TEST_F(DeferredQueue, WorkQueuedDuringADrainRunsInTheNextOne)
{
    system_queueCallback(requeues, (void*)"x");
    system_runQueuedCallbacks();
    EXPECT_EQ(calls, (std::vector<std::string>{"requeue x"}));
    // The drain ran only what was queued when it began, so the new entry is still waiting.
    // Otherwise a callback that requeues itself could keep one drain going forever.
    EXPECT_EQ(system_queuedCallbackCount(), 1);
    system_runQueuedCallbacks();
    EXPECT_EQ(calls, (std::vector<std::string>{"requeue x", "once 99"}));
}

TEST_F(DeferredQueue, AFailureStopsTheDrainAndKeepsTheRest)
{
    system_queueCallbackWithValue(failingOnce, 1);
    system_queueCallback(repeatDone, (void*)"after");
    system_runQueuedCallbacks();
    EXPECT_EQ(calls, (std::vector<std::string>{"failonce 1"}));
    EXPECT_EQ(system_queuedCallbackCount(), 1) << "the failed one-shot is removed, the next kept";

    system_runQueuedCallbacks();  // the error still stands: nothing runs
    EXPECT_EQ(calls.size(), 1u);
    // The error is what holds the queue back, so clearing it lets the kept entry run with no need
    // to queue it again.
    system_clearErrorMessage();
    system_runQueuedCallbacks();
    EXPECT_EQ(calls, (std::vector<std::string>{"failonce 1", "repeat after"}));

    calls.clear();
    system_queueCallback(failingButStays, (void*)"s");
    system_queueCallback(failing, (void*)"f");
    system_runQueuedCallbacks();
    EXPECT_EQ(calls, (std::vector<std::string>{"stay s"}));
    // Both are left: the first because it answered 1, the second because the error stopped the
    // drain before reaching it.
    EXPECT_EQ(system_queuedCallbackCount(), 2) << "a repeating entry answering 1 stays despite its error";
}

TEST_F(DeferredQueue, TeardownFreesEntriesUncalledAndAClosedQueueRefuses)
{
    system_queueCallback(repeatForever, (void*)"old");
    system_queueCallbackWithValue(once, 5);
    system_closeCallbackQueue();
    // Closing refuses new work with -1 but is not the teardown; the two entries queued above go in
    // the next call, without being run.
    EXPECT_EQ(system_queueCallbackWithValue(once, 6), -1);
    system_tearDownCallbackQueue();
    EXPECT_FALSE(system_hasCallbackQueue());
    EXPECT_EQ(system_queueCallbackWithValue(once, 7), -1) << "still closed";
    // Needed for the tests that follow too: the closed state outlasts a teardown, and SetUp
    // doesn't reopen the queue.
    system_reopenCallbackQueue();
    EXPECT_EQ(system_queueCallbackWithValue(once, 8), 1) << "the next enqueue creates the lists afresh";
    system_runQueuedCallbacks();
    EXPECT_EQ(calls, (std::vector<std::string>{"once 8"}));
}

// Through whole frames: a callback queued before any game ran is the first
// drain's, a launch frees what the previous game left queued.
int frameSeen = -1;
void recordFrame(int64_t) { frameSeen = system_frameNumber; }

TEST(DeferredQueueFrames, QueuedBeforeTheGameRunsInItsFirstFrameAndALaunchDropsTheRest)
{
    systest::SystemFixture f;
    systest::CGame game;
    f.addCGame("/Games/A.vxx", "bundleID=com.test.a", &game);
    calls.clear();
    system_queueCallbackWithValue(recordFrame, 0);
    ASSERT_EQ(f.launch("/Games/A.vxx"), 0);
    // Reset after the launch, so the value checked below can only come from a callback run by the
    // frame.
    frameSeen = -1;
    system_queueCallbackWithValue(recordFrame, 0);
    EXPECT_EQ(f.rt.runFrames(1), 1);
    EXPECT_EQ(frameSeen, 1) << "runs in the first frame, after the frame number advanced";

    system_queueCallback(repeatForever, (void*)"old game");
    f.rt.runFrames(2);
    // Once in each of the two frames. The launch then empties the queue, and the same count after
    // two more frames proves that the entry is gone.
    EXPECT_EQ(calls.size(), 2u);
    ASSERT_EQ(f.launch("/Games/A.vxx"), 0);
    EXPECT_EQ(system_queuedCallbackCount(), 0);
    f.rt.runFrames(2);
    EXPECT_EQ(calls.size(), 2u) << "the previous game's entry never runs again";
}

// ---- threads ----

struct Posted {
    int thread;
    int sequence;
};
// Has no lock: it is written only by callbacks, which must run on the game thread, and is read
// after the posters are joined. offThreadRuns is atomic because it counts exactly the runs that
// break this rule.
std::vector<Posted> ran;
std::thread::id gameThread;
std::atomic<int> offThreadRuns{0};

// The poster's number sits in the upper 32 bits and its sequence in the lower: (2 << 32) | 5 is
// entry 5 of thread 2.
void recordPosted(int64_t value)
{
    if (std::this_thread::get_id() != gameThread) ++offThreadRuns;
    ran.push_back({(int)(value >> 32), (int)(value & 0xFFFFFFFF)});
}

TEST(DeferredQueueThreads, EntriesFromOtherThreadsRunOnceOnTheGameThreadInOrder)
{
    // This test has no fixture, so it clears the shared queue and error itself; a standing error
    // would keep every entry from running.
    system_tearDownCallbackQueue();
    system_clearErrorMessage();
    ran.clear();
    offThreadRuns = 0;
    // Set before the posters start, so recordPosted never compares against an unset id.
    gameThread = std::this_thread::get_id();
    const int kThreads = 4, kEach = 500;
    std::atomic<int> finished{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it. A refused post is tried again until
        // taken, so every one of the 500 must turn up.
        posters.emplace_back([t, &finished] {
            for (int i = 0; i < kEach; ++i)
                while (system_queueCallbackWithValue(recordPosted, ((int64_t)t << 32) | i) < 0) {}
            ++finished;
        });
    }
    while (finished.load() < kThreads) system_runQueuedCallbacks();
    for (std::thread& p : posters) p.join();
    // A poster may have queued entries after the last drain of the loop above. With all of them
    // joined, this one drain picks up the rest.
    system_runQueuedCallbacks();

    EXPECT_EQ(offThreadRuns.load(), 0);
    // 4 * 500 = 2000 entries, so a lost or doubled one shows here.
    ASSERT_EQ(ran.size(), (size_t)(kThreads * kEach));
    // The next number expected from each poster. How the threads interleave is left open; only the
    // order within one thread is fixed.
    std::vector<int> next(kThreads, 0);
    for (const Posted& p : ran) {
        ASSERT_EQ(p.sequence, next[p.thread]) << "each poster's entries run once, in its order";
        ++next[p.thread];
    }
    system_tearDownCallbackQueue();
}

// A network thread of the old game keeps posting completions until the
// switch-off stops it; the last one arrives while it is being switched off.
std::atomic<bool> networkRunning{false};
std::thread networkThread;
std::atomic<int> oldGameCompletions{0};
std::atomic<int> newGameCompletions{0};

void oldCompletion(int64_t) { ++oldGameCompletions; }
void newCompletion(int64_t) { ++newGameCompletions; }

// Called by the launch through switchOff. It returns only once the thread has ended, so nothing of
// the old game can post after it. The joinable test lets it be called when no thread is running.
void stopNetwork(void)
{
    system_queueCallbackWithValue(oldCompletion, 0);  // a completion racing the switch
    networkRunning = false;
    if (networkThread.joinable()) networkThread.join();
}

TEST(DeferredQueueThreads, NothingTheOldGamesNetworkPostedRunsInTheNextGame)
{
    systest::SystemFixture f;
    systest::CGame game;
    f.addCGame("/Games/Net.vxx", "bundleID=com.test.net", &game);
    ASSERT_EQ(f.launch("/Games/Net.vxx"), 0);
    NetworkHost host = {};
    host.switchOff = stopNetwork;  // stands for the network thread's end
    network_setHost(&host);
    // Repeated because the moment at which the switch meets the posting thread differs from run to
    // run.
    for (int round = 0; round < 5; ++round) {
        oldGameCompletions = 0;
        networkRunning = true;
        // Posts without a pause and ignores refusals, which are to be expected once the queue is
        // closed for the switch.
        networkThread = std::thread([] {
            while (networkRunning.load()) system_queueCallbackWithValue(oldCompletion, 0);
        });
        f.rt.runFrames(1);
        ASSERT_EQ(f.launch("/Games/Net.vxx"), 0);
        // Shows that the launch really went through stopNetwork and waited for the thread. It also
        // matters for the next round, as assigning to a joinable std::thread ends the program.
        EXPECT_FALSE(networkThread.joinable());
        // The old thread is gone by now, so a count above zero after this point can only come from
        // an entry that survived the switch.
        oldGameCompletions = 0;
        system_queueCallbackWithValue(newCompletion, 0);
        f.rt.runFrames(2);
        EXPECT_EQ(oldGameCompletions.load(), 0) << "round " << round;
    }
    // One for each round, though two frames ran each time, because the entry is one-shot.
    EXPECT_EQ(newGameCompletions.load(), 5) << "the new game's own entries still run";
    // The host is a local of this test, so it is taken out before the test ends.
    network_setHost(nullptr);
}

}  // namespace
