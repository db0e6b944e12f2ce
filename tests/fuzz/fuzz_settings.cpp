// The global settings reader over arbitrary bytes: whatever the lines hold,
// reading them keeps every field in its range, and every known network can
// be looked up again.
#include "system/localization.h"
#include "system/settings.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16)) return 0;
    settings_reset();
    system_setLanguage(2);
    settings_loadFromText((const char*)data, (int)size);
    if (settings_getVolume() < 0 || settings_getVolume() > 255) abort();
    if (settings_getLockScreenStyle() < 0 || settings_getLockScreenStyle() > 2) abort();
    if (settings_getAutoLock() < 0 || settings_getAutoLock() > 2) abort();
    if (system_getLanguage() != 0 && system_getLanguage() != 1) abort();
    for (int i = 0; i < settings_getKnownSSIDCount(); ++i) {
        const char* ssid = settings_getKnownSSID(i);
        if (ssid == nullptr) abort();
        char* pass = settings_copyWifiPassword(ssid);
        free(pass);
    }
    settings_reset();
    return 0;
}
