// The emulated device's own settings ("/System/Data/global.settings", lines
// of key=value): volume, language, clock and time zone, accessibility and
// notification switches, default permissions, known Wi-Fi networks and a few
// values the system apps keep. Read once at start, written back whole when
// something changed. Game thread only. Texts are host memory: they outlive
// every game heap reset.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Load at start (no file: volume 162, dirty); save when dirty -> 1 written
// or nothing to do, 0 when the file could not be replaced (still dirty).
void settings_load(void);
// The lines of a settings file already in memory (the reader of settings_load).
void settings_loadFromText(const char* text, int length);
int  settings_save(void);
void settings_markDirty(void);
int  settings_isDirty(void);

int  settings_getVolume(void);
void settings_setVolume(int volume);
int  settings_getFlipped(void);
void settings_setFlipped(int flag);
int  settings_getReduceFlashing(void);
void settings_setReduceFlashing(int flag);
int  settings_getGameSync(void);
void settings_setGameSync(int flag);
void settings_setLanguage(int language);
int32_t settings_getTimezoneOffset(void);
void settings_setTimezoneOffset(int32_t offset);
int  settings_get24HourTime(void);
void settings_set24HourTime(int flag);
int  settings_getUpdateTimeAutomatically(void);
void settings_setUpdateTimeAutomatically(int flag);
const char* settings_getTimezoneCountry(void);
const char* settings_getTimezoneRegion(void);
const char* settings_getTimezoneCity(void);
void settings_setTimezoneCountry(const char* text);
void settings_setTimezoneRegion(const char* text);
void settings_setTimezoneCity(const char* text);
void settings_setTimezoneLocation(const char* country, const char* region, const char* city);
int  settings_getLockScreenStyle(void);  // 0 analog, 1 digital, 2 word clock
void settings_setLockScreenStyle(int style);
int  settings_getAutoLock(void);         // 0 never set, 1 on battery, 2 no
void settings_setAutoLock(int value);
int  settings_getSuppressNewGameNotificationLight(void);
void settings_setSuppressNewGameNotificationLight(int value);
int  settings_getSuppressCatalogUpdateNotificationLight(void);
void settings_setSuppressCatalogUpdateNotificationLight(int value);
int  settings_getMetricsOptOut(void);
void settings_setMetricsOptOut(int value);
const char* settings_getLastGameDownloadPath(void);
void settings_setLastGameDownloadPath(const char* path);
int  settings_getLastGameDownloadPending(void);
void settings_setLastGameDownloadPending(int flag);
int  settings_getFirstLaunchStatus(void);  // 65535: setup finished
void settings_setFirstLaunchStatus(int status);
void settings_incrementFirstLaunchStatus(void);
uint32_t settings_getSeasonGameTime(void);  // seconds since 2000, 0 none
void settings_setSeasonGameTime(uint32_t t);
int  settings_getDefaultPermissions(void);

// The account texts carried from file to file (the web client's cache).
const char* settings_getUsername(void);
void settings_setUsername(const char* name);
const char* settings_getToken(void);
void settings_setToken(const char* token);

// Known Wi-Fi networks, most recently used first.
int  settings_getKnownSSIDCount(void);
const char* settings_getKnownSSID(int index);
int  settings_setWifiPassword(const char* ssid, const char* password);
void settings_moveSSIDToFront(int index);
void settings_removeSSID(const char* ssid);
char* settings_copyWifiPassword(const char* ssid);  // malloc'd, or null
int  settings_isUnknownNetwork(const char* ssid);

// Runtime shutdown and tests: everything back to the state before a load.
void settings_reset(void);

#ifdef __cplusplus
}
#endif
