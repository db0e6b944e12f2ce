// The runtime started headless through the harness: frames, input, pause,
// game loads and switches, display rows and options.
#include "foundation/allocator.h"
#include "foundation/buttons.h"
#include "foundation/platform.h"
#include "sim/sim.h"
#include "graphics/LCDFrame.h"
#include "harness/runtime_harness.h"
#include "system/system.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Both callbacks write into this. Each update appends one entry to pushedPerFrame, so its index is
// the number of the frame counted from 0.
struct Recorder {
    std::vector<std::pair<int, uint32_t>> events;
    std::vector<uint32_t> pushedPerFrame;
    int updates = 0;
    // When set, recordUpdate posts this text as the system error and returns 0, which makes the
    // frame fail.
    const char* failWith = nullptr;
};

// The event handler takes no user-data pointer, so the current recorder is reached through this
// global. Events that come while it is null are dropped.
Recorder* eventRecorder = nullptr;

int recordEvent(struct GameAPI*, int event, uint32_t arg)
{
    if (eventRecorder) eventRecorder->events.push_back({event, arg});
    return 0;
}

int recordUpdate(void* ud)
{
    Recorder* r = (Recorder*)ud;
    ++r->updates;
    uint32_t pushed;
    vx_getButtonState(nullptr, &pushed, nullptr);
    r->pushedPerFrame.push_back(pushed);
    if (r->failWith) {
        // The message has to be set before the 0 is returned, because the failing sim_update logs
        // it.
        system_setErrorMessage("%s", r->failWith);
        return 0;
    }
    return 1;
}

// The runtime is a local of each test, so it is destroyed before TearDown runs. A test that needs
// the recorder must call install after building its runtime.
class SimRuntime : public ::testing::Test {
protected:
    void install(vxh::Runtime&)
    {
        eventRecorder = &rec;
        system_setEventHandler(recordEvent);
        system_setUpdateCallback(recordUpdate, &rec);
    }
    void TearDown() override
    {
        // The handler, the global and the callback's user data all lead to rec, which dies with
        // the fixture. Left in place, they would let a later test write into a destroyed object.
        system_setEventHandler(nullptr);
        eventRecorder = nullptr;
        system_setUpdateCallback(nullptr, nullptr);
    }
    Recorder rec;
};

TEST_F(SimRuntime, RunsFramesAndCopiesRows)
{
    vxh::Runtime rt;
    install(rt);
    EXPECT_EQ(rt.runFrames(3), 3);
    EXPECT_EQ(rec.updates, 3);
    EXPECT_EQ(system_frameNumber, 3);
    // With true every row is copied, dirty or not, hence the full height of 240.
    EXPECT_EQ(rt.copyRows(true), 240);

    LCDFrame* frame = LCD_getFrame();
    LCD_clear(frame, kColorBlack);  // a launch leaves the screen cleared to white
    // Copying everything commits the clear, so the rectangle that follows is the only dirty area.
    rt.copyRows(true);
    // Covers x 10 to 17 and y 20 to 21. The pixel checks take two opposite corners inside and the
    // first column and row outside.
    LCD_fillRect(frame, 10, 20, 8, 2, kColorWhite);
    EXPECT_EQ(rt.copyRows(false), 2) << "only the dirty rows";
    EXPECT_EQ(rt.pixel(10, 20), 1);
    EXPECT_EQ(rt.pixel(17, 21), 1);
    EXPECT_EQ(rt.pixel(18, 20), 0);
    EXPECT_EQ(rt.pixel(10, 22), 0);
    EXPECT_EQ(rt.copyRows(false), 0) << "committed: nothing dirty";
    // 400 pixels fill bytes 0 to 49 of a row, so bytes 50 and 51 are padding and must stay 0.
    for (int y = 0; y < 240; ++y) {
        EXPECT_EQ(rt.row(y)[50], 0);
        EXPECT_EQ(rt.row(y)[51], 0);
    }
    EXPECT_NE(sim_getDebugRows(), nullptr);
    EXPECT_NE(sim_getUpdateHighlightRows(), nullptr);
    EXPECT_NE(sim_getCollisionOverlayRows(), nullptr);
}

