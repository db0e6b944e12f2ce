// Bad arguments a game may pass: each call raises a Lua error naming the
// function and the argument (or keeps its documented clamp), and nothing it
// stores breaks the mixer at the next block. Cases run in one game, one
// protected call each, followed by mixer blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_runtime.h"
#include "sound/SoundLib.h"

namespace {

// Runs Lua snippets inside one launched game and compares what each call gives with an expected
// outcome. A test lists pairs of snippet and expected text and hands them to check(), which runs
// each through outcome() under a Lua pcall and then mixes a few sound blocks, so whatever the
// snippet left in the sound engine is used before the next one starts. The snippets of a test
// share one Lua state: their locals end with the call, but globals, files and added effects carry
// over to later snippets.
struct Case {
    // Only the pointer is kept, so a snippet built at run time must outlive the check() call that
    // reads it.
    const char* code;      // a function body
    // "ok" must match the whole outcome; any other text only has to occur somewhere in the
    // message, because Lua may put a source position in front of it.
    const char* expected;  // "ok" or a part of the error text
};

class BadArguments : public lht::HostRuntime {
protected:
    // The asserts are fatal, and googletest skips the test body after a fatal failure here, so no
    // case runs against a game that did not start.
    void SetUp() override
    {
        lht::HostRuntime::SetUp();
        // The empty update gives runFrames() something that succeeds. The bundleID also names the
        // game's folder below the data root, which the datastore test looks into.
        ASSERT_EQ(launchSource("function vantorix.update() end",
                               "bundleID=com.example.badargs\nvxxversion=30101\n"),
                  0)
            << errorText();
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    }
    // The call's outcome: "ok", or its error text.
    std::string outcome(const std::string& code)
    {
        // The snippet becomes the body of an inner function, so it may hold several statements and
        // its own locals. It is joined on one line with the closing code, so a "--" comment in it
        // would swallow the rest. tostring() covers error values that are not strings.
        return eval("(function() local ok, e = pcall(function() " + code +
                    " end) return ok and 'ok' or tostring(e) end)()");
    }
    // The samples are thrown away: the point is that mixing gets through whatever state the last
    // call left behind.
    void mix(int blocks)
    {
        // Two values per frame, one for each stereo channel.
        std::vector<int32_t> out(2 * kSoundBlockFrames);
        for (int i = 0; i < blocks; ++i) {
            std::fill(out.begin(), out.end(), 0);
            SoundLib_mix(out.data(), kSoundBlockFrames);
        }
    }
    // Uses EXPECT rather than ASSERT, so one wrong case is reported with its snippet and the
    // remaining ones still run.
    void check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            std::string got = outcome(c.code);
            if (std::string(c.expected) == "ok") EXPECT_EQ(got, "ok") << c.code;
            else EXPECT_NE(got.find(c.expected), std::string::npos) << c.code << "\n  gave: " << got;
            mix(4);
        }
        // outcome() catches the errors of the calls themselves, so a text here would come from
        // outside them.
        EXPECT_EQ(errorText(), "");
    }
};

TEST_F(BadArguments, SoundInitObjRefusesObjectsOfOtherClasses)
{
    std::vector<Case> cases;
    // A rect is a real object, but of none of these classes, so each _initobj has to look at the
    // class and not just at whether it got an object.
    for (const char* cls : {"synth", "sampleplayer", "fileplayer", "instrument", "delayline", "delaylinetap"}) {
        static std::vector<std::string> keep;
        keep.push_back(std::string("vantorix.sound.") + cls + "._initobj(vantorix.geometry.rect.new(0, 0, 1, 1))");
        cases.push_back({keep.back().c_str(), "bad argument #1 to '_initobj'"});
    }
    // The counterpart: an object of the right class is accepted, so the refusals above come from
    // the class.
    cases.push_back({"vantorix.sound.synth._initobj(vantorix.sound.synth.new())", "ok"});
    check(cases);
}

