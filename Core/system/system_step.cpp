// The per-frame system step: lock screen, crank and power sounds, system
// menu and frame override, frame bookkeeping, the deferred callbacks, the
// game's update (C callback or the Lua update) and garbage collection in the
// frame's spare time; also the runtime's error text, the refresh rate and
// the measured frame rate. Game thread only.
#include "system/system.h"
#include "system/system_internal.h"
#include "system/system_services.h"
#include "foundation/allocator.h"
#include "foundation/buttons.h"
#include "foundation/platform.h"
#include "graphics/LCDFrame.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"

#include "lauxlib.h"
#include "lua.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Runs one frame at a time through system_update, where each stage may end the frame early: lock
// screen, menu, frame override, queued callbacks, then the game's update. An update that returns 1
// is followed by a garbage collection step sized from the time left in the frame. A recorded error
// text stops the game's update from running until it is cleared. For Lua games system_luaUpdate is
// the update callback; it delivers input, honours waits, and resumes or calls the script. The
// frame statistics are written atomically because a sampler thread reads them.
int system_frameNumber = 0;
float system_frameStartTime = 0.0f;
float system_lastUpdateDuration = 0.0f;
float system_lastGCDuration = 0.0f;
int system_isCollecting = 0;

namespace {

// Host memory: the text must outlive the game heap's reset and be
// recordable when a game ran the heap full.
char* errorText = nullptr;
char* loadYieldMessage = nullptr;

VXCallbackFunction updateCallback = nullptr;
void* updateUserdata = nullptr;
VXFrameOverride frameOverride = nullptr;

// -1 means no earlier state is known; 0 and above are states seen by a previous frame.
int previousPower = -1;
int previousDocked = -1;
float crankAngle = 0.0f;
float previousCrankAngle = 0.0f;
int crankFlipped = 0;

int collectGarbage = 1;
int minimumGCTime = 1;  // ms
float gcScaleLow = 0.0f, gcScaleHigh = 1.0f;
uint32_t gcDeadline = 0;

float refreshRate = 30.0f;

enum { kFrameSlots = 30 };
// A ring of the last 30 frame durations; frameTimeSum is kept equal to the sum of its slots, so
// the average needs no loop.
uint32_t frameTimes[kFrameSlots];
uint32_t frameTimeSum = 0;
uint32_t previousFrameClock = 0;
int frameTimeIndex = 0;

// Goes up on each set and each clear, so a reader can notice a new error even when its text is the
// same as before.
uint32_t errorSerial = 0;

// Takes ownership of text, which must come from malloc or be null. Pointers handed out earlier by
// system_getErrorMessage are dangling after this.
void setErrorText(char* text)
{
    free(errorText);
    errorText = text;
    errorSerial++;
}

// The signed difference keeps the test right when the millisecond counter wraps: with a deadline
// of 5 and a clock of 0xFFFFFFFE the difference is -7, still before the deadline.
int beforeDeadline(void) { return (int32_t)(platform_getCurrentTimeMilliseconds() - gcDeadline) < 0; }

int popLuaContexts(lua_State* L) { return gfx_popAllLuaContexts(L); }

// The text of the error value at 1, through its __tostring.
int describeError(lua_State* L)
{
    luaL_tolstring(L, 1, nullptr);
    return 1;
}

}  // namespace

