// Instruments (voice ranges, free voices, the released voice before
// stealing, stealing the oldest note, pitch bend and transpose) and
// sequences (notes at their frames inside blocks, loops by the loop formula,
// loop counts, tempo changes, note-off events, controller signals).
#include <gtest/gtest.h>
#include <math.h>

#include "sound/SoundSequence.h"
#include "sound/SynthInstrument.h"
#include "synth_test_support.h"

using namespace sndtest;

namespace {

// Fixture with one instrument, no voices and a reset library; a test adds its voices through
// voices(), which also puts the instrument in the mix.
class Instrument : public ::testing::Test {
protected:
    void SetUp() override
    {
        SoundLib_reset();
        vx_gameSDKVersion = 30000;
        inst = SynthInstrument_new();
    }
    void TearDown() override
    {
        // Out of its channel first, then the fixture's own reference goes. Without a call to
        // voices() the removal just returns 0.
        SoundLib_removeSource(&inst->source);
        SoundSource_release(&inst->source);
        SoundLib_reset();
        vx_gameSDKVersion = 0;
    }
    // Voices with probes, over the ranges given; the instrument in the default channel.
    void voices(std::vector<std::pair<float, float>> ranges, float release = 0.005f)
    {
        probes.resize(ranges.size());
        for (size_t i = 0; i < ranges.size(); ++i) {
            VXSynth* s = VXSynth_new();
            probes[i].attach(s);
            VXSynth_setReleaseTime(s, release);
            ASSERT_EQ(SynthInstrument_addVoice(inst, s, ranges[i].first, ranges[i].second, 0), 1);
            EXPECT_EQ(SynthInstrument_addVoice(inst, s, 0, 127, 0), 0) << "already in an instrument";
            // The instrument holds its own reference from here on, so the tests reach the synth
            // through inst->voices.
            SoundSource_release(&s->source);
        }
        SoundChannel_addSource(SoundLib_getDefaultChannel(), &inst->source);
    }
    // Index of the voice that owns the synth, or -1, also for the null that a refused note
    // returns.
    int voiceOf(VXSynth* s)
    {
        for (int i = 0; i < inst->voiceCount; ++i)
            if (inst->voices[i].synth == s) return i;
        return -1;
    }
    SynthInstrument* inst = nullptr;
    std::vector<Probe> probes;
};

TEST_F(Instrument, RangesPickTheVoice)
{
    voices({{0, 60}, {61, 127}});
    EXPECT_EQ(voiceOf(SynthInstrument_playMIDINote(inst, 60, 1, -1, 0)), 0);
    EXPECT_EQ(voiceOf(SynthInstrument_playMIDINote(inst, 61, 1, -1, 0)), 1);
    EXPECT_EQ(SynthInstrument_playMIDINote(inst, 128, 1, -1, 0), nullptr);
    EXPECT_EQ(SynthInstrument_activeVoiceCount(inst), 2);
}

TEST_F(Instrument, StealingRules)
{
    // A release of one second lasts about 172 blocks of 256 frames, so the voice let go below is
    // still sounding when the last note looks for one.
    voices({{0, 127}, {0, 127}, {0, 127}}, 1.0f);
    std::vector<int> got;
    for (int n = 0; n < 4; ++n) {
        got.push_back(voiceOf(SynthInstrument_playMIDINote(inst, 60 + n, 1, -1, SoundLib_getCurrentFrame())));
        // Each block moves the frame counter on, which gives the notes start frames 0, 256, 512
        // and 768; the fourth finds every voice busy and takes the one from frame 0.
        mix();
    }
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 0})) << "the oldest note is stolen";
    // All within one block: nothing to steal.
    EXPECT_EQ(SynthInstrument_playMIDINote(inst, 70, 1, -1, 0), inst->voices[1].synth) << "oldest now voice 1";
    // Stealing goes on by age at frame 1024: voice 1 started at 256, voice 2 at 512, voice 0 at
    // 768. After that each voice started at 1024 and none may be taken.
    EXPECT_EQ(SynthInstrument_playMIDINote(inst, 71, 1, -1, 0), inst->voices[2].synth);
    EXPECT_EQ(SynthInstrument_playMIDINote(inst, 72, 1, -1, 0), inst->voices[0].synth);
    EXPECT_EQ(SynthInstrument_playMIDINote(inst, 73, 1, -1, 0), nullptr) << "all started at the current frame";
    mix();
    // Note 70 sits in voice 1. All three voices started at the same frame, so age can't single it
    // out; only its release does.
    SynthInstrument_noteOff(inst, 70, SoundLib_getCurrentFrame());
    mix();
    ASSERT_TRUE(VXSynth_isPlaying(inst->voices[1].synth)) << "still in its release";
    EXPECT_EQ(voiceOf(SynthInstrument_playMIDINote(inst, 80, 1, -1, 0)), 1) << "the released voice before stealing";
}