TEST_F(BadArguments, NumbersWithoutAnIntAreBadArguments)
{
    // Put in front of a snippet, this gives it a fresh 4 x 4 grid as the local g.
    const std::string g = "local g = vantorix.pathfinder.graph.new2DGrid(4, 4) ";
    // 0/0 is NaN, 1/0 is infinity, and 2^31 is one more than 2147483647, the largest 32-bit int.
    // The list is complete before any c_str() is taken from it.
    static const std::vector<std::string> codes = {
        "vantorix.sound.sequence.new():setLoops(1, 2147483647)",
        "vantorix.sound.sequence.new():setLoops(1, 2^31)",
        "vantorix.sound.sequence.new():setLoops(0/0)",
        "vantorix.sound.sequence.new():setLoops(1, 4, 1/0)",
        "vantorix.sound.controlsignal.new():addEvent(2147483647, 1)",
        "vantorix.sound.controlsignal.new():addEvent(-2147483648, 1)",
        "vantorix.sound.controlsignal.new():addEvent(0/0, 1)",
        g + "g:nodeWithXY(0/0, 1)",
        g + "g:nodeWithXY(1, -1/0)",
        g + "g:removeNodeWithXY(2^31, 1)",
        g + "g:setXYForNodeWithID(1, 0/0, 1)",
        g + "g:addNewNode(99, 1, 0/0)",
        g + "g:nodeWithXY(1, 1):setXY(1/0, 1)",
        g + "g:nodeWithXY(1, 1).x = 0/0",
        g + "g:nodeWithXY(1, 1).id = 1e30",
        g + "g:nodeWithXY(1, 1):addConnectionToNodeWithXY(0/0, 1, 1, false)",
        "vantorix.sound.sample.new(0.1):getSubsample(0/0, 10)",
        "vantorix.sound.sampleplayer.new(vantorix.sound.sample.new(0.1)):setPlayRange(0, 1e30)",
        "vantorix.sound.sampleplayer.new(vantorix.sound.sample.new(0.1)):play(0/0)",
        "vantorix.sound.fileplayer.new():play(1/0)",
        "vantorix.sound.synth.new():setParameter(0/0, 1)",
        "vantorix.sound.synth.new():setParameterMod(1e30, vantorix.sound.lfo.new())",
        "vantorix.sound.synth.new():setWavetable(vantorix.sound.sample.new(0.1), 0/0)",
        "vantorix.sound.synth.new():setWaveform(vantorix.sound.sample.new(0.1), 0/0)",
        "vantorix.sound.synth.new():setWavetable(vantorix.sound.sample.new(0.1), 2, 1/0)",
        "vantorix.pathfinder.graph.new(2, {{0/0, 1}, {1, 1}})",
        "vantorix.sound.track.new():addNote(2^31, 60, 1)",
        "vantorix.sound.track.new():getNotes(0/0)",
        "local f = vantorix.file.open('seek.txt', vantorix.file.kFileWrite) f:seek(0, 0/0)",
    };
    std::vector<Case> cases;
    for (size_t i = 0; i < codes.size(); ++i)
        cases.push_back({codes[i].c_str(), i == 0 || i == 4 ? "ok" : "bad argument"});
    check(cases);
}

TEST_F(BadArguments, SettingsThatReachTheMixerAreMixable)
{
    // A sounding note comes first, so an effect added by the snippet has a signal to work on when
    // check() mixes.
    const std::string play = "local s = vantorix.sound.synth.new() s:playNote(440, 1) ";
    // The calls themselves must succeed; the real trial is the mixing afterwards. S1 to S4 and Q
    // are globals so that the garbage collector can't take the synths and the sequence before they
    // are mixed.
    static const std::vector<std::string> codes = {
        "local d = vantorix.sound.overdrive.new() d:setOffset(1e30) vantorix.sound.addEffect(d)",
        "local d = vantorix.sound.overdrive.new() d:setOffset(-1/0) vantorix.sound.addEffect(d)",
        "local d = vantorix.sound.overdrive.new() d:setLimit(0/0) vantorix.sound.addEffect(d)",
        "local d = vantorix.sound.overdrive.new() d:setLimit(-1e30) d:setOffset(1e30) vantorix.sound.addEffect(d)",
        "local b = vantorix.sound.bitcrusher.new() b:setUndersampling(0/0) vantorix.sound.addEffect(b)",
        "local b = vantorix.sound.bitcrusher.new() b:setAmount(0/0) vantorix.sound.addEffect(b)",
        "S1 = vantorix.sound.synth.new() S1:playNote(440, 1, 1e30)",
        "S2 = vantorix.sound.synth.new() S2:playNote(440, 1, 1/0)",
        "S3 = vantorix.sound.synth.new() S3:playNote(440, 1, 0/0)",
        "S4 = vantorix.sound.synth.new() S4:playMIDINote(60, 1, 1e30)",
        "local q = vantorix.sound.sequence.new() local t = vantorix.sound.track.new() "
        "t:setInstrument(vantorix.sound.synth.new()) t:addNote(1, 60, 2) q:addTrack(t) q:setTempo(0) Q = q q:play()",
    };
    std::vector<Case> cases;
    static std::vector<std::string> keep;
    for (const std::string& c : codes) {
        keep.push_back(play + c);
        cases.push_back({keep.back().c_str(), "ok"});
    }
    check(cases);
}

