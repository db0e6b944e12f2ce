// The notification light: its colour follows the system's notification
// flags (1 new game installed, 4 catalog news) and the two suppression
// settings. The system services call vx_updateStatusLED after every change
// of the flags, on the thread that changed them.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kNotificationNewGame = 1, kNotificationCatalog = 4 };

// The colour for the flags and settings: 1 with rgb filled, or 0 when the
// light is to stay as it is.
int vx_statusLEDColour(uint32_t flags, int suppressNewGame, int suppressCatalog, int rgb[3]);
void vx_updateStatusLED(void);

#ifdef __cplusplus
}
#endif