TEST_F(Instrument, FinishWhenTheLastVoiceFallsSilent)
{
    voices({{0, 127}, {0, 127}});
    static int finished;
    finished = 0;
    SoundSource_setFinishCallback(&inst->source, [](SoundSource*, void*) { ++finished; }, nullptr);
    // 441 and 882 frames, each with a release of about 220, end well inside the 2560 frames mixed.
    // The callback comes once for the instrument, not once per voice.
    SynthInstrument_playMIDINote(inst, 60, 1, 0.01f, 0);
    SynthInstrument_playMIDINote(inst, 64, 1, 0.02f, 0);
    for (int i = 0; i < 10; ++i) mix();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(inst->source.flags & kSourcePlaying);
    EXPECT_EQ(inst->voices[0].currentNote, 0.0f) << "free again";
}

TEST_F(Instrument, PitchBendAndTranspose)
{
    voices({{0, 127}});
    SynthInstrument_setPitchBendRange(inst, 2);
    SynthInstrument_setPitchBend(inst, 0.5f);
    EXPECT_FLOAT_EQ(inst->voices[0].synth->transpose, 1.0f);
    SynthInstrument_setPitchBend(inst, 0);
    // 69 + 12 * log2(261.6256 / 440) = 60, so a note given as a frequency is stored as a MIDI
    // note.
    VXSynth* s = SynthInstrument_playNote(inst, 261.6256f, 1, -1, 0);
    EXPECT_NEAR(inst->voices[0].currentNote, 60.0f, 1e-4);
    SynthInstrument_setTranspose(inst, 12);
    // +12 on the instrument and -12 on the voice cancel out. Were either ignored, note 69 would
    // sound at 880 or 220 Hz instead of 440.
    inst->voices[0].transpose = -12;
    // The only voice still holds note 60. It has to be from an earlier block to be stolen; without
    // this mix the next call would return null.
    mix();
    s = SynthInstrument_playMIDINote(inst, 69, 1, -1, 0);
    EXPECT_NEAR(s->current.frequency, 440.0f, 1e-3);
}

class Sequence : public Instrument {
protected:
    void SetUp() override
    {
        // The base comes first because it resets the library. TearDown runs the other way round,
        // so the sequence is gone before the instrument its tracks point to.
        Instrument::SetUp();
        SoundSequence_init(&seq);
    }
    void TearDown() override
    {
        SoundSequence_stop(&seq);
        SoundSequence_free(&seq);
        Instrument::TearDown();
    }
    SequenceTrack* track()
    {
        SequenceTrack* t = SoundSequence_addTrack(&seq);
        SequenceTrack_setInstrument(t, inst);
        return t;
    }
    SoundSequence seq;
};

TEST_F(Sequence, NoteScheduledInsideTheBlock)
{
    voices({{0, 127}});
    SequenceTrack* t = track();
    SequenceTrack_addNoteEvent(t, 16, 1, 60, 1);
    EXPECT_EQ(vxsound::frameOfStep(16, 16.0f), 44100u);
    SoundSequence_setTime(&seq, 44000);
    EXPECT_EQ(seq.time, 44000u);
    SoundSequence_play(&seq, nullptr, nullptr);
    mix();
    ASSERT_EQ(probes[0].starts.size(), 1u);
    EXPECT_EQ(probes[0].starts[0], 100u) << "100 frames into the first block";
}