TEST_F(BadArguments, OneCallsWorkIsBounded)
{
    // Lua leaves self out when it numbers a method's arguments, so the huge count is #2 of
    // blurredImage and #4 of drawBlurred. The small counts show that ordinary calls still work,
    // and their assert makes "ok" cover the result too.
    check({
        {"vantorix.graphics.image.new(16, 16):blurredImage(1, 2147483647, 1, 1)", "bad argument #2 to 'blurredImage'"},
        {"vantorix.graphics.image.new(16, 16):drawBlurred(0, 0, 1, 2147483647, 1)", "bad argument #4 to 'drawBlurred'"},
        {"assert(vantorix.graphics.image.new(16, 16):blurredImage(2, 3, 1, true))", "ok"},
        {"vantorix.graphics.perlinArray(2147483647, 0, 0.1)", "bad argument #1 to 'perlinArray'"},
        {"assert(#vantorix.graphics.perlinArray(100, 0, 0.1) == 100)", "ok"},
    });
}

TEST_F(BadArguments, UnusableValuesAreErrorsNotResults)
{
    // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits. Refresh rates show both treatments:
    // infinity ends at 50 and -5 at 30, while NaN is an error. The table with image as its __index
    // has the methods of an image without being one. In the last two cases pcall calls the
    // function directly, so Lua has no call site to take a name from, yet the message must name
    // it; error(e) passes it on to outcome().
    check({
        {"vantorix.graphics.tilemap.new():setSize(65536, 65536)", "bad argument #1 to 'setSize'"},
        {"local m = vantorix.graphics.tilemap.new() m:setSize(3, 2) assert(select(2, m:getSize()) == 2)", "ok"},
        {"vantorix.display.setRefreshRate(0/0)", "bad argument #1 to 'setRefreshRate'"},
        {"vantorix.display.setRefreshRate(1/0) assert(vantorix.display.getRefreshRate() == 50)", "ok"},
        {"vantorix.display.setRefreshRate(-5) assert(vantorix.display.getRefreshRate() == 30)", "ok"},
        {"vantorix.sound.sequence.new():setTempo(-1)", "bad argument #1 to 'setTempo'"},
        {"vantorix.sound.sequence.new():setTempo(0/0)", "bad argument #1 to 'setTempo'"},
        {"vantorix.sound.sequence.new():setTempo(0)", "ok"},
        {"vantorix.sound.track.new():addNote(1, 0/0, 1)", "bad argument #2 to 'addNote'"},
        {"vantorix.sound.track.new():addNote(1, 60, -1)", "bad argument #3 to 'addNote'"},
        {"vantorix.sound.track.new():addNote({step = 1, note = 60, length = 0/0})", "note length out of range"},
        {"vantorix.graphics.sprite.new(vantorix.graphics.image.new(4, 4)):setScale(0/0)", "bad argument #1 to 'setScale'"},
        {"vantorix.graphics.sprite.new(vantorix.graphics.image.new(4, 4)):setRotation(0/0)",
         "bad argument #1 to 'setRotation'"},
        {"vantorix.graphics.sprite.new(vantorix.graphics.image.new(4, 4)):setRotation(45, 1/0)",
         "bad argument #2 to 'setRotation'"},
        {"vantorix.graphics.imagetable.new(-1)", "bad argument #1 to 'new'"},
        {"vantorix.graphics.lockFocus(setmetatable({}, {__index = vantorix.graphics.image}))", "bad argument"},
        {"local ok, e = pcall(vantorix.setButtonQueueSize, 'x') error(e)", "bad argument #1 to 'setButtonQueueSize'"},
        {"local ok, e = pcall(vantorix.wait, 'x') error(e)", "can only be called from vantorix.update()"},
    });
}

