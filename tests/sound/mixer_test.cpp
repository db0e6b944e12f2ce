// The mixer: source and effect lists, volume and pan segments and ramps
// (against a naive per-frame twin), level signals, the output source, the
// context push and pop, sequences stepped per block.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "sound/SoundSequence.h"
#include "sound_test_support.h"

using namespace sndtest;

namespace {

class Mixer : public ::testing::Test {
protected:
    void SetUp() override
    {
        SoundLib_reset();
        vx_gameSDKVersion = 30000;
    }
    void TearDown() override
    {
        SoundLib_reset();
        vx_gameSDKVersion = 0;
    }
    // Taken before SetUp resets the library, and used again after each reset below, so the default
    // channel must keep its address.
    SoundChannel* main = SoundLib_getDefaultChannel();
};

TEST_F(Mixer, SourceListRules)
{
    ScriptSource a([](int64_t) { return 0; });
    SoundChannel other;
    SoundChannel_init(&other);
    EXPECT_EQ(SoundChannel_addSource(main, &a.source), 1);
    // Adding a source twice to one channel succeeds without linking it twice, which the null next
    // shows; a second channel is refused and the error text set.
    EXPECT_EQ(SoundChannel_addSource(main, &a.source), 1) << "already there";
    EXPECT_EQ(main->sources, &a.source);
    EXPECT_EQ(a.source.next, nullptr);
    EXPECT_EQ(SoundChannel_addSource(&other, &a.source), 0);
    EXPECT_STREQ(SoundLib_getError(), "source is already in a channel");
    EXPECT_EQ(SoundLib_removeSource(&a.source), 1);
    EXPECT_EQ(a.source.flags & kSourceInChannel, 0);
    EXPECT_EQ(SoundLib_removeSource(&a.source), 0);
    EXPECT_EQ(SoundChannel_addSource(nullptr, &a.source), 0);
}

TEST_F(Mixer, ReferencesFollowTheChannel)
{
    static int freed = 0;
    freed = 0;
    SoundSource* s = (SoundSource*)vx_malloc(sizeof(SoundSource));
    // Init gives the creator the first reference and the channel takes a second, so the release
    // below leaves the source alive until the channel is freed.
    SoundSource_init(s, nullptr, [](SoundSource*) { ++freed; });
    SoundChannel ch;
    SoundChannel_init(&ch);
    SoundChannel_addSource(&ch, s);
    EXPECT_EQ(s->refCount, 2);
    SoundSource_release(s);
    EXPECT_EQ(freed, 0);
    SoundChannel_free(&ch);
    EXPECT_EQ(freed, 1) << "the channel held the last reference";
}

TEST_F(Mixer, EffectListRules)
{
    SoundEffect e, f;
    SoundEffect_init(&e);
    SoundEffect_init(&f);
    SoundChannel other;
    SoundChannel_init(&other);
    EXPECT_EQ(SoundChannel_addEffect(main, &e), 1);
    EXPECT_EQ(SoundChannel_addEffect(&other, &e), 0);
    EXPECT_STREQ(SoundLib_getError(), "effect is already in use");
    // The call must check that the effect is in this very channel; clearing the flag here would
    // let the effect be attached twice.
    EXPECT_EQ(SoundChannel_removeEffect(&other, &e), 0) << "not this channel's";
    EXPECT_TRUE(e.flags & kEffectAttached) << "still attached to its own";
    EXPECT_EQ(SoundChannel_removeEffect(main, &f), 0) << "never attached";
    EXPECT_EQ(SoundLib_removeEffect(&e), 1);
    EXPECT_FALSE(e.flags & kEffectAttached);
}

TEST_F(Mixer, ChannelList)
{
    SoundChannel a, b;
    SoundChannel_init(&a);
    SoundChannel_init(&b);
    EXPECT_EQ(SoundLib_addChannel(&a), 1);
    // Unlike a repeated source, a repeated channel is refused with 0. New channels go to the end
    // of the list.
    EXPECT_EQ(SoundLib_addChannel(&a), 0);
    EXPECT_EQ(SoundLib_addChannel(nullptr), 0);
    EXPECT_EQ(SoundLib_addChannel(&b), 1);
    EXPECT_EQ(main->next, &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(SoundLib_removeChannel(main), 0);
    EXPECT_EQ(SoundLib_removeChannel(&a), 1);
    EXPECT_EQ(main->next, &b);
}

TEST_F(Mixer, UnityAddsAsIsAndSilenceIsReported)
{
    EXPECT_EQ(mix().result, 0);
    ScriptSource a([](int64_t i) { return (int32_t)(i * 100); });
    SoundChannel_addSource(main, &a.source);
    Block b = mix();
    EXPECT_EQ(b.result, 1);
    // With equal volumes a mono source gets no right buffer and both sides carry the same samples;
    // at unity gain they arrive bit for bit.
    EXPECT_FALSE(a.sawRight) << "a balanced mono source renders mono";
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(b.left(i), i * 100);
        ASSERT_EQ(b.right(i), i * 100);
    }
    a.result = 0;
    EXPECT_EQ(mix().result, 0) << "a source that says it made nothing leaves the channel out";
    EXPECT_EQ(SoundLib_getCurrentFrame(), 768u);
}

TEST_F(Mixer, UnbalancedAndStereoSourcesWidenTheBlock)
{
    ScriptSource mono([](int64_t) { return 1000; });
    ScriptSource wide([](int64_t) { return 10; }, true);
    SoundChannel_addSource(main, &wide.source);
    // The stereo test source gives its right side the negative of its left, so the sums are 1000 +
    // 10 = 1010 left and 1000 - 10 = 990 right.
    SoundChannel_addSource(main, &mono.source);
    Block b = mix();
    EXPECT_TRUE(wide.sawRight);
    EXPECT_FALSE(mono.sawRight) << "mono sources go first, into one buffer copied to the right";
    EXPECT_EQ(b.left(5), 1010);
    EXPECT_EQ(b.right(5), 990);
    SoundSource_setVolume(&mono.source, 1.0f, 0.5f);
    mix();
    EXPECT_TRUE(mono.sawRight) << "unequal volumes render with both buffers";
}

TEST_F(Mixer, PanLaws)
{
    ScriptSource a([](int64_t) { return 1 << 20; });
    SoundChannel_addSource(main, &a.source);
    SoundChannel_setPan(main, -1.0f);
    Block b = mix();
    EXPECT_EQ(b.left(0), 1 << 20);
    EXPECT_EQ(b.right(0), 0);
    vx_gameSDKVersion = 20500;  // older games: panning raises the side it points to
    b = mix();
    EXPECT_EQ(b.left(0), 2 << 20);
    EXPECT_EQ(b.right(0), 1 << 20);
    vx_gameSDKVersion = 30000;
    SoundSource_release(&a.source);
    SoundLib_removeSource(&a.source);

    // Stereo, pan 0.5: left = 0.5 L, right = R + 0.5 L.
    ScriptSource s([](int64_t) { return 1 << 20; }, true);
    SoundChannel_addSource(main, &s.source);
    SoundChannel_setPan(main, 0.5f);
    b = mix();
    EXPECT_EQ(b.left(0), 1 << 19);
    EXPECT_EQ(b.right(0), -(1 << 20) + (1 << 19));
}

TEST_F(Mixer, GainCapping)
{
    // Gains are fixed point with 28 fraction bits, so 1.0 is 0x10000000. 8.0 would be 0x80000000,
    // which a signed 32-bit value can't hold, hence the cap at 7.0.
    EXPECT_EQ(SoundLib_capGain(1.0f), 0x10000000);
    EXPECT_EQ(SoundLib_capGain(7.0f), 0x70000000);
    EXPECT_EQ(SoundLib_capGain(8.0f), 0x70000000);
    EXPECT_EQ(SoundLib_capGain(NAN), 0x70000000);
    EXPECT_EQ(SoundLib_capGain(0.5f), 0x08000000);
    EXPECT_EQ(SoundLib_capGain(-0.25f), -0x04000000);

    ScriptSource a([](int64_t) { return 1 << 16; });
    SoundChannel_addSource(main, &a.source);
    HandSignal v;
    v.signal.value = 8.0f;
    // A script entry is a value and the frame in the block where it takes effect; with -1 there is
    // no split and the value holds for the whole block.
    v.script = {{8.0f, -1}};
    SoundChannel_setVolumeModulator(main, &v.signal);
    EXPECT_TRUE(v.signal.flags & kSignalInUse);
    Block b = mix();
    EXPECT_EQ(b.left(0), 7 << 16) << "a volume of 8 is capped at 7.0";
}

// The naive twin of the volume and pan stage: gains worked out frame by frame.
int32_t twinGain(float x, float y, int which, bool stereo)
{
    float g;
    // For x = 0.5 and y = 1 the left keeps 0.5, the other 0.5 of it goes to the right, the right
    // keeps all of itself and nothing goes left.
    switch (which) {
    case 0: g = y * fminf(1.0f, 1.0f - x); break;  // left-to-left / mono left
    case 1: g = y * fmaxf(0.0f, -x); break;        // right-to-left
    case 2: g = y * fmaxf(0.0f, x); break;         // left-to-right
    default: g = y * fminf(1.0f, 1.0f + x); break; // right-to-right / mono right
    }
    (void)stereo;
    // Converted by the mixer's own function, so that rounding and cap agree bit for bit; the twin
    // checks how gains are chosen and applied.
    return SoundLib_capGain(g);
}

TEST_F(Mixer, SegmentsAndRampsMatchTheTwin)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 60; ++round) {
        // Clears the modulators and the values they last had; the twin counts on that when it
        // starts from pan 0 and volume 1 below.
        SoundLib_reset();
        bool stereo = round % 2 == 1;
        std::vector<int32_t> lv(256), rv(256);
        for (int i = 0; i < 256; ++i) {
            lv[i] = (int32_t)(rng() % (1 << 24)) - (1 << 23);
            rv[i] = (int32_t)(rng() % (1 << 24)) - (1 << 23);
        }
        ScriptSource src([&](int64_t i) { return lv[i % 256]; }, stereo);
        if (stereo) src.value = [&](int64_t i) { return lv[i % 256]; };
        SoundChannel_addSource(main, &src.source);
        float p = unit(rng) * 2 - 1, v = unit(rng);
        SoundChannel_setPan(main, p);
        SoundChannel_setVolume(main, v);
        HandSignal P, V;
        // From -20 to 279, so that a change may fall before, inside or past the 256 frames; only 1
        // to 255 split the block.
        int cP = (int)(rng() % 300) - 20, cV = (int)(rng() % 300) - 20;
        float p0 = unit(rng) - 0.5f, p1 = unit(rng) - 0.5f, v0 = unit(rng) * 2, v1 = unit(rng) * 2;
        P.signal.value = p0;
        V.signal.value = v0;
        P.script = {{p1, cP}};
        V.script = {{v1, cV}};
        bool interpP = rng() % 2, interpV = rng() % 2;
        VXSynthSignal_setInterpolate(&P.signal, interpP);
        VXSynthSignal_setInterpolate(&V.signal, interpV);
        bool useP = round % 3 != 0, useV = round % 5 != 0;
        if (useP) SoundChannel_setPanModulator(main, &P.signal);
        if (useV) SoundChannel_setVolumeModulator(main, &V.signal);
        Block b = mix();

        // Twin: segment boundaries, then per-frame gains.
        std::vector<int> cuts = {0};
        for (int c : {useP ? cP : -1, useV ? cV : -1})
            if (c > 0 && c < 256) cuts.push_back(c);
        std::sort(cuts.begin(), cuts.end());
        // Both signals may change at the same frame. Left in twice, that cut would make an empty
        // segment that moves lastP and lastV on, and the next ramp would start at its own end
        // value.
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        cuts.push_back(256);
        float lastP = 0.0f, lastV = 1.0f;
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            int a = cuts[k], e = cuts[k + 1], m = e - a;
            // The old value holds only while the change is still ahead in this block. With cP =
            // 100 the segment at 0 uses p0 and the one at 100 uses p1; with cP = 270 or -5 the
            // whole block uses p1.
            float chosenP = (a < cP && cP < 256) ? p0 : p1;
            float chosenV = (a < cV && cV < 256) ? v0 : v1;
            float pan1 = useP ? p + chosenP : p, vol1 = useV ? v * chosenV : v;
            // An interpolated signal ramps from the last segment's value to this one's; otherwise
            // start and end are equal and the gain is constant.
            float pan0 = useP && interpP ? p + lastP : pan1, vol0 = useV && interpV ? v * lastV : vol1;
            lastP = chosenP;
            lastV = chosenV;
            for (int i = a; i < e; ++i) {
                int32_t L = lv[i], R = stereo ? -lv[i] : lv[i];
                int32_t el, er;
                if (vol0 <= 0 && vol1 <= 0) {
                    el = er = 0;
                } else if (pan0 == 0 && pan1 == 0 && vol0 == 1 && vol1 == 1) {
                    // Unity passes through without multiplying. The multiplied path drops the low
                    // four bits of a sample, so the twin must take this branch exactly when the
                    // mixer does.
                    el = L;
                    er = R;
                } else {
                    auto gain = [&](int which) {
                        int32_t g0 = twinGain(pan0, vol0, which, stereo), g1 = twinGain(pan1, vol1, which, stereo);
                        // Frame i - a of m: the ramp begins at g0 and stops one step short of g1.
                        // The product needs 64 bits, as 255 * 0x10000000 is already past 32.
                        return (int32_t)(g0 + ((int64_t)(i - a) * ((int64_t)g1 - g0)) / m);
                    };
                    if (stereo) {
                        // Each product is shifted down by 32 before the sum and the sum up by 4,
                        // which makes 28 in all, the fraction bits of a gain. Another order would
                        // keep different low bits. The unsigned cast keeps the left shift of a
                        // negative value defined.
                        el = (int32_t)((uint32_t)((int32_t)(((int64_t)L * gain(0)) >> 32) +
                                                  (int32_t)(((int64_t)R * gain(1)) >> 32)) << 4);
                        er = (int32_t)((uint32_t)((int32_t)(((int64_t)R * gain(3)) >> 32) +
                                                  (int32_t)(((int64_t)L * gain(2)) >> 32)) << 4);
                    } else {
                        el = (int32_t)((uint32_t)(int32_t)(((int64_t)L * gain(0)) >> 32) << 4);
                        er = (int32_t)((uint32_t)(int32_t)(((int64_t)L * gain(3)) >> 32) << 4);
                    }
                }
                ASSERT_EQ(b.left(i), el) << "round " << round << " frame " << i;
                ASSERT_EQ(b.right(i), er) << "round " << round << " frame " << i;
            }
        }
        // The source lives only for this round, so it must be out of the channel before it is
        // destroyed.
        SoundLib_removeSource(&src.source);
    }
}