TEST_F(Sequence, TracksKeepOrderAndLength)
{
    SequenceTrack* t = SoundSequence_addTrack(&seq);
    SequenceTrack_addNoteEvent(t, 4, 2, 60, 0.5f);
    // Added after a later step, yet it must come out at index 0: events are kept sorted by step.
    SequenceTrack_addNoteEvent(t, 0, 1, 62, 2.0f);
    SequenceTrack_addNoteEvent(t, 4, 8, 64, 0.5f);
    float note, vel;
    uint32_t step;
    SequenceTrack_getNoteAtIndex(t, 0, &step, nullptr, &note, &vel);
    EXPECT_EQ(step, 0u);
    EXPECT_EQ(vel, 1.0f) << "velocity clamped";
    SequenceTrack_getNoteAtIndex(t, 2, nullptr, nullptr, &note, nullptr);
    EXPECT_EQ(note, 64.0f) << "same step: in the order added";
    // The latest end of a note, step plus length: 4 + 8 = 12. Once that note is removed, 4 + 2 = 6
    // is the latest.
    EXPECT_EQ(SequenceTrack_getLength(t), 12u);
    EXPECT_EQ(SequenceTrack_getIndexForStep(t, 3), 1);
    EXPECT_EQ(SequenceTrack_removeNoteEvent(t, 4, 64), 1);
    EXPECT_EQ(SequenceTrack_removeNoteEvent(t, 4, 64), 0);
    EXPECT_EQ(SequenceTrack_getLength(t), 6u) << "recomputed";
    EXPECT_EQ(SoundSequence_getLength(&seq), 6u);
}

TEST_F(Sequence, NotesSoundAtTheirFramesAcrossLoopsAndTempo)
{
    voices({{0, 127}, {0, 127}, {0, 127}, {0, 127}});
    SequenceTrack* t = track();
    for (uint32_t s : {0u, 3u, 5u}) SequenceTrack_addNoteEvent(t, s, 1, 60, 1);
    SoundSequence_setTempo(&seq, 100.0f);  // 441 frames per step
    SoundSequence_setLoops(&seq, 0, 7, 2);  // steps 0..7, twice
    static int finished;
    finished = 0;
    SoundSequence_play(&seq, [](SoundSequence*, void*) { ++finished; }, nullptr);
    // Two passes take about 7055 frames; the bound of 60 blocks makes a sequence that never ends
    // fail the test, not hang it.
    for (int i = 0; i < 60 && !finished; ++i) mix();
    EXPECT_EQ(finished, 1);
    std::vector<uint32_t> all;
    for (auto& p : probes) all.insert(all.end(), p.starts.begin(), p.starts.end());
    std::sort(all.begin(), all.end());
    // The loop point falls one frame before step 8's frame (3528): the second
    // pass starts at 3527.
    std::vector<uint32_t> expected = {0, 1323, 2205, 3527, 3527 + 1323, 3527 + 2205};
    EXPECT_EQ(all, expected);
}

TEST_F(Sequence, ForeverLoopStaysInItsSteps)
{
    voices({{0, 127}});
    SequenceTrack* t = track();
    SequenceTrack_addNoteEvent(t, 0, 1, 60, 1);
    SequenceTrack_addNoteEvent(t, 20, 1, 60, 1);
    // A loop count of 0 repeats forever. A pass takes about 44100 frames and 600 blocks are
    // 153600, so step 0 sounds at least three times; step 20 lies past the loop's end.
    SoundSequence_setLoops(&seq, 0, 15, 0);
    SoundSequence_play(&seq, nullptr, nullptr);
    for (int i = 0; i < 600; ++i) {
        mix();
        ASSERT_LT(SoundSequence_getCurrentStep(&seq, nullptr), 16) << i;
    }
    EXPECT_GE(probes[0].starts.size(), 3u) << "the first note again each pass";
    EXPECT_EQ(seq.passCounter, 1) << "a loop forever does not count";
}

TEST_F(Sequence, TempoChangeKeepsTheStep)
{
    SoundSequence_setTime(&seq, 44100);
    // Twice the tempo halves the frames per step, so the time halves too and step 16 stays the
    // current step.
    SoundSequence_setTempo(&seq, 32);
    EXPECT_EQ(seq.time, 22050u);
    int offset = -1;
    EXPECT_EQ(SoundSequence_getCurrentStep(&seq, &offset), 16);
    EXPECT_EQ(offset, 0);
}

TEST_F(Sequence, TempoChangeWhilePlaying)
{
    voices({{0, 127}, {0, 127}});
    SequenceTrack* t = track();
    SequenceTrack_addNoteEvent(t, 2, 1, 60, 1);
    SequenceTrack_addNoteEvent(t, 6, 1, 62, 1);
    SoundSequence_setTempo(&seq, 10);  // 4410 frames per step
    // Playback starts at library frame 0, so library and sequence frames agree until the tempo
    // changes, and 35 blocks of 256 end exactly at 8960.
    SoundSequence_play(&seq, nullptr, nullptr);
    while (SoundLib_getCurrentFrame() < 8960) mix();  // step 2 sounded at 8820
    SoundSequence_setTempo(&seq, 20);  // 2205 per step: time 8960 becomes 4480
    EXPECT_EQ(seq.time, 4480u);
    while (SoundLib_getCurrentFrame() < 30000) mix();
    std::vector<uint32_t> all;
    for (auto& p : probes) all.insert(all.end(), p.starts.begin(), p.starts.end());
    std::sort(all.begin(), all.end());
    // Step 6 at 13230 sequence frames: 13230 - 4480 = 8750 frames after 8960.
    EXPECT_EQ(all, (std::vector<uint32_t>{8820, 8960 + 8750}));
}

