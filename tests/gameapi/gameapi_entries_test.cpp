// The adapting entries of the C game interface: system and display rules,
// errors raised into running Lua, the SDK-version rules of the sound shims,
// the custom generator's mix (never past the block), the notification stack
// (never past its storage), the lua table's argument and object entries, and
// the sprite queries' snapshots.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "foundation/allocator.h"
#include "foundation/sdk_version.h"
#include "gameapi_test_support.h"
#include "graphics/LCDFrame.h"
#include "harness/runtime_harness.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "sim/sim.h"
#include "sound/FilePlayer.h"
#include "sound/SoundLib.h"
#include "sound/VXSynthSignal.h"
#include "system/settings.h"
#include "system/system_api_services.h"

#include "lauxlib.h"
#include "lua.h"
#include "luahost/luahost_test_support.h"

namespace {

const GameAPI* api() { return vx_getGameAPI(); }

// Gives each test a freshly built runtime. It is held by pointer, not by value, so that a test can
// destroy it early and build another with different options, as the lua table test does.
class GameApiEntries : public testing::Test {
protected:
    void SetUp() override { rt = std::make_unique<vxh::Runtime>(); }
    void TearDown() override
    {
        // The SDK version is a process-wide global that the sound shim test changes, so it goes
        // back to 30101 here. This happens before the runtime is destroyed, so its teardown
        // doesn't run under a test's last version.
        vx_gameSDKVersion = 30101;
        rt.reset();
    }
    std::unique_ptr<vxh::Runtime> rt;
};

TEST_F(GameApiEntries, SystemEntriesAdaptAsDocumented)
{
    const VXApiSystem* sys = api()->system;
    EXPECT_EQ(sys->realloc(nullptr, 0), nullptr);
    void* p = sys->realloc(nullptr, 16);
    ASSERT_NE(p, nullptr);
    // A size of zero frees the block and gives null, which is how the tests here release whatever
    // the interface allocated for them.
    EXPECT_EQ(sys->realloc(p, 0), nullptr);

    VXSystemInfo* info = sys->getSystemInfo();
    EXPECT_EQ(info, sys->getSystemInfo());
    EXPECT_EQ(info->runtimeVersion, 30101u);
    EXPECT_EQ(info->sdkVersion, vx_gameSDKVersion);

    settings_setTimezoneOffset(-300);
    // The setting is in minutes and the entry answers in seconds: -300 * 60 = -18000.
    EXPECT_EQ(sys->getTimezoneOffset(), -18000);

    unsigned char record[10];
    // The record is ten bytes, two more than the entry may write, and is filled with 0xEE so that
    // a write past the eighth byte shows.
    memset(record, 0xEE, sizeof record);
    // One day plus 3661 seconds (1 h, 1 min, 1 s) after the start of 2000. The year is read back
    // low byte first, and the reverse conversion must give the same count of seconds.
    sys->convertEpochToDateTime(86400 + 3661, (DateTime*)record);
    EXPECT_EQ(record[0] | record[1] << 8, 2000);
    EXPECT_EQ(record[3], 2);  // 2 January
    EXPECT_EQ(record[7], 1);  // 01:01:01
    EXPECT_EQ(record[8], 0xEE);  // only eight bytes are the game's
    EXPECT_EQ(sys->convertDateTimeToEpoch((DateTime*)record), 86400u + 3661u);

    char* text = nullptr;
    // The result is the text's length without its terminator, 3 for "7-x". The text itself is
    // allocated for the caller, who has to free it.
    EXPECT_EQ(sys->formatString(&text, "%d-%s", 7, "x"), 3);
    EXPECT_STREQ(text, "7-x");
    sys->realloc(text, 0);
    int a = 0, b = 0;
    EXPECT_EQ(sys->parseString("12 34", "%d %d", &a, &b), 2);
    EXPECT_EQ(a + b, 46);
}

TEST_F(GameApiEntries, RestartRelaunchesTheGameWithItsNewArguments)
{
    api()->system->restart("level=2");
    ASSERT_EQ(rt->runFrames(1), 1) << system_getErrorMessage();
    const char* path = nullptr;
    EXPECT_STREQ(api()->system->getLaunchArgs(&path), "level=2");
    EXPECT_STREQ(path, "/Games/Test.vxx");
}

TEST_F(GameApiEntries, DisplayScaleAndFlipFollowTheRules)
{
    const VXApiDisplay* d = api()->display;
    // A scale that is not 1, 2, 4 or 8 falls to the next lower one: 3 acts as 2 (400 / 2 = 200),
    // 16 acts as 8 (400 / 8 = 50), and 0 acts as 1.
    struct { unsigned scale; int width; } cases[] = {{0, 400}, {1, 400}, {2, 200}, {3, 200}, {4, 100}, {8, 50}, {16, 50}};
    for (auto c : cases) {
        d->setScale(c.scale);
        EXPECT_EQ(d->getWidth(), c.width) << c.scale;
    }
    d->setScale(1);
    settings_setFlipped(1);
    // The user's setting turns both axes and the game's own x flip is combined with it, so the two
    // cancel on x and only y stays flipped.
    d->setFlipped(1, 0);
    EXPECT_EQ(screenFlip, 2);  // x unflipped, y flipped
    settings_setFlipped(0);
    d->setFlipped(0, 0);
}

// A Lua game with main.lua as its archive, launched; its state exists.
void launchLuaGame(vxh::Runtime& rt, const std::string& source)
{
    std::string bundle = rt.addBundle("/Games/Lua.vxx", "bundleID=com.vantorix.lua\nvxxversion=30101\n");
    lht::writeFile(bundle + "/main.vxz", lht::Archive().lua("main", source).file());
    ASSERT_EQ(sim_loadGame(bundle.c_str()), 0) << system_getErrorMessage();
    ASSERT_NE(gameLuaState, nullptr);
}

int raiseFromC(lua_State*)
{
    // The formatted text holds a percent sign of its own. If it were used as a format a second
    // time on its way into Lua, "100% done" would come out changed.
    api()->system->error("100%s done", "%");
    return 0;
}

TEST_F(GameApiEntries, ErrorsRaiseIntoRunningLuaWithTheTextUnchangedAndAreLoggedOutsideIt)
{
    launchLuaGame(*rt, "x = 1");
    lua_State* L = gameLuaState;
    // Calling through lua_pcall is what makes Lua count as running: the error unwinds to this
    // call, skips the function's return and leaves its text on top of the stack.
    lua_pushcfunction(L, raiseFromC);
    ASSERT_NE(lua_pcall(L, 0, 0, 0), LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), "100% done");
    lua_pop(L, 1);

