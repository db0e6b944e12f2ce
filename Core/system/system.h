// Services of the system layer that the runtime foundation calls: game life,
// the per-frame step, device lock and host pause, keys, settings, and the
// small UI pieces that a game load resets.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Game life and the frame.
int         system_initDataFolders(void);
int         system_setDeviceLocked(int flag);
int         system_isDeviceLocked(void);
int         system_suspend(int flag);
int         system_gameWillTerminate(void);
int         system_launchGame(const char* devicePath, const char* launchArgs);
void        system_setLaunchArgs(const char* text);
const char* system_getLaunchArgs(void);
const char* system_getGamePath(void);
void        system_switchToLauncher(void);
int         system_update(void);
const char* system_getErrorMessage(void);
void        system_recordFrameTime(void);
void        system_runAnimators(void);
void        system_keyPressed(char key);
void        system_keyReleased(char key);
void        system_startAccelerometer(void);
void        system_stopAccelerometer(void);

// C game's per-frame update; returns non-zero when the display should update.
typedef int (*VXCallbackFunction)(void* userdata);
void system_setUpdateCallback(VXCallbackFunction update, void* userdata);

extern int   system_frameNumber;
extern float system_frameStartTime;

// Device settings.
void    settings_setVolume(int volume);
int     settings_getVolume(void);
int     settings_getFlipped(void);

// Pieces reset by every game load.
void systemMenu_close(int animated);
void systemOverlay_setVisible(int flag);
void display_resetRefreshRate(void);
void gameList_clear(void);
// 2 when the running game may use the resource (kind 1 microphone, 0 network host).
int  permissions_checkAccess(int kind, const char* host, int port, int flags);

#ifdef __cplusplus
}
#endif