TEST_F(Sequence, NoteOffEventsAndMutedTracks)
{
    voices({{0, 127}});
    SequenceTrack* t = track();
    // 100 steps are far longer than the 3072 frames mixed, so a release can come only from the
    // event below, whose velocity of 0 makes it a note-off.
    SequenceTrack_addNoteEvent(t, 0, 100, 60, 1);
    SequenceTrack_addNoteEvent(t, 1, 0, 60, 0);
    SoundSequence_play(&seq, nullptr, nullptr);
    for (int i = 0; i < 12; ++i) mix();  // step 1 at 2756
    EXPECT_EQ(probes[0].releases, 1) << "the note-off event released the note";
    SequenceTrack_setMuted(t, 1);
    // Back to the start while still playing: the note at step 0 is due again and only the mute
    // holds it back.
    SoundSequence_goToStep(&seq, 0, 0, 0);
    for (int i = 0; i < 12; ++i) mix();
    EXPECT_EQ(probes[0].starts.size(), 1u) << "muted";
}

TEST_F(Sequence, ControllersAndPitchBendRange)
{
    SequenceTrack* t = SoundSequence_addTrack(&seq);
    vx_gameSDKVersion = 20600;
    EXPECT_EQ(SequenceTrack_getSignalForController(t, 7, 0), nullptr);
    vx_gameSDKVersion = 20500;
    // Version 20500 creates a missing signal where 20600 returned null.
    ControlSignal* c = SequenceTrack_getSignalForController(t, 7, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(SequenceTrack_getSignalForController(t, 7, 0), c);
    // Controller 0 gets a new signal at each call, which makes 1 + 2 = 3 in the list.
    EXPECT_NE(SequenceTrack_getSignalForController(t, 0, 0), SequenceTrack_getSignalForController(t, 0, 0));
    EXPECT_EQ(SequenceTrack_getControlSignalCount(t), 3);
    ControlSignal* pb = SequenceTrack_getPitchBendSignal(t);
    EXPECT_EQ(SequenceTrack_getPitchBendSignal(t), pb);
    EXPECT_EQ(SequenceTrack_getControlSignalCount(t), 3) << "not in the list";
    SequenceTrack_setInstrument(t, inst);
    EXPECT_EQ(inst->pitchBendRange, 0.0f);
    SoundSequence_setTrackAtIndex(&seq, nullptr, 3);
    EXPECT_EQ(SoundSequence_getTrackCount(&seq), 4);
    SoundSequence_setStep(&seq, 2, 0);  // reports the empty slots, skips them
    EXPECT_EQ(seq.time, vxsound::frameOfStep(2, 16));
}

TEST_F(Sequence, TemposPastTheIntegerRangeSaturate)
{
    // A file's tempo can reach billions of steps a second; a game can set 0
    // or nearly 0. Setting the step and playing stays defined for each.
    voices({{0, 127}});
    SequenceTrack* t = track();
    SequenceTrack_addNoteEvent(t, 4, 1, 60, 1);
    vx_gameSDKVersion = 20500;
    ControlSignal* c = SequenceTrack_getSignalForController(t, 7, 0);
    ASSERT_NE(c, nullptr);
    ControlSignal_addEvent(c, 0, 0, 0.0f);
    ControlSignal_addEvent(c, 2000000000, 1, 1.0f);
    // 2.76e9 and 6.5e10 steps a second are past the int range themselves; 1e-30 and 0 make a step
    // longer than a 32-bit frame counter can hold.
    for (float tempo : {2.76e9f, 6.5e10f, 1e-30f, 0.06f, 0.0f}) {
        SoundSequence_setTempo(&seq, tempo);
        SoundSequence_setStep(&seq, 0, 0);
        SoundSequence_setStep(&seq, 3, 10);
        SoundSequence_play(&seq, nullptr, nullptr);
        mix();
        SoundSequence_stop(&seq);
        EXPECT_EQ(SoundSequence_getTempo(&seq), tempo);
    }
}

}  // namespace
