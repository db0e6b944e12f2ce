// System events of the running game: termination, device lock and unlock,
// pause and resume, the nesting count of suspensions that freezes the
// game's clocks, sound and buttons, host keys, console and host messages,
// the accelerometer and the status light. Game thread only.
#include "system/system.h"
#include "system/system_internal.h"
#include "system/system_services.h"
#include "foundation/buttons.h"
#include "foundation/platform.h"
#include "system/status_led.h"
#include "graphics/LCDFrame.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "sound/SoundLib.h"

#include "lua.h"

#include <string.h>

namespace {
// Lock, pause, key and termination events go to the game's C event handler first and then, for a
// Lua game, to the Lua function of the matching name. Locking and pausing share one suspension
// count: the step from 0 to 1 saves the clocks, pushes a sound channel and suspends the buttons,
// and the step back to 0 undoes this. A lock also keeps a copy of the display and the drawing
// state, which unlocking or an aborted lock puts back.
VXEventHandler eventHandler = nullptr;
int luaGame = 0;

int deviceLocked = 0;
int lockAborted = 0;
int suspendCount = 0;
uint32_t savedMilliseconds = 0;
float savedElapsed = 0.0f;

// The display as it was when the device locked.
LCDBitmap* savedDisplay = nullptr;
LCDFrameState savedFrameState;

void (*serialMessageCallback)(const char* text) = nullptr;
void (*hostMessageCallback)(const char* text, void* userdata) = nullptr;
void* hostMessageUserdata = nullptr;

// Nests: a lock during a pause takes the count from 1 to 2 and returns early, so the clock values
// saved by the pause are not overwritten with later ones.
void beginSuspension(void)
{
    if (suspendCount++ != 0) return;
    savedMilliseconds = platform_getCurrentTimeMilliseconds();
    savedElapsed = platform_getElapsedTime();
    SoundChannel* channel = systemSound_channel();
    SoundChannel_init(channel);
    SoundLib_pushChannel(channel);
    vx_suspendButtons();
}

// A call without a matching begin is ignored, so the count stays at 0 and the channel is not
// popped twice. From 2 one call only brings it to 1, and the clocks wait for the last one.
void endSuspension(void)
{
    if (suspendCount <= 0) return;
    if (--suspendCount != 0) return;
    SoundLib_popChannel();
    platform_setCurrentTimeMilliseconds(savedMilliseconds);
    platform_resetElapsedTime(savedElapsed);
    vx_resumeButtons();
}

// Restores the drawing state, then draws the copy into both the working frame and the display
// frame so that the two agree. Clearing the pointer marks the copy as used, so a second call does
// nothing.
void restoreSavedDisplay(void)
{
    if (savedDisplay == nullptr) return;
    LCDFrame* frame = LCD_getFrame();
    LCDFrame_restoreState(frame, &savedFrameState);
    LCD_drawBitmap(frame, savedDisplay, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
    LCD_drawBitmap(LCD_getDisplayFrame(), savedDisplay, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
    LCDBitmap_free(savedDisplay);
    savedDisplay = nullptr;
}

// Leaves the queue alone while an error message is set.
void drainQueue(void)
{
    if (system_hasCallbackQueue() && system_getErrorMessage() == nullptr) system_runQueuedCallbacks();
}

// A host key as a one-character string to the Lua input handler.
void keyToLua(const char* handler, char key)
{
    lua_State* L = gameLuaState;
    if (!luaGame || L == nullptr) return;
    int top = lua_gettop(L);
    lua_pushlstring(L, &key, 1);
    // A result above 1 is handled as a Lua error, and it is captured before the stack is cut back
    // to its old height.
    if (lua_callInputHandler(L, handler, 1) > 1) system_captureLuaError();
    lua_settop(L, top);
}
}  // namespace

extern "C" {

void system_setEventHandler(VXEventHandler handler) { eventHandler = handler; }
VXEventHandler system_getEventHandler(void) { return eventHandler; }
void system_setLuaGame(int flag) { luaGame = flag ? 1 : 0; }
int system_isLuaGame(void) { return luaGame; }

namespace {
SystemGameAPIHooks gameAPIHooks;
}

void system_setGameAPIHooks(const SystemGameAPIHooks* hooks)
{
    // The table is copied, so the caller's need not outlive the call. Null empties the hooks,
    // after which system_getGameAPI returns null.
    gameAPIHooks = hooks ? *hooks : SystemGameAPIHooks{};
}

struct GameAPI* system_getGameAPI(void)
{
    return gameAPIHooks.getGameAPI ? gameAPIHooks.getGameAPI() : nullptr;
}

void system_updateSystemAppCallbacks(void)
{
    if (gameAPIHooks.updateSystemAppCallbacks) gameAPIHooks.updateSystemAppCallbacks();
}

// Returns the handler's result, or 0 without a handler. The enter and leave calls must stay paired
// around it.
int system_sendEvent(int event, uint32_t arg)
{
    if (eventHandler == nullptr) return 0;
    system_enterNativeCode();
    int result = eventHandler(system_getGameAPI(), event, arg);
    system_leaveNativeCode();
    return result;
}

int system_sendLuaEvent(const char* name)
{
    if (!luaGame || gameLuaState == nullptr) return 0;
    return lua_callOptionalHandler(gameLuaState, name, 0);
}

int system_gameWillTerminate(void)
{
    system_sendEvent(kEventTerminate, 0);
    system_sendLuaEvent("gameWillTerminate");
    return 1;
}

// ---- device lock ----

int system_setDeviceLocked(int locked)
{
    if (locked) {
        if (deviceLocked) return 1;
        // Cleared before the events go out, so only an abort requested by this lock's own handlers
        // counts.
        lockAborted = 0;
        LCD_commitFrame();
        LCDBitmap_free(savedDisplay);
        savedDisplay = LCDFrame_copyDisplayBitmap(LCD_getDisplayFrame());
        LCDFrame* frame = LCD_getFrame();
        LCDFrame_saveState(frame, &savedFrameState);
        LCDFrame_reset(frame);
        system_sendEvent(kEventLock, 0);
        system_sendLuaEvent("deviceWillLock");
        // A handler refuses the lock by calling system_abortDeviceLock. Nothing is suspended yet
        // at this point, so putting the picture back is enough, and 0 reports the device as still
        // unlocked.
        if (lockAborted) {
            restoreSavedDisplay();
            lockAborted = 0;
            return 0;
        }
        // Queued callbacks run before the flag is set and the clocks are saved, so they still see
        // an unlocked device.
        drainQueue();
        deviceLocked = 1;
        beginSuspension();
        return 1;
    }
    if (!deviceLocked) return 0;
    // Clocks, picture and flag go back before the unlock events, so the handlers find the game's
    // own time and screen and system_isDeviceLocked returning 0.
    endSuspension();
    restoreSavedDisplay();
    deviceLocked = 0;
    system_sendEvent(kEventUnlock, 0);
    system_sendLuaEvent("deviceDidUnlock");
    system_clearStatusLightFlags(kNotificationNewGame | kNotificationCatalog);
    drainQueue();
    return 0;
}

void system_abortDeviceLock(void) { lockAborted = 1; }
int system_isDeviceLocked(void) { return deviceLocked; }

// ---- pause and suspension ----

void system_setGamePaused(int paused)
{
    if (paused) {
        // The pause events go out before the suspension and the resume events after it ends, so on
        // an outermost pause both kinds of handler run with live clocks. The events are sent on
        // every call, even when a lock keeps the count above 0.
        system_sendEvent(kEventPause, 0);
        system_sendLuaEvent("gameWillPause");
        beginSuspension();
    } else {
        endSuspension();
        system_sendEvent(kEventResume, 0);
        system_sendLuaEvent("gameWillResume");
    }
}

int system_suspend(int suspended)
{
    if (suspended) beginSuspension();
    else endSuspension();
    return suspendCount;
}

int system_getSuspendCount(void) { return suspendCount; }

// The launcher request: the count drops to 0 without its pops.
void system_clearSuspension(void) { suspendCount = 0; }

void system_resetLockState(void)
{
    deviceLocked = 0;
    lockAborted = 0;
    suspendCount = 0;
    // The copy would be lost with the flag; with the host allocator it leaked.
    LCDBitmap_free(savedDisplay);
    savedDisplay = nullptr;
    serialMessageCallback = nullptr;
}

// ---- keys and messages ----

void system_keyPressed(char key)
{
    // The cast keeps a key above 127 from being sign-extended where char is signed: 0xE9 arrives
    // as 0xE9, not as 0xFFFFFFE9.
    system_sendEvent(kEventKeyPressed, (uint8_t)key);
    keyToLua("keyPressed", key);
}

void system_keyReleased(char key)
{
    system_sendEvent(kEventKeyReleased, (uint8_t)key);
    keyToLua("keyReleased", key);
}

void system_setSerialMessageCallback(void (*callback)(const char* text)) { serialMessageCallback = callback; }

void system_serialMessageReceived(const char* text)
{
    if (text == nullptr) {
        platform_reportNullArgument("system_serialMessageReceived", "text");
        return;
    }
    // A registered callback takes the message instead of the Lua handler; the two are not both
    // called.
    if (serialMessageCallback) {
        serialMessageCallback(text);
        return;
    }
    lua_State* L = gameLuaState;
    if (!luaGame || L == nullptr) return;
    int top = lua_gettop(L);
    lua_pushstring(L, text);
    if (lua_callInputHandler(L, "serialMessageReceived", 1) > 1) system_captureLuaError();
    lua_settop(L, top);
}

void system_setHostMessageCallback(void (*callback)(const char* text, void* userdata), void* userdata)
{
    hostMessageCallback = callback;
    hostMessageUserdata = userdata;
}

int system_hasHostMessageCallback(void) { return hostMessageCallback != nullptr; }

void system_sendHostMessage(const char* text)
{
    if (hostMessageCallback) hostMessageCallback(text, hostMessageUserdata);
}

// ---- accelerometer ----

void system_startAccelerometer(void) { platform_startAccelerometer(); }
void system_stopAccelerometer(void) { platform_stopAccelerometer(); }
int system_isAccelerometerRunning(void) { return platform_isAccelerometerEnabled(); }

void system_getAccelerometer(float* x, float* y, float* z)
{
    float ax, ay, az;
    platform_readAccelerometer(&ax, &ay, &az);
    // A flipped device is turned by half a turn in the screen's plane, so x and y change sign and
    // z stays: (0.2, 0.9, 0.1) becomes (-0.2, -0.9, 0.1).
    if (settings_getFlipped()) {
        ax = -ax;
        ay = -ay;
    }
    if (x) *x = ax;
    if (y) *y = ay;
    if (z) *z = az;
}

// ---- status light ----

uint32_t system_notificationFlags = 0;

void system_setStatusLightFlags(uint32_t bits)
{
    system_notificationFlags |= bits;
    vx_updateStatusLED();
}

void system_clearStatusLightFlags(uint32_t bits)
{
    system_notificationFlags &= ~bits;
    vx_updateStatusLED();
}

}  // extern "C"
