// Temporary stand-ins for runtime entry points that have not landed yet: a
// runtime that runs no game and shows a blank (white) screen. Each goes when
// the real one exists.
#include "RuntimeSeam.h"
#include <cstring>

namespace {
uint8_t screenRows[240 * 52];
int orientation = 0;
int paused = 0;
int options[4] = {0, 1, 0, 0}; // collisions, debug overlay, highlight, device appearance
PlatformConsoleSink consoleSink;
PlatformFlagHook errorHook, displayHook;
}

extern "C" {
void sim_init(void) { std::memset(screenRows, 0xFF, sizeof screenRows); }
void sim_shutdown(void) {}
int sim_update(void) { return 1; }
void sim_setPaused(int p) { paused = p; }
int sim_loadGame(const char*) { return -1; }
void sim_setDiskRoot(const char*) {}
void sim_setDataRoot(const char*) {}
int sim_copyDirtyRows(int all) { return all ? 240 : 0; }
uint8_t* sim_getScreenRows(void) { return screenRows; }
uint8_t* sim_getDebugRows(void) { return nullptr; }
uint8_t* sim_getUpdateHighlightRows(void) { return nullptr; }
uint8_t* sim_getCollisionOverlayRows(void) { return nullptr; }
int sim_getOrientation(void) { return orientation; }
void sim_setOrientation(int o) { orientation = o & 3; }
void sim_getScreenSize(int* w, int* h)
{
    bool turned = orientation == 1 || orientation == 3;
    if (w) *w = turned ? 240 : 400;
    if (h) *h = turned ? 400 : 240;
}
int sim_getDisplayScale(void) { return 0; }
void sim_getDisplayOffset(int* x, int* y) { if (x) *x = 0; if (y) *y = 0; }
uint32_t sim_getDebugDrawColor(void) { return 0x7F0000FFu; }
uint32_t sim_getUpdateHighlightColor(void) { return 0x880088ffu; }
uint32_t sim_getCollisionOverlayColor(void) { return 0x88ef1bfbu; }
int sim_getShowSpriteCollisions(void) { return options[0]; }
int sim_getDebugOverlayEnabled(void) { return options[1]; }
int sim_getHighlightScreenUpdates(void) { return options[2]; }
int sim_getSimulateDeviceAppearance(void) { return options[3]; }
void sim_setShowSpriteCollisions(int on) { options[0] = on; }
void sim_setDebugOverlayEnabled(int on) { options[1] = on; }
void sim_setHighlightScreenUpdates(int on) { options[2] = on; }
void sim_setSimulateDeviceAppearance(int on) { options[3] = on; }
int sim_getVolume(void) { return 128; }
int sim_isButtonPressed(int) { return 0; }
void sim_buttonEvent(int, int) {}
void vx_setHeapSize(long) {}
void vx_setAllocationLogging(int) {}
void platform_setConsoleSink(PlatformConsoleSink sink) { consoleSink = sink; }
void platform_setErrorHook(PlatformFlagHook hook) { errorHook = hook; }
void platform_setDisplayHook(PlatformFlagHook hook) { displayHook = hook; }
float display_getRefreshRate(void) { return 30.0f; }
void system_setLaunchArgs(const char*) {}
int system_isDeviceLocked(void) { return 0; }
}
