// The sound API's file players, channels, effects, sequences and the synth
// methods beyond playing notes: games that stream files and hear their end
// and fade callbacks once, route sources through channels and effects,
// step through sequences, and keep every attached Lua object alive.
#include <gtest/gtest.h>

#include "sound/DelayLine.h"
#include "sound/FilePlayer.h"
#include "sound/SoundEffects.h"
#include "sound/SoundSequence.h"
#include "sound/VXSynth.h"
#include "sound_test_support.h"

namespace {

class SoundMixerAPI : public lht::SoundGame {
protected:
    void SetUp() override
    {
        lht::SoundGame::SetUp();
        // 8820 frames at 44100 per second make the 0.2 s; the tests choose their mix lengths to
        // stop inside the tone or run past it.
        lht::writeFile(data + "/tone.vxa", lht::audioFile(2, 44100, lht::squarePCM16(8820)));  // 0.2 s
    }
};

TEST_F(SoundMixerAPI, FilePlayerStreamsAFileAndReportsItsEndOnce)
{
    // The callback adds its argument to the count, so a final 1 shows both that it ran once and
    // that the argument arrived.
    run("ends = 0; f = vantorix.sound.fileplayer.new('tone');"
        "f:setFinishCallback(function(p, arg) ends = ends + arg; same = p == f end, 1)");
    EXPECT_EQ(eval("string.format('%.2f', f:getLength())"), "0.20");
    EXPECT_EQ(eval("f:play()"), "true");
    EXPECT_NE(eval("f:setBufferSize(1)").find("may not be called while the file is playing"), std::string::npos);
    EXPECT_GT(mix(4096), 1000);
    // With the 4096 frames above this passes the tone's 8820. The callback waits for a game frame,
    // and a second frame would show a repeated call.
    mix(16384);
    EXPECT_EQ(eval("f:isPlaying()"), "false");
    ASSERT_EQ(rt->runFrames(2), 2) << errorText();
    EXPECT_EQ(eval("ends .. ' ' .. tostring(same)"), "1 true");
    EXPECT_EQ(mix(1024), 0);  // out of its channel

    // The first 31 characters end with the space after the colon; the reason that follows is left
    // out of the comparison.
    EXPECT_EQ(eval("select(2, vantorix.sound.fileplayer.new('missing')):sub(1, 31)"),
              "Couldn't load file at missing: ");
    // Given a number instead of a path, the player starts without a file, hence "(none)" in the
    // error until load gives it one.
    run("g = vantorix.sound.fileplayer.new(0.5)");
    EXPECT_EQ(eval("select(2, g:getLength())"), "The file at (none) could not be loaded");
    EXPECT_EQ(eval("g:load('tone')"), "true");
    // A file player the game drops keeps playing until its end is handled.
    run("do local h = vantorix.sound.fileplayer.new('tone'); h:play() end; collectgarbage(); collectgarbage()");
    EXPECT_GT(mix(2048), 1000);
}

TEST_F(SoundMixerAPI, FadeCallbackRunsOnceAndAResumedPlayKeepsItsCount)
{
    // The fade takes 0.01 s, 441 frames, so the first mix of 2048 completes it, and the second
    // shows that a finished fade does not report again.
    run("fades = {}; f = vantorix.sound.fileplayer.new('tone');"
        "f:setVolume(0.2, 0.2, 0.01, function(p, arg) fades[#fades + 1] = arg end, 'done')");
    // Three passes are 26460 frames. The 4096 mixed before the pause stay within the first, so the
    // player is still playing when it is paused.
    EXPECT_EQ(eval("f:play(3)"), "true");
    mix(2048);
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    EXPECT_EQ(eval("table.concat(fades, ',')"), "done");
    EXPECT_EQ(eval("string.format('%.1f', f:getVolume())"), "0.2");
    mix(2048);
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(eval("#fades"), "1");

    // The host object stays valid through the rest of the test because the global f keeps its Lua
    // object.
    auto* p = (FilePlayer*)objectOf("f");
    run("f:pause()");
    EXPECT_EQ(p->source.flags & kSourceInChannel, 0);
    EXPECT_EQ(eval("f:play()"), "true");  // resumes with the count of the last play
    EXPECT_EQ(p->repeat, 3);
    // Unlike pause, stop forgets the place and the count: the next play without an argument starts
    // at 0 and sets repeat to 1, not 3.
    run("f:stop()");
    EXPECT_EQ(eval("f:getOffset()"), "0.0");
    EXPECT_EQ(eval("f:play()"), "true");  // from the start: once
    EXPECT_EQ(p->repeat, 1);
}

TEST_F(SoundMixerAPI, ChannelsTakeTheirSourcesWhenPlayedAndEffectsShapeThem)
{
    run("c = vantorix.sound.channel.new(); s = vantorix.sound.synth.new(vantorix.sound.kWaveSquare)");
    EXPECT_EQ(eval("c:addSource(s)"), "true");
    auto* synth = (VXSynth*)objectOf("s");
    auto* channel = (SoundChannel*)objectOf("c");
    EXPECT_EQ(synth->source.flags & kSourceInChannel, 0);  // only when played
    EXPECT_EQ(eval("s:playNote(440, 1, 0.5)"), "true");
    EXPECT_EQ(channel->sources, &synth->source);
    EXPECT_EQ(eval("#vantorix.sound.playingSources()"), "1");
    EXPECT_GT(mix(1024), 1000);
    run("c:setVolume(0)");
    // The output of the first mix after the volume change is not checked; silence is asked only of
    // the second.
    mix(512);
    EXPECT_EQ(mix(512), 0);
    run("c:setVolume(1); b = vantorix.sound.bitcrusher.new(); b:setAmount(1); c:addEffect(b)");
    EXPECT_EQ(channel->effects, (SoundEffect*)objectOf("b"));
    // The note lasts 0.5 s, 22050 frames, and only about 2048 have been mixed, so the silence
    // below comes from the removal and not from the note's end.
    run("c:removeEffect(b); c:removeSource(s)");
    EXPECT_EQ(channel->effects, nullptr);
    EXPECT_EQ(channel->sources, nullptr);
    EXPECT_EQ(mix(1024), 0);

    // The module's effects go to the default channel and stay while there.
    run("__weak = setmetatable({}, {__mode = 'v'}); do local o = vantorix.sound.overdrive.new();"
        "vantorix.sound.addEffect(o); __weak[1] = o end");
    // The local o is gone and __weak does not keep its values, so only the default channel can be
    // holding the overdrive. True means that __weak[1] survived the collection.
    EXPECT_TRUE(collectAndCheck());
    EXPECT_NE(SoundLib_getDefaultChannel()->effects, nullptr);
    run("vantorix.sound.removeEffect(__weak[1])");
    EXPECT_FALSE(collectAndCheck());
    EXPECT_EQ(SoundLib_getDefaultChannel()->effects, nullptr);

    // A synth is a source and not an effect, so a valid sound object of the wrong kind must be
    // refused too.
    EXPECT_NE(eval("c:addEffect(s)").find("must be a vantorix.sound.effect object"), std::string::npos);
    EXPECT_NE(eval("c:addSource({})").find("valid source type"), std::string::npos);
    // A channel that is mixed lives without a game reference; removed, it goes.
    run("__weak[1] = c; c = nil");
    EXPECT_TRUE(collectAndCheck());
    run("__weak[1]:remove()");
    EXPECT_FALSE(collectAndCheck());
}

TEST_F(SoundMixerAPI, OutputAsSourceIsOneObjectWithOneReferenceEach)
{
    run("c = vantorix.sound.channel.new(); o = c:getOutputAsSource()");
    EXPECT_EQ(eval("o == c:getOutputAsSource()"), "true");
    auto* out = (SoundSource*)objectOf("o");
    EXPECT_EQ(out->refCount, 2);  // the channel's and the object's
    // Collecting the Lua object gives back its reference. The count can still be read through out
    // because c holds the other one.
    run("o = nil; collectgarbage(); collectgarbage()");
    EXPECT_EQ(out->refCount, 1);
    run("o = c:getOutputAsSource()");
    EXPECT_EQ(objectOf("o"), out);
    EXPECT_EQ(out->refCount, 2);
    // Endless sources join a channel at once and stay until removed.
    EXPECT_EQ(eval("vantorix.sound.channel.new():addSource(o)"), "true");
    // No play call came before this, whereas a synth gets the flag only once it is played.
    EXPECT_NE(out->flags & kSourceInChannel, 0);
}

TEST_F(SoundMixerAPI, EffectArgumentsAndKeptModulators)
{
    // Filter names match in any case, and a tap may sit exactly at the line's length: 0.5 on a 0.5
    // s line passes, 0.6 does not.
    struct Case {
        const char* code;
        const char* error;  // null: no error
    } cases[] = {
        {"vantorix.sound.twopolefilter.new('LoPass')", nullptr},
        {"vantorix.sound.twopolefilter.new('hishelf')", nullptr},
        {"vantorix.sound.twopolefilter.new('bogus')", "unknown filter type: bogus"},
        {"vantorix.sound.twopolefilter.new({})", "expected a valid filter type"},
        {"vantorix.sound.delayline.new(0.5):addTap(0.5)", nullptr},
        {"vantorix.sound.delayline.new(0.5):addTap(0.6)", "tap delay can't be greater than delay line length"},
        {"vantorix.sound.addEffect(3)", "must be a vantorix.sound.effect object"},
        {"vantorix.sound.ringmod.new():setFrequencyMod({})", "signal type"},
    };
    // eval returns the error text as its result, so a case without an error is one whose result
    // does not contain that word.
    for (const Case& c : cases) {
        std::string r = eval(c.code);
        if (c.error == nullptr) EXPECT_EQ(r.find("error"), std::string::npos) << c.code << ": " << r;
        else EXPECT_NE(r.find(c.error), std::string::npos) << c.code << ": " << r;
    }
    EXPECT_EQ(((TwoPoleFilter*)objectOf("vantorix.sound.twopolefilter.new('notch')"))->type, kFilterNotch);

    // A frequency modulator lives on the filter after the game lets it go.
    run("f = vantorix.sound.twopolefilter.new(); __weak = setmetatable({}, {__mode = 'v'});"
        "do local l = vantorix.sound.lfo.new(); f:setFrequencyMod(l); __weak[1] = l end");
    EXPECT_TRUE(collectAndCheck());
    EXPECT_NE(((TwoPoleFilter*)objectOf("f"))->frequencyModulator, nullptr);
    // The filter held the last strong reference, so detaching the lfo is enough to let the next
    // collection take it.
    run("f:setFrequencyMod(nil)");
    EXPECT_FALSE(collectAndCheck());

    // A tap keeps its line; a line collected with its tap in a channel takes it out first.
    run("do local d = vantorix.sound.delayline.new(0.1); __weak[1] = d; t = d:addTap(0.05) end");
    // The global t is the tap, the one thing left that can keep the delay line alive.
    EXPECT_TRUE(collectAndCheck());
    EXPECT_EQ(eval("vantorix.sound.channel.new():addSource(t)"), "true");
    EXPECT_EQ(eval("#vantorix.sound.playingSources()"), "1");
    mix(1024);
}

TEST_F(SoundMixerAPI, SynthCopiesKeepModulatorsAndTheEnvelopeKeepsItsSynth)
{
    // One lfo is attached in two places and the original synth is dropped, so afterwards only the
    // copy can keep it alive.
    run("s = vantorix.sound.synth.new(vantorix.sound.kWaveSine); s:setVolume(0.5);"
        "__weak = setmetatable({}, {__mode = 'v'});"
        "do local l = vantorix.sound.lfo.new(); s:setFrequencyMod(l); s:setParameterMod(1, l); __weak[1] = l end;"
        "c = s:copy(); s = nil");
    EXPECT_TRUE(collectAndCheck());
    EXPECT_EQ(eval("select(2, c:getVolume())"), "0.5");
    auto* copy = (VXSynth*)objectOf("c");
    EXPECT_NE(copy->frequencyModulator, nullptr);
    EXPECT_EQ(eval("c:playNote(220, 1, 0.01)"), "true");

    EXPECT_NE(eval("c:setWavetable(vantorix.sound.sample.new(0.1, vantorix.sound.kFormat16bitMono), 3)")
                  .find("wavetable size must be a power of two"),
              std::string::npos);
    // Copied out before setADSR, whose fifth argument must change the curve table and not just the
    // four times and levels.
    float before = copy->envelope.curve[7];
    run("c:setADSR(0.1, 0.1, 0.5, 0.1, 1)");
    EXPECT_NE(copy->envelope.curve[7], before);
    run("c:setLegato(true); c:setEnvelopeCurvature(0)");
    EXPECT_NE(copy->envelope.flags & kEnvelopeLegato, 0);
    // Well past the 0.01 s note and its 0.1 s release. A synth still held by its note would
    // survive the last collection of this test.
    mix(16384);
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();  // the note's end lets go of the synth
    // The built-in envelope object is not owned and keeps its synth alive.
    run("e = c:getEnvelope(); __weak[1] = c; c = nil");
    EXPECT_TRUE(collectAndCheck());
    // This writes into the synth that only e still keeps alive; once e is dropped, the synth can
    // go as well.
    run("e:setAttack(0.3); e = nil");
    EXPECT_FALSE(collectAndCheck());
}

TEST_F(SoundMixerAPI, TracksKeepNotesOneBasedAndSequencesPlayToTheirFinish)
{
    run("t = vantorix.sound.track.new(); t:addNote(1, 'C4', 2); t:addNote({step = 5, note = 62, length = 1});"
        "t:addNote(5, 64, 1, 0.5)");
    // A note added by position gets velocity 1.0 when none is given, one added as a table gets
    // 0.0. Both notes at step 5 are returned, in the order they were added.
    EXPECT_EQ(eval("#t:getNotes() .. ' ' .. #t:getNotes(5) .. ' ' .. t:getNotes(5)[1].step .. ' ' .. "
                   "t:getNotes(1)[1].velocity .. ' ' .. t:getNotes(5)[1].velocity"),
              "3 2 5 1.0 0.0");
    EXPECT_EQ(eval("#t:getNotes(2, 4)"), "0");
    EXPECT_NE(eval("t:addNote({step = 1, note = 60})").find("value required for 'length' key"), std::string::npos);
    EXPECT_NE(eval("t:setNotes({3})").find("expected note table"), std::string::npos);
    run("t:setNotes({{step = 1, note = 69, length = 1, velocity = 1}, {step = 3, note = 69, length = 1, velocity = 1}})");
    // Lua steps count from 1: a note at step 3 with length 1 starts at 2 from zero and ends at 3.
    EXPECT_EQ(eval("t:getLength()"), "3");  // the end of the last note

    run("q = vantorix.sound.sequence.new(); q:addTrack(t); q:setTempo(50);"
        "t:setInstrument(vantorix.sound.synth.new(vantorix.sound.kWaveSquare))");
    EXPECT_EQ(eval("q:getTrackCount() .. ' ' .. tostring(q:getTrackAtIndex(1) == t) .. ' ' .. q:getLength()"),
              "1 true 3");
    auto* seq = (SoundSequence*)objectOf("q");
    // One argument is a loop count over the whole sequence; two are a start and an end, and leave
    // the count at 0.
    run("q:setLoops(3)");
    EXPECT_EQ(seq->loopStart, 0);
    EXPECT_EQ(seq->loopEnd, 3);  // steps 0 to length - 1
    EXPECT_EQ(seq->loopCount, 3);
    run("q:setLoops(1, 2)");
    EXPECT_EQ(seq->loopEnd, 2);
    EXPECT_EQ(seq->loopCount, 0);
    // Replaces the range with count 0 set above, so that the play below runs to its finish.
    run("q:setLoops(1)");
    run("q:goToStep(1)");
    EXPECT_EQ(eval("q:getCurrentStep()"), "1");

    // The callback compares with __weak[1] because the global q is nil by the time it runs, and a
    // strong reference would spoil the collection checks.
    run("done = 0; __weak = setmetatable({}, {__mode = 'v'}); __weak[1] = q;"
        "q:play(function(s) done = done + 1; same = s == __weak[1] end); q = nil");
    EXPECT_EQ(eval("__weak[1]:isPlaying()"), "true");
    EXPECT_TRUE(collectAndCheck());  // retained while it plays
    EXPECT_GT(mix(4096), 1000);
    mix(44100);
    ASSERT_EQ(rt->runFrames(2), 2) << errorText();
    EXPECT_EQ(eval("done .. ' ' .. tostring(same)"), "1 true");
    EXPECT_FALSE(collectAndCheck());  // released after its finish
}

TEST_F(SoundMixerAPI, SequencesLoadMIDIFilesFromTheBundle)
{
    // Format 0, one step per tick: C4 at 0 for 2 ticks, E4 at 4 for 2 ticks.
    auto be = [](uint32_t v, int n) {
        // Writes the low n bytes of v, highest first, as MIDI files store numbers: be(6, 4) gives
        // 00 00 00 06.
        std::string s;
        for (int i = n - 1; i >= 0; --i) s.push_back((char)(v >> (8 * i)));
        return s;
    };
    // The explicit lengths are needed because the events contain zero bytes, where a plain C
    // string would end. Each event starts with the ticks since the one before: 0, then 2, 2 and 2
    // put the second note on at tick 4 and off at 6.
    std::string events = std::string("\x00\x90\x3C\x64", 4) + std::string("\x02\x80\x3C\x00", 4) +
                         std::string("\x02\x90\x40\x64", 4) + std::string("\x02\x80\x40\x00", 4) +
                         std::string("\x00\xFF\x2F\x00", 4);
    // The header gives its length 6, format 0, one track and 4 ticks per quarter note; the track's
    // length is taken from the events built above.
    std::string midi = "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(4, 2) + "MTrk" + be((uint32_t)events.size(), 4) +
                       events;
    lht::Archive a;
    a.lua("main", "function vantorix.update() end");
    std::string host = rt->addBundle("/Games/Song.vxx", "bundleID=com.example.song\nvxxversion=30101\n");
    lht::writeFile(host + "/main.vxz", a.file());
    lht::writeFile(host + "/song.mid", midi);
    ASSERT_EQ(sim_loadGame(host.c_str()), 0) << errorText();
    // An index within the count may still yield no track, so nil is skipped.
    run("q = vantorix.sound.sequence.new('song.mid'); notes = {};"
        "for i = 1, q:getTrackCount() do local t = q:getTrackAtIndex(i);"
        "  if t then for _, n in ipairs(t:getNotes()) do notes[#notes + 1] = n.step .. ':' .. n.length .. ':' .. n.note end end end");
    // Ticks 0 and 4 become the one-based steps 1 and 5.
    EXPECT_EQ(eval("table.concat(notes, ' ')"), "1:2:60.0 5:2:64.0");
    EXPECT_EQ(eval("q:getTrackAtIndex(1) == q:getTrackAtIndex(1)"), "true");
    // A missing file gives an empty sequence instead of an error.
    EXPECT_EQ(eval("vantorix.sound.sequence.new('missing.mid'):getTrackCount()"), "0");
}

TEST_F(SoundMixerAPI, SystemSoundsAreForSystemAppsOnly)
{
    // For a game the names are absent from the module, so reading them gives nil. The same module
    // has them once the bundle is launched from /System.
    EXPECT_EQ(eval("vantorix.sound.playSystemSound"), "nil");
    EXPECT_EQ(eval("vantorix.sound.kSoundMenuClose"), "nil");
    lht::Archive a;
    a.lua("main", "function vantorix.update() end");
    ASSERT_EQ(launch("/System/Sounds.vxx", "bundleID=com.example.system\nvxxversion=30101\n", a.file()), 0);
    // Each constant reaches its own sound (no sound files here: nothing plays).
    EXPECT_EQ(eval("vantorix.sound.kSoundSelectPrevious .. ' ' .. vantorix.sound.kSoundMenuClose .. ' ' .."
                   "vantorix.sound.kSoundScreenshot"),
              "1 7 19");
    EXPECT_EQ(eval("vantorix.sound.playSystemSound(vantorix.sound.kSoundAction)"), "nil");
}

// Overriding sdk() is the only change from the base fixture; the virtual call reaches it although
// it is private here.
class OldSoundGame : public lht::SoundGame {
    std::string sdk() const override { return "20599"; }
};

TEST_F(OldSoundGame, ClassesAndMethodsFollowTheGamesVersion)
{
    // The dots read a method without calling it, so nil means that the class does not have it. The
    // last check shows that the synth class still has its methods at this version.
    EXPECT_EQ(eval("vantorix.sound.signalvalue"), "nil");
    EXPECT_EQ(eval("vantorix.sound.channelsource"), "nil");
    EXPECT_EQ(eval("vantorix.sound.channel.new().getOutputAsSource"), "nil");
    EXPECT_EQ(eval("vantorix.sound.fileplayer.new().setPaused"), "nil");
    EXPECT_NE(eval("vantorix.sound.synth.new().setWavetable"), "nil");
}

TEST_F(SoundMixerAPI, LevelSignalsAreKeptSignalValues)
{
    // Asking twice must give the same Lua object, and a level nobody has set reads 0.0.
    run("c = vantorix.sound.channel.new(); d = c:getDryLevelSignal()");
    EXPECT_EQ(eval("d == c:getDryLevelSignal()"), "true");
    EXPECT_EQ(eval("d:getValue()"), "0.0");
    // A level signal modulates like any signal.
    EXPECT_EQ(eval("vantorix.sound.synth.new():setAmplitudeMod(d)"), "nil");
    EXPECT_EQ(eval("vantorix.sound.signal.getValue(c:getWetLevelSignal())"), "0.0");
}

}  // namespace
