// Modulation signals: once per block whoever reads them, the global list,
// scale and offset, note numbers, and control-signal events and stepping.
#include <gtest/gtest.h>

#include "sound_test_support.h"

using namespace sndtest;

namespace {

// Checks modulation signals from two sides: through the block mixer, which steps a signal that a
// channel reads or that is in the global list, and by direct calls on control signals and their
// event arrays. Counting returns its own step count as the signal's value, so both the number of
// steps and the arithmetic on the value can be read off. Control owns a control signal and exposes
// its events as pairs that can be compared. The mixer state is global, so the fixture resets it
// around each test.
struct Counting {
    VXSynthSignal signal{};
    int steps = 0;
    float notes[4] = {};
    Counting()
    {
        VXSynthSignal_init(&signal);
        // The cast back to Counting works only while signal is the first member. Keep it there.
        signal.step = [](VXSynthSignal* s, int) {
            Counting* c = (Counting*)s;
            return (float)++c->steps;
        };
        signal.noteOn = [](VXSynthSignal* s, float note, float, float) { ((Counting*)s)->notes[0] = note; };
    }
};

class Signals : public ::testing::Test {
protected:
    // Tests register the addresses of their locals with the library, so no mix may run between the
    // end of a test body and the next reset.
    void SetUp() override { SoundLib_reset(); }
    void TearDown() override { SoundLib_reset(); }
};

TEST_F(Signals, SteppedOncePerBlockWithScaleAndOffset)
{
    Counting c;
    VXSynthSignal_setScale(&c.signal, 2.0f);
    VXSynthSignal_setOffset(&c.signal, 0.5f);
    SoundChannel a, b;
    SoundChannel_init(&a);
    SoundChannel_init(&b);
    SoundLib_addChannel(&a);
    SoundLib_addChannel(&b);
    SoundChannel_setVolumeModulator(&a, &c.signal);
    SoundChannel_setPanModulator(&b, &c.signal);
    mix();
    EXPECT_EQ(c.steps, 1) << "two channels read it, one step";
    // The first step returns 1, and 1 x 2.0 + 0.5 = 2.5.
    EXPECT_FLOAT_EQ(c.signal.value, 2.5f);
    mix();
    EXPECT_EQ(c.steps, 2) << "the stepped flag is cleared at the block's end";
    EXPECT_FALSE(c.signal.flags & kSignalStepped);
}

TEST_F(Signals, GlobalList)
{
    Counting s1, s2, s3;
    VXSynthSignal_setGlobal(&s1.signal, 1);
    VXSynthSignal_setGlobal(&s2.signal, 1);
    VXSynthSignal_setGlobal(&s3.signal, 1);
    mix();
    EXPECT_EQ(s1.steps + s2.steps + s3.steps, 3) << "stepped with nothing reading them";
    // s2 was added between the other two, so this unlinks the middle of the list whichever end
    // grows. s1 and s3 must still be reached.
    VXSynthSignal_setGlobal(&s2.signal, 0);
    EXPECT_FALSE(s2.signal.flags & kSignalGlobal);
    mix();
    EXPECT_EQ(s1.steps, 2);
    EXPECT_EQ(s2.steps, 1);
    EXPECT_EQ(s3.steps, 2);
    VXSynthSignal_setGlobal(&s2.signal, 1);
    mix();
    EXPECT_EQ(s2.steps, 2);
    VXSynthSignal_setGlobal(&s2.signal, 1);  // twice: listed once
    mix();
    EXPECT_EQ(s2.steps, 3);
    SoundLib_reset();
    mix();
    EXPECT_EQ(s1.steps, 4) << "reset empties the list";
}

TEST_F(Signals, PlainSignalsAreNeverStepped)
{
    VXSynthSignal plain{};
    plain.value = 3.0f;
    // Zeroed without init, so there is no step callback: the value stays and the stepped flag is
    // not set.
    VXSynthSignal_step(&plain, 256);
    EXPECT_EQ(plain.value, 3.0f);
    EXPECT_EQ(plain.flags & kSignalStepped, 0);
}

TEST_F(Signals, NoteNumbers)
{
    Counting c;
    // Hertz reach the callback as a fractional note number, 69 + 12 x log2(f / 440), so 261.6256
    // gives 60.
    VXSynthSignal_noteOn(&c.signal, 440.0f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(c.notes[0], 69.0f);
    VXSynthSignal_noteOn(&c.signal, 261.6256f, 1.0f, 0.0f);
    EXPECT_NEAR(c.notes[0], 60.0f, 1e-4);
}

struct Control {
    // Each Control owns its signal. Don't copy one: both copies would release the same pointer.
    ControlSignal* c = (ControlSignal*)vx_malloc(sizeof(ControlSignal));
    Control() { ControlSignal_init(c, 7); }
    ~Control() { ControlSignal_release(c); }
    std::vector<std::pair<uint32_t, float>> events() const
    {
        std::vector<std::pair<uint32_t, float>> v;
        // The top bit of step is masked off so that the lists compare by step number alone.
        for (int i = 0; i < c->count; ++i) v.push_back({c->events[i].step & 0x7FFFFFFF, c->events[i].value});
        return v;
    }
};

TEST_F(Signals, ControlEventsStayInStepOrder)
{
    Control k;
    ControlSignal_addEvent(k.c, 8, 0, 1.0f);
    ControlSignal_addEvent(k.c, 4, 0, 2.0f);
    ControlSignal_addEvent(k.c, 4, 0, 3.0f);
    EXPECT_EQ(k.events(), (std::vector<std::pair<uint32_t, float>>{{4, 3.0f}, {8, 1.0f}}));
    // A negative step is stored as step 0.
    ControlSignal_addEvent(k.c, -5, 0, 9.0f);
    EXPECT_EQ(k.events().front(), (std::pair<uint32_t, float>{0, 9.0f}));
    ControlSignal_removeEvent(k.c, 4);
    ControlSignal_removeEvent(k.c, 5);  // none there
    EXPECT_EQ(k.events(), (std::vector<std::pair<uint32_t, float>>{{0, 9.0f}, {8, 1.0f}}));

    // Both values at step 16 are kept only when the event before them ramps: the ramp needs 0.8 as
    // its target before the jump to 0.5. In jump nothing leads up to 0.8, so 0.5 replaces it.
    Control ramp, jump;
    ControlSignal_addEvent(ramp.c, 0, 1, 0.2f);
    ControlSignal_addEvent(ramp.c, 16, 0, 0.8f);
    ControlSignal_addEvent(ramp.c, 16, 0, 0.5f);
    EXPECT_EQ(ramp.c->count, 3) << "a ramp arrives, then the value jumps";
    ControlSignal_addEvent(jump.c, 0, 0, 0.2f);
    ControlSignal_addEvent(jump.c, 16, 0, 0.8f);
    ControlSignal_addEvent(jump.c, 16, 0, 0.5f);
    EXPECT_EQ(jump.events(), (std::vector<std::pair<uint32_t, float>>{{0, 0.2f}, {16, 0.5f}}));
    ControlSignal_clearEvents(jump.c);
    EXPECT_EQ(jump.c->count, 0);
    EXPECT_EQ(jump.c->capacity, 128) << "the array stays";
}

TEST_F(Signals, ControlEventArrayIsBounded)
{
    Control k;
    // 65408 is 511 x 128, the largest multiple of 128 that fits in 16 bits; one more 128 would
    // make 65536.
    for (int i = 0; i < 65408; ++i) ControlSignal_addEvent(k.c, i, 0, 0.0f);
    EXPECT_EQ(k.c->count, 65408);
    ControlSignal_addEvent(k.c, 70000, 0, 1.0f);
    EXPECT_EQ(k.c->count, 65408) << "no room beyond the 16-bit capacity";
}

TEST_F(Signals, ControlPlacementAndRamp)
{
    const float T = 16.0f;  // steps per second: one step is 2756.25 frames
    Control hold;
    ControlSignal_addEvent(hold.c, 0, 0, 0.2f);
    ControlSignal_addEvent(hold.c, 16, 0, 0.8f);
    ControlSignal_setStep(hold.c, 8, 0, T);
    EXPECT_FLOAT_EQ(hold.c->rawValue, 0.2f);

    Control ramp;
    ControlSignal_addEvent(ramp.c, 0, 1, 0.2f);
    ControlSignal_addEvent(ramp.c, 16, 0, 0.8f);
    ControlSignal_setStep(ramp.c, 8, 0, T);
    // Step 8 is half way from 0 to 16, so the ramp stands half way from 0.2 to 0.8.
    EXPECT_FLOAT_EQ(ramp.c->rawValue, 0.5f);
    float before = ramp.c->rawValue;
    float v = ControlSignal_step(&ramp.c->signal, 256);
    EXPECT_GT(v, before) << "ramps toward 0.8";
    // Steps 8 to 16 last 22050 frames. These calls cover over 100000, so the value has settled on
    // the last event.
    for (int i = 0; i < 400; ++i) v = ControlSignal_step(&ramp.c->signal, 256);
    EXPECT_FLOAT_EQ(v, 0.8f);

    Control early;
    ControlSignal_addEvent(early.c, 4, 0, 1.0f);
    ControlSignal_addEvent(early.c, 6, 0, 2.0f);
    ControlSignal_setStep(early.c, 2, 0, T);
    EXPECT_EQ(early.c->currentEvent, -1);
    EXPECT_EQ(early.c->rawValue, 0.0f);
    // Step 4 begins at frame 11025: the block that crosses it applies 1.0 to the whole block.
    float got = 0;
    int blocks = 0;
    while ((got = ControlSignal_step(&early.c->signal, 256)) == 0.0f) ++blocks;
    EXPECT_EQ(got, 1.0f);
    EXPECT_LE(early.c->signal.changeFrame, 0);
    // Placement at step 2 is frame 5512, leaving 5513 frames to step 4. That is 21 full blocks of
    // 0, and the 22nd crosses the event.
    EXPECT_EQ(blocks, (11025 - 5512) / 256);
}

TEST_F(Signals, NullControlSignalsAreReported)
{
    EXPECT_EQ(ControlSignal_step(nullptr, 256), 0.0f);
    // These two calls have no expectation: returning without touching the null pointer is the
    // test.
    ControlSignal_addEvent(nullptr, 0, 0, 0);
    ControlSignal_setStep(nullptr, 0, 0, 1);
}

}  // namespace
