// Notification light: off without flags, magenta for a new game, cyan for
// catalog news; a suppressed light leaves the colour as it was.
#include "system/status_led.h"
#include "foundation/platform.h"
#include "system/settings.h"
#include "system/system.h"

int vx_statusLEDColour(uint32_t flags, int suppressNewGame, int suppressCatalog, int rgb[3])
{
    int r, g, b;
    if (flags == 0) {
        r = g = b = 0;
    } else if ((flags & kNotificationNewGame) && !suppressNewGame) {
        r = 255, g = 0, b = 255;
    } else if ((flags & kNotificationCatalog) && !suppressCatalog) {
        r = 0, g = 255, b = 255;
    } else {
        return 0;
    }
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
    return 1;
}

void vx_updateStatusLED(void)
{
    int rgb[3];
    if (vx_statusLEDColour(system_notificationFlags, settings_getSuppressNewGameNotificationLight(),
                           settings_getSuppressCatalogUpdateNotificationLight(), rgb))
        platform_setLED(rgb[0], rgb[1], rgb[2]);
}
