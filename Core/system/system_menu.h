// The system menu: the device's own menu over the running game (the game's
// items, volume, home / settings / catalog, screenshot), the Menu-button
// gestures while it is closed (hold for home, Menu with a direction for the
// volume, Menu with the lock button for a screenshot), GIF screenshots into
// "/Screenshots/", the menu image a game may set, and the screen save and
// restore that the access prompt shares. Runs inside the system step.
// Game thread only.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LCDBitmap;
struct DateTime;
typedef int (*VXFrameOverride)(void);

// Per frame, before the game's update: 0 closed (the game runs).
int  systemMenu_step(void);
int  systemMenu_isOpen(void);
// animated: start closing (open and still only); else close at once and
// drop the menu image.
void systemMenu_close(int animated);
// Every launch: closes at once, drops the image, frees the game's items.
void systemMenu_reset(void);
void systemMenu_setLabels(int language);
void systemMenu_setLaunchAnimationActive(int flag);
// 400 x 240 only (copied); null drops it; the offset is clamped to 0..200.
void vx_setMenuImage(struct LCDBitmap* bitmap, int xOffset);
// Installs override as the frame override and, when none was installed,
// pauses the game; saves the crank-sound switch, the refresh rate, the
// frame state and the screen. restoreFrame puts it all back and resumes
// the game when asked and no override was installed before.
void systemMenu_saveFrame(VXFrameOverride override);
void systemMenu_restoreFrame(int resume);
// Writes the bitmap as "/Screenshots/<game> <date> <time>.gif".
void systemMenu_takeScreenshot(struct LCDBitmap* bitmap);
// The screenshot's device path for a game name at a time: the name made one
// safe path component, the whole at most 255 characters. -> out.
const char* systemMenu_screenshotPath(const char* gameName, const struct DateTime* t, char* out, int size);
void systemMenu_goHome(void);

// For tests: the rows as shown (count, title of row i), the selected row,
// whether the menu is still (0), opening (1) or closing (2).
int  systemMenu_rowCount(void);
const char* systemMenu_rowTitle(int row);
int  systemMenu_selectedRow(void);
int  systemMenu_animationState(void);

#ifdef __cplusplus
}
#endif