    rt->log().clear();
    api()->system->error("plain %d", 5);
    EXPECT_TRUE(rt->log().contains(4, "plain 5"));
    EXPECT_EQ(rt->log().errorHookCalls(), 1);
    // A null format is ignored altogether: the hook count stays at the 1 left by the call before.
    api()->system->error(nullptr);
    EXPECT_EQ(rt->log().errorHookCalls(), 1);
}

// From a C game's update or event handler no Lua code runs, so nothing
// would catch a raised error: it goes the error path's way instead.
TEST_F(GameApiEntries, LuaEntriesThatRaiseReportTheErrorWhenNoLuaCodeRuns)
{
    // Level 0 keeps Lua from putting the chunk name and line in front of the message.
    launchLuaGame(*rt, "function boom() error('boom here', 0) end");
    ASSERT_EQ(rt->runFrames(1), 1) << system_getErrorMessage();  // the main chunk runs
    lua_State* L = gameLuaState;
    const VXApiLua* lua = api()->lua;
    // Each call returns true when the entry came back with its failure value, 0 or null, instead
    // of unwinding. The text is a part of the message that must appear in the log.
    struct Case {
        const char* name;
        bool (*call)(const VXApiLua*);
        const char* text;
    } cases[] = {
        {"callFunctionRaising", [](const VXApiLua* l) { return l->callFunctionRaising("boom", 0) == 0; }, "boom here"},
        {"getBitmap", [](const VXApiLua* l) { return l->getBitmap(1) == nullptr; }, "image"},
        {"getSprite", [](const VXApiLua* l) { return l->getSprite(1) == nullptr; }, "sprite"},
    };
    for (const Case& c : cases) {
        lua_settop(L, 0);
        lua_pushinteger(L, 7);  // what a wrong argument looks like
        // Clearing the log also restarts the hook count, which is why exactly one call is expected
        // in each round.
        rt->log().clear();
        EXPECT_TRUE(c.call(lua)) << c.name;
        bool reported = false;
        for (const vxh::LogLine& l : rt->log().lines()) reported |= l.level == 4 && l.text.find(c.text) != std::string::npos;
        EXPECT_TRUE(reported) << c.name;

        EXPECT_EQ(rt->log().errorHookCalls(), 1) << c.name;
        EXPECT_EQ(lua_gettop(L), 1) << c.name << ": the stack is left as it was";
    }
    lua_settop(L, 0);

    // Inside running Lua the error still unwinds to the script's protected call.
    ASSERT_EQ(lua->addFunction(
                  [](lua_State*) {
                      api()->lua->callFunctionRaising("boom", 0);
                      return 0;
                  },
                  "probe.raise", nullptr),
              1);
    EXPECT_NE(luaL_dostring(L, "probe.raise()"), LUA_OK);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("boom here"), std::string::npos) << lua_tostring(L, -1);
    lua_settop(L, 0);
}