TEST_F(Mixer, InterpolatedVolumeRampsWithoutWrapping)
{
    ScriptSource a([](int64_t) { return 1 << 22; });
    SoundChannel_addSource(main, &a.source);
    HandSignal v;
    VXSynthSignal_setInterpolate(&v.signal, 1);
    v.script = {{0.0f, -1}, {1.0f, -1}};
    SoundChannel_setVolumeModulator(main, &v.signal);
    mix();  // last value 0 now
    Block b = mix();
    for (int i = 1; i < 256; ++i) ASSERT_GE(b.left(i), b.left(i - 1));
    EXPECT_EQ(b.left(0), 0);
    // The last frame is at 255/256 of the ramp, about 0.996, so it passes 99 percent without
    // reaching full volume.
    EXPECT_GT(b.left(255), (1 << 22) * 99 / 100);
}

TEST_F(Mixer, ChangeFrameSplitsOnlyThatChannel)
{
    SoundChannel second;
    SoundChannel_init(&second);
    SoundLib_addChannel(&second);
    ScriptSource a([](int64_t) { return 1 << 20; }), c([](int64_t) { return 1 << 10; });
    SoundChannel_addSource(main, &a.source);
    SoundChannel_addSource(&second, &c.source);
    HandSignal P;
    P.signal.value = 0.0f;
    P.script = {{-1.0f, 100}};
    SoundChannel_setPanModulator(main, &P.signal);
    Block b = mix();
    EXPECT_EQ(b.right(99), (1 << 20) + (1 << 10));
    EXPECT_EQ(b.right(100), 1 << 10) << "from the change frame on, panned hard left";
    EXPECT_EQ(b.left(255), (1 << 20) + (1 << 10));
    EXPECT_EQ(SoundLib_getCurrentFrame(), 256u);
}

