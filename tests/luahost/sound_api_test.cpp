// The vantorix.sound module: games that play samples and synths through the
// mixer, the finished-sound queue (order, the overflow rule, stale events of
// a restarted player, errors in callbacks, sources whose game keeps no
// reference), samples saved as WAV and read back by sox, and the note names.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/allocator.h"
#include "foundation/buttons.h"
#include "host_runtime.h"
#include "luahost/lua_host.h"
#include "luahost/lua_sound_internal.h"
#include "sound/SoundLib.h"
#include "system/system.h"

namespace {

std::string pcm16(int frames)
{
    std::string s;
    for (int i = 0; i < frames; ++i) {
        int16_t v = (int16_t)((i % 20) < 10 ? 8000 : -8000);
        s.push_back((char)(v & 0xFF));
        s.push_back((char)((v >> 8) & 0xFF));
    }
    return s;
}

class SoundAPI : public lht::HostRuntime {
protected:
    void SetUp() override
    {
        lht::HostRuntime::SetUp();
        lht::Archive a;
        a.lua("main", "function vantorix.update() end");
        a.entry(5, "beep", pcm16(2205), false, (2u << 24) | 22050u);  // 0.1 s, 16-bit mono
        a.entry(5, "bytes", std::string(300, '\x05'), false, (0u << 24) | 44100u);
        a.entry(5, "packed", std::string(64, '\0'), false, (4u << 24) | 44100u);
        ASSERT_EQ(launch("/Games/Test.vxx", "bundleID=com.example.sound\nvxxversion=30101\n", a.file()), 0)
            << errorText();
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();
        data = rt->dataRoot() + "/com.example.sound";
    }
    // Mixes frames of output; the peak absolute left value.
    int mix(int frames)
    {
        int peak = 0;
        std::vector<int32_t> out(2 * kSoundBlockFrames);
        for (int done = 0; done < frames; done += kSoundBlockFrames) {
            std::fill(out.begin(), out.end(), 0);
            SoundLib_mix(out.data(), kSoundBlockFrames);
            for (int i = 0; i < kSoundBlockFrames; ++i) peak = std::max(peak, std::abs(out[2 * i]));
        }
        return peak;
    }
    SoundSource* sourceOf(const std::string& expression)
    {
        lua_State* s = L();
        luaL_loadstring(s, ("return " + expression).c_str());
        lua_pcall(s, 0, 1, 0);
        auto* p = (LuaProxyObject*)lua_touserdata(s, -1);
        lua_pop(s, 1);
        return p ? (SoundSource*)p->object : nullptr;
    }
    std::string data;
};

TEST_F(SoundAPI, SamplesAreSizedFromSecondsAndFormat)
{
    EXPECT_EQ(eval("vantorix.sound.getSampleRate()"), "44100");
    run("s = vantorix.sound.sample.new(1)");
    EXPECT_EQ(eval("select(1, s:getLength()) .. ' ' .. select(2, s:getLength())"), "0.0 1.0");
    EXPECT_EQ(eval("s:getFormat()"), "3");
    EXPECT_EQ(eval("select(2, vantorix.sound.sample.new(0.5, vantorix.sound.kFormat8bitMono):getLength())"), "0.5");
    EXPECT_EQ(eval("vantorix.sound.sample.new('beep'):getSampleRate()"), "22050");
    EXPECT_EQ(eval("string.format('%.2f', vantorix.sound.sample.new('beep'):getLength())"), "0.10");
    EXPECT_NE(eval("select(2, vantorix.sound.sample.new('nothing'))"), "nil");
    EXPECT_EQ(eval("vantorix.sound.sample.new('beep'):getSubsample(10, 5)"), "nil");
    EXPECT_NE(eval("vantorix.sound.sample.new({})").find("should be a file path"), std::string::npos);
    EXPECT_NE(eval("vantorix.sound.sampleplayer.new(3)").find("should be a file path or a"), std::string::npos);
}

TEST_F(SoundAPI, SamplePlayerSoundsAndItsFinishCallbackRunsOnce)
{
    run("finished = 0; p = vantorix.sound.sampleplayer.new('beep');"
        "p:setFinishCallback(function(player, arg) finished = finished + arg; same = player == p end, 1)");
    EXPECT_EQ(eval("p:play()"), "true");
    EXPECT_EQ(eval("p:isPlaying()"), "true");
    EXPECT_GT(mix(8192), 1000);
    EXPECT_EQ(eval("p:isPlaying()"), "false");
    EXPECT_EQ(eval("finished"), "0");  // only at the next frame
    ASSERT_EQ(rt->runFrames(2), 2) << errorText();
    EXPECT_EQ(eval("finished"), "1");
    EXPECT_EQ(eval("same"), "true");
    // Out of the channel: the next mix is silent.
    EXPECT_EQ(mix(1024), 0);
    // sample:play makes a player the game never sees.
    EXPECT_EQ(eval("vantorix.sound.sample.new('beep'):play()"), "true");
    run("collectgarbage()");
    EXPECT_GT(mix(1024), 1000);
}

TEST_F(SoundAPI, UnreferencedSynthSoundsUntilItsFinishCallback)
{
    run("done = false; do local s = vantorix.sound.synth.new(vantorix.sound.kWaveSquare);"
        "s:setFinishCallback(function() done = true end); s:playNote('A4', 1, 0.05) end; collectgarbage()");
    EXPECT_GT(mix(2048), 1000);
    mix(8192);
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    EXPECT_EQ(eval("done"), "true");
    run("collectgarbage()");
    EXPECT_EQ(mix(1024), 0);
}

TEST_F(SoundAPI, QueueKeepsOrderAndTheNewestOverflowingEvent)
{
    run("order = {}; players = {}; for i = 1, 40 do local p = vantorix.sound.sampleplayer.new('beep');"
        "p:setLoopCallback(function(_, n) order[#order + 1] = n end, i); players[i] = p end");
    for (int i = 1; i <= 40; ++i) lua_queueLoopEvent(sourceOf("players[" + std::to_string(i) + "]"), nullptr);
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    std::string expected;
    for (int i = 1; i <= 31; ++i) expected += std::to_string(i) + ",";
    expected += "40";
    EXPECT_EQ(eval("table.concat(order, ',')"), expected);
    // Drained: nothing runs again.
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(eval("#order"), "32");
}

TEST_F(SoundAPI, RestartDropsTheStaleFinishAndCallbackErrorsDoNotStopOthers)
{
    run("calls = 0; p = vantorix.sound.sampleplayer.new('beep'); p:setFinishCallback(function() calls = calls + 1 end)");
    SoundSource* p = sourceOf("p");
    lua_queueSamplePlayerFinished(p, nullptr);
    EXPECT_EQ(eval("p:play()"), "true");
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(eval("calls"), "0");
    mix(8192);
    ASSERT_EQ(rt->runFrames(1), 1);
    EXPECT_EQ(eval("calls"), "1");

    run("q = vantorix.sound.sampleplayer.new('beep'); q:setLoopCallback(function() error('boom') end);"
        "r = vantorix.sound.sampleplayer.new('beep'); r:setLoopCallback(function() after = true end)");
    lua_queueLoopEvent(sourceOf("q"), nullptr);
    lua_queueLoopEvent(sourceOf("r"), nullptr);
    EXPECT_EQ(lua_runSoundCallbackQueue(L()), 0);
    EXPECT_EQ(eval("after"), "true");
    EXPECT_NE(errorText().find("boom"), std::string::npos);
}

TEST_F(SoundAPI, SavedSamplesReadBackBySox)
{
    EXPECT_EQ(eval("vantorix.sound.sample.new('beep'):save('beep.wav')"), "true");
    std::string facts;
    for (const char* option : {"-r", "-c", "-b", "-s"}) {
        FILE* f = popen(("soxi " + std::string(option) + " '" + data + "/beep.wav' 2>&1").c_str(), "r");
        ASSERT_NE(f, nullptr);
        char text[64] = {};
        size_t n = fread(text, 1, sizeof text - 1, f);
        pclose(f);
        facts.append(text, n);
    }
    EXPECT_EQ(facts, "22050\n1\n16\n2205\n");

    EXPECT_EQ(eval("vantorix.sound.sample.new('bytes'):save('b.wav')"), "true");
    std::ifstream in(data + "/b.wav", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 344u);
    EXPECT_EQ((uint8_t)bytes[44], 0x85);

    // Four characters are not a WAV name; the audio file keeps the raw data.
    EXPECT_EQ(eval("vantorix.sound.sample.new('bytes'):save('.wav')"), "true");
    std::ifstream raw(data + "/.wav", std::ios::binary);
    std::string audio((std::istreambuf_iterator<char>(raw)), {});
    ASSERT_EQ(audio.size(), 316u);
    EXPECT_EQ(audio.substr(0, 12), "Vantorix AUD");
    // ADPCM under a PCM header would be noise: refused.
    EXPECT_EQ(eval("vantorix.sound.sample.new('packed'):save('p.wav')"), "false");
}

TEST_F(SoundAPI, NoteNames)
{
    struct Case {
        const char* name;
        const char* note;
    } cases[] = {{"C4", "60.0"}, {"A4", "69.0"}, {"Bb3", "58.0"}, {"C", "48.0"}, {"c#4", "61.0"}, {"G-1", "7.0"}};
    for (const Case& c : cases) {
        lua_State* s = L();
        EXPECT_EQ(std::to_string((int)lua_parseNoteName(s, c.name)) + ".0", c.note) << c.name;
    }
    EXPECT_NE(eval("vantorix.sound.synth.new():playNote('H4')").find("couldn't parse note \"H4\""), std::string::npos);
    EXPECT_NE(eval("vantorix.sound.synth.new():playNote({})").find("note name or pitch"), std::string::npos);
}

TEST_F(SoundAPI, ModulatorsLiveWhileAttached)
{
    // The game drops its references; the synth and the player keep theirs.
    run("s = vantorix.sound.synth.new(vantorix.sound.kWaveSine); p = vantorix.sound.sampleplayer.new('beep');"
        "do local l = vantorix.sound.lfo.new(vantorix.sound.kLFOSine); l:setRate(5); l:setDepth(0.5); l:setGlobal(true);"
        "s:setFrequencyMod(l); s:setParameterMod(1, vantorix.sound.envelope.new(0.1, 0, 1, 0));"
        "p:setRateMod(vantorix.sound.controlsignal.new()) end; collectgarbage(); collectgarbage()");
    EXPECT_EQ(eval("s:playNote(440, 1, 0.05)"), "true");
    EXPECT_EQ(eval("p:play()"), "true");
    EXPECT_GT(mix(4096), 0);
    // Detached, the lfo goes (off the global list first) and nothing breaks.
    run("s:setFrequencyMod(nil); collectgarbage(); collectgarbage()");
    mix(4096);
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();
}

TEST_F(SoundAPI, SignalsCheckTheirArguments)
{
    EXPECT_NE(eval("vantorix.sound.signal.getValue(3)").find("signal type (lfo, envelope or controlsignal)"),
              std::string::npos);
    EXPECT_NE(eval("vantorix.sound.signal.getValue({})").find("signal value"), std::string::npos);
    EXPECT_NE(eval("vantorix.sound.synth.new():setFrequencyMod({})").find("signal type"), std::string::npos);
    EXPECT_EQ(eval("vantorix.sound.envelope.new(0, 0, 0.5):getValue()"), "0.0");
    run("c = vantorix.sound.controlsignal.new(7); c.events = {{step = 1, value = 0.5}, {step = 4, value = 1, "
        "interpolate = true}}");
    EXPECT_EQ(eval("#c.events .. ' ' .. c.events[1].step .. ' ' .. c.events[2].step .. ' ' .. "
                   "tostring(c.events[2].interpolate) .. ' ' .. c:getControllerType()"),
              "2 1 4 true 7");
    EXPECT_NE(eval("c:addEvent({value = 1})").find("value required for 'step' key"), std::string::npos);
}

TEST_F(SoundAPI, InstrumentsPlayTheirVoicesByNote)
{
    run("i = vantorix.sound.instrument.new(); do local s = vantorix.sound.synth.new(vantorix.sound.kWaveSquare);"
        "i:addVoice(s, 'C4') end; collectgarbage(); collectgarbage()");
    EXPECT_EQ(eval("i:playNote(60, 0)"), "nil");  // volume 0 plays nothing
    EXPECT_EQ(mix(1024), 0);
    EXPECT_EQ(eval("i:playMIDINote('C4', 1, 0.05)"), "true");
    EXPECT_GT(mix(2048), 1000);
    mix(8192);
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    EXPECT_EQ(mix(1024), 0);
    // A synth in an instrument cannot join a second one.
    run("s2 = vantorix.sound.synth.new(); j = vantorix.sound.instrument.new(s2)");
    EXPECT_NE(eval("i:addVoice(s2)").find("synths may only be in one instrument"), std::string::npos);
}

// A game that ends with sources playing, in a channel of its own and in the
// default one, with an effect attached, leaves nothing behind, however it
// ends: loaded over by the application, or switched away by the system while
// the access prompt or the menu has set its sound aside. The host bytes in
// use after the second and the third round are the same, give or take what
// the runtime's own texts and caches vary by: far less than the 88 kB of the
// sample every one of those sources holds.
TEST_F(SoundAPI, AGameEndingWhileItPlaysFreesItsSources)
{
    const char* game =
        "local snd = vantorix.sound\n"
        "local s = snd.sample.new(1, snd.kFormat16bitMono)\n"
        "looping = snd.sampleplayer.new(s); looping:play(0)\n"
        "synth = snd.synth.new(snd.kWaveSine); synth:playNote(440, 1, 1000)\n"
        "channel = snd.channel.new(); inChannel = snd.sampleplayer.new(s)\n"
        "channel:addSource(inChannel); inChannel:play(0)\n"
        "crusher = snd.bitcrusher.new(); snd.addEffect(crusher)\n"
        "function vantorix.update()\n"
        "  if ASK and not asked then asked = true\n"
        "    snd.micinput.recordToSample(snd.sample.new(0.1), function() end)\n"
        "  end\n"
        "end\n";
    std::string launcher = lht::Archive().lua("main", "function vantorix.update() end").file();
    lht::writeFile(rt->addBundle("/System/Launcher.vxx", "vxxversion=30101\n") + "/main.vxz", launcher);
    enum Aside { kNothing, kPrompt, kMenu };
    struct Case {
        const char* what;
        Aside aside;
        bool systemSwitch;  // else the application loads another game
    } cases[] = {
        {"loaded over", kNothing, false},
        {"loaded over with the prompt open", kPrompt, false},
        {"switched away with the prompt open", kPrompt, true},
        {"switched away from the menu", kMenu, true},
    };
    for (const Case& c : cases) {
        int64_t after[3] = {};
        for (int64_t& bytes : after) {
            std::string source = std::string(c.aside == kPrompt ? "ASK = true\n" : "") + game;
            ASSERT_EQ(launchSource(source, "bundleID=com.example.ending\nvxxversion=30101\n"), 0) << errorText();
            ASSERT_EQ(rt->runFrames(2), 2) << errorText();
            if (c.aside == kMenu)
                rt->runFrames(3, {{vxh::InputEvent::Button, 0, kButtonMenu, 1}, {vxh::InputEvent::Button, 1, kButtonMenu, 0}});
            ASSERT_EQ(system_getSuspendCount(), c.aside == kNothing ? 0 : 1) << c.what;
            mix(kSoundBlockFrames);  // the mixer takes up the system's context
            if (c.systemSwitch) {
                system_switchToLauncher();
                rt->runFrames(1);
                ASSERT_STREQ(system_getGamePath(), "/System/Launcher.vxx") << c.what;
            } else {
                ASSERT_EQ(launchSource("function vantorix.update() end"), 0) << errorText();
            }
            bytes = vx_hostBytesInUse();
        }
        EXPECT_LT(after[2] - after[1], int64_t(16) << 10) << c.what;
    }
}

}  // namespace