std::vector<std::string> serverTimes;
void firstTime(const char*, const char* error) { serverTimes.push_back(std::string("first ") + (error ? error : "")); }
void secondTime(const char*, const char* error) { serverTimes.push_back(std::string("second ") + (error ? error : "")); }

TEST_F(GameApiEntries, ServerTimeAnswersGoToTheLatestCallbackOnTheGameThread)
{
    // Both requests are made before the queue runs, so the second callback has replaced the first
    // by the time answers are delivered. Two answers still arrive, both at the second. Only the
    // start of each entry is compared, so the test holds whether or not the request itself failed.
    serverTimes.clear();
    api()->system->getServerTime(firstTime);
    api()->system->getServerTime(secondTime);
    EXPECT_TRUE(serverTimes.empty());  // nothing before the queue runs
    system_runQueuedCallbacks();
    ASSERT_EQ(serverTimes.size(), 2u);
    EXPECT_EQ(serverTimes[0].rfind("second", 0), 0u);
    EXPECT_EQ(serverTimes[1].rfind("second", 0), 0u);
}

void* finishedUserdata = (void*)1;
void onFinish(SoundSource*, void* userdata) { finishedUserdata = userdata; }

TEST_F(GameApiEntries, SoundShimsFollowTheGamesSDKVersion)
{
    const VXApiSound* snd = api()->sound;
    int marker = 0;
    // Each loop in this test takes the versions on both sides of a rule's boundary. Here, games
    // before 20400 get a null userdata in the finish callback and later ones get the pointer they
    // registered.
    for (uint32_t version : {20300u, 20400u}) {
        vx_gameSDKVersion = version;
        FilePlayer* p = snd->fileplayer->newPlayer();
        snd->fileplayer->setFinishCallback(p, onFinish, &marker);
        // The value 1 is neither null nor the marker's address, so a callback that never ran can't
        // pass for either expected result.
        finishedUserdata = (void*)1;
        p->source.finish(&p->source, p->source.finishUserdata);  // as the engine does when playback ends
        system_runQueuedCallbacks();
        EXPECT_EQ(finishedUserdata, version >= 20400 ? (void*)&marker : nullptr) << version;
        EXPECT_EQ(snd->fileplayer->getLength(p), -1.0f);  // no file opened
        snd->fileplayer->freePlayer(p);
    }
    for (uint32_t version : {11199u, 11200u}) {
        vx_gameSDKVersion = version;
        SoundChannel* c = snd->channel->newChannel();
        // Being able to remove the channel straight after creating it shows that newChannel had
        // already added it to the engine, which it does from 11200 on.
        EXPECT_EQ(SoundLib_removeChannel(c) != 0, version >= 11200) << version;
        snd->channel->freeChannel(c);
    }
    for (uint32_t version : {20500u, 20501u}) {
        vx_gameSDKVersion = version;
        uint8_t* data = (uint8_t*)vx_malloc(64);
        // The last argument asks the sample to take over the data, but that is honoured only from
        // 20501 on. Bit 8 of the word tells who owns it: below that version the test must free the
        // buffer itself, and above it a second free would hit memory that freeSample has already
        // released.
        AudioSample* s = snd->sample->newSampleFromData(data, kFormat16bitMono, 44100, 64, 1);
        bool owns = (s->word >> 8) & 1;
        EXPECT_EQ(owns, version >= 20501) << version;
        snd->sample->freeSample(s);
        if (!owns) vx_free(data);
    }
    SoundSequence* seq = snd->sequence->newSequence();
    snd->sequence->setTempo(seq, 7.5f);
    // 7.5 becomes 8, so the entry rounds where a plain cast to int would give 7.
    EXPECT_EQ(snd->sequence->getTempoRounded(seq), 8);
    snd->sequence->freeSequence(seq);
}

