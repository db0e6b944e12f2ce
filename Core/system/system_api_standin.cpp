// Least forms of what the system apps' Lua API calls and that no module
// provides yet: a web service that
// answers every request with "the web service is not
// available" at once. Weak, so the real modules replace them.
#include <stdlib.h>
#include <string.h>

#include "foundation/allocator.h"
#include "system/system_api_services.h"
#include "system/system_standin.h"

#define WEAK extern "C" __attribute__((weak))

namespace {
const char* const kNoService = "the web service is not available";
}  // namespace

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
