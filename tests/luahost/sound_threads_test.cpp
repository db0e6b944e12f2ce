// The sound API across threads: a generated capture source delivering
// microphone blocks while the game listens, records, stops and drops its
// samples; and audio-thread producers of the finished-sound queue (a mixing
// thread whose players end, a thread posting events) while the game drains.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/platform.h"
#include "luahost/lua_host.h"
#include "luahost/lua_sound_internal.h"
#include "sound/AudioSample.h"
#include "sound_test_support.h"
#include "system/permissions.h"

namespace {

// A capture thread: blocks of 256 samples of one value, as the audio
// callback delivers them, until stopped.
class CaptureSource {
public:
    // Copied in before any thread exists and not written again, so the capture thread can read it
    // without a lock.
    explicit CaptureSource(int16_t value) : value_(value) {}
    // Joins on the paths where a test returns early through a failed ASSERT as well; destroying a
    // std::thread that is still joinable would terminate the process.
    ~CaptureSource() { stop(); }
    void start()
    {
        // Set before the thread is created; the other way round the new thread could read false
        // and leave its loop at once.
        running_ = true;
        thread_ = std::thread([this] {
            int16_t block[256];
            while (running_) {
                for (int16_t& v : block) v = value_;
                platform_deliverMicrophoneSamples(block, 256);
                // Counted after the delivery call has returned, so a block that await() sees has
                // been handed over completely.
                blocks_.fetch_add(1);
                std::this_thread::yield();
            }
        });
    }
    void stop()
    {
        // The flag must be cleared before the join, or the loop would not end. A second call finds
        // the thread no longer joinable and does nothing, so a test may stop the source itself and
        // leave the destructor to call again.
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // Waits until n more blocks went out (bounded).
    void await(int n)
    {
        // The first block counted may have been under way when the count was read, so await(n)
        // promises n - 1 blocks that began after the call. At a count of 10 the target is 13:
        // block 11 may be an old one, 12 and 13 are new.
        int target = blocks_.load() + n;
        // Gives up after 20000 sleeps of 100 microseconds, at least two seconds, without reporting
        // it; the expectations that follow then fail instead of the test hanging.
        for (int i = 0; i < 20000 && blocks_.load() < target; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

private:
    int16_t value_;
    std::atomic<bool> running_{false};
    std::atomic<int> blocks_{0};
    std::thread thread_;
};

class MicInputThreads : public lht::SoundGame {
protected:
    void SetUp() override
    {
        lht::SoundGame::SetUp();
        // The second argument is the answer stored for the running game: 1 grants access, and the
        // last test of this fixture passes 0 to have it refused. It has to follow the base SetUp,
        // which launches that game.
        ASSERT_EQ(vx_addPermission(kPermissionMicrophone, 1, nullptr, 0, 0), 1);
    }
    void TearDown() override
    {
        // The test's CaptureSource is a local of the test body, so its thread has been joined by
        // now and no block can arrive while the microphone stops.
        platform_stopMicrophone();
        lht::SoundGame::TearDown();
    }
};

TEST_F(MicInputThreads, ListeningMeasuresTheLevelAndRecordingFillsTheSample)
{
    CaptureSource mic(0x1234);
    mic.start();
    // Two calls in a row: the first shows the success value, the second is made while already
    // listening and gives the name of the source as its second result.
    EXPECT_EQ(eval("table.concat({tostring(vantorix.sound.micinput.startListening()),"
                   "select(2, vantorix.sound.micinput.startListening())}, ' ')"),
              "true device");
    mic.await(3);
    // With the same value in all samples a peak, a mean and an RMS agree, so this pins the scale
    // of the level but not the way it is measured.
    EXPECT_EQ(eval("string.format('%.4f', vantorix.sound.micinput.getLevel())"), "0.1422");  // 0x1234 / 32768

    // 441 frames of 16-bit mono fill after two blocks; the end arrives as a deferred call.
    run("got = nil; s = vantorix.sound.sample.new(0.01, vantorix.sound.kFormat16bitMono);"
        "ok = vantorix.sound.micinput.recordToSample(s, function(sample) got = sample end)");
    EXPECT_EQ(eval("ok"), "true");
    // 441 frames need two blocks of 256 (512 samples). Waiting for three leaves two that surely
    // began after the recording did.
    mic.await(3);
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    EXPECT_EQ(eval("got == s"), "true");
    auto* s = (AudioSample*)objectOf("s");
    // The length is in bytes: 441 frames of two bytes make 882, and the rounding to an even number
    // keeps half a frame from being counted.
    ASSERT_EQ(s->length, (uint32_t)s->capacity / 2 * 2);  // whole frames up to the capacity
    ASSERT_GT(s->length, 800u);
    const uint8_t* d = (const uint8_t*)s + kAudioSampleHeaderSize;
    // Samples are stored low byte first, 0x34 then 0x12. Looking at the first and the last frame
    // shows that the recording covers the sample from end to end.
    EXPECT_EQ(d[0] | d[1] << 8, 0x1234);
    EXPECT_EQ(d[s->length - 2] | d[s->length - 1] << 8, 0x1234);

    // 8-bit stereo takes the high byte into both channels.
    run("t = vantorix.sound.sample.new(0.001, vantorix.sound.kFormat8bitStereo);"
        "vantorix.sound.micinput.recordToSample(t, function() tdone = true end)");
    mic.await(2);
    ASSERT_EQ(rt->runFrames(1), 1);
    auto* t = (AudioSample*)objectOf("t");
    EXPECT_EQ(eval("tdone"), "true");
    // 0.001 s at 44100 Hz is 44 whole frames, times two channels of one byte.
    ASSERT_EQ(t->length, 88u);
    const uint8_t* e = (const uint8_t*)t + kAudioSampleHeaderSize;
    EXPECT_EQ(e[0], 0x12);
    // Byte 87 is the right channel of the last frame; 0x1234 shifted down by eight bits leaves
    // 0x12.
    EXPECT_EQ(e[87], 0x12);

    run("vantorix.sound.micinput.stopListening()");
    EXPECT_EQ(eval("vantorix.sound.micinput.getLevel()"), "0.0");
    EXPECT_EQ(eval("vantorix.sound.micinput.recordToSample(s)").find("completion callback function") !=
                  std::string::npos,
              true);
}

TEST_F(MicInputThreads, StoppedAndDroppedRecordingsAreNeverWrittenAgain)
{
    // Under ASan a capture block written into a released sample fails here.
    CaptureSource mic(-300);
    mic.start();
    run("calls = 0");
    // Even rounds end the recording by stopListening, odd ones by stopRecording. Every third round
    // waits for a block first, so that some recordings are cut off after data came in and others
    // possibly before.
    for (int i = 0; i < 40; ++i) {
        // The sample is local to the block, so once the recording lets go of it the collections
        // below can free it while the capture thread is still delivering.
        run("do local s = vantorix.sound.sample.new(0.5);"
            "vantorix.sound.micinput.recordToSample(s, function(x) calls = calls + 1 end) end");
        if (i % 3 == 0) mic.await(1);
        run(i % 2 ? "vantorix.sound.micinput.stopRecording()" : "vantorix.sound.micinput.stopListening()");
        run("collectgarbage(); collectgarbage()");
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    }
    // One call per round: a recording that is cut short still reports its end, and does so once.
    EXPECT_EQ(eval("calls"), "40");
    // A recording still running when the game ends hands its sample back first.
    run("keep = vantorix.sound.sample.new(1); vantorix.sound.micinput.recordToSample(keep, function() end)");
    mic.await(2);
    // Called directly, with the capture thread still running, so that blocks arrive before, during
    // and after the reset.
    lua_resetSoundAPI();
    mic.await(2);
    mic.stop();
}

TEST_F(MicInputThreads, ADPCMSamplesEndAtOnceAndRefusedAccessRecordsNothing)
{
    lht::Archive a;
    a.lua("main", "function vantorix.update() end");
    // The last argument packs the format into the top byte and the rate into the lower 24 bits,
    // the same layout audioFile() writes.
    a.entry(5, "packed", std::string(64, '\0'), false, (4u << 24) | 44100u);
    ASSERT_EQ(launch("/Games/Mic.vxx", "bundleID=com.example.mic\nvxxversion=30101\n", a.file()), 0);
    ASSERT_EQ(vx_addPermission(kPermissionMicrophone, 1, nullptr, 0, 0), 1);
    CaptureSource mic(1000);
    mic.start();
    // n starts at -1 so that a callback reporting length 0 can be told from one that did not run.
    run("p = vantorix.sound.sample.new('packed'); n = -1;"
        "vantorix.sound.micinput.recordToSample(p, function(x) n = select(1, x:getLength()) end)");
    mic.await(2);
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    EXPECT_EQ(eval("n"), "0.0");
    mic.stop();

    // A different bundle ID, so the permission granted to the previous game is not the one being
    // asked about.
    ASSERT_EQ(launch("/Games/Mic.vxx", "bundleID=com.example.mic2\nvxxversion=30101\n", a.file()), 0);
    ASSERT_EQ(vx_addPermission(kPermissionMicrophone, 0, nullptr, 0, 0), 1);
    EXPECT_EQ(eval("vantorix.sound.micinput.startListening()"), "false");
    EXPECT_EQ(eval("vantorix.sound.micinput.recordToSample(vantorix.sound.sample.new(1), function() end)"), "false");
    EXPECT_EQ(eval("vantorix.sound.micinput.requestAccess()"), "false");
}

class SoundQueueThreads : public lht::SoundGame {};

TEST_F(SoundQueueThreads, PlayersEndingOnAMixingThreadFinishOnceEach)
{
    // Each player is a local of its loop pass, so the script keeps no reference while it plays.
    // The callback gets i as its argument and counts the ends per player.
    run("ends = {}; for i = 1, 20 do local p = vantorix.sound.sampleplayer.new('beep');"
        "p:setFinishCallback(function(_, n) ends[n] = (ends[n] or 0) + 1 end, i); p:play() end");
    std::atomic<bool> mixing{true};
    std::thread audio([&] {
        std::vector<int32_t> out(2 * kSoundBlockFrames);
        for (int i = 0; i < 400 && mixing; ++i) {
            std::fill(out.begin(), out.end(), 0);
            SoundLib_fillFilePlayerBuffers();
            SoundLib_mix(out.data(), kSoundBlockFrames);
        }
    });
    // The game thread runs frames, which call the finish callbacks, while the other thread mixes
    // the players to their end. The collector is stepped in between so that it works while ends
    // are still waiting.
    for (int i = 0; i < 2000 && eval("#ends") != "20"; ++i) {
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();
        run("collectgarbage('step')");
    }
    mixing = false;
    audio.join();
    // One more frame after the join, for ends that were queued after the last frame of the loop.
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(eval("#ends"), "20");
    // The length alone is not proof, because # on a Lua table with holes may give any border; this
    // checks that each player ended exactly once.
    run("for i = 1, 20 do assert(ends[i] == 1, i) end");
    EXPECT_EQ(eval("#vantorix.sound.playingSources()"), "0");
}

TEST_F(SoundQueueThreads, APostingThreadTheDrainAndTheDropShareTheQueue)
{
    run("seen = {}; p = vantorix.sound.sampleplayer.new('beep'); q = vantorix.sound.sampleplayer.new('beep');"
        "local function loop(_, who) seen[#seen + 1] = who end; p:setLoopCallback(loop, 'p'); q:setLoopCallback(loop, 'q')");
    // The posting thread uses these raw pointers, which stay valid because the globals p and q
    // hold both players for the whole test.
    SoundSource* p = (SoundSource*)objectOf("p");
    SoundSource* q = (SoundSource*)objectOf("q");
    std::atomic<int> posted{0};
    std::thread audio([&] {
        for (int i = 0; i < 20000; ++i) {
            lua_queueLoopEvent(i % 2 ? p : q, nullptr);
            posted.fetch_add(1);
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    // Draining and dropping both happen on this thread, against a producer that posts 10000 events
    // for each player. The second bound ends the loop if the producer stalls.
    for (int i = 0; posted.load() < 20000 && i < 1000000; ++i) {
        ASSERT_EQ(lua_runSoundCallbackQueue(L()), 0);
        if (i % 10 == 0) lua_dropQueuedSoundEvents(q);
    }
    audio.join();
    // With the producer joined nothing more can arrive, so this drain takes whatever the loop left
    // behind.
    ASSERT_EQ(lua_runSoundCallbackQueue(L()), 0);
    int seen = std::stoi(eval("#seen"));
    EXPECT_GT(seen, 0);
    // Events of q that are dropped are not called, so the exact number depends on timing. More
    // calls than posts would mean that an event ran twice.
    EXPECT_LE(seen, posted.load());
    lua_clearSoundCallbackQueue();
}

}  // namespace
