// Least forms of the services in lua_services.h until the system menu,
// settings file, localisation and web service land (all weak, so the real
// modules replace them without touching this file): no menu image, both
// settings off, no localised strings, and a server time that answers at
// once with an error because no service is reachable.
#include "system/lua_services.h"

#include <strings.h>

#define WEAK extern "C" __attribute__((weak))

WEAK void vx_setMenuImage(struct LCDBitmap*, int) {}
WEAK int settings_getReduceFlashing(void) { return 0; }
WEAK int settings_get24HourTime(void) { return 0; }

WEAK int localization_languageFromName(const char* name)
{
    return name != nullptr && (strcasecmp(name, "jp") == 0 || strcasecmp(name, "japanese") == 0) ? 1 : 0;
}

WEAK char* system_getLocalizedText(const char*, int) { return nullptr; }

WEAK void kova_getServerTime(kova_ServerTimeCompletion completion)
{
    if (completion != nullptr) completion(nullptr, "the web service is not available");
}