TEST_F(SimRuntime, KeysReachTheSystemOnlyWhenPrintable)
{
    vxh::Runtime rt;
    install(rt);
    // Zero, a negative code, a newline, 127 and codes from 255 up must all be dropped before they
    // reach the handler.
    for (int key : {0, 255, 300, (int)'\n', 127, -5}) sim_keyEvent(key, 1);
    EXPECT_TRUE(rec.events.empty());
    sim_keyEvent('a', 1);
    sim_keyEvent('a', 0);
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0], std::make_pair((int)kEventKeyPressed, (uint32_t)'a'));
    EXPECT_EQ(rec.events[1], std::make_pair((int)kEventKeyReleased, (uint32_t)'a'));
}

TEST_F(SimRuntime, ScriptedButtonsCrankAndAccelerometer)
{
    vxh::Runtime rt;
    install(rt);
    using E = vxh::InputEvent;
    // The second field is the frame in which an entry applies, counted from 0: the press at 1
    // shows up in pushedPerFrame[1].
    std::vector<E> script = {
        {E::Button, 1, kButtonA, 1, 0, 0, 0},
        {E::Button, 2, kButtonA, 0, 0, 0, 0},
        {E::Docked, 2, 0, 0, 0, 0, 0},
        {E::Crank, 2, 0, 0, 45.5f, 0, 0},
        {E::Accelerometer, 3, 0, 0, 1.0f, 0.0f, 0.5f},
    };
    // With orientation 1 the accelerometer axes are turned: the scripted x of 1 is read back as y
    // = -1, while z keeps its 0.5.
    sim_setOrientation(1);
    platform_startAccelerometer();
    EXPECT_EQ(rt.runFrames(4, script), 4);
    ASSERT_EQ(rec.pushedPerFrame.size(), 4u);
    EXPECT_EQ(rec.pushedPerFrame[0], 0u);
    EXPECT_EQ(rec.pushedPerFrame[1], (uint32_t)kButtonA);
    EXPECT_EQ(rec.pushedPerFrame[2], 0u);
    EXPECT_FALSE(sim_isButtonPressed(kButtonA));
    EXPECT_EQ(sim_isCrankDocked(), 0);
    EXPECT_EQ(sim_getCrankAngle(), 45.5f);
    float x, y, z;
    platform_readAccelerometer(&x, &y, &z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, -1.0f);
    EXPECT_EQ(z, 0.5f);
    EXPECT_EQ(sim_isAccelerometerEnabled(), 1);
    platform_stopAccelerometer();
    sim_setCrankDocked(1);
    sim_setOrientation(0);
}

TEST_F(SimRuntime, PauseSuspendsOnceAndBlocksInput)
{
    vxh::Runtime rt;
    install(rt);
    sim_setPaused(1);
    // Pausing is a state and not a count. The second call must not suspend again, so a single
    // sim_setPaused(0) brings the count back to 0.
    sim_setPaused(1);
    EXPECT_EQ(system_getSuspendCount(), 1);
    int frameBefore = system_frameNumber;
    // A paused update still reports success but leaves the frame number alone.
    EXPECT_EQ(sim_update(), 1);
    EXPECT_EQ(system_frameNumber, frameBefore);
    sim_keyEvent('a', 1);
    sim_buttonEvent(kButtonB, 1);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_FALSE(sim_isButtonPressed(kButtonB));
    sim_setPaused(0);
    EXPECT_EQ(system_getSuspendCount(), 0);
    EXPECT_EQ(sim_update(), 1);
    EXPECT_EQ(system_frameNumber, frameBefore + 1);
}

TEST_F(SimRuntime, FailedUpdateIsLogged)
{
    vxh::Runtime rt;
    install(rt);
    rec.failWith = "bad thing";
    EXPECT_EQ(sim_update(), 0);
    EXPECT_TRUE(rt.log().contains(4, "Update error: bad thing"));
}

// The load hooks receive nothing but a path, so what they record has to live at namespace scope.
std::vector<std::string> loadHooks;
void beforeHook(const char* p) { loadHooks.push_back(std::string("before ") + p); }
void afterHook(const char* p) { loadHooks.push_back(std::string("after ") + p); }

