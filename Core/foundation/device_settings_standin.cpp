// Stand-ins for the device settings and notification flags of the system
// services, which have not landed yet. Removed when the real ones arrive.
#include <stdint.h>

extern "C" {
uint32_t system_notificationFlags = 0;

static int32_t timezoneOffset = 0;
static int suppressNewGameLight = 0;
static int suppressCatalogLight = 0;

int32_t settings_getTimezoneOffset(void) { return timezoneOffset; }
void settings_setTimezoneOffset(int32_t minutes) { timezoneOffset = minutes; }
int settings_getSuppressNewGameNotificationLight(void) { return suppressNewGameLight; }
void settings_setSuppressNewGameNotificationLight(int flag) { suppressNewGameLight = flag; }
int settings_getSuppressCatalogUpdateNotificationLight(void) { return suppressCatalogLight; }
void settings_setSuppressCatalogUpdateNotificationLight(int flag) { suppressCatalogLight = flag; }
}