TEST_F(GameApiEntries, SamplesLoadFromCompiledAudioIntoNewOrExistingRecords)
{
    // The file is a 12-byte tag, then a 32-bit word stored low byte first with the format in its
    // top byte and the rate below, then the samples. 4410 bytes at 2 bytes a sample are 2205
    // samples, and 2205 / 22050 = 0.1 s.
    std::string audio = "Vantorix AUD";
    uint32_t word = (2u << 24) | 22050u;  // 16-bit mono at 22,050 Hz
    for (int i = 0; i < 4; ++i) audio.push_back((char)(word >> (8 * i)));
    audio += std::string(4410, '\x01');     // 0.1 s
    lht::writeFile(rt->diskRoot() + "/Games/Test.vxx/beep.vxa", audio);
    const VXApiSample* sample = api()->sound->sample;
    AudioSample* loaded = sample->load("beep");
    ASSERT_NE(loaded, nullptr);
    EXPECT_NEAR(sample->getLength(loaded), 0.1f, 1e-4);
    sample->freeSample(loaded);
    // 8192 bytes have room for the 4410 of the file, while the 100-byte buffer further down does
    // not.
    AudioSample* room = sample->newSampleBuffer(8192);
    EXPECT_EQ(sample->loadIntoSample(room, "beep"), 1);
    EXPECT_NEAR(sample->getLength(room), 0.1f, 1e-4);
    sample->freeSample(room);
    AudioSample* small = sample->newSampleBuffer(100);
    EXPECT_EQ(sample->loadIntoSample(small, "beep"), 0);  // too small: refused, nothing written past it
    EXPECT_EQ(sample->load("nothing"), nullptr);
    sample->freeSample(small);
}

int claimed;
// Fills the whole block, and the right side too when there is one, but returns whatever count the
// test has put in the userdata. This separates what was rendered from what is claimed.
int greedyRender(void* userdata, int32_t* left, int32_t* right, int frames, uint32_t, int32_t)
{
    for (int i = 0; i < frames; ++i) left[i] = right ? (right[i] = 1 << 20) : 1 << 20;
    return *(int*)userdata;
}

TEST_F(GameApiEntries, AGeneratorNeverMixesMoreThanTheBlockWhateverItClaims)
{
    const VXApiSynth* synth = api()->sound->synth;
    VXSynth* s = synth->newSynth();
    synth->setGenerator(s, 0, greedyRender, nullptr, nullptr, nullptr, nullptr, &claimed);
    VXSynthGenerator* gen = &s->generator;
    const int32_t gain = 1 << 28;  // 1.0 in 4.28
    // Frames in the block, frames claimed, frames that must be mixed: 1000 claimed of 256 is cut
    // to 256, 40 of 100 is taken as it is, and -3 counts as none.
    struct { int frames, claims, mixed; } cases[] = {{256, 1000, 256}, {64, 65, 64}, {100, 40, 40}, {16, -3, 0}};
    for (auto c : cases) {
        claimed = c.claims;
        std::vector<int32_t> accumulator((size_t)c.frames, 0);  // exactly the block: ASan sees any overrun
        int r = gen->render(gen, accumulator.data(), nullptr, c.frames, 0, 0, gain, gain, gain, gain);
        EXPECT_EQ(r, c.mixed) << c.frames << " " << c.claims;
        int touched = 0;
        // Every rendered sample is non-zero and the gain is 1.0, so the non-zero entries are
        // exactly the frames that were mixed.
        for (int32_t v : accumulator) touched += v != 0;
        EXPECT_EQ(touched, c.mixed);  // the rest of the block is left as it was
    }
    synth->freeSynth(s);
}