TEST_F(Mixer, LevelSignalsOnlyWhileInUse)
{
    // One negative peak of half scale: the level is the largest absolute sample over 1 << 23, so
    // 0.5 dry and 1.0 once the effect has doubled it.
    ScriptSource a([](int64_t i) { return i == 3 ? -(1 << 22) : 5; });
    SoundChannel_addSource(main, &a.source);
    SoundEffect doubler;
    SoundEffect_init(&doubler);
    doubler.render = [](SoundEffect*, int32_t* l, int32_t* r, int n, int) {
        for (int i = 0; i < n; ++i) l[i] *= 2;
        if (r)
            for (int i = 0; i < n; ++i) r[i] *= 2;
        return 1;
    };
    SoundChannel_addEffect(main, &doubler);
    mix();
    EXPECT_EQ(main->dryLevel.value, 0.0f) << "not in use: not computed";
    SoundChannel_getDryLevelSignal(main)->flags |= kSignalInUse;
    SoundChannel_getWetLevelSignal(main)->flags |= kSignalInUse;
    // Rewinds the script so that the peak at frame 3 falls into this block again.
    a.frame = 0;
    mix();
    EXPECT_FLOAT_EQ(main->dryLevel.value, 0.5f);
    EXPECT_FLOAT_EQ(main->wetLevel.value, 1.0f);
    a.result = 0;
    doubler.render = [](SoundEffect*, int32_t*, int32_t*, int, int) { return 0; };
    mix();
    EXPECT_EQ(main->dryLevel.value, 0.0f);
    EXPECT_EQ(main->wetLevel.value, 0.0f);
}