// Objects a game revives after their finalizer ran (a table finalized just
// before them keeps them) have no C object left: every use is refused.
TEST_F(BadArguments, ObjectsAfterTheirFinalizerAreRefused)
{
    // Lua runs finalizers in the reverse order of their marking. The wrapper table is marked after
    // the object it holds, so its __gc stores the object in zombies first, and the object's own
    // finalizer runs after that.
    run("zombies = {} "
        "local function revive(o) setmetatable({o = o}, {__gc = function(t) zombies[#zombies + 1] = t.o end}) end "
        "revive(vantorix.sound.sample.new(0.01)) revive(vantorix.graphics.image.new(4, 4)) "
        "collectgarbage() collectgarbage()");
    ASSERT_EQ(eval("#zombies"), "2");
    // Told apart by method, since the reverse order makes the position in zombies a poor guide:
    // only the sample has getLength.
    run("for _, z in ipairs(zombies) do if z.getLength then S = z else I = z end end");
    check({
        {"S:getLength()", "the sample was freed"},
        {"S:getSampleRate()", "the sample was freed"},
        {"vantorix.sound.sampleplayer.new(S)", "the sample was freed"},
        {"vantorix.sound.synth.new():setWaveform(S)", "the sample was freed"},
        {"vantorix.sound.synth.new():setWavetable(S, 2)", "the sample was freed"},
        {"vantorix.graphics.lockFocus(I)", "the image was freed"},
        {"vantorix.graphics.pushContext(I)", "the image was freed"},
    });
}

// The wait's argument check runs where wait may run: in the update.
TEST_F(BadArguments, WaitNamesItselfInItsArgumentErrors)
{
    // pcall keeps the error inside the update, so the frame still counts as successful, and
    // select(2, ...) puts the message into W for reading afterwards.
    run("function vantorix.update() W = select(2, pcall(vantorix.wait, 'x')) end");
    ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    EXPECT_NE(global("W").find("bad argument #1 to 'wait'"), std::string::npos) << global("W");
}

TEST_F(BadArguments, ValuesWithoutJSONFormFailNamingTheirKey)
{
    // The message names the innermost key, so a.b.c gives 'c'; a numeric key has no quotes, and a
    // bare function has no key to name. The last case uses one table twice side by side, which is
    // no cycle and must encode.
    check({
        {"local t = {} t.t = t json.encode(t)", "table contains itself (key 't')"},
        {"local t = {1, 2} t[3] = t json.encodePretty(t)", "table contains itself (key 3)"},
        {"json.encode({f = print})", "cannot encode a function (key 'f')"},
        {"json.encode({a = {b = {c = function() end}}})", "cannot encode a function (key 'c')"},
        {"json.encode(print)", "cannot encode a function"},
        {"local t = {} t.t = t json.encodeToFile('cycle.json', t)", "table contains itself (key 't')"},
        {"json.encodeToFile('f.json', true, {f = print})", "cannot encode a function (key 'f')"},
        {"local shared = {1} assert(json.encode({a = shared, b = shared}))", "ok"},
    });
    // The save on disk stays whole: the error leaves the old value in place.
    run("assert(vantorix.datastore.write({score = 7}, 'save'))");
    EXPECT_NE(outcome("local t = {} t.t = t vantorix.datastore.write(t, 'save')").find("table contains itself (key 't')"),
              std::string::npos);
    EXPECT_NE(outcome("vantorix.datastore.write({f = print}, 'save', true)").find("cannot encode a function (key 'f')"),
              std::string::npos);
    // Both failed writes went to the same name, so reading 7 shows that neither replaced the first
    // value.
    EXPECT_EQ(eval("vantorix.datastore.read('save').score"), "7");
    // A failed write must not leave its temporary file behind either.
    EXPECT_FALSE(std::filesystem::exists(rt->dataRoot() + "/com.example.badargs/save.tmp"));
}

}  // namespace