TEST_F(SimRuntime, GameSwitchFallsBackToLauncher)
{
    vxh::Runtime rt;
    install(rt);
    loadHooks.clear();
    sim_setBeforeGameLoadCallback(beforeHook);
    sim_setAfterGameLoadCallback(afterHook);

    // The request adds the missing leading slash and changes sim_getGamePath at once, but the load
    // itself waits for the next sim_update.
    sim_requestGameSwitch("Games/X.vxx", "args");
    EXPECT_STREQ(sim_getGamePath(), "/Games/X.vxx");
    EXPECT_EQ(sim_update(), 1);
    EXPECT_STREQ(system_getGamePath(), "/System/Launcher.vxx");
    // One before and one after for the whole switch: the first names the bundle asked for, the
    // second the launcher that was loaded in its place.
    ASSERT_EQ(loadHooks.size(), 2u);
    EXPECT_EQ(loadHooks[0], "before " + rt.diskRoot() + "/Games/X.vxx");
    EXPECT_EQ(loadHooks[1], "after " + rt.diskRoot() + "/System/Launcher.vxx");
    EXPECT_TRUE(sim_isSystemGame());

    rt.addBundle("/Games/Y.vxx");
    sim_requestGameSwitch("/Games/Y.vxx", nullptr);
    sim_update();
    EXPECT_STREQ(system_getGamePath(), "/Games/Y.vxx");
    EXPECT_FALSE(sim_isSystemGame());

    // The running game again: reloaded through its mapped host path.
    loadHooks.clear();
    sim_requestGameSwitch("/Games/Y.vxx", nullptr);
    sim_update();
    EXPECT_STREQ(system_getGamePath(), "/Games/Y.vxx");
    // Asking for the running game is not skipped as a no-op, so both hooks run again.
    ASSERT_EQ(loadHooks.size(), 2u);
    EXPECT_EQ(loadHooks[0], "before " + rt.diskRoot() + "/Games/Y.vxx");
    // TearDown does not clear the load hooks, so the test has to do it.
    sim_setBeforeGameLoadCallback(nullptr);
    sim_setAfterGameLoadCallback(nullptr);
}

TEST_F(SimRuntime, BundleOutsideTheDisk)
{
    vxh::Runtime rt;
    install(rt);
    // The trailing slash must not spoil the bundle's name, which is expected to be "Thing.vxx"
    // without it.
    std::string outside = rt.temp().mkdirs("elsewhere/Thing.vxx") + "/";
    rt.temp().writeFile("elsewhere/Thing.vxx/vxxinfo", "");
    // Zero means success for sim_loadGame, the reverse of sim_update, where 1 does.
    EXPECT_EQ(sim_loadGame(outside.c_str()), 0);
    EXPECT_STREQ(sim_getGamePath(), "Thing.vxx");
    // A bundle outside the disk has no path on it, so the system sees the game at the root "/".
    EXPECT_STREQ(system_getGamePath(), "/");
    sim_requestGameSwitch("/", nullptr);  // the same game again, through the game root
    sim_update();
    EXPECT_STREQ(system_getGamePath(), "/");
    EXPECT_NE(sim_loadGame((rt.diskRoot() + "/Games/Missing.vxx").c_str()), 0);
    EXPECT_STREQ(system_getErrorMessage(), "File not found.");
}

TEST_F(SimRuntime, BrokenGameLibraryFailsTheNextFrame)
{
    vxh::Runtime rt;
    std::string bundle = rt.addBundle("/Games/Lib.vxx");
    std::string lib = rt.temp().writeFile("Disk/Games/Lib.vxx/vxex.so", "not a library");
    // Drops what the start of the runtime logged, so that the checks see this load alone.
    rt.log().clear();
    // The load reports success even though the library cannot be opened. The failure comes out as
    // the 0 from the next sim_update.
    EXPECT_EQ(sim_loadGame(bundle.c_str()), 0);
    EXPECT_TRUE(rt.log().contains(0, "Loading C API Library: " + lib));
    bool sawDlopen = false;
    // Compares the start of the line only, since the text that follows comes from the dynamic
    // loader and differs between systems.
    for (const vxh::LogLine& l : rt.log().lines())
        if (l.text.rfind("dlopen(" + lib + ") failed: ", 0) == 0) sawDlopen = true;
    EXPECT_TRUE(sawDlopen);
    EXPECT_EQ(sim_update(), 0);
}

TEST_F(SimRuntime, DebugBitmapForCGames)
{
    vxh::Runtime rt;
    LCDBitmap* b = platform_getDebugBitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 400);
    EXPECT_EQ(b->height, 240);
    // 400 pixels need 50 bytes, and the row is padded to 52, the next multiple of four.
    EXPECT_EQ(b->rowbytes, 52);
}

