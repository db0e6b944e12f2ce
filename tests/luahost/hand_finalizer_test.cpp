// Objects whose finalizer a game calls by hand (as a method, or with an
// object of another class): the object keeps what it holds and is freed
// once, by the collector. ASan sees a second free or a use after free.
#include <gtest/gtest.h>

#include <string>

#include "sound_test_support.h"

namespace {

class HandCalledFinalizers : public lht::SoundGame {};

TEST_F(HandCalledFinalizers, FreeNothingAndLeaveTheObjectInUse)
{
    const char* const makers[] = {
        "snd.sample.new('beep')", "snd.sample.new(0.01)", "snd.sampleplayer.new('beep')", "snd.fileplayer.new()",
        "snd.synth.new()", "snd.instrument.new()", "snd.channel.new()", "snd.sequence.new()", "snd.track.new()",
        "snd.lfo.new()", "snd.envelope.new(0, 0, 0.5)", "snd.controlsignal.new()", "snd.delayline.new(0.1)",
        "snd.bitcrusher.new()", "snd.ringmod.new()", "snd.overdrive.new()", "snd.twopolefilter.new('LoPass')",
        "snd.onepolefilter.new()", "vantorix.pathfinder.graph.new(2)", "vantorix.pathfinder.graph.new(2):nodeWithID(1)",
        "vantorix.getSystemMenu():addMenuItem('x', function() end)",
    };
    // Finalizers of other classes, each called with the object.
    run("snd = vantorix.sound others = {} "
        "for _, name in ipairs({'synth', 'sample', 'channel', 'lfo', 'envelope', 'controlsignal', 'delayline', "
        "'bitcrusher', 'sequence', 'track', 'instrument', 'fileplayer', 'sampleplayer'}) do "
        "others[#others + 1] = snd[name].__gc end "
        "others[#others + 1] = vantorix.menu.item.__gc "
        "others[#others + 1] = vantorix.pathfinder.graph.__gc "
        "others[#others + 1] = vantorix.pathfinder.node.__gc "
        "others[#others + 1] = vantorix.network.http.__gc "
        "others[#others + 1] = vantorix.network.tcp.__gc");
    for (const char* maker : makers) {
        SCOPED_TRACE(maker);
        run(std::string("o = ") + maker);
        ASSERT_EQ(eval("type(o)"), "userdata");
        void* before = objectOf("o");
        ASSERT_NE(before, nullptr);
        run("pcall(o.__gc, o) pcall(getmetatable(o).__gc, o) for _, gc in ipairs(others) do pcall(gc, o) end");
        EXPECT_EQ(objectOf("o"), before);
        // Every method with no arguments, then the collector.
        run("for k, f in pairs(getmetatable(o)) do if type(f) == 'function' and k ~= '__gc' then pcall(f, o) end end");
        mix(2048);
        run("o = nil collectgarbage() collectgarbage()");
        mix(2048);
    }
}

}  // namespace
