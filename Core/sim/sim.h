// The runtime's face toward the application: start, one frame, game loads
// and switches, input, display rows, pause, audio callbacks and shutdown.
// Everything runs on the GUI thread except the two audio device callbacks.
// The audio devices themselves belong to the application: it registers
// SimAudioHooks, and without them the runtime runs silent.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LCDFrame;

// ---- audio devices (hooks set by the application) ----
typedef void (*SimAudioCallback)(void* userdata, uint8_t* stream, int length);
typedef struct SimAudioSpec {
    int frequency;  // 44100
    int channels;   // 2 for output, 1 for capture; signed 16-bit little-endian samples
    int samples;    // device buffer in frames (1024)
} SimAudioSpec;
typedef struct SimAudioHooks {
    // Opens the default output (capture 0) or capture (1) device without
    // format changes; the device id, 0 on failure. Opened paused.
    uint32_t (*open)(int capture, const SimAudioSpec* spec, SimAudioCallback callback, void* userdata);
    void (*pause)(uint32_t device, int paused);
    void (*lock)(uint32_t device);    // recursive, against the device's callback
    void (*unlock)(uint32_t device);
    void (*close)(uint32_t device);
} SimAudioHooks;
// Copies the table; null removes the hooks.
void sim_setAudioHooks(const SimAudioHooks* hooks);

// ---- start, frame, shutdown ----
void sim_setDiskRoot(const char* hostPath);
void sim_setDataRoot(const char* hostPath);
void sim_init(void);
int  sim_update(void);
int  sim_loadGame(const char* hostPath);
void sim_requestGameSwitch(const char* devicePath, const char* launchArgs);
const char* sim_getGamePath(void);
int  sim_isSystemGame(void);
typedef void (*SimGameLoadCallback)(const char* hostPath);
void sim_setBeforeGameLoadCallback(SimGameLoadCallback fn);
void sim_setAfterGameLoadCallback(SimGameLoadCallback fn);
void sim_shutdown(void);

// ---- display output ----
int sim_copyDirtyRows(int all);
uint8_t* sim_getScreenRows(void);  // 240 rows of 52 bytes, 1 = white
uint8_t* sim_getDebugRows(void);
uint8_t* sim_getUpdateHighlightRows(void);
uint8_t* sim_getCollisionOverlayRows(void);
struct LCDFrame* sim_prepareDebugFrame(void);
int  sim_getDisplayScale(void);
void sim_getDisplayOffset(int* x, int* y);
void sim_setDebugDrawColor(float r, float g, float b, float a);
uint32_t sim_getDebugDrawColor(void);
uint32_t sim_getUpdateHighlightColor(void);
uint32_t sim_getCollisionOverlayColor(void);
void sim_setDebugOverlayEnabled(int flag);
int  sim_getDebugOverlayEnabled(void);
void sim_setHighlightScreenUpdates(int flag);
int  sim_getHighlightScreenUpdates(void);
void sim_setShowSpriteCollisions(int flag);
int  sim_getShowSpriteCollisions(void);
void sim_setSimulateDeviceAppearance(int flag);
int  sim_getSimulateDeviceAppearance(void);
void sim_setOrientation(int orientation);
void sim_rotate(int forward);
int  sim_getOrientation(void);
void sim_getScreenSize(int* width, int* height);

// ---- input ----
void sim_keyEvent(int key, int pressed);
// 0 when the runtime is paused and the event was dropped.
int  sim_buttonEvent(uint32_t mask, int pressed);
int  sim_isButtonPressed(uint32_t mask);
int  sim_buttonForLetter(int letter, uint32_t* mask);
void  sim_setCrankAngle(float degrees);
float sim_getCrankAngle(void);
void  sim_setCrankDocked(int flag);
int   sim_isCrankDocked(void);
void sim_setAccelerometer(float x, float y, float z);
int  sim_isAccelerometerEnabled(void);

// ---- sound and pause ----
void sim_setVolume(int volume);
int  sim_getVolume(void);
// Paused while any reason bit is set: the game gets no frames, keys or
// buttons, the system is suspended and the audio output paused. The bits are
// the caller's (the application keeps one per reason); sim_setPaused sets
// and clears kSimPauseHost. Changed on the GUI thread; any thread may read.
enum { kSimPauseHost = 1 };
void     sim_setPauseReasons(uint32_t bits, int set);
uint32_t sim_getPauseReasons(void);
void sim_setPaused(int paused);
int  sim_isPaused(void);
void sim_pauseAudioOutput(int paused);
// The watchdog: a call into the game running longer than the limit is
// stopped (Lua) or logged (native code). Its clock stands still while held
// (any thread; nests): a debugger stop, a modal dialog.
void sim_setWatchdogSeconds(int seconds);
void sim_holdWatchdog(int hold);
// Around a debugger's evaluation in the game's state (any thread): it is
// stopped past 1 second with "the debugger's evaluation stopped after 1 second".
void sim_beginEvaluation(void);
void sim_endEvaluation(void);
void sim_setMicCapturePaused(int paused);
void sim_lockAudio(int lock);
void sim_closeAudio(void);
void sim_audioCallback(void* userdata, uint8_t* stream, int length);
void sim_micCaptureCallback(void* userdata, uint8_t* stream, int length);

#ifdef __cplusplus
}
#endif
