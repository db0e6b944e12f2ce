// The Standard MIDI File loader: files built byte by byte here and by Python's
// mido, loaded from the running game's bundle; notes, controllers, bend,
// tempo, long meta and sysex events, and the failures that leave a sequence
// as it was or keep what was read before a short read.
#include <gtest/gtest.h>

#include "harness/runtime_harness.h"
#include "sound/SoundSequence.h"
#include "sound/midifile_internal.h"
#include "sound/sound_test_support.h"
#include "sound/tool_support.h"

namespace {

// The MIDI format stores numbers high byte first. The braces build the string from a list of
// chars, so zero bytes are kept: 6 becomes 00 00 00 06.
std::string be32(uint32_t v) { return {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
std::string be16(uint16_t v) { return {(char)(v >> 8), (char)v}; }
// Variable-length number: seven bits a byte, high group first, with the top bit set on every byte
// but the last. It is built from the end: 300 is 2 * 128 + 44, so 2C is written first and 82 goes
// in front of it. Zero still gives one byte.
std::string vlq(uint32_t v)
{
    std::string s(1, (char)(v & 0x7F));
    while (v >>= 7) s.insert(s.begin(), (char)(0x80 | (v & 0x7F)));
    return s;
}
// Takes ints so that status bytes such as 0x90 and 0xFF can be written without a cast.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b) s += (char)c;
    return s;
}
// The body is always three 16-bit fields, hence the fixed length 6. Division is the number of
// ticks per quarter note.
std::string header(int format, int tracks, int division)
{
    return "MThd" + be32(6) + be16((uint16_t)format) + be16((uint16_t)tracks) + be16((uint16_t)division);
}
// The length is taken from the body and so is always right; tests that need a wrong length put the
// chunk together by hand.
std::string chunk(const std::string& id, const std::string& body) { return id + be32((uint32_t)body.size()) + body; }
// One event: delta time, then its bytes.
std::string ev(uint32_t delta, const std::string& b) { return vlq(delta) + b; }
// Carries no delta time; wrap it in ev() to place it in a track.
std::string meta(int type, const std::string& data) { return bytes({0xFF, type}) + vlq((uint32_t)data.size()) + data; }

struct Note {
    uint32_t step, length;
    float note, velocity;
};
// Copies the notes in the track's own order, so the tests can index them.
std::vector<Note> notes(SequenceTrack* t)
{
    std::vector<Note> v;
    for (int i = 0; i < t->noteCount; ++i) v.push_back({t->notes[i].step, t->notes[i].length, t->notes[i].note,
                                                        t->notes[i].velocity});
    return v;
}
std::vector<std::pair<uint32_t, float>> events(ControlSignal* s)
{
    // A null signal gives an empty list, so a missing lane fails a size check instead of crashing
    // the test.
    std::vector<std::pair<uint32_t, float>> v;
    if (s)
        for (int i = 0; i < s->count; ++i) v.push_back({s->events[i].step, s->events[i].value});
    return v;
}

// Holds one sequence for each test, ready to load into. The loader refuses a sequence that has
// tracks, so a test that loads again must first free and init it; TearDown then frees whichever
// one is left.
class MIDIFileTest : public ::testing::Test {
protected:
    void SetUp() override { SoundSequence_init(&seq); }
    void TearDown() override
    {
        SoundSequence_free(&seq);
        SoundLib_reset();
    }
    void file(const std::string& name, const std::string& b)
    {
        sndtool::writeFile(rt.diskRoot() + "/Games/Test.vxx/" + name, b);
    }
    vxh::Runtime rt;
    SoundSequence seq;
};

TEST_F(MIDIFileTest, FormatZeroNotesControllersBendAndTempo)
{
    // Deltas add up to the absolute steps checked below: volume at 96, bends at 96, 97 and 98,
    // note off at 98 + 142 = 240, channel 3 at 250, and channels 5 and 1 at 255. Events without a
    // status byte reuse the last one, so {100, 0} after 0xB0 is another controller change.
    std::string t = ev(0, meta(0x51, bytes({0x07, 0xA1, 0x20})))    // 500,000 us per quarter
                    + ev(0, meta(0x01, std::string(300, 't')))      // a long text event
                    + ev(0, bytes({0x90, 60, 100}))                 // channel 0 note on
                    + ev(0, bytes({0xB0, 101, 0})) + ev(0, bytes({100, 0}))  // running status
                    + ev(0, bytes({6, 12}))
                    + ev(96, bytes({7, 100}))                       // volume at 96
                    + ev(0, bytes({0xE0, 0x00, 0x40})) + ev(1, bytes({0x7F, 0x7F})) + ev(1, bytes({0x00, 0x00}))
                    + ev(142, bytes({0x80, 60, 64}))                // off at 240
                    + ev(0, bytes({0xB0, 38, 50}))
                    + ev(0, bytes({0xF0})) + vlq(200) + std::string(199, 1) + "\xF7"  // long sysex
                    + ev(10, bytes({0x93, 64, 127}))                // channel 3
                    + ev(0, bytes({64, 0}))                         // velocity 0: note off at 250
                    + ev(5, bytes({0x95, 70, 0}))                   // off with no note on channel 5
                    + ev(0, bytes({0x91, 72, 64}))                  // channel 1, no off
                    + ev(10, meta(0x51, bytes({0x0F, 0x42, 0x40}))) // a later tempo: ignored
                    + ev(0, meta(0x2F, ""));
    file("song.mid", header(0, 1, 480) + chunk("MTrk", t));
    ASSERT_EQ(SoundSequence_loadMIDIFile(&seq, "song.mid"), 1);
    ASSERT_EQ(SoundSequence_getTrackCount(&seq), 16) << "one track per channel";
    // Tempo is in ticks per second: 500,000 us per quarter is 120 quarters a minute, and 120 * 480
    // / 60 = 960. The later event would have given 480.
    EXPECT_EQ(SoundSequence_getTempo(&seq), 960.0f);

    SequenceTrack* t0 = seq.tracks[0];
    ASSERT_EQ(t0->noteCount, 1);
    EXPECT_EQ(notes(t0)[0].step, 0u);
    EXPECT_EQ(notes(t0)[0].length, 240u);
    EXPECT_EQ(notes(t0)[0].note, 60.0f);
    // Divided as double and then narrowed, so that the exact comparison holds.
    EXPECT_EQ(notes(t0)[0].velocity, (float)(100 / 127.0));
    EXPECT_GE(SequenceTrack_getLength(t0), 240u);
    // Controllers 101 and 100, both 0, select the bend range at tick 0. The selection has to last
    // through the notes and bends in between, as controller 38 comes only at tick 240.
    EXPECT_EQ(t0->pitchBendRange, 12.5f) << "data entry 12, then 50 cents";
    auto volume = events(SequenceTrack_getSignalForController(t0, 7, 0));
    ASSERT_EQ(volume.size(), 1u);
    EXPECT_EQ(volume[0], std::make_pair(96u, 100.0f));
    // A bend is 14 bits, low seven first, with its centre at 8192: 00 40 is 8192 and gives 0, 7F
    // 7F is 16383 and gives 8191 / 8192, and 00 00 gives -1.
    auto bend = events(t0->pitchBend);
    ASSERT_EQ(bend.size(), 3u);
    EXPECT_EQ(bend[0], std::make_pair(96u, 0.0f));
    EXPECT_EQ(bend[1], std::make_pair(97u, 8191.0f / 8192.0f));
    EXPECT_EQ(bend[2], std::make_pair(98u, -1.0f));
    // Only controller 7 counts here; the bend is kept apart in pitchBend.
    EXPECT_EQ(SequenceTrack_getControlSignalCount(t0), 1) << "registered parameter controllers make no lanes";

    ASSERT_EQ(seq.tracks[3]->noteCount, 1);
    EXPECT_EQ(notes(seq.tracks[3])[0].length, 0u) << "on and off at the same tick";
    ASSERT_EQ(seq.tracks[5]->noteCount, 1);
    EXPECT_EQ(notes(seq.tracks[5])[0].velocity, 0.0f) << "a note-off event stands in";
    EXPECT_EQ(notes(seq.tracks[5])[0].length, 0u);
    ASSERT_EQ(seq.tracks[1]->noteCount, 1);
    EXPECT_EQ(notes(seq.tracks[1])[0].length, 1u) << "a note never ended keeps length 1";
    // 250 + 5, since the channel 1 event has a delta of 0.
    EXPECT_EQ(notes(seq.tracks[1])[0].step, 255u);
    EXPECT_EQ(seq.tracks[1]->polyphony, 1);
    EXPECT_EQ(seq.tracks[2]->noteCount, 0);
}

TEST_F(MIDIFileTest, FormatOneTracksAndPolyphony)
{
    // None of these tracks has an end-of-track event, so the chunk length alone must end them.
    std::string tempo = ev(0, meta(0x03, "tempo")) + ev(0, meta(0x51, bytes({0x07, 0xA1, 0x20})));
    std::string chords = ev(0, bytes({0x90, 60, 127})) + ev(0, bytes({64, 127})) + ev(0, bytes({67, 127})) +
                         ev(48, bytes({0x80, 60, 0})) + ev(0, bytes({64, 0})) + ev(0, bytes({67, 0}));
    // Channel 9, yet its notes are expected in track 2: in format 1 a track stands for a chunk,
    // not for a channel.
    std::string lead = ev(24, bytes({0x99, 36, 90})) + ev(24, bytes({0x89, 36, 0}));
    // The unknown chunk between two tracks must be stepped over by its length and take no track
    // number.
    file("f1.mid", header(1, 3, 96) + chunk("MTrk", tempo) + chunk("XFIH", "skipped") + chunk("MTrk", chords) +
                       chunk("MTrk", lead));
    ASSERT_EQ(SoundSequence_loadMIDIFile(&seq, "f1.mid"), 1);
    ASSERT_EQ(SoundSequence_getTrackCount(&seq), 3);
    EXPECT_EQ(seq.tracks[0]->noteCount, 0) << "the tempo track";
    // 120 quarters a minute * 96 ticks / 60 = 192 ticks per second.
    EXPECT_EQ(SoundSequence_getTempo(&seq), 192.0f);
    EXPECT_EQ(seq.tracks[1]->noteCount, 3);
    // All three notes sound from step 0 to step 48, so three voices are needed at once.
    EXPECT_EQ(seq.tracks[1]->polyphony, 3);
    for (Note n : notes(seq.tracks[1])) EXPECT_EQ(n.length, 48u);
    ASSERT_EQ(seq.tracks[2]->noteCount, 1);
    EXPECT_EQ(notes(seq.tracks[2])[0].step, 24u);
    EXPECT_EQ(seq.tracks[2]->instrument, nullptr);

    SoundSequence_free(&seq);
    SoundSequence_init(&seq);
    // The header declares one track but two follow. The first stays loaded although the call
    // reports failure.
    file("more.mid", header(1, 1, 96) + chunk("MTrk", chords) + chunk("MTrk", lead));
    EXPECT_EQ(SoundSequence_loadMIDIFile(&seq, "more.mid"), 0) << "more track chunks than declared";
    EXPECT_EQ(SoundSequence_getTrackCount(&seq), 1);
    EXPECT_EQ(SoundSequence_getTempo(&seq), 16.0f) << "no tempo event: as it was";

    SoundSequence_free(&seq);
    SoundSequence_init(&seq);
    // Worked out as usual, a division of 0 would make the tempo 120 * 0 / 60 = 0; the value from
    // init has to stay instead.
    file("zero.mid", header(1, 1, 0) + chunk("MTrk", tempo));
    EXPECT_EQ(SoundSequence_loadMIDIFile(&seq, "zero.mid"), 1);
    EXPECT_EQ(SoundSequence_getTempo(&seq), 16.0f) << "division 0 gives no tempo";
}

TEST_F(MIDIFileTest, FailuresLeaveTheSequenceOrKeepWhatWasRead)
{
    // Note 60 runs from 0 to 10; note 62 starts at 15 and is never ended.
    std::string t = ev(0, bytes({0x90, 60, 100})) + ev(10, bytes({0x80, 60, 0})) + ev(5, bytes({0x90, 62, 100}));
    // Claims 100 bytes of track but has only 12, so both notes are read before the data runs out.
    file("cut.mid", header(1, 1, 96) + "MTrk" + be32(100) + t);
    // One wrong letter in the id, and in the next file a header length below the required 6. Both
    // must fail before any track is made.
    file("text.mid", "MThx" + be32(6) + std::string(6, 0));
    file("short.mid", "MThd" + be32(5) + std::string(5, 0));
    file("ok.mid", header(1, 1, 96) + chunk("MTrk", t));
    EXPECT_EQ(SoundSequence_loadMIDIFile(&seq, "missing.mid"), 0);
    EXPECT_EQ(SoundSequence_loadMIDIFile(&seq, "text.mid"), 0);
    EXPECT_EQ(SoundSequence_loadMIDIFile(&seq, "short.mid"), 0);
    EXPECT_EQ(SoundSequence_loadMIDIFile(nullptr, "ok.mid"), 0);
    EXPECT_EQ(SoundSequence_getTrackCount(&seq), 0);

    EXPECT_EQ(SoundSequence_loadMIDIFile(&seq, "cut.mid"), 0) << "the chunk runs past the file";
    ASSERT_EQ(SoundSequence_getTrackCount(&seq), 1);
    EXPECT_EQ(seq.tracks[0]->noteCount, 2) << "what was read stays";
    // The file itself is valid; only the track kept from cut.mid makes this load fail.
    EXPECT_EQ(SoundSequence_loadMIDIFile(&seq, "ok.mid"), 0) << "the sequence has tracks already";
    EXPECT_EQ(SoundSequence_getTrackCount(&seq), 1);

    // A format that has no current track drops its notes without failing.
    SoundSequence_free(&seq);
    SoundSequence_init(&seq);
    file("f2.mid", header(2, 1, 96) + chunk("MTrk", t));
    EXPECT_EQ(SoundSequence_loadMIDIFile(&seq, "f2.mid"), 1);
    EXPECT_EQ(SoundSequence_getTrackCount(&seq), 0);
}

// Every prefix of a valid file loads without a crash and fails cleanly; one
// cut inside the header's fields (they read as 0) is an empty file.
TEST_F(MIDIFileTest, EveryPrefixOfAFileLoadsCleanly)
{
    // The 140-byte text needs a two-byte length and the delta 0x1FFFFF needs three bytes, so some
    // prefixes end in the middle of a number.
    std::string t = ev(0, meta(0x51, bytes({0x07, 0xA1, 0x20}))) + ev(0, bytes({0x90, 60, 100})) +
                    ev(0, meta(0x05, std::string(140, 'x'))) + ev(7, bytes({0xE0, 1, 2})) +
                    ev(0x1FFFFF, bytes({0x80, 60, 0})) + ev(0, meta(0x2F, ""));
    std::string whole = header(0, 1, 96) + chunk("MTrk", t);
    for (size_t n = 0; n <= whole.size(); ++n) {
        // A fresh sequence for each prefix, freed after failed loads as well, since those may
        // leave tracks behind.
        SoundSequence s;
        SoundSequence_init(&s);
        int r = SoundSequence_loadMIDIBytes(&s, (const uint8_t*)whole.data(), n);
        // Below 8 bytes the id and length are incomplete, so the load fails. From 8 to 14 there is
        // a header, whole or cut, and no track, which loads as an empty file. Every later cut
        // falls inside the track chunk and fails; only the whole file succeeds.
        EXPECT_EQ(r, n < 8 ? 0 : n <= 14 || n == whole.size() ? 1 : 0) << n;
        SoundSequence_free(&s);
    }
}

TEST_F(MIDIFileTest, FileMadeByMido)
{
    // The full path is used for both the check and the run, so the interpreter tested for mido is
    // the one that runs the script.
    if (!sndtool::have("/usr/bin/python3") ||
        system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-mido missing";
    std::string path = rt.diskRoot() + "/Games/Test.vxx/mido.mid";
    // mido's times are deltas as well: the pan and the bend fall at 120, the first note off at 120
    // + 360 = 480, and the second note runs from 480 to 960. The 1000-byte text and 300-byte sysex
    // need lengths of two bytes.
    std::string script =
        "import mido\n"
        "f = mido.MidiFile(type=1, ticks_per_beat=480)\n"
        "a = mido.MidiTrack(); f.tracks.append(a)\n"
        "a.append(mido.MetaMessage('set_tempo', tempo=400000, time=0))\n"
        "a.append(mido.MetaMessage('text', text='x' * 1000, time=0))\n"
        "b = mido.MidiTrack(); f.tracks.append(b)\n"
        "b.append(mido.Message('control_change', channel=2, control=101, value=0, time=0))\n"
        "b.append(mido.Message('control_change', channel=2, control=100, value=0, time=0))\n"
        "b.append(mido.Message('control_change', channel=2, control=6, value=2, time=0))\n"
        "b.append(mido.Message('note_on', channel=2, note=64, velocity=80, time=0))\n"
        "b.append(mido.Message('control_change', channel=2, control=10, value=33, time=120))\n"
        "b.append(mido.Message('pitchwheel', channel=2, pitch=4096, time=0))\n"
        "b.append(mido.Message('note_off', channel=2, note=64, velocity=0, time=360))\n"
        "b.append(mido.Message('sysex', data=list(range(100)) * 3, time=0))\n"
        "b.append(mido.Message('note_on', channel=2, note=65, velocity=127, time=0))\n"
        "b.append(mido.Message('note_off', channel=2, note=65, velocity=0, time=480))\n"
        "f.save('" + path + "')\n";
    sndtool::writeFile(rt.diskRoot() + "/make.py", script);
    int status = 0;
    std::string out = sndtool::run("/usr/bin/python3 " + rt.diskRoot() + "/make.py", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(SoundSequence_loadMIDIFile(&seq, "mido.mid"), 1);
    ASSERT_EQ(SoundSequence_getTrackCount(&seq), 2);
    // 400,000 us per quarter is 150 quarters a minute, so 150 * 480 / 60 = 1200 ticks per second.
    EXPECT_EQ(SoundSequence_getTempo(&seq), (float)(60000000.0 / 400000 * 480.0 / 60.0));
    SequenceTrack* b = seq.tracks[1];
    auto n = notes(b);
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].step, 0u);
    EXPECT_EQ(n[0].length, 480u);
    EXPECT_EQ(n[0].note, 64.0f);
    EXPECT_EQ(n[0].velocity, (float)(80 / 127.0));
    EXPECT_EQ(n[1].step, 480u);
    EXPECT_EQ(n[1].length, 480u);
    // Here no controller 38 follows, so the range is the whole 2 semitones.
    EXPECT_EQ(b->pitchBendRange, 2.0f);
    auto pan = events(SequenceTrack_getSignalForController(b, 10, 0));
    ASSERT_EQ(pan.size(), 1u);
    EXPECT_EQ(pan[0], std::make_pair(120u, 33.0f));
    auto bend = events(b->pitchBend);
    ASSERT_EQ(bend.size(), 1u);
    // mido counts the bend from the centre, so 4096 of 8192 is half way up.
    EXPECT_EQ(bend[0], std::make_pair(120u, 0.5f));
}

}  // namespace