TEST_F(Mixer, StereoEffectWidensTheBlock)
{
    ScriptSource a([](int64_t) { return 100; });
    SoundChannel_addSource(main, &a.source);
    SoundEffect e;
    SoundEffect_init(&e);
    // The flag makes the mixer pass a right buffer although the source is mono, so the effect
    // writes r without a null test.
    e.flags |= kEffectStereo;
    static bool gotRight;
    e.render = [](SoundEffect*, int32_t*, int32_t* r, int n, int) {
        gotRight = r != nullptr;
        for (int i = 0; i < n; ++i) r[i] = 7;
        return 1;
    };
    SoundChannel_addEffect(main, &e);
    Block b = mix();
    EXPECT_TRUE(gotRight);
    EXPECT_EQ(b.left(0), 100);
    EXPECT_EQ(b.right(0), 7);
}

TEST_F(Mixer, OutputSourceReplaysTheCapture)
{
    SoundChannel a, listen;
    SoundChannel_init(&a);
    SoundChannel_init(&listen);
    // The order matters: channels are mixed in list order, so listen reads the output of a before
    // a has rendered, one block late.
    SoundLib_addChannel(&listen);
    SoundLib_addChannel(&a);
    ScriptSource s([](int64_t i) { return (int32_t)i; });
    SoundChannel_addSource(&a, &s.source);
    SoundChannel_setVolume(&a, 0.0f);  // the capture is taken before volume and pan
    SoundSource* out = SoundChannel_getOutputAsSource(&a);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->refCount, 2);
    EXPECT_EQ(SoundChannel_getOutputAsSource(&a), out);
    SoundChannel_addSource(&listen, out);
    Block b = mix();
    EXPECT_EQ(b.result, 1) << "the silent channel still counts as added sound";
    EXPECT_EQ(b.left(10), 0) << "the listening channel comes first: it replays nothing yet";
    b = mix();
    EXPECT_EQ(b.left(10), 10) << "the previous block";
    s.result = 0;
    // Two blocks are needed: in the first, listen still replays the last valid capture.
    mix();
    b = mix();
    EXPECT_EQ(b.left(10), 0) << "a channel whose sources made nothing leaves its output invalid";
    // The listening channel lets go of the output first, then the channel that made it, and the
    // caller's own reference goes last.
    SoundLib_removeSource(out);
    SoundChannel_free(&a);
    SoundSource_release(out);
}

