// The audio output callback (block mixing, leftovers, conversion and volume)
// and the microphone capture buffer, driven directly as the device threads would.
#include "foundation/platform.h"
#include "sim/sim.h"
#include "sim/sim_internal.h"
#include "harness/runtime_harness.h"
#include "sound/SoundLib.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Every mixed frame carries its running index (left = index << 8, right negated).
struct Ramp {
    // Counts calls of renderRamp, one for each 256-frame block mixed.
    int mixes = 0;
    // Runs on across blocks, so a lost or repeated frame shows up as a wrong sample value.
    int32_t next = 0;
    // Given in mixer scale, with 8 bits below the output sample: 100 << 8 comes out as 100 at full
    // volume.
    int32_t constant = 0;
    bool useConstant = false;
    // Returned by renderRamp. When false, the output must be silent even though samples were added
    // to the block.
    bool audible = true;
};

// A stereo source in the default channel (unity volume, centred: added as is).
struct RampSource {
    // Has to stay the first member, because renderRamp casts the SoundSource pointer it gets back
    // to RampSource.
    SoundSource source;
    Ramp* ramp;
};

int renderRamp(SoundSource* s, int32_t* left, int32_t* right, int frames)
{
    Ramp* r = ((RampSource*)s)->ramp;
    ++r->mixes;
    for (int i = 0; i < frames; ++i) {
        int32_t v = r->useConstant ? r->constant : (r->next++ << 8);
        left[i] += v;
        right[i] += r->useConstant ? v : -v;
    }
    return r->audible;
}

class SimAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        SoundSource_init(&source.source, renderRamp, nullptr);
        source.source.flags |= kSourceStereo;
        source.source.refCount = -1;
        source.ramp = &ramp;
        // Comes after the ramp pointer is set, since rendering reads it as soon as the source is
        // mixed.
        ASSERT_EQ(SoundChannel_addSource(SoundLib_getDefaultChannel(), &source.source), 1);
        platform_setSystemVolume(255);  // a first start would give 162
    }
    void TearDown() override
    {
        // Taken out while the fixture is still whole, because the source and its ramp are members
        // that go away with it.
        SoundLib_removeSource(&source.source);
        platform_setSystemVolume(255);
    }
    RampSource source;
    std::vector<int16_t> pull(int frames)
    {
        // The fill value makes samples the callback failed to write stand out.
        std::vector<int16_t> out((size_t)frames * 2, 0x5555);
        // The length is in bytes: two 16-bit samples per frame make 4.
        sim_audioCallback(nullptr, (uint8_t*)out.data(), frames * 4);
        return out;
    }
    vxh::Runtime rt;
    Ramp ramp;
};

TEST_F(SimAudio, WholeBlocksAndLeftovers)
{
    std::vector<int16_t> out = pull(1024);
    EXPECT_EQ(ramp.mixes, 4);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(out[2 * i], i);
        ASSERT_EQ(out[2 * i + 1], -i);
    }
    // Takes 100 frames of a fifth block and leaves 156 for later calls.
    out = pull(100);
    EXPECT_EQ(ramp.mixes, 5);
    EXPECT_EQ(out[0], 1024);
    out = pull(156);
    EXPECT_EQ(ramp.mixes, 5) << "the 156 frames left over come first, no new mix";
    EXPECT_EQ(out[0], 1124);
    EXPECT_EQ(out[2 * 155], 1279);
    // Needs two new blocks, 256 + 44 frames, which brings the count from 5 to 7.
    out = pull(300);
    EXPECT_EQ(ramp.mixes, 7);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(out[2 * i], 1280 + i);
    // An empty request must be accepted too.
    pull(0);
}

TEST_F(SimAudio, ConversionClampsAndScalesByVolume)
{
    ramp.useConstant = true;
    // The mixed value loses its low 8 bits, is clamped to 16 bits and scaled by volume / 255.
    // 0x7FFFFFF gives 524287, clamped to 32767; 32767 * 128 / 255 is 16447.7, expected as 16447.
    // Dropping bits rounds down, so -25601 gives -101.
    struct Case { int32_t mixed; int volume; int16_t expected; } cases[] = {
        {0x7FFF00, 255, 32767}, {0x7FFFFFF, 255, 32767}, {-0x800000, 255, -32768},
        {-0x7FFFFFF, 255, -32768}, {0x7FFF00, 128, 16447}, {-0x800000, 128, -16448},
        {100 << 8, 255, 100}, {-(100 << 8) - 1, 255, -101}, {1000 << 8, 0, 0}};
    for (const Case& c : cases) {
        ramp.constant = c.mixed;
        platform_setSystemVolume(c.volume);
        std::vector<int16_t> out = pull(256);
        EXPECT_EQ(out[0], c.expected) << c.mixed << " at " << c.volume;
        EXPECT_EQ(out[511], c.expected);
    }
}

int micDelivered = 0;
int16_t micFirst = 0;
// Returning 1 keeps the capture going. The first sample is noted only while micDelivered is 0, so
// a test resets that counter before it captures.
int micCallback(void*, int16_t* samples, int count)
{
    if (micDelivered == 0) micFirst = samples[0];
    micDelivered += count;
    return 1;
}

