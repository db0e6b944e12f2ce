// Least forms of the services in lua_services.h until the system menu and
// the web service land (weak, so the real modules replace them without
// touching this file): no menu image, and a server time that answers at
// once with an error because no service is reachable.
#include "system/lua_services.h"

#define WEAK extern "C" __attribute__((weak))

WEAK void vx_setMenuImage(struct LCDBitmap*, int) {}

WEAK void kova_getServerTime(kova_ServerTimeCompletion completion)
{
    if (completion != nullptr) completion(nullptr, "the web service is not available");
}