TEST_F(Mixer, CallbackSourceScalesTheGamesSamples)
{
    CallbackSource* c = SoundLib_addCallbackSource(
        [](void*, int16_t* l, int16_t* r, int n) {
            for (int i = 0; i < n; ++i) {
                // One negative and one positive sample: 16-bit values are widened by 8 bits, times
                // 256, with the sign kept.
                l[i] = -3;
                r[i] = 4;
            }
            return 1;
        },
        nullptr, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->source.refCount, 2);
    SoundSource_setVolume(&c->source, 0.1f, 0.1f);
    Block b = mix();
    EXPECT_EQ(b.left(0), -3 * 256) << "its own volume is not applied";
    EXPECT_EQ(b.right(0), 4 * 256);
    SoundLib_removeSource(&c->source);
    SoundSource_release(&c->source);
}

TEST_F(Mixer, PushedContextMixesAloneAndPopRestores)
{
    ScriptSource game([](int64_t) { return 1000; }), system([](int64_t) { return 7; });
    SoundChannel_addSource(main, &game.source);
    mix();
    mix();
    EXPECT_EQ(SoundLib_getCurrentFrame(), 512u);
    SoundChannel pushed;
    SoundChannel_init(&pushed);
    SoundLib_pushChannel(&pushed);  // no audio thread: returns once the mixer looks idle
    Block b = mix();
    EXPECT_EQ(b.result, 0) << "the pushed channel starts empty";
    SoundChannel_addSource(&pushed, &system.source);
    EXPECT_EQ(SoundLib_getCurrentFrame(), 256u) << "the pushed context counts from 0";
    b = mix();
    EXPECT_EQ(b.left(0), 7);
    SoundLib_pushChannel(&pushed);  // already active: at once
    // One pop is enough after two pushes of the same channel, so such pushes do not nest.
    SoundLib_popChannel();
    b = mix();
    EXPECT_EQ(b.left(0), 1000);
    EXPECT_EQ(SoundLib_getCurrentFrame(), 768u) << "the game's counter resumes";
    SoundLib_popChannel();  // nothing pushed: at once
    SoundLib_removeSource(&system.source);
}