TEST_F(GameApiEntries, ASignalValueTakesTheChangeFrameAndPreviousValueFromTheGamesRecord)
{
    // The signal keeps reading this record through the pointer it was created with, as the second
    // block shows, so the record has to outlive the signal. Frame 100 lies inside the 256-frame
    // block: the value is 0.25 before it and 0.75 from there on.
    struct {
        float value;
        int32_t changeFrame;
        float previousValue;
    } record = {0.75f, 100, 0.25f};
    VXSynthSignal* s = api()->sound->signal->newSignalValue(&record);
    ASSERT_NE(s, nullptr);
    VXSynthSignal_step(s, 256);
    VXSynthSignal_endBuffer();
    EXPECT_EQ(s->value, 0.75f);
    EXPECT_EQ(s->changeFrame, 100);
    EXPECT_EQ(s->previousValue, 0.25f);
    record = {0.5f, -1, 0.75f};  // the next block: one value throughout
    VXSynthSignal_step(s, 256);
    VXSynthSignal_endBuffer();
    EXPECT_EQ(s->value, 0.5f);
    EXPECT_EQ(s->changeFrame, -1);
    api()->sound->signal->freeSignal(s);
}

TEST_F(GameApiEntries, TheNotificationStackRefusesAPushWhenFull)
{
    // The stack is shared by the whole process, so it is emptied before and after the test. A pop
    // answers -1 when nothing is left.
    while (vx_popNotification() != -1) {}
    EXPECT_EQ(vx_pushNotification(5), 1);
    EXPECT_EQ(vx_pushNotification(7), 1);
    EXPECT_EQ(vx_popNotification(), 7);
    EXPECT_EQ(vx_popNotification(), 5);
    EXPECT_EQ(vx_popNotification(), -1);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(vx_pushNotification(i), 1);
    // With 128 entries held, the next push is refused with 0, and the top is still the last one
    // accepted, 127.
    EXPECT_EQ(vx_pushNotification(999), 0);
    EXPECT_EQ(vx_popNotification(), 127);
    while (vx_popNotification() != -1) {}
}

int probeArgs(lua_State*)
{
    const VXApiLua* lua = api()->lua;
    // Starting from "unset" shows whether the entry wrote the class name at all, and a null it may
    // write is turned into text for the script.
    const char* cls = "unset";
    lua->pushInt(lua->getArgType(1, nullptr));
    lua->pushInt(lua->getArgType(2, nullptr));
    lua->pushInt(lua->getArgType(3, &cls));
    lua->pushString(cls ? cls : "null");
    lua->pushInt(lua->argIsNil(lua->getArgCount() + 1));
    // Must match the number of values pushed above, since Lua takes that many from the top of the
    // stack as results.
    return 5;
}