TEST_F(SimRuntime, DisplayOptionsAndColours)
{
    vxh::Runtime rt;
    EXPECT_EQ(sim_getDebugDrawColor(), 0x7f0000ffu);
    EXPECT_EQ(sim_getUpdateHighlightColor(), 0x880088ffu);
    EXPECT_EQ(sim_getCollisionOverlayColor(), 0x88ef1bfbu);
    // The arguments are packed from the lowest byte up: 0 gives 00, 1 gives FF, 0.5 gives 127 or
    // 7F, and 2 gives 510 or 0x1FE, of which FE remains.
    sim_setDebugDrawColor(0.0f, 1.0f, 0.5f, 2.0f);
    EXPECT_EQ(sim_getDebugDrawColor(), 0xFE7FFF00u) << "510 keeps its low 8 bits";
    sim_loadGame((rt.diskRoot() + "/Games/Test.vxx").c_str());
    EXPECT_EQ(sim_getDebugDrawColor(), 0x7f0000ffu) << "reset at every load";

    EXPECT_EQ(sim_getDebugOverlayEnabled(), 1);
    EXPECT_EQ(sim_getHighlightScreenUpdates(), 0);
    EXPECT_EQ(sim_getShowSpriteCollisions(), 0);
    EXPECT_EQ(sim_getSimulateDeviceAppearance(), 1);

    int w, h;
    // Four forward turns wrap round to 0, and one turn back from 0 lands on 3, where width and
    // height are swapped.
    for (int i = 0; i < 4; ++i) sim_rotate(1);
    EXPECT_EQ(sim_getOrientation(), 0);
    sim_rotate(0);
    EXPECT_EQ(sim_getOrientation(), 3);
    sim_getScreenSize(&w, &h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 400);
    // An orientation above 3 wraps too: 7 and one more turn make 8, which is 0 modulo 4.
    sim_setOrientation(7);
    sim_rotate(1);
    EXPECT_EQ(sim_getOrientation(), 0);
    sim_getScreenSize(&w, &h);
    EXPECT_EQ(w, 400);

    LCDFrame_setScale(LCD_getFrame(), 1);
    LCDFrame_setOffset(LCD_getFrame(), -3, 5);
    LCDFrame_setInverted(LCD_getFrame(), 1);
    LCDFrame* debug = sim_prepareDebugFrame();
    EXPECT_EQ(LCDFrame_scaleShift(debug), 1);
    EXPECT_EQ(LCDFrame_offsetX(debug), -3);
    EXPECT_EQ(LCDFrame_offsetY(debug), 5);
    EXPECT_EQ(LCDFrame_isInverted(debug), 0) << "inversion is not copied";
    EXPECT_EQ(sim_getDisplayScale(), 1);
    int ox, oy;
    sim_getDisplayOffset(&ox, &oy);
    EXPECT_EQ(ox, -3);
    EXPECT_EQ(oy, 5);
    // These settings were made on the frame that LCD_getFrame hands out, not on a copy, so they
    // are cleared again.
    LCDFrame_clearDisplaySettings(LCD_getFrame());
}

TEST(SimInput, ButtonLetters)
{
    // The last entry is 0x141: only the low eight bits count, and 0x41 is 'A'.
    struct Case { int letter; uint32_t mask; } cases[] = {
        {'A', 32}, {'B', 16}, {'D', 8}, {'L', 1}, {'M', 64}, {'R', 2}, {'U', 4}, {0x100 + 'A', 32}};
    for (const Case& c : cases) {
        uint32_t m = 0;
        EXPECT_EQ(sim_buttonForLetter(c.letter, &m), 1);
        EXPECT_EQ(m, c.mask);
    }
    // A value no lookup gives, so it shows that a rejected letter leaves the output unwritten.
    // Lower case is rejected too.
    uint32_t m = 99;
    EXPECT_EQ(sim_buttonForLetter('a', &m), 0);
    EXPECT_EQ(sim_buttonForLetter('X', &m), 0);
    EXPECT_EQ(m, 99u);
}

TEST(SimHeap, RuntimeOnTheGameHeap)
{
    vxh::RuntimeOptions options;
    options.heapSize = 1 << 20;
    vxh::Runtime rt(options);
    void* p = vx_malloc(1000);
    char* base = (char*)vx_heapGetBase();
    // The block must start inside the 1 MiB heap, whose end is exclusive. That shows vx_malloc
    // draws from it and not from the host's allocator.
    EXPECT_TRUE((char*)p >= base && (char*)p < base + (1 << 20));
    int64_t inUse = 0;
    vx_getHeapStats(&inUse, nullptr);
    EXPECT_GE(inUse, 1000);
    EXPECT_EQ(rt.runFrames(2), 2);
    vx_free(p);
}

}  // namespace
