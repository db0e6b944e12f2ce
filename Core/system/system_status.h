// The status line the system menu, the system overlay and the lock-screen
// clock share (clock, battery, Wi-Fi), and the ordered dither they dim the
// game's picture with. Drawing goes into the given frame. Game thread only.
#pragma once
#include "graphics/LCDBitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

struct LCDFrame;

// "%02d" hours with the 24-hour setting, else 1-12 with "%d"; the ":" only
// while colon is set; minutes "%02d"; in the status clock font at (x, y).
// Returns the width drawn.
int  systemStatus_drawClock(struct LCDFrame* frame, int x, int y, int colon, LCDDrawMode mode);
// The battery right-aligned at right: "%i%%" and the icon filled to the
// level, or the charging icon; then, 25 pixels left of its left end, the
// Wi-Fi icon in XOR while the network is connected. Returns the left end.
int  systemStatus_drawBattery(struct LCDFrame* frame, int right, int y, float level, int charging, LCDDrawMode mode);
// An 8 x 8 ordered dither pattern with the share `level` (0-1) of black,
// the rest see-through.
void system_ditherPattern(double level, LCDPatternData out);

// The simulated Wi-Fi's state (1 connected); its least form answers 0 until
// the network thread lands.
int  network_getStatus(void);

#ifdef __cplusplus
}
#endif