TEST_F(GameApiEntries, TheLuaTableReadsArgumentsAndBindsObjects)
{
    const VXApiLua* lua = api()->lua;
    // The fixture's runtime goes first so that the bare one is alone. With no game loaded there is
    // no Lua state, and the entries must answer with an error text or 0 instead of using one.
    rt.reset();
    {
        vxh::Runtime bare({.loadGame = false});
        const char* error = nullptr;
        EXPECT_EQ(lua->callFunction("print", 0, &error), 0);
        EXPECT_STREQ(error, "Lua environment not initialized");
        EXPECT_EQ(lua->getArgCount(), 0);
    }
    rt = std::make_unique<vxh::Runtime>(vxh::RuntimeOptions{.loadGame = false});
    launchLuaGame(*rt, "x = 1");
    lua_State* L = gameLuaState;
    const char* error = nullptr;
    ASSERT_EQ(lua->addFunction(probeArgs, "probe.args", &error), 1) << error;
    ASSERT_EQ(luaL_dostring(L, "return probe.args(3, 3.5, vantorix.graphics.sprite.new()._sprite)"), LUA_OK)
        << lua_tostring(L, -1);
    // The five results are read from the top down, so -5 is the type of the first argument: 2 for
    // the integer, 3 for the float, 8 for the sprite object. The last is 0 because an argument
    // that was not passed doesn't count as nil.
    EXPECT_EQ(lua_tointeger(L, -5), 2);
    EXPECT_EQ(lua_tointeger(L, -4), 3);
    EXPECT_EQ(lua_tointeger(L, -3), 8);
    EXPECT_NE(std::string(lua_tostring(L, -2)), "null");
    EXPECT_EQ(lua_tointeger(L, -1), 0);
    lua_settop(L, 0);

    EXPECT_EQ(lua->registerClass("cgame.empty", nullptr, nullptr, 0, &error), 1) << error;
    static int thing;
    LuaProxyObject* a = lua->pushObject(&thing, "cgame.empty", 0);
    // Pushing the same pointer again must give the existing proxy and the same userdata, so that a
    // script sees one object and not two.
    LuaProxyObject* b = lua->pushObject(&thing, "cgame.empty", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(lua_touserdata(L, -1), lua_touserdata(L, -2));
    lua_settop(L, 0);
}

LCDRect drawnBounds, drawnRect;
void recordDraw(VUVEdadov*, LCDRect bounds, LCDRect rect)
{
    drawnBounds = bounds;
    drawnRect = rect;
}

TEST_F(GameApiEntries, ADrawFunctionGetsTheRedrawnRectInDrawingCoordinates)
{
    const VXApiSprite* sp = api()->sprite;
    VUVEdadov* s = sp->newSprite();
    sp->setSize(s, 50, 40);
    sp->moveTo(s, 45, 40);
    sp->setDrawFunction(s, recordDraw);
    LCDFrame* frame = gfx_getScreenFrame();
    // The screen frame is shared, so its draw offset is saved here and put back once the sprite is
    // drawn.
    int32_t ox = frame->drawOffsetX, oy = frame->drawOffsetY;
    frame->drawOffsetX = 10;
    frame->drawOffsetY = 5;
    VUVEdadov_draw(s, frame, LCDIntRect{20, 60, 30, 50});
    frame->drawOffsetX = ox;
    frame->drawOffsetY = oy;
    // The redrawn area spans 20 to 60 across and 30 to 50 down. The offset is added to its corner,
    // 20 + 10 = 30 and 30 + 5 = 35, and its size stays 40 by 20. The bounds keep the sprite's full
    // width of 50.
    EXPECT_EQ(drawnRect.x, 30);
    EXPECT_EQ(drawnRect.y, 35);
    EXPECT_EQ(drawnRect.width, 40);
    EXPECT_EQ(drawnRect.height, 20);
    EXPECT_EQ(drawnBounds.width, 50);
    sp->freeSprite(s);
}

TEST_F(GameApiEntries, SpriteQueriesHandOutSnapshotsTheGameOwns)
{
    const VXApiSprite* sp = api()->sprite;
    int count = -1;
    EXPECT_EQ(sp->querySpritesAtPoint(5, 5, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sp->querySpritesInRect(0, 0, 400, 240, nullptr), nullptr);  // a null count is never written

    VUVEdadov* s[6];
    for (int i = 0; i < 6; ++i) {
        s[i] = sp->newSprite();
        sp->setSize(s[i], 10, 10);
        sp->setCollideRect(s[i], LCDRect{0, 0, 10, 10});
        // The sprites are 10 wide and stand at x 20 and 25, 120 and 125, 220 and 225: each
        // overlaps its partner by 5 and is far from the other pairs. The result lists two entries
        // a pair, hence a count of 6, in an array the caller frees.
        sp->moveTo(s[i], 20.0f + (float)(i / 2) * 100 + (float)(i % 2) * 5, 50);  // three overlapping pairs
        sp->addSprite(s[i]);
    }
    VUVEdadov** pairs = sp->allOverlappingSprites(&count);
    EXPECT_EQ(count, 6);
    api()->system->realloc(pairs, 0);

    float x = 0, y = 0;
    GameCollisionInfo* hits = sp->checkCollisions(s[0], 30, 50, &x, &y, &count);
    // Overwrites the position the check reported with the sprite's actual one, which must still be
    // the 20 it was placed at.
    sp->getPosition(s[0], &x, &y);
    EXPECT_EQ(x, 20);  // checking leaves the sprite where it was
    api()->system->realloc(hits, 0);
    hits = sp->moveWithCollisions(s[0], 30, 50, &x, &y, &count);
    float mx = 0, my = 0;
    sp->getPosition(s[0], &mx, &my);
    EXPECT_EQ(mx, x);  // moving goes where it reports
    api()->system->realloc(hits, 0);
    rt->log().clear();
    sp->clearStencil(s[1]);  // none set: nothing to report
    EXPECT_TRUE(rt->log().lines().empty());
    for (VUVEdadov* one : s) sp->freeSprite(one);
}

}  // namespace
