// Least forms of what the system apps' Lua API calls and that no module
// provides yet: settings kept in memory (no file), the identity "<not set>"
// without a token, default permissions in memory, no launch animation or
// alert, an eight-deep notification stack, the three simulated networks
// found at once (a join succeeds for "test3" without a password), and a
// web service that answers every request with "the web service is not
// available" at once. Weak, so the real modules replace them.
#include <stdlib.h>
#include <string.h>

#include "foundation/allocator.h"
#include "system/system_api_services.h"
#include "system/system_standin.h"

#define WEAK extern "C" __attribute__((weak))

namespace {
const char* const kNoService = "the web service is not available";

struct Settings {
    int gameSync = 1, timezoneOffset = 0, hour24 = 0, updateTime = 0, lockStyle = 0, autoLock = 0;
    int suppressNewGame = 0, suppressCatalog = 0, metricsOptOut = 0, permissions = 0;
    char* country = nullptr;
    char* region = nullptr;
    char* city = nullptr;
    char* download = nullptr;
    char* knownSSID = nullptr;  // at most one known network
} S;

void replace(char** slot, const char* text)
{
    free(*slot);
    *slot = text ? strdup(text) : nullptr;
}

int notifications[8];
int notificationCount = 0;
bool wifiConnected = false;
}  // namespace

WEAK void settings_markDirty(void) {}
WEAK void settings_setFlipped(int) {}
WEAK void settings_setReduceFlashing(int) {}
WEAK int settings_getGameSync(void) { return S.gameSync; }
WEAK void settings_setGameSync(int flag) { S.gameSync = flag ? 1 : 0; }
WEAK void settings_setLanguage(int) {}
WEAK int32_t settings_getTimezoneOffset(void) { return S.timezoneOffset; }
WEAK void settings_setTimezoneOffset(int32_t offset) { S.timezoneOffset = offset; }
WEAK void settings_set24HourTime(int flag) { S.hour24 = flag ? 1 : 0; }
WEAK int settings_getUpdateTimeAutomatically(void) { return S.updateTime; }
WEAK void settings_setUpdateTimeAutomatically(int flag) { S.updateTime = flag ? 1 : 0; }
WEAK const char* settings_getTimezoneCountry(void) { return S.country; }
WEAK const char* settings_getTimezoneRegion(void) { return S.region; }
WEAK const char* settings_getTimezoneCity(void) { return S.city; }
WEAK void settings_setTimezoneLocation(const char* country, const char* region, const char* city)
{
    replace(&S.country, country);
    replace(&S.region, region);
    replace(&S.city, city);
}
WEAK int settings_getLockScreenStyle(void) { return S.lockStyle; }
WEAK void settings_setLockScreenStyle(int style) { S.lockStyle = style; }
WEAK int settings_getAutoLock(void) { return S.autoLock; }
WEAK void settings_setAutoLock(int value) { S.autoLock = value; }
WEAK int settings_getSuppressNewGameNotificationLight(void) { return S.suppressNewGame; }
WEAK void settings_setSuppressNewGameNotificationLight(int value) { S.suppressNewGame = value; }
WEAK int settings_getSuppressCatalogUpdateNotificationLight(void) { return S.suppressCatalog; }
WEAK void settings_setSuppressCatalogUpdateNotificationLight(int value) { S.suppressCatalog = value; }
WEAK int settings_getMetricsOptOut(void) { return S.metricsOptOut; }
WEAK void settings_setMetricsOptOut(int value) { S.metricsOptOut = value; }
WEAK const char* settings_getLastGameDownloadPath(void) { return S.download; }
WEAK void settings_setLastGameDownloadPath(const char* path) { replace(&S.download, path); }
WEAK void settings_setFirstLaunchStatus(int) {}
WEAK void settings_incrementFirstLaunchStatus(void) {}
WEAK int settings_getKnownSSIDCount(void) { return S.knownSSID ? 1 : 0; }
WEAK const char* settings_getKnownSSID(int index) { return index == 0 ? S.knownSSID : nullptr; }
WEAK void settings_removeSSID(const char* ssid)
{
    if (S.knownSSID && ssid && strcmp(S.knownSSID, ssid) == 0) replace(&S.knownSSID, nullptr);
}
WEAK char* settings_copyWifiPassword(const char* ssid)
{
    return S.knownSSID && ssid && strcmp(S.knownSSID, ssid) == 0 ? strdup("") : nullptr;
}