extern "C" {

// Written at program start, before any other thread runs, then only read.
SystemSimHooks system_simHooks = {};

void system_setSimHooks(const SystemSimHooks* hooks) { system_simHooks = hooks ? *hooks : SystemSimHooks{}; }


// ---- errors ----

const char* system_getErrorMessage(void) { return errorText; }

uint32_t system_getErrorSerial(void) { return errorSerial; }

// The new text is formatted before the old one is freed, so the arguments may point into the
// current message. A null fmt clears the error.
void system_setErrorMessage(const char* fmt, ...)
{
    if (fmt == nullptr) {
        setErrorText(nullptr);
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    char* text = nullptr;
    if (vasprintf(&text, fmt, ap) < 0) text = nullptr;
    va_end(ap);
    setErrorText(text);
}

void system_clearErrorMessage(void) { setErrorText(nullptr); }

// Reads the error value at the top of the game's stack and leaves it there. With no state or an
// empty stack it clears the error and returns null.
const char* system_captureLuaError(void)
{
    lua_State* L = gameLuaState;
    if (L == nullptr || lua_gettop(L) == 0) {
        setErrorText(nullptr);
        return errorText;
    }
    const char* message = lua_tostring(L, -1);
    if (message != nullptr) {
        // Lua owns the string and may collect it once it leaves the stack, hence the copy.
        setErrorText(strdup(message));
        return errorText;
    }
    // Another kind of error value: its __tostring is the game's code and may
    // fail as well; then both are reported.
    lua_pushvalue(L, -1);
    // The function has to lie below its argument for the call, so it is moved under the copied
    // value. Afterwards the result is at -1 and the original error value at -2, which is why the
    // failure text takes its type name from -2.
    lua_pushcfunction(L, describeError);
    lua_insert(L, -2);
    lua_watchdogEnter("the error value's __tostring");
    int status = lua_pcall(L, 1, 1, 0);
    lua_watchdogLeave();
    if (status == LUA_OK) {
        system_setErrorMessage("%s", lua_tostring(L, -1));
    } else {
        const char* why = lua_tostring(L, -1);
        system_setErrorMessage("error object is a %s value (its __tostring failed: %s)", luaL_typename(L, -2),
                               why ? why : luaL_typename(L, -1));
    }
    lua_pop(L, 1);
    return errorText;
}

// Keeps its own copy. The old copy is freed first, so text must not be the pointer
// system_getLoadYieldMessage returned.
void system_setLoadYieldMessage(const char* text)
{
    free(loadYieldMessage);
    loadYieldMessage = text ? strdup(text) : nullptr;
}

const char* system_getLoadYieldMessage(void) { return loadYieldMessage; }

// ---- update callback and frame override ----

void system_setUpdateCallback(VXCallbackFunction update, void* userdata)
{
    updateCallback = update;
    updateUserdata = userdata;
}

VXCallbackFunction system_getUpdateCallback(void) { return updateCallback; }

// Returns the override it replaces, so a caller can put that one back later.
VXFrameOverride system_setFrameOverride(VXFrameOverride override)
{
    VXFrameOverride previous = frameOverride;
    frameOverride = override;
    return previous;
}

// Puts the per-game frame state back to its defaults. The error text, the refresh rate and the
// crank state are not touched.
void system_resetFrameState(void)
{
    frameOverride = nullptr;
    updateCallback = nullptr;
    updateUserdata = nullptr;
    collectGarbage = 1;
    __atomic_store_n(&system_frameNumber, 0, __ATOMIC_RELAXED);  // the sampler reads the frame statistics
    free(loadYieldMessage);
    loadYieldMessage = nullptr;
}

// ---- the step ----

int system_update(void)
{
    LCDFrame* frame = LCD_getFrame();
    LCDFrame_clearUpdateHighlightBitmap(frame);
    LCDFrame_clearCollisionOverlayBitmap(frame);

    // A locked frame ends before the power and dock states are sampled, so a change made while
    // locked is heard on the first unlocked frame.
    if (system_isDeviceLocked()) {
        clockFace_draw();
        return 1;
    }

    uint32_t frameStart = platform_getCurrentTimeMilliseconds();
    lua_State* L = gameLuaState;
    // Drops what the last frame left on the stack. A suspended update is spared, since its stack
    // must survive until it is resumed.
    if (L != nullptr && !lua_isUpdateSuspended(L)) lua_settop(L, 0);

    // The -1 of the first frame keeps it silent whatever the states are.
    int power = platform_getPowerFlags() & 6;
    if (power != 0 && previousPower == 0) loadSoundData(22);
    else if (power == 0 && previousPower > 0) loadSoundData(23);
    previousPower = power;
    int docked = platform_isCrankDocked() ? 1 : 0;
    if (docked && previousDocked == 0) loadSoundData(21);
    else if (!docked && previousDocked > 0) loadSoundData(20);
    previousDocked = docked;

    // Both angles move on once per unlocked frame, before the menu can end it, so
    // system_getCrankChange spans exactly one such step.
    previousCrankAngle = crankAngle;
    float a = platform_getCrankAngle();
    // Mirrors the angle and keeps it below 360: 0 becomes 180, 90 stays 90, 200 becomes 340.
    if (crankFlipped) a = a <= 180.0f ? 180.0f - a : 540.0f - a;
    crankAngle = a;

    // A menu or override that takes the frame returns before the frame number advances and before
    // any game code is called from here.
    if (systemMenu_step() != 0) return errorText == nullptr ? 1 : 0;
    if (frameOverride != nullptr && frameOverride() != 0) return errorText == nullptr ? 1 : 0;

    system_frameStartTime = platform_getElapsedTime();
    LCDFrame_clearClipRect(frame);
    gfx_setScreenFrame(frame);
    __atomic_fetch_add(&system_frameNumber, 1, __ATOMIC_RELAXED);
    platform_onFrame();

    if (system_hasCallbackQueue()) {
        if (errorText != nullptr) return 0;
        system_runQueuedCallbacks();
    }
    // Tested again because a queued callback may have recorded an error.
    if (errorText != nullptr || updateCallback == nullptr) return 0;

    bool cGame = system_getEventHandler() != nullptr;
    if (cGame) gfx_popAllContexts();
    // system_luaUpdate dispatches input itself, so only other callbacks get the button queue
    // drained here. A nonzero answer ends the step with 0, without an update.
    if (updateCallback != system_luaUpdate && vx_drainButtonQueue() != 0) return 0;
    bool native = updateCallback != system_luaUpdate;
    if (native) system_enterNativeCode();
    int result = updateCallback(updateUserdata);
    if (native) system_leaveNativeCode();
    {
        // Counted from system_frameStartTime, so the queued callbacks and the button drain are
        // included.
        float d = platform_getElapsedTime() - system_frameStartTime;
        __atomic_store(&system_lastUpdateDuration, &d, __ATOMIC_RELAXED);
    }
    if (cGame) gfx_popAllContexts();
    if (result != 1) return result;

    L = gameLuaState;
    if (L != nullptr && collectGarbage) {
        // Time left in the frame: at a rate of 30, a frame begun at 1000 ms and now at 1012 ms has
        // 1000 + 33.3 - 1012 = 21 ms. A rate of 0 leaves the budget at 0, which gives the minimum
        // collection time.
        int budget = 0;
        if (refreshRate != 0.0f)
            budget = (int)((float)frameStart + 1000.0f / refreshRate - (float)platform_getCurrentTimeMilliseconds());
        system_collectGarbage(L, budget);
    }
    return 1;
}

// Returns 1 when the frame went well, including one spent waiting, 0 after a failure, and -1 when
// resuming a suspended update gave 0. system_update collects garbage only after a 1.
int system_luaUpdate(void*)
{
    lua_State* L = gameLuaState;
    if (L == nullptr) return 0;
    int status;
    if (lua_isUpdateSuspended(L)) {
        vx_unlatchButtonEvents();
    } else {
        if (lua_isWaiting()) {
            vx_unlatchButtonEvents();
        } else {
            status = lua_dispatchInputEvents(L);
            if (status == 1) return 1;
            if (status != 0) goto failed;
        }
        if (lua_runSoundCallbackQueue(L) != 0) goto failed;
    }
    // Until the wait is over the frame counts as done, but the sound callbacks above have already
    // run.
    if (!lua_waitElapsed()) return 1;

    status = lua_resumeSuspendedUpdate(L);
    // -1 means there was nothing to resume, so the update is called afresh, with the graphics
    // contexts popped before and after it. The pops go through a protected call, so an error
    // raised there comes back as a status.
    if (status == -1) {
        lua_pcallCFunction(L, popLuaContexts);
        status = lua_callUpdate(L);
        if (status == 1) return 1;
        if (status != 0) return 0;  // already recorded
        if (lua_pcallCFunction(L, popLuaContexts) != 0) {
            system_captureLuaError();
            return 0;
        }
        lua_settop(L, 0);
        return 1;
    }
    if (status == 0) return -1;
    if (status == 1) return 1;

failed:
    system_captureLuaError();
    return 0;
}

// ---- garbage collection ----

void system_setCollectsGarbage(int flag) { collectGarbage = flag ? 1 : 0; }
void system_setMinimumGCTime(int ms) { minimumGCTime = ms; }

void system_setGCScaling(float low, float high)
{
    gcScaleLow = low;
    gcScaleHigh = high;
}

// Scales the collection time with how full the heap is. With the default scaling, a minimum of 1
// and a budget of 21 ms, a half-full heap gets 1 + 0.5 * 20 = 11 ms. A budget at or below the
// minimum, even a negative one, still gets the minimum, so collection keeps advancing in overlong
// frames.
void system_collectGarbage(lua_State* L, int budgetMs)
{
    if (L == nullptr) return;
    float start = platform_getElapsedTime();
    uint32_t now = platform_getCurrentTimeMilliseconds();
    int time = budgetMs;
    if (budgetMs <= minimumGCTime) {
        time = minimumGCTime;
    } else if (gcScaleHigh > 0.0f) {
        int64_t used = 0, size = 0;
        vx_getHeapStats(&used, &size);
        if (size > 0) {
            float u = (float)used / (float)size;
            if (u < gcScaleLow) time = minimumGCTime;
            else if (u >= gcScaleHigh) time = budgetMs;
            else
                time = minimumGCTime +
                       (int)((u - gcScaleLow) * (float)(budgetMs - minimumGCTime) / (gcScaleHigh - gcScaleLow));
        }
    }
    gcDeadline = now + (uint32_t)time;
    __atomic_store_n(&system_isCollecting, 1, __ATOMIC_RELAXED);  // read by the sampler thread
    lua_gcstepwhile(L, beforeDeadline);
    __atomic_store_n(&system_isCollecting, 0, __ATOMIC_RELAXED);
    float gcTime = platform_getElapsedTime() - start;
    __atomic_store(&system_lastGCDuration, &gcTime, __ATOMIC_RELAXED);
}

// ---- refresh rate and frame rate ----

void display_setRefreshRate(float rate)
{
    // A negative rate selects the default of 30. Zero is kept and means no frame budget for
    // garbage collection.
    if (rate < 0.0f) rate = 30.0f;
    else if (rate > 50.0f) rate = 50.0f;
    refreshRate = rate;
}

float display_getRefreshRate(void) { return refreshRate; }
void display_resetRefreshRate(void) { refreshRate = 30.0f; }

void system_recordFrameTime(void)
{
    uint32_t now = platform_getCurrentTimeMilliseconds();
    uint32_t d = now - previousFrameClock;
    // The slot being overwritten leaves the sum as the new duration enters it; unsigned arithmetic
    // keeps this right across a clock wrap.
    frameTimeSum = frameTimeSum + d - frameTimes[frameTimeIndex];
    frameTimes[frameTimeIndex] = d;
    previousFrameClock = now;
    frameTimeIndex = (frameTimeIndex + 1) % kFrameSlots;
}

float system_getFPS(void)
{
    if (frameTimeSum == 0) return 0.0f;
    // 30 slots adding up to 600 ms average 20 ms, which gives 50 frames per second.
    return 1000.0f / ((float)frameTimeSum / (float)kFrameSlots);
}

// The two characters system_drawFPS shows.
void system_formatFPS(char out[3])
{
    int rate = frameTimeSum == 0 ? 0 : (int)(system_getFPS() + 0.5f);
    // Two characters hold at most 99; a single digit gets a leading space, so 7 becomes " 7".
    if (rate >= 99) rate = 99;
    if (rate < 0) rate = 0;
    out[0] = rate < 10 ? ' ' : (char)('0' + rate / 10);
    out[1] = (char)('0' + rate % 10);
    out[2] = '\0';
}

void system_drawFPS(int x, int y)
{
    char text[3];
    system_formatFPS(text);
    LCDFrame* frame = LCD_getFrame();
    // Cancels the frame's draw offset, so the counter stays at a fixed place on the screen while a
    // game scrolls.
    x -= frame->drawOffsetX;
    y -= frame->drawOffsetY;
    LCD_fillRect(frame, x, y, 15, 12, kColorWhite);
    system_drawSmallText(frame, text, x + 1, y + 1);
}

// ---- crank as games see it ----

float system_getCrankAngle(void) { return crankAngle; }

// Takes the shorter way round: from 350 to 10 the raw difference is -340, which becomes +20. A
// docked crank reports 0.
float system_getCrankChange(void)
{
    if (platform_isCrankDocked()) return 0.0f;
    float d = crankAngle - previousCrankAngle;
    if (d > 180.0f) d -= 360.0f;
    else if (d < -180.0f) d += 360.0f;
    return d;
}

void system_setCrankFlipped(int flipped) { crankFlipped = flipped ? 1 : 0; }

// Runtime start: the first frame plays no crank or charger sound.
void system_resetDeviceSounds(void)
{
    // -1 passes neither the "== 0" nor the "> 0" test in system_update, so the next unlocked frame
    // only records the states.
    previousPower = -1;
    previousDocked = -1;
}

}  // extern "C"
