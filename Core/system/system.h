// The system around the running game: game launch and identity, the
// per-frame system step, the system events a game receives, frame timing,
// crank and accelerometer as games see them, the runtime's error text and
// the deferred-callback queue. Game thread only, except the two enqueue
// functions, which any thread may call.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;
struct GameAPI;

// ---- events a C game's handler receives (handler(api, event, argument)) ----
typedef enum {
    kEventInit = 0,
    kEventInitLua = 1,
    kEventLock = 2,
    kEventUnlock = 3,
    kEventPause = 4,
    kEventResume = 5,
    kEventTerminate = 6,
    kEventKeyPressed = 7,
    kEventKeyReleased = 8,
    kEventSleep = 9,          // not raised by this system
    kEventMirrorStarted = 10, // not raised by this system
    kEventMirrorEnded = 11,   // not raised by this system
} VXSystemEvent;
typedef int (*VXEventHandler)(struct GameAPI* api, int event, uint32_t arg);

// ---- game launch and identity ----
// Tears the running game down and starts the bundle at path (device path)
// with archive (null: "main.vxz" in the bundle). 0 success, 6 a launch
// failure, 2-5 a failed Lua call, 1 a C game's Lua main chunk yielded.
int         system_launchGame(const char* path, const char* archive);
void        system_setLaunchArgs(const char* text);
const char* system_getLaunchArgs(void);
const char* system_getGamePath(void);
const char* system_getGameName(void);      // "(null)" without a name
const char* vx_getCurrentBundleID(void);   // null when the game has no valid id
const char* system_getGameVersion(void);
const char* system_getGameBuildNumber(void);
int         system_isCatalogApp(void);
int         system_isLuaGame(void);
void        system_switchToLauncher(void);
int         system_isIntroAvailable(void);
int         system_isCatalogInstalled(void);
int         system_hasCatalogInfo(void);
int         system_compareVersionStrings(const char* a, const char* b);
// Runtime shutdown: frees the identity, the launch arguments, the error
// text and the deferred-callback queue.
void        system_freeGameState(void);

// The running game's C event handler (the launch installs the game
// library's; tests may install their own) and the loader of game libraries
// (platform_loadGameLibrary unless a test installs another; null restores it).
void          system_setEventHandler(VXEventHandler handler);
VXEventHandler system_getEventHandler(void);
typedef void* (*VXGameLibraryLoader)(const char* bundleID, const char* name, const char** outError);
void system_setGameLibraryLoader(VXGameLibraryLoader loader);

// ---- the frame ----
typedef int (*VXCallbackFunction)(void* userdata);
typedef int (*VXFrameOverride)(void);
int  system_update(void);
void system_setUpdateCallback(VXCallbackFunction update, void* userdata);
VXFrameOverride system_setFrameOverride(VXFrameOverride override);
int  system_luaUpdate(void* userdata);

// Frame statistics (the frame number restarts at every launch).
extern int   system_frameNumber;
extern float system_frameStartTime;    // elapsed time at the start of the update, s
extern float system_lastUpdateDuration; // s
extern float system_lastGCDuration;     // s
extern int   system_isCollecting;

// ---- errors ----
const char* system_getErrorMessage(void);
// Counts the errors recorded: a new one has a new number.
uint32_t system_getErrorSerial(void);
// printf-style; null clears the text.
void        system_setErrorMessage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const char* system_captureLuaError(void);
// Around every call into a C game's native code: timed by the watchdog; an
// exit() inside ends the process with its status and nothing else.
void system_enterNativeCode(void);
void system_leaveNativeCode(void);
void        system_setLoadYieldMessage(const char* text);

// ---- events and suspension ----
int  system_gameWillTerminate(void);
int  system_setDeviceLocked(int locked);
void system_abortDeviceLock(void);
int  system_isDeviceLocked(void);
void system_setGamePaused(int paused);
int  system_suspend(int suspended);
int  system_getSuspendCount(void);
void system_keyPressed(char key);
void system_keyReleased(char key);
void system_setSerialMessageCallback(void (*callback)(const char* text));
void system_serialMessageReceived(const char* text);
void system_setHostMessageCallback(void (*callback)(const char* text, void* userdata), void* userdata);
void system_sendHostMessage(const char* text);
int  system_hasHostMessageCallback(void);

// ---- frame rate ----
void  display_setRefreshRate(float rate);
float display_getRefreshRate(void);
void  display_resetRefreshRate(void);
void  system_recordFrameTime(void);
float system_getFPS(void);
void  system_drawFPS(int x, int y);

// ---- crank and accelerometer ----
float system_getCrankAngle(void);
float system_getCrankChange(void);
void  system_setCrankFlipped(int flipped);
void  system_startAccelerometer(void);
void  system_stopAccelerometer(void);
int   system_isAccelerometerRunning(void);
void  system_getAccelerometer(float* x, float* y, float* z);

// ---- garbage collection in the frame's spare time ----
void system_setCollectsGarbage(int flag);
void system_setMinimumGCTime(int ms);
void system_setGCScaling(float low, float high);
void system_collectGarbage(struct lua_State* L, int budgetMs);

// ---- status light (bits: 1 new game, 2 error colour, 4 catalog) ----
extern uint32_t system_notificationFlags;
void system_setStatusLightFlags(uint32_t bits);
void system_clearStatusLightFlags(uint32_t bits);

// ---- deferred-callback queue ----
// Repeating entries answer 1 to run again next frame; one-shot entries get
// their value once. Both enqueues may be called from any thread and answer
// the number of pending entries, or -1 when nothing was queued (no memory,
// or a launch is tearing the queue down).
typedef int (*VXDeferredCallback)(void* userdata);
typedef void (*VXDeferredValueCallback)(int64_t value);
int  system_queueCallback(VXDeferredCallback callback, void* userdata);
int  system_queueCallbackWithValue(VXDeferredValueCallback callback, int64_t value);
void system_runQueuedCallbacks(void);
int  system_hasCallbackQueue(void);
int  system_queuedCallbackCount(void);

// ---- what the system needs of the entry points above it ----
// Installed once at program start by sim/; an unset hook does nothing.
typedef struct SystemSimHooks {
    // Loads the game at the start of the next frame (device path).
    void (*requestGameSwitch)(const char* devicePath, const char* launchArgs);
    void (*setDebugDrawColor)(float r, float g, float b, float a);
} SystemSimHooks;
// Copies the table; null removes the hooks.
void system_setSimHooks(const SystemSimHooks* hooks);
extern SystemSimHooks system_simHooks;

// ---- system services the entry points and the Lua host call ----
int  system_initDataFolders(void);
void system_runAnimators(void);
void settings_setVolume(int volume);
int  settings_getVolume(void);
int  settings_getFlipped(void);
void systemMenu_close(int animated);
void systemOverlay_close(int animated);
void gameList_clear(void);

#ifdef __cplusplus
}
#endif
