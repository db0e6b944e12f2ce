// The runtime entry points the application shell calls, in one place, so the
// shell's files depend on the runtime through this header only.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void sim_init(void);
void sim_shutdown(void);
int sim_update(void);
void sim_setPaused(int paused);
int sim_loadGame(const char* hostPath);
void sim_setDiskRoot(const char* path);
void sim_setDataRoot(const char* path);

int sim_copyDirtyRows(int all);
uint8_t* sim_getScreenRows(void);
uint8_t* sim_getDebugRows(void);
uint8_t* sim_getUpdateHighlightRows(void);
uint8_t* sim_getCollisionOverlayRows(void);
int sim_getOrientation(void);
void sim_setOrientation(int orientation);
void sim_getScreenSize(int* width, int* height);
int sim_getDisplayScale(void);
void sim_getDisplayOffset(int* x, int* y);
uint32_t sim_getDebugDrawColor(void);
uint32_t sim_getUpdateHighlightColor(void);
uint32_t sim_getCollisionOverlayColor(void);

int sim_getDebugOverlayEnabled(void);
int sim_getHighlightScreenUpdates(void);
int sim_getShowSpriteCollisions(void);
int sim_getSimulateDeviceAppearance(void);
void sim_setDebugOverlayEnabled(int on);
void sim_setHighlightScreenUpdates(int on);
void sim_setShowSpriteCollisions(int on);
void sim_setSimulateDeviceAppearance(int on);

int sim_getVolume(void);
int sim_isButtonPressed(int mask);
void sim_buttonEvent(int mask, int pressed);

void vx_setHeapSize(long bytes);
void vx_setAllocationLogging(int on);

typedef void (*PlatformConsoleSink)(int level, const char* text);
typedef void (*PlatformFlagHook)(int flag);
void platform_setConsoleSink(PlatformConsoleSink sink);
void platform_setErrorHook(PlatformFlagHook hook);
void platform_setDisplayHook(PlatformFlagHook hook);

float display_getRefreshRate(void);
void system_setLaunchArgs(const char* args);
int system_isDeviceLocked(void);

#ifdef __cplusplus
}
#endif
