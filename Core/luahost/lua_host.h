// Services of the Lua host and its graphics API that the runtime foundation
// and the system layer call: the frame the Lua graphics API draws into, its
// colour and context stacks, the game's Lua state, its update coroutine,
// waits, input handlers and optional handlers, the archive loader, the
// stack samples of the CPU sampler, and the Lua sound API's finished-sound
// queue. Game thread only, except lua_sampleStack (sampler thread, Lua lock held).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LCDFrame;
struct lua_State;
typedef int (*lua_CFunction)(struct lua_State* L);

// ---- graphics state of the Lua graphics API (lua_graphics_state.h has the rest) ----
void gfx_setScreenFrame(struct LCDFrame* frame);
struct LCDFrame* gfx_getScreenFrame(void);
struct LCDFrame* gfx_getDrawFrame(void);
void gfx_setTemporaryColor(int colour);
void gfx_restoreColor(void);
int  gfx_hasPushedContexts(void);
// Lua C function: pops the Lua drawing contexts, releases focus image and stencil.
int  gfx_popAllLuaContexts(struct lua_State* L);
// Pops the C game's drawing contexts.
void gfx_popAllContexts(void);
// Resets the Lua graphics state and clears the screen (every launch).
void gfx_resetState(void);
// Frees the Lua and C context stacks and their free lists with the allocator
// that made them and forgets the state's references, whose Lua state is gone:
// when the game state is freed, before the heap goes.
void gfx_freeContexts(void);
// Forgets the sprite globals and the screen frame's display list and
// collision world (freeing them under the host allocator, where no heap
// reset reclaims them): at every launch and when the game state is freed.
void lua_resetSpriteGlobals(void);

// ---- the game's state ----
// The game's Lua state with its environment, or null with *outError set
// ("<game_incompatible>" below SDK 10000, "<os_incompatible>" above 30199).
struct lua_State* lua_newGameState(const char** outError);
void lua_setupEnvironment(struct lua_State* L);
// The metadata table of an info file ("vxxinfo" of the running bundle, or
// any bundle's "<path>/vxxinfo"), or nil when it cannot be read.
void lua_pushMetadata(struct lua_State* L, const char* path);
void lua_pushSystemInfo(struct lua_State* L);
void lua_pushArgv(struct lua_State* L);
void lua_resetObjectCache(void);

// ---- the game archive ----
// Loads a compiled archive's entries from file (a FileHandle positioned
// after the asset header, length bytes left); 0 with the main function
// pushed (nothing without a chunk), 6 with the message pushed. envIndex 0:
// no environment.
int  lua_loadVXZ(struct lua_State* L, void* file, int length, int envIndex);
void lua_storeImport(struct lua_State* L, const char* name);
int  lua_findImport(struct lua_State* L, const char* path);
// Ends the window in which import() works (the launch, when the archive's
// main function has finished). lua_resumeSuspendedUpdate calls it too.
void lua_endArchiveLoad(struct lua_State* L);

// ---- protected calls and the two execution coroutines ----
void lua_pushErrorHandler(struct lua_State* L);
void lua_setErrorHandler(lua_CFunction handler);  // null: the default handler
// The default message handler: a string, number or nil error gets a traceback
// from level 1 appended; other values pass unchanged. Returns 1.
int  lua_defaultErrorHandler(struct lua_State* L);
// 0, or 2 with the message on top.
int  lua_pcallWithErrorHandler(struct lua_State* L, int nargs, int nresults);
// Calls f with no arguments in protected mode: 0 or 2.
int  lua_pcallCFunction(struct lua_State* L, lua_CFunction f);
// L null: the function and nargs arguments on the current state run in the
// update coroutine (event 0) or the event coroutine (event 1); L given: in a
// new coroutine of L. 0 (results moved over when wanted), 1 yielded, else an error.
int  lua_runInExecutionThread(struct lua_State* L, int nargs, int wantResults, int event);
int  lua_callNamedFunction(struct lua_State* L, const char* name, int nargs, int wantResults, int event, int optional);
int  lua_isHandlerDefined(struct lua_State* L, const char* name);
// Pushes vantorix[name] (nil when vantorix is no table); nonzero, with the
// error on top instead, when the lookup raised.
int  lua_findHandler(struct lua_State* L, const char* name);
// Calls vantorix.update in the update coroutine; 1 when it yielded.
int  lua_callUpdate(struct lua_State* L);
// vantorix.<name> in the update coroutine, results kept; it must exist.
int  lua_callHandler(struct lua_State* L, const char* name, int nargs);
// Calls vantorix.<name> when it is a function: 0 done, 1 yielded, 2+ error.
int  lua_callOptionalHandler(struct lua_State* L, const char* name, int nargs);

// ---- the watchdog ----
// Around every call into the game (native: a C game's update). A Lua call
// past the limit is stopped with an error raised in it, which the game's own
// protected calls pass on until the outermost call has unwound; native code
// is logged once. Nested calls count as the outermost one; what names it in
// the message ("the game's update"; null: "the game's callback"), except
// that a finalizer running at the stop is named as such.
void lua_watchdogEnter(const char* what);
void lua_watchdogEnterNative(void);
void lua_watchdogLeave(void);
// Nonzero while a call into the game runs (any thread may ask).
int lua_watchdogInGame(void);
// lua_close, timed: a runaway finalizer is abandoned (its warning logged)
// and the close completes.
void lua_watchdogClose(struct lua_State* L);
// Around a debugger's evaluation (any thread, the Lua lock held by the
// caller or not): its own limit of 1 second on the unheld clock; past it,
// it is stopped with "the debugger's evaluation stopped after 1 second".
void lua_watchdogEvaluationEnter(void);
void lua_watchdogEvaluationLeave(void);
// Any thread: the clock stands still while held (nests).
void lua_watchdogHold(int on);
// The limit in milliseconds (10000 at start; 0 switches the watchdog off).
void lua_watchdogSetLimit(uint32_t milliseconds);
uint32_t lua_watchdogLimit(void);
// Tests: a clock in milliseconds (null: the steady clock) and how often the
// watchdog looks; the number of times it has looked.
void lua_watchdogSetClock(uint64_t (*milliseconds)(void), uint32_t pollMilliseconds);
uint32_t lua_watchdogPolls(void);

