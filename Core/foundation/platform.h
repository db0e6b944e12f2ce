// Host services the runtime calls: the log and its sink, null-argument
// reports, the error and display hooks, clocks, crank, accelerometer, volume,
// battery, microphone, the C game library and fixed answers of device-only
// services. Where a service needs the toolkit it calls a hook that the
// application sets; an unset hook does nothing. Log and clock functions may
// be called from any thread.
#pragma once
#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- log (levels: 0 plain, 3 warning, 4 error) ----
void platform_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void platform_logv(int level, const char* fmt, va_list ap);
void platform_logWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void platform_logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Shape of the interpreter's warning function; every piece is its own line.
void platform_logWarningText(void* userdata, const char* text, int continued);
// Logs at level 4, then calls the error hook with 1.
void platform_logErrorText(const char* text);
// "%s: non-NULL value required for argument '%s'" at level 4, then the error hook.
void platform_reportNullArgument(const char* function, const char* argument);
// Hands a ready line to the console sink (invalid UTF-8 arrives empty).
void platform_logText(int level, const char* text);

typedef void (*platform_ConsoleSink)(int level, const char* text);
typedef void (*platform_Hook)(int value);
void platform_setConsoleSink(platform_ConsoleSink sink);
void platform_setErrorHook(platform_Hook hook);
void platform_setDisplayHook(platform_Hook hook);
void platform_callErrorHook(int value);
void platform_callDisplayHook(int value);

// ---- clocks ----
uint64_t platform_getSteadyMicroseconds(void);
// Replaces the monotonic clock under every runtime clock (tests); null restores it.
void platform_setSteadyClockSource(uint64_t (*source)(void));
uint32_t platform_getCurrentTimeMilliseconds(void);
void     platform_setCurrentTimeMilliseconds(uint32_t ms);
float    platform_getElapsedTime(void);
void     platform_resetElapsedTime(float seconds);
void     platform_getUnixTime(uint32_t* seconds, uint32_t* microseconds);
void     platform_getSecondsSinceEpoch(uint32_t* seconds, uint32_t* microseconds);
void     platform_sleepMilliseconds(uint32_t ms);
struct DateTime;
void     platform_getUTCDateTime(struct DateTime* out);
void     platform_getLocalDateTime(struct DateTime* out);

// ---- crank, accelerometer, volume, battery ----
int   platform_isCrankDocked(void);
void  platform_setCrankDocked(int flag);
float platform_getCrankAngle(void);
void  platform_setCrankAngle(float degrees);
int   platform_isAccelerometerEnabled(void);
void  platform_startAccelerometer(void);
void  platform_stopAccelerometer(void);
void  platform_setAccelerometer(float x, float y, float z);
void  platform_readAccelerometer(float* x, float* y, float* z);
void  platform_setSystemVolume(int volume);
int   platform_getSystemVolume(void);
float platform_getBatteryVoltage(void);
float platform_getBatteryPercentage(void);
int   platform_getPowerFlags(void);

// ---- microphone (GUI thread; delivery on the audio output thread) ----
// Returns 0 to get no more blocks (the device pauses at the next stop).
typedef int (*platform_MicCallback)(void* userdata, int16_t* samples, int count);
int  platform_startMicrophone(platform_MicCallback callback, void* userdata, int source);
void platform_stopMicrophone(void);
void platform_deliverMicrophoneSamples(int16_t* samples, int count);
// The guard a delivery holds while the callback runs (recursive). Never
// start or stop the microphone while holding it: those take the audio
// devices' locks, which the delivering thread holds before the guard.
void platform_lockMicrophone(int lock);

// ---- C game library ----
// Event-handler entry of the game's library, or null (no C part or failure).
void* platform_loadGameLibrary(const char* bundleID, const char* name, const char** outError);
void  platform_unloadGameLibrary(void);

// ---- display and registration ----
struct LCDBitmap;
void platform_display(void);
// The debug layer as a C game draws into it: made the Lua graphics frame, cleared.
struct LCDBitmap* platform_getDebugBitmap(void);
// Hands the host file backend to the sandboxed file layer (runtime start).
void platform_installFileBackend(void);

// ---- web-service host ----
void        platform_setServiceHostOverride(const char* host);
const char* platform_getServiceHostOverride(void);

// ---- fixed answers of device-only services ----
void        platform_setLED(int red, int green, int blue);
void        platform_getHeadphoneState(int* headphone, int* microphone);
void        platform_setHeadphoneCallback(void (*callback)(int headphone, int microphone));
void        platform_onFrame(void);
void        platform_setLowPowerCallback(void (*callback)(void* userdata), void* userdata);
void        platform_requestTimeUpdate(void);
void        platform_getFirmwareUpdateStatus(int* done, int* total);
int         platform_downloadFirmwareUpdate(int (*callback)(int state, void* userdata), void* userdata);
int         platform_applyFirmwareUpdate(void);
const char* platform_getPendingFirmwareUpdate(void);
const char* platform_getAvailableFirmwareVersion(void);
const char* platform_getAvailableFirmwareNotes(void);
int         platform_isFirmwareUpdateAvailable(void);
int         sim_platformStoresWifiPasswords(void);
const char* sim_getWifiPassword(const char* network);
void        sim_forgetWifiPassword(const char* network);
// The store drops passwords of networks the callback calls unknown (1).
void        sim_setWifiPasswordCallback(int (*isUnknownNetwork)(const char* ssid));

// ---- hooks of the runtime's upper layers ----
// Installed once at program start by the top of the runtime (sim/); an unset
// hook does nothing (the microphone is then allowed, there is no debug bitmap).
typedef struct platform_RuntimeHooks {
    void (*clockJumped)(float seconds);    // the elapsed-time clock moved back by seconds
    void (*frameShown)(void);              // platform_display: count the frame's time
    void (*volumeChanged)(int volume);     // a new system volume to persist
    int  (*mayUseMicrophone)(void);        // the running game may record
    void (*lockAudio)(int lock);           // both audio devices, against their callbacks
    void (*setMicCapturePaused)(int paused);
    struct LCDBitmap* (*debugBitmap)(void); // behind platform_getDebugBitmap
} platform_RuntimeHooks;
// Copies the table; null removes every hook.
void platform_setRuntimeHooks(const platform_RuntimeHooks* hooks);
extern platform_RuntimeHooks platform_runtimeHooks;

#ifdef __cplusplus
}
#endif
