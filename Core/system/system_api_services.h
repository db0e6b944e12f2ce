// What the system apps' Lua API calls besides the settings, the device
// identity, the permissions and the system alert: the system menu's launch
// animation, the notification stack, the simulated Wi-Fi and the device
// web service's account and time endpoints (kova_device.cpp). Game thread
// only, except the Wi-Fi completions, which run on the network thread.
#pragma once
#include <stdint.h>

#include "system/device_identity.h"
#include "system/settings.h"
#include "system/system_overlay.h"
#include "system/system_services.h"

struct LCDBitmap;

#ifdef __cplusplus
extern "C" {
#endif

// ---- system menu, notification stack ----
void systemMenu_setLaunchAnimationActive(int flag);
// The notification stack: 128 entries; a push onto a full stack is refused
// (0), else 1.
int  vx_pushNotification(int value);
int  vx_popNotification(void);  // -1 when empty

// ---- simulated Wi-Fi (network thread completions) ----
typedef struct WifiScanResult {
    char* ssid;  // null ends the list
    int32_t rssi;
    int32_t channel;
    int32_t sectype;
} WifiScanResult;
// result: a vx_malloc'd list the receiver frees, or null when the scan failed.
typedef void (*network_ScanCallback)(WifiScanResult* result, void* userdata);
typedef void (*network_JoinCallback)(int joined);
int network_scanWifi(int maxResults, network_ScanCallback callback, void* userdata);
int network_connectToSSID(const char* ssid, const char* password, network_JoinCallback callback);
int network_disconnectWifi(void);
int network_isWifiConnected(void);
int network_isInternetReachable(void);  // 0 reachable, 1 not

// ---- device web service: time and the account endpoints ----
int  kova_performLocalTimeUpdate(void (*callback)(int state));
int  kova_getLocalTimeUpdateState(void);  // 0 idle, 1 loading, 2 error, 3 Wi-Fi error
void kova_resetTimeUpdateError(void);

typedef struct DeviceSettings {
    char* firmwareChannel;
    char* name;
} DeviceSettings;
typedef struct PlayerInfo {
    char* username;
    char* timezone;
    char* uuid;
    char* dateJoined;
} PlayerInfo;
typedef struct RegistrationPIN {
    char* pin;
    char* serial;
} RegistrationPIN;
typedef struct RegistrationStatus {
    int registered;
    char* accessToken;
    char* serial;
} RegistrationStatus;
// Each calls back once, on the game thread, with a record or an error
// text. Records passed to the PlayerInfo and RegistrationStatus callbacks
// belong to the receiver; the others live only during the call.
void kova_getDeviceSettings(void (*callback)(DeviceSettings* settings, const char* error));
// token: the candidate to check, or null for the stored one.
void kova_verifyRegistration(const char* token, void (*callback)(int accepted));
void kova_getRegistrationPIN(void (*callback)(RegistrationPIN* pin, const char* error));
void kova_completeRegistration(void (*callback)(RegistrationStatus* status, const char* error));
void kova_getPlayerInfo(const char* playerID, void (*callback)(PlayerInfo* info, const char* error));
void PlayerInfo_free(PlayerInfo* info);
void RegistrationStatus_free(RegistrationStatus* status);

#ifdef __cplusplus
}
#endif