// ---- waits and the suspended update ----
// A wait is running and its end lies in the future.
int  lua_isWaiting(void);
// Clears a finished wait; whether the update may run.
int  lua_waitElapsed(void);
// The update coroutine is suspended (a thread at stack index 1).
int  lua_isUpdateSuspended(struct lua_State* L);
// -1 nothing suspended, 0 finished, 1 yielded again, else a failure status
// with the message copied to the main stack.
int  lua_resumeSuspendedUpdate(struct lua_State* L);
// The text an event handler's yield reports during the current call (null:
// "yield not allowed from system event handler function").
void system_setYieldErrorText(const char* text);

// ---- input ----
// Crank, button and docking events to the input handlers: 0, 1 yielded, else failure.
int  lua_dispatchInputEvents(struct lua_State* L);
// First input handler of that name, arguments on the stack: 0, 1 yielded, 2 failure.
int  lua_callInputHandler(struct lua_State* L, const char* name, int nargs);
// The button-queue callback that vantorix.setButtonQueueSize installs; its
// userdata is the game's main Lua state, null while no Lua game runs.
int  lua_buttonQueueCallback(uint32_t button, int down, uint32_t when, void* userdata);
// The game's main state changed (a new one, or null when it closes): the
// installed queue callback runs in it from now on, and the held rule of A
// and B times no earlier press.
void lua_setButtonQueueState(struct lua_State* L);
void lua_registerInputHandlersAPI(struct lua_State* L);

// ---- stack samples (sampler thread, Lua lock held) ----
const char* lua_sampleStack(struct lua_State* L);
char* lua_appendStackTrace(struct lua_State* L, char* p, char* end, int samplerForm);
char* lua_appendInt(char* p, char* end, int value);

// ---- what the bindings need of the system and the entry points above ----
// Installed once at program start by the top of the runtime (sim/). An
// unset entry does nothing: no core functions, texts null, numbers 0.
typedef struct luaL_Reg luaL_Reg;
typedef struct LuaHostServices {
    const luaL_Reg* coreFunctions;        // the vantorix table's core functions, in order
    void (*resetCoreFunctionState)(void); // every new game state
    int  (*hasHostMessageCallback)(void); // print goes to the host instead of stdout
    void (*sendHostMessage)(const char* text);
    void (*switchToLauncher)(void);       // vantorix.exit of a system game
    void (*reboot)(void);                 // vantorix.reboot of a system game
    int  (*isSystemGame)(void);
    const char* (*launchedGamePath)(void); // the running bundle's path
    const char* (*requestedGamePath)(void); // the device path argv[1] shows
    const char* (*launchArgs)(void);
    float (*getRefreshRate)(void);
    void  (*setRefreshRate)(float rate);
    int   (*isFlipped)(void);             // the device setting "upside down"
    int   (*languageFromName)(const char* name);
    char* (*localizedText)(const char* key, int language);
    float (*crankChange)(void);           // since the last frame, degrees
    const char* (*captureLuaError)(void); // the message on top of the stack
    int   (*isCollecting)(void);          // sampler thread: a collection step runs
    void  (*frameStats)(int* frame, float* updateSeconds, float* gcSeconds); // sampler thread
    // vantorix.server of the system apps (it registers nothing for other games).
    void  (*registerServerAPI)(struct lua_State* L);
    // vantorix.network (games of SDK 20700 and later).
    void  (*registerNetworkAPI)(struct lua_State* L);
    // vantorix.scoreboards (every Lua game).
    void  (*registerScoreboardsAPI)(struct lua_State* L);
    // vantorix.graphics.videostream (games of SDK 20700 and later).
    void  (*registerVideoStreamAPI)(struct lua_State* L);
    // The deferred-callback queue: callback(userdata) runs on the game thread
    // before a later update (any thread may queue); 1 queued, 0 not.
    int   (*queueCallback)(int (*callback)(void* userdata), void* userdata);
    // Microphone access: 2 allowed, 1 refused, 0 the prompt is open and
    // answer(allowed, userdata) follows when it closes.
    int   (*requestMicrophoneAccess)(const char* purpose, void (*answer)(int allowed, void* userdata),
                                     void* userdata);
    // Why the launch's main chunk yielded (null clears).
    void  (*setLoadYieldMessage)(const char* text);
    void  (*playSystemSound)(int n);      // vantorix.sound.playSystemSound of a system game
} LuaHostServices;
// Copies the table; null removes every entry.
void lua_setHostServices(const LuaHostServices* services);
extern LuaHostServices lua_hostServices;

// ---- the application's simulator-only Lua functions ----
// Installed at start-up (null clears); the environment calls it last.
typedef void (*platform_SimulatorLuaRegistrar)(struct lua_State* L);
void platform_setSimulatorLuaRegistrar(platform_SimulatorLuaRegistrar registrar);
void platform_registerSimulatorLuaFunctions(struct lua_State* L);

// ---- the Lua sound API's finished-sound queue and cached references ----
void lua_clearSoundCallbackQueue(void);
int  lua_runSoundCallbackQueue(struct lua_State* L);
void lua_resetSoundAPI(void);

#ifdef __cplusplus
}
#endif
