// Short phrases rendered through the mixer to WAV files and measured by sox:
// a sequence played by an instrument (length, level, the silent tail after
// its last release) and a filtered voice with its echo from a delay line.
#include <gtest/gtest.h>
#include <math.h>

#include "harness/foundation_harness.h"
#include "sound/DelayLine.h"
#include "sound/SoundEffects.h"
#include "sound/SoundSequence.h"
#include "sound_test_support.h"
#include "tool_support.h"

using namespace sndtest;

namespace {

class RenderWav : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!sndtool::have("sox")) GTEST_SKIP() << "sox missing (scripts/setup installs it)";
        SoundLib_reset();
        vx_gameSDKVersion = 30000;
    }
    void TearDown() override
    {
        SoundLib_reset();
        vx_gameSDKVersion = 0;
    }
    // Mixes `frames` and writes them as 16-bit stereo; the file's path.
    std::string render(const char* name, int frames)
    {
        std::vector<int16_t> out;
        int done = 0;
        while (done < frames) {
            int n = std::min(256, frames - done);
            Block b = mix(n);
            for (int i = 0; i < 2 * n; ++i) {
                int32_t x = b.out[i] >> 8;
                out.push_back((int16_t)std::max(-32768, std::min(32767, x)));
            }
            done += n;
        }
        std::string path = dir.path() + "/" + name;
        sndtool::writeFile(path, sndtool::wav16(out, 2, 44100));
        return path;
    }
    static double field(const std::string& text, const char* name)
    {
        size_t at = text.find(name);
        return at == std::string::npos ? -1.0 : atof(text.c_str() + text.find(':', at) + 1);
    }
    std::string stat(const std::string& path, const std::string& effects = "")
    {
        int status = 0;
        std::string s = sndtool::run("sox " + path + " -n " + effects + " stat", &status);
        EXPECT_EQ(status, 0) << s;
        return s;
    }
    vxh::TempDir dir;
};

TEST_F(RenderWav, SequencePhrase)
{
    SynthInstrument* inst = SynthInstrument_new();
    for (int i = 0; i < 4; ++i) {
        VXSynth* s = VXSynth_new();
        VXSynth_setWaveform(s, kWaveSquare);
        VXSynth_setAttackTime(s, 0.005f);
        VXSynth_setReleaseTime(s, 0.05f);
        SynthInstrument_addVoice(inst, s, 0, 127, 0);
        SoundSource_release(&s->source);
    }
    SoundSource_setVolume(&inst->source, 0.5f, 0.5f);
    SoundChannel_addSource(SoundLib_getDefaultChannel(), &inst->source);
    SoundSequence seq;
    SoundSequence_init(&seq);
    SoundSequence_setTempo(&seq, 8);
    SequenceTrack* t = SoundSequence_addTrack(&seq);
    SequenceTrack_setInstrument(t, inst);
    const float notes[] = {60, 64, 67, 72};
    for (int i = 0; i < 4; ++i) SequenceTrack_addNoteEvent(t, (uint32_t)i, 1, notes[i], 1);
    SoundSequence_play(&seq, nullptr, nullptr);
    std::string path = render("phrase.wav", 44100);
    int status;
    EXPECT_EQ(atoi(sndtool::run("sox --i -s " + path, &status).c_str()), 44100);
    std::string whole = stat(path);
    EXPECT_NEAR(field(whole, "Length (seconds)"), 1.0, 1e-6);
    // Above 86 Hz the square is two band-limited sawtooth passes: its peaks
    // overshoot, its power stays close to a plain square's.
    std::string held = stat(path, "trim 0.1 0.3");
    EXPECT_NEAR(field(held, "RMS     amplitude"), 0.46, 0.03) << "a square at half volume";
    EXPECT_GT(field(whole, "Maximum amplitude"), 0.5);
    // The last note ends at 0.5 s, its release 0.05 s later.
    std::string tail = stat(path, "trim 0.6");
    EXPECT_EQ(field(tail, "Maximum amplitude"), 0.0);
    SoundSequence_stop(&seq);
    SoundSequence_free(&seq);
    SoundLib_removeSource(&inst->source);
    SoundSource_release(&inst->source);
}

TEST_F(RenderWav, FilteredVoiceAndItsEcho)
{
    VXSynth* s = VXSynth_new();
    VXSynth_setWaveform(s, kWaveSine);
    VXSynth_setReleaseTime(s, 0.01f);
    SoundSource_setVolume(&s->source, 0.8f, 0.8f);
    SoundChannel ch;
    SoundChannel_init(&ch);
    SoundLib_addChannel(&ch);
    SoundChannel_addSource(&ch, &s->source);
    TwoPoleFilter lp;
    TwoPoleFilter_init(&lp);
    TwoPoleFilter_setFrequency(&lp, 8000);
    DelayLine line;
    DelayLine_init(&line, 11025, 1);
    SoundEffect_setMix(&line.effect, 0.5f);
    DelayLine_setFeedback(&line, 0.5f);
    SoundChannel_addEffect(&ch, &lp.effect);
    SoundChannel_addEffect(&ch, &line.effect);
    VXSynth_playNote(s, 440, 1, 0.1f, 0);
    std::string path = render("echo.wav", 26460);
    std::string dry = stat(path, "trim 0.02 0.05");
    std::string echo = stat(path, "trim 0.27 0.05");
    std::string second = stat(path, "trim 0.52 0.05");
    EXPECT_NEAR(field(dry, "Maximum amplitude"), 0.4, 0.02) << "0.8 volume, half dry";
    EXPECT_NEAR(field(echo, "Maximum amplitude"), 0.4, 0.02) << "a quarter second later, half wet";
    // The line stops one length after its input fell silent (at 0.11 s), so
    // the fed-back second echo at 0.5 s is cut: the line costs nothing then.
    EXPECT_EQ(field(second, "Maximum amplitude"), 0.0);
    std::string gap = stat(path, "trim 0.13 0.1");
    EXPECT_LT(field(gap, "Maximum amplitude"), 0.001);
    SoundChannel_removeEffect(&ch, &line.effect);
    SoundChannel_removeEffect(&ch, &lp.effect);
    DelayLine_free(&line);
    SoundLib_removeChannel(&ch);
    SoundChannel_free(&ch);
    SoundSource_release(&s->source);
}

}  // namespace