TEST_F(SimAudio, SilenceAtVolumeZeroWhileWorkGoesOn)
{
    platform_setSystemVolume(0);
    ASSERT_EQ(platform_startMicrophone(micCallback, nullptr, 0), 0);
    micDelivered = 0;
    std::vector<int16_t> captured(512, 7);
    sim_micCaptureCallback(nullptr, (uint8_t*)captured.data(), 512 * 2);
    std::vector<int16_t> out = pull(512);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    // Volume 0 must not stop the mixer or the microphone: 512 frames still mean 2 blocks and 512
    // delivered samples.
    EXPECT_EQ(ramp.mixes, 2);
    EXPECT_EQ(micDelivered, 512);
    ramp.audible = false;
    // Back at full volume, so the silence below can only come from the renderer's result.
    platform_setSystemVolume(255);
    out = pull(256);
    for (int16_t s : out) ASSERT_EQ(s, 0) << "nothing mixed: silence";
    platform_stopMicrophone();
}

void* failingRealloc(void*, size_t) { return nullptr; }

TEST_F(SimAudio, FailedCaptureGrowthKeepsOldBuffer)
{
    ASSERT_EQ(platform_startMicrophone(micCallback, nullptr, 0), 0);
    micDelivered = 0;
    std::vector<int16_t> first(300);
    for (int i = 0; i < 300; ++i) first[i] = (int16_t)(i + 1);
    sim_micCaptureCallback(nullptr, (uint8_t*)first.data(), 600);
    EXPECT_EQ(sim_captureCount(), 300);
    int capacity = sim_captureCapacity();
    EXPECT_GE(capacity, 300);

    sim_captureRealloc = failingRealloc;
    // A full capacity of samples on top of the 300 held cannot fit, which forces the buffer to
    // grow.
    std::vector<int16_t> more((size_t)capacity, -1);
    sim_micCaptureCallback(nullptr, (uint8_t*)more.data(), capacity * 2);
    // The hook is shared by the whole program, so it is put back before anything else captures.
    sim_captureRealloc = realloc;
    EXPECT_EQ(sim_captureCount(), 300) << "samples dropped";
    EXPECT_EQ(sim_captureCapacity(), capacity) << "old buffer kept";

    pull(256);
    EXPECT_EQ(micDelivered, 256);
    EXPECT_EQ(micFirst, 1) << "the old samples are intact";
    // Samples are delivered in blocks of 256, so 300 - 256 = 44 wait for more.
    EXPECT_EQ(sim_captureCount(), 44);
    platform_stopMicrophone();
}

int stopAfterFirst(void*, int16_t*, int) { return 0; }

TEST_F(SimAudio, MicrophoneCallbackCanStopCapture)
{
    ASSERT_EQ(platform_startMicrophone(stopAfterFirst, nullptr, 3), 3) << "source handed back";
    std::vector<int16_t> captured(600, 1);
    sim_micCaptureCallback(nullptr, (uint8_t*)captured.data(), 1200);
    pull(512);  // first delivery stops the microphone; the second has no callback
    ASSERT_EQ(platform_startMicrophone(micCallback, nullptr, 0), 0);
    micDelivered = 0;
    EXPECT_EQ(sim_captureCount(), 0) << "a restart empties the buffer";
    platform_stopMicrophone();
}

// The capture thread appends while the output thread drains: every sample
// arrives once and in order (run under ThreadSanitizer too).
std::atomic<int> threadDelivered{0};
// Only ever cleared, so a single sample out of order fails the test whatever follows.
std::atomic<bool> threadOrderOk{true};
// Set before the threads start and then touched by the output thread alone, so it need not be
// atomic.
int16_t expectedNext = 0;
int orderCheck(void*, int16_t* samples, int count)
{
    for (int i = 0; i < count; ++i) {
        if (samples[i] != expectedNext) threadOrderOk = false;
        expectedNext = (int16_t)(expectedNext + 1);
    }
    threadDelivered += count;
    return 1;
}

TEST(AudioThreads, CaptureAndOutputRunConcurrently)
{
    vxh::Runtime rt;
    expectedNext = 0;
    threadDelivered = 0;
    ASSERT_EQ(platform_startMicrophone(orderCheck, nullptr, 0), 0);
    // 400 * 128 = 51200 samples, exactly 200 blocks of 256, so nothing is left over at the end.
    // The count passes 32767, so the sample values wrap, in the same way on both sides.
    constexpr int kChunks = 400, kChunk = 128;
    std::atomic<bool> done{false};
    std::thread capture([&] {
        int16_t v = 0;
        for (int c = 0; c < kChunks; ++c) {
            int16_t chunk[kChunk];
            for (int i = 0; i < kChunk; ++i) chunk[i] = v++;
            sim_micCaptureCallback(nullptr, (uint8_t*)chunk, sizeof chunk);
        }
        // Set after the last capture, so once the output thread sees it the sample count can only
        // fall.
        done = true;
    });
    // Keeps pulling 256 frames at a time until capture has ended and less than one full block
    // remains.
    std::thread output([&] {
        std::vector<int16_t> out(512);
        while (!done.load() || sim_captureCount() >= 256) sim_audioCallback(nullptr, (uint8_t*)out.data(), 1024);
    });
    capture.join();
    output.join();
    EXPECT_TRUE(threadOrderOk.load());
    EXPECT_EQ(threadDelivered.load(), kChunks * kChunk / 256 * 256);
    platform_stopMicrophone();
}

}  // namespace