TEST(MixerThreads, PushWaitsForTheAudioThread)
{
    SoundLib_reset();
    SoundChannel* main = SoundLib_getDefaultChannel();
    SoundChannel pushed;
    SoundChannel_init(&pushed);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop) {
            mix();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    SoundLib_pushChannel(&pushed);
    {
        // The audio thread keeps mixing meanwhile, so activeHead is read under the library's lock.
        std::lock_guard<std::recursive_mutex> g(soundLib.mutex);
        EXPECT_EQ(soundLib.activeHead, &pushed) << "taken up before the push returned";
    }
    SoundLib_popChannel();
    {
        std::lock_guard<std::recursive_mutex> g(soundLib.mutex);
        EXPECT_EQ(soundLib.activeHead, main);
    }
    stop = true;
    // The thread uses stop by reference, so it must have ended before stop goes out of scope;
    // destroying a thread that is still joinable would also end the program.
    audio.join();
}

TEST_F(Mixer, SequencesEndAndAreUnlinked)
{
    SoundSequence seq;
    SoundSequence_init(&seq);
    static int finished;
    finished = 0;
    // Any time but 0 will do, so that the check below shows that the end of play rewinds it.
    seq.time = 99;
    SoundSequence_play(&seq, [](SoundSequence*, void*) { ++finished; }, nullptr);
    EXPECT_EQ(seq.passCounter, 1);
    // The null callback must not replace the first one, or finished would stay at 0.
    SoundSequence_play(&seq, nullptr, nullptr);  // already playing: nothing
    mix();
    EXPECT_EQ(finished, 1) << "a sequence with nothing to play ends at its first step";
    EXPECT_EQ(seq.passCounter, 0);
    EXPECT_EQ(seq.time, 0u);
    SoundSequence_play(&seq, [](SoundSequence*, void*) { ++finished; }, nullptr);
    // Stopped before a block is mixed, the sequence still calls back, once; stopping it again does
    // nothing.
    SoundSequence_stop(&seq);
    EXPECT_EQ(finished, 2);
    SoundSequence_stop(&seq);
    EXPECT_EQ(finished, 2);
}

}  // namespace
