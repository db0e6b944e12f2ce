// The game thread driving synths, instruments and a sequence while an audio
// thread mixes: notes, note-offs, tempo, loops and note edits of a playing
// track go through the sound mutex (run under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sound/SoundSequence.h"
#include "sound/SynthInstrument.h"
#include "sound_test_support.h"

using namespace sndtest;

namespace {

// The test's own thread plays the game thread and one spawned thread the mixer. The only value
// checked is the sequence step, so beyond that the test relies on the run ending cleanly and on
// what ThreadSanitizer reports.
TEST(SynthThreads, GameThreadDrivesWhileTheAudioThreadMixes)
{
    SoundLib_reset();
    vx_gameSDKVersion = 30000;
    SynthInstrument* inst = SynthInstrument_new();
    for (int i = 0; i < 4; ++i) {
        VXSynth* s = VXSynth_new();
        VXSynth_setWaveform(s, i % 2 ? kWaveSawtooth : kWavePOVosim);
        VXSynth_setReleaseTime(s, 0.01f);
        // The voice covers notes 0 to 127. The test gives up its own hold on the synth right after
        // adding it and later reaches it only through the instrument.
        SynthInstrument_addVoice(inst, s, 0, 127, 0);
        SoundSource_release(&s->source);
    }
    SoundChannel_addSource(SoundLib_getDefaultChannel(), &inst->source);
    VXSynth* solo = VXSynth_new();
    SoundSequence seq;
    SoundSequence_init(&seq);
    SequenceTrack* t = SoundSequence_addTrack(&seq);
    SequenceTrack_setInstrument(t, inst);
    // The loop spans steps 0 to 15, matching the i % 16 used for the note edits and the bound of
    // 16 checked at the end.
    SoundSequence_setLoops(&seq, 0, 15, 0);
    SoundSequence_play(&seq, nullptr, nullptr);

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        // Two samples per frame. The buffer is cleared every round so that no block starts from
        // the previous one's samples.
        std::vector<int32_t> out(2 * kSoundBlockFrames);
        while (!done) {
            std::fill(out.begin(), out.end(), 0);
            SoundLib_mix(out.data(), kSoundBlockFrames);
            ++blocks;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        uint32_t now = SoundLib_getCurrentFrame();
        SynthInstrument_playMIDINote(inst, 40.0f + (float)(i % 30), 0.7f, 0.02f, now + 100);
        // (i + 29) % 30 is the note of the round before: at i = 3 it gives 2, so note 42, which
        // was started at i = 2.
        if (i % 3 == 0) SynthInstrument_noteOff(inst, 40.0f + (float)((i + 29) % 30), now);
        SequenceTrack_addNoteEvent(t, (uint32_t)(i % 16), 1, 50.0f + (float)(i % 7), 0.5f);
        // Takes out the very note added on the line above, so the track shrinks as well as grows
        // while it plays.
        if (i % 5 == 0) SequenceTrack_removeNoteEvent(t, (uint32_t)(i % 16), 50.0f + (float)(i % 7));
        if (i % 50 == 0) SoundSequence_setTempo(&seq, 8.0f + (float)(i % 40));
        if (i % 7 == 0) VXSynth_playNote(solo, 300, 1, 0.01f, now);
        if (i % 11 == 0) VXSynth_noteOff(solo, now + 50);
        (void)SoundSequence_getCurrentStep(&seq, nullptr);
        (void)SynthInstrument_activeVoiceCount(inst);
        if (i % 100 == 0) std::this_thread::yield();
    }
    while (blocks < 50) std::this_thread::yield();
    // Set only after at least 50 blocks were mixed, so the two threads really overlapped. The join
    // must come before the sources and the sequence are torn down, because the mixer may still be
    // reading them.
    done = true;
    audio.join();
    EXPECT_LT(SoundSequence_getCurrentStep(&seq, nullptr), 16);
    SoundSequence_stop(&seq);
    SoundSequence_free(&seq);
    SoundLib_removeSource(&solo->source);
    SoundSource_release(&solo->source);
    SoundLib_removeSource(&inst->source);
    SoundSource_release(&inst->source);
    SoundLib_reset();
    vx_gameSDKVersion = 0;
}

}  // namespace