WEAK const char* system_getSerialNumber(void) { return "<not set>"; }
WEAK int system_compareSerialNumbers(const char* a, const char* b)
{
    int c = strcmp(a ? a : "", b ? b : "");
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
WEAK int system_hasAccessToken(void) { return 0; }
WEAK void permissions_setDefaults(int bits) { S.permissions = bits; }
WEAK int permissions_getDefaults(void) { return S.permissions; }

WEAK void systemMenu_setLaunchAnimationActive(int) {}
WEAK void systemAlert_show(const char*, const char*, struct LCDBitmap*) {}
WEAK void vx_pushNotification(int value)
{
    if (notificationCount < 8) notifications[notificationCount++] = value;
}
WEAK int vx_popNotification(void) { return notificationCount > 0 ? notifications[--notificationCount] : -1; }

WEAK int network_scanWifi(int, network_ScanCallback callback, void* userdata)
{
    static const struct {
        const char* ssid;
        int rssi, channel, sectype;
    } kNetworks[] = {{"test1", -74, 11, 3}, {"test2", -88, 6, 4}, {"test3", -91, 4, 1}};
    WifiScanResult* list = (WifiScanResult*)vx_calloc(4, sizeof(WifiScanResult));
    if (list != nullptr) {
        for (int i = 0; i < 3; ++i) {
            list[i].ssid = vx_strdup(kNetworks[i].ssid);
            list[i].rssi = kNetworks[i].rssi;
            list[i].channel = kNetworks[i].channel;
            list[i].sectype = kNetworks[i].sectype;
        }
    }
    if (callback) callback(list, userdata);
    return 0;
}
WEAK int network_connectToSSID(const char* ssid, const char* password, network_JoinCallback callback)
{
    wifiConnected = ssid && password && strcmp(ssid, "test3") == 0 && password[0] == '\0';
    if (wifiConnected) replace(&S.knownSSID, ssid);
    if (callback) callback(wifiConnected ? 1 : 0);
    return 0;
}
WEAK int network_disconnectWifi(void)
{
    wifiConnected = false;
    return 0;
}
WEAK int network_isWifiConnected(void) { return wifiConnected ? 1 : 0; }
WEAK int network_isInternetReachable(void) { return 1; }

WEAK int kova_performLocalTimeUpdate(void (*callback)(int)) 
{
    if (callback) callback(3);
    return 0;
}
WEAK int kova_getLocalTimeUpdateState(void) { return 0; }
WEAK void kova_resetTimeUpdateError(void) {}
namespace {
bool deviceAnswer = false;
const char* deviceChannel = nullptr;
const char* deviceName = nullptr;
}  // namespace
WEAK void kova_standinAnswerDeviceSettings(const char* firmwareChannel, const char* name)
{
    deviceAnswer = true;
    deviceChannel = firmwareChannel;
    deviceName = name;
}
WEAK void kova_getDeviceSettings(void (*callback)(DeviceSettings*, const char*))
{
    if (callback == nullptr) return;
    if (!deviceAnswer) {
        callback(nullptr, kNoService);
        return;
    }
    DeviceSettings s = {(char*)deviceChannel, (char*)deviceName};
    callback(&s, nullptr);
}
WEAK void kova_verifyRegistration(void (*callback)(int))
{
    if (callback) callback(0);
}
WEAK void kova_getRegistrationPIN(void (*callback)(RegistrationPIN*, const char*))
{
    if (callback) callback(nullptr, kNoService);
}
WEAK void kova_completeRegistration(void (*callback)(RegistrationStatus*, const char*))
{
    if (callback) callback(nullptr, kNoService);
}
WEAK void kova_getPlayerInfo(const char*, void (*callback)(PlayerInfo*, const char*))
{
    if (callback) callback(nullptr, kNoService);
}
WEAK void PlayerInfo_free(PlayerInfo* info)
{
    if (info == nullptr) return;
    vx_free(info->username);
    vx_free(info->timezone);
    vx_free(info->uuid);
    vx_free(info->dateJoined);
    vx_free(info);
}
WEAK void RegistrationStatus_free(RegistrationStatus* status)
{
    if (status == nullptr) return;
    vx_free(status->accessToken);
    vx_free(status->serial);
    vx_free(status);
}
